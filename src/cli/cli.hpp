// The command line: the Cli record, its table-driven parser and the help texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/version.hpp"
#include "core/vocabulary.hpp"

namespace quillrake::cli {

inline constexpr const char* kVersion = core::kVersion;

enum class OutputFormat : std::uint8_t { Table, Json, JsonReport, JsonLegacy };

struct Cli {
  std::vector<std::string> filter;
  bool upgrade = false;
  bool deep = false;
  std::optional<core::RecoverMode> recover;
  std::optional<std::filesystem::path> maven_config;
  std::optional<std::filesystem::path> compatibility_file;
  bool local_tools = false;
  bool fail_on_incomplete = false;
  bool strict_compatibility = false;
  bool compatible = false;
  core::TargetLevel target = core::TargetLevel::Latest;
  std::vector<std::string> reject;
  std::optional<std::filesystem::path> manifest;
  OutputFormat format = OutputFormat::Table;
  bool remove_lockfile = false;
  bool remove_installed = false;
  bool rm = false;
  std::uint8_t error_level = 1;
  std::uint8_t verbose = 0;

  friend bool operator==(const Cli&, const Cli&) = default;
};

// One option of the command line; the parser's table holds a row for each, with its spellings.
enum class OptionId : std::uint8_t {
  Filter,
  Upgrade,
  Deep,
  Recover,
  MavenConfig,
  CompatibilityFile,
  LocalTools,
  FailOnIncomplete,
  StrictCompatibility,
  Compatible,
  Target,
  Reject,
  Manifest,
  Format,
  RemoveLockfile,
  RemoveInstalled,
  Rm,
  ErrorLevel,
  Verbose,
  Help,
  Version,
  Count_
};
// How many options there are: the parser keeps one slot for each.
inline constexpr std::size_t kOptionIds = static_cast<std::size_t>(OptionId::Count_);

// How an option is written: "-t" (its long form when it has no short one) and "--target".
std::string short_spelling(OptionId id);
std::string long_spelling(OptionId id);

// Whether the parser reads an argument as an option: it takes the next argument as an option's value
// only when it does not, and such a value goes after an equals sign instead.
bool looks_like_option(std::string_view arg);

// Help, version and usage errors end the process: this says what to print where, and the status.
struct CliExit {
  int status = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

struct StyleOptions {
  bool out_styled = false;
  bool err_styled = false;
};

// Parses the arguments after the program name. Pure: reads nothing but its arguments.
std::variant<Cli, CliExit> parse_args(const std::vector<std::string>& args, StyleOptions style = {});

// Whether help and error texts on a stream may carry terminal escape sequences
// (CLICOLOR_FORCE, NO_COLOR, CLICOLOR, TERM and whether the stream is a terminal).
bool stream_styled(int fd);

// The process-level parser: returns the Cli, or prints and ends the process on help, version and
// usage errors.
Cli parse_cli(int argc, char** argv);

}  // namespace quillrake::cli
