// A project tree for whole runs, the run in it, and the checks that every registry's run test makes of
// what the binary asked the fake internet.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace quillrake::e2e {

// The recorded documents of tests/e2e/recorded/<name>.
inline Scenario recorded(std::string_view name) {
  return Scenario{.documents = {std::filesystem::path("recorded") / name}};
}

// Relative path -> bytes.
using Files = std::map<std::string, std::string>;

// Files in a fresh directory.
struct Project {
  TempDir dir;
  explicit Project(const Files& files) { dir.write_tree(files); }

  // quillrake in the project, its requests answered by `net`.
  RunResult run(const FakeInternet& net, std::vector<std::string> args = {},
                std::map<std::string, std::string> env = {}) const {
    return run_quillrake(args, {.cwd = dir.path(), .env = std::move(env), .net = &net});
  }
  // A run that only checks: every file must be left as it was.
  RunResult check(const FakeInternet& net, std::vector<std::string> args = {},
                  std::map<std::string, std::string> env = {}) const {
    auto before = dir.snapshot();
    RunResult r = run(net, std::move(args), std::move(env));
    EXPECT_EQ(dir.snapshot(), before) << "a check never writes";
    return r;
  }
};

// A Gradle build with an Android module and a Node pin, read without running Gradle: the root plugin and
// the wrapper are coupled tools, the module consumes a property that gradle.properties writes, and its
// dependencies run from a plain coordinate to a dynamic version.
inline Files android_build_with_node_pin() {
  return {
      {".nvmrc", "# team pin\nlts/iron\n"},
      {"settings.gradle.kts",
       "pluginManagement { repositories { gradlePluginPortal() } }\nrootProject.name = "
       "\"demo\"\ninclude(\":app\")\n"},
      {"build.gradle.kts",
       "plugins {\n    id(\"com.android.application\") version \"8.5.0\" apply false\n}\n"},
      {"gradle.properties", "kotlinVersion=1.9.24\norg.gradle.jvmargs=-Xmx2g -Dfile.encoding=UTF-8\n"},
      {"gradle/wrapper/gradle-wrapper.properties",
       "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\n"},
      {"app/build.gradle.kts",
       "android {\n    compileSdk = 34\n}\ndependencies {\n"
       "    implementation(\"org.jetbrains.kotlin:kotlin-stdlib:$kotlinVersion\")\n"
       "    implementation(\"androidx.core:core-ktx:1.13.1\")\n"
       "    testImplementation(\"junit:junit:4.+\")\n}\n"},
  };
}

// A Maven repository's maven-metadata.xml listing `versions`.
inline std::string maven_metadata(std::initializer_list<const char*> versions) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <versioning>\n    <versions>\n";
  for (const char* v : versions) doc += std::string("      <version>") + v + "</version>\n";
  return doc + "    </versions>\n  </versioning>\n</metadata>\n";
}

// The targets of the requests `net` answered, each a GET to `host` with our user agent that also
// passes the registry's own checks in `also`.
inline std::multiset<std::string> request_targets(
    const FakeInternet& net, std::string_view host,
    const std::function<void(const LoggedRequest&)>& also = {}) {
  std::multiset<std::string> targets;
  for (const auto& req : net.requests()) {
    EXPECT_EQ(req.user_agent(), "quillrake/0.3.0") << req.target;
    EXPECT_EQ(req.host, host) << req.target;
    EXPECT_EQ(req.method, "GET") << req.target;
    if (also) also(req);
    targets.insert(req.target);
  }
  return targets;
}

// Each JSON row as its `fields` joined by blanks, a null field as "-".
inline std::vector<std::string> row_lines(const nlohmann::ordered_json& rows,
                                          std::initializer_list<const char*> fields) {
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    bool first = true;
    for (const char* field : fields) {
      if (!first) line += ' ';
      first = false;
      line += row.at(field).is_null() ? std::string("-") : row.at(field).get<std::string>();
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace quillrake::e2e
