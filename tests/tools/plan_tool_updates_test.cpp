/*
 * Checks how plan_tool_updates turns one manifest's declarations, registry lookups, planned
 * version edits, a compatibility verdict and shared-source holds into report rows, appending one
 * row per declaration to a caller's vector. plan_one wraps a single declaration, backed by a
 * scanned Gradle declaration that can carry a scan reason. The parameterized ToolRow cases map
 * each combination of inputs to an expected status, reason and compatibility. Further tests cover
 * which sections and names get a selection policy, when a row counts as updated, row order and
 * first-lookup-wins, holds matched by declaration identity, how find_source_declaration pairs
 * manifest declarations with scanned ones, and the coupled-tool name table.
 */
#include "tools/plan_tool_updates.hpp"

#include "core/coupled_tools.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace qr = quillrake;
using qr::core::CoreError;
using qr::core::DependencySection;
using qr::ecosystems::DependencyDeclaration;
using qr::ecosystems::VersionLookup;
using qr::ecosystems::VersionPatch;
using qr::gradle::GradleDeclaration;
using qr::gradle::ProjectFileScan;
using qr::report::ProjectRow;
using qr::report::UpdateStatus;
using qr::tools::ManifestEntry;
using qr::tools::ToolLookup;

// Scan reasons fed in as they stand; each expected row reason reproduces them verbatim. Only the
// full channel text yields the Channel status, since a shorter text starting the same way is
// reported as unsupported.
constexpr const char* kChannel = "channel preserved; moving channel is not a project pin";
constexpr const char* kDynamic = "unsupported dynamic expression or support range; preserved";
// Hold text given to the planner; a held row shows it verbatim as its reason.
constexpr const char* kShared = "shared-source consumer could not be checked; preserved: boom";

// How plan_one fills the lookups for index 0. None gives no result at all. Selected gives latest
// 2.1.0 and selected 2.0.0. NoSelection gives latest 2.1.0 with nothing selected. Error gives a
// registry lookup error whose display text error_text reproduces.
enum class Lookup { None, Selected, NoSelection, Error };

// One parameter row: inputs first (section, name, scan reason, lookup kind, planned edit, verdict,
// hold), then the expected status and reason. The label names the generated test.
struct RowCase {
  const char* label;
  DependencySection section;
  const char* name;
  // Reason on the scanned declaration; empty means the scan kept nothing back.
  std::optional<std::string> scan_reason;
  Lookup lookup;
  // When true, a 1.0.0 to 2.0.0 edit is planned and the row's to must read 2.0.0.
  bool patch;
  // Verdict passed for the whole manifest; it only reaches rows for tool names in tool sections.
  std::optional<std::string> verdict;
  // The reason that holds the declaration with a shared version source.
  std::optional<std::string> shared;
  UpdateStatus status;
  std::optional<std::string> reason;
  bool compatibility;  // the verdict shows as the row's compatibility
};

// Expected display of CoreError::registry_lookup(name, "down"), which becomes the row reason when
// a lookup error decides the row.
std::string error_text(const char* name) {
  return "registry lookup failed for package `" + std::string(name) + "`: down";
}

// Builds a manifest holding one 1.0.0 declaration and a scan of libs.versions.toml with a matching
// declaration at bytes 0 to 5, so the scan reason reaches the planner. Runs the planner into an
// empty vector and returns the single row. If no row appears, the EXPECT fails and a default row
// is returned so the caller's checks still run.
ProjectRow plan_one(const RowCase& c, bool applied = false) {
  DependencyDeclaration d{c.name, "1.0.0", std::nullopt, c.section};
  std::vector<DependencyDeclaration> decls{d};
  ProjectFileScan scan;
  scan.path = "gradle/libs.versions.toml";
  GradleDeclaration g;
  g.span = qr::gradle::ByteRange{0, 5};
  g.declaration = d;
  g.reason = c.scan_reason;
  scan.declarations.push_back(g);
  // The entry points at the local scan, so it is only usable inside this function.
  ManifestEntry entry{"proj/gradle/libs.versions.toml", decls, &scan};

  std::vector<ToolLookup> lookups;
  switch (c.lookup) {
    case Lookup::None:
      break;
    case Lookup::Selected:
      lookups.push_back({0, VersionLookup{"2.1.0", "2.0.0"}});
      break;
    case Lookup::NoSelection:
      lookups.push_back({0, VersionLookup{"2.1.0", std::nullopt}});
      break;
    case Lookup::Error:
      // std::unexpected makes this ToolLookup carry an error instead of a VersionLookup.
      lookups.push_back({0, std::unexpected(CoreError::registry_lookup(c.name, "down"))});
      break;
  }
  std::vector<VersionPatch> planned;
  if (c.patch) planned.push_back({c.name, "1.0.0", "2.0.0", c.section});
  std::vector<qr::gradle::SharedSourceHold> held;
  // The hold names the whole declaration, not just its name; AHoldBlocksOnlyTheDeclarationsItNames
  // relies on that.
  if (c.shared) held.push_back({d, *c.shared});
  std::vector<ProjectRow> rows;
  qr::tools::plan_tool_updates(entry, lookups, planned, c.verdict, held, applied, rows);
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? ProjectRow{} : rows[0];
}

class ToolRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(ToolRow, StatusReasonCompatibility) {
  const RowCase& c = GetParam();
  ProjectRow row = plan_one(c);
  EXPECT_EQ(qr::report::status_name(row.status), qr::report::status_name(c.status));
  EXPECT_EQ(row.reason, c.reason);
  // compatibility shows the verdict only in cases marked so; otherwise it stays empty even when a
  // verdict was passed.
  EXPECT_EQ(row.compatibility, c.compatibility ? c.verdict : std::nullopt);
  EXPECT_EQ(row.to, c.patch ? std::optional<std::string>("2.0.0") : std::nullopt);
  // latest is reported whenever a lookup result exists, selected or not. Errors and missing
  // results leave it empty, even when a scan reason decides the status.
  bool looked_up = c.lookup == Lookup::Selected || c.lookup == Lookup::NoSelection;
  EXPECT_EQ(row.latest, looked_up ? std::optional<std::string>("2.1.0") : std::nullopt);
  EXPECT_EQ(row.selected, c.lookup == Lookup::Selected ? std::optional<std::string>("2.0.0") : std::nullopt);
  // No case sets compatible. updated stays false because plan_one defaults applied to false.
  EXPECT_FALSE(row.compatible);
  EXPECT_FALSE(row.updated);
}

constexpr auto Deps = DependencySection::Dependencies;
constexpr auto Toolchain = DependencySection::Toolchain;
constexpr auto Maven = DependencySection::Maven;
constexpr auto Plugins = DependencySection::Plugins;

// Cases read as a precedence ladder. An unsupported scan reason outranks a lookup error but not a
// missing result. A channel reason only shows when the lookup succeeded. A verdict reaches only
// tool names in tool sections (not okhttp under Maven, not gradle under dependencies); there,
// conflict turns Update or Failed into Blocked, and unverified only turns Current into Unverified.
// A hold then replaces every outcome except Update. Example, shared_after_conflict: gradle would
// be Current; the conflict makes it Blocked with reason "conflict: x"; the hold keeps Blocked,
// swaps the reason for kShared, and compatibility still shows the verdict.
INSTANTIATE_TEST_SUITE_P(
    Paths, ToolRow,
    ::testing::Values(
        RowCase{"update", Deps, "serde", {}, Lookup::Selected, true, {}, {}, UpdateStatus::Update, {}, false},
        RowCase{
            "current", Deps, "serde", {}, Lookup::Selected, false, {}, {}, UpdateStatus::Current, {}, false},
        RowCase{"no_candidate",
                Deps,
                "serde",
                {},
                Lookup::NoSelection,
                false,
                {},
                {},
                UpdateStatus::Unverified,
                "no candidate for requested target",
                false},
        RowCase{"no_result",
                Deps,
                "serde",
                {},
                Lookup::None,
                false,
                {},
                {},
                UpdateStatus::Failed,
                "no registry result",
                false},
        RowCase{"lookup_error",
                Deps,
                "serde",
                {},
                Lookup::Error,
                false,
                {},
                {},
                UpdateStatus::Failed,
                error_text("serde"),
                false},
        RowCase{"channel",
                Toolchain,
                "node",
                kChannel,
                Lookup::Selected,
                false,
                {},
                {},
                UpdateStatus::Channel,
                kChannel,
                false},
        RowCase{"channel_error",
                Toolchain,
                "node",
                kChannel,
                Lookup::Error,
                false,
                {},
                {},
                UpdateStatus::Failed,
                error_text("node"),
                false},
        RowCase{"channel_no_result",
                Toolchain,
                "node",
                kChannel,
                Lookup::None,
                false,
                {},
                {},
                UpdateStatus::Failed,
                "no registry result",
                false},
        // Such a declaration is never looked up; its row says why, not that a lookup failed.
        RowCase{"unsupported_error",
                Toolchain,
                "node",
                kDynamic,
                Lookup::Error,
                false,
                {},
                {},
                UpdateStatus::Unsupported,
                kDynamic,
                false},
        RowCase{"unsupported_looked_up",
                Toolchain,
                "node",
                kDynamic,
                Lookup::Selected,
                false,
                {},
                {},
                UpdateStatus::Unsupported,
                kDynamic,
                false},
        RowCase{"unsupported_no_result",
                Toolchain,
                "node",
                kDynamic,
                Lookup::None,
                false,
                {},
                {},
                UpdateStatus::Failed,
                "no registry result",
                false},
        RowCase{"short_channel_prefix_is_unsupported",
                Toolchain,
                "node",
                "channel preserve",
                Lookup::Selected,
                false,
                {},
                {},
                UpdateStatus::Unsupported,
                "channel preserve",
                false},
        RowCase{"conflict_over_update",
                Toolchain,
                "gradle",
                {},
                Lookup::Selected,
                true,
                "conflict: AGP 8 needs 8.2",
                {},
                UpdateStatus::Blocked,
                "conflict: AGP 8 needs 8.2",
                true},
        RowCase{"conflict_over_failure",
                Plugins,
                "org.jetbrains.kotlin.android",
                {},
                Lookup::Error,
                false,
                "conflict: x",
                {},
                UpdateStatus::Blocked,
                "conflict: x",
                true},
        RowCase{"unverified_keeps_update",
                Toolchain,
                "jdk",
                {},
                Lookup::Selected,
                true,
                "unverified: no rule",
                {},
                UpdateStatus::Update,
                {},
                true},
        RowCase{"unverified_current",
                Maven,
                "com.android.tools.build:gradle",
                {},
                Lookup::Selected,
                false,
                "unverified: no rule",
                {},
                UpdateStatus::Unverified,
                "unverified: no rule",
                true},
        RowCase{"unverified_keeps_failure",
                Toolchain,
                "gradle",
                {},
                Lookup::Error,
                false,
                "unverified: no rule",
                {},
                UpdateStatus::Failed,
                error_text("gradle"),
                true},
        RowCase{"verified_note_only",
                Toolchain,
                "gradle",
                {},
                Lookup::Selected,
                false,
                "verified: ok",
                {},
                UpdateStatus::Current,
                {},
                true},
        RowCase{"verdict_not_for_library",
                Maven,
                "com.squareup:okhttp",
                {},
                Lookup::Selected,
                false,
                "conflict: x",
                {},
                UpdateStatus::Current,
                {},
                false},
        RowCase{"verdict_not_outside_tool_sections",
                Deps,
                "gradle",
                {},
                Lookup::Selected,
                false,
                "conflict: x",
                {},
                UpdateStatus::Current,
                {},
                false},
        RowCase{"shared_blocks_current",
                Deps,
                "serde",
                {},
                Lookup::Selected,
                false,
                {},
                kShared,
                UpdateStatus::Blocked,
                kShared,
                false},
        RowCase{"shared_replaces_failure",
                Deps,
                "serde",
                {},
                Lookup::Error,
                false,
                {},
                kShared,
                UpdateStatus::Blocked,
                kShared,
                false},
        RowCase{"shared_after_conflict",
                Toolchain,
                "gradle",
                {},
                Lookup::Selected,
                false,
                "conflict: x",
                kShared,
                UpdateStatus::Blocked,
                kShared,
                true},
        RowCase{"shared_leaves_update",
                Deps,
                "serde",
                {},
                Lookup::Selected,
                true,
                {},
                kShared,
                UpdateStatus::Update,
                {},
                false}),
    [](const auto& info) { return std::string(info.param.label); });

// Only these pairs get kNewestFallsBackPolicy: a Maven library, an application plugin, an
// AndroidSdk level and jdk under Toolchain. The name is matched case-sensitively, so JDK gets
// none. gradle under Toolchain, jdk under dependencies and anything under Image get no policy.
TEST(ToolRows, SelectionPolicyBySectionAndName) {
  struct Case {
    DependencySection section;
    const char* name;
    bool policy;
  } cases[] = {
      {Maven, "com.squareup:okhttp", true},
      {Plugins, "com.android.application", true},
      {DependencySection::AndroidSdk, "android.compileSdk", true},
      {Toolchain, "jdk", true},
      {Toolchain, "gradle", false},
      {Toolchain, "JDK", false},
      {Deps, "jdk", false},
      {DependencySection::Image, "maven", false},
  };
  for (const auto& c : cases) {
    // Label and expected status are unused here; only selection_policy is checked.
    RowCase rc{"", c.section, c.name, {}, Lookup::Selected, false, {}, {}, UpdateStatus::Current, {}, false};
    ProjectRow row = plan_one(rc);
    EXPECT_EQ(row.selection_policy.has_value(), c.policy) << c.name;
    if (c.policy) {
      EXPECT_EQ(*row.selection_policy, qr::tools::kNewestFallsBackPolicy);
    }
  }
}

// updated needs both a planned edit and applied=true; either one alone leaves it false.
TEST(ToolRows, UpdatedOnlyWithAnEditAndTheAppliedFlag) {
  RowCase with{"", Deps, "serde", {}, Lookup::Selected, true, {}, {}, UpdateStatus::Update, {}, false};
  RowCase without{"", Deps, "serde", {}, Lookup::Selected, false, {}, {}, UpdateStatus::Current, {}, false};
  EXPECT_TRUE(plan_one(with, true).updated);
  EXPECT_FALSE(plan_one(with, false).updated);
  EXPECT_FALSE(plan_one(without, true).updated);
}

TEST(ToolRows, RowFieldsInDeclarationOrderWithoutScan) {
  // No scan backs these declarations. Planned edits are listed in the opposite order and still
  // reach the right rows, so edits match by declaration, not by position.
  std::vector<DependencyDeclaration> decls{{"b", "^1.0", std::nullopt, Deps},
                                           {"a", "2.0.0", std::nullopt, DependencySection::DevDependencies}};
  ManifestEntry entry{"web/package.json", decls, nullptr};
  // Lookups in any order; the first result for an index counts.
  std::vector<ToolLookup> lookups;
  lookups.push_back({1, VersionLookup{"3.0.0", "3.0.0"}});
  lookups.push_back({0, VersionLookup{"1.4.0", "1.4.0"}});
  // This error for index 1 comes after a success for the same index and is ignored, so rows[2] is
  // Update.
  lookups.push_back({1, std::unexpected(CoreError::registry_lookup("a", "late"))});
  std::vector<VersionPatch> planned{{"a", "2.0.0", "3.0.0", DependencySection::DevDependencies},
                                    {"b", "^1.0", "^1.4", Deps}};
  // The planner appends after the existing row instead of clearing the vector.
  std::vector<ProjectRow> rows(1);
  rows[0].name = "existing";
  // The verdict is ignored because neither declaration is a tool in a tool section, so
  // rows[2].compatibility stays empty.
  qr::tools::plan_tool_updates(entry, lookups, planned, "conflict: ignored here", {}, false, rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "existing");
  EXPECT_EQ(rows[1].manifest, "web/package.json");
  EXPECT_EQ(rows[1].name, "b");
  // Sections are reported in the manifest's own spelling.
  EXPECT_EQ(rows[1].section, "dependencies");
  EXPECT_EQ(rows[1].from, "^1.0");
  EXPECT_EQ(rows[1].to, "^1.4");
  EXPECT_EQ(rows[1].latest, "1.4.0");
  EXPECT_EQ(rows[2].name, "a");
  EXPECT_EQ(rows[2].section, "devDependencies");
  EXPECT_EQ(rows[2].to, "3.0.0");
  EXPECT_EQ(rows[2].status, UpdateStatus::Update);
  EXPECT_EQ(rows[2].selected, "3.0.0");
  EXPECT_FALSE(rows[2].compatibility);
}

TEST(ToolRows, AHoldBlocksOnlyTheDeclarationsItNames) {
  // gson has a version of its own; only the consumers of the shared kotlin text are held.
  std::vector<DependencyDeclaration> decls{
      {"org.jetbrains.kotlin:kotlin-stdlib", "2.0.0", std::nullopt, Maven},
      {"com.google.code.gson:gson", "2.11.0", std::nullopt, Maven},
      {"org.jetbrains.kotlin:kotlin-stdlib", "1.9.0", std::nullopt, Maven}};
  ManifestEntry entry{"gradle/libs.versions.toml", decls, nullptr};
  std::vector<ToolLookup> lookups;
  // Every declaration gets a lookup, and no edits are planned, so each row would be Current; only
  // the hold can change that.
  for (std::size_t i = 0; i < decls.size(); ++i) lookups.push_back({i, VersionLookup{"2.11.0", "2.11.0"}});
  const std::vector<qr::gradle::SharedSourceHold> held{{decls[0], "held: kotlin"}};
  std::vector<ProjectRow> rows;
  qr::tools::plan_tool_updates(entry, lookups, {}, std::nullopt, held, false, rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].status, UpdateStatus::Blocked);
  EXPECT_EQ(rows[0].reason, "held: kotlin");
  EXPECT_EQ(rows[1].status, UpdateStatus::Current);
  EXPECT_EQ(rows[1].reason, std::nullopt);
  // The same name at another current text is another declaration.
  EXPECT_EQ(rows[2].status, UpdateStatus::Current);
}

class SourceDeclaration : public ::testing::Test {
 protected:
  // Builds a gradle Toolchain declaration spanning five bytes from at. The span start identifies
  // which scanned entry a lookup paired with.
  GradleDeclaration scanned(const char* current, std::size_t at, bool eligible = true) {
    GradleDeclaration g;
    g.span = qr::gradle::ByteRange{at, at + 5};
    g.declaration = {"gradle", current, std::nullopt, Toolchain};
    g.eligible = eligible;
    return g;
  }
};

TEST_F(SourceDeclaration, IdenticalDeclarationsPairInFileOrder) {
  ProjectFileScan scan;
  scan.declarations = {scanned("8.5", 0), scanned("8.5", 10, false), scanned("8.4", 20), scanned("8.5", 30)};
  std::vector<DependencyDeclaration> decls{{"gradle", "8.5", std::nullopt, Toolchain},
                                           {"gradle", "8.4", std::nullopt, Toolchain},
                                           {"gradle", "8.5", std::nullopt, Toolchain},
                                           {"gradle", "8.5", std::nullopt, Toolchain},
                                           {"gradle", "8.5", std::nullopt, Deps}};
  ManifestEntry entry{"x", decls, &scan};
  // Gives the span start of the paired scanned declaration, or empty when find_source_declaration
  // returns null.
  auto span_of = [&](std::size_t n) {
    const GradleDeclaration* g = qr::tools::find_source_declaration(entry, n);
    return g ? std::optional<std::size_t>(g->span->first) : std::nullopt;
  };
  // The n-th identical manifest declaration pairs with the n-th identical eligible scanned one.
  // 8.5 at index 0 takes offset 0; 8.4 at index 1 takes 20.
  EXPECT_EQ(span_of(0), 0u);
  EXPECT_EQ(span_of(1), 20u);
  EXPECT_EQ(span_of(2), 30u);           // the ineligible one is never paired
  EXPECT_EQ(span_of(3), std::nullopt);  // a third identical declaration has no partner
  EXPECT_EQ(span_of(4), std::nullopt);  // the section is part of the identity

  ManifestEntry no_scan{"x", decls, nullptr};
  // Without a scan nothing can be paired, whatever the index.
  EXPECT_EQ(qr::tools::find_source_declaration(no_scan, 0), nullptr);
}

TEST_F(SourceDeclaration, IdenticalDeclarationsShareTheFirstPlannedEditInRows) {
  ProjectFileScan scan;
  scan.declarations = {scanned("8.5", 0), scanned("8.5", 10)};
  scan.declarations[1].reason = kChannel;
  std::vector<DependencyDeclaration> decls{{"gradle", "8.5", std::nullopt, Toolchain},
                                           {"gradle", "8.5", std::nullopt, Toolchain}};
  ManifestEntry entry{"x", decls, &scan};
  std::vector<ToolLookup> lookups;
  lookups.push_back({0, VersionLookup{"8.7", "8.7"}});
  lookups.push_back({1, VersionLookup{"8.7", "8.7"}});
  // Two edits for one identity: both identical declarations show the first, 8.5 to 8.7, and the
  // 8.6 edit never appears.
  std::vector<VersionPatch> planned{{"gradle", "8.5", "8.7", Toolchain}, {"gradle", "8.5", "8.6", Toolchain}};
  std::vector<ProjectRow> rows;
  qr::tools::plan_tool_updates(entry, lookups, planned, std::nullopt, {}, false, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].to, "8.7");
  // The first declaration's scanned entry has no reason, so its row keeps the plain Update status.
  EXPECT_EQ(rows[0].status, UpdateStatus::Update);
  EXPECT_EQ(rows[1].to, "8.7");
  // The second one's own scanned declaration carries the channel reason.
  EXPECT_EQ(rows[1].status, UpdateStatus::Channel);
  EXPECT_EQ(rows[1].reason, kChannel);
}

// is_coupled_tool_key accepts exact names only. jdk, gradle, the target and compile SDK levels,
// the Android build plugins and the Kotlin Gradle plugins are coupled. minSdk, the test plugin, a
// bare group name and a capitalised Gradle are not.
TEST(CoupledToolKey, Table) {
  struct Case {
    const char* name;
    bool coupled;
  } cases[] = {
      {"jdk", true},
      {"gradle", true},
      {"android.targetSdk", true},
      {"android.compileSdk", true},
      {"com.android.library", true},
      {"com.android.application", true},
      {"com.android.tools.build:gradle", true},
      {"org.jetbrains.kotlin:kotlin-gradle-plugin", true},
      {"org.jetbrains.kotlin.android", true},
      {"org.jetbrains.kotlin.plugin.serialization", true},
      // Kotlin's libraries are ordinary dependencies.
      {"org.jetbrains.kotlinx:kotlinx-coroutines-core", false},
      {"org.jetbrains.kotlin:kotlin-stdlib", false},
      {"org.jetbrains.kotlin", false},
      {"android.minSdk", false},
      {"Gradle", false},
      {"com.android.test", false},
      {"node", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qr::core::is_coupled_tool_key(c.name), c.coupled) << c.name;
}

}  // namespace
