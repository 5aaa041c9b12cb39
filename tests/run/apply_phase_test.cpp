/*
 * Tests the apply phase: notices for pending receipts, the gates that stop or allow writing, how
 * targets are built, and how a transaction result is recorded in the report. The Project fixture
 * holds a temporary tree, two loaded manifests, a project model, planned new texts and a report.
 * Its run method builds an ApplyPhaseInput whose transaction is a fake. The fake records the
 * targets of each call and returns answer, so most tests check the call list and the report rather
 * than the disk. Only DefaultTransactionWritesTheNewTexts leaves out the fake and reads the
 * written file back.
 */
#include "run/apply_phase.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "apply/transaction.hpp"
#include "core/temp_tree.hpp"
#include "core/text.hpp"
#include "run/output_fixtures.hpp"

namespace qa = quillrake::apply;
using namespace quillrake::test;
using quillrake::cli::Cli;
using rep::TransactionOutcome;

namespace {

// A project of two manifests; the first has a new text. Records every transaction call.
struct Project {
  TempTree tree;
  std::vector<qr::LoadedManifest> manifests;
  quillrake::gradle::ProjectModel model;
  // Only Cargo.toml has a planned text, so by default one target is built.
  qr::NewTexts new_texts{{tree / "Cargo.toml", "new cargo"}};
  rep::RunReport report;
  // One entry for each call of the transaction, holding the targets it was given.
  std::vector<std::vector<qa::ApplyTarget>> calls;
  // A default std::expected<void, E> holds success, so the fake succeeds unless a test sets an
  // error.
  std::expected<void, qa::TransactionError> answer;

  Project() {
    manifests.push_back(
        loaded(tree / "Cargo.toml", qc::ManifestKind::CargoToml, "Cargo.toml", {"serde"}, "old cargo"));
    manifests.push_back(
        loaded(tree / "package.json", qc::ManifestKind::PackageJson, "package.json", {"left-pad"}, "{}"));
    // Row 0 plans serde's update to 2.0.0; row 1 is current, so it has no planned version.
    report.manifests = 2;
    report.items = {row("Cargo.toml", "serde", "1.0", UpdateStatus::Update, "2.0.0"),
                    row("package.json", "left-pad", "1.0", UpdateStatus::Current)};
  }

  // Targets are taken only under -u. take_apply_targets empties the manifests' held texts (see
  // TargetsTakeTheTextsTheRunHolds), so each Project is run once.
  std::expected<void, qc::CoreError> run(const Cli& cli, std::vector<fs::path> markers = {}) {
    qr::ApplyPhaseInput input{
        cli,
        tree.root(),
        manifests,
        cli.upgrade ? qr::take_apply_targets(manifests, model, new_texts) : std::vector<qa::ApplyTarget>{},
        markers,
        [this](const fs::path& root,
               std::span<const qa::ApplyTarget> targets) -> std::expected<void, qa::TransactionError> {
          // The fake checks that the transaction is handed the project root.
          EXPECT_EQ(root, tree.root());
          calls.emplace_back(targets.begin(), targets.end());
          return answer;
        }};
    return qr::run_apply_phase(report, input);
  }
};

// A Cli with upgrade set, standing for a -u run.
Cli upgrade_cli() {
  Cli cli;
  cli.upgrade = true;
  return cli;
}

// Row i must be a ProjectRow; std::get throws on a LocalRow.
bool updated(const rep::RunReport& report, std::size_t i) {
  return std::get<rep::ProjectRow>(report.items[i]).updated;
}

}  // namespace

TEST(PendingReceiptNotices, ListedAndMarkedReceiptsOnceEachInPathOrder) {
  Project p;
  // The two receipts at the root are found by listing. The nested one is known only because it is
  // passed in as a marker, and b is both listed and passed.
  p.tree.file(".qrk-transaction-b.json", "{}");
  p.tree.file(".qrk-transaction-active.json", "{}");
  auto nested = p.tree.file("sub/.qrk-transaction-active.json", "{}");
  auto receipts = qr::list_pending_receipts(
      p.tree.root(), std::vector<fs::path>{nested, p.tree / ".qrk-transaction-b.json"});
  ASSERT_TRUE(receipts.has_value());
  qr::add_pending_receipt_notices(p.report, *receipts);
  // Three notices, not four: b, found twice, is noted once.
  ASSERT_EQ(p.report.diagnostics.size(), 3u);
  // Sorted by path, so the nested receipt under sub/ comes after both root receipts.
  const std::vector<fs::path> want{p.tree / ".qrk-transaction-active.json",
                                   p.tree / ".qrk-transaction-b.json", nested};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& d = p.report.diagnostics[i];
    EXPECT_EQ(d.code, "pending-recovery");
    EXPECT_EQ(d.message, "unfinished update receipt " + want[i].native() +
                             "; inspect backups; read-only queries never recover files automatically; run "
                             "quillrake --recover rollback or --recover finish from " +
                             want[i].parent_path().native() + " to end the update");
    EXPECT_EQ(d.path, want[i]);
  }
}

TEST(PendingReceiptNotices, UnlistableRootEndsTheRun) {
  TempTree t;
  // Listing a root that does not exist is an Io error naming that root, not an empty list.
  auto result = qr::list_pending_receipts(t / "gone", {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), qc::CoreError::Kind::Io);
  EXPECT_EQ(result.error().path(), t / "gone");
}

TEST(ApplyGating, WithoutUpgradeNothingIsAttempted) {
  Project p;
  p.tree.file(".qrk-transaction-active.json", "{}");
  // Without -u there is no transaction and the outcome stays NotRequested, yet the receipt is
  // still reported.
  ASSERT_TRUE(p.run(Cli{}));
  EXPECT_TRUE(p.calls.empty());
  EXPECT_EQ(p.report.apply_outcome, TransactionOutcome::NotRequested);
  EXPECT_FALSE(p.report.failed);
  ASSERT_EQ(p.report.diagnostics.size(), 1u);  // the notice is still given
  EXPECT_EQ(p.report.diagnostics[0].code, "pending-recovery");
}

TEST(ApplyGating, PendingReceiptAbortsAndFails) {
  Project p;
  // The receipt comes only from the markers, away from the root; under -u it aborts the update and
  // fails the run.
  ASSERT_TRUE(p.run(upgrade_cli(), {p.tree.file("elsewhere/.qrk-transaction-active.json", "{}")}));
  EXPECT_TRUE(p.calls.empty());
  EXPECT_EQ(p.report.apply_outcome, TransactionOutcome::Aborted);
  EXPECT_TRUE(p.report.failed);
}

// Under -u a receipt held by an update running now says the project is busy, not that an update is
// unfinished; one removed since it was found counts as none. A check run notes the receipt as before.
TEST(ApplyGating, LiveReceiptIsBusyAndAGoneOneIsNone) {
  Project busy;
  auto receipt = busy.tree.file("elsewhere/.qrk-transaction-active.json", "{}");
  // Holding an exclusive flock on the receipt makes it look like one owned by an update running
  // now; LOCK_NB makes the lock attempt return at once instead of waiting.
  int held = ::open(receipt.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(busy.run(upgrade_cli(), {receipt}));
  EXPECT_TRUE(busy.calls.empty());
  EXPECT_EQ(busy.report.apply_outcome, TransactionOutcome::Aborted);
  EXPECT_TRUE(busy.report.failed);
  ASSERT_EQ(busy.report.diagnostics.size(), 1u);
  EXPECT_EQ(busy.report.diagnostics[0].code, "apply-failed");
  EXPECT_EQ(busy.report.diagnostics[0].message,
            "update target is busy: " + (busy.tree / "elsewhere").string());

  Project check;
  // A check run reads the same locked receipt as pending, and only then is the lock released.
  ASSERT_TRUE(check.run(Cli{}, {receipt}));
  ::close(held);
  ASSERT_EQ(check.report.diagnostics.size(), 1u);
  EXPECT_EQ(check.report.diagnostics[0].code, "pending-recovery");

  Project gone;
  // This path is never created, so the marker counts as no receipt: the transaction runs once and
  // nothing is noted.
  ASSERT_TRUE(gone.run(upgrade_cli(), {gone.tree / "elsewhere/.qrk-transaction-active.json"}));
  EXPECT_EQ(gone.calls.size(), 1u);
  EXPECT_TRUE(gone.report.diagnostics.empty());
}

// Leftovers are swept only once the targets pass the transaction's checks: an update refused for its
// targets removes nothing.
TEST(ApplyGating, LeftoversStayWhenTheTargetsAreRefused) {
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "target changed since read" : "targets as read");
    Project p;
    // Cargo.toml on disk either matches what was read ("old cargo") or differs from it.
    p.tree.file("Cargo.toml", changed ? "edited" : "old cargo");
    auto leftover = p.tree.file(".qrk-stage-AAAAAA.tmp", "x");
    ASSERT_TRUE(p.run(upgrade_cli()));
    // The leftover stage file is removed when the targets match the disk and kept when they do
    // not. The fake transaction compares nothing, so the check and the sweep happen in the apply
    // phase itself.
    EXPECT_EQ(fs::exists(leftover), changed);
  }
}

TEST(ApplyGating, FailOnIncompleteAbortsAllWritesWithoutFailing) {
  Cli cli = upgrade_cli();
  cli.fail_on_incomplete = true;

  Project incomplete_row;
  incomplete_row.report.items.push_back(row("package.json", "x", "1", UpdateStatus::Failed));
  Project unverified;
  // Item 1 is the current left-pad row; an unverified compatibility alone makes it incomplete.
  std::get<rep::ProjectRow>(unverified.report.items[1]).compatibility = "unverified: no rule";
  Project with_diagnostic;
  with_diagnostic.report.diagnostics.push_back({"compatibility-rules-date", "rules are old", std::nullopt});

  // Each says why nothing was written: the incomplete rows and the codes of the diagnostics.
  const std::pair<Project*, std::string> withheld[] = {
      {&incomplete_row, "update withheld by --fail-on-incomplete; incomplete: x (package.json)"},
      {&unverified, "update withheld by --fail-on-incomplete; incomplete: left-pad (package.json)"},
      {&with_diagnostic, "update withheld by --fail-on-incomplete; diagnostics: compatibility-rules-date"},
  };
  // Each report is withheld: no call is made, the outcome is Aborted, the run is not failed, serde
  // is not marked updated, and the last diagnostic is apply-withheld with no path.
  for (const auto& [p, message] : withheld) {
    ASSERT_TRUE(p->run(cli));
    EXPECT_TRUE(p->calls.empty());
    EXPECT_EQ(p->report.apply_outcome, TransactionOutcome::Aborted);
    EXPECT_FALSE(p->report.failed);
    EXPECT_FALSE(updated(p->report, 0));
    ASSERT_FALSE(p->report.diagnostics.empty());
    const rep::Diagnostic& d = p->report.diagnostics.back();
    EXPECT_EQ(d.code, "apply-withheld");
    EXPECT_EQ(d.message, message);
    EXPECT_FALSE(d.path);
  }

  // The same incomplete report without --fail-on-incomplete goes ahead.
  Project goes_ahead;
  // Without the flag, the same failed row does not stop the write, and the outcome is Committed.
  goes_ahead.report.items.push_back(row("package.json", "x", "1", UpdateStatus::Failed));
  ASSERT_TRUE(goes_ahead.run(upgrade_cli()));
  EXPECT_EQ(goes_ahead.calls.size(), 1u);
  EXPECT_EQ(goes_ahead.report.apply_outcome, TransactionOutcome::Committed);

  // A complete report under --fail-on-incomplete goes ahead too.
  Project complete;
  // The fixture's own report is complete, so the flag lets it through.
  ASSERT_TRUE(complete.run(cli));
  EXPECT_EQ(complete.calls.size(), 1u);
}

// A report of many incomplete rows names the first ten and counts the rest; names from a manifest
// are cut like every shown text.
TEST(ApplyGating, WithheldUpdateNamesTenIncompleteRowsAndCountsTheRest) {
  rep::RunReport report;
  report.items.push_back(row("Cargo.toml", "ok", "1", UpdateStatus::Update, "2"));
  // One 300-character name and eleven more incomplete rows make twelve in all; the Update row "ok"
  // is not listed.
  report.items.push_back(row("Cargo.toml", std::string(300, 'n'), "1", UpdateStatus::Failed));
  for (int i = 1; i <= 11; ++i)
    report.items.push_back(row("package.json", "p" + std::to_string(i), "1", UpdateStatus::Unsupported));
  report.diagnostics.push_back({"compatible-lookup-failed", "a", std::nullopt});
  report.diagnostics.push_back({"compatibility-rules-date", "b", std::nullopt});
  report.diagnostics.push_back({"compatible-lookup-failed", "c", std::nullopt});
  // The long name is shown through shown_text, as every shown text is.
  std::string named = quillrake::core::shown_text(std::string(300, 'n')) + " (Cargo.toml)";
  for (int i = 1; i <= 9; ++i) named += ", p" + std::to_string(i) + " (package.json)";
  // The first ten rows are named, the other two are counted as "and 2 more", and diagnostic codes
  // are listed once each in first-seen order.
  EXPECT_EQ(qr::withheld_update_diagnostic(report).message,
            "update withheld by --fail-on-incomplete; incomplete: " + named +
                " and 2 more; diagnostics: compatible-lookup-failed, compatibility-rules-date");
}

// The names stand bare in the message, so a "\u{202e}" written in a name reads otherwise than a real
// U+202E once the line is escaped for the terminal.
TEST(ApplyGating, WithheldUpdateTellsAWrittenEscapeFromARealCharacter) {
  rep::RunReport report;
  report.items.push_back(row("a\\b/package.json", "re\\u{202e}act", "1", UpdateStatus::Failed));
  report.items.push_back(row("package.json",
                             "re\xE2\x80\xAE"
                             "act",
                             "1", UpdateStatus::Failed));
  const std::string message = qr::withheld_update_diagnostic(report).message;
  // Backslashes written in the name and the manifest path are doubled, so the written escape keeps
  // its extra backslash while the real character is shown as a single escape.
  EXPECT_EQ(message,
            "update withheld by --fail-on-incomplete; incomplete: re\\\\u{202e}act (a\\\\b/package.json), "
            "re\\u{202e}act (package.json)");
  // escape_control leaves the message as it is, because the message already holds nothing left to
  // escape.
  EXPECT_EQ(quillrake::core::escape_control(message), message);
}

TEST(ApplyGating, NoPlannedEditMeansNoChangesAndNoTransaction) {
  Project p;
  // With no planned text there are no targets: the outcome is NoChanges, no transaction runs and
  // the run does not fail.
  p.new_texts.clear();
  ASSERT_TRUE(p.run(upgrade_cli()));
  EXPECT_TRUE(p.calls.empty());
  EXPECT_EQ(p.report.apply_outcome, TransactionOutcome::NoChanges);
  EXPECT_FALSE(p.report.failed);
}

TEST(ApplyGating, TargetsCarryPathContentAsReadAndNewText) {
  Project p;
  p.new_texts[p.tree / "package.json"] = "{\"x\":1}";
  ASSERT_TRUE(p.run(upgrade_cli()));
  ASSERT_EQ(p.calls.size(), 1u);
  // One call with both targets in manifest order, each with its path, the text as read, and the
  // new text.
  EXPECT_EQ(p.calls[0], (std::vector<qa::ApplyTarget>{{p.tree / "Cargo.toml", "old cargo", "new cargo"},
                                                      {p.tree / "package.json", "{}", "{\"x\":1}"}}));
  EXPECT_EQ(p.report.apply_outcome, TransactionOutcome::Committed);
  EXPECT_TRUE(updated(p.report, 0));   // has a planned version
  EXPECT_FALSE(updated(p.report, 1));  // has none
  EXPECT_FALSE(p.report.failed);
  EXPECT_TRUE(p.report.diagnostics.empty());
}

TEST(TransactionResult, OutcomeFlagsAndDiagnostic) {
  struct Case {
    qa::TransactionError error;
    TransactionOutcome outcome;
    bool rows_updated;
  };
  // Five errors, each mapped to an outcome and to whether rows with a planned version are marked
  // updated. Only the case whose first flag is set gives RecoveryRequired.
  const std::vector<Case> cases = {
      {{"lost", true, false, false}, TransactionOutcome::RecoveryRequired, false},
      {{"lost", true, true, true}, TransactionOutcome::RecoveryRequired, true},
      {{"cleanup", false, false, true}, TransactionOutcome::Committed, true},
      {{"undone", false, true, false}, TransactionOutcome::RolledBack, false},
      {{"refused", false, false, false}, TransactionOutcome::Aborted, false},
  };
  for (const auto& c : cases) {
    Project p;
    // A LocalRow at index 2 shows that local rows are never marked updated, whatever the error.
    p.report.items.push_back(rep::LocalRow{});
    qr::record_transaction_result(p.report, std::unexpected(c.error));
    EXPECT_EQ(p.report.apply_outcome, c.outcome) << c.error.message;
    // Every error fails the run and adds exactly one apply-failed diagnostic carrying the error's
    // message and no path.
    EXPECT_TRUE(p.report.failed);
    EXPECT_EQ(updated(p.report, 0), c.rows_updated) << c.error.message;
    EXPECT_FALSE(updated(p.report, 1));
    EXPECT_FALSE(std::get<rep::LocalRow>(p.report.items[2]).updated);
    ASSERT_EQ(p.report.diagnostics.size(), 1u);
    EXPECT_EQ(p.report.diagnostics[0].code, "apply-failed");
    EXPECT_EQ(p.report.diagnostics[0].message, c.error.message);
    EXPECT_EQ(p.report.diagnostics[0].path, std::nullopt);
  }
}

// The update holds each file's old and new bytes: the run hands over the ones it holds, whichever
// record holds them (a manifest, or the project model's scan of it), and keeps no copy.
TEST(ApplyGating, TargetsTakeTheTextsTheRunHolds) {
  Project p;
  // The 1000-character texts are too long for any small-string buffer, so equal data pointers
  // below show that a buffer was moved rather than copied.
  const std::string long_text(1000, 'c');
  p.manifests[0].content = long_text;
  const fs::path package_json = p.tree / "package.json";
  quillrake::gradle::ProjectFileScan& scan = p.model.scans[package_json];
  scan.path = package_json;
  scan.content = std::string(1000, 'p');
  // An aliasing shared_ptr with an empty owner points at the model's scan without owning it; the
  // model keeps the scan alive.
  p.manifests[1].project_scan =
      std::shared_ptr<const quillrake::gradle::ProjectFileScan>(std::shared_ptr<void>(), &scan);
  p.new_texts[p.tree / "Cargo.toml"] = std::string(1000, 'C');
  p.new_texts[package_json] = std::string(1000, 'P');
  const char* held[] = {p.manifests[0].content.data(), scan.content.data(),
                        p.new_texts[p.tree / "Cargo.toml"].data(), p.new_texts[package_json].data()};

  // The package.json target takes its old text from the scan and not from the manifest.
  auto targets = qr::take_apply_targets(p.manifests, p.model, std::move(p.new_texts));
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0], (qa::ApplyTarget{p.tree / "Cargo.toml", long_text, std::string(1000, 'C')}));
  EXPECT_EQ(targets[1], (qa::ApplyTarget{package_json, std::string(1000, 'p'), std::string(1000, 'P')}));
  EXPECT_EQ(targets[0].content.data(), held[0]);
  EXPECT_EQ(targets[1].content.data(), held[1]);
  EXPECT_EQ(targets[0].replacement.data(), held[2]);
  EXPECT_EQ(targets[1].replacement.data(), held[3]);
  // Both manifests hold no text once their texts have been handed to the targets.
  EXPECT_TRUE(p.manifests[0].text().empty());
  EXPECT_TRUE(p.manifests[1].text().empty());
}

TEST(ApplyGating, DefaultTransactionWritesTheNewTexts) {
  Project p;
  auto cargo = p.tree.file("Cargo.toml", "old cargo");
  // Empty markers and no transaction function, so the phase uses its own transaction and writes to
  // the tree.
  qr::ApplyPhaseInput input{upgrade_cli(),
                            p.tree.root(),
                            p.manifests,
                            qr::take_apply_targets(p.manifests, p.model, p.new_texts),
                            {},
                            {}};
  ASSERT_TRUE(qr::run_apply_phase(p.report, input));
  EXPECT_EQ(p.report.apply_outcome, TransactionOutcome::Committed)
      << (p.report.diagnostics.empty() ? "" : p.report.diagnostics[0].message);
  EXPECT_FALSE(p.report.failed);
  EXPECT_TRUE(updated(p.report, 0));
  std::ifstream in(cargo);
  // The file on disk now holds the planned text.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new cargo");
}

TEST(ApplyGating, JsonLegacyPreconditionFailsBeforeAnythingIsWritten) {
  // With or without -u, json-legacy over two manifests returns an error before any transaction,
  // and the outcome stays NotRequested.
  for (bool upgrade : {false, true}) {
    Project p;  // two manifests cannot be one legacy object
    Cli cli;
    cli.upgrade = upgrade;
    cli.format = quillrake::cli::OutputFormat::JsonLegacy;
    auto result = p.run(cli);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              "--format json-legacy: requires one effective project manifest; use "
              "--format json-report");
    EXPECT_TRUE(p.calls.empty());
    EXPECT_EQ(p.report.apply_outcome, TransactionOutcome::NotRequested);
  }
  Project single;
  single.report.manifests = 1;
  // Dropping the package.json row and counting one manifest meets the legacy rule, and the
  // transaction runs.
  single.report.items.pop_back();
  Cli cli = upgrade_cli();
  cli.format = quillrake::cli::OutputFormat::JsonLegacy;
  ASSERT_TRUE(single.run(cli));
  EXPECT_EQ(single.calls.size(), 1u);
}

// The update writes every file or none: files it must refuse end it before the transaction, and
// the diagnostic names each with its reason and how to leave it out. Only files with edits are
// judged, as they stand on disk.
TEST(ApplyGating, RefusedFilesEndTheUpdateNamingEachWithAWayOut) {
  using quillrake::ecosystems::VersionPatch;
  Project p;
  p.tree.file("Cargo.toml", "old cargo");
  p.tree.file("conf/package.json", "{}");
  p.tree.symlink("conf/package.json", "package.json");
  // Cargo.toml's edits repeat serde and include a name with a quote; package.json has one edit.
  const std::vector<std::vector<VersionPatch>> edits{
      {{"serde", "1.0", "2.0.0", {}}, {"serde", "1.0", "2.0.0", {}}, {"it's", "1", "2", {}}},
      {{"left-pad", "1.0", "1.3.0", {}}}};
  // Cargo.toml is a regular file and passes; package.json is a symlink and is refused.
  EXPECT_EQ(qr::find_update_refusals(p.manifests, edits),
            (qr::UpdateRefusals{std::nullopt, std::string("not a regular, non-symlink file")}));
  // Without edits, package.json is not judged at all.
  EXPECT_EQ(qr::find_update_refusals(p.manifests, std::vector<std::vector<VersionPatch>>{edits[0], {}}),
            (qr::UpdateRefusals{std::nullopt, std::nullopt}));

  // Passing the refusals in directly lets the test set both reasons, including one the tree cannot
  // produce.
  const qr::UpdateRefusals refusals{std::string("cannot preserve Unix owner/group (uid 1000, gid 1000)"),
                                    std::string("not a regular, non-symlink file")};
  const Cli cli = upgrade_cli();
  qr::ApplyPhaseInput input{
      cli,
      p.tree.root(),
      p.manifests,
      qr::take_apply_targets(p.manifests, p.model, p.new_texts),
      {},
      [&p](const fs::path&,
           std::span<const qa::ApplyTarget> targets) -> std::expected<void, qa::TransactionError> {
        p.calls.emplace_back(targets.begin(), targets.end());
        // The fake would succeed, but the refusals must stop the update before it is ever called.
        return {};
      },
      edits,
      &refusals};
  ASSERT_TRUE(qr::run_apply_phase(p.report, input));
  EXPECT_TRUE(p.calls.empty());
  EXPECT_EQ(p.report.apply_outcome, TransactionOutcome::Aborted);
  EXPECT_TRUE(p.report.failed);
  ASSERT_EQ(p.report.diagnostics.size(), 1u);
  EXPECT_EQ(p.report.diagnostics[0].code, "apply-failed");
  // Each refused file is named with its reason. The -x list holds each edited name once (serde
  // appears once), and the name with a quote is quoted for the shell.
  EXPECT_EQ(
      p.report.diagnostics[0].message,
      "update refused, nothing written: Cargo.toml: cannot preserve Unix owner/group (uid 1000, gid 1000); "
      "package.json: not a regular, non-symlink file; leave them out with -x serde -x 'it'\\''s' -x "
      "left-pad, or update other files alone with --manifest FILE");
}
