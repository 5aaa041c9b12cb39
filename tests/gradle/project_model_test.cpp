/*
 * Exercises scan_gradle_project, which builds a ProjectModel from a list of discovered manifests
 * under a tree root. It finds the Gradle root from each build file and pulls in context files
 * below it: settings scripts, gradle.properties, the version catalog, the wrapper properties and
 * other build scripts. It scans each file and moves each resolved version reference out of the
 * consuming script into the file that writes the version, leaving a link behind in
 * shared_consumers. When reuse is set, only the given manifests are scanned. Failure in any
 * context file fails the whole call with a CoreError that names that file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "core/discovery.hpp"
#include "core/temp_tree.hpp"
#include "gradle/project_model.hpp"
#include "scan_support.hpp"

namespace qr = quillrake;
using qr::core::DependencySection;
using qr::core::ManifestFile;
using qr::core::ManifestKind;
using qr::test::TempTree;
namespace fs = std::filesystem;

namespace {

// Each test gets its own fixture members, so every test starts from a new, empty temporary tree.
class ProjectModelTest : public ::testing::Test {
 protected:
  qr::test::PrivateHome home_;
  TempTree tree_;

  // Dereferences the kind without a check, so each name passed must be one manifest_kind_from_path
  // recognises, as every name in these tests is.
  ManifestFile manifest(std::string_view rel) {
    fs::path p = tree_ / rel;
    return {p, *qr::core::manifest_kind_from_path(p)};
  }

  // On failure the error text goes into the test output and an empty model is returned, so later
  // lookups through at report a missing scan instead of touching an empty optional.
  qr::gradle::ProjectModel build(std::vector<ManifestFile> manifests, bool reuse = false) {
    auto model = qr::gradle::scan_gradle_project(manifests, tree_.root(), reuse);
    EXPECT_TRUE(model.has_value()) << (model ? "" : model.error().display());
    return model ? std::move(*model) : qr::gradle::ProjectModel{};
  }

  // A missing scan is recorded as a failure, but a static empty scan is still returned, so the
  // caller's checks keep running and report their own mismatches.
  const qr::gradle::ProjectFileScan& at(const qr::gradle::ProjectModel& model, std::string_view rel) {
    const auto* scan = model.find(tree_ / rel);
    if (scan == nullptr) ADD_FAILURE() << "no scan of " << rel;
    static const qr::gradle::ProjectFileScan empty;
    return scan ? *scan : empty;
  }

  // Lists the model's scans as paths relative to the tree root, in the model's own order. The
  // tests compare that order directly, and the context test shows it runs by path component, so
  // "gradle/…" comes before "gradle.properties".
  std::vector<std::string> keys(const qr::gradle::ProjectModel& model) {
    std::vector<std::string> out;
    for (const auto& [path, scan] : model.scans)
      out.push_back(fs::relative(path, tree_.root()).generic_string());
    return out;
  }

  static std::vector<std::string> eligible_names(const qr::gradle::ProjectFileScan& scan) {
    std::vector<std::string> out;
    for (const auto& d : qr::gradle::scan_declarations(scan)) out.push_back(d.name + "@" + d.current);
    return out;
  }
};

// No settings script or wrapper exists, so the root build.gradle is neither discovered nor pulled
// in as context. Only the two given pin files are scanned: the packageManager field gives pnpm,
// and .nvmrc gives node at 20.11.1 without its trailing newline.
TEST_F(ProjectModelTest, WithoutGradleOnlyTheDiscoveredPinFilesAreScanned) {
  tree_.file("package.json", R"({"packageManager": "pnpm@9.1.0"})");
  tree_.file(".nvmrc", "20.11.1\n");
  tree_.file("build.gradle", "dependencies { implementation 'a:b:1.0.0' }\n");
  auto model = build({manifest(".nvmrc"), manifest("package.json")});
  EXPECT_EQ(keys(model), (std::vector<std::string>{".nvmrc", "package.json"}));
  EXPECT_EQ(eligible_names(at(model, "package.json")), (std::vector<std::string>{"pnpm@9.1.0"}));
  EXPECT_EQ(eligible_names(at(model, ".nvmrc")), (std::vector<std::string>{"node@20.11.1"}));
}

// Only app/build.gradle.kts is discovered, but the root settings script makes the root the Gradle
// root, so every Gradle file under it becomes context, including other/build.gradle. The
// $kotlinVersion reference resolves through gradle.properties, while $undefinedVersion has no
// source anywhere.
TEST_F(ProjectModelTest, ContextFilesAndAPropertyConsumedFromAModule) {
  tree_.file("settings.gradle.kts",
             "pluginManagement { repositories { gradlePluginPortal() } }\n"
             "dependencyResolutionManagement { repositories { google() } }\n");
  tree_.file("build.gradle.kts",
             "plugins { id(\"com.android.application\") version \"8.5.0\" apply false }\n");
  tree_.file("gradle.properties", "kotlinVersion=1.9.0\nandroid.useAndroidX=true\n");
  tree_.file("gradle/libs.versions.toml", "[versions]\nx = \"1.0.0\"\n");
  tree_.file("gradle/wrapper/gradle-wrapper.properties",
             "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\n");
  tree_.file("other/build.gradle", "dependencies { implementation 'c:d:2.0.0' }\n");
  tree_.file("app/build.gradle.kts",
             "repositories { maven(\"https://jitpack.io\") }\n"
             "dependencies {\n  implementation(\"org.jetbrains.kotlin:kotlin-stdlib:$kotlinVersion\")\n"
             "  implementation(\"a:b:$undefinedVersion\")\n}\n");
  auto model = build({manifest("app/build.gradle.kts")});
  // Component order: "gradle" sorts before "gradle.properties".
  EXPECT_EQ(keys(model),
            (std::vector<std::string>{"app/build.gradle.kts", "build.gradle.kts", "gradle/libs.versions.toml",
                                      "gradle/wrapper/gradle-wrapper.properties", "gradle.properties",
                                      "other/build.gradle", "settings.gradle.kts"}));
  // Context files contribute nothing of their own.
  for (const char* rel :
       {"build.gradle.kts", "gradle/wrapper/gradle-wrapper.properties", "other/build.gradle"})
    EXPECT_TRUE(qr::gradle::scan_declarations(at(model, rel)).empty()) << rel;

  // The property is written in gradle.properties, so the declaration lives there.
  const auto& props = at(model, "gradle.properties");
  // Only the consumed kotlinVersion becomes a declaration; android.useAndroidX=true gives none.
  ASSERT_EQ(props.declarations.size(), 1u);
  // The declaration keeps the coordinate from the consumer, but its span now points into
  // gradle.properties at the value 1.9.0.
  const auto& d = props.declarations[0];
  EXPECT_EQ(d.declaration.name, "org.jetbrains.kotlin:kotlin-stdlib");
  EXPECT_EQ(d.declaration.current, "1.9.0");
  EXPECT_EQ(qr::test::span_text(props, d), "1.9.0");
  EXPECT_TRUE(d.eligible);
  EXPECT_EQ(d.reason, std::nullopt);
  // The consumer's own jitpack repository comes first, followed by the URLs of google() and
  // gradlePluginPortal() from the settings script.
  const std::vector<std::string> app_repos{"https://jitpack.io", "https://dl.google.com/dl/android/maven2",
                                           "https://plugins.gradle.org/m2"};
  // The moved declaration carries the repositories of the script that consumes it, not of
  // gradle.properties, which declares none.
  EXPECT_EQ(d.repositories, app_repos);

  const auto& app = at(model, "app/build.gradle.kts");
  // The consumer keeps one link to the moved declaration in shared_consumers, holding the path of
  // the file that now owns it and the resolved version.
  ASSERT_EQ(app.shared_consumers.size(), 1u);
  EXPECT_EQ(app.shared_consumers[0].path, tree_ / "gradle.properties");
  EXPECT_EQ(app.shared_consumers[0].declaration.current, "1.9.0");
  EXPECT_EQ(app.repositories, app_repos);
  // The unresolved one stays in the consumer, with its reason.
  ASSERT_EQ(app.declarations.size(), 1u);
  // The unresolved declaration keeps the coordinate as its name and the property name, without the
  // dollar sign, as its current text.
  EXPECT_EQ(app.declarations[0].declaration.name, "a:b");
  EXPECT_EQ(app.declarations[0].declaration.current, "undefinedVersion");
  EXPECT_EQ(app.declarations[0].reason, "unresolved version reference: undefinedVersion");
  EXPECT_TRUE(app.declarations[0].eligible);
}

// Two modules use the same catalog entries, so the catalog holds one declaration per module use,
// each with that module's repository: kotlin-stdlib appears twice, once for a and once for b.
// Module a's plugin alias adds a third for the plugin id. b's accessor with no catalog entry stays
// in b.
TEST_F(ProjectModelTest, CatalogAccessorsOfTwoModules) {
  tree_.file("settings.gradle", "include ':a', ':b'\n");
  tree_.file(
      "gradle/libs.versions.toml",
      "[versions]\nkotlin = \"1.9.24\"\n[libraries]\n"
      "kotlin-stdlib = { module = \"org.jetbrains.kotlin:kotlin-stdlib\", version.ref = \"kotlin\" }\n"
      "[plugins]\nkotlin-android = { id = \"org.jetbrains.kotlin.android\", version.ref = \"kotlin\" }\n");
  tree_.file("a/build.gradle",
             "plugins { alias(libs.plugins.kotlin.android) }\nrepositories { maven { url "
             "'https://a.example/m2' } }\n"
             "dependencies {\n  implementation libs.kotlin.stdlib\n}\n");
  tree_.file("b/build.gradle",
             "repositories { maven { url 'https://b.example/m2' } }\n"
             "dependencies {\n  implementation libs.kotlin.stdlib\n  implementation libs.foo.bar\n}\n");
  auto model = build({manifest("a/build.gradle"), manifest("b/build.gradle")});
  const auto& catalog = at(model, "gradle/libs.versions.toml");
  std::vector<std::tuple<std::string, bool, std::vector<std::string>>> got;
  for (const auto& d : catalog.declarations) {
    got.emplace_back(d.declaration.name, d.eligible, d.repositories);
    // Library and plugin entries both point their span at the single [versions] value they
    // reference.
    EXPECT_EQ(qr::test::span_text(catalog, d), "1.9.24");
  }
  const std::vector<std::tuple<std::string, bool, std::vector<std::string>>> expected{
      {"org.jetbrains.kotlin:kotlin-stdlib", true, {"https://a.example/m2"}},
      {"org.jetbrains.kotlin.android", true, {"https://a.example/m2"}},
      {"org.jetbrains.kotlin:kotlin-stdlib", true, {"https://b.example/m2"}},
  };
  EXPECT_EQ(got, expected);
  // The plugin alias counts as applying the Kotlin Android plugin and is recorded by the id the
  // catalog gives it.
  EXPECT_EQ(at(model, "a/build.gradle").kotlin_android_plugin_ids,
            (std::vector<std::string>{"org.jetbrains.kotlin.android"}));
  // Module a links to both of its catalog uses, the library and the plugin.
  EXPECT_EQ(at(model, "a/build.gradle").shared_consumers.size(), 2u);
  const auto& b = at(model, "b/build.gradle");
  // libs.foo.bar names no catalog entry, so it stays in b as a dynamic declaration named by the
  // accessor, with fixed current text.
  ASSERT_EQ(b.declarations.size(), 1u);
  EXPECT_EQ(b.declarations[0].declaration.name, "libs.foo.bar");
  EXPECT_EQ(b.declarations[0].declaration.current, "unresolved catalog alias");
  EXPECT_EQ(b.declarations[0].reason, qr::test::kDynamic);
}

// Here gradle.properties is discovered itself. $appVersion is consumed, giving x:y at 2.0.0.
// minSdk is read through project.property into android's minSdk and takes the min-SDK reason.
// kotlin.version is read by nothing and becomes a gradle.property. entry with no span and the
// unconsumed reason. minSdkVersion, lib.version and foo give no declarations.
TEST_F(ProjectModelTest, UnconsumedVersionPropertiesAndMinSdk) {
  tree_.file("settings.gradle", "\n");
  tree_.file(
      "gradle.properties",
      "kotlin.version=1.9.0\nminSdkVersion=21\nlib.version=1.+\nfoo=1.0.0\nminSdk=24\nappVersion=2.0.0\n");
  tree_.file("app/build.gradle",
             "def minSdk = project.property('minSdk')\nandroid { minSdk minSdk }\n"
             "dependencies { implementation \"x:y:$appVersion\" }\n");
  auto model = build({manifest("gradle.properties"), manifest("app/build.gradle")});
  const auto& props = at(model, "gradle.properties");
  std::vector<qr::test::Seen> expected{
      {"x:y", "2.0.0", "2.0.0", std::nullopt},
      {"android.minSdk", "24", "24", std::string(qr::gradle::kReasonMinSdk)},
      {"gradle.property.kotlin.version", "1.9.0", std::nullopt,
       std::string(qr::gradle::kReasonUnconsumedProperty)},
  };
  EXPECT_EQ(qr::test::seen(props), expected);
}

// The forms by project, with or without a type, and by extra all read the Gradle property of the
// same name. So $okioVersion, ${kotlinVersion} and $coreVersion all resolve into
// gradle.properties, and the script keeps nothing.
TEST_F(ProjectModelTest, APropertyReadByDelegationIsItsConsumer) {
  tree_.file("settings.gradle.kts", "\n");
  tree_.file("gradle.properties", "okioVersion=3.9.0\nkotlinVersion=2.0.0\ncoreVersion=1.13.1\n");
  tree_.file("app/build.gradle.kts",
             "val okioVersion: String by project\nval kotlinVersion by project\n"
             "val coreVersion: String by extra\n"
             "dependencies {\n"
             "    implementation(\"com.squareup.okio:okio:$okioVersion\")\n"
             "    implementation(\"org.jetbrains.kotlin:kotlin-stdlib:${kotlinVersion}\")\n"
             "    implementation(\"androidx.core:core-ktx:$coreVersion\")\n"
             "}\n");
  auto model = build({manifest("gradle.properties"), manifest("app/build.gradle.kts")});
  const std::vector<qr::test::Seen> expected{
      {"com.squareup.okio:okio", "3.9.0", "3.9.0", std::nullopt},
      {"org.jetbrains.kotlin:kotlin-stdlib", "2.0.0", "2.0.0", std::nullopt},
      {"androidx.core:core-ktx", "1.13.1", "1.13.1", std::nullopt},
  };
  EXPECT_EQ(qr::test::seen(at(model, "gradle.properties")), expected);
  EXPECT_TRUE(at(model, "app/build.gradle.kts").declarations.empty());
}

// a uses a bundle of two libraries and a bundle whose only name has no library entry; b uses one
// of the bundle's libraries directly. compose-ui-test writes its version inline in its library
// string, so its span is that 1.7.1, while compose-ui's span is the [versions] value 1.7.0.
TEST_F(ProjectModelTest, ABundleIsItsLibraries) {
  tree_.file("settings.gradle.kts", "include(\":a\", \":b\")\n");
  tree_.file("gradle/libs.versions.toml",
             "[versions]\ncompose = \"1.7.0\"\n[libraries]\n"
             "compose-ui = { module = \"androidx.compose.ui:ui\", version.ref = \"compose\" }\n"
             "compose-ui-test = \"androidx.compose.ui:ui-test:1.7.1\"\n"
             "[bundles]\nui = [\"compose-ui\", \"compose-ui-test\"]\nnothing = [\"missing\"]\n");
  tree_.file(
      "a/build.gradle.kts",
      "repositories { maven(\"https://a.example/m2\") }\n"
      "dependencies {\n  implementation(libs.bundles.ui)\n  implementation(libs.bundles.nothing)\n}\n");
  tree_.file("b/build.gradle.kts",
             "repositories { maven(\"https://b.example/m2\") }\n"
             "dependencies {\n  androidTestImplementation(libs.compose.ui.test)\n}\n");
  auto model = build({manifest("a/build.gradle.kts"), manifest("b/build.gradle.kts")});
  // The bundle's libraries are used from a, as if named one by one; b's use of one adds its copy.
  const auto& catalog = at(model, "gradle/libs.versions.toml");
  std::vector<std::tuple<std::string, std::optional<std::string>, bool, std::vector<std::string>>> got;
  for (const auto& d : catalog.declarations)
    got.emplace_back(d.declaration.name, qr::test::span_text(catalog, d), d.eligible, d.repositories);
  const std::vector<std::tuple<std::string, std::optional<std::string>, bool, std::vector<std::string>>>
      expected{
          {"androidx.compose.ui:ui-test", "1.7.1", true, {"https://a.example/m2"}},
          {"androidx.compose.ui:ui", "1.7.0", true, {"https://a.example/m2"}},
          {"androidx.compose.ui:ui-test", "1.7.1", true, {"https://b.example/m2"}},
      };
  EXPECT_EQ(got, expected);
  // a links to both bundle libraries, as it would if they were named one by one.
  EXPECT_EQ(at(model, "a/build.gradle.kts").shared_consumers.size(), 2u);
  // A bundle that names no library is as unresolved as any unknown accessor.
  EXPECT_EQ(eligible_names(at(model, "a/build.gradle.kts")),
            (std::vector<std::string>{"libs.bundles.nothing@unresolved catalog alias"}));
  // b's single use resolves into the catalog, so no eligible declaration remains in b.
  EXPECT_TRUE(eligible_names(at(model, "b/build.gradle.kts")).empty());
}

// No build script exists, so nothing consumes any of these properties; the kept entries come in
// file order, each named with the gradle.property. prefix.
TEST_F(ProjectModelTest, PropertiesThatNameNoUsedVersionAreNoDeclarations) {
  tree_.file("settings.gradle", "\n");
  tree_.file(
      "gradle.properties",
      "GROUP=com.example\nVERSION_NAME=3.10.0-SNAPSHOT\nversion=1.2.0\nversionName=1.2.0\n"
      "VERSION_CODE=12\nversion-code=12\nkotlin.mpp.androidSourceSetLayoutVersion=2\n"
      "android.injected.version.code=3\norg.gradle.some.version.setting=1\n"
      "kotlin.version=1.9.0\nkotlin.coroutines.version=1.8.0\nagp.version=8.0.2\nandroidxVersion=1.0.0\n");
  auto model = build({manifest("gradle.properties")});
  // The build's own version and the settings of Gradle and its Android and Kotlin plugins are no
  // versions of anything the build uses; the build's own names for versions stay.
  EXPECT_EQ(eligible_names(at(model, "gradle.properties")),
            (std::vector<std::string>{
                "gradle.property.kotlin.version@1.9.0", "gradle.property.kotlin.coroutines.version@1.8.0",
                "gradle.property.agp.version@8.0.2", "gradle.property.androidxVersion@1.0.0"}));
}

TEST_F(ProjectModelTest, AContextFileThatIsNotUtf8FailsTheScan) {
  tree_.file("settings.gradle", "\n");
  tree_.file("gradle.properties", "x=\xff\n");
  tree_.file("app/build.gradle", "\n");
  auto model = qr::gradle::scan_gradle_project({manifest("app/build.gradle")}, tree_.root(), false);
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error().kind(), qr::core::CoreError::Kind::Io);
  EXPECT_EQ(model.error().path(), tree_ / "gradle.properties");
  EXPECT_EQ(model.error().display(), "failed to read manifest at " + (tree_ / "gradle.properties").native() +
                                         ": not UTF-8: byte 0xFF at line 1, column 3 (byte offset 2)");
}

// The unterminated table header in the context catalog fails the scan as a ManifestParse error
// naming the catalog, not as an Io error.
TEST_F(ProjectModelTest, AContextCatalogThatDoesNotParseFailsTheScan) {
  tree_.file("settings.gradle", "\n");
  tree_.file("gradle/libs.versions.toml", "[versions\n");
  tree_.file("app/build.gradle", "\n");
  auto model = qr::gradle::scan_gradle_project({manifest("app/build.gradle")}, tree_.root(), false);
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error().kind(), qr::core::CoreError::Kind::ManifestParse);
  EXPECT_EQ(model.error().path(), tree_ / "gradle/libs.versions.toml");
}

// With reuse, gradle.properties is not read even though the settings script puts it in the build,
// so $kotlinVersion stays unresolved in the script.
TEST_F(ProjectModelTest, ReusingTheDiscoveredListWalksNothing) {
  tree_.file("settings.gradle", "\n");
  tree_.file("gradle.properties", "kotlinVersion=1.9.0\n");
  tree_.file("app/build.gradle", "dependencies { implementation \"a:b:$kotlinVersion\" }\n");
  auto model = build({manifest("app/build.gradle")}, true);
  EXPECT_EQ(keys(model), (std::vector<std::string>{"app/build.gradle"}));
  EXPECT_EQ(at(model, "app/build.gradle").declarations.at(0).reason,
            "unresolved version reference: kotlinVersion");
}

// inner is the Gradle root because of its settings script, but the consumed version is written
// only in the tree root's gradle.properties. Without reuse, that brings the root directory in, and
// its build script tools/build.gradle joins as context with no declarations of its own. With
// reuse, only the discovered script appears.
TEST_F(ProjectModelTest, AVersionOutsideTheGradleRootBringsThatDirectoryIn) {
  tree_.file("gradle.properties", "kotlinVersion=1.9.0\n");
  tree_.file("tools/build.gradle", "dependencies { implementation 'c:d:2.0.0' }\n");
  tree_.file("inner/settings.gradle", "\n");
  tree_.file("inner/app/build.gradle.kts", "dependencies {\n  implementation(\"a:b:$kotlinVersion\")\n}\n");
  auto without = build({manifest("inner/app/build.gradle.kts")}, true);
  EXPECT_EQ(keys(without), (std::vector<std::string>{"inner/app/build.gradle.kts"}));

  auto model = build({manifest("inner/app/build.gradle.kts")});
  // The root holds the consumed version, so the build files below it become context as well.
  EXPECT_EQ(keys(model), (std::vector<std::string>{"gradle.properties", "inner/app/build.gradle.kts",
                                                   "inner/settings.gradle", "tools/build.gradle"}));
  const auto& props = at(model, "gradle.properties");
  ASSERT_EQ(props.declarations.size(), 1u);
  EXPECT_EQ(props.declarations[0].declaration.name, "a:b");
  EXPECT_TRUE(props.declarations[0].eligible);
  EXPECT_TRUE(qr::gradle::scan_declarations(at(model, "tools/build.gradle")).empty());
}

// The catalog lies outside inner, the Gradle root, and bringing it in also brings in
// tools/build.gradle.kts. Its catalog read of tools.sdk still links, to the key tools-sdk, as an
// ineligible compileSdk declaration at 33. inner's read of sdk gives an eligible one at 34, and
// unused gives none.
TEST_F(ProjectModelTest, CatalogVersionsAreFoundForEveryScriptThatReadsThem) {
  tree_.file(
      "gradle/libs.versions.toml",
      "[versions]\nsdk = \"34\"\nunused = \"1.0\"\ntools-sdk = \"33\"\n[libraries]\na = \"g:a:1.0\"\n");
  tree_.file("inner/settings.gradle.kts", "\n");
  tree_.file("inner/app/build.gradle.kts",
             "android {\n  compileSdk = libs.versions.sdk.get().toInt()\n}\n"
             "dependencies { implementation(libs.a) }\n");
  // Brought in only with the catalog's directory, after the first scripts were read.
  tree_.file("tools/build.gradle.kts",
             "android {\n  compileSdk = libs.versions.tools.sdk.get().toInt()\n}\n");
  auto model = build({manifest("inner/app/build.gradle.kts")});
  EXPECT_EQ(keys(model), (std::vector<std::string>{"gradle/libs.versions.toml", "inner/app/build.gradle.kts",
                                                   "inner/settings.gradle.kts", "tools/build.gradle.kts"}));
  const auto& catalog = at(model, "gradle/libs.versions.toml");
  std::vector<std::tuple<std::string, std::optional<std::string>, bool>> got;
  for (const auto& d : catalog.declarations)
    got.emplace_back(d.declaration.name, qr::test::span_text(catalog, d), d.eligible);
  const std::vector<std::tuple<std::string, std::optional<std::string>, bool>> expected{
      {"g:a", "1.0", true}, {"android.compileSdk", "34", true}, {"android.compileSdk", "33", false}};
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(at(model, "tools/build.gradle.kts").declarations.empty());
}

// The root is the nearest directory, going up from the build file, that holds a settings script or
// a wrapper: the root for app, and nested for nested/app. A limit of nested/app stops the walk
// there and returns that limit. A path outside the limit also gets the limit back.
TEST_F(ProjectModelTest, GradleRootIsTheNearestSettingsOrWrapper) {
  tree_.file("settings.gradle.kts", "\n");
  tree_.file("nested/gradle/wrapper/gradle-wrapper.properties", "\n");
  tree_.file("nested/app/build.gradle", "\n");
  EXPECT_EQ(qr::gradle::find_gradle_root(tree_ / "app/build.gradle", tree_.root()), tree_.root());
  EXPECT_EQ(qr::gradle::find_gradle_root(tree_ / "nested/app/build.gradle", tree_.root()), tree_ / "nested");
  EXPECT_EQ(qr::gradle::find_gradle_root(tree_ / "nested/app/build.gradle", tree_ / "nested/app"),
            tree_ / "nested/app");
  EXPECT_EQ(qr::gradle::find_gradle_root("/elsewhere/build.gradle", tree_.root()), tree_.root());
}

}  // namespace
