// The coupled Gradle tools of a build are judged together from their pinned versions, even while
// the tool lookups themselves cannot answer, and the verdict reaches every coupled row.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

e2e::Files android_project(const std::string& agp, const std::string& gradle) {
  return {
      {"settings.gradle.kts", "rootProject.name = \"demo\"\n"},
      {"build.gradle.kts",
       "plugins {\n    id(\"com.android.application\") version \"" + agp + "\" apply false\n}\n"},
      {"gradle/wrapper/gradle-wrapper.properties",
       "distributionUrl=https\\://services.gradle.org/distributions/gradle-" + gradle + "-bin.zip\n"},
      {".tool-versions", "java 17\n"},
  };
}

struct Coupled {
  std::string name, status, compatibility;
  friend bool operator==(const Coupled&, const Coupled&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Coupled& c) {
    return os << "{" << c.name << ", " << c.status << ", " << c.compatibility << "}";
  }
};

std::vector<Coupled> coupled_rows(const std::string& json_text) {
  std::vector<Coupled> rows;
  for (const auto& r : nlohmann::json::parse(json_text)) {
    if (r.at("compatibility").is_null()) continue;
    rows.push_back({r.at("name"), r.at("status"), r.at("compatibility")});
  }
  return rows;
}

}  // namespace

TEST(CompatibilityCheck, VerdictOfThePinnedCombinationReachesTheRows) {
  const std::string verified = "verified: supported AGP/Gradle/Kotlin/JDK/SDK conditions checked";
  const std::string conflict = "conflict: AGP 8.5.0 requires Gradle >= 8.7";
  const std::string strict_gap =
      "unverified: strict compatibility blocks this combination; missing tool pins or combination outside "
      "documented compatibility coverage";
  struct Case {
    std::string name;
    std::string agp, gradle;
    std::vector<std::string> extra_args;
    std::vector<Coupled> expected;
  };
  const std::vector<Case> cases = {
      {"conflict",
       "8.5.0",
       "8.5",
       {},
       {{"jdk", "blocked", conflict},
        {"com.android.application", "blocked", conflict},
        {"gradle", "blocked", conflict}}},
      {"verified",
       "8.5.0",
       "8.7",
       {},
       {{"jdk", "failed", verified},
        {"com.android.application", "failed", verified},
        {"gradle", "failed", verified}}},
      {"strict blocks an uncovered combination",
       "9.5.0",
       "9.7.0",
       {"--strict-compatibility"},
       {{"jdk", "failed", strict_gap},
        {"com.android.application", "failed", strict_gap},
        {"gradle", "failed", strict_gap}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Project p(android_project(c.agp, c.gradle));
    e2e::FakeInternet net;
    std::vector<std::string> args{"--format", "json"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    auto r = p.check(net, args);
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
    EXPECT_EQ(coupled_rows(r.out), c.expected) << r.describe();
  }
}
