/*
 * Tests the closing output and the whole output phase. For each output format it checks which
 * stream gets the report, the diagnostics and the removal summary, and whether lockfile cleanup
 * runs after a failed apply. The local `output_phase` helper gives every manifest an empty edit
 * list and a hidden progress bar. It captures standard output and standard error through
 * `printed`.
 */
#include "run/output_phase.hpp"

#include <gtest/gtest.h>

#include "core/temp_tree.hpp"
#include "run/output_fixtures.hpp"

using namespace quillrake::test;
using quillrake::cli::Cli;
using quillrake::cli::OutputFormat;

namespace {

// The output phase over `manifests` with nothing to write, its streams captured.
Printed output_phase(rep::RunReport& report, const Cli& cli,
                     const std::vector<qr::LoadedManifest>& manifests) {
  // One empty entry per manifest, so the phase has no manifest text to write.
  qr::EditsByManifest edits(manifests.size());
  // The phase gets the CLI, the manifests, their edits, a flag and the cleanup options. `printed`
  // reports whether the returned value converted to true.
  return printed([&] { return qr::run_output_phase(report, {cli, manifests, edits, false, hidden_bar()}); });
}

}  // namespace

TEST(ClosingOutput, TableSummaryOnStdoutDiagnosticsOnStderr) {
  rep::RunReport report;
  // The message carries a raw escape byte, and the path is "/p/b".
  report.diagnostics.push_back({"cleanup-failed", "a:b\x1b[2J: Is a directory", fs::path("/p/b")});
  auto p =
      printed([&] { return qr::write_closing_output(report, OutputFormat::Table, " Total removed 0 B\n"); });
  ASSERT_TRUE(p.ok);
  // In table format the removal summary goes to standard output unchanged.
  EXPECT_EQ(p.out, " Total removed 0 B\n");
  EXPECT_EQ(p.err, "cleanup-failed: a:b\\u{1b}[2J: Is a directory\n");
}

TEST(ClosingOutput, JsonOnStdoutSummaryOnStderr) {
  rep::RunReport report;
  report.items.push_back(row("Cargo.toml", "serde", "1.0", UpdateStatus::Current));
  auto p = printed([&] {
    return qr::write_closing_output(report, OutputFormat::Json, " Removed Cargo.toml:Cargo.lock (1 B)\n");
  });
  ASSERT_TRUE(p.ok);
  // In JSON format standard output starts with the report array, so the summary moves to standard
  // error.
  EXPECT_TRUE(p.out.starts_with("[\n  {\n    \"manifest\": \"Cargo.toml\"")) << p.out;
  EXPECT_EQ(p.err, " Removed Cargo.toml:Cargo.lock (1 B)\n");
}

TEST(OutputPhase, TextReportThenCleanupThenSummary) {
  TempTree t;
  // The five-byte lockfile is what produces "5 B" in both the per-file and the total summary
  // below.
  t.file("Cargo.lock", "12345");
  auto manifests = project(t);
  Cli cli;
  cli.remove_lockfile = true;
  rep::RunReport report;
  report.items = {row("Cargo.toml", "serde", "1.0", UpdateStatus::Current),
                  row("Dockerfile", "alpine", "3.19", UpdateStatus::Current),
                  row("web/package.json", "left-pad", "1.0", UpdateStatus::Current)};
  auto p = output_phase(report, cli, manifests);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.err, "");
  // Each manifest gets a "Checking" header and its status line. The removal line and the total
  // follow after all the reports.
  EXPECT_EQ(p.out,
            "Checking Cargo.toml\nAll dependencies match the latest package versions :)\n"
            "Checking Dockerfile\nAll dependencies match the latest package versions :)\n"
            "Checking web/package.json\nAll dependencies match the latest package versions :)\n"
            " Removed Cargo.toml:Cargo.lock (5 B)\n Total removed 5 B\n");
  EXPECT_FALSE(report.failed);
  EXPECT_FALSE(fs::exists(t / "Cargo.lock"));
}

// The report records a failed, rolled-back apply, yet `rm` and `upgrade` are set. Cleanup must not
// run.
TEST(OutputPhase, FailedApplyRemovesNothing) {
  TempTree t;
  t.file("Cargo.lock", "12345");
  auto manifests = project(t);
  Cli cli;
  cli.rm = true;
  cli.upgrade = true;
  cli.format = OutputFormat::JsonReport;
  rep::RunReport report;
  report.failed = true;
  report.apply_outcome = rep::TransactionOutcome::RolledBack;
  report.diagnostics.push_back({"apply-failed", "disk full", std::nullopt});
  auto p = output_phase(report, cli, manifests);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.err, "");
  // The JSON report still carries the rolled-back outcome.
  EXPECT_NE(p.out.find("\"applyOutcome\": \"rolled-back\""), std::string::npos) << p.out;
  EXPECT_TRUE(fs::exists(t / "Cargo.lock"));
  // Skipping cleanup adds no diagnostic of its own, and the lockfile stays on disk.
  EXPECT_EQ(report.diagnostics.size(), 1u);
}
