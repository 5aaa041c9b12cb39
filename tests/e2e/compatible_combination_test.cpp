// `--compatible` on Android builds written the way Android projects write them: a version catalog
// whose entries serve several plugins and libraries, the wrapper, a JDK pin and an SDK level. A
// verified combination is written whole, with everything that shares its versions, or not at all;
// and the search finds one however long the release lists and however many builds share a pin.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;
using Json = nlohmann::json;

namespace {

const std::string kGoogle = "/dl/android/maven2/";
const std::string kCentral = "/maven2/";

e2e::Route metadata_route(std::string host, std::string path, const std::vector<std::string>& versions) {
  e2e::Route r;
  r.host = std::move(host);
  r.path = std::move(path);
  r.headers = {{"Content-Type", "application/xml"}};
  r.body = "<metadata><versioning><versions>\n";
  for (const auto& v : versions) r.body += "<version>" + v + "</version>\n";
  r.body += "</versions></versioning></metadata>\n";
  return r;
}

e2e::Route gradle_versions(const std::vector<std::string>& versions) {
  Json list = Json::array();
  for (const auto& v : versions) list.push_back({{"version", v}, {"snapshot", false}});
  return e2e::json_route("services.gradle.org", "/versions/all", list);
}

e2e::Route jdk_versions(const std::vector<std::string>& versions) {
  Json list = Json::array();
  for (const auto& v : versions) list.push_back({{"semver", v}});
  e2e::Route r = e2e::json_route("api.adoptium.net", "/v3/info/release_versions", {{"versions", list}});
  r.any_query = true;
  return r;
}

e2e::Route android_levels(const std::vector<int>& levels) {
  e2e::Route r;
  r.host = "dl.google.com";
  r.path = "/android/repository/repository2-1.xml";
  r.body = "<sdk:sdk-repository>\n";
  for (int level : levels)
    r.body += "<remotePackage path=\"platforms;android-" + std::to_string(level) + "\"></remotePackage>\n";
  r.body += "</sdk:sdk-repository>\n";
  return r;
}

// A build as the templates write it: the catalog's `agp` and `kotlin` entries each serve more than
// one declaration; `agp_users` adds plugin lines written with `agp`.
e2e::Files catalog_build(const std::string& agp_users = "", const std::string& wrapper_extra = "") {
  return {
      {"settings.gradle.kts",
       "pluginManagement {\n    repositories {\n        google()\n        mavenCentral()\n"
       "        gradlePluginPortal()\n    }\n}\n"
       "dependencyResolutionManagement {\n    repositories {\n        google()\n        mavenCentral()\n"
       "    }\n}\nrootProject.name = \"demo\"\ninclude(\":app\")\n"},
      {"gradle/libs.versions.toml",
       "[versions]\nagp = \"8.4.0\"\nkotlin = \"2.0.0\"\n\n[libraries]\n"
       "kotlin-stdlib = { group = \"org.jetbrains.kotlin\", name = \"kotlin-stdlib\", version.ref = "
       "\"kotlin\" "
       "}\n\n[plugins]\n"
       "android-application = { id = \"com.android.application\", version.ref = \"agp\" }\n" +
           agp_users +
           "kotlin-android = { id = \"org.jetbrains.kotlin.android\", version.ref = \"kotlin\" }\n"},
      {"build.gradle.kts",
       "plugins {\n    alias(libs.plugins.android.application) apply false\n"
       "    alias(libs.plugins.kotlin.android) apply false\n}\n"},
      {"app/build.gradle.kts",
       "plugins {\n    alias(libs.plugins.android.application)\n    alias(libs.plugins.kotlin.android)\n}\n"
       "android {\n    compileSdk = 35\n}\n"
       "dependencies {\n    implementation(libs.kotlin.stdlib)\n}\n"},
      {"gradle/wrapper/gradle-wrapper.properties",
       "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.6-bin.zip\n" + wrapper_extra},
      {".tool-versions", "java 17.0.2\n"},
  };
}

// Under the built-in rules the one verified combination above the build is AGP 8.13.2, Kotlin
// 2.3.21, Gradle 9.3.0, JDK 25 and SDK 36; each library and plugin takes its latest alone.
e2e::Scenario catalog_sources(const std::vector<std::string>& test_plugin = {"8.4.0", "8.13.2", "9.1.0"}) {
  e2e::Scenario s;
  s.routes.push_back(metadata_route("dl.google.com",
                                    kGoogle + "com/android/tools/build/gradle/maven-metadata.xml",
                                    {"8.4.0", "8.13.2", "9.1.0"}));
  s.routes.push_back(metadata_route(
      "dl.google.com", kGoogle + "com/android/test/com.android.test.gradle.plugin/maven-metadata.xml",
      test_plugin));
  s.routes.push_back(metadata_route("repo.maven.apache.org",
                                    kCentral + "org/jetbrains/kotlin/kotlin-gradle-plugin/maven-metadata.xml",
                                    {"2.0.0", "2.3.21", "2.4.20"}));
  s.routes.push_back(metadata_route("repo.maven.apache.org",
                                    kCentral + "org/jetbrains/kotlin/kotlin-stdlib/maven-metadata.xml",
                                    {"2.0.0", "2.3.21", "2.4.20"}));
  s.routes.push_back(gradle_versions({"9.3.0", "8.6"}));
  s.routes.push_back(jdk_versions({"25.0.1+8", "17.0.2+8"}));
  s.routes.push_back(android_levels({35, 36}));
  return s;
}

constexpr const char* kTestPlugin = "android-test = { id = \"com.android.test\", version.ref = \"agp\" }\n";

struct Row {
  std::string line;  // "manifest name from status to compatible"
  std::string reason, compatibility;
};

std::vector<Row> rows_of(const std::string& json_text) {
  std::vector<Row> rows;
  const auto doc = nlohmann::ordered_json::parse(json_text);
  const auto lines = e2e::row_lines(doc, {"manifest", "name", "from", "status", "to", "compatible"});
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& r = doc[i];
    rows.push_back({lines[i], r.at("reason").is_null() ? "" : r.at("reason").get<std::string>(),
                    r.at("compatibility").is_null() ? "" : r.at("compatibility").get<std::string>()});
  }
  return rows;
}

std::vector<std::string> lines_of(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.line);
  return out;
}

}  // namespace

TEST(CompatibleCombination, IsWrittenWholeWithWhatSharesItsVersionsAndVerifiedAfterwards) {
  // The Kotlin plugin shares `kotlin` with the standard library, which alone would go to 2.4.20;
  // AGP shares `agp` with the test plugin in the second build. Both move with the combination.
  e2e::FakeInternet net(catalog_sources());
  for (const std::string& agp_users : {std::string(), std::string(kTestPlugin)}) {
    SCOPED_TRACE(agp_users.empty() ? "kotlin shared with a library" : "agp shared with com.android.test");
    e2e::Project p(catalog_build(agp_users));
    auto r = p.run(net, {"--deep", "--compatible", "-u", "--format", "json"});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    std::vector<std::string> expected{
        // shown as it is written, without the build of the release
        ".tool-versions jdk 17.0.2 update 25.0.1 25.0.1",
        "app/build.gradle.kts android.compileSdk 35 update 36 36",
        "gradle/libs.versions.toml org.jetbrains.kotlin:kotlin-stdlib 2.0.0 update 2.3.21 2.3.21",
        "gradle/libs.versions.toml com.android.application 8.4.0 update 8.13.2 8.13.2",
        "gradle/libs.versions.toml org.jetbrains.kotlin.android 2.0.0 update 2.3.21 2.3.21",
        // the catalog's entries once more, as the app module uses them
        "gradle/libs.versions.toml com.android.application 8.4.0 update 8.13.2 8.13.2",
        "gradle/libs.versions.toml org.jetbrains.kotlin.android 2.0.0 update 2.3.21 2.3.21",
        "gradle/wrapper/gradle-wrapper.properties gradle 8.6 update 9.3.0 9.3.0",
    };
    if (!agp_users.empty())
      expected.insert(expected.begin() + 4,
                      "gradle/libs.versions.toml com.android.test 8.4.0 update 8.13.2 8.13.2");
    const auto rows = rows_of(r.out);
    EXPECT_EQ(lines_of(rows), expected) << r.describe();
    for (const auto& row : rows)
      if (!row.compatibility.empty()) {
        EXPECT_TRUE(row.compatibility.starts_with("verified:")) << row.line;
      }

    EXPECT_EQ(p.dir.read("gradle/libs.versions.toml").substr(0, 45),
              "[versions]\nagp = \"8.13.2\"\nkotlin = \"2.3.21\"\n\n");
    EXPECT_EQ(p.dir.read("gradle/wrapper/gradle-wrapper.properties"),
              "distributionUrl=https\\://services.gradle.org/distributions/gradle-9.3.0-bin.zip\n");
    EXPECT_EQ(p.dir.read(".tool-versions"), "java 25.0.1\n");
    EXPECT_NE(p.dir.read("app/build.gradle.kts").find("compileSdk = 36\n"), std::string::npos);

    // A second look finds the written set verified and nothing left to do.
    r = p.check(net, {"--deep", "--compatible", "--format", "json"});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    for (const auto& row : rows_of(r.out)) {
      EXPECT_NE(row.line.find(" current - "), std::string::npos) << row.line;
      if (!row.compatibility.empty()) {
        EXPECT_TRUE(row.compatibility.starts_with("verified:")) << row.line;
      }
    }
    // What is written is no suggestion any more: the table offers nothing to apply.
    for (const auto& args :
         {std::vector<std::string>{"--deep"}, std::vector<std::string>{"--deep", "--compatible"}}) {
      r = p.check(net, args);
      ASSERT_TRUE(r.exited(0)) << r.describe();
      EXPECT_EQ(r.out.find("verified combination candidate="), std::string::npos) << r.describe();
    }
  }
}

TEST(CompatibleCombination, NothingOfItIsWrittenWhenItCannotBeWrittenWhole) {
  struct Case {
    std::string name;
    std::string agp_users, wrapper_extra;
    std::vector<std::string> test_plugin;
    std::string reason;  // of every coupled row
  };
  const std::vector<Case> cases = {
      // The wrapper pins a checksum, and the new distribution's cannot be had.
      {"the new Gradle's checksum cannot be prepared",
       "",
       "distributionSha256Sum=0000000000000000000000000000000000000000000000000000000000000000\n",
       {"8.4.0", "8.13.2", "9.1.0"},
       "verified combination withheld: gradle 8.6 -> 9.3.0 in gradle/wrapper/gradle-wrapper.properties: "
       "integrity preparation failed: "},
      // What shares `agp` has no release the combination could use: AGP stays, and so does the
      // rest, as the current versions already conflict.
      {"the test plugin has no release beside AGP 8.13.2",
       kTestPlugin,
       "",
       {"8.4.0", "8.13.0"},
       "conflict: android.compileSdk 35 requires AGP >= 8.6.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::FakeInternet net(catalog_sources(c.test_plugin));
    e2e::Project p(catalog_build(c.agp_users, c.wrapper_extra));
    const auto before = p.dir.snapshot();
    auto r = p.run(net, {"--deep", "--compatible", "-u", "--format", "json"});
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
    EXPECT_EQ(p.dir.snapshot(), before) << r.describe();
    for (const auto& row : rows_of(r.out)) {
      if (row.compatibility.empty()) continue;  // the library and the test plugin
      // Nothing claims a verified combination that was not written.
      EXPECT_TRUE(row.line.ends_with(" -")) << row.line;
      EXPECT_TRUE(row.reason.starts_with(c.reason)) << row.line << ": " << row.reason;
    }
  }
}

namespace {

// `per_line` releases of each line, highest first; Gradle's first of a line is written bare.
std::vector<std::string> releases(const std::string& major, int from, int to, int per_line,
                                  bool bare_first = false) {
  std::vector<std::string> out;
  for (int minor = to; minor >= from; --minor) {
    const std::string line = major + "." + std::to_string(minor);
    for (int p = per_line - 1; p >= 0; --p)
      out.push_back(p == 0 && bare_first ? line : line + "." + std::to_string(p));
  }
  return out;
}

// The plugin portal publishes `per_line` releases of AGP 8.5 to 9.`last_agp`, Kotlin 2.0 to 2.5
// and Gradle 8.7 to 9.`last_gradle`; Adoptium as many of each JDK major, Google the levels 34 to
// 37.
e2e::Scenario long_lists(int per_line, int last_agp, int last_gradle, const std::vector<int>& jdk_majors) {
  e2e::Scenario s;
  auto agp = releases("9", 0, last_agp, per_line);
  const auto agp8 = releases("8", 5, 13, per_line);
  agp.insert(agp.end(), agp8.begin(), agp8.end());
  auto gradle = releases("9", 0, last_gradle, per_line, true);
  const auto gradle8 = releases("8", 7, 14, per_line, true);
  gradle.insert(gradle.end(), gradle8.begin(), gradle8.end());
  std::vector<std::string> jdk;
  for (int major : jdk_majors)
    for (int p = per_line - 1; p >= 0; --p)
      jdk.push_back(std::to_string(major) + ".0." + std::to_string(p) + "+" + std::to_string(7 + p));
  s.routes.push_back(
      metadata_route("plugins.gradle.org", "/m2/com/android/tools/build/gradle/maven-metadata.xml", agp));
  s.routes.push_back(metadata_route("plugins.gradle.org",
                                    "/m2/org/jetbrains/kotlin/kotlin-gradle-plugin/maven-metadata.xml",
                                    releases("2", 0, 5, per_line)));
  s.routes.push_back(gradle_versions(gradle));
  s.routes.push_back(jdk_versions(jdk));
  s.routes.push_back(android_levels({34, 35, 36, 37}));
  return s;
}

// AGP 8.5.0, Kotlin 2.0.20, Gradle 8.7, SDK 34 from the plugin portal, under `dir`.
void add_build(e2e::Files& files, const std::string& dir) {
  files[dir + "settings.gradle.kts"] =
      "pluginManagement {\n    repositories {\n        gradlePluginPortal()\n    }\n}\ninclude(\":app\")\n";
  files[dir + "build.gradle.kts"] =
      "plugins {\n    id(\"com.android.application\") version \"8.5.0\" apply false\n"
      "    id(\"org.jetbrains.kotlin.android\") version \"2.0.20\" apply false\n}\n";
  files[dir + "app/build.gradle.kts"] = "android {\n    compileSdk = 34\n}\n";
  files[dir + "gradle/wrapper/gradle-wrapper.properties"] =
      "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.7-bin.zip\n";
}

// Each coupled row as "manifest name compatible".
std::vector<std::string> suggestions(const std::string& json_text) {
  return e2e::row_lines(nlohmann::ordered_json::parse(json_text), {"manifest", "name", "compatible"});
}

}  // namespace

TEST(CompatibleCombination, LongReleaseListsStillLeadToTheCoveredCombination) {
  // Three hundred releases a line: the highest of AGP (9.4), Kotlin (2.5), Gradle (9.8) and the
  // JDK (27) lie outside what the rules cover together.
  e2e::Files files;
  add_build(files, "");
  files[".tool-versions"] = "java 17.0.2\n";
  e2e::Project p(files);
  e2e::FakeInternet net(long_lists(300, 4, 8, {27, 26, 25, 21, 17}));
  auto r = p.check(net, {"--deep", "--format", "json"});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
  EXPECT_EQ(suggestions(r.out), (std::vector<std::string>{
                                    ".tool-versions jdk 26.0.299",
                                    "app/build.gradle.kts android.compileSdk 37",
                                    "build.gradle.kts com.android.application 9.3.1",
                                    "build.gradle.kts org.jetbrains.kotlin.android 2.4.20",
                                    "gradle/wrapper/gradle-wrapper.properties gradle 9.7",
                                }))
      << r.describe();
}

TEST(CompatibleCombination, EveryBuildBelowOneJdkPinGetsItsAnswer) {
  // Forty builds joined through the one JDK pin above them are one search, with a budget for each.
  e2e::Files files{{".tool-versions", "java 17.0.2\n"}};
  for (int b = 0; b < 40; ++b) add_build(files, "builds/b" + std::to_string(b) + "/");
  e2e::Project p(files);
  e2e::FakeInternet net(long_lists(30, 5, 7, {25, 21, 17}));
  auto r = p.check(net, {"--deep", "--format", "json-report"});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
  const auto report = Json::parse(r.out);
  EXPECT_TRUE(report.at("diagnostics").empty()) << report.at("diagnostics").dump();
  std::map<std::string, std::set<std::string>> chosen;  // name -> the versions suggested
  for (const auto& row : report.at("items")) {
    ASSERT_FALSE(row.at("compatible").is_null()) << row.dump();
    chosen[row.at("name").get<std::string>()].insert(row.at("compatible").get<std::string>());
  }
  EXPECT_EQ(chosen, (std::map<std::string, std::set<std::string>>{
                        {"android.compileSdk", {"37"}},
                        {"com.android.application", {"9.3.1"}},
                        {"gradle", {"9.7"}},
                        {"jdk", {"25.0.29"}},
                        {"org.jetbrains.kotlin.android", {"2.4.20"}},
                    }));
}
