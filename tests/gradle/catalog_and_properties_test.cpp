/*
 * Tests the Gradle project-file scanner on a version catalog, gradle.properties and the wrapper
 * properties, using scan_text, seen and range_text from scan_support.hpp. A catalog yields its
 * plain [versions] strings as catalog:-prefixed version sources. Its libraries and plugins become
 * declarations, or version references when they use version.ref, and each usable alias also
 * becomes a catalog entry with a dotted accessor. Properties files yield version sources, or the
 * wrapper's Gradle declaration. Spans are checked by reading their text back with range_text.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "gradle/catalog_and_properties.hpp"
#include "scan_support.hpp"

namespace qr = quillrake;
using qr::core::DependencySection;
using qr::gradle::CatalogEntry;
using qr::gradle::VersionReference;
using qr::test::kDynamic;
using qr::test::none;
using qr::test::range_text;
using qr::test::scan_text;
using qr::test::Seen;
using qr::test::seen;

namespace {

// escaped holds a TOML escape and count holds an integer, and neither becomes a version source.
// nocolon has no group:name form and adds nothing at all.
constexpr std::string_view kCatalog = R"([versions]
agp = "8.5.0"
kotlin = '1.9.24'
escaped = "1\u002e0"
count = 3

[libraries]
core-ktx = "androidx.core:core-ktx:1.13.1"
nocolon = "just-a-name"
okhttp = { module = "com.squareup.okhttp3:okhttp", version = "4.12.0" }
junit = { group = "junit", name = "junit", version.ref = "missing" }
kotlin_stdlib = { module = "org.jetbrains.kotlin:kotlin-stdlib", version.ref = "kotlin" }
weird = { version = "1.0" }
bom = { module = "androidx.compose:compose-bom" }
strict = { module = "a:b", version = { strictly = "1.0" } }

[plugins]
android-application = { id = "com.android.application", version.ref = "agp" }
ksp = "com.google.devtools.ksp:1.9.24-1.0.20"
)";

TEST(VersionCatalog, VersionsLibrariesAndPlugins) {
  auto scan = scan_text("gradle/libs.versions.toml", kCatalog);
  ASSERT_EQ(scan.version_sources.size(), 2u);
  EXPECT_EQ(scan.version_sources[0].name, "catalog:agp");
  EXPECT_EQ(range_text(scan, scan.version_sources[0].span), "8.5.0");
  EXPECT_EQ(scan.version_sources[1].name, "catalog:kotlin");
  EXPECT_EQ(range_text(scan, scan.version_sources[1].span), "1.9.24");

  // Declarations keep catalog order. junit and kotlin_stdlib are absent because their version.ref
  // makes them references. weird, bom and strict are declared without a version, each with its
  // reason.
  const std::vector<Seen> expected{
      {"androidx.core:core-ktx", "1.13.1", "1.13.1", none},
      {"com.squareup.okhttp3:okhttp", "4.12.0", "4.12.0", none},
      {"weird", "unsupported catalog notation", none, kDynamic},
      // No version here: a BOM or plugin management gives it.
      {"androidx.compose:compose-bom", "no static version", none, std::string(qr::gradle::kReasonNoVersion)},
      {"a:b", "rich version constraint", none, kDynamic},
      {"com.google.devtools.ksp", "1.9.24-1.0.20", "1.9.24-1.0.20", none},
  };
  EXPECT_EQ(seen(scan), expected);
  // Only the string-form plugin is in Plugins; every library, however it is written, is in Maven.
  for (const auto& d : scan.declarations)
    EXPECT_EQ(d.declaration.section, d.declaration.name == "com.google.devtools.ksp"
                                         ? DependencySection::Plugins
                                         : DependencySection::Maven);

  // A reference to a version that [versions] lacks is still listed, as catalog:missing.
  const std::vector<VersionReference> refs{
      {"junit:junit", "catalog:missing", DependencySection::Maven},
      {"org.jetbrains.kotlin:kotlin-stdlib", "catalog:kotlin", DependencySection::Maven},
      {"com.android.application", "catalog:agp", DependencySection::Plugins},
  };
  EXPECT_EQ(scan.version_references, refs);

  // Eight entries remain: the ten libraries and plugins minus nocolon and weird. An entry has a
  // version span only when its version is a plain string, given inline or through a resolved
  // reference, so junit, bom and strict have none.
  ASSERT_EQ(scan.catalog_entries.size(), 8u);
  std::vector<std::pair<std::string, std::optional<std::string>>> entries;
  for (const auto& e : scan.catalog_entries)
    entries.emplace_back(e.accessor, range_text(scan, e.version_span));
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected_entries{
      {"core.ktx", "1.13.1"},
      {"okhttp", "4.12.0"},
      {"junit", none},
      {"kotlin.stdlib", "1.9.24"},
      {"bom", none},
      {"strict", none},
      {"android.application", "8.5.0"},
      {"ksp", "1.9.24-1.0.20"},
  };
  EXPECT_EQ(entries, expected_entries);
  // A plugin's catalog entry shares the span of the version it refers to.
  EXPECT_EQ(scan.catalog_entries[6].version_span, scan.version_sources[0].span);
  EXPECT_EQ(scan.catalog_entries[6].section, DependencySection::Plugins);
}

// Rich versions under [versions] are not sources. A version.ref to one yields a declaration with
// the constraint reason instead of a reference, so only okio's plain string stays both a source
// and a reference.
TEST(VersionCatalog, AReferenceToARichVersionIsThatConstraint) {
  auto scan = scan_text("gradle/libs.versions.toml", R"([versions]
gson = { strictly = "2.9.1" }
detekt = { require = "1.23.0", prefer = "1.23.6" }
okio = "3.9.0"

[libraries]
gson = { module = "com.google.code.gson:gson", version.ref = "gson" }
okio = { module = "com.squareup.okio:okio", version.ref = "okio" }

[plugins]
detekt = { id = "io.gitlab.arturbosch.detekt", version.ref = "detekt" }
)");
  // Gradle resolves what the constraint allows: no version to compare or rewrite, and no reference
  // left unresolved.
  const std::vector<Seen> expected{
      {"com.google.code.gson:gson", "rich version constraint", none, kDynamic},
      {"io.gitlab.arturbosch.detekt", "rich version constraint", none, kDynamic},
  };
  EXPECT_EQ(seen(scan), expected);
  EXPECT_EQ(
      scan.version_references,
      (std::vector<VersionReference>{{"com.squareup.okio:okio", "catalog:okio", DependencySection::Maven}}));
  ASSERT_EQ(scan.version_sources.size(), 1u);
  EXPECT_EQ(scan.version_sources[0].name, "catalog:okio");
}

TEST(VersionCatalog, ABundleIsItsLibraries) {
  auto scan = scan_text("gradle/libs.versions.toml", R"([versions]
compose = "1.7.0"

[libraries]
compose-ui = { module = "androidx.compose.ui:ui", version.ref = "compose" }
compose_ui_test = "androidx.compose.ui:ui-test:1.7.1"
weird = { version = "1.0" }

[plugins]
compose-ui = { id = "org.jetbrains.compose", version = "1.7.0" }

[bundles]
ui = ["compose-ui", "compose-ui-test", "weird", "missing", "compose.ui"]
androidx-test = ["compose-ui-test"]
not-a-list = "compose-ui"
)");
  // Each library a bundle lists is an entry under the bundle's accessor, with the library's
  // coordinate and version span; names of no library, and a second mention, add nothing.
  std::vector<std::tuple<std::string, std::string, std::optional<std::string>, DependencySection>> bundles;
  // Bundle entries share catalog_entries with the library and plugin entries, so they are picked
  // out by accessor prefix.
  for (const auto& e : scan.catalog_entries)
    if (e.accessor.starts_with("bundles."))
      bundles.emplace_back(e.accessor, e.coordinate, range_text(scan, e.version_span), e.section);
  // compose-ui-test finds compose_ui_test, since names are compared as accessors. weird is skipped
  // because it has no entry, missing names nothing, and compose.ui repeats compose-ui. not-a-list,
  // being a string, adds no entry, and the plugin also aliased compose-ui is not taken.
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>, DependencySection>>
      expected{
          {"bundles.ui", "androidx.compose.ui:ui", "1.7.0", DependencySection::Maven},
          {"bundles.ui", "androidx.compose.ui:ui-test", "1.7.1", DependencySection::Maven},
          {"bundles.androidx.test", "androidx.compose.ui:ui-test", "1.7.1", DependencySection::Maven},
      };
  // The declarations counted next are compose_ui_test, weird and the plugin. compose-ui goes
  // through version.ref, so it is a reference rather than a declaration.
  EXPECT_EQ(bundles, expected);
  // A bundle declares nothing of its own.
  EXPECT_EQ(scan.declarations.size(), 3u);
}

TEST(VersionCatalog, AccessorNamesAndBadToml) {
  // Dashes and underscores both become dots; case is kept.
  EXPECT_EQ(qr::gradle::catalog_accessor_name("androidx-core_ktx"), "androidx.core.ktx");
  EXPECT_EQ(qr::gradle::catalog_accessor_name("Kotlin"), "Kotlin");
  // An unclosed table header fails the whole scan with ManifestParse, naming the file's path.
  auto bad = qr::gradle::scan_project_file("[versions\n", "gradle/libs.versions.toml");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), qr::core::CoreError::Kind::ManifestParse);
  EXPECT_EQ(bad.error().path(), "gradle/libs.versions.toml");
  // Outside a directory named gradle the file is not a catalog.
  EXPECT_TRUE(scan_text("libs.versions.toml", "[versions\n").declarations.empty());
}

TEST(GradleProperties, OneTokenValuesBecomeSources) {
  auto scan = scan_text("gradle.properties",
                        "# kotlin.version=1.8.0\n"
                        "kotlin.version=1.9.24\n"
                        "org.gradle.jvmargs=-Xmx2g -Dfile.encoding=UTF-8\n"
                        "  agpVersion : 8.5.0  \r\n"
                        "android.useAndroidX=true # inline comment\n"
                        "bad-key=1.0\n");
  // The commented line is skipped and the jvmargs value with a space is not one token. The colon
  // separator, the surrounding spaces and the \r are trimmed, the text after # is dropped, and
  // bad-key yields nothing.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : scan.version_sources) {
    got.emplace_back(s.name, s.value);
    // Each span reads back as exactly the value, so trimmed whitespace lies outside it.
    EXPECT_EQ(range_text(scan, s.span), s.value);
  }
  const std::vector<std::pair<std::string, std::string>> expected{
      {"kotlin.version", "1.9.24"}, {"agpVersion", "8.5.0"}, {"android.useAndroidX", "true"}};
  EXPECT_EQ(got, expected);
  // Properties only supply versions for others to refer to; they declare nothing.
  EXPECT_TRUE(scan.declarations.empty());
}

TEST(WrapperProperties, DistributionUrlChecksumAndType) {
  struct Case {
    std::string text;
    std::vector<Seen> expected;
    std::optional<std::string> type;
    std::optional<std::string> checksum;
  };
  // 64 characters, the length of a hex SHA-256 sum.
  const std::string sum(64, 'a');
  // An escaped colon on the official host gives 8.5 and bin. A sum placed before the URL, an
  // unescaped colon, another Gradle host and an 8.7-rc-1 all build still parse. A non-Gradle host
  // gives a dynamic declaration with no type but keeps its checksum, and a commented URL or no URL
  // declares nothing.
  const Case cases[] = {
      {"distributionBase=GRADLE_USER_HOME\n"
       "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\n"
       "distributionSha256Sum=" +
           sum + "\n",
       {{"gradle", "8.5", "8.5", none}},
       "bin",
       sum},
      {"distributionSha256Sum=" + sum +
           "\ndistributionUrl=https://downloads.gradle.org/distributions/gradle-8.7-rc-1-all.zip\n",
       {{"gradle", "8.7-rc-1", "8.7-rc-1", none}},
       "all",
       sum},
      {"distributionUrl=https\\://example.com/gradle/gradle-8.5-bin.zip\ndistributionSha256Sum=" + sum + "\n",
       {{"gradle", "custom distribution URL", none, kDynamic}},
       none,
       sum},
      {"# distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\n", {}, none, none},
      {"zipStoreBase=GRADLE_USER_HOME\n", {}, none, none},
  };
  for (const auto& c : cases) {
    auto scan = scan_text("gradle/wrapper/gradle-wrapper.properties", c.text);
    EXPECT_EQ(seen(scan), c.expected) << c.text;
    EXPECT_EQ(scan.distribution_type, c.type) << c.text;
    // checksum_span covers only the hex sum, and is none when there is no checksum line.
    EXPECT_EQ(range_text(scan, scan.checksum_span), c.checksum) << c.text;
  }
}

}  // namespace
