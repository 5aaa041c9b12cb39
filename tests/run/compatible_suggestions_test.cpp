#include "run/compatible_suggestions.hpp"

#include <gtest/gtest.h>

#include "compat/provenance.hpp"
#include "run/plan_fixture.hpp"

namespace {

namespace qr = quillrake;
using qr::compat::CompatibleCandidate;
using qr::core::DependencySection;
using qr::ecosystems::VersionPatch;
using qr_test::decl;
using qr_test::found;

constexpr auto Toolchain = DependencySection::Toolchain;
constexpr auto Plugins = DependencySection::Plugins;

const qr::compat::CompatibilityRules& builtin() {
  static const auto rules =
      *qr::compat::load_compatibility_rules(std::nullopt, *qr::compat::parse_gregorian_day("2026-10-11"));
  return rules;
}

void add_pin(qr::gradle::ProjectModel& model, const std::string& path, const std::string& name,
             const std::string& current, DependencySection section) {
  auto& scan = model.scans[path];
  scan.path = path;
  qr::gradle::record_tool_pin(scan, name, current, std::nullopt, section);
}

TEST(PlanCompatibleUpdate, KeepsThePinPrecision) {
  const CompatibleCandidate jdk{"/.tool-versions", decl("jdk", "17", Toolchain), {}, 0, 0};
  EXPECT_EQ(qr::run::plan_compatible_update(jdk, "21.0.4"), (VersionPatch{"jdk", "17", "21", Toolchain}));
  EXPECT_FALSE(qr::run::plan_compatible_update(jdk, "17.0.2"));  // the same pin: nothing to write
  const CompatibleCandidate gradle{"/w", decl("gradle", "8.7", Toolchain), {}, 0, 0};
  EXPECT_EQ(qr::run::plan_compatible_update(gradle, "8.13"),
            (VersionPatch{"gradle", "8.7", "8.13", Toolchain}));
}

TEST(CompatibleSuggestions, TwoBuildsSharingAJdkPinAreSearchedTogether) {
  // /a and /b each have AGP and a wrapper; the JDK pin above both links their subjects.
  qr::gradle::ProjectModel model;
  add_pin(model, "/.tool-versions", "jdk", "17", Toolchain);
  for (const std::string b : {"/a", "/b"}) {
    add_pin(model, b + "/settings.gradle", "com.android.application", "8.5.0", Plugins);
    add_pin(model, b + "/gradle/wrapper/gradle-wrapper.properties", "gradle", "8.7", Toolchain);
  }
  const std::vector<CompatibleCandidate> candidates{
      {"/.tool-versions", decl("jdk", "17", Toolchain), {"21.0.5+11.0.LTS", "17.0.2+8"}, 0, 0},
      {"/a/settings.gradle", decl("com.android.application", "8.5.0", Plugins), {"8.13.0", "8.5.0"}, 1, 0},
      {"/b/settings.gradle", decl("com.android.application", "8.5.0", Plugins), {"8.13.0", "8.5.0"}, 2, 0},
      {"/b/gradle/wrapper/gradle-wrapper.properties",
       decl("gradle", "8.7", Toolchain),
       {"8.13", "8.7"},
       3,
       0},
  };
  auto subjects = qr::compat::build_compatibility_subjects(model, candidates);
  ASSERT_EQ(subjects.size(), 2u);
  EXPECT_EQ(qr::run::join_subject_components(subjects), (std::vector<std::vector<std::size_t>>{{0, 1}}));

  auto result = qr::run::search_compatible_combinations(candidates, model, builtin());
  EXPECT_TRUE(result.diagnostics.empty());
  EXPECT_EQ(result.managed, (std::set<qr::compat::RowKey>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  // One search: /a keeps its Gradle 8.7 and so AGP 8.5.0, /b moves both; the JDK 21 they share
  // must suit both builds. Each is shown as it would be written: the pin 17 gets 21, not the
  // build 21.0.5+11.0.LTS.
  const std::map<qr::compat::RowKey, std::string> chosen{
      {{0, 0}, "21"}, {{1, 0}, "8.5.0"}, {{2, 0}, "8.13.0"}, {{3, 0}, "8.13"}};
  EXPECT_EQ(result.candidates, chosen);
  EXPECT_EQ(result.selected_edits.size(), 3u);
  EXPECT_EQ(result.selected_edits["/.tool-versions"],
            (std::vector<VersionPatch>{{"jdk", "17", "21", Toolchain}}));
  EXPECT_EQ(result.selected_edits["/b/settings.gradle"],
            (std::vector<VersionPatch>{{"com.android.application", "8.5.0", "8.13.0", Plugins}}));
}

TEST(CompatibleSuggestions, BuildsLinkedThroughAChainOfMembersAreOneComponent) {
  // 0 and 3 share member 1, 3 and 4 share 4, 4 and 1 share 7: one component; 2 stands alone.
  std::vector<qr::compat::CompatibilitySubject> subjects(5);
  subjects[0].members = {1};
  subjects[1].members = {7};
  subjects[2].members = {2};
  subjects[3].members = {1, 4};
  subjects[4].members = {4, 7};
  EXPECT_EQ(qr::run::join_subject_components(subjects),
            (std::vector<std::vector<std::size_t>>{{0, 1, 3, 4}, {2}}));

  // Two builds whose AGP comes from one catalog entry are one search as well: one text holds it.
  const auto agp = decl("com.android.application", "8.5.0", Plugins);
  std::vector<CompatibleCandidate> candidates{{"/gradle/libs.versions.toml", agp, {}, 0, 0},
                                              {"/gradle/libs.versions.toml", agp, {}, 0, 1},
                                              {"/gradle/libs.versions.toml", agp, {}, 0, 2}};
  candidates[0].span = candidates[2].span = qr::gradle::ByteRange{6, 11};
  candidates[1].span = qr::gradle::ByteRange{20, 25};
  std::vector<qr::compat::CompatibilitySubject> builds(3);
  for (std::size_t b = 0; b < 3; ++b) builds[b].members = {b};
  const qr::compat::SharedSpans shared(candidates);
  EXPECT_EQ(qr::run::join_subject_components(builds, &shared),
            (std::vector<std::vector<std::size_t>>{{0, 2}, {1}}));
}

TEST(CompatibleSuggestions, ExhaustedSearchIsReported) {
  // Rules under which AGP line 8.i needs Gradle 7.i: 64 AGP and 64 Gradle versions that the rules
  // all tell apart, so none is tried in place of another. Each fits on its own, but the one JDK
  // offered needs Gradle 8.8: the budget runs out walking AGP x Gradle.
  std::string agp_lines;
  for (int i = 0; i < 64; ++i)
    agp_lines += (i ? ", " : "") + ("\"8." + std::to_string(i) + "\": {\"minGradle\": \"7." +
                                    std::to_string(i) + "\", \"minJdk\": 17}");
  const auto loaded = qr::compat::validate_rule_document(
      R"({"schemaVersion": 1, "verifiedAt": "2026-10-01",
          "sources": ["https://developer.android.com/build/releases/about-agp"],
          "agp": {)" +
          agp_lines + R"(}, "sdk": {}, "jdk": {"17": "7.0", "22": "8.8"}, "kotlin": []})",
      *qr::compat::parse_gregorian_day("2026-10-11"));
  ASSERT_TRUE(loaded) << loaded.error().display();
  const qr::compat::CompatibilityRules& rules = *loaded;
  qr::gradle::ProjectModel model;
  add_pin(model, "/p/settings.gradle", "com.android.application", "8.0.0", Plugins);
  add_pin(model, "/p/gradle/wrapper/gradle-wrapper.properties", "gradle", "7.0.0", Toolchain);
  add_pin(model, "/p/.tool-versions", "jdk", "17", Toolchain);
  std::vector<CompatibleCandidate> candidates{
      {"/p/settings.gradle", decl("com.android.application", "8.0.0", Plugins), {}, 0, 0},
      {"/p/gradle/wrapper/gradle-wrapper.properties", decl("gradle", "7.0.0", Toolchain), {}, 1, 0},
      {"/p/.tool-versions", decl("jdk", "17", Toolchain), {"22"}, 2, 0}};
  for (int i = 63; i >= 0; --i) {
    candidates[0].published.push_back("8." + std::to_string(i) + ".0");
    candidates[1].published.push_back("7." + std::to_string(i) + ".0");
  }
  auto result = qr::run::search_compatible_combinations(candidates, model, rules);
  ASSERT_EQ(result.diagnostics.size(), 1u);
  EXPECT_EQ(result.diagnostics[0].code, "compatible-search-limit");
  EXPECT_TRUE(result.candidates.empty());
  EXPECT_EQ(result.managed.size(), 3u);

  // Without the JDK that cannot work, the search ends at its first AGP version without a word.
  candidates[2].published = {"17"};
  result = qr::run::search_compatible_combinations(candidates, model, rules);
  EXPECT_TRUE(result.diagnostics.empty());
  EXPECT_EQ(result.candidates.size(), 3u);
}

}  // namespace
