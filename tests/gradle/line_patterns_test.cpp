// The patterns that read a value on its line: an empty value never takes the next line, a CRLF end
// and trailing blanks stay out of the value, and long runs of blanks cost no more than reading them.
// And a search the pattern engine gives up on fails the file's scan instead of cutting it short.
#include <gtest/gtest.h>

#include "core/regex.hpp"
#include "core/text.hpp"
#include "gradle/shared_sources.hpp"
#include "scan_support.hpp"

namespace qr = quillrake;
using qr::test::scan_text;

namespace {

// Everything a scan found, one line per record, in a fixed order: declarations ("name=current" and
// "@located bytes" when it has a span), version sources ("source name=value@located"), references
// ("ref name->source"), property aliases and the wrapper's checksum.
std::vector<std::string> found(const qr::gradle::ProjectFileScan& scan) {
  std::vector<std::string> out;
  for (const auto& d : scan.declarations) {
    std::string line = d.declaration.name + "=" + d.declaration.current;
    if (auto located = qr::test::span_text(scan, d)) line += "@" + *located;
    out.push_back(line);
  }
  for (const auto& s : scan.version_sources)
    out.push_back("source " + s.name + "=" + s.value + "@" + *qr::test::range_text(scan, s.span));
  for (const auto& r : scan.version_references) out.push_back("ref " + r.name + "->" + r.source);
  for (const auto& a : scan.property_aliases) out.push_back("alias " + a.name + "->" + a.property);
  if (auto sum = qr::test::range_text(scan, scan.checksum_span)) out.push_back("checksum " + *sum);
  return out;
}

struct LineCase {
  const char* file;
  std::string text;
  std::vector<std::string> expected;
};

const std::string kWrapper = "gradle/wrapper/gradle-wrapper.properties";
const std::string kUrl = "https\\://services.gradle.org/distributions/gradle-8.5-bin.zip";
const std::string kSum(64, 'a');

TEST(LinePatterns, EmptyValuesCrlfEndsAndTrailingBlanks) {
  const LineCase cases[] = {
      // gradle.properties: key = value
      {"gradle.properties",
       "org.gradle.java.home=\nkotlinVersion=1.9.0\n",
       {"source org.gradle.java.home=@", "source kotlinVersion=1.9.0@1.9.0"}},
      {"gradle.properties", "a =  \n  b : 2\n", {"source a=@", "source b=2@2"}},
      {"gradle.properties", "a=1\r\nb=2\r\n", {"source a=1@1", "source b=2@2"}},
      {"gradle.properties", "a=1 \t \nb=2\t\r\n", {"source a=1@1", "source b=2@2"}},
      // the wrapper's distribution URL and checksum
      {"gradle/wrapper/gradle-wrapper.properties",
       "distributionUrl=" + kUrl + "\ndistributionSha256Sum=\nzipStoreBase=GRADLE_USER_HOME\n",
       {"gradle=8.5@8.5"}},
      {"gradle/wrapper/gradle-wrapper.properties",
       "distributionSha256Sum=  \n" + kSum + "\ndistributionUrl=" + kUrl + "\n",
       {"gradle=8.5@8.5"}},
      {"gradle/wrapper/gradle-wrapper.properties",
       "distributionUrl=\n" + kUrl + "\n",
       {"gradle=custom distribution URL"}},
      {"gradle/wrapper/gradle-wrapper.properties",
       "distributionUrl=" + kUrl + "\r\ndistributionSha256Sum=" + kSum + "\r\n",
       {"gradle=8.5@8.5", "checksum " + kSum}},
      {"gradle/wrapper/gradle-wrapper.properties",
       "distributionUrl = " + kUrl + " \t\ndistributionSha256Sum = " + kSum + "  \n",
       {"gradle=8.5@8.5", "checksum " + kSum}},
      // .tool-versions entries
      {".tool-versions", "nodejs\nrust 1.77.2\n", {"rust=1.77.2@1.77.2"}},
      {".tool-versions", "nodejs   \n\nrust 1.77.2\n", {"rust=1.77.2@1.77.2"}},
      {".tool-versions", "nodejs 20.11.1\r\nrust 1.77.2\r\n", {"node=20.11.1@20.11.1", "rust=1.77.2@1.77.2"}},
      {".tool-versions",
       "nodejs 20.11.1 \t \npnpm 8.15.0  9.0.0  \n",
       {"node=20.11.1@20.11.1", "pnpm=8.15.0  9.0.0@8.15.0  9.0.0"}},
      // single-version pin files
      {".nvmrc", "20.11.1\r\n", {"node=20.11.1@20.11.1"}},
      {".nvmrc", "  \n  20.11.1 \t\n", {"node=20.11.1@20.11.1"}},
      {"rust-toolchain", "1.77.2  \r\n", {"rust=1.77.2@1.77.2"}},
      // SDK levels in scripts
      {"build.gradle",
       "android {\n  compileSdk\n  targetSdk 34\n  minSdk\n  versionCode 1\n}\n",
       {"android.targetSdk=34@34"}},
      {"build.gradle", "compileSdkVersion =\n  libs\n", {}},
      {"build.gradle.kts",
       "compileSdk = 34\r\ntargetSdk = sdkLevel  \r\nminSdk = minLevel\r\n",
       {"android.compileSdk=34@34", "ref android.targetSdk->sdkLevel", "ref android.minSdk->minLevel"}},
      // assignments read from their own line, with CRLF ends and trailing blanks
      {"build.gradle.kts",
       "val kotlinVersion = \"1.9.0\"  \r\n"
       "val agp: String by extra(\"8.5.0\")\r\n"
       "val level = 34 \r\n"
       "val java = providers.gradleProperty(\"javaVersion\").get()\t\r\n",
       {"source kotlinVersion=1.9.0@1.9.0", "source agp=8.5.0@8.5.0", "source level=34@34",
        "alias java->javaVersion"}},
  };
  for (const auto& c : cases) {
    auto scan = scan_text(c.file, c.text);
    EXPECT_EQ(found(scan), c.expected) << c.file << ": " << qr::core::debug_quote(c.text);
  }
}

TEST(LinePatterns, LibsAccessorsOnCrlfLinesAreReferences) {
  auto scan = scan_text("build.gradle.kts",
                        "dependencies {\r\n    implementation(libs.core)  \r\n    implementation(\r\n"
                        "        libs.ktx\r\n    )\r\n}\r\n");
  ASSERT_EQ(scan.libs_references.size(), 2u);
  EXPECT_EQ(scan.libs_references[0].accessor, "core");
  EXPECT_EQ(scan.libs_references[1].accessor, "ktx");
  EXPECT_TRUE(scan.declarations.empty());
}

TEST(LinePatterns, AnEmptyPropertyDoesNotHideTheNextOneFromItsConsumer) {
  qr::gradle::ProjectModel model;
  for (const auto& [path, text] : std::initializer_list<std::pair<const char*, std::string_view>>{
           {"/p/gradle.properties", "org.gradle.java.home=\nkotlinVersion=1.9.0\n"},
           {"/p/build.gradle.kts", "dependencies { implementation(\"a:b:$kotlinVersion\") }\n"}})
    model.scans.emplace(path, scan_text(path, text));
  auto def =
      qr::gradle::collect_shared_version_references(model, "/p/build.gradle.kts", "/p", "kotlinVersion");
  ASSERT_TRUE(def.has_value()) << def.error().display();
  ASSERT_TRUE(def->has_value());
  EXPECT_EQ((*def)->path, "/p/gradle.properties");
  EXPECT_EQ((*def)->value, "1.9.0");
}

// Blanks that two quantifiers could share: every split was tried before, so these lines took
// minutes. They must be read, and read correctly (the timing itself is a benchmark's business).
TEST(LinePatterns, LongRunsOfBlanksAreReadInOnePass) {
  const std::string blanks(300000, ' ');
  auto script = scan_text("build.gradle.kts", "url" + blanks + "x\nfoo" + blanks + "x\nval v = \"1.0\"\n");
  EXPECT_EQ(found(script), (std::vector<std::string>{"source v=1.0@1.0"}));
  auto count = qr::gradle::count_assignments("foo" + blanks + "x\nfoo" + blanks + "= 1\n", "foo");
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 1u);
  auto pins =
      scan_text(".tool-versions", "nodejs 1" + blanks + "x\nrust" + blanks + "1.77.2" + blanks + "\n");
  // The node line's text is longer than any version: it is kept as written, and not located.
  EXPECT_EQ(found(pins), (std::vector<std::string>{"node=1" + blanks + "x", "rust=1.77.2@1.77.2"}));
}

TEST(PatternEngineFailure, FailsTheScanOfThatFileWithTheEnginesMessage) {
  const std::pair<const char*, std::string> files[] = {
      {"/p/build.gradle", "dependencies {\n  implementation 'a:b:1.0'\n}\n"},
      {"/p/gradle.properties", "kotlinVersion=1.9.0\n"},
      {"/p/gradle/wrapper/gradle-wrapper.properties", "distributionUrl=" + kUrl + "\n"},
      {"/p/.tool-versions", "nodejs 20.11.1\n"},
      {"/p/.nvmrc", "20.11.1\n"},
  };
  qr::core::ScopedRegexMatchLimit limit(1);
  for (const auto& [path, text] : files) {
    auto scan = qr::gradle::scan_project_file(text, path);
    ASSERT_FALSE(scan.has_value()) << path;
    EXPECT_EQ(scan.error(),
              qr::core::CoreError::manifest_parse(path, "pattern matching failed: match limit exceeded"));
  }
}

TEST(PatternEngineFailure, FailsTheSharedVersionLookupNamingTheFileItReads) {
  qr::gradle::ProjectModel model;
  model.scans.emplace("/p/build.gradle.kts",
                      scan_text("/p/build.gradle.kts", "dependencies { implementation(\"a:b:$kv\") }\n"));
  qr::core::ScopedRegexMatchLimit limit(1);
  auto def = qr::gradle::collect_shared_version_references(model, "/p/build.gradle.kts", "/p", "kv");
  ASSERT_FALSE(def.has_value());
  EXPECT_EQ(def.error(), qr::core::CoreError::manifest_parse(
                             "/p/build.gradle.kts", "pattern matching failed: match limit exceeded"));
}

}  // namespace
