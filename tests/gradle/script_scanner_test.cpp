/*
 * Drives the Gradle script scanner through scan_text, which scans each text under a given file
 * name, .gradle for Groovy and .gradle.kts for Kotlin. The tests compare every list the scan
 * fills: declarations with their spans and reasons, version sources the script defines, version
 * references to values written elsewhere, catalog accessor uses, property aliases, repositories
 * and build connections. A declaration whose version cannot be read from the text keeps the text
 * as written with a dynamic reason. References, aliases and accessors are only recorded here, for
 * the project model to resolve.
 */
#include <gtest/gtest.h>

#include "gradle/script_scanner.hpp"
#include "scan_support.hpp"

namespace qr = quillrake;
using qr::core::DependencySection;
using qr::gradle::LibsReference;
using qr::gradle::PropertyAlias;
using qr::gradle::VersionReference;
using qr::test::kDynamic;
using qr::test::none;
using qr::test::range_text;
using qr::test::scan_text;
using qr::test::Seen;
using qr::test::seen;

namespace {

// One Kotlin app script that mixes plugin, property, SDK and dependency forms; the first test
// reads every list the scanner fills from it.
constexpr std::string_view kKotlinApp = R"(plugins {
    id("com.android.application") version "8.5.0" apply false
    id("org.jetbrains.kotlin.android") version "1.9.24" apply false
    id("org.jetbrains.kotlin.android")
    alias(libs.plugins.ksp)
    alias(libs.plugins.hilt) apply false
    id("com.google.gms.google-services") version gmsVersion
}

val composeVersion = "1.6.8"
val lifecycle: String by extra("2.8.3")
val kotlinVersion: String = providers.gradleProperty("kotlin.version").get()
val targetLevel = 34

android {
    compileSdk = 34
    defaultConfig {
        minSdk = 24
        targetSdk = targetLevel
    }
}

dependencies {
    implementation("androidx.core:core-ktx:1.13.1")
    implementation("androidx.compose.ui:ui:$composeVersion")
    implementation("org.jetbrains.kotlin:kotlin-stdlib:${kotlinVersion}")
    implementation(libs.androidx.appcompat)
    implementation(platform("androidx.compose:compose-bom:2024.06.00"))
    testImplementation("junit:junit:4.+")
    implementation("com.example:" + "lib:1.0")
    implementation("com.example:two-parts")
    // implementation("commented:out:1.0")
    debugImplementation(project(":core"))
    implementation(projects.core.data)
    testImplementation(project (path = ":core:testing"))
    implementation(platform(project(":bom")))
    testImplementation(testFixtures(projects.core.data))
    implementation(projectLibs.local)
    implementation(platform(libs.androidx.compose.bom))
    api(enforcedPlatform( libs.strict.bom ))
}
)";

// Declarations come as dependencies, then plugins, then SDK levels, each in source order. Versions
// given by variables become references, catalog accessors become libs references, and project(...)
// and projects.* give nothing. Concatenation keeps only its first literal, "com.example:", as a
// dynamic text. The literal minSdk = 24 gives no declaration, unlike compileSdk = 34.
TEST(BuildScript, KotlinDslDeclarationsSourcesAndReferences) {
  auto scan = scan_text("app/build.gradle.kts", kKotlinApp);
  const std::vector<Seen> expected{
      {"androidx.core:core-ktx", "1.13.1", "1.13.1", none},
      // A BOM in a platform is the coordinate inside.
      {"androidx.compose:compose-bom", "2024.06.00", "2024.06.00", none},
      {"junit:junit", "4.+", "4.+", kDynamic},
      {"com.example:", "com.example:", none, kDynamic},
      // Without a version, a BOM or constraints give it.
      {"com.example:two-parts", "com.example:two-parts", none, std::string(qr::gradle::kReasonNoVersion)},
      // Modules of the build give no declaration; a name that only begins like one does.
      {"gradle.implementation", "projectLibs.local", none, kDynamic},
      {"com.android.application", "8.5.0", "8.5.0", none},
      {"org.jetbrains.kotlin.android", "1.9.24", "1.9.24", none},
      {"android.compileSdk", "34", "34", none},
  };
  EXPECT_EQ(seen(scan), expected);
  // A dynamic or no-version reason does not make a declaration ineligible.
  for (const auto& d : scan.declarations) EXPECT_TRUE(d.eligible);

  // The plugin with "apply false" is not applied; the one without a version is.
  EXPECT_EQ(scan.kotlin_android_plugin_ids, (std::vector<std::string>{"org.jetbrains.kotlin.android"}));
  std::vector<std::pair<std::string, std::string>> sources;
  // Each version source's span must cover exactly its value text in the scanned content.
  for (const auto& s : scan.version_sources) {
    sources.emplace_back(s.name, s.value);
    EXPECT_EQ(range_text(scan, s.span), s.value);
  }
  // kotlinVersion, read from a Gradle property, is an alias rather than a source, while
  // lifecycle's default inside extra("2.8.3") counts as a source.
  EXPECT_EQ(sources, (std::vector<std::pair<std::string, std::string>>{
                         {"composeVersion", "1.6.8"}, {"lifecycle", "2.8.3"}, {"targetLevel", "34"}}));
  EXPECT_EQ(scan.property_aliases, (std::vector<PropertyAlias>{{"kotlinVersion", "kotlin.version"}}));
  // Each reference keeps the variable name as its source, without "$" or braces, and its section:
  // Plugins for the gms plugin version, AndroidSdk for targetSdk.
  const std::vector<VersionReference> refs{
      {"androidx.compose.ui:ui", "composeVersion", DependencySection::Maven},
      {"org.jetbrains.kotlin:kotlin-stdlib", "kotlinVersion", DependencySection::Maven},
      {"com.google.gms.google-services", "gmsVersion", DependencySection::Plugins},
      {"android.targetSdk", "targetLevel", DependencySection::AndroidSdk},
  };
  EXPECT_EQ(scan.version_references, refs);
  // The third field is true for the ksp alias, which has no apply false, and false for hilt, which
  // has it.
  const std::vector<LibsReference> libs{
      {"androidx.appcompat", DependencySection::Maven, false},
      // A catalog BOM in a platform is the catalog entry's version.
      {"androidx.compose.bom", DependencySection::Maven, false},
      {"strict.bom", DependencySection::Maven, false},
      {"ksp", DependencySection::Plugins, true},
      {"hilt", DependencySection::Plugins, false},
  };
  EXPECT_EQ(scan.libs_references, libs);
  // This script has no repositories block and no includeBuild or apply from, so both lists stay
  // empty.
  EXPECT_TRUE(scan.repositories.empty());
  EXPECT_TRUE(scan.build_connections.empty());
}

// ext.name and ext['name'] both define sources, as def does. $agp in buildscript's classpath gives
// a reference, and compileSdkVersion keeps the whole rootProject.ext path as its source. 33 + 1
// gives a dynamic declaration, while minSdk 19 gives nothing. "a:b:1.0" + suffix keeps its
// coordinate with no version. apply plugin: 'kotlin-android' counts as the Kotlin Android plugin.
TEST(BuildScript, GroovyDependenciesExtAndSdkLevels) {
  auto scan = scan_text("build.gradle", R"(buildscript {
    ext.kotlin_version = '1.9.24'
    ext['agp'] = "8.5.0"
    dependencies {
        classpath "com.android.tools.build:gradle:$agp"
    }
}
apply plugin: 'kotlin-android'
def minLevel = 21
android {
    compileSdkVersion rootProject.ext.compileSdk
    targetSdkVersion 33 + 1
    minSdkVersion minLevel
    minSdk 19
}
dependencies {
    implementation "org.jetbrains.kotlin:kotlin-stdlib:$kotlin_version"
    api 'com.google.guava:guava:33.2.1-android'
    implementation "a:b:1.0" + suffix
    implementation platform(libs.groovy.bom)
    implementation project(':lib')
}
)");
  const std::vector<Seen> expected{
      {"com.google.guava:guava", "33.2.1-android", "33.2.1-android", none},
      {"a:b", "dynamic concatenation", none, kDynamic},
      {"android.targetSdk", "dynamic SDK expression", none, kDynamic},
  };
  EXPECT_EQ(seen(scan), expected);
  EXPECT_EQ(scan.kotlin_android_plugin_ids, (std::vector<std::string>{"kotlin-android"}));
  std::vector<std::string> names;
  for (const auto& s : scan.version_sources) names.push_back(s.name + "=" + s.value);
  EXPECT_EQ(names, (std::vector<std::string>{"kotlin_version=1.9.24", "agp=8.5.0", "minLevel=21"}));
  const std::vector<VersionReference> refs{
      {"com.android.tools.build:gradle", "agp", DependencySection::Maven},
      {"org.jetbrains.kotlin:kotlin-stdlib", "kotlin_version", DependencySection::Maven},
      {"android.compileSdk", "rootProject.ext.compileSdk", DependencySection::AndroidSdk},
      {"android.minSdk", "minLevel", DependencySection::AndroidSdk},
  };
  EXPECT_EQ(scan.version_references, refs);
  EXPECT_EQ(scan.libs_references,
            (std::vector<LibsReference>{{"groovy.bom", DependencySection::Maven, false}}));
}

// Built-in repositories turn into their known URLs, and google() appears once although it is
// written twice. mavenLocal() adds no entry. A content filter, and URLs the scanner cannot read
// from a literal, are recorded as reason texts in the same list, ahead of the URLs here.
TEST(BuildScript, RepositoriesAndTheirReasons) {
  auto scan = scan_text("settings.gradle.kts", R"(pluginManagement {
    repositories {
        gradlePluginPortal()
        mavenCentral ()
        google()
        google()
        mavenLocal()
    }
}
dependencyResolutionManagement {
    repositories {
        maven { url = uri("https://jitpack.io") }
        maven {
            content { includeGroup("com.example") }
            url = uri("https://maven.example.com/releases")
        }
        maven { setUrl(repoUrl) }
        maven(url = someUrl)
        maven("https://repo.example.org/m2")
        mavenCentral
    }
}
)");
  const std::vector<std::string> expected{
      "unsupported Gradle repository content filters",
      "unsupported dynamic Gradle Maven repository URL",  // the block with a nested content block
      "unsupported dynamic Gradle Maven repository URL",  // setUrl(...)
      "unsupported dynamic Gradle Maven repository URL",  // maven(url = ...)
      "https://dl.google.com/dl/android/maven2",
      "https://repo.maven.apache.org/maven2",
      "https://plugins.gradle.org/m2",
      "https://jitpack.io",
      "https://maven.example.com/releases",
      "https://repo.example.org/m2",
  };
  EXPECT_EQ(scan.repositories, expected);
  EXPECT_TRUE(scan.declarations.empty());
}

// The content filter inside google { } is reported even though google is written as a block. A
// maven inside snapshotVersion?.let and the ${channel} URL are dynamic. "$5" is kept as written,
// since a digit after "$" starts no Kotlin template.
TEST(BuildScript, RepositoryBlocksFiltersAndInterpolatedUrls) {
  auto scan = scan_text("settings.gradle.kts", R"(pluginManagement {
    repositories {
        google {
            content {
                includeGroupByRegex("androidx.*")
            }
        }
        gradlePluginPortal()
    }
}
dependencyResolutionManagement {
    repositories {
        snapshotVersion?.let {
            maven { url = uri("https://androidx.dev/snapshots/builds/$it/artifacts/repository") }
        }
        maven("https://repo.example.org/${channel}/m2")
        maven("https://repo.example.org/costs-$5")
        mavenCentral()
    }
}
)");
  const std::vector<std::string> expected{
      "unsupported Gradle repository content filters",
      "https://dl.google.com/dl/android/maven2",
      "https://repo.maven.apache.org/maven2",
      "https://plugins.gradle.org/m2",
      // A double-quoted URL that interpolates a value is only known when the build runs.
      "unsupported dynamic Gradle Maven repository URL",
      "unsupported dynamic Gradle Maven repository URL",
      "https://repo.example.org/costs-$5",
  };
  EXPECT_EQ(scan.repositories, expected);

  // Every form of content filter is one.
  for (const char* filter :
       {"includeGroupByRegex(\"a.*\")", "excludeGroupByRegex(\"a.*\")", "includeGroupAndSubgroups(\"a\")",
        "excludeGroupAndSubgroups(\"a\")", "includeModuleByRegex(\"a\", \"b.*\")",
        "excludeModuleByRegex(\"a\", \"b.*\")", "includeGroup(\"a\")", "exclusiveContent {"}) {
    // Each filter is wrapped in mavenCentral { content { … } }, so Central's URL is the only URL,
    // with the filter reason before it.
    auto filtered =
        scan_text("settings.gradle.kts", "repositories {\n    mavenCentral {\n        content { " +
                                             std::string(filter) + " }\n    }\n}\n");
    EXPECT_EQ(filtered.repositories,
              (std::vector<std::string>{"unsupported Gradle repository content filters",
                                        "https://repo.maven.apache.org/maven2"}))
        << filter;
  }
  // A Groovy text in single quotes is taken as written; a name that only begins like a filter is none.
  auto groovy = scan_text("settings.gradle",
                          "repositories {\n    maven { url 'https://x.example/$v' }\n"
                          "    includeGroupsLater()\n}\n");
  EXPECT_EQ(groovy.repositories, (std::vector<std::string>{"https://x.example/$v"}));
}

// kotlin("name") plugins expand to org.jetbrains.kotlin.name. The .version("…") call counts like
// the version keyword, .version(variable) gives a reference, and apply(false) with no version
// gives nothing. A configuration added through a DependencyHandler extension function still
// declares. Trailing blocks after accessors are skipped, and two statements on one line both
// count.
TEST(BuildScript, PluginAndDependencyLinesAsRealBuildsWriteThem) {
  auto scan = scan_text("build.gradle.kts", R"(plugins {
    val kotlinVersion = extra["kotlin.version"] as String
    kotlin("jvm") version "2.0.21"
    kotlin("plugin.serialization") version "2.0.21" apply false
    id("com.android.application").version("8.5.0")
    kotlin("android").version(kotlinVersion)
    kotlin("multiplatform").apply(false)
}
fun DependencyHandler.qaImplementation(dependencyNotation: Any) = add("qaImplementation", dependencyNotation)
dependencies { implementation(libs.kotlin.stdlib) }
dependencies {
    implementation(platform("org.jetbrains.kotlin:kotlin-bom:1.9.24"))
    testImplementation(enforcedPlatform("org.junit:junit-bom:5.10.2"))
    implementation(libs.okhttp) { exclude(group = "org.jetbrains.kotlin") }
    implementation(libs.retrofit) {
        exclude(module = "okhttp")
    }
    api(libs.first); api(libs.second)
    implementation(libs.tool.get().toString())
    qaImplementation("com.example:qa:1.0")
    implementation(kotlin("test"))
}
)");
  const std::vector<Seen> expected{
      {"org.jetbrains.kotlin:kotlin-bom", "1.9.24", "1.9.24", none},
      {"org.junit:junit-bom", "5.10.2", "5.10.2", none},
      {"com.example:qa", "1.0", "1.0", none},
      // Calls that compute something from an accessor or call a function stay as written.
      {"gradle.implementation", "libs.tool.get().toString()", none, kDynamic},
      {"gradle.implementation", "kotlin(\"test\")", none, kDynamic},
      {"org.jetbrains.kotlin.jvm", "2.0.21", "2.0.21", none},
      {"org.jetbrains.kotlin.plugin.serialization", "2.0.21", "2.0.21", none},
      {"com.android.application", "8.5.0", "8.5.0", none},
  };
  EXPECT_EQ(seen(scan), expected);
  EXPECT_EQ(scan.version_references,
            (std::vector<VersionReference>{
                {"org.jetbrains.kotlin.android", "kotlinVersion", DependencySection::Plugins}}));
  // The extra properties of a script hold its Gradle properties.
  EXPECT_EQ(scan.property_aliases, (std::vector<PropertyAlias>{{"kotlinVersion", "kotlin.version"}}));
  // libs.tool.get().toString() is not a plain accessor, so it is absent here and appears as a
  // dynamic declaration instead.
  const std::vector<LibsReference> libs{
      {"kotlin.stdlib", DependencySection::Maven, false}, {"okhttp", DependencySection::Maven, false},
      {"retrofit", DependencySection::Maven, false},      {"first", DependencySection::Maven, false},
      {"second", DependencySection::Maven, false},
  };
  EXPECT_EQ(scan.libs_references, libs);
}

TEST(BuildScript, EveryConfigurationOfADependenciesBlockDeclares) {
  auto scan = scan_text("build.gradle.kts", R"(buildscript {
    dependencies {
        foo("com.example:buildscript-only:1.0")
        classpath("com.android.tools.build:gradle:8.5.0")
    }
}
tasks {
    checkstyle("com.example:not-in-dependencies:1.0")
}
dependencies {
    coreLibraryDesugaring("com.android.tools:desugar_jdk_libs:2.1.2")
    detektPlugins("io.gitlab.arturbosch.detekt:detekt-formatting:1.23.6")
    lintChecks("androidx.lint:lint-gradle:1.0.0-alpha01")
    androidTestUtil("androidx.test:orchestrator:1.5.0")
    kaptTest("com.google.dagger:hilt-compiler:2.51")
    kspAndroid("androidx.room:room-compiler:2.6.1")
    debugApi(platform("androidx.compose:compose-bom:2024.06.00"))
    testFixturesApi("junit:junit:4.13.2"); signature("org.codehaus.mojo.signature:java16:1.1@signature")
    add("kapt", "com.example:added:1.0")
    constraints {
        kaptTest("com.example:constraint-of-another:1.0")
        implementation("com.example:constraint:2.0")
    }
    detektPlugins(project(":rules"))
    lintChecks("com.example:two-parts")
    implementation("com.squareup.okio:okio:3.9.0")
}
)");
  const std::vector<Seen> expected{
      {"com.android.tools.build:gradle", "8.5.0", "8.5.0", none},
      {"com.android.tools:desugar_jdk_libs", "2.1.2", "2.1.2", none},
      {"io.gitlab.arturbosch.detekt:detekt-formatting", "1.23.6", "1.23.6", none},
      {"androidx.lint:lint-gradle", "1.0.0-alpha01", "1.0.0-alpha01", none},
      {"androidx.test:orchestrator", "1.5.0", "1.5.0", none},
      {"com.google.dagger:hilt-compiler", "2.51", "2.51", none},
      {"androidx.room:room-compiler", "2.6.1", "2.6.1", none},
      {"androidx.compose:compose-bom", "2024.06.00", "2024.06.00", none},
      {"junit:junit", "4.13.2", "4.13.2", none},
      // The artifact-only notation's version stands before its "@".
      {"org.codehaus.mojo.signature:java16", "1.1", "1.1", none},
      {"com.example:added", "1.0", "1.0", none},
      {"com.example:constraint", "2.0", "2.0", none},
      {"com.squareup.okio:okio", "3.9.0", "3.9.0", none},
  };
  EXPECT_EQ(seen(scan), expected);
}

TEST(BuildScript, GroovyMapNotationIsItsCoordinate) {
  auto scan = scan_text("build.gradle", R"(ext.checkstyleVersion = "12.3.1"
dependencies {
  implementation group: 'com.google.code.gson', name: 'gson', version: '2.10.1'
  testImplementation(group: "org.mockito", name: "mockito-core", version: "5.12.0", classifier: "x")
  errorprone group: 'com.google.errorprone', name: 'error_prone_core',
      version: "${errorproneVersion}"
  checkstyle "com.puppycrawl.tools:checkstyle:${checkstyleVersion}"
  implementation project(':lib')
}
configurations { custom group: 'com.example', name: 'outside', version: '1.0' }
)");
  const std::vector<Seen> expected{
      {"com.google.code.gson:gson", "2.10.1", "2.10.1", none},
      {"org.mockito:mockito-core", "5.12.0", "5.12.0", none},
  };
  EXPECT_EQ(seen(scan), expected);
  const std::vector<VersionReference> refs{
      {"com.google.errorprone:error_prone_core", "errorproneVersion", DependencySection::Maven},
      {"com.puppycrawl.tools:checkstyle", "checkstyleVersion", DependencySection::Maven},
  };
  EXPECT_EQ(scan.version_references, refs);
}

// Only configuration calls declare, wherever a dependencies block holds them (an if or else block
// within it too), in every spelling Gradle reads; any other call is shown as written, up to its
// closing parenthesis, unless it names a module of the build.
TEST(BuildScript, WhatDeclaresADependency) {
  // Groovy spellings are read even in a .kts file. println and error declare nothing. The
  // signature line declares inside the if branch, as do the quoted "detektPlugins"(…) and
  // add("implementation", …). A call with two coordinates declares both, map keys may come in any
  // order, and dependencies.add on the project declares. add inside tasks.register, calls in
  // forEach and for loops, and constraints.add give nothing.
  auto scan = scan_text("build.gradle.kts", R"(dependencies {
    println("com.example:printed:2.8.9")
    error("com.example:error:1.0")
    if (enabled) {
        signature 'org.codehaus.mojo.signature:android-api-level-21:5.0.1_r2@signature'
    } else {
        lintChecks("com.example:else:1.0")
    }
"detektPlugins"("io.gitlab.arturbosch.detekt:detekt-formatting:1.23.6")
    add("implementation", "com.example:added:1.0")
    testImplementation 'com.example:first:1.0', 'com.example:second:2.0'
    implementation name: 'named-first', group: 'com.example', version: '3.0'
    implementation version: okVersion, group: 'com.squareup.okhttp3', name: 'okhttp'
    implementation(group = "com.example", name = "kotlin-named", version = "4.0")
    implementation(compose.material3)
    testImplementation(kotlin("test")) // a comment
    testImplementation(rootProject.libs.junit.jupiter.engine)
    constraints.add("testImplementation", "com.example:constraint-only")
}
project.rootProject.subprojects.forEach { subproject ->
    dependencies { api(subproject) }
}
for (p in subprojects) { dependencies { api(p) } }
dependencies.add("api", "com.example:on-the-project:1.0")
tasks.register("x") { add("implementation", "com.example:not-a-dependency:1.0") }
)");
  const std::vector<Seen> expected{
      {"org.codehaus.mojo.signature:android-api-level-21", "5.0.1_r2", "5.0.1_r2", none},
      {"com.example:else", "1.0", "1.0", none},
      {"io.gitlab.arturbosch.detekt:detekt-formatting", "1.23.6", "1.23.6", none},
      {"com.example:added", "1.0", "1.0", none},
      {"com.example:first", "1.0", "1.0", none},
      {"com.example:second", "2.0", "2.0", none},
      {"com.example:named-first", "3.0", "3.0", none},
      {"com.example:kotlin-named", "4.0", "4.0", none},
      {"com.example:on-the-project", "1.0", "1.0", none},
      {"gradle.implementation", "compose.material3", none, kDynamic},
      {"gradle.testImplementation", "kotlin(\"test\")", none, kDynamic},
  };
  EXPECT_EQ(seen(scan), expected);
  // okVersion in map notation gives a reference, not a declaration.
  EXPECT_EQ(scan.version_references,
            (std::vector<VersionReference>{
                {"com.squareup.okhttp3:okhttp", "okVersion", DependencySection::Maven}}));
  // rootProject.libs is read as the libs catalog. The fourth field is false, since no version
  // block follows the accessor.
  EXPECT_EQ(scan.libs_references,
            (std::vector<LibsReference>{{"junit.jupiter.engine", DependencySection::Maven, false, false}}));
}

// A version { } block in a trailing lambda replaces the written version with the rich-constraint
// text, no span and a dynamic reason. This holds whether the coordinate had a version, none, or an
// interpolated one. because() and exclude() blocks, and "version { }" inside a string literal,
// leave the version as written.
TEST(BuildScript, ARichVersionBlockIsTheVersionGradleResolves) {
  auto scan = scan_text("build.gradle.kts", R"(dependencies {
    implementation("com.squareup.okhttp3:okhttp:4.12.0") { version { strictly("4.4.0") } }
    implementation("com.squareup.okio:okio") { version { strictly("3.0.0") } }
    api(platform("com.example:bom:1.0")) {
        because("aligned")
        version {
            require("1.2")
        }
    }
    implementation("com.example:kept:1.0") { because("a version { } in a literal is no block") }
    implementation("com.example:excluded:1.0") {
        exclude(group = "x")
    }
    implementation("com.example:next:2.0")
    implementation("com.example:interpolated:$v") { version { prefer("1.0") } }
    implementation(libs.okhttp) { version { strictly("4.4.0") } }
    implementation(libs.okio) { because("plain") }
    implementation(libs.retrofit)
}
)");
  const std::string rich{qr::gradle::kRichVersionConstraint};
  const std::vector<Seen> expected{
      {"com.squareup.okhttp3:okhttp", rich, none, kDynamic},
      {"com.squareup.okio:okio", rich, none, kDynamic},
      {"com.example:bom", rich, none, kDynamic},
      {"com.example:kept", "1.0", "1.0", none},
      {"com.example:excluded", "1.0", "1.0", none},
      {"com.example:next", "2.0", "2.0", none},
      {"com.example:interpolated", rich, none, kDynamic},
  };
  EXPECT_EQ(seen(scan), expected);
  // $v gives no reference, because the version block already decides that declaration.
  EXPECT_TRUE(scan.version_references.empty());
  // Through a catalog accessor the constraint is the use's; the entry is linked by the model.
  EXPECT_EQ(scan.libs_references,
            (std::vector<LibsReference>{{"okhttp", DependencySection::Maven, false, true},
                                        {"okio", DependencySection::Maven, false, false},
                                        {"retrofit", DependencySection::Maven, false, false}}));
}

// Delegation to project, extra, project.extra or rootProject.extra records an alias to the
// property of the same name. by extra("2.8.3") is a source with its default, and by lazy is
// neither.
TEST(BuildScript, PropertiesReadByDelegation) {
  auto scan = scan_text("build.gradle.kts", R"(val okioVersion: String by project
val kotlinVersion by project
val coreVersion: String by extra
val lifecycle: String by extra("2.8.3")
val computed: String by project.extra
val shared: String by rootProject.extra
val notAProperty: String by lazy
)");
  EXPECT_EQ(scan.property_aliases, (std::vector<PropertyAlias>{{"okioVersion", "okioVersion"},
                                                               {"kotlinVersion", "kotlinVersion"},
                                                               {"coreVersion", "coreVersion"},
                                                               {"computed", "computed"},
                                                               {"shared", "shared"}}));
  ASSERT_EQ(scan.version_sources.size(), 1u);
  EXPECT_EQ(scan.version_sources[0].name, "lifecycle");
}

// libs.versions.key.get().toInt(), and compileSdkVersion with .get(), name the catalog key as the
// source. With + 1 after it, targetSdk keeps a source ending in .get, which matches no catalog
// version. Of the two minSdk lines, only the plain one gives the listed reference. Every value
// here comes from the catalog, so there are no declarations.
TEST(BuildScript, SdkLevelsReadFromTheCatalog) {
  auto scan = scan_text("app/build.gradle.kts", R"(android {
    compileSdk = libs.versions.compileSdk.get().toInt()
    defaultConfig {
        minSdk = libs.versions.minSdk.get().toInt()
        targetSdk = libs.versions.android.targetSdk.get().toInt();
    }
}
android {
    compileSdkVersion(libs.versions.compileSdk.get())
    targetSdk = libs.versions.targetSdk.get().toInt() + 1
    minSdk = libs.versions.minSdk.get().toInt() - 2
}
)");
  const std::vector<VersionReference> refs{
      {"android.compileSdk", "libs.versions.compileSdk", DependencySection::AndroidSdk},
      {"android.targetSdk", "libs.versions.android.targetSdk", DependencySection::AndroidSdk},
      {"android.compileSdk", "libs.versions.compileSdk", DependencySection::AndroidSdk},
      // An expression on the catalog's value is read as before: no catalog version.
      {"android.targetSdk", "libs.versions.targetSdk.get", DependencySection::AndroidSdk},
      {"android.minSdk", "libs.versions.minSdk", DependencySection::AndroidSdk},
      // A minimum level computed from it names nothing.
  };
  EXPECT_EQ(scan.version_references, refs);
  EXPECT_TRUE(scan.declarations.empty());
}

// Repositories inside publishing, configure<PublishingExtension> in either spelling,
// publishing.repositories, uploadArchives or signing are skipped entirely. "}}" inside a string
// literal in that block does not end it early.
TEST(BuildScript, RepositoriesThatPublishAreNoDependencyRepositories) {
  // Every kind of repository, as a block that publishes may declare them.
  const std::string publishing_repositories =
      "    repositories {\n"
      "        val note = \"}} closes nothing\"\n"
      "        maven { setUrl(providers.gradleProperty(\"internalUrl\")) }\n"
      "        maven {\n            name = \"internal\"\n            url = "
      "uri(\"https://repo.example.com/releases\")\n"
      "        }\n"
      "        maven(\"https://repo.example.com/snapshots\") { content { includeGroup(\"x\") } }\n"
      "        maven(internalRepository)\n        google()\n"
      "    }\n";
  struct Case {
    const char* label;
    std::string script;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> central{"https://repo.maven.apache.org/maven2"};
  const Case cases[] = {
      {"publishing",
       "publishing {\n    publications { create<MavenPublication>(\"maven\") { from(components[\"java\"]) } "
       "}\n" +
           publishing_repositories + "}\n",
       central},
      {"the typed extension, nested",
       "plugins.withId(\"com.vanniktech.maven.publish.base\") {\n"
       "    configure<PublishingExtension> {\n" +
           publishing_repositories + "    }\n}\n",
       central},
      {"the typed extension by its whole name",
       "extensions.configure<org.gradle.api.publish.PublishingExtension> {\n" + publishing_repositories +
           "}\n",
       central},
      {"the publishing repositories directly",
       "publishing.repositories {\n" + publishing_repositories + "}\n", central},
      {"uploadArchives", "uploadArchives {\n" + publishing_repositories + "}\n", central},
      {"signing", "signing {\n    sign(publishing.publications)\n" + publishing_repositories + "}\n",
       central},
      // A head in a quoted literal or a comment opens no block.
      {"a head in a literal",
       "val task = \"publishing {\"\nrepositories { google() }\n",
       {"https://dl.google.com/dl/android/maven2", "https://repo.maven.apache.org/maven2"}},
      {"a head in a comment",
       "// publishing {\nrepositories { google() }\n",
       {"https://dl.google.com/dl/android/maven2", "https://repo.maven.apache.org/maven2"}},
  };
  // Each case appends a top-level repositories { mavenCentral() }, so the expected list shows only
  // what survives outside the publishing block.
  for (const auto& c : cases) {
    auto scan = scan_text("build.gradle.kts", c.script + "repositories { mavenCentral() }\n");
    EXPECT_EQ(scan.repositories, c.expected) << c.label;
  }
}

// Each literal spelling gives the one jitpack URL in both Groovy and Kotlin settings scripts, and
// a name = assignment inside the block adds nothing.
TEST(BuildScript, EveryLiteralRepositorySpellingIsItsUrl) {
  const std::vector<std::string> jitpack{"https://jitpack.io"};
  for (const char* spelling : {
           "maven(\"https://jitpack.io\")",
           "maven(url = \"https://jitpack.io\")",
           "maven(url = uri(\"https://jitpack.io\"))",
           "maven { url = uri(\"https://jitpack.io\") }",
           "maven { url = \"https://jitpack.io\" }",
           "maven { url = 'https://jitpack.io' }",
           "maven { url \"https://jitpack.io\" }",
           "maven { url 'https://jitpack.io' }",
           "maven { url(\"https://jitpack.io\") }",
           "maven { setUrl(\"https://jitpack.io\") }",
           "maven { setUrl(uri(\"https://jitpack.io\")) }",
           "maven { setUrl 'https://jitpack.io' }",
           "maven {\n        name = \"JitPack\"\n        setUrl(\"https://jitpack.io\")\n    }",
           "maven url: \"https://jitpack.io\"",
           "maven url: 'https://jitpack.io'",
           "maven(url: \"https://jitpack.io\")",
       }) {
    for (const char* file : {"settings.gradle", "settings.gradle.kts"}) {
      auto scan = scan_text(file, "repositories {\n    " + std::string(spelling) + "\n}\n");
      EXPECT_EQ(scan.repositories, jitpack) << file << ": " << spelling;
    }
  }
  // A URL the build computes stays unknown, whatever the spelling.
  const std::vector<std::string> dynamic{std::string(qr::gradle::kRepositoryDynamicUrl)};
  for (const char* spelling : {
           "maven(url = someUrl)",
           "maven(url = uri(base))",
           "maven(url: someUrl)",
           "maven { setUrl(providers.gradleProperty(\"internalUrl\")) }",
           "maven { setUrl(uri(base)) }",
       }) {
    auto scan = scan_text("settings.gradle.kts", "repositories {\n    " + std::string(spelling) + "\n}\n");
    EXPECT_EQ(scan.repositories, dynamic) << spelling;
  }
}

// Semicolons split one-line blocks into separate statements. Both ext assignments define sources,
// the catalog reads become references, and targetSdk = 34 becomes a declaration. A block inside a
// call's parentheses stays part of the dynamic text.
TEST(BuildScript, EachStatementOfAOneLineBlockIsALine) {
  auto scan =
      scan_text("app/build.gradle.kts",
                "android { compileSdk = libs.versions.compileSdk.get().toInt() }\n"
                "android { defaultConfig { minSdk = libs.versions.minSdk.get().toInt(); targetSdk = 34 } }\n"
                "ext { kotlin_version = '1.9.0'; agp = \"8.5.0\" }\n"
                "val level = 21; val lifecycle: String by extra(\"2.8.3\")\n"
                "dependencies { implementation(files(\"x.jar\")); implementation(\"a:b:$kotlin_version\") }\n"
                // A block inside an argument is part of the argument.
                "dependencies { implementation(variantOf(libs.jna) { artifactType(\"aar\") }) }\n");
  const std::vector<Seen> expected{
      {"gradle.implementation", "files(\"x.jar\")", none, kDynamic},
      {"gradle.implementation", "variantOf(libs.jna) { artifactType(\"aar\") }", none, kDynamic},
      {"android.targetSdk", "34", "34", none},
  };
  EXPECT_EQ(seen(scan), expected);
  std::vector<std::string> sources;
  for (const auto& s : scan.version_sources) {
    sources.push_back(s.name + "=" + s.value);
    EXPECT_EQ(range_text(scan, s.span), s.value);
  }
  EXPECT_EQ(sources,
            (std::vector<std::string>{"kotlin_version=1.9.0", "agp=8.5.0", "lifecycle=2.8.3", "level=21"}));
  // $kotlin_version in the second statement of its line still gives a reference, although ext
  // defines it in the same script.
  const std::vector<VersionReference> refs{
      {"a:b", "kotlin_version", DependencySection::Maven},
      {"android.compileSdk", "libs.versions.compileSdk", DependencySection::AndroidSdk},
      {"android.minSdk", "libs.versions.minSdk", DependencySection::AndroidSdk},
  };
  EXPECT_EQ(scan.version_references, refs);
}

// Only a bare name, after minSdkVersion, after minSdk = or inside minSdk(…), and the catalog form
// name a source. Parsing calls, property paths, function calls, indexing and literals name
// nothing. rootProject.ext.minSdkVersion gives no reference here, unlike compileSdkVersion's path
// in the Groovy test. No case gives a declaration.
TEST(BuildScript, AMinimumLevelComputedByAnExpressionNamesNothing) {
  struct Case {
    const char* line;
    std::vector<std::string> sources;
  };
  const Case cases[] = {
      {"minSdkVersion Integer.parseInt(project.MIN_SDK)", {}},
      {"minSdk = Integer.parseInt(\"21\")", {}},
      {"minSdkVersion rootProject.ext.minSdkVersion", {}},
      {"minSdk = minLevel()", {}},
      {"minSdk = levels[0]", {}},
      {"minSdk 21", {}},
      {"minSdkVersion minLevel", {"minLevel"}},
      {"minSdk = minLevel", {"minLevel"}},
      {"minSdk(minLevel)", {"minLevel"}},
      {"minSdk = libs.versions.minSdk.get().toInt()", {"libs.versions.minSdk"}},
  };
  for (const auto& c : cases) {
    auto scan = scan_text("build.gradle",
                          "android {\n    defaultConfig {\n        " + std::string(c.line) + "\n    }\n}\n");
    std::vector<std::string> sources;
    for (const auto& r : scan.version_references) {
      EXPECT_EQ(r.name, "android.minSdk") << c.line;
      sources.push_back(r.source);
    }
    EXPECT_EQ(sources, c.sources) << c.line;
    EXPECT_TRUE(scan.declarations.empty()) << c.line;
  }
}

// includeBuild and apply from, in Kotlin or Groovy form, connect the build. Several of them still
// give one connection entry and one dynamic declaration named gradle.build-connection. The same
// words in comments or a string literal count for nothing.
TEST(BuildScript, BuildConnectionsAreRecordedOnceAndOnlyOutsideCommentsAndLiterals) {
  struct Case {
    const char* text;
    bool connected;
  };
  const Case cases[] = {
      {"includeBuild(\"build-logic\")\nincludeBuild(\"other\")\napply(from = \"x.gradle.kts\")\n", true},
      {"apply from: 'config.gradle'\n", true},
      {"// includeBuild(\"x\")\n/* apply from: 'y' */\nval s = \"includeBuild(\"\n", false},
      {"rootProject.name = \"app\"\n", false},
  };
  for (const auto& c : cases) {
    auto scan = scan_text("settings.gradle", c.text);
    if (c.connected) {
      EXPECT_EQ(scan.build_connections,
                (std::vector<std::string>{std::string(qr::gradle::kBuildConnectionText)}));
      ASSERT_EQ(scan.declarations.size(), 1u) << c.text;
      EXPECT_EQ(scan.declarations[0].declaration.name, "gradle.build-connection");
      EXPECT_EQ(scan.declarations[0].reason, kDynamic);
    } else {
      EXPECT_TRUE(scan.build_connections.empty()) << c.text;
      EXPECT_TRUE(scan.declarations.empty()) << c.text;
    }
  }
}

// An unclosed block comment or string runs to the end of the file, so the dependency after it is
// never seen.
TEST(BuildScript, UnterminatedCommentOrLiteralHidesTheRest) {
  EXPECT_TRUE(scan_text("build.gradle", "/* open\nimplementation 'a:b:1.0'\n").declarations.empty());
  EXPECT_TRUE(scan_text("build.gradle", "def s = \"open\nimplementation 'a:b:1.0'\n").declarations.empty());
  // Text that is not valid UTF-8 matches nothing rather than confusing the engine.
  EXPECT_TRUE(scan_text("build.gradle", "implementation 'a:b:1.0' \xff\n").declarations.empty());
}

// A quoted Groovy plugin version is a declaration and a ${} version is a reference. A concatenated
// version is dynamic, with the fixed text "dynamic plugin version".
TEST(BuildScript, PluginVersionFormsInGroovy) {
  auto scan = scan_text("build.gradle", R"(plugins {
    id 'org.springframework.boot' version '3.3.1'
    id 'io.spring.dependency-management' version "${springDm}"
    id 'com.example.plus' version '1.' + minor
}
)");
  const std::vector<Seen> expected{
      {"org.springframework.boot", "3.3.1", "3.3.1", none},
      {"com.example.plus", "dynamic plugin version", none, kDynamic},
  };
  EXPECT_EQ(seen(scan), expected);
  EXPECT_EQ(scan.version_references,
            (std::vector<VersionReference>{
                {"io.spring.dependency-management", "springDm", DependencySection::Plugins}}));
}

}  // namespace
