// Library versions from Maven metadata, read and ordered as Maven orders them: flavours such as -jre
// and -android are releases of their own family, release words are the release, a leading "v" is a
// spelling written only where the metadata lists it, and a metadata document is one root element.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

// Path prefix of Maven Central's repository layout on repo.maven.apache.org.
const std::string kCentral = "/maven2/";

// Serves body unchanged as the artifact's maven-metadata.xml; tests that need a malformed document
// call this directly instead of versions_route.
e2e::Route metadata_route(const std::string& coordinate_path, std::string body) {
  e2e::Route r;
  r.host = "repo.maven.apache.org";
  r.path = kCentral + coordinate_path + "/maven-metadata.xml";
  r.headers = {{"Content-Type", "application/xml"}};
  r.body = std::move(body);
  return r;
}

// Well-formed metadata listing the given versions in the given order.
e2e::Route versions_route(const std::string& coordinate_path, std::initializer_list<const char*> versions) {
  return metadata_route(coordinate_path, e2e::maven_metadata(versions));
}

// Settings that point dependency resolution at Maven Central, so every lookup goes to
// metadata_route's host.
const std::string kSettings =
    "dependencyResolutionManagement { repositories { mavenCentral() } }\nrootProject.name = \"demo\"\n";

// Each row as "name from status to", a missing value as "-", and its reason apart.
std::vector<std::string> rows_of(const std::string& json_text) {
  // ordered_json keeps each row's keys in document order while row_lines joins the named fields.
  return e2e::row_lines(nlohmann::ordered_json::parse(json_text), {"name", "from", "status", "to"});
}

std::vector<std::string> reasons_of(const std::string& json_text) {
  return e2e::row_lines(nlohmann::ordered_json::parse(json_text), {"name", "reason"});
}

// A row of rows_of for a pin that moves to `to`, or stays without one.
std::string row(const char* name, const char* from, const char* to) {
  // row("a", "1.0", "1.1") gives "a 1.0 update 1.1"; row("a", "1.0", nullptr) gives "a 1.0 current
  // -".
  return std::string(name) + " " + from + " " + (to ? std::string("update ") + to : "current -");
}

}  // namespace

// 33.6.0-jre only moves within -jre and 31.0.1-android only within -android; for 6.4.4.Final,
// patch picks 6.4.10.Final, minor and latest skip 6.5.0.CR1 for 6.5.2.Final, and only greatest
// takes the pre-releases 33.8.0-rc1-jre and 7.0.0.Beta2.
TEST(MavenVersions, FlavoursAndReleaseWordsAtEveryLevel) {
  const e2e::Files files{
      {"settings.gradle.kts", kSettings},
      {"build.gradle.kts",
       "dependencies {\n"
       "    implementation(\"com.google.guava:guava:33.6.0-jre\")\n"
       "    implementation(\"com.google.guava:guava:31.0.1-android\")\n"
       "    implementation(\"org.hibernate.orm:hibernate-core:6.4.4.Final\")\n"
       "}\n"},
  };
  // The listing is not sorted (33.7.0-rc1-android precedes 33.7.0-android), so the outcome cannot
  // depend on list order.
  e2e::Scenario s;
  s.routes.push_back(
      versions_route("com/google/guava/guava",
                     {"31.0.1-android", "31.0.1-jre", "32.1.3-android", "32.1.3-jre", "33.6.0-android",
                      "33.6.0-jre", "33.7.0-rc1-android", "33.7.0-android", "33.7.0-jre", "33.8.0-rc1-jre"}));
  s.routes.push_back(
      versions_route("org/hibernate/orm/hibernate-core",
                     {"6.4.4.Final", "6.4.10.Final", "6.5.0.CR1", "6.5.2.Final", "7.0.0.Beta2"}));
  e2e::FakeInternet net(s);

  struct Case {
    const char* level;
    const char* jre;      // 33.6.0-jre moves to
    const char* android;  // 31.0.1-android moves to
    const char* final_;   // 6.4.4.Final moves to
  } cases[] = {
      {"patch", nullptr, nullptr, "6.4.10.Final"},
      {"minor", "33.7.0-jre", nullptr, "6.5.2.Final"},
      {"latest", "33.7.0-jre", "33.7.0-android", "6.5.2.Final"},
      {"greatest", "33.8.0-rc1-jre", "33.7.0-android", "7.0.0.Beta2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    // A fresh project per level because -u rewrites build.gradle.kts.
    e2e::Project p(files);
    auto r = p.run(net, {"-t", c.level, "-u", "--format", "json"});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(rows_of(r.out), (std::vector<std::string>{
                                  row("com.google.guava:guava", "33.6.0-jre", c.jre),
                                  row("com.google.guava:guava", "31.0.1-android", c.android),
                                  row("org.hibernate.orm:hibernate-core", "6.4.4.Final", c.final_),
                              }))
        << r.describe();
    // The text expected in the file: the new version when the pin moves, else the original.
    auto written = [](const char* from, const char* to) { return std::string(to ? to : from); };
    EXPECT_EQ(p.dir.read("build.gradle.kts"),
              "dependencies {\n"
              "    implementation(\"com.google.guava:guava:" +
                  written("33.6.0-jre", c.jre) +
                  "\")\n"
                  "    implementation(\"com.google.guava:guava:" +
                  written("31.0.1-android", c.android) +
                  "\")\n"
                  "    implementation(\"org.hibernate.orm:hibernate-core:" +
                  written("6.4.4.Final", c.final_) + "\")\n}\n");
  }
}

TEST(MavenVersions, AVersionIsWrittenOnlyAsTheMetadataListsIt) {
  const e2e::Files files{
      {"settings.gradle.kts", kSettings},
      {"gradle/libs.versions.toml",
       "[versions]\nvp = \"v0.26.0\"\n\n[libraries]\n"
       "vpre = { module = \"com.example.vpre:lib\", version.ref = \"vp\" }\n"
       "extractor = { module = \"com.example.jitpack:extractor\", version = \"v0.26.0\" }\n"},
      {"build.gradle.kts",
       "dependencies {\n"
       "    implementation(libs.vpre)\n"
       "    implementation(libs.extractor)\n"
       "    implementation(\"com.example.vpre:lib:v0.26.0\")\n"
       "    implementation(\"com.example.words:lib:1.0.0\")\n"
       "}\n"},
  };
  e2e::Scenario s;
  // The project moved from "v" tags to plain ones: 1.1.0 is the newest, and no v1.1.0 exists.
  s.routes.push_back(versions_route("com/example/vpre/lib", {"v0.26.0", "1.0.0", "1.1.0"}));
  // Every version with a "v", as JitPack publishes tags.
  s.routes.push_back(versions_route("com/example/jitpack/extractor", {"v0.26.0", "v0.27.0", "v0.27.1-rc1"}));
  // Only release words and no numbers, so this artifact has nothing to compare and its row fails.
  s.routes.push_back(versions_route("com/example/words/lib", {"latest", "stable"}));
  e2e::FakeInternet net(s);

  e2e::Project p(files);
  auto r = p.run(net, {"--deep", "-u", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  // vpre moves to the plain 1.1.0, the spelling the metadata lists, while extractor keeps its "v"
  // and goes to v0.27.0, passing over v0.27.1-rc1; vpre shows up once through the catalog and once
  // as a direct string.
  const std::vector<std::string> expected{
      "com.example.vpre:lib v0.26.0 update 1.1.0",
      "com.example.words:lib 1.0.0 failed -",
      "com.example.jitpack:extractor v0.26.0 update v0.27.0",
      "com.example.vpre:lib v0.26.0 update 1.1.0",
  };
  EXPECT_EQ(rows_of(r.out), expected) << r.describe();
  // The failure names the package, not the word "metadata".
  EXPECT_EQ(reasons_of(r.out)[1],
            "com.example.words:lib registry lookup failed for package `com.example.words:lib`: no supported "
            "published versions");
  // The catalog rewrite changes the shared vp entry in [versions] and the inline extractor
  // version, leaving the module lines untouched.
  EXPECT_EQ(p.dir.read("gradle/libs.versions.toml"),
            "[versions]\nvp = \"1.1.0\"\n\n[libraries]\n"
            "vpre = { module = \"com.example.vpre:lib\", version.ref = \"vp\" }\n"
            "extractor = { module = \"com.example.jitpack:extractor\", version = \"v0.27.0\" }\n");
  EXPECT_NE(p.dir.read("build.gradle.kts").find("\"com.example.vpre:lib:1.1.0\""), std::string::npos);
}

TEST(MavenVersions, AMetadataDocumentIsOneRootElement) {
  const e2e::Files files{
      {"settings.gradle.kts", kSettings},
      {"build.gradle.kts", "dependencies {\n    implementation(\"com.example:lib:1.0\")\n}\n"},
  };
  // A single valid document whose newest version is 1.1.
  const std::string one = e2e::maven_metadata({"1.0", "1.1"});
  struct Case {
    std::string body;
    const char* row;
  } cases[] = {
      {one + "<!-- mirrored -->\n", "com.example:lib 1.0 update 1.1"},
      // A second root would have had its 99.0 selected.
      {one + "<metadata><versioning><versions><version>99.0</version></versions></versioning></metadata>\n",
       "com.example:lib 1.0 failed -"},
  };
  // A trailing comment after the root is accepted and 1.1 is offered; a second metadata root makes
  // the whole lookup fail rather than contribute 99.0.
  for (const auto& c : cases) {
    e2e::Scenario s;
    s.routes.push_back(metadata_route("com/example/lib", c.body));
    e2e::FakeInternet net(s);
    e2e::Project p(files);
    auto r = p.check(net, {"--format", "json"});
    EXPECT_EQ(rows_of(r.out), std::vector<std::string>{c.row}) << r.describe();
    // Only the failing case carries a parse reason to check.
    if (std::string_view(c.row).ends_with("failed -")) {
      EXPECT_NE(reasons_of(r.out)[0].find("trailing content after the document element"), std::string::npos)
          << r.describe();
    }
  }
}

// Jetty writes a date after each release (9.4.58.v20250814): no family of its own, so the plain
// release lines above it are offered, and every text written is the one the metadata lists.
TEST(MavenVersions, ADateAfterAReleaseHidesNoHigherRelease) {
  const e2e::Files files{
      {"settings.gradle.kts", kSettings},
      {"gradle/libs.versions.toml",
       "[versions]\njetty = \"9.4.58.v20250814\"\n\n[libraries]\n"
       "jetty-client = { module = \"org.eclipse.jetty:jetty-client\", version.ref = \"jetty\" }\n"},
      {"build.gradle.kts",
       "dependencies {\n"
       "    implementation(libs.jetty.client)\n"
       "    implementation(\"org.eclipse.jetty:jetty-server:9.4.57.v20241219\")\n"
       "}\n"},
  };
  // The 9.4 releases carry a date suffix; patch and minor move the server from 9.4.57.v20241219 to
  // 9.4.58.v20250814 and leave the client, already there, alone, while latest and greatest skip
  // 12.1.0.beta3 for 12.1.1.
  const auto jetty = {"9.4.56.v20240826", "9.4.57.v20241219", "9.4.58.v20250814", "10.0.24", "10.0.26",
                      "11.0.26",          "12.0.25",          "12.1.0.beta3",     "12.1.0",  "12.1.1"};
  e2e::Scenario s;
  s.routes.push_back(versions_route("org/eclipse/jetty/jetty-client", jetty));
  s.routes.push_back(versions_route("org/eclipse/jetty/jetty-server", jetty));
  e2e::FakeInternet net(s);

  struct Case {
    const char* level;
    const char* server;  // 9.4.57.v20241219 moves to
    const char* client;  // 9.4.58.v20250814 moves to
  } cases[] = {
      {"patch", "9.4.58.v20250814", nullptr},
      {"minor", "9.4.58.v20250814", nullptr},
      {"latest", "12.1.1", "12.1.1"},
      {"greatest", "12.1.1", "12.1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    e2e::Project p(files);
    auto r = p.run(net, {"--deep", "-t", c.level, "-u", "--format", "json"});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(rows_of(r.out), (std::vector<std::string>{
                                  row("org.eclipse.jetty:jetty-server", "9.4.57.v20241219", c.server),
                                  row("org.eclipse.jetty:jetty-client", "9.4.58.v20250814", c.client),
                              }))
        << r.describe();
    // The written text must include the date suffix exactly as the metadata lists it.
    EXPECT_NE(p.dir.read("build.gradle.kts").find(std::string("jetty-server:") + c.server + "\""),
              std::string::npos);
    EXPECT_NE(p.dir.read("gradle/libs.versions.toml")
                  .find(std::string("jetty = \"") + (c.client ? c.client : "9.4.58.v20250814") + "\""),
              std::string::npos);
  }
  // The table no longer calls the pin current.
  e2e::Project p(files);
  // A plain check on the same net must not print the all-current message now that 12.1.1 is
  // offered.
  auto table = p.check(net, {"--deep"});
  EXPECT_EQ(table.out.find("All dependencies match the latest package versions"), std::string::npos)
      << table.describe();
}

// A build of a pre-release family (a word glued to its number, 1.7.0-eap123) is never written over a
// release; a flavour keeps its numbers (groovy-3.0); a dated artifact is never offered to a numbered
// pin, and a leading zero hides no release.
TEST(MavenVersions, PreReleaseBuildsFlavoursAndDatedArtifactsAtEveryLevel) {
  const e2e::Files files{
      {"settings.gradle.kts", kSettings},
      {"gradle/libs.versions.toml",
       "[versions]\ncompose = \"1.6.0\"\n\n[libraries]\n"
       "compose-runtime = { module = \"org.jetbrains.compose.runtime:runtime\", version.ref = \"compose\" "
       "}\n"},
      {"build.gradle.kts",
       "dependencies {\n"
       "    implementation(libs.compose.runtime)\n"
       "    implementation(\"com.q:eap123:1.5.0\")\n"
       "    testImplementation(\"org.spockframework:spock-core:2.3-groovy-3.0\")\n"
       "    implementation(\"commons-collections:commons-collections:3.2.2\")\n"
       "    implementation(\"com.oracle.database.jdbc:ojdbc11:23.6.0.24.10\")\n"
       "    implementation(\"com.oracle.database.jdbc:ojdbc8:21.1.0.0\")\n"
       "}\n"},
  };
  e2e::Scenario s;
  // The dev build is listed alongside the release 1.6.0, and the compose pin stays current at
  // every level.
  s.routes.push_back(versions_route("org/jetbrains/compose/runtime/runtime", {"1.6.0-dev1340", "1.6.0"}));
  // 1.5.1-eap123 and 1.7.0-eap123 are never offered over the release 1.5.0; minor and above move
  // it to 1.6.0.
  s.routes.push_back(versions_route("com/q/eap123", {"1.5.0", "1.5.1-eap123", "1.6.0", "1.7.0-eap123"}));
  // The -groovy-3.0 flavour is kept: minor and above move 2.3-groovy-3.0 to 2.4-groovy-3.0, never
  // to a -groovy-4.0 version.
  s.routes.push_back(versions_route("org/spockframework/spock-core", {"2.3-groovy-3.0", "2.3-groovy-4.0",
                                                                      "2.4-groovy-3.0", "2.4-groovy-4.0"}));
  // The date-stamped versions sort numerically above 3.2.2, yet the pin stays current at every
  // level.
  s.routes.push_back(versions_route(
      "commons-collections/commons-collections",
      {"3.2.1", "3.2.2", "20030418.083655", "20031027.000000", "20040102.233541", "20040616"}));
  // Parts such as 25.01 keep their leading zero, and minor and above still reach 23.9.0.25.07;
  // patch offers nothing since no newer 23.6.0 release is listed.
  s.routes.push_back(versions_route("com/oracle/database/jdbc/ojdbc11",
                                    {"23.6.0.24.10", "23.7.0.25.01", "23.8.0.25.04", "23.9.0.25.07"}));
  s.routes.push_back(
      versions_route("com/oracle/database/jdbc/ojdbc8", {"21.1.0.0", "23.6.0.24.10", "23.9.0.25.07"}));
  e2e::FakeInternet net(s);

  struct Case {
    const char* level;
    const char* eap;    // 1.5.0 moves to
    const char* spock;  // 2.3-groovy-3.0 moves to
    const char* ojdbc;  // 23.6.0.24.10 moves to
    const char* pin21;  // 21.1.0.0 moves to
  } cases[] = {
      {"patch", nullptr, nullptr, nullptr, nullptr},
      {"minor", "1.6.0", "2.4-groovy-3.0", "23.9.0.25.07", nullptr},
      {"latest", "1.6.0", "2.4-groovy-3.0", "23.9.0.25.07", "23.9.0.25.07"},
      {"greatest", "1.6.0", "2.4-groovy-3.0", "23.9.0.25.07", "23.9.0.25.07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    e2e::Project p(files);
    auto r = p.run(net, {"--deep", "-t", c.level, "-u", "--format", "json"});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(rows_of(r.out), (std::vector<std::string>{
                                  row("com.q:eap123", "1.5.0", c.eap),
                                  row("org.spockframework:spock-core", "2.3-groovy-3.0", c.spock),
                                  row("commons-collections:commons-collections", "3.2.2", nullptr),
                                  row("com.oracle.database.jdbc:ojdbc11", "23.6.0.24.10", c.ojdbc),
                                  row("com.oracle.database.jdbc:ojdbc8", "21.1.0.0", c.pin21),
                                  row("org.jetbrains.compose.runtime:runtime", "1.6.0", nullptr),
                              }))
        << r.describe();
    // The catalog's compose entry is never rewritten to the dev build.
    EXPECT_NE(p.dir.read("gradle/libs.versions.toml").find("compose = \"1.6.0\""), std::string::npos);
    // The eap pin is written as 1.6.0 when it moves, otherwise left as 1.5.0.
    EXPECT_NE(p.dir.read("build.gradle.kts").find(std::string("eap123:") + (c.eap ? c.eap : "1.5.0") + "\""),
              std::string::npos);
  }
}
