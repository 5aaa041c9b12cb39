/*
 * Prints everything a run shows after the apply step, in a fixed order: cleanup targets are read
 * from the report first, then the text report is printed, then cleanup runs and its result is
 * stored in the report, and last the closing output is written. Because the cleanup result is
 * recorded before the closing output, a JSON report includes it.
 */
#include "run/output_phase.hpp"

#include <string>
#include <utility>

#include "core/text.hpp"

namespace quillrake::run {

std::expected<void, core::CoreError> write_closing_output(const report::RunReport& report,
                                                          cli::OutputFormat format,
                                                          std::string_view summary) {
  if (format == cli::OutputFormat::Table) {
    // A failed write of the summary returns at once, and the diagnostics are not written.
    if (auto written = report::write_stdout(summary); !written) return written;
    std::string err;
    // All diagnostics are collected into one string, so standard error gets a single write; with
    // no diagnostics that write is empty.
    for (const auto& d : report.diagnostics)
      err += core::escape_control(d.code) + ": " + core::escape_control(d.message) + "\n";
    return report::write_stderr(err);
  }
  if (auto printed = report::print_json_report(report, format); !printed) return printed;
  return report::write_stderr(summary);
}

std::expected<void, core::CoreError> run_output_phase(report::RunReport& report,
                                                      const OutputPhaseInput& input) {
  // Targets are taken before the text report is printed and before the cleanup result is recorded
  // in the report.
  auto targets = collect_cleanup_targets(input.manifests, report, input.cli);
  TextReportInput text{input.manifests,
                       input.edits,
                       report,
                       input.cli.upgrade,
                       input.cli.format,
                       input.color,
                       upgrade_command(input.cli, input.root),
                       input.cli.target,
                       input.cli.fail_on_incomplete,
                       input.refusals};
  // A failed text report returns here, so no cleanup runs and no closing output is written.
  if (auto printed = print_text_report(text); !printed) return printed;
  auto cleanup = run_cleanup(std::move(targets), input.cleanup);
  // This comes before the closing output, so the JSON report carries the cleanup result.
  record_cleanup_result(report, cleanup);
  return write_closing_output(report, input.cli.format, cleanup.summary);
}

}  // namespace quillrake::run
