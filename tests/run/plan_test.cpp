/*
 * Tests plan assembly and its stages. These are: distributing lookup outcomes into per-manifest
 * slots, assembling the plan through recording adapters, withdrawing edits that share a version
 * text with a failed lookup, applying a compatible selection, building coupled tool requests,
 * withholding partial combinations, preparing integrity values against a scripted server, and
 * rendering new texts. Manifests, scanned declarations and a loopback tool registry come from the
 * plan fixture. `assemble` drives the asynchronous plan to completion on a runtime of its own.
 */
#include "run/plan.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "core/support/scripted_server.hpp"
#include "run/plan_fixture.hpp"

namespace {

using namespace qr_test;
using qr::ecosystems::VersionPatch;

// An absent slot yields an empty list, so "no outcomes" and "no slot" compare alike here. Tests
// that care check `has_value` separately.
std::vector<std::size_t> indexes(const std::optional<std::vector<LookupOutcome>>& slot) {
  std::vector<std::size_t> out;
  if (slot)
    for (const auto& o : *slot) out.push_back(o.index);
  return out;
}

// There are five manifest slots. Groups are keyed by manifest index, and a later group for the
// same manifest replaces the earlier one. Image outcome i goes to `refs[i]`: "img" to manifest 2,
// declaration 0; "act" to manifest 3, declaration 5; the failure to manifest 2, declaration 1.
// Slot 2 merges group indexes {3, 1} with image indexes {0, 1} into 0, 1, 1, 3.
TEST(DistributeOutcomes, GroupsThenImagesAndActionsInDeclarationOrder) {
  std::vector<qr::run::ManifestOutcomes> groups;
  groups.push_back({0, {found(0, "1")}});
  groups.push_back({2, {found(3, "x"), found(1, "y")}});
  groups.push_back({0, {found(2, "2"), found(0, "3")}});  // replaces the first group of manifest 0
  // Image-and-action list: (manifest 2, decl 0), (manifest 3, decl 5), (manifest 2, decl 1).
  std::vector<qr::run::DeclarationRef> refs{{2, 0}, {3, 5}, {2, 1}};
  std::vector<LookupOutcome> images{found(0, "img"), found(1, "act"), failed(2, "dup", "down")};
  OutcomeSlots slots = qr::run::distribute_outcomes(5, std::move(groups), std::move(images), refs);
  ASSERT_EQ(slots.size(), 5u);
  // Manifest 0 keeps only the replacing group {2, 0}, sorted to 0, 2.
  EXPECT_EQ(indexes(slots[0]), (std::vector<std::size_t>{0, 2}));
  // Manifests that got no group and no image stay empty optionals, not empty vectors.
  EXPECT_FALSE(slots[1].has_value());
  EXPECT_EQ(indexes(slots[2]), (std::vector<std::size_t>{0, 1, 1, 3}));
  // Equal indexes keep their arrival order: the group's outcome before the image's.
  EXPECT_TRUE((*slots[2])[1].result.has_value());
  EXPECT_FALSE((*slots[2])[2].result.has_value());
  // Position 0 of slot 2 is the image outcome for declaration 0.
  EXPECT_EQ((*slots[2])[0].result->selected, "img");
  EXPECT_EQ(indexes(slots[3]), (std::vector<std::size_t>{5}));
  EXPECT_FALSE(slots[4].has_value());
}

// Cargo's rand lookup of 0.9.2 is written at the two-part precision of "0.8", giving "0.9".
// Serde's 1.0.200 written the same way stays "1.0", so it yields no patch. The checkout lookup
// failed, so the workflow gets an empty plan entry and its adapter is never called.
TEST(PlanAssembly, FailedActionLookupLeavesOnlyTheCargoEdits) {
  auto cargo_log = std::make_shared<AdapterLog>();
  auto wf_log = std::make_shared<AdapterLog>();
  std::vector<LoadedManifest> ms;
  ms.push_back(manifest("Cargo.toml", ManifestKind::CargoToml,
                        "[dependencies]\nserde = \"1.0\"\nrand = \"0.8\"\n",
                        {decl("serde", "1.0"), decl("rand", "0.8")}, cargo_log));
  ms.push_back(manifest(".github/workflows/ci.yml", ManifestKind::GithubWorkflow,
                        "steps:\n  - uses: actions/checkout@v3\n",
                        {decl("actions/checkout", "v3", DependencySection::Uses)}, wf_log));
  // The one failed image-and-action outcome has index 0, and ref {1, 0} sends it to the workflow's
  // declaration 0.
  OutcomeSlots slots = qr::run::distribute_outcomes(2, {{0, {found(1, "0.9.2"), found(0, "1.0.200")}}},
                                                    {failed(0, "actions/checkout", "HTTP 403")},
                                                    std::vector<qr::run::DeclarationRef>{{1, 0}});
  auto r = qr_test::assemble(ms, std::move(slots));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->plan.size(), 2u);
  EXPECT_EQ(r->plan.at("Cargo.toml"), (std::vector<VersionPatch>{{"rand", "0.8", "0.9", Deps}}));
  EXPECT_TRUE(r->plan.at(".github/workflows/ci.yml").empty());
  // Only manifests with an edit get a new text, so the workflow has none.
  ASSERT_EQ(r->new_texts.size(), 1u);
  EXPECT_EQ(r->new_texts.at("Cargo.toml"), "[dependencies]\nserde = \"1.0\"\nrand = \"0.9\"\n");
  EXPECT_TRUE(wf_log->patches.empty());
  EXPECT_TRUE(r->preserved_reasons.empty());
  EXPECT_TRUE(r->compatibility.diagnostics.empty());
}

// Two Cargo.toml files with an update each, written through `first` and `second`; with or without
// keeping the new texts.
std::expected<qr::run::PlanningResult, qr::core::CoreError> assemble_two(std::shared_ptr<AdapterLog> first,
                                                                         std::shared_ptr<AdapterLog> second,
                                                                         bool keep) {
  // Each manifest has one declaration at "1.0", and each slot selects 2.0.0 for it. Both manifests
  // therefore have an edit to render.
  std::vector<LoadedManifest> ms;
  ms.push_back(manifest("a/Cargo.toml", ManifestKind::CargoToml, "x = \"1.0\"", {decl("x", "1.0")}, first));
  ms.push_back(manifest("b/Cargo.toml", ManifestKind::CargoToml, "y = \"1.0\"", {decl("y", "1.0")}, second));
  OutcomeSlots slots{std::vector<LookupOutcome>{found(0, "2.0.0")},
                     std::vector<LookupOutcome>{found(0, "2.0.0")}};
  qr::run::PlanOptions options;
  // `keep_new_texts` only decides whether the rendered texts are returned. Rendering happens
  // either way.
  options.keep_new_texts = keep;
  return qr_test::assemble(ms, std::move(slots), nullptr, options);
}

// A run that writes nothing (no -u) renders every new text too, and fails on the same errors.
TEST(PlanAssembly, AnyWriterFailureFailsTheWholeStep) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "texts kept" : "texts dropped");
    auto good = std::make_shared<AdapterLog>();
    auto bad = std::make_shared<AdapterLog>();
    bad->fail = true;
    auto r = assemble_two(good, bad, keep);
    ASSERT_FALSE(r.has_value());
    // The failing writer's error becomes the whole result in both modes.
    EXPECT_EQ(r.error().display(), "failed to apply patch to Cargo.toml");
    // The first manifest was rendered once before the failure ended the step.
    EXPECT_EQ(good->patches.size(), 1u);
  }
}

// Only an update writes the new texts: without it each is rendered and dropped, so that a run holds
// at most one new text at a time beside the texts as read.
TEST(PlanAssembly, ARunThatWritesNothingKeepsNoNewText) {
  auto log = std::make_shared<AdapterLog>();
  // One log for both manifests, so both render calls show up in it.
  auto r = assemble_two(log, log, false);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->plan.at("a/Cargo.toml").size(), 1u);
  EXPECT_EQ(r->plan.at("b/Cargo.toml").size(), 1u);
  EXPECT_EQ(log->patches.size(), 2u);  // rendered all the same
  // With texts dropped, the plan still holds both edits but `new_texts` is empty.
  EXPECT_TRUE(r->new_texts.empty());
}

// No log means no adapter, so a planned edit has no writer and assembly fails with PatchFailed
// instead of skipping it.
TEST(PlanAssembly, EditsForAManifestWithoutWriterFail) {
  std::vector<LoadedManifest> ms;
  ms.push_back(manifest("Cargo.toml", ManifestKind::CargoToml, "x = \"1.0\"", {decl("x", "1.0")}));
  OutcomeSlots slots{std::vector<LookupOutcome>{found(0, "2.0.0")}};
  auto r = qr_test::assemble(ms, std::move(slots));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), qr::core::CoreError::Kind::PatchFailed);
}

// One catalog version "1.0" at one span, used by three libraries; a fourth has its own version.
const std::string kCatalog =
    "[versions]\nshared = \"1.0\"\nown = \"1.0\"\n[libraries]\na = { version.ref = \"shared\" }\n";

// a, b and c all find the first "1.0", the one in `shared`. d searches from "own" and gets that
// line's own "1.0". So three declarations share one span and d has its own.
LoadedManifest catalog() {
  auto a = scanned(kCatalog, "g:a", "1.0", Maven);
  auto b = scanned(kCatalog, "g:b", "1.0", Maven);
  auto c = scanned(kCatalog, "g:c", "1.0", Maven);
  auto d = scanned(kCatalog, "g:d", "1.0", Maven, kCatalog.find("own"));
  return scanned_manifest("gradle/libs.versions.toml", ManifestKind::GradleVersionCatalog, kCatalog,
                          {a, b, c, d});
}

// The lookup of g:a fails while b and c select 1.2 on the same span. Their edits are withdrawn and
// all three are held. Only d's 1.5 on "own" survives into the plan and the new text.
TEST(SharedSourceConsumers, AFailedLookupWithdrawsTheOtherConsumersEdits) {
  std::vector<LoadedManifest> ms;
  ms.push_back(catalog());
  OutcomeSlots slots{std::vector<LookupOutcome>{failed(0, "g:a", "HTTP 404"), found(1, "1.2"),
                                                found(2, "1.2"), found(3, "1.5")}};
  auto r = qr_test::assemble(ms, std::move(slots));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->plan.at("gradle/libs.versions.toml"),
            (std::vector<VersionPatch>{{"g:d", "1.0", "1.5", Maven}}));
  // Every consumer of the shared text is held with the failure, named by the first of them (the
  // scan here records no version source); g:d, of its own text, is not.
  const std::string reason =
      "shared-source consumer of `g:a` could not be checked; preserved: registry lookup failed for package "
      "`g:a`: HTTP 404";
  std::vector<std::pair<std::string, std::string>> held;
  for (const auto& h : r->preserved_reasons.at("gradle/libs.versions.toml"))
    held.emplace_back(h.declaration.name, h.reason);
  EXPECT_EQ(held, (std::vector<std::pair<std::string, std::string>>{
                      {"g:a", reason}, {"g:b", reason}, {"g:c", reason}}));
  EXPECT_EQ(r->new_texts.at("gradle/libs.versions.toml"),
            "[versions]\nshared = \"1.0\"\nown = \"1.5\"\n[libraries]\na = { version.ref = \"shared\" }\n");
}

TEST(SharedSourceConsumers, NothingWithdrawnGivesNoReason) {
  std::vector<LoadedManifest> ms;
  ms.push_back(catalog());
  // The plan is given directly, holding only d's edit, so nothing of g:a's span is there to
  // withdraw.
  qr::run::Plan plan{{"gradle/libs.versions.toml", {{"g:d", "1.0", "1.5", Maven}}}};
  qr::gradle::SharedSourceReasons reasons;
  // g:a's consumers have no edit planned; g:d has its own span and is not one of them.
  OutcomeSlots slots{std::vector<LookupOutcome>{failed(0, "g:a", "x"), found(3, "1.5")}};
  // The check edits `plan` and fills `reasons` in place.
  qr::run::shared_source_consumer_check(ms, slots, plan, reasons);
  EXPECT_TRUE(reasons.empty());
  EXPECT_EQ(plan.at("gradle/libs.versions.toml").size(), 1u);
}

// Two shared texts, each read by two libraries, and a library whose name and version are those of a
// consumer of both: each failure withdraws what the failures before it left, and a second failure of
// the same text finds nothing left.
TEST(SharedSourceConsumers, EachEditGoesWithTheFirstFailureOfATextItReads) {
  const std::string text = "[versions]\nx = \"1.0\"\ny = \"1.0\"\n";
  // a and b read x's "1.0". c, d and the second b (declaration 4) are scanned from "y =", so they
  // read y's "1.0".
  const std::size_t y = text.find("y =");
  std::vector<LoadedManifest> ms;
  ms.push_back(scanned_manifest("gradle/libs.versions.toml", ManifestKind::GradleVersionCatalog, text,
                                {scanned(text, "g:a", "1.0", Maven), scanned(text, "g:b", "1.0", Maven),
                                 scanned(text, "g:c", "1.0", Maven, y), scanned(text, "g:d", "1.0", Maven, y),
                                 scanned(text, "g:b", "1.0", Maven, y)}));
  // Declarations: 0 a(x), 1 b(x), 2 c(y), 3 d(y), 4 b(y). Failures are processed in slot order:
  // c's on y first, then a's on x, then b's on y. The g:e edit matches no declaration, so no
  // failure reaches it.
  qr::run::Plan plan{
      {"gradle/libs.versions.toml",
       {{"g:d", "1.0", "1.5", Maven}, {"g:b", "1.0", "1.2", Maven}, {"g:e", "1.0", "2.0", Maven}}}};
  qr::gradle::SharedSourceReasons reasons;
  // c's failure on y takes the edits of d and b, since b at index 4 reads y, and holds c, d and b
  // under c's reason. a's failure on x then finds b's edit already gone. b's own failure on y
  // finds nothing left.
  OutcomeSlots slots{std::vector<LookupOutcome>{failed(2, "g:c", "HTTP 500"), failed(0, "g:a", "HTTP 404"),
                                                failed(4, "g:b", "HTTP 503")}};
  qr::run::shared_source_consumer_check(ms, slots, plan, reasons);
  EXPECT_EQ(plan.at("gradle/libs.versions.toml"), (std::vector<VersionPatch>{{"g:e", "1.0", "2.0", Maven}}));
  const std::string c =
      "shared-source consumer of `g:c` could not be checked; preserved: registry lookup failed "
      "for package `g:c`: HTTP 500";
  std::vector<std::pair<std::string, std::string>> held;
  for (const auto& h : reasons.at("gradle/libs.versions.toml"))
    held.emplace_back(h.declaration.name, h.reason);
  // g:b's edit went with the first failure, of y, whose consumers it is one of: x's failure
  // withdraws nothing more and holds no one.
  EXPECT_EQ(held, (std::vector<std::pair<std::string, std::string>>{{"g:c", c}, {"g:d", c}, {"g:b", c}}));
}

TEST(CompatibleSelection, ManagedRowsGiveWayToTheSelectedCombination) {
  std::vector<LoadedManifest> ms;
  ms.push_back(
      manifest("build.gradle", ManifestKind::Gradle, "",
               {decl("com.android.tools.build:gradle", "8.1.0", Maven), decl("junit", "4.12", Maven)}));
  qr::run::Plan plan{
      {"build.gradle",
       {{"com.android.tools.build:gradle", "8.1.0", "8.5.0", Maven}, {"junit", "4.12", "4.13", Maven}}}};
  qr::compat::CompatibilityResult result;
  result.managed = {{0, 0}, {7, 0}};  // an unknown manifest index is ignored
  result.selected_edits["build.gradle"] = {{"com.android.tools.build:gradle", "8.1.0", "8.3.2", Maven}};
  // A selected edit for a file with no plan entry, and no loaded manifest, still gets an entry.
  result.selected_edits["gradle/wrapper/gradle-wrapper.properties"] = {{"gradle", "8.2", "8.4", Toolchain}};
  qr::run::apply_compatible_selection(plan, ms, result);
  EXPECT_EQ(plan.at("build.gradle"),
            (std::vector<VersionPatch>{{"junit", "4.12", "4.13", Maven},
                                       {"com.android.tools.build:gradle", "8.1.0", "8.3.2", Maven}}));
  // The wrapper's entry is created from the selected edits alone.
  EXPECT_EQ(plan.at("gradle/wrapper/gradle-wrapper.properties").size(), 1u);
}

// Only jdk and android.compileSdk become requests. gradle is excluded because it carries a reason,
// kotlin because its span was reset, and node is not taken either. The second manifest's jdk has
// no project scan behind it and gives nothing.
TEST(CoupledToolRequests, OnlyLookedUpCoupledToolsWithASpanAndNoReason) {
  const std::string text =
      "jdk 17\ngradle 8.5\nnode 20\nandroid.compileSdk 34\norg.jetbrains.kotlin.jvm 1.9\n";
  auto jdk = scanned(text, "jdk", "17", Toolchain);
  auto gradle = scanned(text, "gradle", "8.5", Toolchain);
  gradle.reason = "channel preserved; x";
  auto node = scanned(text, "node", "20", Toolchain);
  auto sdk = scanned(text, "android.compileSdk", "34", DependencySection::AndroidSdk);
  auto kotlin = scanned(text, "org.jetbrains.kotlin.jvm", "1.9", DependencySection::Plugins);
  kotlin.span.reset();
  std::vector<LoadedManifest> ms;
  ms.push_back(scanned_manifest(".tool-versions", ManifestKind::DevelopmentTools, text,
                                {jdk, gradle, node, sdk, kotlin}));
  // A plain manifest declaration with no scan, so it has no span to request on.
  ms.push_back(manifest("Cargo.toml", ManifestKind::CargoToml, "", {decl("jdk", "17", Toolchain)}));
  OutcomeSlots slots{std::vector<LookupOutcome>{found(0, "21"), found(1, "8.7"), found(2, "22"),
                                                found(3, "35"), found(4, "2.0")},
                     std::vector<LookupOutcome>{found(0, "21")}};
  auto requests = qr::run::coupled_tool_requests(ms, slots);
  ASSERT_EQ(requests.size(), 2u);
  // Rows are keyed by manifest index and declaration index within that manifest.
  EXPECT_EQ(requests[0].row, (qr::compat::RowKey{0, 0}));
  EXPECT_EQ(requests[0].selected, "21");
  EXPECT_EQ(requests[1].row, (qr::compat::RowKey{0, 3}));

  // A lookup with no selected version and a failed lookup both yield no request. A missing slot is
  // skipped.
  OutcomeSlots unselected{
      std::vector<LookupOutcome>{found(0, std::nullopt), failed(3, "android.compileSdk", "x")}, std::nullopt};
  EXPECT_TRUE(qr::run::coupled_tool_requests(ms, unselected).empty());
}

TEST(CoupledToolRequests, WhatSharesACoupledVersionTextMovesWithIt) {
  // A catalog: agp is written once for two plugins, kotlin once for the Kotlin plugin and a
  // library, and ksp for a library alone.
  const std::string text = "agp = \"8.4.0\"\nkotlin = \"2.0.0\"\nksp = \"1.0.0\"\n";
  const auto Plugins = DependencySection::Plugins;
  // Both Android plugins find the same "8.4.0" span. The Kotlin plugin and stdlib share "2.0.0".
  // ksp reads "1.0.0" alone and never becomes a request.
  auto agp = scanned(text, "com.android.application", "8.4.0", Plugins);
  auto agp_test = scanned(text, "com.android.test", "8.4.0", Plugins);
  auto kotlin = scanned(text, "org.jetbrains.kotlin.android", "2.0.0", Plugins);
  auto stdlib = scanned(text, "org.jetbrains.kotlin:kotlin-stdlib", "2.0.0", Maven);
  auto ksp = scanned(text, "com.google.devtools.ksp:symbol-processing-api", "1.0.0", Maven);
  std::vector<LoadedManifest> ms;
  ms.push_back(scanned_manifest("gradle/libs.versions.toml", ManifestKind::GradleVersionCatalog, text,
                                {agp, agp_test, kotlin, stdlib, ksp}));
  // Renders each request as its name and either "pinned" or its selected version.
  const auto rows = [](const std::vector<qr::compat::CoupledToolCandidates>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests)
      out.push_back(r.declaration.name + (r.pinned ? " pinned" : " " + r.selected));
    return out;
  };

  // Looked up: each partner moves within its own selection.
  OutcomeSlots slots{std::vector<LookupOutcome>{found(0, "9.1.0"), found(1, "9.1.0"), found(2, "2.4.20"),
                                                found(3, "2.4.21"), found(4, "2.0.0")}};
  auto requests = qr::run::coupled_tool_requests(ms, slots);
  // The first declaration of each shared text comes first, and the partners on the same span
  // follow. Each keeps its own selection, which is why stdlib shows 2.4.21 beside the plugin's
  // 2.4.20.
  EXPECT_EQ(rows(requests), (std::vector<std::string>{
                                "com.android.application 9.1.0", "org.jetbrains.kotlin.android 2.4.20",
                                "com.android.test 9.1.0", "org.jetbrains.kotlin:kotlin-stdlib 2.4.21"}));
  EXPECT_EQ(requests[2].span, requests[0].span);
  EXPECT_EQ(requests[3].span, requests[1].span);

  // A partner whose lookup failed holds the text where it is.
  slots = {std::vector<LookupOutcome>{found(0, "9.1.0"), failed(1, "com.android.test", "x"),
                                      found(2, "2.4.20"), found(3, "2.4.21")}};
  EXPECT_EQ(
      rows(qr::run::coupled_tool_requests(ms, slots)),
      (std::vector<std::string>{"com.android.application 9.1.0", "org.jetbrains.kotlin.android 2.4.20",
                                "com.android.test pinned", "org.jetbrains.kotlin:kotlin-stdlib 2.4.21"}));

  // So does a sharer that is no declaration of the run (here one outside the discovered files):
  // the coupled tool written there is pinned too.
  auto scan = std::make_shared<qr::gradle::ProjectFileScan>(*ms[0].project_scan);
  scan->declarations[3].eligible = false;
  ms[0].project_scan = scan;
  ms[0].declarations = qr::gradle::scan_declarations(*scan);
  slots = {std::vector<LookupOutcome>{found(0, "9.1.0"), found(1, "9.1.0"), found(2, "2.4.20"),
                                      found(3, "2.0.0")}};
  // The Kotlin plugin's text is also read by the now-ineligible stdlib, so the plugin is pinned.
  // stdlib no longer appears at all.
  EXPECT_EQ(rows(qr::run::coupled_tool_requests(ms, slots)),
            (std::vector<std::string>{"com.android.application 9.1.0", "org.jetbrains.kotlin.android pinned",
                                      "com.android.test 9.1.0"}));
}

// One combination spans rows {0, 0}, {0, 1} and {1, 0}: agp and stdlib in the catalog, gradle in
// the wrapper. junit sits in the catalog outside the combination.
TEST(CompatibleSelection, ACombinationIsWrittenWholeOrNotAtAll) {
  std::vector<LoadedManifest> ms;
  ms.push_back(manifest("gradle/libs.versions.toml", ManifestKind::GradleVersionCatalog, "", {}));
  ms.push_back(manifest("gradle/wrapper/gradle-wrapper.properties", ManifestKind::GradleWrapper, "", {}));
  const VersionPatch agp{"com.android.application", "8.4.0", "8.13.2", DependencySection::Plugins};
  const VersionPatch stdlib{"org.jetbrains.kotlin:kotlin-stdlib", "2.0.0", "2.3.21", Maven};
  const VersionPatch gradle{"gradle", "8.6", "9.3.0", Toolchain};
  const VersionPatch junit{"junit:junit", "4.12", "4.13", Maven};
  // Both files carry the verified note that `withhold_partial_combinations` looks for.
  const std::string verified = "verified: supported AGP/Gradle/Kotlin/JDK/SDK conditions checked";
  const auto planning = [&] {
    qr::run::PlanningResult r;
    r.plan["gradle/libs.versions.toml"] = {agp, stdlib, junit};
    r.plan["gradle/wrapper/gradle-wrapper.properties"] = {gradle};
    r.compatibility.combinations.push_back({{{0, 0}, {0, 1}, {1, 0}},
                                            {{"gradle/libs.versions.toml", agp},
                                             {"gradle/libs.versions.toml", stdlib},
                                             {"gradle/wrapper/gradle-wrapper.properties", gradle}}});
    r.compatibility_notes["gradle/libs.versions.toml"] = verified;
    r.compatibility_notes["gradle/wrapper/gradle-wrapper.properties"] = verified;
    return r;
  };

  // Whole and verified: it stands.
  auto r = planning();
  // The combination is whole and both files are verified, so nothing changes and the call returns
  // false.
  EXPECT_FALSE(qr::run::withhold_partial_combinations(ms, r));
  EXPECT_EQ(r.plan.at("gradle/libs.versions.toml").size(), 3u);
  EXPECT_TRUE(r.withheld_combinations.empty());

  // The wrapper's checksum could not be prepared: the rest of the combination goes too, the
  // other edits of the file stay, and every row of it says why.
  r = planning();
  // The wrapper edit is gone and an integrity failure explains why, so the combination is no
  // longer whole.
  r.plan["gradle/wrapper/gradle-wrapper.properties"].clear();
  r.integrity_failures["gradle/wrapper/gradle-wrapper.properties"] = {{gradle, "HTTP 404"}};
  EXPECT_TRUE(qr::run::withhold_partial_combinations(ms, r));
  // agp and stdlib leave with the wrapper edit. junit, not part of the combination, stays.
  EXPECT_EQ(r.plan.at("gradle/libs.versions.toml"), std::vector<VersionPatch>{junit});
  const std::string why =
      "verified combination withheld: gradle 8.6 -> 9.3.0 in gradle/wrapper/gradle-wrapper.properties: "
      "integrity preparation failed: HTTP 404";
  EXPECT_EQ(r.withheld_combinations,
            (std::map<qr::compat::RowKey, std::string>{{{0, 0}, why}, {{0, 1}, why}, {{1, 0}, why}}));
  // Once withheld, it is not judged again.
  EXPECT_FALSE(qr::run::withhold_partial_combinations(ms, r));

  // Whole, but the check does not find its files verified: it goes as well.
  r = planning();
  // The combination is whole, but one of its files is noted unverified.
  r.compatibility_notes["gradle/wrapper/gradle-wrapper.properties"] =
      "unverified: missing tool pins or combination outside documented compatibility coverage";
  EXPECT_TRUE(qr::run::withhold_partial_combinations(ms, r));
  EXPECT_EQ(r.plan.at("gradle/libs.versions.toml"), std::vector<VersionPatch>{junit});
  EXPECT_TRUE(r.plan.at("gradle/wrapper/gradle-wrapper.properties").empty());
  // The reason names the file and quotes its note, not any failed edit.
  EXPECT_EQ(
      r.withheld_combinations.at({0, 0}),
      "verified combination withheld: gradle/wrapper/gradle-wrapper.properties: unverified: missing tool "
      "pins or combination outside documented compatibility coverage");
}

// A wrapper with a checksum line and a package.json with a hashed packageManager pin.
const std::string kWrapper =
    "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\n"
    "distributionSha256Sum=0000000000000000000000000000000000000000000000000000000000000000\n";
const std::string kPackageJson =
    "{\"packageManager\": \"pnpm@8.15.0+sha512.abcdef\", \"dependencies\": {\"left-pad\": \"^1.0\"}}";

// The scan gets a distribution type of "bin". With a checksum, its span covers the 64 characters
// after "Sum=", where 4 is the length of "Sum=".
LoadedManifest wrapper(bool with_checksum) {
  auto m = scanned_manifest("gradle/wrapper/gradle-wrapper.properties", ManifestKind::GradleWrapper, kWrapper,
                            {scanned(kWrapper, "gradle", "8.5", Toolchain)});
  auto scan = std::make_shared<qr::gradle::ProjectFileScan>(*m.project_scan);
  scan->distribution_type = "bin";
  if (with_checksum) {
    std::size_t at = kWrapper.find("Sum=") + 4;
    scan->checksum_span = qr::gradle::ByteRange{at, at + 64};
  }
  m.project_scan = std::move(scan);
  return m;
}

// The pnpm pin carries an integrity span over "sha512.abcdef", which is 13 characters, with
// algorithm "sha512". left-pad is added as a plain declaration with no scan span, so its edit goes
// through the adapter.
LoadedManifest package_json(std::shared_ptr<AdapterLog> log) {
  auto pin = scanned(kPackageJson, "pnpm", "8.15.0", Toolchain);
  std::size_t at = kPackageJson.find("sha512.");
  pin.integrity = qr::gradle::PackageManagerIntegrity{{at, at + 13}, "sha512"};
  auto m = scanned_manifest("package.json", ManifestKind::PackageJson, kPackageJson, {pin}, log);
  m.declarations.push_back(decl("left-pad", "^1.0"));
  return m;
}

const std::string kNewChecksum = "d3b0e0d5a1b8f5e7f2c9b3a4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8";

// The wrapper's checksum comes from the distributions base; pnpm's document points at a tarball
// outside the trusted npm prefix, so its edit leaves the plan and is recorded.
TEST(Integrity, ChecksumIsWrittenWithTheVersionAndAFailedHashWithdrawsOnlyItsEdit) {
  qr::testing::ScopedEnv env = qr::testing::ScopedEnv::without_proxies();
  qr::testing::ScriptedServer server([](const qr::testing::ScriptedRequest& req) {
    if (req.target == "/distributions/gradle-8.7-bin.zip.sha256")
      return qr::testing::ScriptedReply::ok(kNewChecksum + "\n");
    if (req.target == "/npm/pnpm/9.1.0")
      return qr::testing::ScriptedReply::ok(
          R"({"name":"pnpm","version":"9.1.0","dist":{"tarball":"https://example.com/pnpm-9.1.0.tgz"}})");
    return qr::testing::ScriptedReply::status_only(404);
  });
  // Every registry endpoint points at the scripted server.
  qr::tools::ToolRegistry registry = qr_test::loopback_registry(server.origin());
  std::vector<LoadedManifest> ms;
  ms.push_back(wrapper(true));
  ms.push_back(package_json(std::make_shared<AdapterLog>()));
  OutcomeSlots slots{std::vector<LookupOutcome>{found(0, "8.7")},
                     std::vector<LookupOutcome>{found(0, "9.1.0"), found(1, "1.3.0")}};
  auto r = qr_test::assemble(ms, std::move(slots), &registry);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->plan.at("gradle/wrapper/gradle-wrapper.properties"),
            (std::vector<VersionPatch>{{"gradle", "8.5", "8.7", Toolchain}}));
  // Both the version in the distribution URL and the checksum line change in one text.
  EXPECT_EQ(r->new_texts.at("gradle/wrapper/gradle-wrapper.properties"),
            "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.7-bin.zip\n"
            "distributionSha256Sum=" +
                kNewChecksum + "\n");
  EXPECT_TRUE(r->integrity_failures.at("gradle/wrapper/gradle-wrapper.properties").empty());

  // left-pad's 1.3.0 is written at the precision of "^1.0" as "^1.3". This edit survives, unlike
  // pnpm's.
  EXPECT_EQ(r->plan.at("package.json"), (std::vector<VersionPatch>{{"left-pad", "^1.0", "^1.3", Deps}}));
  const auto& f = r->integrity_failures.at("package.json");
  ASSERT_EQ(f.size(), 1u);
  // The withdrawn pnpm edit is recorded with its error, and no integrity value is kept for the
  // file.
  EXPECT_EQ(f[0].edit, (VersionPatch{"pnpm", "8.15.0", "9.1.0", Toolchain}));
  EXPECT_EQ(f[0].error, "registry lookup failed for package `pnpm`: untrusted package manager tarball URL");
  EXPECT_TRUE(r->integrity_values.at("package.json").empty());
  // The new text keeps the old pnpm pin and hash and changes only left-pad.
  EXPECT_EQ(
      r->new_texts.at("package.json"),
      "{\"packageManager\": \"pnpm@8.15.0+sha512.abcdef\", \"dependencies\": {\"left-pad\": \"^1.3\"}}");
}

// Every request gets an HTML body, so the checksum response is rejected as invalid.
TEST(Integrity, AnInvalidChecksumLeavesTheWrapperUntouched) {
  qr::testing::ScopedEnv env = qr::testing::ScopedEnv::without_proxies();
  qr::testing::ScriptedServer server([](const qr::testing::ScriptedRequest&) {
    return qr::testing::ScriptedReply::ok("<html>moved</html>");
  });
  qr::tools::ToolRegistry registry = qr_test::loopback_registry(server.origin());
  std::vector<LoadedManifest> ms;
  ms.push_back(wrapper(true));
  OutcomeSlots slots{std::vector<LookupOutcome>{found(0, "8.7")}};
  auto r = qr_test::assemble(ms, std::move(slots), &registry);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // The gradle edit is withdrawn and the wrapper gets no new text at all.
  EXPECT_TRUE(r->plan.at("gradle/wrapper/gradle-wrapper.properties").empty());
  EXPECT_FALSE(r->new_texts.contains("gradle/wrapper/gradle-wrapper.properties"));
  const auto& f = r->integrity_failures.at("gradle/wrapper/gradle-wrapper.properties");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].error, "registry lookup failed for package `gradle`: invalid official SHA-256 response");
}

TEST(Integrity, AWrapperWithoutChecksumLineIsUpdatedWithoutAChecksumRequest) {
  qr::testing::ScopedEnv env = qr::testing::ScopedEnv::without_proxies();
  // Only the Gradle version list of the candidate step is asked.
  std::atomic<int> others{0};
  // Every request except the version list is counted. All requests are answered with a 500.
  qr::testing::ScriptedServer server([&others](const qr::testing::ScriptedRequest& req) {
    if (req.target != "/versions/all") ++others;
    return qr::testing::ScriptedReply::status_only(500);
  });
  qr::tools::ToolRegistry registry = qr_test::loopback_registry(server.origin());
  std::vector<LoadedManifest> ms;
  ms.push_back(wrapper(false));
  OutcomeSlots slots{std::vector<LookupOutcome>{found(0, "8.7")}};
  auto r = qr_test::assemble(ms, std::move(slots), &registry);
  // Without a checksum span, no checksum is fetched for the wrapper.
  EXPECT_EQ(others.load(), 0);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_TRUE(r->integrity_failures.at("gradle/wrapper/gradle-wrapper.properties").empty());
  // The edit still goes through with no checksum request made.
  EXPECT_NE(r->new_texts.at("gradle/wrapper/gradle-wrapper.properties").find("gradle-8.7-bin.zip"),
            std::string::npos);
}

// pnpm's edit has a scanned span, so it is written there together with its kept hash value. The
// left-pad edit goes through the adapter, with the pnpm byte edits handed over for the same pass.
TEST(Rendering, ScannedEditsOnSpansThenTheRestThroughTheAdapterWithKeptIntegrityValues) {
  auto log = std::make_shared<AdapterLog>();
  std::vector<LoadedManifest> ms;
  ms.push_back(package_json(log));
  std::size_t at = kPackageJson.find("sha512.");
  qr::run::Plan plan{
      {"package.json", {{"left-pad", "^1.0", "^1.3", Deps}, {"pnpm", "8.15.0", "9.1.0", Toolchain}}}};
  // An integrity value is given for the pin's hash span.
  qr::run::IntegrityValues values{{"package.json", {{{at, at + 13}, "sha512.fedcba"}}}};
  auto texts = qr::run::render_new_texts(ms, plan, values);
  ASSERT_TRUE(texts.has_value()) << texts.error().display();
  EXPECT_EQ(texts->at("package.json"),
            "{\"packageManager\": \"pnpm@9.1.0+sha512.fedcba\", \"dependencies\": {\"left-pad\": \"^1.3\"}}");
  // The adapter got only the remaining edit, with the pin's byte edits to make in the same pass.
  ASSERT_EQ(log->patches.size(), 1u);
  EXPECT_EQ(log->patches[0], (std::vector<VersionPatch>{{"left-pad", "^1.0", "^1.3", Deps}}));
  const std::size_t pin = kPackageJson.find("8.15.0");
  ASSERT_EQ(log->edits.size(), 1u);
  // The pin edits replace "8.15.0" (6 bytes at `pin`) and the 13-byte hash at `at`.
  EXPECT_EQ(log->edits[0],
            (std::vector<qr::core::Patch>{{"9.1.0", pin, pin + 6}, {"sha512.fedcba", at, at + 13}}));

  // Without the pin's edit the hash value does not survive.
  plan["package.json"].pop_back();
  texts = qr::run::render_new_texts(ms, plan, values);
  ASSERT_TRUE(texts.has_value());
  EXPECT_NE(texts->at("package.json").find("pnpm@8.15.0+sha512.abcdef"), std::string::npos);
}

TEST(Rendering, ChecksumValueSurvivesOnlyWithAGradleEdit) {
  auto m = wrapper(true);
  const auto& span = *m.project_scan->checksum_span;
  // One value sits at the checksum span. The other, at {0, 3}, matches no integrity span of the
  // scan.
  std::vector<qr::run::IntegrityValue> values{{span, std::string(64, 'a')}, {{0, 3}, "orphan"}};
  std::vector<VersionPatch> with{{"gradle", "8.5", "8.7", Toolchain}};
  std::vector<VersionPatch> without{{"other", "8.5", "8.7", Toolchain}};
  // Only the checksum-span value is kept, and only when the patches include the gradle edit. With
  // just the "other" edit, nothing is kept.
  auto kept = qr::run::kept_integrity_values(*m.project_scan, with, values);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].range, span);
  EXPECT_TRUE(qr::run::kept_integrity_values(*m.project_scan, without, values).empty());
}

}  // namespace
