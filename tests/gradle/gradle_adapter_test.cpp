#include <gtest/gtest.h>

#include "gradle/gradle_adapter.hpp"
#include "scan_support.hpp"

namespace qr = quillrake;
using qr::core::DependencySection;
using qr::ecosystems::VersionPatch;
using qr::gradle::ExtraEdit;
using qr::gradle::GradleAdapter;

namespace {

constexpr std::string_view kScript = R"(plugins {
    id("com.android.application") version "8.5.0"
}
dependencies {
    implementation("androidx.core:core-ktx:1.13.1") // keep this comment
    testImplementation("junit:junit:4.+")
}
)";

TEST(GradleAdapter, ParseReusesTheScanAndRescansChangedText) {
  auto scan = qr::test::scan_text("app/build.gradle.kts", kScript);
  scan.declarations[0].eligible = false;  // as if context-only: the adapter must not rescan
  GradleAdapter adapter(scan);
  auto parsed = adapter.parse_manifest(kScript, "app//build.gradle.kts");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->manifest.kind, qr::core::ManifestKind::Gradle);
  EXPECT_EQ(parsed->manifest.path, "app//build.gradle.kts");
  ASSERT_EQ(parsed->dependencies.size(), 2u);
  EXPECT_EQ(parsed->dependencies[0].name, "junit:junit");

  std::string changed(kScript);
  changed[changed.find("1.13.1")] = '2';
  parsed = adapter.parse_manifest(changed, "app/build.gradle.kts");
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->dependencies.size(), 3u);
  EXPECT_EQ(parsed->dependencies[0].current, "2.13.1");
  // The adapter keeps its own scan for edits.
  EXPECT_EQ(adapter.scan().content, kScript);

  auto unknown = adapter.parse_manifest(kScript, "notes.txt");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), qr::core::CoreError::manifest_parse("notes.txt", "unknown file"));

  auto broken =
      GradleAdapter(qr::gradle::ProjectFileScan{}).parse_manifest("[versions", "gradle/libs.versions.toml");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), qr::core::CoreError::Kind::ManifestParse);
  EXPECT_EQ(broken.error().display(), "failed to parse manifest at gradle/libs.versions.toml");
}

TEST(GradleAdapter, ApplyChangesOnlyTheVersionBytes) {
  GradleAdapter adapter(qr::test::scan_text("app/build.gradle.kts", kScript));
  std::vector<VersionPatch> patches{
      {"androidx.core:core-ktx", "1.13.1", "1.15.0", DependencySection::Maven},
      {"com.android.application", "8.5.0", "8.7.3", DependencySection::Plugins},
      {"junit:junit", "4.+", "4.13.2", DependencySection::Maven},               // has a reason: never edited
      {"androidx.core:core-ktx", "1.12.0", "9.9.9", DependencySection::Maven},  // other current text
      {"com.android.application", "8.5.0", "9.9.9", DependencySection::Maven},  // other section
  };
  auto out = adapter.apply_patches(kScript, patches);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  std::string expected(kScript);
  expected.replace(expected.find("1.13.1"), 6, "1.15.0");
  expected.replace(expected.find("8.5.0"), 5, "8.7.3");
  EXPECT_EQ(*out, expected);
  EXPECT_EQ(*adapter.apply_patches(kScript, {}), kScript);
}

TEST(GradleAdapter, RoundTripsOfEachFileKind) {
  struct Case {
    const char* file;
    std::string text;
    VersionPatch patch;
    std::string expected;
  };
  const Case cases[] = {
      {"gradle/libs.versions.toml",
       "[versions]\nagp = \"8.5.0\" # AGP\n[plugins]\nandroid = { id = \"com.android.application\", version "
       "= '8.5.0' }\n",
       {"com.android.application", "8.5.0", "8.7.3", DependencySection::Plugins},
       "[versions]\nagp = \"8.5.0\" # AGP\n[plugins]\nandroid = { id = \"com.android.application\", version "
       "= '8.7.3' }\n"},
      {"gradle/wrapper/gradle-wrapper.properties",
       "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\r\n",
       {"gradle", "8.5", "8.12", DependencySection::Toolchain},
       "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.12-bin.zip\r\n"},
      {".nvmrc", "v20.11.1\n", {"node", "v20.11.1", "v22.12.0", DependencySection::Toolchain}, "v22.12.0\n"},
      {".tool-versions",
       "nodejs 20.11.1 # pinned\n",
       {"node", "20.11.1", "22.12.0", DependencySection::Toolchain},
       "nodejs 22.12.0 # pinned\n"},
      {"mise.toml",
       "[tools]\nnode = \"20.11.1\"\n",
       {"node", "20.11.1", "22.12.0", DependencySection::Toolchain},
       "[tools]\nnode = \"22.12.0\"\n"},
      {"build.gradle",
       "android {\n    compileSdk 34\n}\n",
       {"android.compileSdk", "34", "35", DependencySection::AndroidSdk},
       "android {\n    compileSdk 35\n}\n"},
  };
  for (const auto& c : cases) {
    GradleAdapter adapter(qr::test::scan_text(c.file, c.text));
    auto parsed = adapter.parse_manifest(c.text, c.file);
    ASSERT_TRUE(parsed.has_value()) << c.file;
    auto out = adapter.apply_patches(c.text, std::span(&c.patch, 1));
    ASSERT_TRUE(out.has_value()) << c.file << ": " << out.error().display();
    EXPECT_EQ(*out, c.expected) << c.file;
  }
}

// A catalog version that two entries share through version.ref.
constexpr std::string_view kShared =
    "[versions]\nkotlin = \"1.9.24\"\n[plugins]\n"
    "a = { id = \"org.jetbrains.kotlin.android\", version.ref = \"kotlin\" }\n"
    "b = { id = \"org.jetbrains.kotlin.jvm\", version.ref = \"kotlin\" }\n";

qr::gradle::ProjectFileScan shared_scan() {
  // The model places the resolved references in the catalog with the span of the shared value.
  auto scan = qr::test::scan_text("gradle/libs.versions.toml", kShared);
  for (const auto& ref : scan.version_references)
    qr::gradle::record_tool_pin(scan, ref.name, "1.9.24", scan.version_sources.at(0).span, ref.section);
  return scan;
}

TEST(ApplyGradleEdits, SharedSpanTakesOneTextOrFailsOnTwo) {
  auto scan = shared_scan();
  ASSERT_EQ(scan.declarations.size(), 2u);
  std::vector<VersionPatch> same{
      {"org.jetbrains.kotlin.android", "1.9.24", "2.0.21", DependencySection::Plugins},
      {"org.jetbrains.kotlin.jvm", "1.9.24", "2.0.21", DependencySection::Plugins}};
  auto ok = qr::gradle::apply_gradle_edits(scan, kShared, same, {});
  ASSERT_TRUE(ok.has_value());
  std::string expected(kShared);
  expected.replace(expected.find("1.9.24"), 6, "2.0.21");
  EXPECT_EQ(*ok, expected);

  std::vector<VersionPatch> conflicting{
      same[0], {"org.jetbrains.kotlin.jvm", "1.9.24", "2.1.0", DependencySection::Plugins}};
  auto bad = qr::gradle::apply_gradle_edits(scan, kShared, conflicting, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            qr::core::CoreError::patch_failed(
                scan.path, "shared version reference of `org.jetbrains.kotlin.jvm` has conflicting updates"));
}

TEST(ApplyGradleEdits, ExtraEditsWinAndOverlapsFail) {
  const std::string sum(64, 'a');
  const std::string text =
      "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\n"
      "distributionSha256Sum=" +
      sum + "\n";
  auto scan = qr::test::scan_text("gradle/wrapper/gradle-wrapper.properties", text);
  std::vector<VersionPatch> patch{{"gradle", "8.5", "8.12", DependencySection::Toolchain}};
  const std::string new_sum(64, 'b');
  std::vector<ExtraEdit> extra{{*scan.checksum_span, new_sum}};
  auto out = qr::gradle::apply_gradle_edits(scan, text, patch, extra);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out,
            "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.12-bin.zip\n"
            "distributionSha256Sum=" +
                new_sum + "\n");

  // An extra edit for exactly the version's range replaces the patch's text.
  std::vector<ExtraEdit> same_range{{*scan.declarations[0].span, "8.13"}};
  out = qr::gradle::apply_gradle_edits(scan, text, patch, same_range);
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find("gradle-8.13-bin"), std::string::npos);

  std::vector<ExtraEdit> overlapping{
      {{scan.declarations[0].span->first - 2, scan.declarations[0].span->first + 1}, "x"}};
  auto bad = qr::gradle::apply_gradle_edits(scan, text, patch, overlapping);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), qr::core::CoreError::patch_failed(scan.path, "overlapping patches detected"));

  // Ranges of the scanned text are never written into another text.
  std::string moved = "#\n" + text;
  bad = qr::gradle::apply_gradle_edits(scan, moved, patch, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), qr::core::CoreError::Kind::PatchFailed);
}

TEST(ApplyGradleEdits, PackageManagerVersionAndIntegrityTogether) {
  const std::string text = "{\n  \"packageManager\": \"pnpm@8.15.0+sha512.abc\"\n}\n";
  auto scan = qr::test::scan_text("package.json", text);
  std::vector<VersionPatch> patch{{"pnpm", "8.15.0", "9.1.0", DependencySection::Toolchain}};
  std::vector<ExtraEdit> extra{{scan.declarations.at(0).integrity->span, "sha512.def"}};
  auto out = qr::gradle::apply_gradle_edits(scan, text, patch, extra);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "{\n  \"packageManager\": \"pnpm@9.1.0+sha512.def\"\n}\n");
}

}  // namespace
