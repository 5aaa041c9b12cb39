/*
 * Checks how qr::run::build_planning_report, take_planning_report and build_manifest_rows turn
 * loaded manifests and a PlanningResult into report rows. Each test builds manifests with the plan
 * fixture helpers. It places lookup outcomes per manifest in OutcomeSlots, where an absent slot
 * marks a manifest that got no lookups, and calls qr_test::assemble to get the planning result.
 * Rows must come out in manifest order and declaration order, whatever the order of the outcomes.
 * The tests cover the Update, Current, Failed, Unsupported, Blocked and Unverified statuses with
 * their reasons, the report's diagnostics and compatibility rules, and edits that the check
 * withholds.
 */
#include "run/rows.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "run/plan_fixture.hpp"

namespace {

using namespace qr_test;
using qr::report::ProjectRow;
using qr::report::Provenance;
using qr::report::UpdateStatus;

// Every report item here is expected to be a ProjectRow; std::get throws on any other alternative
// and at() throws past the end, and either one fails the test.
const ProjectRow& row(const qr::report::RunReport& report, std::size_t i) {
  return std::get<ProjectRow>(report.items.at(i));
}

// Three provenances, of which the second and third are the ones the diagnostics test expects to be
// reported as stale and future-dated.
std::vector<Provenance> provenances() {
  Provenance fresh{"2026-11-01", {"built-in"}, false, 41, false, false};
  Provenance stale{"2025-01-01", {"built-in"}, false, 710, true, false};
  Provenance future{"2027-01-01", {"rules.json"}, true, -20, false, true};
  return {fresh, stale, future};
}

TEST(PlanningReport, RowsFollowManifestsAndDeclarationsWhateverTheLookupOrder) {
  auto log = std::make_shared<AdapterLog>();
  std::vector<LoadedManifest> ms;
  ms.push_back(manifest("b/Cargo.toml", ManifestKind::CargoToml, "x = \"1.0\"\ny = \"2\"",
                        {decl("x", "1.0"), decl("y", "2")}, log));
  ms.push_back(manifest("a/Cargo.toml", ManifestKind::CargoToml, "", {decl("z", "*")}, log));
  // b/Cargo.toml's outcomes are listed with index 1 first, and a/Cargo.toml has no slot at all, so
  // its only row must fail with no registry result.
  OutcomeSlots slots{std::vector<LookupOutcome>{found(1, "2.0.0"), found(0, "1.4.0")}, std::nullopt};
  auto planning = qr_test::assemble(ms, std::move(slots));
  ASSERT_TRUE(planning.has_value());
  auto provs = provenances();
  auto report = qr::run::build_planning_report(ms, *planning, provs, false);
  EXPECT_EQ(report.manifests, 2u);
  EXPECT_FALSE(report.failed);
  EXPECT_EQ(report.apply_outcome, qr::report::TransactionOutcome::NotRequested);
  ASSERT_EQ(report.items.size(), 3u);
  EXPECT_EQ(row(report, 0).name, "x");
  // x's 1.0 becomes 1.4, keeping the two components of the written text although the selection is
  // 1.4.0.
  EXPECT_EQ(row(report, 0).to, "1.4");
  EXPECT_EQ(row(report, 0).status, UpdateStatus::Update);
  EXPECT_EQ(row(report, 1).name, "y");
  EXPECT_EQ(row(report, 1).status, UpdateStatus::Current);  // 2.0.0 is not newer than "2"
  // The third row belongs to a/Cargo.toml although its path sorts first: rows follow the manifests
  // vector, not the paths.
  EXPECT_EQ(row(report, 2).manifest, "a/Cargo.toml");
  EXPECT_EQ(row(report, 2).status, UpdateStatus::Failed);
  EXPECT_EQ(row(report, 2).reason, "no registry result");
  // Without any compatibility note the rules stay out of the report, stale or not.
  EXPECT_TRUE(report.compatibility_rules.empty());
  EXPECT_TRUE(report.diagnostics.empty());
}

// The run's last use of the declarations: the rows take their texts and read as the rows built beside
// them, and the declarations hold no text afterwards.
TEST(PlanningReport, RowsThatTakeTheTextsReadAsRowsThatCopyThem) {
  auto log = std::make_shared<AdapterLog>();
  std::vector<LoadedManifest> ms;
  ms.push_back(manifest("Cargo.toml", ManifestKind::CargoToml, "x = \"1.0\"\ny = \"2\"\nz = \"*\"",
                        {decl("x", "1.0"), decl("y", "2"), decl("z", "*")}, log));
  OutcomeSlots slots{std::vector<LookupOutcome>{found(1, "2.0.0"), found(0, "1.4.0")}, std::nullopt};
  auto planning = qr_test::assemble(ms, std::move(slots));
  ASSERT_TRUE(planning.has_value());
  // The copy is built first, because taking the report moves the texts out of ms; a build after
  // that would read empty declarations.
  const auto copied = qr::run::build_planning_report(ms, *planning, {}, false);
  const auto taken = qr::run::take_planning_report(ms, *planning, {}, false);
  ASSERT_EQ(taken.items.size(), copied.items.size());
  for (std::size_t i = 0; i < taken.items.size(); ++i) {
    const ProjectRow& a = row(taken, i);
    const ProjectRow& b = row(copied, i);
    EXPECT_EQ(std::tie(a.name, a.from, a.to, a.status, a.reason),
              std::tie(b.name, b.from, b.to, b.status, b.reason))
        << i;
  }
  // The taken row is checked against a literal, so a pair of empty texts could not pass the
  // comparison above unnoticed.
  EXPECT_EQ(row(taken, 0).from, "1.0");
  for (const auto& d : ms[0].declarations) EXPECT_TRUE(d.current.empty()) << d.name;
}

// A value of a type no requirement has is never looked up: its row is Unsupported with the adapter's
// reason, not a failed lookup.
TEST(PlanningReport, ValueOfAWrongTypeIsUnsupportedWithItsReason) {
  auto log = std::make_shared<AdapterLog>();
  std::vector<LoadedManifest> ms;
  auto number = decl("anyhow", "1");
  // The unsupported reason alone marks the declaration; its text stays 1.
  number.unsupported = "value is an integer, not a version requirement; preserved";
  ms.push_back(manifest("Cargo.toml", ManifestKind::CargoToml, "x = \"1.0\"\nanyhow = 1",
                        {decl("x", "1.0"), number}, log));
  // Only x gets an outcome: anyhow is expected to have none, since it is never looked up.
  OutcomeSlots slots{std::vector<LookupOutcome>{found(0, "1.4.0")}};
  auto planning = qr_test::assemble(ms, std::move(slots));
  ASSERT_TRUE(planning.has_value());
  auto report = qr::run::build_planning_report(ms, *planning, {}, false);
  ASSERT_EQ(report.items.size(), 2u);
  EXPECT_EQ(row(report, 0).status, UpdateStatus::Update);
  EXPECT_EQ(row(report, 1).status, UpdateStatus::Unsupported);
  EXPECT_EQ(row(report, 1).reason, number.unsupported);
  // No target text, so nothing is written for this declaration.
  EXPECT_EQ(row(report, 1).to, std::nullopt);
}

TEST(PlanningReport, KeptRequirementOutsideTheSelectionStaysCurrentWithAReason) {
  auto log = std::make_shared<AdapterLog>();
  std::vector<LoadedManifest> ms;
  ms.push_back(
      manifest("Cargo.toml", ManifestKind::CargoToml, "", {decl("a", ">=1.2, <1.5"), decl("b", "1.*")}, log));
  // a admits only versions from 1.2 up to below 1.5, so the selection 1.6.0 falls outside it; b's
  // 1.* admits 1.9.0.
  OutcomeSlots slots{std::vector<LookupOutcome>{found(0, "1.6.0"), found(1, "1.9.0")}};
  auto planning = qr_test::assemble(ms, std::move(slots));
  ASSERT_TRUE(planning.has_value());
  auto report = qr::run::build_planning_report(ms, *planning, {}, false);
  ASSERT_EQ(report.items.size(), 2u);
  EXPECT_EQ(row(report, 0).status, UpdateStatus::Current);
  EXPECT_EQ(row(report, 0).reason, "requirement kept as written; it does not admit 1.6.0");
  EXPECT_FALSE(row(report, 0).to);
  // 1.* admits 1.9.0: nothing to say.
  EXPECT_EQ(row(report, 1).status, UpdateStatus::Current);
  EXPECT_FALSE(row(report, 1).reason);
}

// Whatever the lookup selects, or when it selects nothing (as "patch" and "minor" do for a text
// they cannot read), a text that does not read is Unsupported and says so; a failed lookup keeps its
// own row.
TEST(PlanningReport, UnreadableTextsAreUnsupportedWithAReason) {
  auto log = std::make_shared<AdapterLog>();
  std::vector<LoadedManifest> ms;
  // a and b do not read as requirements; c reads no better, but its lookup fails, and its row is
  // expected as Failed rather than Unsupported.
  ms.push_back(manifest("Cargo.toml", ManifestKind::CargoToml, "",
                        {decl("a", "1.0.190abc"), decl("b", "18446744073709551616"), decl("c", "1.0.0abc")},
                        log));
  ms.push_back(manifest("Dockerfile", ManifestKind::Dockerfile, "",
                        {decl("nginx", "1.18446744073709551641", DependencySection::Image)}, log));
  // b's outcome selects nothing, which is the case the comment above names for patch and minor.
  OutcomeSlots slots{std::vector<LookupOutcome>{found(0, "1.0.200"), found(1, std::nullopt),
                                                failed(2, "c", "HTTP 404 Not Found")},
                     std::vector<LookupOutcome>{found(0, "1.27")}};
  auto planning = qr_test::assemble(ms, std::move(slots));
  ASSERT_TRUE(planning.has_value());
  auto report = qr::run::build_planning_report(ms, *planning, {}, false);
  ASSERT_EQ(report.items.size(), 4u);
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(row(report, i).status, UpdateStatus::Unsupported) << i;
    EXPECT_EQ(row(report, i).reason, "unreadable version requirement; preserved") << i;
    EXPECT_FALSE(row(report, i).to) << i;
  }
  EXPECT_EQ(row(report, 2).status, UpdateStatus::Failed);
  EXPECT_EQ(row(report, 3).status, UpdateStatus::Unsupported);
  EXPECT_EQ(row(report, 3).reason, "unreadable image tag version; preserved");
  // Neither manifest gets an edit for its unreadable texts, so both plans are present and empty.
  EXPECT_TRUE(planning->plan.at("Cargo.toml").empty());
  EXPECT_TRUE(planning->plan.at("Dockerfile").empty());
}

TEST(PlanningReport, DiagnosticsInOrderAndRulesOnlyWithANote) {
  std::vector<LoadedManifest> ms;
  // A planning result with no manifests and no outcomes: only the compatibility fields are filled
  // in.
  qr::run::PlanningResult planning;
  planning.outcomes.resize(0);
  // The expected order is the lookup failure first, then the search limit, then one date
  // diagnostic for each of the two flagged provenances.
  planning.compatibility.diagnostics.push_back({"compatible-lookup-failed",
                                                "registry lookup failed for package `jdk`: x",
                                                std::filesystem::path(".tool-versions")});
  planning.compatibility.search_limit_reached = true;
  // A note under any path is enough to let all three provenances into compatibility_rules; the
  // first test shows them left out when there is no note.
  planning.compatibility_notes["build.gradle"] = "verified: ok";
  auto provs = provenances();
  auto report = qr::run::build_planning_report(ms, planning, provs, false);
  ASSERT_EQ(report.diagnostics.size(), 4u);
  EXPECT_EQ(report.diagnostics[0].code, "compatible-lookup-failed");
  EXPECT_EQ(report.diagnostics[0].path, std::filesystem::path(".tool-versions"));
  EXPECT_EQ(report.diagnostics[1].code, "compatible-search-limit");
  EXPECT_EQ(report.diagnostics[1].message,
            "bounded compatibility search exhausted 4096 steps; no suggestion applied");
  EXPECT_FALSE(report.diagnostics[1].path);
  EXPECT_EQ(report.diagnostics[2].code, "compatibility-rules-date");
  EXPECT_EQ(
      report.diagnostics[2].message,
      "compatibility rules verified 2025-01-01 are stale (>180 days) or future-dated; compatibility remains "
      "unverified");
  // Only the opening 39 characters of the fourth message, which name its verification date, are
  // compared.
  EXPECT_EQ(report.diagnostics[3].message.substr(0, 39), "compatibility rules verified 2027-01-01");
  EXPECT_EQ(report.compatibility_rules.size(), 3u);
  EXPECT_EQ(report.manifests, 0u);
}

TEST(PlanningReport, IntegrityFailureBlocksTheRowAndLeavesNoTarget) {
  const std::string text = "{\"packageManager\": \"pnpm@8.15.0+sha512.abcdef\"}";
  auto pin = scanned(text, "pnpm", "8.15.0", Toolchain);
  // The integrity range starts at sha512. and covers the 13 bytes of sha512.abcdef, with sha512 as
  // its algorithm.
  std::size_t at = text.find("sha512.");
  pin.integrity = qr::gradle::PackageManagerIntegrity{{at, at + 13}, "sha512"};
  std::vector<LoadedManifest> ms;
  ms.push_back(scanned_manifest("package.json", ManifestKind::PackageJson, text, {pin}));
  // The version lookup succeeds, yet the row is expected to be Blocked: preparing the integrity
  // fails on a lookup of its own, and the selection is still reported.
  OutcomeSlots slots{std::vector<LookupOutcome>{found(0, "9.1.0")}};
  auto planning = qr_test::assemble(ms, std::move(slots));
  ASSERT_TRUE(planning.has_value());
  auto report = qr::run::build_planning_report(ms, *planning, {}, false);
  ASSERT_EQ(report.items.size(), 1u);
  const ProjectRow& r = row(report, 0);
  EXPECT_EQ(r.status, UpdateStatus::Blocked);
  EXPECT_TRUE(
      r.reason->starts_with("integrity preparation failed: registry lookup failed for package `pnpm`: "))
      << *r.reason;
  EXPECT_FALSE(r.to);
  EXPECT_EQ(r.selected, "9.1.0");
}

TEST(PlanningReport, SharedSourcePreservationBlocksRowsWithoutEdits) {
  // g:a and g:b both scan to v's text 1.0, and g:c to w's 2.0.
  const std::string text = "[versions]\nv = \"1.0\"\nw = \"2.0\"\n";
  std::vector<LoadedManifest> ms;
  ms.push_back(scanned_manifest("gradle/libs.versions.toml", ManifestKind::GradleVersionCatalog, text,
                                {scanned(text, "g:a", "1.0", Maven), scanned(text, "g:b", "1.0", Maven),
                                 scanned(text, "g:c", "2.0", Maven)}));
  OutcomeSlots slots{
      std::vector<LookupOutcome>{failed(0, "g:a", "HTTP 404"), found(1, "1.1"), found(2, "2.5")}};
  auto planning = qr_test::assemble(ms, std::move(slots));
  ASSERT_TRUE(planning.has_value());
  auto report = qr::run::build_planning_report(ms, *planning, {}, false);
  ASSERT_EQ(report.items.size(), 3u);
  const std::string reason =
      "shared-source consumer of `g:a` could not be checked; preserved: registry lookup failed for package "
      "`g:a`: HTTP 404";
  EXPECT_EQ(row(report, 0).status, UpdateStatus::Blocked);
  EXPECT_EQ(row(report, 0).reason, reason);
  EXPECT_EQ(row(report, 1).status, UpdateStatus::Blocked);
  EXPECT_FALSE(row(report, 1).to);
  EXPECT_EQ(row(report, 2).status, UpdateStatus::Update);
  EXPECT_EQ(row(report, 2).to, "2.5");
  // Only w's value changes in the new text; v keeps 1.0.
  EXPECT_EQ(planning->new_texts.at("gradle/libs.versions.toml"), "[versions]\nv = \"1.0\"\nw = \"2.5\"\n");
}

TEST(ManifestRows, VerifiedCandidatesAndTheBoundedSearchPolicy) {
  const std::string text = "jdk 17\ngradle 8.5\nnode 20\n";
  std::vector<LoadedManifest> ms;
  ms.push_back(manifest("x", ManifestKind::CargoToml, "", {}));
  ms.push_back(
      scanned_manifest(".tool-versions", ManifestKind::DevelopmentTools, text,
                       {scanned(text, "jdk", "17", Toolchain), scanned(text, "gradle", "8.5", Toolchain),
                        scanned(text, "node", "20", Toolchain)}));
  qr::run::PlanningResult planning;
  planning.outcomes = {std::nullopt,
                       std::vector<LookupOutcome>{found(0, "17"), found(1, "8.7"), found(2, "20")}};
  planning.plan[".tool-versions"] = {{"gradle", "8.5", "8.7", Toolchain}};
  // Candidates are keyed by manifest index and declaration index; the entry for manifest 0 must
  // not show up among manifest 1's rows.
  planning.compatibility.candidates[{1, 1}] = "8.7";
  planning.compatibility.candidates[{0, 1}] = "elsewhere";
  // jdk and gradle are managed and node is not, which is why node's row gets no selection policy.
  planning.compatibility.managed = {{1, 0}, {1, 1}};

  // With the compatible flag set, jdk is managed but has no candidate, so its row is Unverified.
  auto rows = qr::run::build_manifest_rows(ms[1], 1, planning, true);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].status, UpdateStatus::Unverified);
  EXPECT_EQ(rows[0].reason, qr::run::kNoVerifiedCombination);
  EXPECT_EQ(rows[0].selection_policy, qr::run::kBoundedSearchPolicy);
  EXPECT_FALSE(rows[0].compatible);
  EXPECT_EQ(rows[1].status, UpdateStatus::Update);
  EXPECT_EQ(rows[1].compatible, "8.7");
  EXPECT_EQ(rows[1].selection_policy, qr::run::kBoundedSearchPolicy);
  EXPECT_EQ(rows[2].status, UpdateStatus::Current);
  EXPECT_FALSE(rows[2].selection_policy);

  // Without --compatible the candidate still shows; nothing else changes.
  rows = qr::run::build_manifest_rows(ms[1], 1, planning, false);
  // Without the flag, jdk's row reads Current with the policy under which the newest version falls
  // back.
  EXPECT_EQ(rows[0].status, UpdateStatus::Current);
  EXPECT_EQ(rows[0].selection_policy, qr::tools::kNewestFallsBackPolicy);
  EXPECT_EQ(rows[1].compatible, "8.7");
  EXPECT_FALSE(rows[1].selection_policy);
}

TEST(ManifestRows, AWithheldCombinationIsNoVerifiedCandidate) {
  // Under --compatible a combination that could not be written whole is offered as nothing: the
  // row says why, and carries no candidate that claims to be verified.
  const std::string text = "jdk 17\ngradle 8.5\n";
  std::vector<LoadedManifest> ms;
  ms.push_back(
      scanned_manifest(".tool-versions", ManifestKind::DevelopmentTools, text,
                       {scanned(text, "jdk", "17", Toolchain), scanned(text, "gradle", "8.5", Toolchain)}));
  qr::run::PlanningResult planning;
  planning.outcomes = {std::vector<LookupOutcome>{found(0, "21"), found(1, "8.7")}};
  // Both declarations have candidates, so any row that came out without one would show the effect
  // of the withholding.
  planning.compatibility.candidates = {{{0, 0}, "21"}, {{0, 1}, "8.7"}};
  planning.compatibility.managed = {{0, 0}, {0, 1}};
  const std::string why = "verified combination withheld: gradle 8.5 -> 8.7 in .tool-versions: withheld";
  // Both members of the combination are withheld with the same reason.
  planning.withheld_combinations = {{{0, 0}, why}, {{0, 1}, why}};

  for (const auto& row : qr::run::build_manifest_rows(ms[0], 0, planning, true)) {
    EXPECT_EQ(row.status, UpdateStatus::Blocked) << row.name;
    EXPECT_EQ(row.reason, why) << row.name;
    EXPECT_FALSE(row.compatible) << row.name;
    EXPECT_EQ(row.selection_policy, qr::run::kBoundedSearchPolicy) << row.name;
  }
  // Without --compatible nothing was applied, so nothing was withheld: the candidates show.
  for (const auto& row : qr::run::build_manifest_rows(ms[0], 0, planning, false))
    EXPECT_TRUE(row.compatible) << row.name;
}

}  // namespace

namespace {

// Builds a found outcome whose two version fields are both the selection, with texts as the
// versions the registry lists.
qr::run::LookupOutcome listed(std::size_t index, std::string selected, std::vector<std::string> texts) {
  qr::ecosystems::VersionLookup lookup{selected, selected};
  // The edit check compares a new text with this list, so leaving a version out of it makes that
  // version's edit refused.
  lookup.listed = std::make_shared<const qr::ecosystems::ListedTexts>(texts.begin(), texts.end());
  return {index, std::move(lookup)};
}

}  // namespace

// Every edit passes the check before writing: one that fails is not made, and its row says why;
// a version text that several declarations share is then kept for all of them.
TEST(PlanningReport, AnEditTheCheckRefusesIsKeptWithItsReason) {
  auto log = std::make_shared<AdapterLog>();
  std::vector<LoadedManifest> ms;
  // acme/act's selection 8.0.0 would be written as v8.0.0, which its listed texts lack;
  // acme/other's v2 is listed.
  ms.push_back(manifest(".github/workflows/ci.yml", ManifestKind::GithubWorkflow,
                        "- uses: acme/act@v4.6.0\n- uses: acme/other@v1\n",
                        {decl("acme/act", "v4.6.0", DependencySection::Uses),
                         decl("acme/other", "v1", DependencySection::Uses)},
                        log));
  const std::string catalog = "[versions]\nshared = \"1.5.0\"\n";
  ms.push_back(
      scanned_manifest("gradle/libs.versions.toml", ManifestKind::GradleVersionCatalog, catalog,
                       {scanned(catalog, "g:a", "1.5.0", Maven), scanned(catalog, "g:b", "1.5.0", Maven)}));
  // g:a's list holds 1.6.0 but g:b's does not, so g:b's edit is refused, and g:a, which shares the
  // text 1.5.0, is kept with it.
  OutcomeSlots slots{
      std::vector<LookupOutcome>{listed(0, "8.0.0", {"v8", "v8.0.0-beta.1", "v4.6.0"}),
                                 listed(1, "2", {"v1", "v2"})},
      std::vector<LookupOutcome>{listed(0, "1.6.0", {"1.5.0", "1.6.0"}), listed(1, "1.6.0", {"1.5.0"})}};
  auto planning = qr_test::assemble(ms, std::move(slots));
  ASSERT_TRUE(planning.has_value());
  auto report = qr::run::build_planning_report(ms, *planning, {}, false);
  ASSERT_EQ(report.items.size(), 4u);
  EXPECT_EQ(row(report, 0).status, UpdateStatus::Unsupported);
  EXPECT_EQ(row(report, 0).reason, "update withheld: the new text `v8.0.0` names no tag the registry lists");
  EXPECT_FALSE(row(report, 0).to);
  EXPECT_EQ(row(report, 1).status, UpdateStatus::Update);
  EXPECT_EQ(row(report, 1).to, "v2");
  EXPECT_EQ(row(report, 2).status, UpdateStatus::Unsupported);
  EXPECT_EQ(row(report, 2).reason,
            "update withheld: its version text is shared with a declaration whose update was withheld");
  EXPECT_EQ(row(report, 3).status, UpdateStatus::Unsupported);
  EXPECT_EQ(row(report, 3).reason,
            "update withheld: the new text `1.6.0` names no version the repository lists");
  // The adapter receives one patch list, holding acme/other alone.
  ASSERT_EQ(log->patches.size(), 1u);
  EXPECT_EQ(log->patches[0],
            (std::vector<qr::ecosystems::VersionPatch>{{"acme/other", "v1", "v2", DependencySection::Uses}}));
  EXPECT_TRUE(planning->plan.at("gradle/libs.versions.toml").empty());
  // With every catalog edit withheld, the catalog's plan is empty and no new text is produced for
  // it.
  EXPECT_FALSE(planning->new_texts.contains("gradle/libs.versions.toml"));
}
