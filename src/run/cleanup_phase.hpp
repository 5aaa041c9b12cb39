// The cleanup of a run: removing lockfiles and installed-dependency directories beside the manifests
// under a progress bar.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "apply/cleanup.hpp"
#include "cli/cli.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"
#include "report/report.hpp"
#include "run/run_types.hpp"

namespace quillrake::run {

// Every manifest's candidates in manifest order (lockfiles with --remove-lockfile or --rm, installed
// directories with --remove-installed or --rm); none when the report has failed, or when
// --fail-on-incomplete is given and the report is incomplete.
std::vector<apply::CleanupTarget> collect_cleanup_targets(std::span<const LoadedManifest> manifests,
                                                          const report::RunReport& report,
                                                          const cli::Cli& cli);

struct CleanupResult {
  // "cleanup-failed", sorted by path as plain bytes (stable).
  std::vector<report::Diagnostic> diagnostics;
  std::string summary;
};

// Removes one target; a seam for tests. Runs on a worker thread.
using RemoveFn = std::function<apply::RemovalOutcome(const apply::CleanupTarget&)>;

struct CleanupOptions {
  // Hidden unless standard error is a terminal; see default_cleanup_options.
  core::ProgressBar::Options bar;
  // apply::remove_cleanup_target when empty.
  RemoveFn remove;
  // Workers removing at the same time; at least one. Fewer run when the open-file limit leaves too
  // few descriptors for this many (apply::removal_budget).
  unsigned max_workers = 16;
};

// The bar on standard error, shown only on a terminal, coloured as CLICOLOR, CLICOLOR_FORCE,
// NO_COLOR and TERM allow.
CleanupOptions default_cleanup_options();

// Removes every target on worker threads while a progress bar ticks, handling the results on the
// calling thread in completion order. No bar and no removal for an empty list.
CleanupResult run_cleanup(std::vector<apply::CleanupTarget> targets, const CleanupOptions& options);

// Appends the cleanup diagnostics after the others and marks the report failed when there is any.
void record_cleanup_result(report::RunReport& report, const CleanupResult& result);

}  // namespace quillrake::run
