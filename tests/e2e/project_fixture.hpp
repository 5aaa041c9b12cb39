// A project tree for whole runs, the run in it, and the checks that every registry's run test makes of
// what the binary asked the fake internet.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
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

// A maven-metadata.xml document listing `versions`.
inline std::string maven_metadata(std::initializer_list<const char*> versions) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <versioning>\n    <versions>\n";
  for (const char* v : versions) doc += std::string("      <version>") + v + "</version>\n";
  return doc + "    </versions>\n  </versioning>\n</metadata>\n";
}

// A route that serves maven_metadata(`versions`) as XML.
inline Route maven_metadata_route(std::string host, std::string path,
                                  std::initializer_list<const char*> versions) {
  Route r;
  r.host = std::move(host);
  r.path = std::move(path);
  r.headers = {{"Content-Type", "application/xml"}};
  r.body = maven_metadata(versions);
  return r;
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

// The "Run {command} to upgrade {file}" lines of a table: file -> command.
inline std::map<std::string, std::string> upgrade_hints(const std::string& table) {
  std::map<std::string, std::string> hints;
  std::size_t at = 0;
  while ((at = table.find("\nRun ", at)) != std::string::npos) {
    const std::size_t start = at + 5;
    const std::size_t end = table.find('\n', start);
    const std::string line = table.substr(start, end - start);
    const std::size_t to = line.rfind(" to upgrade ");
    if (to != std::string::npos) hints[line.substr(to + 12)] = line.substr(0, to);
    at = end;
  }
  return hints;
}

// The new versions the table shows for `file`: the last column of its block's edit lines.
inline std::vector<std::string> shown_versions(const std::string& table, const std::string& file) {
  std::vector<std::string> versions;
  const std::size_t start = table.find("Checking " + file + "\n");
  if (start == std::string::npos) return versions;
  const std::size_t end = table.find("\nChecking ", start);
  std::istringstream block(table.substr(start, end == std::string::npos ? end : end - start));
  for (std::string line; std::getline(block, line);) {
    if (auto arrow = line.find("  ->  "); arrow != std::string::npos)
      versions.push_back(line.substr(arrow + 6));
  }
  return versions;
}

// The closing hint of a check with `args` run as it is printed, through sh -c, writes what the table
// showed: the same bytes as `args` with -u, holding every new version the table named. With
// `options_matter`, a plain `quillrake -u` writes something else, so the hint's options are needed.
inline void expect_hint_writes_what_the_table_showed(const Files& files, const FakeInternet& net,
                                                     const std::vector<std::string>& args,
                                                     bool options_matter = true) {
  const Project hinted(files);
  const RunResult check = hinted.check(net, args);
  ASSERT_TRUE(check.exited(0)) << check.describe();
  const auto hints = upgrade_hints(check.out);
  ASSERT_FALSE(hints.empty()) << check.out;
  const std::string command = hints.begin()->second;
  for (const auto& [file, other] : hints) EXPECT_EQ(other, command) << file;

  // The command names the program by its name, as a user's PATH finds it.
  const std::string path = std::filesystem::path(QR_BINARY).parent_path().string() + ":/usr/bin:/bin";
  const RunResult ran = run_program("/bin/sh", {"-c", command},
                                    {.cwd = hinted.dir.path(), .env = {{"PATH", path}}, .net = &net});
  ASSERT_TRUE(ran.exited(0)) << command << "\n" << ran.describe();

  const Project direct(files);
  std::vector<std::string> upgrade = args;
  upgrade.push_back("-u");
  const RunResult applied = direct.run(net, upgrade);
  ASSERT_TRUE(applied.exited(0)) << applied.describe();
  EXPECT_EQ(hinted.dir.snapshot(), direct.dir.snapshot()) << command;
  for (const auto& [file, _] : hints) {
    const std::string written = hinted.dir.read(file);
    const auto versions = shown_versions(check.out, file);
    EXPECT_FALSE(versions.empty()) << file << "\n" << check.out;
    for (const auto& version : versions)
      EXPECT_NE(written.find(version), std::string::npos) << file << " " << version;
  }

  const Project plain(files);
  const RunResult plain_run = plain.run(net, {"-u"});
  ASSERT_TRUE(plain_run.exit_code == 0 || plain_run.exit_code == 1) << plain_run.describe();
  if (options_matter) {
    EXPECT_NE(plain.dir.snapshot(), hinted.dir.snapshot()) << command;
  }
}

}  // namespace quillrake::e2e
