// The run: one invocation from the recovery branch to the printed report.
#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "cli/cli.hpp"
#include "core/async/task.hpp"
#include "core/error.hpp"
#include "report/report.hpp"
#include "tools/tool_registry.hpp"

namespace quillrake::run {

using RunResult = std::expected<report::RunReport, core::CoreError>;

// One "pending-recovery" diagnostic.
report::Diagnostic pending_receipt_diagnostic(const std::filesystem::path& receipt);

// The failed report of a run that must not write because update receipts are pending; printed
// before it is returned.
RunResult report_pending_receipts(const cli::Cli& cli, const std::vector<std::filesystem::path>& receipts);

// The arguments must outlive the task.
core::async::Task<RunResult> run(const cli::Cli* cli, std::filesystem::path root, bool color,
                                 const tools::ToolRegistry* defaults);

}  // namespace quillrake::run
