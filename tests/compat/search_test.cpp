#include "compat/search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/provenance.hpp"

namespace quillrake::compat {
namespace {

using core::DependencySection;
using ecosystems::DependencyDeclaration;

const CompatibilityRules& builtin() {
  static const CompatibilityRules rules =
      *load_compatibility_rules(std::nullopt, *parse_gregorian_day("2026-10-11"));
  return rules;
}

const std::string kAgp = "com.android.application";

void add_pin(gradle::ProjectModel& model, const std::string& path, const DependencyDeclaration& d) {
  auto& scan = model.scans[path];
  scan.path = path;
  gradle::record_tool_pin(scan, d.name, d.current, std::nullopt, d.section);
}

DependencyDeclaration agp_decl() {
  return {kAgp, "8.5.0", std::nullopt, DependencySection::Plugins};
}
DependencyDeclaration gradle_decl() {
  return {"gradle", "8.7", std::nullopt, DependencySection::Toolchain};
}
DependencyDeclaration jdk_decl(std::string v = "17") {
  return {"jdk", std::move(v), std::nullopt, DependencySection::Toolchain};
}

// /p: AGP in the settings script, Gradle in the wrapper; a JDK pin above the build.
gradle::ProjectModel android_build(const std::string& jdk = "17") {
  gradle::ProjectModel model;
  add_pin(model, "/p/settings.gradle.kts", agp_decl());
  add_pin(model, "/p/gradle/wrapper/gradle-wrapper.properties", gradle_decl());
  add_pin(model, "/.tool-versions", jdk_decl(jdk));
  return model;
}

struct Search {
  bool found;
  Assignment assignment;
  std::uint32_t steps;
};

Search search(const gradle::ProjectModel& model, const std::vector<CompatibleCandidate>& candidates) {
  auto subjects = build_compatibility_subjects(model, candidates);
  auto groups = build_candidate_groups(candidates, subjects);
  Search s{false, {}, 0};
  s.found = select_compatible_combination(groups, candidates, subjects, builtin(), s.assignment, 0, s.steps);
  return s;
}

std::vector<CompatibleCandidate> agp_and_gradle(std::vector<std::string> agp,
                                                std::vector<std::string> gradle) {
  return {{"/p/gradle/wrapper/gradle-wrapper.properties", gradle_decl(), std::move(gradle), 0, 0},
          {"/p/settings.gradle.kts", agp_decl(), std::move(agp), 1, 0}};
}

TEST(CompatibleSearch, SubjectsHoldMembersAndFixedRows) {
  const auto candidates = agp_and_gradle({"8.5.0"}, {"8.7"});
  const auto subjects = build_compatibility_subjects(android_build(), candidates);
  ASSERT_EQ(subjects.size(), 1u);
  // The wrapper sorts before the settings script; the JDK pin above has no candidates.
  EXPECT_EQ(subjects[0].members, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(subjects[0].rows, (std::vector<std::pair<std::string, std::string>>{{"jdk", "17"}}));
  // A JDK pin alone makes no subject.
  gradle::ProjectModel only_jdk;
  add_pin(only_jdk, "/w/.tool-versions", jdk_decl());
  EXPECT_TRUE(build_compatibility_subjects(only_jdk, {}).empty());
  // AGP is searched before Gradle.
  const auto groups = build_candidate_groups(candidates, subjects);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].members, std::vector<std::size_t>{1});
  EXPECT_EQ(groups[1].members, std::vector<std::size_t>{0});
}

TEST(CompatibleSearch, FindsTheHighestVerifiedBranch) {
  struct Case {
    std::string name;
    std::vector<std::string> agp, gradle;
    std::string jdk;
    bool found;
    Assignment expected;
  };
  const std::vector<Case> cases = {
      {"highest versions verify",
       {"8.13.0", "8.5.0"},
       {"8.13", "8.7"},
       "17",
       true,
       {{0, "8.13"}, {1, "8.13.0"}}},
      {"highest AGP needs a Gradle that is not offered",
       {"8.13.0", "8.5.0"},
       {"8.7"},
       "17",
       true,
       {{0, "8.7"}, {1, "8.5.0"}}},
      {"pinned JDK too old for any AGP offered", {"8.13.0"}, {"8.13"}, "11", false, {}},
      {"a failed version list empties its group", {}, {"8.13", "8.7"}, "17", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = search(android_build(c.jdk), agp_and_gradle(c.agp, c.gradle));
    EXPECT_EQ(s.found, c.found);
    if (c.found) {
      EXPECT_EQ(s.assignment, c.expected);
    }
  }
}

TEST(CompatibleSearch, StopsAtTheStepBudget) {
  // AGP 7.4 lines are outside the rules' coverage: nothing conflicts early and nothing verifies.
  std::vector<std::string> agp, gradle;
  for (int i = 80; i >= 0; --i) {
    agp.push_back("7.4." + std::to_string(i));
    gradle.push_back("8.7." + std::to_string(i));
  }
  auto s = search(android_build(), agp_and_gradle(agp, gradle));
  EXPECT_FALSE(s.found);
  EXPECT_EQ(s.steps, kSearchStepLimit);
}

TEST(CompatibleSearch, GroupCandidates) {
  // Two modules' AGP: only versions published for both, each member keeps its own spelling.
  std::vector<CompatibleCandidate> two{
      {"/a", agp_decl(), {"8.13.0", "v8.6", "8.5.0"}, 0, 0},
      {"/b", agp_decl(), {"8.13.0+b", "8.6.0", "8.5.0"}, 1, 0},
  };
  const std::size_t both[] = {0, 1};
  EXPECT_EQ(group_candidates(both, two), (std::vector<std::string>{"8.13.0", "v8.6", "8.5.0"}));
  two[1].published = {"8.6.0"};
  EXPECT_EQ(group_candidates(both, two), std::vector<std::string>{"v8.6"});

  // More than 64 newer versions: the 64 highest, then the current one.
  std::vector<CompatibleCandidate> many{{"/a", agp_decl(), {}, 0, 0}};
  for (int i = 99; i >= 0; --i) many[0].published.push_back("8.6." + std::to_string(i));
  many[0].published.push_back("8.5.0");
  const std::size_t one[] = {0};
  auto list = group_candidates(one, many);
  ASSERT_EQ(list.size(), kGroupCandidateLimit + 1);
  EXPECT_EQ(list.front(), "8.6.99");
  EXPECT_EQ(list.back(), "8.5.0");
}

TEST(CompatibleSearch, VersionTextsOfPins) {
  const CompatibleCandidate jdk17{"/.tool-versions", jdk_decl("17"), {}, 0, 0};
  const CompatibleCandidate jdk21{"/.tool-versions", jdk_decl("21.0"), {}, 0, 0};
  const CompatibleCandidate gradle{"/w", gradle_decl(), {}, 0, 0};
  EXPECT_EQ(compatible_version_text(jdk17, "21.0.4"), "21");
  EXPECT_EQ(compatible_version_text(jdk21, "23.0.2"), "23.0");
  EXPECT_EQ(compatible_version_text(gradle, "8.13.1"), "8.13.1");
  EXPECT_TRUE(same_candidate_version("v8.6", "8.6.0+build"));
  EXPECT_FALSE(same_candidate_version("8.6.0-rc1", "8.6.0"));
  EXPECT_TRUE(same_candidate_version("latest", "8.+"));
  EXPECT_EQ(compat_key_rank("org.jetbrains.kotlin.android"), 1);
  EXPECT_EQ(compat_key_rank("android.compileSdk"), 4);
}

}  // namespace
}  // namespace quillrake::compat
