#include "compat/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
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
  std::uint64_t steps;
};

Search search(const gradle::ProjectModel& model, const std::vector<CompatibleCandidate>& candidates) {
  auto subjects = build_compatibility_subjects(model, candidates);
  auto groups = build_candidate_groups(candidates, subjects, builtin());
  Search s{false, {}, 0};
  s.found = select_compatible_combination(groups, candidates, subjects, builtin(), s.assignment, s.steps);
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
  const auto groups = build_candidate_groups(candidates, subjects, builtin());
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

// Each member's whole published list as one group's candidates, as they come.
std::vector<CandidateGroup> unthinned_groups(std::span<const CompatibleCandidate> candidates,
                                             std::initializer_list<std::size_t> order) {
  std::vector<CandidateGroup> groups;
  for (std::size_t m : order) {
    CandidateGroup& g = groups.emplace_back();
    g.members = {m};
    g.candidates = candidates[m].published;
    for (std::size_t v = 0; v < g.candidates.size(); ++v) g.spellings.push_back(v);
  }
  return groups;
}

TEST(CompatibleSearch, StopsAtTheStepBudgetOfItsBuilds) {
  // Every AGP 8.0 and Gradle 8.7 version fits on its own, but JDK 22 needs Gradle 8.8: only the
  // last group tells, so the search walks all 81 x 81 pairs, more than one build's budget. Each
  // build of a search brings its own: with a second build beside it the walk ends by itself.
  std::vector<std::string> agp, gradle;
  for (int i = 80; i >= 0; --i) {
    agp.push_back("8.0." + std::to_string(i));
    gradle.push_back("8.7." + std::to_string(i));
  }
  auto candidates = agp_and_gradle(agp, gradle);
  candidates.push_back({"/.tool-versions", jdk_decl(), {"22"}, 2, 0});
  const auto groups = unthinned_groups(candidates, {1, 0, 2});
  struct Case {
    std::size_t builds;
    std::uint64_t steps;
  };
  for (const Case& c : {Case{1, kSearchStepLimit}, Case{2, 81 + 81 * 81}}) {
    SCOPED_TRACE(c.builds);
    // A build beside it with nothing to assign, verified as it stands.
    std::vector<CompatibilitySubject> subjects{{{}, {0, 1, 2}}};
    if (c.builds == 2) subjects.push_back({{{kAgp, "8.5.0"}, {"gradle", "8.7"}, {"jdk", "17"}}, {}});
    Assignment assignment;
    std::uint64_t steps = 0;
    EXPECT_FALSE(select_compatible_combination(groups, candidates, subjects, builtin(), assignment, steps));
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(search_step_limit(c.builds), kSearchStepLimit * c.builds);
  }
}

// A build with every coupled tool: AGP and the Kotlin plugin in the root script, compileSdk in the
// module, the wrapper and a JDK pin.
struct FullBuild {
  std::string agp, kotlin, gradle, sdk, jdk;
};

const char* const kRoot = "/p/build.gradle.kts";
const char* const kModule = "/p/app/build.gradle.kts";
const char* const kWrapper = "/p/gradle/wrapper/gradle-wrapper.properties";
const char* const kPins = "/p/.tool-versions";

std::vector<std::pair<std::string, DependencyDeclaration>> full_build_declarations(const FullBuild& b) {
  return {
      {kRoot, {kAgp, b.agp, std::nullopt, DependencySection::Plugins}},
      {kRoot, {"org.jetbrains.kotlin.android", b.kotlin, std::nullopt, DependencySection::Plugins}},
      {kModule, {"android.compileSdk", b.sdk, std::nullopt, DependencySection::AndroidSdk}},
      {kWrapper, {"gradle", b.gradle, std::nullopt, DependencySection::Toolchain}},
      {kPins, {"jdk", b.jdk, std::nullopt, DependencySection::Toolchain}},
  };
}

// The releases of each line from `first` on, `per_line` to a line ("9.5.0" ... or "9.5" for
// Gradle's first), highest first: what the run hands the search for a current version at the
// start of the first line.
std::vector<std::string> releases(const std::vector<std::string>& lines, int per_line, bool bare_first) {
  std::vector<std::string> out;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    for (int p = per_line - 1; p >= 0; --p)
      out.push_back(p == 0 && bare_first ? *line : *line + "." + std::to_string(p));
  }
  return out;
}

std::vector<std::string> lines(const std::string& major, int from, int to) {
  std::vector<std::string> out;
  for (int m = from; m <= to; ++m) out.push_back(major + "." + std::to_string(m));
  return out;
}

// Everything published from the pin up, highest first, the pin itself last when it is not listed.
std::vector<std::string> from_pin(std::vector<std::string> published, const std::string& pin) {
  std::erase_if(published, [&](const std::string& v) {
    return *parse_candidate_version(v) < *parse_candidate_version(pin);
  });
  if (std::none_of(published.begin(), published.end(), [&](const std::string& v) {
        return parse_candidate_version(v) == parse_candidate_version(pin);
      }))
    published.push_back(pin);
  return published;
}

TEST(CompatibleSearch, VersionsOutsideTheRulesArePrunedLikeConflicts) {
  // AGP 8.5 to 9.5 (9.5 lies beyond the rules), Kotlin 2.0 to 2.5, Gradle 8.7 to 9.7, JDK 17, 21
  // and 25 with build metadata, SDK 34 to 37. Under the highest AGP nothing conflicts and nothing
  // can be verified; the search must move on instead of spending its budget there.
  auto published = [](int per_line) {
    std::vector<std::string> agp = releases(lines("8", 5, 13), per_line, false);
    const auto agp9 = releases(lines("9", 0, 5), per_line, false);
    agp.insert(agp.begin(), agp9.begin(), agp9.end());
    auto gradle = releases(lines("8", 7, 14), per_line, true);
    const auto gradle9 = releases(lines("9", 0, 7), per_line, true);
    gradle.insert(gradle.begin(), gradle9.begin(), gradle9.end());
    std::vector<std::string> jdk;
    for (int major : {25, 21, 17})
      for (int p = per_line - 1; p >= 0; --p)
        jdk.push_back(std::to_string(major) + ".0." + std::to_string(p) + "+" + std::to_string(7 + p));
    return std::vector<std::vector<std::string>>{
        agp, releases(lines("2", 0, 5), per_line, false), {"37", "36", "35", "34"}, gradle, jdk};
  };
  struct Case {
    std::string name;
    FullBuild build;
    int per_line;
    std::map<std::string, std::string> expected;  // declaration name -> chosen version
  };
  const std::vector<Case> cases = {
      {"AGP 8.5.0, three releases a line",
       {"8.5.0", "2.0.20", "8.7", "34", "17.0.2"},
       3,
       {{kAgp, "9.1.0"},
        {"org.jetbrains.kotlin.android", "2.4.2"},
        {"android.compileSdk", "36"},
        {"gradle", "9.5"},
        {"jdk", "25.0.2+9"}}},
      // 9.3.1, the highest AGP that Kotlin 2.4.20 is documented with, lies below sixty releases
      // of lines the rules do not cover with it.
      {"a verified build, thirty releases a line",
       {"9.3.0", "2.4.20", "9.6.0", "35", "17.0.2"},
       30,
       {{kAgp, "9.3.1"},
        {"org.jetbrains.kotlin.android", "2.4.20"},
        {"android.compileSdk", "37"},
        {"gradle", "9.7"},
        {"jdk", "25.0.29+36"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gradle::ProjectModel model;
    std::vector<CompatibleCandidate> candidates;
    const auto lists = published(c.per_line);
    const auto declarations = full_build_declarations(c.build);
    for (std::size_t i = 0; i < declarations.size(); ++i) {
      const auto& [path, d] = declarations[i];
      add_pin(model, path, d);
      candidates.push_back({path, d, from_pin(lists[i], d.current), i, 0});
    }
    auto s = search(model, candidates);
    ASSERT_TRUE(s.found);
    std::map<std::string, std::string> chosen;
    for (const auto& [k, version] : s.assignment) chosen[candidates[k].declaration.name] = version;
    EXPECT_EQ(chosen, c.expected);
    EXPECT_LT(s.steps, kSearchStepLimit / 8);
  }
}

TEST(CompatibleSearch, ASearchWithoutAnswerEndsWithoutSpendingTheBudget) {
  // Without a JDK pin no combination is ever verified; with one too old for every AGP offered each
  // AGP version ends at once.
  gradle::ProjectModel no_jdk;
  add_pin(no_jdk, "/p/settings.gradle.kts", agp_decl());
  add_pin(no_jdk, "/p/gradle/wrapper/gradle-wrapper.properties", gradle_decl());
  std::vector<std::string> agp, gradle;
  for (int i = 80; i >= 0; --i) {
    agp.push_back("8.13." + std::to_string(i));
    gradle.push_back("8.13." + std::to_string(i));
  }
  auto s = search(no_jdk, agp_and_gradle(agp, gradle));
  EXPECT_FALSE(s.found);
  EXPECT_EQ(s.steps, 0u);

  s = search(android_build("11"), agp_and_gradle(agp, gradle));
  EXPECT_FALSE(s.found);
  EXPECT_EQ(s.steps, 0u);
}

TEST(CompatibleSearch, EachMemberIsAssignedItsOwnSpelling) {
  // Two modules of one build apply AGP, each with its own repository's spelling.
  gradle::ProjectModel model = android_build();
  add_pin(model, "/p/app/build.gradle.kts", agp_decl());
  std::vector<CompatibleCandidate> candidates = agp_and_gradle({"8.13.0", "8.5.0"}, {"8.13", "8.7"});
  candidates.push_back({"/p/app/build.gradle.kts", agp_decl(), {"v8.13", "v8.5"}, 2, 0});
  auto s = search(model, candidates);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.assignment, (Assignment{{0, "8.13"}, {1, "8.13.0"}, {2, "v8.13"}}));
}

// The versions the search tries for `members` when they form one group.
std::vector<std::string> group_candidates(std::span<const std::size_t> members,
                                          std::span<const CompatibleCandidate> candidates) {
  const CompatibilitySubject build{{}, {members.begin(), members.end()}};
  const std::vector<CandidateGroup> groups =
      build_candidate_groups(candidates, std::span(&build, 1), builtin());
  return groups.empty() ? std::vector<std::string>{} : groups.front().candidates;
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

  // Versions the rules judge alike are tried once, the highest of them: every AGP 8.6 release
  // above 8.6.0 (the floor of SDK 35) ends as 8.6.99 would.
  std::vector<CompatibleCandidate> many{{"/a", agp_decl(), {}, 0, 0}};
  for (int i = 99; i >= 0; --i) many[0].published.push_back("8.6." + std::to_string(i));
  many[0].published.push_back("8.5.0");
  const std::size_t one[] = {0};
  EXPECT_EQ(group_candidates(one, many), (std::vector<std::string>{"8.6.99", "8.6.0", "8.5.0"}));

  // More than 64 kinds of version: those the rules cover first (the AGP lines 8.5 to 8.13, below
  // a hundred lines they do not know), then the highest others, tried highest first.
  many[0].published.clear();
  for (int line = 99; line >= 0; --line) many[0].published.push_back("10." + std::to_string(line) + ".0");
  for (int line = 13; line >= 6; --line) many[0].published.push_back("8." + std::to_string(line) + ".3");
  many[0].published.push_back("8.5.0");
  auto list = group_candidates(one, many);
  ASSERT_EQ(list.size(), kGroupCandidateLimit);
  EXPECT_EQ(list.front(), "10.99.0");
  EXPECT_EQ(list[54], "10.45.0");
  EXPECT_EQ(list[55], "8.13.3");
  EXPECT_EQ(list.back(), "8.5.0");

  // The current version stays possible when more than 64 kinds lie above it.
  many[0].declaration.current = "9.5.0";
  many[0].published.resize(100);
  many[0].published.push_back("9.5.0");
  list = group_candidates(one, many);
  ASSERT_EQ(list.size(), kGroupCandidateLimit + 1);
  EXPECT_EQ(list.front(), "10.99.0");
  EXPECT_EQ(list[kGroupCandidateLimit - 1], "10.36.0");
  EXPECT_EQ(list.back(), "9.5.0");
}

TEST(CompatibleSearch, VersionTextsOfPins) {
  const CompatibleCandidate jdk17{"/.tool-versions", jdk_decl("17"), {}, 0, 0};
  const CompatibleCandidate jdk21{"/.tool-versions", jdk_decl("21.0"), {}, 0, 0};
  const CompatibleCandidate gradle{"/w", gradle_decl(), {}, 0, 0};
  EXPECT_EQ(compatible_version_text(jdk17, "21.0.4"), "21");
  EXPECT_EQ(compatible_version_text(jdk21, "23.0.2"), "23.0");
  EXPECT_EQ(compatible_version_text(gradle, "8.13.1"), "8.13.1");
  EXPECT_EQ(parse_candidate_version("v8.6"), parse_candidate_version("8.6.0+build"));
  EXPECT_NE(parse_candidate_version("8.6.0-rc1"), parse_candidate_version("8.6.0"));
  EXPECT_EQ(parse_candidate_version("latest"), parse_candidate_version("8.+"));
  EXPECT_EQ(compat_key_rank("org.jetbrains.kotlin.android"), 1);
  EXPECT_EQ(compat_key_rank("android.compileSdk"), 4);
}

}  // namespace
}  // namespace quillrake::compat
