/*
 * Reports the installed node, bun, pnpm, rust and jdk toolchains next to their newest releases.
 * poll_local_tools walks local_tool_specs in order and skips the tools that the filter and reject
 * texts leave out. For each remaining tool it runs the version command on the blocking pool
 * through probe_tool_version. That function starts the program in an empty temporary directory,
 * with download and install switches turned off, and stops it after five seconds. A found version
 * is looked up as a toolchain declaration and compared by local_row_status, and the rows are
 * printed together, as text or JSON, once every tool is done.
 */
#include "tools/local_tools.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/ascii.hpp"
#include "core/async/runtime.hpp"
#include "core/regex.hpp"
#include "core/semver.hpp"
#include "core/text.hpp"
#include "core/versions.hpp"
#include "tools/process.hpp"
#include "tools/version_source.hpp"

extern char** environ;

namespace quillrake::tools {

namespace {

namespace fs = std::filesystem;
namespace async = core::async;
using core::CoreError;
using report::UpdateStatus;

constexpr std::chrono::milliseconds kProbeTimeout = std::chrono::seconds(5);

// Node answers "v22.12.0": one lower-case "v" directly before the number is the usual version
// prefix and is allowed; any other letter there still makes the text no version.
constexpr std::string_view kVersionPattern = R"re((?:^|[\s"])v?([0-9]+(?:\.[0-9]+){0,2}))re";
constexpr std::string_view kTimedOut = "version query failed or timed out after 5s";

// The tools must not download, pin or install anything while they are asked for their version.
constexpr std::array<const char*, 6> kNeutralVariables = {
    "COREPACK_ENABLE_NETWORK", "COREPACK_ENABLE_AUTO_PIN",   "COREPACK_ENABLE_PROJECT_SPEC",
    "COREPACK_ENV_FILE",       "COREPACK_DEFAULT_TO_LATEST", "RUSTUP_AUTO_INSTALL"};

ProbeFailure fail(std::string message) {
  return ProbeFailure{std::move(message)};
}

// The inherited environment with the neutral variables set to "0".
std::vector<std::string> probe_environment() {
  std::vector<std::string> env;
  // An entry without "=" is compared by its whole text. Every inherited entry named like a neutral
  // variable is dropped, and each neutral variable is then appended once as NAME=0, so a value
  // such as COREPACK_ENABLE_NETWORK=1 never survives and no name appears twice.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const char* n : kNeutralVariables) replaced = replaced || name == n;
    if (!replaced) env.emplace_back(entry);
  }
  for (const char* n : kNeutralVariables) env.push_back(std::string(n) + "=0");
  return env;
}

// Removes the directory and everything in it on destruction, ignoring errors; because it cannot be
// copied, the removal happens once.
class TempDirectory {
 public:
  explicit TempDirectory(fs::path path) : path_(std::move(path)) {}
  ~TempDirectory() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

const std::vector<LocalToolSpec>& local_tool_specs() {
  // Built once, on the first call. Each entry holds the probe arguments, the tool name used in
  // rows and filters, the program looked up on PATH, and the hint shown as the update command;
  // rust is probed through rustc, and jdk through java with the single-dash -version.
  static const std::vector<LocalToolSpec> tool_defs = {
      {{"--version"},
       "node",
       "node",
       "Node has no self-update command; use its official installer: https://nodejs.org/en/download"},
      {{"--version"}, "bun", "bun", "bun upgrade"},
      {{"--version"}, "pnpm", "pnpm", "pnpm self-update"},
      {{"--version"}, "rust", "rustc", "rustup update stable"},
      {{"-version"},
       "jdk",
       "java",
       "JDK has no self-update command; use the official installer or configured Adoptium repository: "
       "https://adoptium.net/installation"},
  };
  return tool_defs;
}

ProbeOutcome version_from_output(const std::string& output) {
  // The pattern takes one to three dot-separated numbers that follow the start, white space or a
  // double quote, with an optional "v": "v22.12.0" gives "22.12.0", and a quoted "21.0.2" gives
  // "21.0.2". Only the first match counts.
  auto matches = core::regex_find_all(kVersionPattern, output, true);
  if (!matches) return fail("version output could not be searched: " + matches.error().message);
  if (!matches->empty() && matches->front()[1]) {
    auto [start, end] = *matches->front()[1];
    return output.substr(start, end - start);
  }
  return fail("unrecognized version output: " + core::shown_text(core::trim(output)));
}

ProbeOutcome probe_tool_version(const std::string& program, const std::vector<std::string>& args) {
  std::error_code temp_error;
  fs::path temp_root = fs::temp_directory_path(temp_error);
  if (temp_error) return fail("cannot create neutral probe directory: " + core::display_io_error(temp_error));
  // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the created directory's path.
  std::string pattern = (temp_root / ".tmpXXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("cannot create neutral probe directory: " +
                core::display_io_error({errno, std::generic_category()}));
  }
  // The directory is created before the PATH lookup, so it is removed on every return path below,
  // including "not installed".
  TempDirectory neutral(pattern);

  std::optional<fs::path> executable = find_on_path(program);
  if (!executable) return fail("not installed");

  std::vector<std::string> arguments{program};
  arguments.insert(arguments.end(), args.begin(), args.end());
  auto ran =
      run_process({*executable, std::move(arguments), probe_environment(), neutral.path(), kProbeTimeout});
  if (!ran) {
    const ProcessFailure& failure = ran.error();
    if (failure.kind == ProcessFailure::Kind::NotFinished) return fail(std::string(kTimedOut));
    // ENOENT at start-up is also reported as "not installed", the same as a failed PATH lookup.
    if (failure.error.value() == ENOENT) return fail("not installed");
    return fail("version query failed: " + core::display_io_error(failure.error));
  }
  // Both streams are searched, standard output first, because some tools print their version on
  // standard error; the space keeps the two texts from joining into one number.
  std::string text = core::to_utf8_lossy(ran->out) + " " + core::to_utf8_lossy(ran->err);
  if (!ran->succeeded()) return fail("version query failed: " + core::shown_text(core::trim(text)));
  return version_from_output(text);
}

namespace {

// Presents the installed version as the current value of an eligible toolchain declaration, the
// shape that resolve_tool_version_source reads.
gradle::GradleDeclaration local_declaration(const LocalToolSpec& tool_def, const std::string& installed) {
  gradle::GradleDeclaration d;
  d.declaration.name = tool_def.tool;
  d.declaration.current = installed;
  d.declaration.section = core::DependencySection::Toolchain;
  d.eligible = true;
  return d;
}

std::optional<core::SemVer> padded_semver(std::string_view text) {
  auto v = core::parse_semver(core::pad_to_three(text));
  return v ? std::optional<core::SemVer>(std::move(*v)) : std::nullopt;
}

}  // namespace

// Unverified when nothing was selected or either text does not parse; Update only when the
// selected version is strictly newer, so an installed version ahead of the selected one counts as
// Current.
UpdateStatus local_row_status(const std::string& installed, const std::optional<std::string>& selected) {
  if (!selected) return UpdateStatus::Unverified;
  auto have = padded_semver(installed);
  auto want = padded_semver(*selected);
  if (!have || !want) return UpdateStatus::Unverified;
  return *want > *have ? UpdateStatus::Update : UpdateStatus::Current;
}

namespace {

bool passes_filters(const cli::Cli& cli, const std::string& tool) {
  // These are substring tests. When filter texts are given, a tool must contain at least one of
  // them, and any reject text it contains leaves it out; with filter "n" and reject "bun", node
  // passes and bun does not.
  auto contains = [&](const std::string& text) { return tool.find(text) != std::string::npos; };
  if (!cli.filter.empty() && std::none_of(cli.filter.begin(), cli.filter.end(), contains)) return false;
  return std::none_of(cli.reject.begin(), cli.reject.end(), contains);
}

std::string text_lines(const std::vector<report::ReportItem>& items) {
  std::string out;
  for (const auto& item : items) {
    // Every item here is a LocalRow, because poll_local_tools adds nothing else; std::get would
    // throw on any other kind.
    const auto& row = std::get<report::LocalRow>(item);
    // One line gives the name, versions and status; an indented second line gives the failure
    // reason, or the update hint when there is no reason. A missing version reads "unknown".
    out += row.name + ": installed=" + core::escape_bare(row.installed.value_or("unknown")) +
           " latest=" + core::escape_bare(row.latest.value_or("unknown")) + " [" +
           std::string(report::status_name(row.status)) + "]\n  " +
           core::escape_control(row.reason ? *row.reason : row.update_command) + "\n";
  }
  return out;
}

// The probe on the blocking pool; an exception there is the task's abnormal end.
[[nodiscard]] std::expected<ProbeOutcome, std::string> guarded_probe(std::string program,
                                                                     std::vector<std::string> args) {
  try {
    return probe_tool_version(program, args);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("probe task failed"));
  }
}

struct ProbeCall {
  std::string program;
  std::vector<std::string> args;
  std::expected<ProbeOutcome, std::string> operator()() {
    return guarded_probe(std::move(program), std::move(args));
  }
};

}  // namespace

async::Task<std::expected<report::RunReport, CoreError>> poll_local_tools(const cli::Cli* cli_ptr,
                                                                          const ToolRegistry* registry) {
  const cli::Cli& cli = *cli_ptr;
  if (cli.format == cli::OutputFormat::JsonLegacy) {
    co_return std::unexpected(CoreError::failure(
        "--format json-legacy", "--local-tools reports as table (the default), json or json-report"));
  }
  report::RunReport report;
  for (const LocalToolSpec& tool_def : local_tool_specs()) {
    if (!passes_filters(cli, tool_def.tool)) continue;
    // A named call object: g++ 12 mishandles braced temporaries inside a co_await operand.
    ProbeCall call{tool_def.program, tool_def.args};
    // Tools are probed one at a time, each on the blocking pool. Only an exception inside the
    // probe fails the whole run; an ordinary probe failure becomes that tool's row.
    std::expected<ProbeOutcome, std::string> probed = co_await async::spawn_blocking(std::move(call));
    if (!probed)
      co_return std::unexpected(CoreError::failure("failed to probe local " + tool_def.tool, probed.error()));

    report::LocalRow row;
    row.name = tool_def.tool;
    row.scope = "local";
    row.update_command = tool_def.hint;
    row.status = UpdateStatus::Missing;
    if (const auto* failure = std::get_if<ProbeFailure>(&*probed)) {
      // Only the exact text "not installed" maps to Missing; any other probe failure is Failed,
      // with its message as the reason.
      row.status = failure->message == "not installed" ? UpdateStatus::Missing : UpdateStatus::Failed;
      row.reason = failure->message;
      report.items.emplace_back(std::move(row));
      continue;
    }
    const std::string installed = std::get<std::string>(*probed);
    row.installed = installed;
    const gradle::GradleDeclaration declaration = local_declaration(tool_def, installed);
    std::expected<ecosystems::VersionLookup, CoreError> lookup =
        co_await resolve_tool_version_source(registry, &declaration, cli.target);
    // A failed release lookup keeps the installed version and marks the row Failed, with the
    // error's display text as the reason.
    if (!lookup) {
      row.status = UpdateStatus::Failed;
      row.reason = lookup.error().display();
    } else {
      row.latest = lookup->latest;
      row.selected = lookup->selected;
      row.status = local_row_status(installed, lookup->selected);
    }
    report.items.emplace_back(std::move(row));
  }

  // Output is written only after every tool has been probed; the JSON formats print the report
  // even when it holds no rows.
  if (cli.format == cli::OutputFormat::Table) {
    // Nothing at all when no tool passed the filters.
    if (!report.items.empty()) {
      if (auto w = report::write_stdout(text_lines(report.items)); !w) co_return std::unexpected(w.error());
    }
  } else if (auto printed = report::print_json_report(report, cli.format); !printed) {
    co_return std::unexpected(printed.error());
  }
  co_return report;
}

}  // namespace quillrake::tools
