// The last phase of a run: the text report, the cleanup, then the closing output (cleanup summary,
// JSON report, diagnostics of the table format).
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "cli/cli.hpp"
#include "core/error.hpp"
#include "report/report.hpp"
#include "run/cleanup_phase.hpp"
#include "run/run_types.hpp"
#include "run/text_report.hpp"

namespace quillrake::run {

// Table: the summary on standard output, then every diagnostic as "{code}: {message}" on standard
// error. JSON formats: the JSON report on standard output, then the summary on standard error.
[[nodiscard]] std::expected<void, core::CoreError> write_closing_output(const report::RunReport& report,
                                                                        cli::OutputFormat format,
                                                                        std::string_view summary);

struct OutputPhaseInput {
  const cli::Cli& cli;
  std::span<const LoadedManifest> manifests;
  // Parallel to `manifests`.
  std::span<const std::vector<ecosystems::VersionPatch>> edits;
  // From NO_COLOR, read once at start.
  bool color = false;
  CleanupOptions cleanup = default_cleanup_options();
  // The run's working directory, where the hint's command runs (empty: the hint does not look).
  std::filesystem::path root = {};
  // Parallel to `manifests` (find_update_refusals); none when null.
  const std::vector<std::optional<std::string>>* refusals = nullptr;
};

// What follows the apply step, in order: cleanup targets, the text report, the cleanup, the closing
// output. Errors are failed writes to standard output (or a JSON report that cannot be built).
[[nodiscard]] std::expected<void, core::CoreError> run_output_phase(report::RunReport& report,
                                                                    const OutputPhaseInput& input);

}  // namespace quillrake::run
