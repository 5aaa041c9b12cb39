// Gradle builds written the way Android projects write them: Kotlin's libraries beside the Kotlin
// plugin, a calendar-versioned BOM from the version catalog used through platform(...), dependencies
// on other modules of the build, SDK levels read from the catalog, the kotlin(...) and .version(...)
// plugin lines; a shared version that cannot move holds only its own consumers and says why, and a
// repository the scan cannot ask is named in the rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

// Each row as "manifest name from status to compatibility", a missing value as "-".
std::vector<std::string> rows_of(const std::string& json_text) {
  // ordered_json keeps the report's key order. The field list decides which columns appear and in
  // what order, so every expected string in this file ends with the compatibility text.
  return e2e::row_lines(nlohmann::ordered_json::parse(json_text),
                        {"manifest", "name", "from", "status", "to", "compatibility"});
}

// Two exact library coordinates and no plugin block. kotlin_library_build puts whatever plugin
// text it is given in front, so the same dependencies can be tested with and without the Kotlin
// plugin.
constexpr const char* kKotlinLibraries =
    "dependencies {\n"
    "    implementation(\"org.jetbrains.kotlinx:kotlinx-coroutines-core:1.9.0\")\n"
    "    implementation(\"org.jetbrains.kotlin:kotlin-stdlib:2.0.0\")\n"
    "}\n";

// Two files: settings that name Maven Central as the only dependency repository, and a build
// script made of the plugin text followed by kKotlinLibraries. Passing "" gives a build of
// libraries only.
e2e::Files kotlin_library_build(const std::string& plugins) {
  return {
      {"settings.gradle.kts",
       "dependencyResolutionManagement { repositories { mavenCentral() } }\nrootProject.name = \"demo\"\n"},
      {"build.gradle.kts", plugins + kKotlinLibraries},
  };
}

// The scenario publishes metadata only for the two libraries, not for the plugin. The newest
// version in each list, 1.10.1 and 2.1.0, is the "to" value the rows expect.
e2e::Scenario kotlin_metadata() {
  e2e::Scenario s;
  s.routes.push_back(e2e::maven_metadata_route(
      "repo.maven.apache.org", "/maven2/org/jetbrains/kotlinx/kotlinx-coroutines-core/maven-metadata.xml",
      {"1.9.0", "1.10.1"}));
  s.routes.push_back(e2e::maven_metadata_route(
      "repo.maven.apache.org", "/maven2/org/jetbrains/kotlin/kotlin-stdlib/maven-metadata.xml",
      {"2.0.0", "2.1.0"}));
  return s;
}

}  // namespace

TEST(AndroidBuilds, KotlinLibrariesAreNotCoupledTools) {
  // Beside the Kotlin plugin, which is judged with the build's other tools, the libraries are
  // ordinary dependencies: no verdict, no block.
  {
    // Applying the plugin with `apply false` still declares a version, so the plugin gets its own
    // row beside the two libraries.
    e2e::Project p(kotlin_library_build(
        "plugins {\n    id(\"org.jetbrains.kotlin.android\") version \"2.0.0\" apply false\n}\n"));
    e2e::FakeInternet net(kotlin_metadata());
    auto r = p.check(net, {"--format", "json"});
    // Either exit code is accepted; what is checked is the rows, not the status.
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
    // The project has no wrapper file and no JDK setting. Both pins are therefore missing, and the
    // plugin's compatibility cannot be judged.
    const std::string gap =
        "unverified: missing tool pins or combination outside documented compatibility coverage; missing "
        "pins: Gradle, JDK";
    // The two library rows carry "-" for compatibility; only the plugin row, with status failed,
    // carries the gap text.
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
  // Exit 0 is required despite --fail-on-incomplete and --strict-compatibility. With no plugin, no
  // tool combination is left unjudged, and -u then writes both updates.
  auto r = p.run(net, {"-u", "--strict-compatibility", "--fail-on-incomplete", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  const std::vector<std::string> expected{
      "build.gradle.kts org.jetbrains.kotlinx:kotlinx-coroutines-core 1.9.0 update 1.10.1 -",
      "build.gradle.kts org.jetbrains.kotlin:kotlin-stdlib 2.0.0 update 2.1.0 -",
  };
  EXPECT_EQ(rows_of(r.out), expected) << r.describe();
  // Only the two version texts change; the rest of the script is compared byte for byte.
  EXPECT_EQ(p.dir.read("build.gradle.kts"),
            "dependencies {\n"
            "    implementation(\"org.jetbrains.kotlinx:kotlinx-coroutines-core:1.10.1\")\n"
            "    implementation(\"org.jetbrains.kotlin:kotlin-stdlib:2.1.0\")\n"
            "}\n");
}

TEST(AndroidBuilds, CatalogBomInAPlatformAndModuleDependencies) {
  // Three modules and a catalog BOM reached through version.ref. The app depends on a module both
  // through a type-safe accessor and through project(":core:data"), and core/data uses api() on
  // another module.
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
  // Only Google's Maven repository publishes anything here: the BOM's metadata. The modules of the
  // build have no routes at all.
  e2e::Scenario s;
  // The BOM is versioned by date with fixed-width numbers: 2025.10.00 is the newest.
  s.routes.push_back(e2e::maven_metadata_route(
      "dl.google.com", "/dl/android/maven2/androidx/compose/compose-bom/maven-metadata.xml",
      {"2024.12.01", "2025.09.00", "2025.09.01", "2025.09.03", "2025.10.00"}));

  struct Case {
    const char* level;
    const char* selected;
  };
  // "latest" takes the last listed version. "patch" keeps the first two fields of the current
  // version and takes the highest third field among those, which passes over both the older
  // versions and the next month's.
  for (const Case& c : {Case{"latest", "2025.10.00"}, Case{"patch", "2025.09.03"}}) {
    SCOPED_TRACE(c.level);
    // A fresh project for each level, because -u rewrites the catalog. Reusing it would start the
    // second case from the version the first one wrote.
    e2e::Project p(files);
    e2e::FakeInternet net(s);
    // --deep scans every module's manifest, and -t picks the update level being traced.
    auto r = p.run(net, {"--deep", "-t", c.level, "-u", "--fail-on-incomplete", "--format", "json"});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    // One row, the catalog's: neither the modules of the build nor the BOM's use is a row of its own.
    EXPECT_EQ(rows_of(r.out),
              (std::vector<std::string>{"gradle/libs.versions.toml androidx.compose:compose-bom "
                                        "2025.09.01 update " +
                                        std::string(c.selected) + " -"}))
        << r.describe();
    // Only the [versions] entry changes; the [libraries] line that refers to it through
    // version.ref stays as written.
    EXPECT_EQ(
        p.dir.read("gradle/libs.versions.toml"),
        "[versions]\nandroidxComposeBom = \"" + std::string(c.selected) +
            "\"\n\n[libraries]\n"
            "androidx-compose-bom = { group = \"androidx.compose\", name = \"compose-bom\", version.ref = "
            "\"androidxComposeBom\" }\n");
  }
}

namespace {

constexpr const char* kMavenCentral = "repo.maven.apache.org";
constexpr const char* kPluginPortal = "plugins.gradle.org";

// The maven-metadata.xml documents of Maven Central and the plugin portal, by group path and
// artifact ("org/jetbrains/kotlin/kotlin-stdlib").
struct Published {
  const char* host;
  std::string artifact;
  std::initializer_list<const char*> versions;
};
e2e::Scenario published(std::initializer_list<Published> documents) {
  e2e::Scenario s;
  for (const auto& d : documents) {
    // Maven Central serves metadata under /maven2/ and every other host under /m2/. Only the two
    // hosts above are passed in, so the plugin portal always gets /m2/.
    const std::string root = std::string(d.host) == kMavenCentral ? "/maven2/" : "/m2/";
    s.routes.push_back(
        e2e::maven_metadata_route(d.host, root + d.artifact + "/maven-metadata.xml", d.versions));
  }
  return s;
}

// Each row as "manifest name from status to reason", a missing value as "-".
std::vector<std::string> rows_with_reasons(const std::string& json_text) {
  // The same row layout as rows_of, except that the last column is the reason, which explains
  // blocked, failed and unsupported rows.
  return e2e::row_lines(nlohmann::ordered_json::parse(json_text),
                        {"manifest", "name", "from", "status", "to", "reason"});
}

// Builds a fake SDK repository document on dl.google.com with one `platforms;android-N` package
// per level. The highest level listed is what SDK rows move to.
e2e::Route android_levels(std::initializer_list<int> levels) {
  e2e::Route r;
  r.host = "dl.google.com";
  r.path = "/android/repository/repository2-1.xml";
  r.body = "<sdk:sdk-repository>\n";
  for (int level : levels) {
    r.body += "<remotePackage path=\"platforms;android-" + std::to_string(level) + "\"><display-name>API " +
              std::to_string(level) + "</display-name></remotePackage>\n";
  }
  r.body += "</sdk:sdk-repository>\n";
  return r;
}

}  // namespace

TEST(AndroidBuilds, SdkLevelsReadFromTheCatalogAreTheCatalogsVersions) {
  // The catalog holds the SDK levels as version texts. The build script below only reads them
  // through libs.versions.X.get().toInt().
  const std::string catalog = "[versions]\ncompileSdk = \"34\"\ntargetSdk = \"34\"\nminSdk = \"24\"\n";
  e2e::Project p({
      {"settings.gradle.kts", "rootProject.name = \"demo\"\ninclude(\":app\")\n"},
      {"gradle/libs.versions.toml", catalog},
      {"app/build.gradle.kts",
       "android {\n"
       "    compileSdk = libs.versions.compileSdk.get().toInt()\n"
       "    defaultConfig {\n"
       "        minSdk = libs.versions.minSdk.get().toInt()\n"
       "        targetSdk = libs.versions.targetSdk.get().toInt()\n"
       "    }\n"
       "}\n"},
  });
  e2e::Scenario s;
  // Levels 34 and 35 are published, so compileSdk and targetSdk, both 34, can move to 35.
  s.routes.push_back(android_levels({34, 35}));
  e2e::FakeInternet net(s);
  auto r = p.run(net, {"-u", "--format", "json"});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
  // The levels are the catalog's versions: rows of the catalog, the catalog written when they move.
  const std::vector<std::string> expected{
      "gradle/libs.versions.toml android.compileSdk 34 update 35 -",
      "gradle/libs.versions.toml android.targetSdk 34 update 35 -",
      // Never looked up: the row says why, not that a lookup failed.
      "gradle/libs.versions.toml android.minSdk 24 unsupported - minSdk source is a supported-device range; "
      "preserved",
  };
  EXPECT_EQ(rows_with_reasons(r.out), expected) << r.describe();
  // compileSdk and targetSdk are written as 35 while minSdk keeps 24, since its row is unsupported
  // and preserved.
  EXPECT_EQ(p.dir.read("gradle/libs.versions.toml"),
            "[versions]\ncompileSdk = \"35\"\ntargetSdk = \"35\"\nminSdk = \"24\"\n");
}

namespace {

// The plugin and dependency lines of a Compose Multiplatform or Kotlin build, at the given versions.
std::string plugin_and_dependency_lines(const std::string& kotlin, const std::string& agp,
                                        const std::string& bom) {
  // The plugin block uses the kotlin("...") shorthand for two plugins and the .version("...") call
  // form for AGP. A local helper function calls add("qaImplementation", ...). A one-line
  // dependencies block uses a catalog accessor, and a second block has a platform(...) BOM and an
  // accessor followed by an exclude block. The test builds both the input and the expected output
  // with this function, so only the three version slots differ.
  return "plugins {\n"
         "    kotlin(\"jvm\") version \"" +
         kotlin +
         "\"\n"
         "    kotlin(\"plugin.serialization\") version \"" +
         kotlin +
         "\"\n"
         "    id(\"com.android.application\").version(\"" +
         agp +
         "\") apply false\n"
         "}\n"
         "fun DependencyHandler.qaImplementation(dependencyNotation: Any) = add(\"qaImplementation\", "
         "dependencyNotation)\n"
         "dependencies { implementation(libs.kotlin.stdlib) }\n"
         "dependencies {\n"
         "    implementation(platform(\"org.jetbrains.kotlin:kotlin-bom:" +
         bom +
         "\"))\n"
         "    implementation(libs.okhttp) { exclude(group = \"org.jetbrains.kotlin\") }\n"
         "}\n";
}

}  // namespace

TEST(AndroidBuilds, PluginAndDependencyLinesAsRealBuildsWriteThem) {
  // The settings name the plugin portal for plugins and Maven Central for dependencies, which
  // decides where each lookup below is routed.
  e2e::Project p({
      {"settings.gradle.kts",
       "pluginManagement { repositories { gradlePluginPortal() } }\n"
       "dependencyResolutionManagement { repositories { mavenCentral() } }\n"
       "rootProject.name = \"demo\"\n"},
      {"gradle/libs.versions.toml",
       "[libraries]\n"
       "kotlin-stdlib = \"org.jetbrains.kotlin:kotlin-stdlib:2.0.0\"\n"
       "okhttp = \"com.squareup.okhttp3:okhttp:4.12.0\"\n"},
      {"build.gradle.kts", plugin_and_dependency_lines("2.0.21", "8.5.0", "1.9.24")},
  });
  // The kotlin("jvm") shorthand is looked up as the kotlin-gradle-plugin artifact. The
  // serialization plugin is looked up through its plugin marker path, id/id.gradle.plugin, on the
  // portal. AGP's artifact is also served by the portal.
  e2e::FakeInternet net(published({
      {kPluginPortal, "org/jetbrains/kotlin/kotlin-gradle-plugin", {"2.0.21", "2.1.0"}},
      {kPluginPortal,
       "org/jetbrains/kotlin/plugin/serialization/org.jetbrains.kotlin.plugin.serialization.gradle.plugin",
       {"2.0.21", "2.1.0"}},
      {kPluginPortal, "com/android/tools/build/gradle", {"8.5.0", "8.7.0"}},
      {kMavenCentral, "org/jetbrains/kotlin/kotlin-bom", {"1.9.24", "2.1.0"}},
      {kMavenCentral, "org/jetbrains/kotlin/kotlin-stdlib", {"2.0.0", "2.1.0"}},
      {kMavenCentral, "com/squareup/okhttp3/okhttp", {"4.12.0", "5.0.0"}},
  }));
  auto r = p.run(net, {"-u", "--format", "json"});
  // Exit 0 is required even though three rows carry the unverified gap text.
  ASSERT_TRUE(r.exited(0)) << r.describe();
  // Kotlin's plugins and AGP are rows, judged together; the BOM is its coordinate; the aliases of a
  // one-line block and of a call with a configuration block are the catalog's rows; the helper
  // function declares nothing. Without a wrapper or a JDK pin the combination cannot be judged.
  const std::string gap =
      "unverified: missing tool pins or combination outside documented compatibility coverage; missing pins: "
      "Gradle, JDK";
  // The build script's rows come first, the BOM before the plugins, then the catalog's rows in the
  // order of its lines.
  const std::vector<std::string> expected{
      "build.gradle.kts org.jetbrains.kotlin:kotlin-bom 1.9.24 update 2.1.0 -",
      "build.gradle.kts org.jetbrains.kotlin.jvm 2.0.21 update 2.1.0 " + gap,
      "build.gradle.kts org.jetbrains.kotlin.plugin.serialization 2.0.21 update 2.1.0 " + gap,
      "build.gradle.kts com.android.application 8.5.0 update 8.7.0 " + gap,
      "gradle/libs.versions.toml org.jetbrains.kotlin:kotlin-stdlib 2.0.0 update 2.1.0 -",
      "gradle/libs.versions.toml com.squareup.okhttp3:okhttp 4.12.0 update 5.0.0 -",
  };
  EXPECT_EQ(rows_of(r.out), expected) << r.describe();
  // Both Kotlin plugins and the BOM become 2.1.0 and AGP becomes 8.7.0. The helper function and
  // the exclude block come out unchanged.
  EXPECT_EQ(p.dir.read("build.gradle.kts"), plugin_and_dependency_lines("2.1.0", "8.7.0", "2.1.0"));
  EXPECT_EQ(p.dir.read("gradle/libs.versions.toml"),
            "[libraries]\n"
            "kotlin-stdlib = \"org.jetbrains.kotlin:kotlin-stdlib:2.1.0\"\n"
            "okhttp = \"com.squareup.okhttp3:okhttp:5.0.0\"\n");
}

namespace {

// A catalog whose `kotlin` version serves the Kotlin plugin and Kotlin's standard library (and its
// reflection library), beside gson of its own version.
e2e::Files kotlin_catalog_build(bool reflect) {
  // With reflect set, kotlin-reflect joins kotlin-stdlib in reading version.ref "kotlin". No
  // metadata is published for it in the test below, so its lookups fail.
  const std::string kotlin_libraries =
      "kotlin-stdlib = { module = \"org.jetbrains.kotlin:kotlin-stdlib\", version.ref = \"kotlin\" }\n" +
      std::string(reflect
                      ? "kotlin-reflect = { module = \"org.jetbrains.kotlin:kotlin-reflect\", version.ref = "
                        "\"kotlin\" }\n"
                      : "");
  // The catalog's `kotlin` version is shared by the kotlin-jvm plugin and the Kotlin libraries;
  // gson has a version of its own.
  return {
      {"settings.gradle.kts",
       "pluginManagement { repositories { gradlePluginPortal() } }\n"
       "dependencyResolutionManagement { repositories { mavenCentral() } }\n"
       "rootProject.name = \"demo\"\n"},
      {"gradle/libs.versions.toml",
       "[versions]\nkotlin = \"2.0.0\"\ngson = \"2.11.0\"\n[libraries]\n" + kotlin_libraries +
           "gson = { module = \"com.google.code.gson:gson\", version.ref = \"gson\" }\n"
           "[plugins]\nkotlin-jvm = { id = \"org.jetbrains.kotlin.jvm\", version.ref = \"kotlin\" }\n"},
      {"build.gradle.kts",
       "plugins {\n    alias(libs.plugins.kotlin.jvm)\n}\n"
       "dependencies {\n    implementation(libs.kotlin.stdlib)\n" +
           std::string(reflect ? "    implementation(libs.kotlin.reflect)\n" : "") +
           "    implementation(libs.gson)\n}\n"},
  };
}

}  // namespace

TEST(AndroidBuilds, ASharedVersionHoldsOnlyItsConsumersAndSaysWhy) {
  // One FakeInternet serves both blocks. It has no route for kotlin-reflect and none for a Gradle
  // or JDK pin.
  e2e::FakeInternet net(published({
      {kPluginPortal, "org/jetbrains/kotlin/kotlin-gradle-plugin", {"2.0.0", "2.1.0"}},
      {kMavenCentral, "org/jetbrains/kotlin/kotlin-stdlib", {"2.0.0", "2.1.0"}},
      {kMavenCentral, "com/google/code/gson/gson", {"2.10.1", "2.11.0"}},
  }));
  {
    // Strict compatibility holds the Kotlin plugin, and with it the library of the same version
    // text; gson has nothing to do with it.
    e2e::Project p(kotlin_catalog_build(false));
    // gson is "current" because 2.11.0 is the highest version listed for it. The stdlib row and
    // the plugin row share the same held reason.
    auto r = p.check(net, {"--strict-compatibility", "--format", "json"});
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
    const std::string held =
        "shared version source `catalog:kotlin` has conflicting targets or filtered consumers; preserved";
    const std::vector<std::string> expected{
        "gradle/libs.versions.toml org.jetbrains.kotlin:kotlin-stdlib 2.0.0 blocked - " + held,
        "gradle/libs.versions.toml com.google.code.gson:gson 2.11.0 current - -",
        "gradle/libs.versions.toml org.jetbrains.kotlin.jvm 2.0.0 blocked - " + held,
    };
    EXPECT_EQ(rows_with_reasons(r.out), expected) << r.describe();
  }
  {
    // A consumer whose lookup fails holds the others of its version text, and the reason says so.
    e2e::Project p(kotlin_catalog_build(true));
    // Without strict compatibility, only the failed kotlin-reflect lookup holds the shared
    // version.
    auto r = p.check(net, {"--format", "json"});
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
    // Each repository's note is what that repository answered; the package is named once.
    const std::string held =
        "shared-source consumer of `catalog:kotlin` could not be checked; preserved: registry lookup failed "
        "for package `org.jetbrains.kotlin:kotlin-reflect`: HTTP 404 Not Found; HTTP 404 Not Found";
    // kotlin-reflect carries the same held reason as the others instead of a bare failure, and
    // gson is still unaffected.
    const std::vector<std::string> expected{
        "gradle/libs.versions.toml org.jetbrains.kotlin:kotlin-stdlib 2.0.0 blocked - " + held,
        "gradle/libs.versions.toml org.jetbrains.kotlin:kotlin-reflect 2.0.0 blocked - " + held,
        "gradle/libs.versions.toml com.google.code.gson:gson 2.11.0 current - -",
        "gradle/libs.versions.toml org.jetbrains.kotlin.jvm 2.0.0 blocked - " + held,
    };
    EXPECT_EQ(rows_with_reasons(r.out), expected) << r.describe();
  }
}

TEST(AndroidBuilds, AGroovyPropertyWithAnExcludedConsumerHoldsOnlyItsOwn) {
  // A Groovy ext property read by two coordinates through string interpolation, next to guava with
  // a literal version.
  e2e::Project p(e2e::Files{
      {"build.gradle",
       "ext.libv = '4.12'\n"
       "repositories { mavenCentral() }\n"
       "dependencies {\n"
       "    testImplementation \"junit:junit:$libv\"\n"
       "    testImplementation \"junit:junit-dep:$libv\"\n"
       "    implementation 'com.google.guava:guava:33.0.0-jre'\n"
       "}\n"},
  });
  e2e::FakeInternet net(published({
      {kMavenCentral, "junit/junit", {"4.12", "4.13.2"}},
      {kMavenCentral, "com/google/guava/guava", {"32.1.3-jre", "33.0.0-jre"}},
  }));
  // -x excludes junit:junit-dep. That consumer shares libv, so junit:junit is held at 4.12 even
  // though 4.13.2 is published.
  auto r = p.check(net, {"-x", "junit:junit-dep", "--format", "json"});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
  // The excluded junit-dep has no row; guava is current at the highest version listed.
  const std::vector<std::string> expected{
      "build.gradle com.google.guava:guava 33.0.0-jre current - -",
      "build.gradle junit:junit 4.12 blocked - shared version source `libv` has conflicting targets or "
      "filtered "
      "consumers; preserved",
  };
  EXPECT_EQ(rows_with_reasons(r.out), expected) << r.describe();
}

TEST(AndroidBuilds, RepositoriesTheScanCannotAskAreNamedInTheRows) {
  struct Case {
    const char* label;
    std::string repositories;
    std::string reason;
  };
  // Two repository declarations the scan cannot read: a content filter on google, and a maven URL
  // built by string interpolation, declared before a plain google().
  const Case cases[] = {
      {"google with a content filter",
       "        google {\n            content { includeGroupByRegex(\"androidx.*\") }\n        }\n",
       "unsupported Gradle repository content filters"},
      {"an interpolated URL",
       "        snapshotVersion?.let {\n"
       "            maven { url = uri(\"https://androidx.dev/snapshots/builds/$it/artifacts/repository\") }\n"
       "        }\n        google()\n",
       "unsupported dynamic Gradle Maven repository URL"},
  };
  e2e::Scenario s;
  // Only Google's Maven repository has metadata for core-ktx, and the expected row is still
  // failed, with the reason for the repository that could not be read.
  s.routes.push_back(e2e::maven_metadata_route(
      "dl.google.com", "/dl/android/maven2/androidx/core/core-ktx/maven-metadata.xml", {"1.13.1", "1.15.0"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    e2e::Project p({
        {"settings.gradle.kts",
         "dependencyResolutionManagement {\n    repositories {\n" + c.repositories + "    }\n}\n"},
        {"build.gradle.kts", "dependencies {\n    implementation(\"androidx.core:core-ktx:1.13.1\")\n}\n"},
    });
    e2e::FakeInternet net(s);
    auto r = p.check(net, {"--format", "json"});
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
    // The lookup fails closed, naming what the scan could not read instead of asking for an allowlist
    // entry that could not help; Google's repository is the one asked.
    EXPECT_EQ(
        rows_with_reasons(r.out),
        std::vector<std::string>{"build.gradle.kts androidx.core:core-ktx 1.13.1 failed - registry lookup "
                                 "failed for package `androidx.core:core-ktx`: " +
                                 c.reason})
        << r.describe();
    std::vector<std::string> hosts;
    for (const auto& req : net.requests()) hosts.push_back(req.host);
    // The list of hosts equals exactly {"dl.google.com"}, which proves that exactly one request
    // was made in all.
    EXPECT_EQ(hosts, std::vector<std::string>{"dl.google.com"}) << r.describe();
  }
}

TEST(AndroidBuilds, RepositoriesThatPublishAreNeverAsked) {
  struct Case {
    const char* label;
    std::string block;
  };
  // Three ways of declaring a publishing repository: a URL from a Gradle property, a literal URL,
  // and a repository inside a configure<PublishingExtension> block applied only with a plugin.
  const Case cases[] = {
      {"a URL read from a property",
       "publishing {\n    repositories {\n"
       "        maven { setUrl(providers.gradleProperty(\"internalUrl\")) }\n    }\n}\n"},
      {"a literal URL",
       "publishing {\n    repositories {\n"
       "        maven { url = uri(\"https://repo.example.com/releases\") }\n    }\n}\n"},
      {"the typed extension",
       "plugins.withId(\"com.vanniktech.maven.publish.base\") {\n"
       "    configure<PublishingExtension> {\n        repositories {\n"
       "            val internalUrl = providers.gradleProperty(\"internalUrl\")\n"
       "            maven {\n                name = \"internal\"\n                setUrl(internalUrl)\n"
       "            }\n        }\n    }\n}\n"},
  };
  const std::string dependencies =
      "dependencies {\n    implementation(\"com.google.code.gson:gson:2.9.0\")\n}\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // mavenCentral is the only repository for dependencies. The publishing block comes after the
    // dependencies, so the expected written file can append it unchanged.
    e2e::Project p({{"build.gradle.kts", "repositories { mavenCentral() }\n" + dependencies + c.block}});
    e2e::FakeInternet net(published({{kMavenCentral, "com/google/code/gson/gson", {"2.9.0", "2.10.1"}}}));
    auto r = p.run(net, {"-u", "--format", "json"});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(rows_with_reasons(r.out),
              std::vector<std::string>{"build.gradle.kts com.google.code.gson:gson 2.9.0 update 2.10.1 -"})
        << r.describe();
    // Every request must go to Maven Central, so no publishing repository is ever contacted for a
    // lookup.
    for (const auto& req : net.requests()) EXPECT_EQ(req.host, kMavenCentral) << req.target;
    EXPECT_EQ(p.dir.read("build.gradle.kts"),
              "repositories { mavenCentral() }\n"
              "dependencies {\n    implementation(\"com.google.code.gson:gson:2.10.1\")\n}\n" +
                  c.block);
  }
}

TEST(AndroidBuilds, EveryLiteralRepositorySpellingIsAskedOnceAllowed) {
  const std::string dependencies = "dependencies {\n    implementation(\"com.github.x:lib:1.0.0\")\n}\n";
  e2e::Scenario s;
  // The metadata route is put at jitpack.io's root path, with no /maven2/ or /m2/ prefix.
  s.extra_hosts = {"jitpack.io"};
  s.routes.push_back(
      e2e::maven_metadata_route("jitpack.io", "/com/github/x/lib/maven-metadata.xml", {"1.0.0", "1.1.0"}));
  struct Case {
    const char* file;
    const char* repository;
  };
  // The same literal URL written in each Kotlin and Groovy spelling that a maven repository
  // accepts. Each one must be recognized as the same endpoint.
  const Case cases[] = {
      {"build.gradle.kts", "maven(\"https://jitpack.io\")"},
      {"build.gradle.kts", "maven(url = \"https://jitpack.io\")"},
      {"build.gradle.kts", "maven { url = uri(\"https://jitpack.io\") }"},
      {"build.gradle", "maven { url \"https://jitpack.io\" }"},
      {"build.gradle.kts", "maven { setUrl(\"https://jitpack.io\") }"},
      {"build.gradle", "maven { setUrl 'https://jitpack.io' }"},
      {"build.gradle", "maven { url = 'https://jitpack.io' }"},
      {"build.gradle", "maven url: 'https://jitpack.io'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repository);
    // The repository line comes before the dependency, and the same script is used both without
    // and with a configuration.
    const std::string script = "repositories {\n    " + std::string(c.repository) + "\n}\n" + dependencies;
    e2e::Project p({{c.file, script}});
    {
      // Not allowed: the repository is named, and nothing is asked.
      e2e::FakeInternet net(s);
      auto r = p.check(net, {"--format", "json"});
      // The failed row does not make this check exit nonzero.
      ASSERT_TRUE(r.exited(0)) << r.describe();
      EXPECT_EQ(
          rows_with_reasons(r.out),
          std::vector<std::string>{std::string(c.file) +
                                   " com.github.x:lib 1.0.0 failed - registry lookup failed for package "
                                   "`com.github.x:lib`: private or unsupported repository: authorize a "
                                   "literal endpoint with --maven-config"})
          << r.describe();
      // Zero arrivals: naming the repository in the row does not send it any request.
      EXPECT_EQ(net.arrivals(), 0);
    }
    // The configured URL ends with a slash while the build scripts do not, and the test expects
    // the two to match.
    p.dir.write("maven.json", R"({"schemaVersion": 1, "repositories": [{"url": "https://jitpack.io/"}]})");
    e2e::FakeInternet net(s);
    auto r = p.run(net, {"--maven-config", "maven.json", "-u", "--format", "json"});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(rows_with_reasons(r.out),
              std::vector<std::string>{std::string(c.file) + " com.github.x:lib 1.0.0 update 1.1.0 -"})
        << r.describe();
    // Only the dependency's version changes; each repository spelling is kept exactly as written.
    EXPECT_EQ(p.dir.read(c.file), "repositories {\n    " + std::string(c.repository) + "\n}\n" +
                                      "dependencies {\n    implementation(\"com.github.x:lib:1.1.0\")\n}\n");
  }
}

TEST(AndroidBuilds, ABundleIsItsLibraries) {
  // The bundle names two aliases: one reads version.ref "compose" and the other carries an inline
  // coordinate string.
  const std::string catalog =
      "[versions]\ncompose = \"1.7.0\"\n[libraries]\n"
      "compose-ui-test = { module = \"androidx.compose.ui:ui-test\", version.ref = \"compose\" }\n"
      "espresso-core = \"androidx.test.espresso:espresso-core:3.5.0\"\n"
      "[bundles]\nandroidx-compose-ui-test = [\"compose-ui-test\", \"espresso-core\"]\n";
  const e2e::Files files{
      {"settings.gradle.kts",
       "dependencyResolutionManagement { repositories { google() } }\ninclude(\":core:ui\")\n"},
      {"gradle/libs.versions.toml", catalog},
      {"core/ui/build.gradle.kts",
       "dependencies {\n    androidTestImplementation(libs.bundles.androidx.compose.ui.test)\n}\n"},
  };
  e2e::Scenario s;
  s.routes.push_back(e2e::maven_metadata_route(
      "dl.google.com", "/dl/android/maven2/androidx/compose/ui/ui-test/maven-metadata.xml",
      {"1.7.0", "1.7.5"}));
  s.routes.push_back(e2e::maven_metadata_route(
      "dl.google.com", "/dl/android/maven2/androidx/test/espresso/espresso-core/maven-metadata.xml",
      {"3.5.0", "3.6.1"}));
  // The whole tree, or the module alone: the bundle's libraries are the rows, in the catalog.
  for (const auto& args : {std::vector<std::string>{"--deep"},
                           std::vector<std::string>{"--manifest", "core/ui/build.gradle.kts"}}) {
    SCOPED_TRACE(args.front());
    e2e::Project p(files);
    e2e::FakeInternet net(s);
    std::vector<std::string> run_args = args;
    // The flags shared by both runs are appended after the run-specific ones.
    for (const char* a : {"-u", "--fail-on-incomplete", "--format", "json"}) run_args.emplace_back(a);
    auto r = p.run(net, run_args);
    ASSERT_TRUE(r.exited(0)) << r.describe();
    // espresso-core comes first, the reverse of the bundle's order, so row order does not follow
    // the bundle list.
    const std::vector<std::string> expected{
        "gradle/libs.versions.toml androidx.test.espresso:espresso-core 3.5.0 update 3.6.1 -",
        "gradle/libs.versions.toml androidx.compose.ui:ui-test 1.7.0 update 1.7.5 -",
    };
    EXPECT_EQ(rows_with_reasons(r.out), expected) << r.describe();
    // Each version text occurs once in the catalog, so replacing its first occurrence rewrites
    // exactly the [versions] entry and the espresso coordinate.
    std::string written = catalog;
    written.replace(written.find("1.7.0"), 5, "1.7.5");
    written.replace(written.find("3.5.0"), 5, "3.6.1");
    EXPECT_EQ(p.dir.read("gradle/libs.versions.toml"), written);
  }
}

TEST(AndroidBuilds, LinesThatDeclareNothingGiveNoRows) {
  // gradle.properties mixes the project's own GROUP and VERSION_NAME, a Kotlin plugin setting, and
  // kotlin.version, which no build script reads.
  e2e::Project p({
      {"settings.gradle.kts", "include(\":app\", \":legacy\")\n"},
      {"gradle.properties",
       "GROUP=com.squareup.okio\nVERSION_NAME=3.10.0-SNAPSHOT\nkotlin.mpp.androidSourceSetLayoutVersion=2\n"
       "kotlin.version=1.9.0\n"},
      {"gradle/libs.versions.toml", "[versions]\nminSdk = \"24\"\n"},
      {"app/build.gradle.kts",
       "android {\n    compileSdk = 34\n"
       "    defaultConfig { minSdk = libs.versions.minSdk.get().toInt(); targetSdk = 34 }\n}\n"},
      {"legacy/build.gradle",
       "android {\n    defaultConfig {\n        minSdkVersion Integer.parseInt(project.MIN_SDK)\n    }\n}\n"},
  });
  e2e::Scenario s;
  s.routes.push_back(android_levels({34, 35}));
  e2e::FakeInternet net(s);
  // Only a check: nothing is written, and exit 0 is required.
  auto r = p.check(net, {"--deep", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  // The project's own version and a Kotlin plugin setting are no rows, nor is a minimum level
  // computed by an expression; the one-line block's statements are read one by one, its minimum
  // level is the catalog's; a version property that nothing reads is still shown.
  const std::vector<std::string> expected{
      "app/build.gradle.kts android.compileSdk 34 update 35 -",
      "app/build.gradle.kts android.targetSdk 34 update 35 -",
      "gradle/libs.versions.toml android.minSdk 24 unsupported - minSdk source is a supported-device range; "
      "preserved",
      "gradle.properties gradle.property.kotlin.version 1.9.0 unsupported - version property has no "
      "statically identified artifact consumer; preserved",
  };
  EXPECT_EQ(rows_with_reasons(r.out), expected) << r.describe();
}

// A rich version block is the version Gradle resolves: the row says so and -u leaves the line as it
// is. Every configuration of a dependencies block declares, the map notation is its coordinate, and
// a property read by delegation is consumed where it is written.
TEST(AndroidBuilds, RichVersionsEveryConfigurationAndDelegatedProperties) {
  // okhttp has a strictly block beside its literal version, and okio has a strictly block and no
  // version in the coordinate. detektPlugins and kaptTest are configurations that still declare.
  // gsonVersion is delegated to a project property.
  const std::string build =
      "val gsonVersion: String by project\n"
      "dependencies {\n"
      "    implementation(\"com.squareup.okhttp3:okhttp:4.12.0\") { version { strictly(\"4.4.0\") } }\n"
      "    implementation(\"com.squareup.okio:okio\") { version { strictly(\"3.0.0\") } }\n"
      "    detektPlugins(\"io.gitlab.arturbosch.detekt:detekt-formatting:1.23.0\")\n"
      "    kaptTest(\"com.google.code.gson:gson:$gsonVersion\")\n"
      "    implementation(libs.retrofit)\n"
      "}\n";
  // The Groovy map notation: group, name and version as named arguments.
  const std::string groovy =
      "dependencies {\n  implementation group: 'junit', name: 'junit', version: '4.12'\n}\n";
  // The catalog version is itself a rich table with strictly, so the retrofit entry is a rich
  // constraint too.
  const std::string catalog =
      "[versions]\nretrofit = { strictly = \"2.9.0\" }\n[libraries]\n"
      "retrofit = { module = \"com.squareup.retrofit2:retrofit\", version.ref = \"retrofit\" }\n";
  e2e::Project p({
      {"settings.gradle.kts",
       "dependencyResolutionManagement { repositories { mavenCentral() } }\nrootProject.name = \"demo\"\n"
       "include(\":legacy\")\n"},
      {"gradle.properties", "gsonVersion=2.10.0\n"},
      {"gradle/libs.versions.toml", catalog},
      {"build.gradle.kts", build},
      {"legacy/build.gradle", groovy},
  });
  e2e::FakeInternet net(published({
      {kMavenCentral, "com/squareup/okhttp3/okhttp", {"4.12.0", "5.4.1"}},
      {kMavenCentral, "com/squareup/okio/okio", {"3.0.0", "3.9.0"}},
      {kMavenCentral, "io/gitlab/arturbosch/detekt/detekt-formatting", {"1.23.0", "1.23.6"}},
      {kMavenCentral, "com/google/code/gson/gson", {"2.10.0", "2.11.0"}},
      {kMavenCentral, "com/squareup/retrofit2/retrofit", {"2.9.0", "2.11.0"}},
      {kMavenCentral, "junit/junit", {"4.12", "4.13.2"}},
  }));
  auto r = p.run(net, {"--deep", "-u", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  // In these rows the "from" column reads "rich version constraint", the status is unsupported and
  // the "to" column is empty.
  const std::string preserved = "unsupported - unsupported dynamic expression or support range; preserved";
  const std::vector<std::string> expected{
      "build.gradle.kts com.squareup.okhttp3:okhttp rich version constraint " + preserved,
      "build.gradle.kts com.squareup.okio:okio rich version constraint " + preserved,
      "build.gradle.kts io.gitlab.arturbosch.detekt:detekt-formatting 1.23.0 update 1.23.6 -",
      "gradle/libs.versions.toml com.squareup.retrofit2:retrofit rich version constraint " + preserved,
      "gradle.properties com.google.code.gson:gson 2.10.0 update 2.11.0 -",
      "legacy/build.gradle junit:junit 4.12 update 4.13.2 -",
  };
  EXPECT_EQ(rows_with_reasons(r.out), expected) << r.describe();
  std::string written = build;
  // Only detekt-formatting changes in the build script; okhttp stays at 4.12.0 even though 5.4.1
  // is published.
  written.replace(written.find("1.23.0"), 6, "1.23.6");
  EXPECT_EQ(p.dir.read("build.gradle.kts"), written);
  // The delegated property is rewritten in gradle.properties to gson's 2.11.0.
  EXPECT_EQ(p.dir.read("gradle.properties"), "gsonVersion=2.11.0\n");
  // The catalog is unchanged, because its only entry is a rich version.
  EXPECT_EQ(p.dir.read("gradle/libs.versions.toml"), catalog);
  EXPECT_EQ(p.dir.read("legacy/build.gradle"),
            "dependencies {\n  implementation group: 'junit', name: 'junit', version: '4.13.2'\n}\n");
}

// A rich version in the block of a catalog accessor's call is the version Gradle resolves for that
// use: kept as written, as beside a literal coordinate. The entry moves only for the modules that
// use it as it is.
TEST(AndroidBuilds, ARichVersionThroughACatalogAccessor) {
  // okhttp's catalog entry carries an inline version, while okio reads the shared [versions]
  // entry.
  const std::string catalog =
      "[versions]\nokio = \"3.0.0\"\n[libraries]\n"
      "okhttp = { module = \"com.squareup.okhttp3:okhttp\", version = \"4.11.0\" }\n"
      "okio = { module = \"com.squareup.okio:okio\", version.ref = \"okio\" }\n";
  // The app wraps both accessors in strictly blocks, one on a single line and one spread over
  // several lines.
  const std::string app =
      "dependencies {\n"
      "    implementation(libs.okhttp) { version { strictly(\"4.4.0\") } }\n"
      "    implementation(libs.okio) {\n        version {\n            strictly(\"3.0.0\")\n        }\n    "
      "}\n"
      "}\n";
  // lib uses okio as the catalog gives it, which is what lets okio's catalog entry move.
  const std::string lib = "dependencies {\n    implementation(libs.okio)\n}\n";
  e2e::Project p({
      {"settings.gradle.kts",
       "dependencyResolutionManagement { repositories { mavenCentral() } }\nrootProject.name = \"demo\"\n"
       "include(\":app\", \":lib\")\n"},
      {"gradle/libs.versions.toml", catalog},
      {"app/build.gradle.kts", app},
      {"lib/build.gradle.kts", lib},
  });
  // okhttp publishes 5.0.0 yet gets no catalog row, because its only use is the app's rich
  // version.
  e2e::FakeInternet net(published({
      {kMavenCentral, "com/squareup/okhttp3/okhttp", {"4.4.0", "4.11.0", "5.0.0"}},
      {kMavenCentral, "com/squareup/okio/okio", {"3.0.0", "3.9.0"}},
  }));
  auto r = p.run(net, {"--deep", "-u", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  const std::string preserved = "unsupported - unsupported dynamic expression or support range; preserved";
  const std::vector<std::string> expected{
      "app/build.gradle.kts com.squareup.okhttp3:okhttp rich version constraint " + preserved,
      "app/build.gradle.kts com.squareup.okio:okio rich version constraint " + preserved,
      "gradle/libs.versions.toml com.squareup.okio:okio 3.0.0 update 3.9.0 -",
  };
  EXPECT_EQ(rows_with_reasons(r.out), expected) << r.describe();
  std::string written = catalog;
  // The first "3.0.0" in the catalog is the [versions] okio entry, the only text that moves.
  written.replace(written.find("3.0.0"), 5, "3.9.0");
  EXPECT_EQ(p.dir.read("gradle/libs.versions.toml"), written);
  // The app's strictly blocks are kept byte for byte.
  EXPECT_EQ(p.dir.read("app/build.gradle.kts"), app);
}

// Run inside a module, the build is the whole build: its settings, catalog and wrapper above the
// working directory judge the module's pins as from the root, and nothing outside the working
// directory is written.
TEST(AndroidBuilds, RunInsideAModuleTheBuildIsTheWholeBuild) {
  // AGP 8.4.0 is pinned in the catalog beside the shared okio version.
  const std::string catalog =
      "[versions]\nagp = \"8.4.0\"\nokio = \"3.0.0\"\n[libraries]\n"
      "okio = { module = \"com.squareup.okio:okio\", version.ref = \"okio\" }\n"
      "[plugins]\nandroid-application = { id = \"com.android.application\", version.ref = \"agp\" }\n";
  const std::string app =
      "plugins {\n    alias(libs.plugins.android.application)\n}\n"
      "android {\n    compileSdk = 35\n}\n"
      "dependencies {\n    implementation(libs.okio)\n"
      "    implementation(\"com.squareup.okhttp3:okhttp:4.11.0\")\n}\n";
  // The wrapper pins Gradle 8.7, so the tool combination can be judged both from the root and from
  // inside the module.
  const e2e::Files files{
      {"settings.gradle.kts",
       "pluginManagement { repositories { google() } }\n"
       "dependencyResolutionManagement { repositories { google(); mavenCentral() } }\n"
       "rootProject.name = \"demo\"\ninclude(\":app\")\n"},
      {"gradle/libs.versions.toml", catalog},
      {"gradle/wrapper/gradle-wrapper.properties",
       "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.7-bin.zip\n"},
      {"app/build.gradle.kts", app},
  };
  e2e::Scenario s = published({
      {kMavenCentral, "com/squareup/okhttp3/okhttp", {"4.11.0", "5.0.0"}},
      {kMavenCentral, "com/squareup/okio/okio", {"3.0.0", "3.9.0"}},
  });
  // AGP has 9.1.1 published, and SDK levels up to 37 are available for compileSdk.
  s.routes.push_back(e2e::maven_metadata_route(
      "dl.google.com", "/dl/android/maven2/com/android/tools/build/gradle/maven-metadata.xml",
      {"8.4.0", "9.1.1"}));
  s.routes.push_back(android_levels({35, 36, 37}));
  e2e::FakeInternet net(s);

  // The reference run: a check from the root, limited to the app's manifest.
  auto from_root = [&](const e2e::Project& p) {
    return p.check(net, {"--manifest", "app/build.gradle.kts", "--format", "json"});
  };
  // Returns the first row that starts with "android.compileSdk ", or a fixed text when there is
  // none, so a missing row shows up as a readable mismatch.
  auto compile_sdk_row = [](const std::string& json_text) {
    for (const auto& line :
         e2e::row_lines(nlohmann::ordered_json::parse(json_text), {"name", "from", "status", "to"}))
      if (line.starts_with("android.compileSdk ")) return line;
    return std::string("no compileSdk row");
  };
  e2e::Project root(files);
  auto expected = from_root(root);
  ASSERT_TRUE(expected.exit_code == 0 || expected.exit_code == 1) << expected.describe();
  // From the root, compileSdk 35 is blocked with no target.
  ASSERT_EQ(compile_sdk_row(expected.out), "android.compileSdk 35 blocked -") << expected.describe();

  e2e::Project p(files);
  // Run with app/ as the working directory and the same FakeInternet, with -u, so writes are
  // possible.
  auto r = e2e::run_quillrake({"-u", "--format", "json"}, {.cwd = p.dir.path() / "app", .net = &net});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
  // Blocked as from the root (AGP, which cannot move from here, is too old for the SDKs above 35).
  EXPECT_EQ(compile_sdk_row(r.out), compile_sdk_row(expected.out)) << r.describe();
  // The module's own pin moves; the catalog's version, which the module reads, is shown and kept.
  EXPECT_EQ(p.dir.read("app/build.gradle.kts"), std::string(app).replace(app.find("4.11.0"), 6, "5.0.0"));
  // The catalog lies above the working directory, so it is left untouched even with -u.
  EXPECT_EQ(p.dir.read("gradle/libs.versions.toml"), catalog);
  const auto rows = rows_with_reasons(r.out);
  // The catalog's row names its path relative to the working directory, with the "../" prefix, and
  // says it was preserved.
  EXPECT_NE(std::find(rows.begin(), rows.end(),
                      "../gradle/libs.versions.toml com.squareup.okio:okio 3.0.0 unsupported - written in "
                      "`../gradle/libs.versions.toml`, outside the working directory; run from the build's "
                      "root directory to update it; preserved"),
            rows.end())
      << r.describe();
}
