/*
 * Checks the text report. qr::render_manifest_block renders one manifest's block from a
 * TextReportInput and the rows grouped by qr::group_rows_by_manifest. render_table aligns the
 * edits, print_text_report logs events in every format but prints only for the table, and
 * upgrade_command builds the -u hint that a shell and the parser must read back. Fixture holds
 * four manifests, their edits by index, and a report whose rows name their manifest by display
 * path. Blocks are compared byte for byte: rows that need attention come before the edit table,
 * and a closing line is chosen from the flags, diagnostics and apply outcome.
 */
#include "run/text_report.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "run/output_fixtures.hpp"

using namespace quillrake::test;
using quillrake::ecosystems::VersionPatch;

namespace {

// Four manifests: one with edits and rows of every kind of line, one filtered empty, one current,
// one with a failed lookup and nothing to update.
struct Fixture {
  std::vector<qr::LoadedManifest> manifests;
  // One edit list per manifest, by position; anyhow's edit appears twice, and the goldens show it
  // as one table line but two update events.
  qr::EditsByManifest edits;
  rep::RunReport report;

  Fixture() {
    manifests.push_back(loaded("/p/Cargo.toml", qc::ManifestKind::CargoToml, "Cargo.toml",
                               {"serde", "tokio", "anyhow", "broken", "chan"}));
    manifests.push_back(loaded("/p/web/package.json", qc::ManifestKind::PackageJson, "web/package.json", {}));
    manifests.push_back(loaded("/p/api/Cargo.toml", qc::ManifestKind::CargoToml, "api/Cargo.toml", {"rand"}));
    manifests.push_back(
        loaded("/p/py/pyproject.toml", qc::ManifestKind::PyprojectToml, "py/pyproject.toml", {"requests"}));
    // Only Cargo.toml has edits; the other three lists are empty.
    edits = {{{"serde", "^1.4", "2.0.0", {}},
              {"tokio", "1.4", "1.5.0", {}},
              {"anyhow", "1.4.2", "1.4.9", {}},
              {"anyhow", "1.4.2", "1.4.9", {}}},
             {},
             {},
             {}};
    auto serde = row("Cargo.toml", "serde", "^1.4", UpdateStatus::Update, "2.0.0");
    serde.compatibility = "unverified: no rule covers serde";
    auto tokio = row("Cargo.toml", "tokio", "1.4", UpdateStatus::Update, "1.5.0");
    tokio.compatible = "1.6.0";
    auto broken = row("Cargo.toml", "broken", "1.0", UpdateStatus::Failed);
    broken.reason = "registry lookup failed for package `broken`: boom";
    // A Channel row carries a latest version but no target.
    auto chan = row("Cargo.toml", "chan", "nightly", UpdateStatus::Channel);
    chan.latest = "2.0.0";
    auto failed = row("py/pyproject.toml", "requests", ">=2", UpdateStatus::Failed);
    failed.latest = "2.32.0";
    failed.reason = "no version matches";
    // A verified version that is already written is no suggestion: rand prints no candidate line.
    auto rand = row("api/Cargo.toml", "rand", "0.8", UpdateStatus::Current);
    rand.compatible = "0.8";
    // The rows are listed in Cargo.toml, api, py order; web/package.json has none, so its block
    // reports no matching declarations.
    report.items = {serde,  tokio, row("Cargo.toml", "anyhow", "1.4.2", UpdateStatus::Update, "1.4.9"),
                    broken, chan,  rand,
                    failed};
  }

  // Table format, colour as given, and a default ShellCommand, which the goldens show rendering as
  // quillrake -u; the target, the fail flag and the refusals keep their defaults.
  qr::TextReportInput input(bool upgrade, bool color) const {
    return {manifests,         edits, report, upgrade, quillrake::cli::OutputFormat::Table, color,
            qr::ShellCommand()};
  }
  std::string block(bool upgrade, bool color, std::size_t index) const {
    // Rows are regrouped from report on every call, so a test that edits report items sees the
    // change.
    return qr::render_manifest_block(input(upgrade, color), index, qr::group_rows_by_manifest(report));
  }
  std::string all(bool upgrade, bool color) const {
    std::string out;
    qr::ManifestRows rows = qr::group_rows_by_manifest(report);
    for (std::size_t i = 0; i < manifests.size(); ++i)
      out += qr::render_manifest_block(input(upgrade, color), i, rows);
    return out;
  }
};

// The lines printed above Cargo.toml's table: compatibility notes indented by three spaces, then
// status lines for the Failed and Channel rows; Update rows appear only in the table, and chan's
// line ends in a space because it has no reason.
constexpr std::string_view kRows =
    "   serde: unverified: no rule covers serde\n"
    "   tokio: verified combination candidate=1.6.0 (apply with --compatible -u)\n"
    " broken [Failed] current=1.0 latest=unknown registry lookup failed for package `broken`: boom\n"
    " chan [Channel] current=nightly latest=2.0.0 \n";

// The blocks of the other three manifests: web/package.json is filtered empty, api is current, and
// py has a Failed row, whose closing line names --fail-on-incomplete because the input leaves that
// flag off.
constexpr std::string_view kOthers =
    "Checking web/package.json\n"
    "No matching dependency declarations.\n"
    "\n"
    "Checking api/Cargo.toml\n"
    "All dependencies match the latest package versions :)\n"
    "Checking py/pyproject.toml\n"
    " requests [Failed] current=>=2 latest=2.32.0 no version matches\n"
    "Some entries could not be checked or safely updated (--fail-on-incomplete makes such a run fail).\n"
    "\n";

}  // namespace

TEST(TextReport, GoldenWithoutColour) {
  Fixture f;
  // Names are aligned left and current texts right, and the hint names the manifest with the
  // default command.
  EXPECT_EQ(f.all(false, false), "Checking Cargo.toml\n" + std::string(kRows) +
                                     " serde    ^1.4  ->  2.0.0\n"
                                     " tokio     1.4  ->  1.5.0\n"
                                     " anyhow  1.4.2  ->  1.4.9\n"
                                     "\n"
                                     "Run quillrake -u to upgrade Cargo.toml\n" +
                                     std::string(kOthers));
}

// A check beside an unfinished update does not send the person to -u, which that update refuses: it
// names the way to end the update instead. Files without edits close as ever.
TEST(TextReport, APendingUpdateIsEndedBeforeAnUpgrade) {
  Fixture f;
  // A diagnostic coded pending-recovery replaces the hint of a manifest with edits; the other
  // blocks stay as in kOthers.
  f.report.diagnostics.push_back({"pending-recovery", "unfinished update receipt /p/x.json", std::nullopt});
  EXPECT_EQ(f.all(false, false), "Checking Cargo.toml\n" + std::string(kRows) +
                                     " serde    ^1.4  ->  2.0.0\n"
                                     " tokio     1.4  ->  1.5.0\n"
                                     " anyhow  1.4.2  ->  1.4.9\n"
                                     "\n"
                                     "An unfinished update is pending (see pending-recovery); end it with "
                                     "quillrake --recover rollback or --recover finish before upgrading "
                                     "Cargo.toml\n" +
                                     std::string(kOthers));
}

TEST(TextReport, GoldenWithColour) {
  Fixture f;
  std::string others(kOthers);
  // Colour wraps the :) of the current block, and in Cargo.toml it wraps the command and each
  // target; the three targets here are a major, a minor and a patch change, and each gets its own
  // escape.
  others.replace(others.find(":)"), 2, "\x1b[1m\x1b[32m:)\x1b[0m");
  EXPECT_EQ(f.all(false, true), "Checking Cargo.toml\n" + std::string(kRows) +
                                    " serde    ^1.4  ->  \x1b[31m2.0.0\x1b[39m\n"
                                    " tokio     1.4  ->  \x1b[36m1.5.0\x1b[39m\n"
                                    " anyhow  1.4.2  ->  \x1b[32m1.4.9\x1b[39m\n"
                                    "\n"
                                    "Run \x1b[36mquillrake -u\x1b[39m to upgrade Cargo.toml\n" +
                                    others);
}

TEST(TextReport, UpgradeClosingSentencesFollowTheOutcome) {
  Fixture f;
  const std::string table =
      " serde    ^1.4  ->  2.0.0\n"
      " tokio     1.4  ->  1.5.0\n"
      " anyhow  1.4.2  ->  1.4.9\n";
  // Committed ends with the install sentence, because Cargo.toml is a kind the package manager
  // installs from.
  f.report.apply_outcome = rep::TransactionOutcome::Committed;
  EXPECT_EQ(f.block(true, false, 0), "Upgrading Cargo.toml\n" + std::string(kRows) + table +
                                         "Run your package manager to install new versions.\n");
  // RolledBack and Aborted close with the same sentence.
  for (auto outcome : {rep::TransactionOutcome::RolledBack, rep::TransactionOutcome::Aborted}) {
    f.report.apply_outcome = outcome;
    EXPECT_EQ(f.block(true, false, 0), "Upgrading Cargo.toml\n" + std::string(kRows) + table +
                                           "Project changes were not committed.\n\n");
  }
  // An update that --fail-on-incomplete withheld says so, and where its reasons are.
  f.report.diagnostics.push_back({"apply-withheld", "update withheld", std::nullopt});
  EXPECT_EQ(f.block(true, false, 0),
            "Upgrading Cargo.toml\n" + std::string(kRows) + table +
                "Project changes were not committed: --fail-on-incomplete withholds "
                "every write while an entry is incomplete (see apply-withheld).\n\n");
  f.report.diagnostics.clear();
  // An update left for recovery may have written some files and not others: the sentence holds for
  // both, and says how to end it.
  f.report.apply_outcome = rep::TransactionOutcome::RecoveryRequired;
  EXPECT_EQ(f.block(true, false, 0),
            "Upgrading Cargo.toml\n" + std::string(kRows) + table +
                "Project changes were not completed; run quillrake --recover rollback or "
                "--recover finish to end the update.\n\n");
  // Every file was written and only the receipt could not be removed: the rows say updated, and
  // the closing line must not claim that nothing was committed.
  f.report.apply_outcome = rep::TransactionOutcome::RecoveryRequired;
  // Marking every row that has a target as updated switches the RecoveryRequired sentence from not
  // completed to written.
  for (auto& item : f.report.items) {
    auto& r = std::get<rep::ProjectRow>(item);
    if (r.to) r.updated = true;
  }
  EXPECT_EQ(f.block(true, false, 0),
            "Upgrading Cargo.toml\n" + std::string(kRows) + table +
                "Project changes were written; run quillrake --recover finish to complete the update.\n\n");
  // Manifests without edits close the same way with or without -u.
  EXPECT_EQ(f.block(true, false, 2),
            "Upgrading api/Cargo.toml\nAll dependencies match the latest package versions :)\n");
}

// After an update, the package manager is sent for only where a file it installs from changed.
TEST(TextReport, PackageManagerLineOnlyAfterAFileItInstallsFrom) {
  using K = qc::ManifestKind;
  // Only the three package manifest kinds expect the install line; image, workflow, Gradle and
  // tool files do not.
  const std::pair<K, bool> cases[] = {
      {K::PackageJson, true},       {K::CargoToml, true},
      {K::PyprojectToml, true},     {K::Dockerfile, false},
      {K::DockerCompose, false},    {K::GithubWorkflow, false},
      {K::Gradle, false},           {K::GradleVersionCatalog, false},
      {K::GradleProperties, false}, {K::GradleWrapper, false},
      {K::DevelopmentTools, false},
  };
  for (auto [kind, installs] : cases) {
    SCOPED_TRACE(std::string(qc::display_manifest_kind(kind)));
    std::vector<qr::LoadedManifest> manifests;
    manifests.push_back(loaded("/p/m", kind, "m", {"x"}));
    qr::EditsByManifest edits{{{"x", "1.0", "2.0", {}}}};
    rep::RunReport report;
    report.items = {row("m", "x", "1.0", UpdateStatus::Update, "2.0")};
    report.apply_outcome = rep::TransactionOutcome::Committed;
    // upgrade is true and the outcome Committed, so the header reads Upgrading and only the
    // install line varies with the kind.
    const qr::TextReportInput input{
        manifests, edits, report, true, quillrake::cli::OutputFormat::Table, false, qr::ShellCommand()};
    EXPECT_EQ(qr::render_manifest_block(input, 0, qr::group_rows_by_manifest(report)),
              std::string("Upgrading m\n x  1.0  ->  2.0\n") +
                  (installs ? "Run your package manager to install new versions.\n" : ""));
  }
}

TEST(TextReport, RowsOfInterleavedManifestsGoToTheirOwnBlockInReportOrder) {
  Fixture f;
  const std::string expected = f.all(false, false);
  // py, Cargo, api, Cargo...: each manifest's rows keep their own order, whatever lies between them.
  std::rotate(f.report.items.begin(), f.report.items.end() - 1, f.report.items.end());
  // The items now read failed, serde, tokio, rand, anyhow, broken, chan: that is py, two Cargo
  // rows, api, then three more Cargo rows.
  std::rotate(f.report.items.begin() + 3, f.report.items.end() - 1, f.report.items.end());
  EXPECT_EQ(f.all(false, false), expected);
  // A row names its manifest byte for byte: another spelling of the path is another manifest.
  std::get<rep::ProjectRow>(f.report.items[0]).manifest = "py/pyproject.toml ";
  EXPECT_EQ(f.block(false, false, 3),
            "Checking py/pyproject.toml\nAll dependencies match the latest package versions :)\n");
}

TEST(TextReport, TableAlignsArrowsAndEndsCurrentTextsInOneColumn) {
  // Both columns are as wide as their longest text (10 characters), so abc is padded by seven and
  // 1234 is right-aligned by six more.
  std::vector<VersionPatch> edits{{"abc", "1234", "2.0.0", {}}, {"abcdefghij", "1234567890", "3.0.0", {}}};
  EXPECT_EQ(qr::render_table(edits, false),
            " abc               1234  ->  2.0.0\n"
            " abcdefghij  1234567890  ->  3.0.0\n");
  // An empty edit list renders as empty text, even with colour.
  EXPECT_EQ(qr::render_table({}, true), "");
}

// A name or version of megabytes shows its first 200 characters and an ellipsis on every line of its
// row, and the columns are as wide as the cut texts: no other line is padded to a text's full length.
TEST(TextReport, LongNamesAndVersionsAreCutOnEveryLine) {
  const std::string ellipsis = "\u2026";
  // The shown forms keep 200 characters plus the three-byte UTF-8 ellipsis; the version keeps its
  // 1. and 198 nines.
  const std::string name(5'000'000, 'n');
  const std::string version = "1." + std::string(5'000'000, '9');
  const std::string name_shown = std::string(200, 'n') + ellipsis;
  const std::string version_shown = "1." + std::string(198, '9') + ellipsis;
  std::vector<VersionPatch> edits{{name, "1.0", "2.0", {}}, {"a", version, version, {}}};
  const std::string table = qr::render_table(edits, false);
  // Widths are the byte sizes of the cut texts: 1.0 is right-aligned under version_shown, and a is
  // padded out to name_shown's size.
  EXPECT_EQ(table, " " + name_shown + "  " + std::string(version_shown.size() - 3, ' ') + "1.0  ->  2.0\n" +
                       " a" + std::string(name_shown.size() - 1, ' ') + "  " + version_shown + "  ->  " +
                       version_shown + "\n");

  Fixture f;
  auto& failed = std::get<rep::ProjectRow>(f.report.items[3]);
  failed.name = name;
  failed.from = version;
  auto& serde = std::get<rep::ProjectRow>(f.report.items[0]);
  serde.name = name;
  f.edits[0] = edits;
  auto& tokio = std::get<rep::ProjectRow>(f.report.items[1]);
  tokio.compatible = version;
  const std::string out = f.block(false, false, 0);
  // Staying under 4000 bytes shows that no line carries the megabyte texts or padding to their
  // full length.
  EXPECT_LT(out.size(), 4000u);
  EXPECT_NE(out.find(" " + name_shown + " [Failed] current=" + version_shown + " latest=unknown "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("   " + name_shown + ": unverified: no rule covers serde\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   tokio: verified combination candidate=" + version_shown + " (apply with"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(table), std::string::npos) << out;
}

TEST(TextReport, TextFromOutsideIsEscaped) {
  Fixture f;
  f.manifests[0].display_path = "evil\x1b]0;x\x07/Cargo.toml";
  for (auto& item : f.report.items) std::get<rep::ProjectRow>(item).manifest = f.manifests[0].display_path;
  auto& first = std::get<rep::ProjectRow>(f.report.items[3]);
  first.name = "bro\x1b[2Jken";
  first.reason = "line\nbreak";
  // The edit's name, current and target each carry a control character or a non-printing byte that
  // must come out escaped.
  f.edits[0] = {{"a\rb", "1\x1b", "2\xc2\x9b", {}}};
  std::string out = f.block(false, false, 0);
  // No ESC or CR byte may remain anywhere in the block, whether it came from the path, the row or
  // the edit.
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  EXPECT_NE(out.find("Checking evil\\u{1b}]0;x\\u{7}/Cargo.toml\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" bro\\u{1b}[2Jken [Failed] current=1.0 latest=unknown line\\nbreak\n"),
            std::string::npos);
  EXPECT_NE(out.find(" a\\rb  1\\u{1b}  ->  2\\u{9b}\n"), std::string::npos) << out;
}

TEST(TextReport, MajorMinor) {
  // Leading operators and v are skipped, a missing minor is 0, text without digits gives 0 and 0,
  // an empty component stops at 0, and the major keeps all its digits as text while a minor of 07
  // reads as 7.
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
      {"^1.4", {"1", "4"}},   {"1.2.3", {"1", "2"}},
      {"v2", {"2", "0"}},     {">=3.11,<4", {"3", "11"}},
      {"", {"0", "0"}},       {"latest", {"0", "0"}},
      {"1..2", {"1", "0"}},   {"99999999999999999999999.07", {"99999999999999999999999", "7"}},
      {"~0.9-rc", {"0", "9"}}};
  for (const auto& [text, want] : cases) {
    auto [major, minor] = qr::major_minor(text);
    EXPECT_EQ(std::pair(major.text(), minor.text()), want) << text;
  }
}

namespace {
// Filled by record through qc::log::set_capture, and cleared by the test before capturing.
std::vector<std::string> g_events;
// Flattens each event to its level number, target, message and name=value fields, in the order
// they arrive.
void record(qc::log::Level level, std::string_view target, std::string_view message,
            std::initializer_list<qc::log::Field> fields) {
  std::string line =
      std::to_string(static_cast<int>(level)) + " " + std::string(target) + " " + std::string(message);
  for (const auto& field : fields) line += " " + std::string(field.name) + "=" + field.value;
  g_events.push_back(line);
}
}  // namespace

TEST(TextReport, EventsInEveryFormatAndTextOnlyForTheTable) {
  Fixture f;
  auto input = f.input(false, false);
  input.format = quillrake::cli::OutputFormat::Json;
  g_events.clear();
  // Events are recorded while stdout is captured; with the Json format, nothing may be printed as
  // text.
  qc::log::set_capture(&record);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(qr::print_text_report(input).has_value());
  std::string printed = testing::internal::GetCapturedStdout();
  qc::log::set_capture(nullptr);
  EXPECT_EQ(printed, "");
  // Each manifest with rows logs its count of planned updates, then one event per edit, including
  // anyhow's duplicate.
  EXPECT_EQ(g_events, (std::vector<std::string>{
                          "1 quillrake::run computed planned updates updates=4",
                          "1 quillrake::run update available name=\"serde\" from=\"^1.4\" to=\"2.0.0\"",
                          "1 quillrake::run update available name=\"tokio\" from=\"1.4\" to=\"1.5.0\"",
                          "1 quillrake::run update available name=\"anyhow\" from=\"1.4.2\" to=\"1.4.9\"",
                          "1 quillrake::run update available name=\"anyhow\" from=\"1.4.2\" to=\"1.4.9\"",
                          // the filtered-empty manifest emits nothing
                          "1 quillrake::run computed planned updates updates=0",
                          "1 quillrake::run computed planned updates updates=0",
                      }));

  input.format = quillrake::cli::OutputFormat::Table;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(qr::print_text_report(input).has_value());
  // In table format the printed text is exactly the concatenation of all four blocks.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), f.all(false, false));
}

// A kept requirement is shown, though it was checked: the closing line says what the summary counts,
// "could not be checked" only where a row is incomplete, and never that all match while a kept
// requirement does not admit its selection. Another Current row with a reason (a package of the
// workspace) is shown too, and is no kept requirement.
TEST(TextReport, KeptRequirementIsAStatusLineAndTheClosingLineFollowsTheSummary) {
  const std::string kept_line =
      " rand [Current] current=0.8 latest=0.9.1 requirement kept as written; it does not admit 0.9.1\n";
  const std::string incomplete = "Some entries could not be checked or safely updated.\n\n";
  const std::string kept = "1 requirement is kept as written; it does not admit the selected version.\n";
  // Each case replaces rand's row with a given status and compatibility note, and lines is the
  // expected output after the header; a note makes even a Current row incomplete.
  struct Case {
    UpdateStatus status;
    std::optional<std::string> compatibility;
    std::string lines;  // after the header
  } cases[] = {
      {UpdateStatus::Current, std::nullopt, kept_line + kept},
      {UpdateStatus::Current, "unverified: no rule covers rand",
       kept_line + "   rand: unverified: no rule covers rand\n" + incomplete},
      {UpdateStatus::Unsupported, std::nullopt,
       " rand [Unsupported] current=0.8 latest=0.9.1 requirement kept as written; it does not admit 0.9.1\n" +
           incomplete},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto kept = row("api/Cargo.toml", "rand", "0.8", c.status);
    kept.latest = "0.9.1";
    kept.reason = "requirement kept as written; it does not admit 0.9.1";
    kept.compatibility = c.compatibility;
    f.report.items[5] = kept;
    // is_incomplete_row must agree with whether the block ends in the incomplete sentence.
    EXPECT_EQ(rep::is_incomplete_row(kept), c.lines.ends_with(incomplete));
    EXPECT_EQ(f.block(false, false, 2), "Checking api/Cargo.toml\n" + c.lines);
  }

  Fixture f;
  // A Current row whose reason is not a kept requirement still prints as a status line, but the
  // block closes with the all-match sentence.
  auto local = row("api/Cargo.toml", "rand", "0.8", UpdateStatus::Current);
  local.reason = "package of this workspace (crates/rand); linked locally, not looked up";
  f.report.items[5] = local;
  EXPECT_EQ(f.block(false, false, 2), "Checking api/Cargo.toml\n rand [Current] current=0.8 latest=unknown " +
                                          *local.reason +
                                          "\nAll dependencies match the latest package versions :)\n");
  auto second = row("api/Cargo.toml", "rand", "0.7", UpdateStatus::Current);
  second.latest = "0.9.1";
  second.reason = "requirement kept as written; it does not admit 0.9.1";
  // Two kept requirements in one manifest switch the summary to its plural wording.
  auto first = second;
  first.from = "0.8";
  f.report.items[5] = first;
  f.report.items.push_back(second);
  EXPECT_TRUE(f.block(false, false, 2)
                  .ends_with("requirements are kept as written; they do not admit the selected versions.\n"))
      << f.block(false, false, 2);
}

TEST(TextReport, ClosingLinesNameTheCommandTheLevelAndHowFailuresFailTheRun) {
  Fixture f;
  const qr::ManifestRows rows = qr::group_rows_by_manifest(f.report);
  auto input = f.input(false, false);
  auto closing = [&](std::size_t index) { return qr::render_manifest_block(input, index, rows); };
  auto ends = [&](std::size_t index, const std::string& text) -> testing::AssertionResult {
    const std::string block = closing(index);
    if (block.ends_with(text)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << block;
  };

  // A given command text is printed as it is, quotes included.
  input.command = {"quillrake -u -t minor 'a b'"};
  EXPECT_TRUE(ends(0, "Run quillrake -u -t minor 'a b' to upgrade Cargo.toml\n"));
  input.color = true;
  EXPECT_TRUE(ends(0, "Run \x1b[36mquillrake -u -t minor 'a b'\x1b[39m to upgrade Cargo.toml\n"));
  input.color = false;
  // A filter is the user's bytes: quoted so that nothing reaches the terminal raw, in a form whose
  // shell the hint names.
  quillrake::cli::Cli cli;
  // A filter holding an ESC byte makes upgrade_command use the $'...' form, so the hint names bash
  // as the shell.
  cli.filter = {"x\x1b[2Jy"};
  input.command = qr::upgrade_command(cli);
  EXPECT_TRUE(ends(0, "\nIn bash, run quillrake -u $'x\\033[2Jy' to upgrade Cargo.toml\n"));

  using qc::TargetLevel;
  // Latest, Newest and Greatest all read as package versions; Patch and Minor name their level.
  const std::vector<std::pair<TargetLevel, std::string>> levels = {
      {TargetLevel::Patch, "patch"},    {TargetLevel::Minor, "minor"},      {TargetLevel::Latest, "package"},
      {TargetLevel::Newest, "package"}, {TargetLevel::Greatest, "package"},
  };
  for (const auto& [level, words] : levels) {
    input.target = level;
    EXPECT_EQ(closing(2),
              "Checking api/Cargo.toml\nAll dependencies match the latest " + words + " versions :)\n");
  }

  // A failed lookup leaves the exit status alone unless --fail-on-incomplete is given: the closing
  // line says so, and only where it would change something.
  input.fail_on_incomplete = false;
  EXPECT_TRUE(
      ends(3,
           "Some entries could not be checked or safely updated (--fail-on-incomplete makes such a run "
           "fail).\n\n"));
  input.fail_on_incomplete = true;
  EXPECT_TRUE(ends(3, "Some entries could not be checked or safely updated.\n\n"));
  input.fail_on_incomplete = false;
  // With the row Blocked instead of Failed, the sentence is expected without the mention of the
  // flag, as in a run that sets it.
  std::get<rep::ProjectRow>(f.report.items[6]).status = UpdateStatus::Blocked;
  EXPECT_EQ(qr::render_manifest_block(input, 3, qr::group_rows_by_manifest(f.report)),
            "Checking py/pyproject.toml\n"
            " requests [Blocked] current=>=2 latest=2.32.0 no version matches\n"
            "Some entries could not be checked or safely updated.\n\n");
}

namespace {

// The words a POSIX shell (or bash, for the $'...' form) reads from `command`.
std::vector<std::string> shell_words(const std::string& command, bool bash = false) {
  // set -- makes the shell split command into positional parameters, and printf writes each one
  // followed by a NUL, so a word may hold any byte except NUL.
  std::string script = "set -- " + command + "; printf '%s\\0' \"$@\"";
  // For the $'...' form the script runs under bash, passed through shell_quote so that sh hands it
  // over as a single argument.
  if (bash) script = "bash -c " + qr::shell_quote(script);
  FILE* sh = ::popen(script.c_str(), "r");
  if (sh == nullptr) throw std::runtime_error("cannot start sh");
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, sh)) > 0;) out.append(buffer, n);
  // A non-zero exit means the shell could not read the text, and the exception fails the test.
  if (::pclose(sh) != 0) throw std::runtime_error("sh failed on: " + command);
  std::vector<std::string> words;
  // Every word ends in a NUL, so the loop stops right after the last word, and an empty argument
  // yields an empty word.
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t nul = out.find('\0', at);
    words.push_back(out.substr(at, nul - at));
    at = nul + 1;
  }
  return words;
}

quillrake::cli::Cli parsed(const std::vector<std::string>& args) {
  // parse_args returns either a Cli or a CliExit; the CliExit becomes an exception carrying its
  // err text.
  auto cli = quillrake::cli::parse_args(args);
  if (!std::holds_alternative<quillrake::cli::Cli>(cli))
    throw std::runtime_error("usage error: " + std::get<quillrake::cli::CliExit>(cli).err);
  return std::get<quillrake::cli::Cli>(cli);
}

}  // namespace

// The hint's command, read back by a shell and the parser, plans what the check planned: every
// option that shapes the plan survives, whatever bytes it holds, and nothing else is added.
TEST(UpgradeCommand, ShellAndParserReadBackThePlanOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string command;
  };
  // Each case pairs parser arguments with the exact hint text; -tPATCH comes back as -t patch, and
  // --deep as -d.
  const std::vector<Case> cases = {
      {{}, "quillrake -u"},
      {{"-t", "minor", "react"}, "quillrake -u -t minor react"},
      {{"-tPATCH", "--deep", "-x", "dev", "-x", "te st"}, "quillrake -u -t patch -d -x dev -x 'te st'"},
      {{"--manifest", "sub dir/package.json"}, "quillrake -u --manifest 'sub dir/package.json'"},
      {{"--compatible", "--strict-compatibility", "--maven-config", "conf/maven.json", "--compatibility-file",
        "rules.json"},
       "quillrake -u --compatible --strict-compatibility --maven-config conf/maven.json --compatibility-file "
       "rules.json"},
      // Values the parser would take for options go after "=", filters after "--".
      {{"--reject=-dev", "--manifest=-m.json", "--", "-react", "it's"},
       "quillrake -u --manifest=-m.json --reject=-dev -- -react 'it'\\''s'"},
      {{"-x", "", "-", "a=b"}, "quillrake -u -x '' - a=b"},
      {{"$HOME", "a*b", "~x", "`id`", "a\"b", "a\\b", "x;y|z&", "(x)", "{a,b}", "#c"},
       "quillrake -u '$HOME' 'a*b' '~x' '`id`' 'a\"b' 'a\\b' 'x;y|z&' '(x)' '{a,b}' '#c'"},
      // What a terminal would not show as it is goes in bash's $'...' form, escaped, never raw.
      {{"line\nbreak", "t\tab", "it's\r", "a\\b\x1b[2J", "caf\xc3\xa9"},
       "quillrake -u $'line\\nbreak' $'t\\tab' $'it\\'s\\r' $'a\\\\b\\033[2J' 'caf\xc3\xa9'"},
      {{"--manifest", "caf\xe9/package.json", "--compatibility-file", "/abs/r ules.json"},
       "quillrake -u --manifest $'caf\\351/package.json' --compatibility-file '/abs/r ules.json'"},
      {{"--manifest",
        "a\xe2\x80\x8b\xe2\x80\xae"
        "1/package.json"},
       "quillrake -u --manifest $'a\\342\\200\\213\\342\\200\\2561/package.json'"},
      // What does not shape the plan stays out.
      {{"--format", "json", "-e", "2", "-vv", "--rm", "--remove-lockfile", "--remove-installed",
        "--fail-on-incomplete", "-u", "lodash"},
       "quillrake -u lodash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const quillrake::cli::Cli cli = parsed(c.args);
    const qr::ShellCommand command = qr::upgrade_command(cli);
    EXPECT_EQ(command.text, c.command);
    // bash_only must be set exactly when the text uses the $'...' form.
    EXPECT_EQ(command.bash_only, c.command.find("$'") != std::string::npos);
    const auto words = shell_words(command.text, command.bash_only);
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.front(), "quillrake");
    // The Cli read back must equal the original except in the fields the hint sets or drops:
    // upgrade on, table format, error level 1, verbose 0, and the removal and fail flags off.
    quillrake::cli::Cli expected = cli;
    expected.upgrade = true;
    expected.format = quillrake::cli::OutputFormat::Table;
    expected.error_level = 1;
    expected.verbose = 0;
    expected.rm = expected.remove_lockfile = expected.remove_installed = expected.fail_on_incomplete = false;
    // The first word is the program name and is not given to the parser.
    EXPECT_EQ(parsed({words.begin() + 1, words.end()}), expected);
  }
}

// A check whose update -u would refuse says so in place of the hint, with the way out; the other
// manifests keep theirs, and -u itself reports through its diagnostic.
TEST(TextReport, AFileTheUpdateWouldRefuseIsNamedInPlaceOfItsHint) {
  std::vector<qr::LoadedManifest> manifests;
  manifests.push_back(loaded("/p/.nvmrc", qc::ManifestKind::DevelopmentTools, ".nvmrc", {"node"}));
  manifests.push_back(loaded("/p/package.json", qc::ManifestKind::PackageJson, "package.json", {"left-pad"}));
  qr::EditsByManifest edits{{{"node", "20.17.0", "23.3.0", {}}}, {{"left-pad", "1.1.3", "1.3.0", {}}}};
  rep::RunReport report;
  report.items = {row(".nvmrc", "node", "20.17.0", UpdateStatus::Update, "23.3.0"),
                  row("package.json", "left-pad", "1.1.3", UpdateStatus::Update, "1.3.0")};
  // One refusal per manifest, by position: .nvmrc is refused and package.json is not.
  const std::vector<std::optional<std::string>> refusals{std::string("not a regular, non-symlink file"),
                                                         std::nullopt};
  // With -u both blocks close as not committed, the report's outcome being left at its default;
  // only a check names the refusal, in place of the hint.
  for (bool upgrade : {false, true}) {
    const qr::TextReportInput input{manifests,
                                    edits,
                                    report,
                                    upgrade,
                                    quillrake::cli::OutputFormat::Table,
                                    false,
                                    qr::ShellCommand(),
                                    qc::TargetLevel::Latest,
                                    false,
                                    &refusals};
    const auto rows = qr::group_rows_by_manifest(report);
    EXPECT_EQ(qr::render_manifest_block(input, 0, rows),
              upgrade
                  ? "Upgrading .nvmrc\n node  20.17.0  ->  23.3.0\nProject changes were not committed.\n\n"
                  : "Checking .nvmrc\n node  20.17.0  ->  23.3.0\n\nquillrake -u will refuse .nvmrc: not a "
                    "regular, non-symlink file; leave it out with -x node, or update other files alone with "
                    "--manifest\n");
    EXPECT_EQ(
        qr::render_manifest_block(input, 1, rows),
        upgrade
            ? "Upgrading package.json\n left-pad  1.1.3  ->  1.3.0\nProject changes were not committed.\n\n"
            : "Checking package.json\n left-pad  1.1.3  ->  1.3.0\n\nRun quillrake -u to upgrade "
              "package.json\n");
  }
}
