// --local-tools: asks the development tools installed on this machine for their versions and
// compares each with what the official release indexes offer. Nothing is installed or changed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "core/async/task.hpp"
#include "core/error.hpp"
#include "report/report.hpp"
#include "tools/tool_registry.hpp"

namespace quillrake::tools {

// One inspected tool: how it is asked for its version and how the user updates it.
struct LocalToolSpec {
  std::vector<std::string> args;
  std::string tool;
  std::string program;
  std::string hint;
};

// The inspected tools, in row order.
const std::vector<LocalToolSpec>& local_tool_specs();

// The installed version, or the message that becomes the row's reason.
struct ProbeFailure {
  std::string message;
  friend bool operator==(const ProbeFailure&, const ProbeFailure&) = default;
};
using ProbeOutcome = std::variant<std::string, ProbeFailure>;

// Runs the program as a child process and reads its version. Blocks (up to about 5 seconds):
// call it on the blocking pool.
ProbeOutcome probe_tool_version(const std::string& program, const std::vector<std::string>& args);

// The version found in a tool's output ("stdout stderr"), or "unrecognized version output: ...".
ProbeOutcome version_from_output(const std::string& output);

// The row status of an installed version against the selected one: Update when the selected
// version orders above it (both completed to three parts), Current when not, Unverified when
// nothing was selected or either text does not read as a version.
report::UpdateStatus local_row_status(const std::string& installed,
                                      const std::optional<std::string>& selected);

// The inspection: prints the rows (text or JSON) and returns the report. The arguments must
// outlive the task.
core::async::Task<std::expected<report::RunReport, core::CoreError>> poll_local_tools(
    const cli::Cli* cli, const ToolRegistry* registry);

}  // namespace quillrake::tools
