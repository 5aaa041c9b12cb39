// Gradle builds written the way Android projects write them: Kotlin's libraries beside the Kotlin
// plugin, a calendar-versioned BOM from the version catalog used through platform(...), and
// dependencies on other modules of the build.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

e2e::Route metadata_route(std::string host, std::string path, std::initializer_list<const char*> versions) {
  e2e::Route r;
  r.host = std::move(host);
  r.path = std::move(path);
  r.headers = {{"Content-Type", "application/xml"}};
  r.body = e2e::maven_metadata(versions);
  return r;
}

// Each row as "manifest name from status to compatibility", a missing value as "-".
std::vector<std::string> rows_of(const std::string& json_text) {
  return e2e::row_lines(nlohmann::ordered_json::parse(json_text),
                        {"manifest", "name", "from", "status", "to", "compatibility"});
}

constexpr const char* kKotlinLibraries =
    "dependencies {\n"
    "    implementation(\"org.jetbrains.kotlinx:kotlinx-coroutines-core:1.9.0\")\n"
    "    implementation(\"org.jetbrains.kotlin:kotlin-stdlib:2.0.0\")\n"
    "}\n";

e2e::Files kotlin_library_build(const std::string& plugins) {
  return {
      {"settings.gradle.kts",
       "dependencyResolutionManagement { repositories { mavenCentral() } }\nrootProject.name = \"demo\"\n"},
      {"build.gradle.kts", plugins + kKotlinLibraries},
  };
}

e2e::Scenario kotlin_metadata() {
  e2e::Scenario s;
  s.routes.push_back(metadata_route(
      "repo.maven.apache.org", "/maven2/org/jetbrains/kotlinx/kotlinx-coroutines-core/maven-metadata.xml",
      {"1.9.0", "1.10.1"}));
  s.routes.push_back(metadata_route("repo.maven.apache.org",
                                    "/maven2/org/jetbrains/kotlin/kotlin-stdlib/maven-metadata.xml",
                                    {"2.0.0", "2.1.0"}));
  return s;
}

}  // namespace

TEST(AndroidBuilds, KotlinLibrariesAreNotCoupledTools) {
  // Beside the Kotlin plugin, which is judged with the build's other tools, the libraries are
  // ordinary dependencies: no verdict, no block.
  {
    e2e::Project p(kotlin_library_build(
        "plugins {\n    id(\"org.jetbrains.kotlin.android\") version \"2.0.0\" apply false\n}\n"));
    e2e::FakeInternet net(kotlin_metadata());
    auto r = p.check(net, {"--format", "json"});
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
    const std::string gap =
        "unverified: missing tool pins or combination outside documented compatibility coverage; missing "
        "pins: Gradle, JDK";
    const std::vector<std::string> expected{
        "build.gradle.kts org.jetbrains.kotlinx:kotlinx-coroutines-core 1.9.0 update 1.10.1 -",
        "build.gradle.kts org.jetbrains.kotlin:kotlin-stdlib 2.0.0 update 2.1.0 -",
        "build.gradle.kts org.jetbrains.kotlin.android 2.0.0 failed - " + gap,
    };
    EXPECT_EQ(rows_of(r.out), expected) << r.describe();
  }
  // A build of libraries alone is complete, and strict compatibility lets their updates through.
  e2e::Project p(kotlin_library_build(""));
  e2e::FakeInternet net(kotlin_metadata());
  auto r = p.run(net, {"-u", "--strict-compatibility", "--fail-on-incomplete", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  const std::vector<std::string> expected{
      "build.gradle.kts org.jetbrains.kotlinx:kotlinx-coroutines-core 1.9.0 update 1.10.1 -",
      "build.gradle.kts org.jetbrains.kotlin:kotlin-stdlib 2.0.0 update 2.1.0 -",
  };
  EXPECT_EQ(rows_of(r.out), expected) << r.describe();
  EXPECT_EQ(p.dir.read("build.gradle.kts"),
            "dependencies {\n"
            "    implementation(\"org.jetbrains.kotlinx:kotlinx-coroutines-core:1.10.1\")\n"
            "    implementation(\"org.jetbrains.kotlin:kotlin-stdlib:2.1.0\")\n"
            "}\n");
}

TEST(AndroidBuilds, CatalogBomInAPlatformAndModuleDependencies) {
  const e2e::Files files{
      {"settings.gradle.kts",
       "dependencyResolutionManagement { repositories { google() } }\nrootProject.name = \"nia\"\n"
       "include(\":app\", \":core:model\", \":core:data\")\n"},
      {"gradle/libs.versions.toml",
       "[versions]\nandroidxComposeBom = \"2025.09.01\"\n\n[libraries]\n"
       "androidx-compose-bom = { group = \"androidx.compose\", name = \"compose-bom\", version.ref = "
       "\"androidxComposeBom\" }\n"},
      {"app/build.gradle.kts",
       "dependencies {\n"
       "    implementation(platform(libs.androidx.compose.bom))\n"
       "    implementation(projects.core.model)\n"
       "    implementation(project(\":core:data\"))\n"
       "}\n"},
      {"core/data/build.gradle.kts", "dependencies {\n    api(projects.core.model)\n}\n"},
  };
  e2e::Scenario s;
  // The BOM is versioned by date with fixed-width numbers: 2025.10.00 is the newest.
  s.routes.push_back(metadata_route("dl.google.com",
                                    "/dl/android/maven2/androidx/compose/compose-bom/maven-metadata.xml",
                                    {"2024.12.01", "2025.09.00", "2025.09.01", "2025.09.03", "2025.10.00"}));

  struct Case {
    const char* level;
    const char* selected;
  };
  for (const Case& c : {Case{"latest", "2025.10.00"}, Case{"patch", "2025.09.03"}}) {
    SCOPED_TRACE(c.level);
    e2e::Project p(files);
    e2e::FakeInternet net(s);
    auto r = p.run(net, {"--deep", "-t", c.level, "-u", "--fail-on-incomplete", "--format", "json"});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    // One row, the catalog's: neither the modules of the build nor the BOM's use is a row of its own.
    EXPECT_EQ(rows_of(r.out),
              (std::vector<std::string>{"gradle/libs.versions.toml androidx.compose:compose-bom "
                                        "2025.09.01 update " +
                                        std::string(c.selected) + " -"}))
        << r.describe();
    EXPECT_EQ(
        p.dir.read("gradle/libs.versions.toml"),
        "[versions]\nandroidxComposeBom = \"" + std::string(c.selected) +
            "\"\n\n[libraries]\n"
            "androidx-compose-bom = { group = \"androidx.compose\", name = \"compose-bom\", version.ref = "
            "\"androidxComposeBom\" }\n");
  }
}
