// The run: one invocation from the recovery branch to the printed report.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "core/async/task.hpp"
#include "core/error.hpp"
#include "report/report.hpp"
#include "tools/tool_registry.hpp"

namespace quillrake::run {

using RunResult = std::expected<report::RunReport, core::CoreError>;

// One "pending-recovery" diagnostic: "unfinished update receipt {receipt}; run --recover from its
// directory before {before}".
report::Diagnostic pending_receipt_diagnostic(const std::filesystem::path& receipt,
                                              std::string_view before = "another update");

// The failed report of a run that must not write, with the diagnostics that say why; printed before
// it is returned.
[[nodiscard]] RunResult report_refused_update(const cli::Cli& cli,
                                              std::vector<report::Diagnostic> diagnostics);

// Under -u, or a removal of lockfiles or installed dependencies, the receipts found before planning:
// one that a running update or recovery holds refuses with "update target is busy: {its directory}";
// the others are unfinished updates, one "pending-recovery" diagnostic each. Receipts removed since they were
// found count as none; nothing when none is left.
std::optional<RunResult> refuse_update_for_receipts(const cli::Cli& cli,
                                                    std::span<const std::filesystem::path> receipts);

// The arguments must outlive the task.
core::async::Task<RunResult> run(const cli::Cli* cli, std::filesystem::path root, bool color,
                                 const tools::ToolRegistry* defaults);

}  // namespace quillrake::run
