// The human-readable report of the table format: one block per manifest, printed after the apply
// step and before the cleanup phase.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "core/error.hpp"
#include "core/natural.hpp"
#include "ecosystems/adapter.hpp"
#include "report/report.hpp"
#include "run/run_types.hpp"

namespace quillrake::run {

// The command the closing hint tells the user to run, before the options that shaped the plan.
inline constexpr std::string_view kUpgradeCommand = "quillrake -u";

// A word a shell reads back as `word`: bare when it holds only characters no shell treats specially,
// else in single quotes (a quote inside written as '\''). A word that a terminal would not show as
// it is (a control or invisible character, a byte that is no UTF-8) cannot be written raw in a line
// to copy: it is written in the $'...' form with those bytes as octal escapes, which bash, ksh and
// zsh read back, and POSIX sh of some systems (dash) does not. `bash_only` is set then.
std::string shell_quote(std::string_view word, bool* bash_only = nullptr);

// The command of the closing hint, every character of it safe to show as it is.
struct ShellCommand {
  ShellCommand(std::string command = std::string(kUpgradeCommand), bool bash = false)
      : text(std::move(command)), bash_only(bash) {}

  std::string text;
  // Some word is in the $'...' form: the hint names the shell that reads it.
  bool bash_only = false;
};

// kUpgradeCommand followed by every option of `cli` that shapes the plan (target level, filters,
// excludes, deep scan, manifest, the Gradle-tool options and their files), each shell-quoted, so
// that running the hint from the same directory writes what the table showed. An update writes only
// inside the directory it runs in: with a `root` (the run's working directory) and a --manifest
// outside it, the command first changes to the manifest's directory and names the manifest and the
// option files from there.
// "-x a -x b": the names the edits touch, each once, as the shell reads them back; what leaves a
// file out of an update.
std::string leave_out_words(std::span<const ecosystems::VersionPatch> edits);

ShellCommand upgrade_command(const cli::Cli& cli, const std::filesystem::path& root = {});

// Each manifest's planned edits, parallel to the run's LoadedManifest list (the plan looked up by
// manifest path).
using EditsByManifest = std::vector<std::vector<ecosystems::VersionPatch>>;

// "Checking {}\n", or "Upgrading {}\n" with -u.
std::string print_mode_header(std::string_view display_path, bool upgrade);

// One aligned line per distinct (name, current, new version) edit; the new version coloured by how
// far it moves when `color` is set. Empty for no edits.
std::string render_table(std::span<const ecosystems::VersionPatch> edits, bool color);

// The closing line of a manifest block. `command` is the one the hint names; with nothing to update,
// the patch and minor levels say which versions everything matches, since a newer major may exist.
std::string print_summary_hint(std::string_view display_path, bool upgrade, bool has_updates, bool color,
                               const ShellCommand& command = {},
                               core::TargetLevel target = core::TargetLevel::Latest);

// Major and minor number of a version text ("^1.4.2" -> {1, 4}), of any size; a missing one is 0.
std::pair<core::Natural, core::Natural> major_minor(std::string_view version);

struct TextReportInput {
  std::span<const LoadedManifest> manifests;
  // Parallel to `manifests`; a missing entry counts as no edits.
  std::span<const std::vector<ecosystems::VersionPatch>> edits;
  const report::RunReport& report;
  bool upgrade = false;
  cli::OutputFormat format = cli::OutputFormat::Table;
  bool color = false;
  // What the closing lines name: the upgrade command (upgrade_command of the run's options), the
  // target level, and whether --fail-on-incomplete already makes an incomplete check fail.
  ShellCommand command;
  core::TargetLevel target = core::TargetLevel::Latest;
  bool fail_on_incomplete = false;
  // Why -u would refuse a manifest's file, parallel to `manifests`; none when null or missing.
  const std::vector<std::optional<std::string>>* refusals = nullptr;
};

// The ProjectRows of the report by their `manifest` text, each list in report order. Built once per
// report, so that the blocks of all manifests cost one pass over the rows, not one pass per manifest.
using ManifestRows = std::unordered_map<std::string_view, std::vector<const report::ProjectRow*>>;
ManifestRows group_rows_by_manifest(const report::RunReport& report);

// The table-format text of manifest `index`, whose rows are those `rows` holds under its display path;
// text from manifests and registries is escaped for the terminal.
std::string render_manifest_block(const TextReportInput& input, std::size_t index, const ManifestRows& rows);

// Every manifest in order: its debug events in every format and, with the table format, its block
// on standard output. Only a failed write is an error.
[[nodiscard]] std::expected<void, core::CoreError> print_text_report(const TextReportInput& input);

}  // namespace quillrake::run
