// A whole run over a Gradle build with a Node pin: the project model finds every declaration, the
// rows name them where their version is written, and nothing is written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace e2e = quillrake::e2e;

namespace {

const std::map<std::string, std::string> kProject = {
    {".nvmrc", "# team pin\nlts/iron\n"},
    {"settings.gradle.kts",
     "pluginManagement { repositories { gradlePluginPortal() } }\nrootProject.name = "
     "\"demo\"\ninclude(\":app\")\n"},
    {"build.gradle.kts", "plugins {\n    id(\"com.android.application\") version \"8.5.0\" apply false\n}\n"},
    {"gradle.properties", "kotlinVersion=1.9.24\norg.gradle.jvmargs=-Xmx2g -Dfile.encoding=UTF-8\n"},
    {"gradle/wrapper/gradle-wrapper.properties",
     "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\n"},
    {"app/build.gradle.kts",
     "android {\n    compileSdk = 34\n}\ndependencies {\n"
     "    implementation(\"org.jetbrains.kotlin:kotlin-stdlib:$kotlinVersion\")\n"
     "    implementation(\"androidx.core:core-ktx:1.13.1\")\n"
     "    testImplementation(\"junit:junit:4.+\")\n}\n"},
};

struct Row {
  std::string manifest, name, section, from, status;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.manifest << ", " << r.name << ", " << r.section << ", " << r.from << ", "
              << r.status << "}";
  }
};

std::vector<Row> rows_of(const std::string& json_text) {
  std::vector<Row> rows;
  for (const auto& r : nlohmann::json::parse(json_text))
    rows.push_back({r.at("manifest"), r.at("name"), r.at("section"), r.at("from"), r.at("status")});
  return rows;
}

}  // namespace

TEST(GradleRun, ShallowRunReportsTheRootBuildAndThePins) {
  e2e::TempDir dir;
  dir.write_tree(kProject);
  e2e::FakeInternet net;
  auto before = dir.snapshot();
  auto r = e2e::run_quillrake({"--format", "json"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
  // The fake internet holds none of the documents: every row that needs a lookup fails, except
  // those that an update would leave alone anyway. AGP 8.5.0 needs Gradle 8.7, so the pinned
  // combination is in conflict and its coupled tools are blocked.
  const std::vector<Row> expected{
      {".nvmrc", "node", "toolchain", "lts/iron", "failed"},
      {"build.gradle.kts", "com.android.application", "plugins", "8.5.0", "blocked"},
      {"gradle/wrapper/gradle-wrapper.properties", "gradle", "toolchain", "8.5", "blocked"},
      // The module is read as context: the property it consumes belongs to the discovered file.
      {"gradle.properties", "org.jetbrains.kotlin:kotlin-stdlib", "maven", "1.9.24", "blocked"},
  };
  EXPECT_EQ(rows_of(r.out), expected) << r.describe();
  EXPECT_EQ(dir.snapshot(), before);
  for (const auto& req : net.requests()) EXPECT_FALSE(req.has_authorization()) << req.target;
}

TEST(GradleRun, DeepRunPlacesASharedPropertyWhereItIsWritten) {
  e2e::TempDir dir;
  dir.write_tree(kProject);
  e2e::FakeInternet net;
  auto r = e2e::run_quillrake({"--deep", "--format", "json"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
  const std::vector<Row> expected{
      {".nvmrc", "node", "toolchain", "lts/iron", "failed"},
      {"app/build.gradle.kts", "androidx.core:core-ktx", "maven", "1.13.1", "failed"},
      {"app/build.gradle.kts", "junit:junit", "maven", "4.+", "unsupported"},
      {"app/build.gradle.kts", "android.compileSdk", "android-sdk", "34", "blocked"},
      {"build.gradle.kts", "com.android.application", "plugins", "8.5.0", "blocked"},
      {"gradle/wrapper/gradle-wrapper.properties", "gradle", "toolchain", "8.5", "blocked"},
      // kotlinVersion is consumed by app/build.gradle.kts but written here.
      {"gradle.properties", "org.jetbrains.kotlin:kotlin-stdlib", "maven", "1.9.24", "blocked"},
  };
  EXPECT_EQ(rows_of(r.out), expected) << r.describe();
}

TEST(GradleRun, TableShowsTheReasonOfAPreservedDeclaration) {
  e2e::TempDir dir;
  dir.write_tree(kProject);
  dir.write("build.gradle.kts", "dependencies {\n    classpath(\"com.example:plugin:1.+\")\n}\n");
  auto r = e2e::run_quillrake({"--manifest", "build.gradle.kts"}, {.cwd = dir.path()});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
  EXPECT_NE(r.out.find("Checking build.gradle.kts\n com.example:plugin [Unsupported] current=1.+"),
            std::string::npos)
      << r.describe();
}

TEST(GradleRun, AnUnreadableContextFileEndsTheRun) {
  e2e::TempDir dir;
  dir.write_tree(kProject);
  dir.write("gradle.properties", "kotlinVersion=\xff\n");
  auto r = e2e::run_quillrake({"--manifest", "app/build.gradle.kts"}, {.cwd = dir.path()});
  EXPECT_FALSE(r.exited(0)) << r.describe();
  EXPECT_NE(r.err.find("failed to read manifest at"), std::string::npos) << r.describe();
  EXPECT_NE(r.err.find("gradle.properties"), std::string::npos) << r.describe();
}
