/*
 * Tests the project-wide compatibility check. The check groups a Gradle project model's files into
 * builds and judges each build's coupled tool pins (AGP, Gradle, JDK, Kotlin) against the built-in
 * rules. It withholds planned edits that would leave a build in conflict. Fixtures build a
 * gradle::ProjectModel by recording tool pins on scanned files and hand
 * check_project_compatibility a PlannedEdits map, which it changes in place along with
 * FileVerdicts and SharedSourceReasons. The tests cover how build roots are found, the rows a
 * build is judged by, per-file verdict texts, which edits survive, sticky verdicts, and the
 * shared-version-source check.
 */
#include "compat/project_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compat/provenance.hpp"

namespace quillrake::compat {
namespace {

using core::DependencySection;
using ecosystems::VersionPatch;
namespace fs = std::filesystem;

// Loads the built-in rules, with no extension file, once for a fixed run day so that provenance
// age and verdicts never depend on the test machine's clock; the dereference relies on loading
// succeeding.
const CompatibilityRules& builtin() {
  static const CompatibilityRules rules =
      *load_compatibility_rules(std::nullopt, *parse_gregorian_day("2026-10-11"));
  return rules;
}

// One pin to record on a scan; the section defaults to Toolchain, the section the wrapper's Gradle
// pin and the JDK pins use here.
struct Pin {
  std::string name;
  std::string current;
  DependencySection section = DependencySection::Toolchain;
};

// Creates or reuses the model's scan for `path` through operator[] and records each pin with no
// byte range. It returns the scan so a test can set further fields on it.
gradle::ProjectFileScan& add_file(gradle::ProjectModel& model, const fs::path& path,
                                  const std::vector<Pin>& pins) {
  auto& scan = model.scans[path];
  scan.path = path;
  for (const auto& p : pins) gradle::record_tool_pin(scan, p.name, p.current, std::nullopt, p.section);
  // Only a wrapper properties file gets a distribution type; every other scan keeps its default.
  if (path.filename() == "gradle-wrapper.properties") scan.distribution_type = "bin";
  return scan;
}

const std::string kAgp = "com.android.application";
const std::string kSettings = "/p/settings.gradle.kts";
const std::string kWrapper = "/p/gradle/wrapper/gradle-wrapper.properties";
// The JDK pin file sits at the filesystem root, above /p, so it joins the build only by being
// found above the build directory.
const std::string kToolVersions = "/.tool-versions";
const std::string kApp = "/p/app/build.gradle.kts";

// One Android build at /p (AGP 8.5.0, Gradle 8.7) with its JDK 17 pinned one directory above it.
gradle::ProjectModel android_build() {
  gradle::ProjectModel model;
  add_file(model, kSettings, {{kAgp, "8.5.0", DependencySection::Plugins}});
  add_file(model, kWrapper, {{"gradle", "8.7"}});
  add_file(model, kToolVersions, {{"jdk", "17"}});
  // The junit pin is a plain Maven dependency, not a coupled tool; its edit shows which edits the
  // check keeps while it withholds coupled ones.
  add_file(model, kApp, {{"junit:junit", "4.12", DependencySection::Maven}});
  return model;
}

// Each helper patches from exactly the version android_build records for that pin, so a plan built
// from them describes a move away from the model's current state.
VersionPatch agp(std::string to) {
  return {kAgp, "8.5.0", std::move(to), DependencySection::Plugins};
}
VersionPatch gradle_to(std::string to) {
  return {"gradle", "8.7", std::move(to), DependencySection::Toolchain};
}
VersionPatch jdk_to(std::string to) {
  return {"jdk", "17", std::move(to), DependencySection::Toolchain};
}
const VersionPatch kJunit{"junit:junit", "4.12", "4.13.2", DependencySection::Maven};

TEST(SubjectRoot, NearestBuildDirectoryOfTheModel) {
  gradle::ProjectModel model;
  add_file(model, "/r/gradle/wrapper/gradle-wrapper.properties", {});
  add_file(model, "/r/sub/proj/settings.gradle", {});
  add_file(model, "/r/sub/proj/app/build.gradle.kts", {});
  add_file(model, "/r/lib/build.gradle", {});
  add_file(model, "/x/y/.tool-versions", {});
  // The module file's root is its nearest model ancestor with a settings script, /r/sub/proj, not
  // its own app directory.
  EXPECT_EQ(subject_root_of("/r/sub/proj/app/build.gradle.kts", model), "/r/sub/proj");
  EXPECT_EQ(subject_root_of("/r/sub/proj/settings.gradle", model), "/r/sub/proj");
  // /r/lib has no settings script of its own; the nearest build directory the model knows is /r,
  // where the wrapper sits under gradle/wrapper.
  EXPECT_EQ(subject_root_of("/r/lib/build.gradle", model), "/r");
  // A wrapper file roots two directories above itself, at the directory that holds gradle/wrapper.
  EXPECT_EQ(subject_root_of("/r/gradle/wrapper/gradle-wrapper.properties", model), "/r");
  // A .tool-versions file with no build around it roots at its own directory.
  EXPECT_EQ(subject_root_of("/x/y/.tool-versions", model), "/x/y");
  // Files that exist on disk but not in the model do not count.
  EXPECT_EQ(subject_root_of("/tmp/settings.gradle", gradle::ProjectModel{}), "/tmp");
  // A bare relative name has no parent directory, so it comes back unchanged.
  EXPECT_EQ(subject_root_of("settings.gradle", model), "settings.gradle");
}

TEST(SubjectRows, WrapperTwoLevelsUpAndJdkPinsAboveJoin) {
  gradle::ProjectModel model;
  add_file(model, "/r/gradle/wrapper/gradle-wrapper.properties", {{"gradle", "8.7"}});
  add_file(model, "/r/sub/proj/settings.gradle", {{kAgp, "8.5.0", DependencySection::Plugins}});
  add_file(model, "/r/.tool-versions", {{"jdk", "17"}});
  add_file(model, "/r/sibling/.tool-versions", {{"jdk", "11"}});  // beside the build: not part of it
  auto& app = add_file(model, "/r/sub/proj/app/build.gradle", {});
  // Build connections and applied Kotlin Android plugin ids turn into diagnostic rows, and the
  // expected order puts them before any tool row.
  app.build_connections = {"x"};
  app.kotlin_android_plugin_ids = {"org.jetbrains.kotlin.android"};
  PlannedEdits plan;
  // The wrapper's planned target, 8.13, replaces its current 8.7 in the rows, so a build is judged
  // as it would be after the plan.
  plan["/r/gradle/wrapper/gradle-wrapper.properties"] = {gradle_to("8.13")};
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"unsupported-build-connection", "x"},
      {"applied-kotlin-android", "org.jetbrains.kotlin.android"},
      {kAgp, "8.5.0"},
      {"jdk", "17"},
      {"gradle", "8.13"}};
  // The index is built from the whole model; the build under test is picked out by its root.
  const SubjectIndex index(model);
  const auto build = std::find_if(index.subjects().begin(), index.subjects().end(),
                                  [](const SubjectIndex::Subject& s) { return s.root == "/r/sub/proj"; });
  ASSERT_NE(build, index.subjects().end());
  EXPECT_EQ(subject_rows(index, *build, plan), expected);
}

TEST(ProjectCheck, VerdictsAndWithholding) {
  const std::string conflict = "conflict: AGP 8.13.0 requires Gradle >= 8.13";
  const std::string ok(kVerdictVerified);
  const std::string gap(kVerdictCoverageGap);
  const std::string strict_gap =
      "unverified: strict compatibility blocks this combination; missing tool pins or combination outside "
      "documented compatibility coverage";
  struct Case {
    std::string name;
    PlannedEdits plan;
    bool strict;
    PlannedEdits expected_plan;
    FileVerdicts expected_verdicts;
  };
  // Every case runs against android_build. expected_plan is the plan after the call, with withheld
  // files left as empty lists, and expected_verdicts maps each judged file to its verdict text.
  const std::vector<Case> cases = {
      {"current versions verified",
       {{kApp, {kJunit}}},
       false,
       {{kApp, {kJunit}}},
       {{kSettings, ok}, {kWrapper, ok}, {kApp, ok}}},
      {"planned combination verified",
       {{kSettings, {agp("8.13.0")}}, {kWrapper, {gradle_to("8.13")}}, {kToolVersions, {jdk_to("21")}}},
       false,
       {{kSettings, {agp("8.13.0")}}, {kWrapper, {gradle_to("8.13")}}, {kToolVersions, {jdk_to("21")}}},
       {{kSettings, ok}, {kWrapper, ok}, {kApp, ok}}},
      // Every coupled edit is withheld, the JDK pin of the file above included; the next pass
      // finds the current versions verified but the conflict stays on record.
      {"planned AGP conflicts with the Gradle version",
       {{kSettings, {agp("8.13.0")}}, {kToolVersions, {jdk_to("21")}}, {kApp, {kJunit}}},
       false,
       {{kSettings, {}}, {kToolVersions, {}}, {kApp, {kJunit}}},
       {{kSettings, conflict}, {kWrapper, conflict}, {kApp, conflict}, {kToolVersions, conflict}}},
      {"uncovered combination kept",
       {{kSettings, {agp("9.5.0")}}, {kWrapper, {gradle_to("9.7.0")}}},
       false,
       {{kSettings, {agp("9.5.0")}}, {kWrapper, {gradle_to("9.7.0")}}},
       {{kSettings, gap}, {kWrapper, gap}, {kApp, gap}}},
      {"uncovered combination blocked under strict",
       {{kSettings, {agp("9.5.0")}}, {kWrapper, {gradle_to("9.7.0")}}, {kApp, {kJunit}}},
       true,
       {{kSettings, {}}, {kWrapper, {}}, {kApp, {kJunit}}},
       {{kSettings, strict_gap}, {kWrapper, strict_gap}, {kApp, strict_gap}}},
      {"strict leaves a verified combination alone",
       {{kWrapper, {gradle_to("8.13")}}},
       true,
       {{kWrapper, {gradle_to("8.13")}}},
       {{kSettings, ok}, {kWrapper, ok}, {kApp, ok}}},
  };
  // One model serves every case; each case copies its own plan and starts with empty verdict and
  // reason maps.
  const gradle::ProjectModel model = android_build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlannedEdits plan = c.plan;
    FileVerdicts verdicts;
    SharedSourceReasons reasons;
    check_project_compatibility(model, plan, verdicts, reasons, c.strict, builtin());
    EXPECT_EQ(plan, c.expected_plan);
    EXPECT_EQ(verdicts, c.expected_verdicts);
    // No case here has two pins sharing a byte range, so the shared-source check never records a
    // reason.
    EXPECT_TRUE(reasons.empty());
    // The second call of the run sees the same maps and changes nothing further.
    check_project_compatibility(model, plan, verdicts, reasons, c.strict, builtin());
    EXPECT_EQ(plan, c.expected_plan);
    EXPECT_EQ(verdicts, c.expected_verdicts);
  }
}

// A tree holding only a JDK pin and a wrapper with no pins has no build to judge. Even under
// strict, the plan keeps its JDK edit and no verdict is written.
TEST(ProjectCheck, OnlyJdkPinsAreNotJudged) {
  gradle::ProjectModel model;
  add_file(model, "/w/.tool-versions", {{"jdk", "17"}});
  add_file(model, "/w/gradle/wrapper/gradle-wrapper.properties", {});
  PlannedEdits plan{{"/w/.tool-versions", {jdk_to("21")}}};
  const PlannedEdits before = plan;
  FileVerdicts verdicts;
  SharedSourceReasons reasons;
  check_project_compatibility(model, plan, verdicts, reasons, true, builtin());
  EXPECT_EQ(plan, before);
  EXPECT_TRUE(verdicts.empty());
}

TEST(ProjectCheck, StickyVerdictsSurviveLaterOnes) {
  // A conflict prefix or the strict-block prefix makes a verdict sticky; a plain unverified or
  // verified verdict does not.
  EXPECT_TRUE(is_sticky_verdict("conflict: x"));
  EXPECT_TRUE(is_sticky_verdict("unverified: strict compatibility blocks this combination; y"));
  EXPECT_FALSE(is_sticky_verdict("unverified: y"));
  EXPECT_FALSE(is_sticky_verdict("verified: y"));

  const gradle::ProjectModel model = android_build();
  PlannedEdits plan;
  FileVerdicts verdicts{{kSettings, "conflict: earlier"}, {kWrapper, "unverified: earlier"}};
  SharedSourceReasons reasons;
  // With nothing planned, the build verifies as it stands: the settings file keeps its earlier
  // conflict, while the wrapper's non-sticky verdict is overwritten.
  check_project_compatibility(model, plan, verdicts, reasons, false, builtin());
  EXPECT_EQ(verdicts[kSettings], "conflict: earlier");
  EXPECT_EQ(verdicts[kWrapper], kVerdictVerified);
}

TEST(ProjectCheck, TwoBuildsUnderOneJdkPin) {
  // /a conflicts and withholds the shared JDK edit; /b, judged later, is verified with the current JDK.
  gradle::ProjectModel model;
  add_file(model, "/.tool-versions", {{"jdk", "17"}});
  add_file(model, "/a/settings.gradle", {{kAgp, "8.5.0", DependencySection::Plugins}});
  add_file(model, "/a/gradle/wrapper/gradle-wrapper.properties", {{"gradle", "8.7"}});
  add_file(model, "/b/settings.gradle", {{kAgp, "8.5.0", DependencySection::Plugins}});
  add_file(model, "/b/gradle/wrapper/gradle-wrapper.properties", {{"gradle", "8.7"}});
  PlannedEdits plan{{"/.tool-versions", {jdk_to("21")}},
                    {"/a/settings.gradle", {agp("8.13.0")}},
                    {"/b/gradle/wrapper/gradle-wrapper.properties", {gradle_to("8.13")}}};
  FileVerdicts verdicts;
  SharedSourceReasons reasons;
  check_project_compatibility(model, plan, verdicts, reasons, false, builtin());
  EXPECT_TRUE(plan["/.tool-versions"].empty());
  EXPECT_TRUE(plan["/a/settings.gradle"].empty());
  EXPECT_EQ(plan["/b/gradle/wrapper/gradle-wrapper.properties"],
            std::vector<VersionPatch>{gradle_to("8.13")});
  // The shared JDK file stays marked by /a's conflict even though /b, which it also serves,
  // verifies.
  EXPECT_TRUE(verdicts["/.tool-versions"].starts_with("conflict:"));
  EXPECT_TRUE(verdicts["/a/settings.gradle"].starts_with("conflict:"));
  EXPECT_EQ(verdicts["/b/settings.gradle"], kVerdictVerified);
}

TEST(ProjectCheck, WithheldSharedVersionHoldsBackItsOtherConsumers) {
  // One property feeds the Kotlin plugin and a library. Blocking the plugin's edit leaves the
  // library's edit of the same text inconsistent, so the shared-source check withholds it too.
  const std::string props = "/k/gradle.properties";
  gradle::ProjectModel model;
  add_file(model, "/k/settings.gradle", {});
  // Gradle 7.5 is below the 7.6.3 that the expected verdict says Kotlin 2.1.0 requires.
  add_file(model, "/k/gradle/wrapper/gradle-wrapper.properties", {{"gradle", "7.5"}});
  auto& scan = model.scans[props];
  scan.path = props;
  // "kotlinVersion=" is 14 bytes long, so the byte range {14, 19} below covers exactly the text
  // 1.9.0.
  scan.content = "kotlinVersion=1.9.0\n";
  for (const char* name : {"org.jetbrains.kotlin:kotlin-gradle-plugin", "x:lib"})
    gradle::record_tool_pin(scan, name, "1.9.0", gradle::ByteRange{14, 19}, DependencySection::Maven);
  PlannedEdits plan{
      {props,
       {{"org.jetbrains.kotlin:kotlin-gradle-plugin", "1.9.0", "2.1.0", DependencySection::Maven},
        {"x:lib", "1.9.0", "2.1.0", DependencySection::Maven}}}};
  FileVerdicts verdicts;
  SharedSourceReasons reasons;
  check_project_compatibility(model, plan, verdicts, reasons, false, builtin());
  EXPECT_TRUE(plan[props].empty());
  // Each of the two withheld consumers gets a reason, and both reasons name the plugin, the
  // source's first consumer.
  ASSERT_EQ(reasons[props].size(), 2u);
  for (const auto& h : reasons[props])
    EXPECT_EQ(h.reason,
              "shared version source `org.jetbrains.kotlin:kotlin-gradle-plugin` has conflicting targets or "
              "filtered consumers; preserved");
  EXPECT_EQ(verdicts[props], "conflict: Kotlin 2.1.0 requires Gradle >= 7.6.3, AGP >= 7.3.1");
}

TEST(ProjectCheck, SharedSourceWithoutCoupledToolsIsStillChecked) {
  // "libVersion=" is 11 bytes long, so {11, 16} covers 1.9.0.
  const std::string text = "libVersion=1.9.0\n";
  gradle::ProjectModel model;
  auto& scan = model.scans["gradle.properties"];
  scan.path = "gradle.properties";
  scan.content = text;
  for (const char* name : {"x:a", "x:b"})
    gradle::record_tool_pin(scan, name, "1.9.0", gradle::ByteRange{11, 16}, DependencySection::Maven);
  PlannedEdits plan;
  plan["gradle.properties"] = {{"x:a", "1.9.0", "1.9.10", DependencySection::Maven},
                               {"x:b", "1.9.0", "1.9.20", DependencySection::Maven}};
  FileVerdicts verdicts;
  SharedSourceReasons reasons;
  check_project_compatibility(model, plan, verdicts, reasons, false, builtin());
  EXPECT_TRUE(plan["gradle.properties"].empty());
  ASSERT_EQ(reasons["gradle.properties"].size(), 2u);
  EXPECT_EQ(reasons["gradle.properties"][0].reason,
            "shared version source `x:a` has conflicting targets or filtered consumers; preserved");
  // No build is judged here, so the edits are withheld by the shared-source check alone and no
  // verdict is written.
  EXPECT_TRUE(verdicts.empty());
}

}  // namespace
}  // namespace quillrake::compat
