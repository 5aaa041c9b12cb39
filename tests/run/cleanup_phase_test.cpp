/*
 * Tests the cleanup phase in two steps. collect_cleanup_targets turns the loaded manifests, the
 * run report and the CLI options into labelled paths. run_cleanup removes those paths while
 * drawing a progress bar, and returns a summary of what was removed and diagnostics for what was
 * not. record_cleanup_result then folds those diagnostics into the report. The tests build their
 * projects with the project() fixture and their options with hidden_bar(). Several tests replace
 * the removal function so that timing, skips, failures and thrown exceptions are under the test's
 * control.
 */
#include "run/cleanup_phase.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/file_handle.hpp"
#include "core/files.hpp"
#include "core/temp_tree.hpp"
#include "run/output_fixtures.hpp"

namespace qa = quillrake::apply;
using namespace quillrake::test;
using quillrake::cli::Cli;
using namespace std::chrono_literals;

namespace {

// Reduces targets to their labels so that an expected list can be compared in order.
std::vector<std::string> labels(const std::vector<qa::CleanupTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(t.label);
  return out;
}

}  // namespace

TEST(CollectCleanupTargets, OptionsChooseCandidatesInManifestOrder) {
  TempTree t;
  auto manifests = project(t);
  rep::RunReport report;
  Cli cli;
  // With no removal option set, nothing is collected.
  EXPECT_TRUE(qr::collect_cleanup_targets(manifests, report, cli).empty());

  cli.remove_installed = true;
  // remove_installed alone yields only installed directories, each labelled as the manifest path,
  // a colon and the directory name with a trailing slash.
  EXPECT_EQ(labels(qr::collect_cleanup_targets(manifests, report, cli)),
            (std::vector<std::string>{"Cargo.toml:target/", "web/package.json:node_modules/"}));

  cli.remove_installed = false;
  cli.rm = true;
  auto all = qr::collect_cleanup_targets(manifests, report, cli);
  // rm selects both kinds: the fixture project gives eight targets, the first from Cargo.toml and
  // the last from web/package.json.
  ASSERT_EQ(all.size(), 2u + 6u);
  EXPECT_EQ(all[0].path, t / "Cargo.lock");
  EXPECT_EQ(all.back().path, t / "web/node_modules");
}

TEST(CollectCleanupTargets, NoneAfterAFailedOrIncompleteRun) {
  TempTree t;
  auto manifests = project(t);
  Cli cli;
  cli.rm = true;

  rep::RunReport failed;
  failed.failed = true;
  // A failed report suppresses cleanup even when rm is set.
  EXPECT_TRUE(qr::collect_cleanup_targets(manifests, failed, cli).empty());

  rep::RunReport incomplete;
  incomplete.items.push_back(row("Cargo.toml", "serde", "1", UpdateStatus::Missing));
  // A Missing row makes the run incomplete, which still allows cleanup unless fail_on_incomplete
  // is also set.
  EXPECT_FALSE(qr::collect_cleanup_targets(manifests, incomplete, cli).empty());
  cli.fail_on_incomplete = true;
  EXPECT_TRUE(qr::collect_cleanup_targets(manifests, incomplete, cli).empty());
}

TEST(RunCleanup, RemovesWhatExistsReportsFailuresSortedByPath) {
  TempTree t;
  t.file("Cargo.lock", std::string(100, 'c'));
  t.file("target/debug/app", std::string(2048, 'a'));
  // Two targets exist as expected. The other two exist with the wrong kind, a directory where a
  // lockfile belongs and a file where a directory belongs, so their removal fails.
  t.file("web/yarn.lock/oops", "a directory at a lockfile's name");
  t.file("web/node_modules", "a file at a directory's name");
  auto manifests = project(t);
  Cli cli;
  cli.rm = true;
  auto result = qr::run_cleanup(qr::collect_cleanup_targets(manifests, rep::RunReport{}, cli), hidden_bar());

  // Sizes are summed from what was removed: 100 B plus 2048 B gives 2148 B, shown as 2.10 KiB
  // because 2148/1024 is about 2.098. Targets that do not exist get no line.
  EXPECT_EQ(result.summary,
            " Removed Cargo.toml:Cargo.lock (100 B)\n"
            " Removed Cargo.toml:target/ (2.00 KiB)\n"
            " Total removed 2.10 KiB\n");
  // Diagnostics are sorted by path, so node_modules comes before yarn.lock. Each message puts the
  // target label in front of the OS error.
  ASSERT_EQ(result.diagnostics.size(), 2u);
  EXPECT_EQ(result.diagnostics[0].code, "cleanup-failed");
  EXPECT_EQ(result.diagnostics[0].path, t / "web/node_modules");
  EXPECT_EQ(result.diagnostics[0].message, "web/package.json:node_modules/: Not a directory (os error 20)");
  EXPECT_EQ(result.diagnostics[1].path, t / "web/yarn.lock");
  EXPECT_EQ(result.diagnostics[1].message, "web/package.json:yarn.lock: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(t / "Cargo.lock"));
  EXPECT_FALSE(fs::exists(t / "target"));
  // Failed removals leave the wrong-kind entries in place.
  EXPECT_TRUE(fs::exists(t / "web/yarn.lock/oops"));
  EXPECT_TRUE(fs::exists(t / "web/node_modules"));
}

// The bar names the phase by what it removes, as the options asked.
TEST(RunCleanup, TheBarNamesWhatItRemoves) {
  // Each case gives the two options, the phrase the bar must show and a word the bar text must not
  // contain.
  struct Case {
    bool lockfiles;
    bool installed;
    std::string message;
    const char* absent;
  };
  const Case cases[] = {
      {true, true, "cleanup: removing lockfiles and installed directories", "phase"},
      {true, false, "cleanup: removing lockfiles", "installed"},
      {false, true, "cleanup: removing installed directories", "lockfiles"},
  };
  for (const auto& c : cases) {
    TempTree t;
    auto manifests = project(t);
    Cli cli;
    cli.remove_lockfile = c.lockfiles;
    cli.remove_installed = c.installed;
    auto options = hidden_bar();
    // The bar is made visible and drawn into a file descriptor, so its output can be read back
    // from disk.
    options.bar.visible = true;
    options.bar.width = 200;
    const fs::path drawn_at = t / "bar.txt";
    quillrake::core::FileHandle drawn(
        ::open(drawn_at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(drawn);
    options.bar.fd = drawn.get();
    // Every removal is skipped, so only the bar's text is under test.
    options.remove = [](const qa::CleanupTarget&) -> qa::RemovalOutcome { return qa::RemovalSkipped{}; };
    (void)qr::run_cleanup(qr::collect_cleanup_targets(manifests, rep::RunReport{}, cli), options);
    const std::string bar = quillrake::core::read_file(drawn_at).value_or("");
    // "] 0/" shows the bar was drawn with zero targets completed.
    EXPECT_NE(bar.find("] 0/"), std::string::npos) << bar;
    EXPECT_NE(bar.find(c.message), std::string::npos) << bar;
    EXPECT_EQ(bar.find(c.absent), std::string::npos) << bar;
  }
}

TEST(RunCleanup, ResultsInAnyCompletionOrderAndWorkerFailures) {
  // The first targets finish last; one worker throws.
  std::vector<qa::CleanupTarget> targets;
  // Each target's label is "m:" plus its last path character. The removal below keys on that
  // character.
  for (std::string name : {"d", "c", "b", "a"}) targets.push_back({"/x/" + name, "m:" + name, false});
  auto options = hidden_bar();
  options.remove = [](const qa::CleanupTarget& target) -> qa::RemovalOutcome {
    char c = target.path.native().back();
    // The sleep is 10 ms times the distance from 'e', from 10 ms for d up to 40 ms for a.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * ('e' - c)));
    // Between them the four targets cover every outcome: b throws, d fails with an error code, c
    // is skipped and only a is removed.
    if (c == 'b') throw std::runtime_error("out of luck");
    if (c == 'd') return qa::RemovalFailed{std::make_error_code(std::errc::permission_denied)};
    if (c == 'c') return qa::RemovalSkipped{};
    return qa::RemovedTarget{target.label, 7};
  };
  auto result = qr::run_cleanup(targets, options);
  // Only the removed target appears in the summary; the skipped one leaves no trace.
  EXPECT_EQ(result.summary, " Removed m:a (7 B)\n Total removed 7 B\n");
  ASSERT_EQ(result.diagnostics.size(), 2u);
  // A thrown exception becomes a diagnostic marked as a worker failure, and diagnostics are
  // ordered by path, b before d.
  EXPECT_EQ(result.diagnostics[0].message, "m:b: cleanup worker failed: out of luck");
  EXPECT_EQ(result.diagnostics[1].message, "m:d: Permission denied (os error 13)");

  // A single worker handles them all in order.
  options.max_workers = 1;
  // With one worker, the same targets give the same summary and the same diagnostic count.
  auto serial = qr::run_cleanup(targets, options);
  EXPECT_EQ(serial.summary, result.summary);
  EXPECT_EQ(serial.diagnostics.size(), 2u);

  // An empty target list produces an empty summary, with no total line.
  EXPECT_EQ(qr::run_cleanup({}, options).summary, "");
}

TEST(RunCleanup, ATargetInsideAnotherGoesWithoutAFailureWhicheverIsFaster) {
  // node_modules of a package.json inside the venv of a pyproject.toml: both removals run at once,
  // each meeting entries the other has just taken away.
  for (int round = 0; round < 5; ++round) {
    // Tags each failure with its round, since the two removals can interleave differently from one
    // run to the next.
    SCOPED_TRACE(round);
    TempTree t;
    for (int d = 0; d < 20; ++d) {
      for (int f = 0; f < 10; ++f)
        t.file("venv/app/node_modules/p" + std::to_string(d) + "/f" + std::to_string(f), "12345678");
    }
    t.file("venv/bin/python", "12");
    // The inner target lies under the outer one, and both are handed to run_cleanup together.
    std::vector<qa::CleanupTarget> targets{{t / "venv/app/node_modules", "inner", true},
                                           {t / "venv", "outer", true}};
    auto result = qr::run_cleanup(targets, hidden_bar());
    EXPECT_TRUE(result.diagnostics.empty()) << result.diagnostics.front().message;
    // The outer target must be reported as removed, however much of the tree the inner one took
    // first.
    EXPECT_NE(result.summary.find(" Removed outer ("), std::string::npos) << result.summary;
    EXPECT_FALSE(fs::exists(t / "venv"));
  }
}

TEST(RecordCleanupResult, AppendsAfterTheOthersAndFailsTheRun) {
  rep::RunReport report;
  // An earlier diagnostic is present so the test can check that cleanup diagnostics are appended
  // after it, not put in its place.
  report.diagnostics.push_back({"pending-recovery", "earlier", fs::path("/r")});
  qr::CleanupResult result;
  // An empty result leaves the report not failed.
  qr::record_cleanup_result(report, result);
  EXPECT_FALSE(report.failed);
  result.diagnostics.push_back({"cleanup-failed", "x", std::nullopt});
  qr::record_cleanup_result(report, result);
  // Any cleanup diagnostic marks the run failed.
  EXPECT_TRUE(report.failed);
  ASSERT_EQ(report.diagnostics.size(), 2u);
  EXPECT_EQ(report.diagnostics[1].message, "x");  // after the others
}
