// A whole run over a Gradle build with a Node pin: the project model finds every declaration, the
// rows name them where their version is written, and nothing is written.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

// Each row as "manifest name section from status".
std::vector<std::string> rows_of(const std::string& json_text) {
  return e2e::row_lines(nlohmann::ordered_json::parse(json_text),
                        {"manifest", "name", "section", "from", "status"});
}

}  // namespace

TEST(GradleRun, ShallowRunReportsTheRootBuildAndThePins) {
  e2e::Project p(e2e::android_build_with_node_pin());
  e2e::FakeInternet net;
  auto r = p.check(net, {"--format", "json"});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
  // The fake internet holds none of the documents: every row that needs a lookup fails, except
  // those that an update would leave alone anyway. AGP 8.5.0 needs Gradle 8.7, so the pinned
  // combination is in conflict and its coupled tools are blocked.
  const std::vector<std::string> expected{
      ".nvmrc node toolchain lts/iron failed",
      "build.gradle.kts com.android.application plugins 8.5.0 blocked",
      "gradle/wrapper/gradle-wrapper.properties gradle toolchain 8.5 blocked",
      // The module is read as context: the property it consumes belongs to the discovered file.
      // Kotlin's standard library is no coupled tool, so the conflict does not block it.
      "gradle.properties org.jetbrains.kotlin:kotlin-stdlib maven 1.9.24 failed",
  };
  EXPECT_EQ(rows_of(r.out), expected) << r.describe();
  for (const auto& req : net.requests()) EXPECT_FALSE(req.has_authorization()) << req.target;
}

TEST(GradleRun, DeepRunPlacesASharedPropertyWhereItIsWritten) {
  e2e::Project p(e2e::android_build_with_node_pin());
  e2e::FakeInternet net;
  auto r = p.run(net, {"--deep", "--format", "json"});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
  const std::vector<std::string> expected{
      ".nvmrc node toolchain lts/iron failed",
      "app/build.gradle.kts androidx.core:core-ktx maven 1.13.1 failed",
      "app/build.gradle.kts junit:junit maven 4.+ unsupported",
      "app/build.gradle.kts android.compileSdk android-sdk 34 blocked",
      "build.gradle.kts com.android.application plugins 8.5.0 blocked",
      "gradle/wrapper/gradle-wrapper.properties gradle toolchain 8.5 blocked",
      // kotlinVersion is consumed by app/build.gradle.kts but written here.
      "gradle.properties org.jetbrains.kotlin:kotlin-stdlib maven 1.9.24 failed",
  };
  EXPECT_EQ(rows_of(r.out), expected) << r.describe();
}

TEST(GradleRun, TableShowsTheReasonOfAPreservedDeclaration) {
  e2e::Project p(e2e::android_build_with_node_pin());
  p.dir.write("build.gradle.kts", "dependencies {\n    classpath(\"com.example:plugin:1.+\")\n}\n");
  auto r = e2e::run_quillrake({"--manifest", "build.gradle.kts"}, {.cwd = p.dir.path()});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
  EXPECT_NE(r.out.find("Checking build.gradle.kts\n com.example:plugin [Unsupported] current=1.+"),
            std::string::npos)
      << r.describe();
}

// A dated toolchain and libraries whose version a BOM gives have no version to check: their rows say
// so, and nothing calls them failed lookups, in the table, the report or the log.
TEST(GradleRun, DeclarationsWithoutAVersionSayThereIsNoneToCheck) {
  e2e::Project p(e2e::Files{
      {"rust-toolchain", "nightly-2026-05-04\n"},
      {"gradle/libs.versions.toml",
       "[versions]\ncompose-bom = \"2025.09.01\"\n[libraries]\n"
       "compose-bom = { group = \"androidx.compose\", name = \"compose-bom\", version.ref = \"compose-bom\" "
       "}\n"
       "compose-ui = { group = \"androidx.compose.ui\", name = \"ui\" }\n"},
      {"build.gradle.kts",
       "dependencies {\n    implementation(platform(libs.compose.bom))\n    implementation(libs.compose.ui)\n"
       "    implementation(\"androidx.compose.material3:material3\")\n}\n"},
  });
  e2e::FakeInternet net;
  const std::string dated = "no version to check: dated toolchain channel; preserved";
  const std::string managed =
      "no version to check: it is managed elsewhere (BOM, platform or plugin management); preserved";
  auto table = p.check(net);
  EXPECT_NE(table.out.find(" rust [Unsupported] current=nightly-2026-05-04 latest=unknown " + dated + "\n"),
            std::string::npos)
      << table.describe();
  EXPECT_NE(table.out.find(" androidx.compose.ui:ui [Unsupported] current=no static version latest=unknown " +
                           managed + "\n"),
            std::string::npos)
      << table.describe();
  EXPECT_NE(
      table.out.find(" androidx.compose.material3:material3 [Unsupported] current=androidx.compose.material3:"
                     "material3 latest=unknown " +
                     managed + "\n"),
      std::string::npos)
      << table.describe();
  EXPECT_EQ(table.out.find("registry lookup failed for package `rust`"), std::string::npos) << table.out;
  for (const char* name : {"`rust`", "androidx.compose.ui:ui", "material3"})
    EXPECT_EQ(table.err.find(name), std::string::npos) << name << table.err;

  auto json = p.check(net, {"--format", "json"});
  std::map<std::string, std::string> reasons;
  for (const auto& row : nlohmann::ordered_json::parse(json.out))
    reasons[row["name"]] = row.value("reason", "");
  EXPECT_EQ(reasons["rust"], dated);
  EXPECT_EQ(reasons["androidx.compose.ui:ui"], managed);
  EXPECT_EQ(reasons["androidx.compose.material3:material3"], managed);
  for (const auto& req : net.requests()) {
    EXPECT_EQ(req.target.find("rust"), std::string::npos) << req.target;
    EXPECT_EQ(req.target.find("/ui/"), std::string::npos) << req.target;
    EXPECT_EQ(req.target.find("material3"), std::string::npos) << req.target;
  }
}

TEST(GradleRun, AnUnreadableContextFileEndsTheRun) {
  e2e::Project p(e2e::android_build_with_node_pin());
  p.dir.write("gradle.properties", "kotlinVersion=\xff\n");
  auto r = e2e::run_quillrake({"--manifest", "app/build.gradle.kts"}, {.cwd = p.dir.path()});
  EXPECT_FALSE(r.exited(0)) << r.describe();
  EXPECT_NE(r.err.find("failed to read manifest at"), std::string::npos) << r.describe();
  EXPECT_NE(r.err.find("gradle.properties"), std::string::npos) << r.describe();
}
