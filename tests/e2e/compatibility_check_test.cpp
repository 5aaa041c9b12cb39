// The coupled Gradle tools of a build are judged together from their pinned versions, even while
// the tool lookups themselves cannot answer, and the verdict reaches every coupled row.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;
using Json = nlohmann::json;

namespace {

// Builds a minimal Android build whose AGP version sits in the root plugins block, whose Gradle
// version sits in the wrapper's distributionUrl, and whose JDK is pinned to 17 in .tool-versions;
// a case leaves the JDK unpinned by erasing the ".tool-versions" key from the returned files.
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

// One JSON row cut down to the three fields the verdict touches; the defaulted == lets EXPECT_EQ
// compare whole vectors, and operator<< prints a readable row when they differ.
struct Coupled {
  std::string name, status, compatibility;
  friend bool operator==(const Coupled&, const Coupled&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Coupled& c) {
    return os << "{" << c.name << ", " << c.status << ", " << c.compatibility << "}";
  }
};

// Keeps only rows whose "compatibility" is not null, in the order the program printed them, so
// each expected list must follow that output order; at() throws when a row lacks one of the keys.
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
  const std::string no_jdk =
      "unverified: missing tool pins or combination outside documented compatibility coverage; missing pin: "
      "JDK";
  // jdk_pin defaults to true; the one case that sets it false expects no jdk row, only the plugin
  // and gradle rows with the "missing pin: JDK" verdict.
  struct Case {
    std::string name;
    std::string agp, gradle;
    std::vector<std::string> extra_args;
    std::vector<Coupled> expected;
    bool jdk_pin = true;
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
      // The verdict says which pin would let the rules judge the build.
      {"no JDK pin",
       "8.5.0",
       "8.7",
       {},
       {{"com.android.application", "failed", no_jdk}, {"gradle", "failed", no_jdk}},
       false},
  };
  // Each case gets a fresh project and a FakeInternet built without a scenario, so any verdict in
  // the rows has to come from the pinned versions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Files files = android_project(c.agp, c.gradle);
    if (!c.jdk_pin) files.erase(".tool-versions");
    e2e::Project p(files);
    e2e::FakeInternet net;
    std::vector<std::string> args{"--format", "json"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    auto r = p.check(net, args);
    // Blocked and failed rows still let the check finish, so exit codes 0 and 1 both pass; any
    // other code stops the case before its rows are compared.
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
    EXPECT_EQ(coupled_rows(r.out), c.expected) << r.describe();
  }
}

namespace {

// Google's Maven repository, the Gradle versions list, the Android levels and a JDK index whose
// releases carry build metadata, as Adoptium publishes them.
e2e::Scenario android_sources() {
  e2e::Scenario s;
  e2e::Route agp;
  agp.host = "dl.google.com";
  agp.path = "/dl/android/maven2/com/android/tools/build/gradle/maven-metadata.xml";
  agp.body = e2e::maven_metadata({"8.5.0", "9.0.0"});
  s.routes.push_back(agp);
  e2e::Route android;
  android.host = "dl.google.com";
  android.path = "/android/repository/repository2-1.xml";
  android.body =
      "<sdk:sdk-repository>\n"
      "<remotePackage path=\"platforms;android-34\"><display-name>API 34</display-name></remotePackage>\n"
      "<remotePackage path=\"platforms;android-35\"><display-name>API 35</display-name></remotePackage>\n"
      "</sdk:sdk-repository>\n";
  s.routes.push_back(android);
  s.routes.push_back(e2e::json_route("services.gradle.org", "/versions/all", Json::parse(R"([
        {"version": "9.1.0", "snapshot": false}, {"version": "8.7", "snapshot": false}])")));
  // The index spells each release with build metadata ("17.0.2+8"), while the pin in the project
  // has none; any_query makes the route answer whatever query string the lookup adds.
  e2e::Route jdk =
      e2e::json_route("api.adoptium.net", "/v3/info/release_versions", Json::parse(R"({"versions": [
        {"semver": "25.0.1+8"}, {"semver": "21.0.5+11"}, {"semver": "17.0.2+8"}]})"));
  jdk.any_query = true;
  s.routes.push_back(jdk);
  return s;
}

// The JDK pin is the full "17.0.2", which matches the index's "17.0.2+8" only once the build part
// is ignored.
e2e::Files android_build_with_jdk_pin() {
  return {
      {"settings.gradle.kts",
       "pluginManagement { repositories { google() } }\nrootProject.name = \"demo\"\n"},
      {"build.gradle.kts",
       "plugins {\n    id(\"com.android.application\") version \"8.5.0\"\n}\n"
       "android {\n    compileSdk = 34\n}\n"},
      {"gradle/wrapper/gradle-wrapper.properties",
       "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.7-bin.zip\n"},
      {".tool-versions", "java 17.0.2\n"},
  };
}

}  // namespace

TEST(CompatibilityCheck, PlainAndCompatibleRunsGiveAJdkPinOneSpelling) {
  e2e::FakeInternet net(android_sources());
  {
    // The release selected for the pin is the search's first JDK candidate: the highest
    // combination is verified in both, and the candidate is shown as it would be written.
    e2e::Project p(android_build_with_jdk_pin());
    auto r = p.check(net, {"--format", "json"});
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
    // Each line holds manifest, name, from, to and compatible. The jdk row goes from 17.0.2 to
    // 25.0.1 in both target columns, written without "+8", and its from value keeps the pin's
    // spelling.
    const std::vector<std::string> expected{
        ".tool-versions jdk 17.0.2 25.0.1 25.0.1",
        "build.gradle.kts com.android.application 8.5.0 9.0.0 9.0.0",
        "build.gradle.kts android.compileSdk 34 35 35",
        "gradle/wrapper/gradle-wrapper.properties gradle 8.7 9.1.0 9.1.0",
    };
    EXPECT_EQ(e2e::row_lines(nlohmann::ordered_json::parse(r.out),
                             {"manifest", "name", "from", "to", "compatible"}),
              expected)
        << r.describe();
  }
  // Both write the release as the pin spells versions: without a build part.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-u"}, std::vector<std::string>{"--compatible", "-u"}}) {
    // The trace shows the argument count: 1 for the plain update, 2 for the --compatible one.
    SCOPED_TRACE(args.size());
    e2e::Project p(android_build_with_jdk_pin());
    auto r = p.run(net, args);
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
    // Both updates write "25.0.1" with no build part, in the same form as the original pin, and
    // Gradle moves to 9.1.0 next to it.
    EXPECT_EQ(p.dir.read(".tool-versions"), "java 25.0.1\n") << r.describe();
    EXPECT_EQ(p.dir.read("gradle/wrapper/gradle-wrapper.properties"),
              "distributionUrl=https\\://services.gradle.org/distributions/gradle-9.1.0-bin.zip\n");
  }
}
