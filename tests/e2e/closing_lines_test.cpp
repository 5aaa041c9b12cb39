// The closing lines of a manifest's block say what to do: the hint names the command that writes
// what the table showed (the options that shaped the plan, quoted for a POSIX shell, or for bash where a
// path holds what a terminal would not show raw), and "nothing
// to do" names the level it holds for.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;
using Json = nlohmann::json;

namespace {

// An npm package document with `versions`, the last of them tagged latest.
e2e::Route npm_package(const std::string& name, const std::vector<std::string>& versions) {
  Json doc = {{"name", name}, {"dist-tags", {{"latest", versions.back()}}}, {"versions", Json::object()}};
  for (const auto& v : versions) doc["versions"][v] = {{"name", name}, {"version", v}};
  return e2e::json_route("registry.npmjs.org", "/" + name, doc);
}

e2e::Scenario npm_registry() {
  e2e::Scenario s;
  s.routes = {
      npm_package("react", {"18.2.0", "18.3.1", "19.2.0"}), npm_package("lodash", {"4.17.20", "4.17.21"}),
      npm_package("typescript", {"5.3.3", "5.3.4", "5.4.5"}), npm_package("left-pad", {"1.1.0", "1.3.0"})};
  return s;
}

const e2e::Files kNpmProject = {
    {"package.json",
     R"({"dependencies": {"react": "^18.2.0", "lodash": "~4.17.20"}, "devDependencies": {"typescript": "~5.3.3"}})"
     "\n"},
    {"sub/package.json", R"({"dependencies": {"left-pad": "1.1.0", "react": "18.2.0"}})"
                         "\n"},
};

// An Android build whose plugin and libraries resolve only with a private repository allowed
// (--maven-config), whose AGP 9.5 only an extension rule covers (--compatibility-file), and whose
// coupled tools each option of the Gradle side plans differently.
const e2e::Files kAndroidProject = {
    {"settings.gradle.kts",
     "pluginManagement {\n    repositories {\n        google()\n        gradlePluginPortal()\n    }\n}\n"
     "dependencyResolutionManagement {\n    repositories {\n        google()\n"
     "        maven { url = uri(\"https://maven.example.test/releases\") }\n    }\n}\n"
     "rootProject.name = \"demo\"\ninclude(\":app\")\n"},
    {"build.gradle.kts", "plugins {\n    id(\"com.android.application\") version \"9.4.0\" apply false\n}\n"},
    {"app/build.gradle.kts",
     "plugins {\n    id(\"com.android.application\")\n}\nandroid {\n    compileSdk = 36\n}\n"
     "dependencies {\n    implementation(\"androidx.core:core-ktx:1.13.1\")\n"
     "    implementation(\"com.example:widgets:2.0.0\")\n}\n"},
    {"gradle/wrapper/gradle-wrapper.properties",
     "distributionUrl=https\\://services.gradle.org/distributions/gradle-9.6.0-bin.zip\n"},
    {".tool-versions", "java 17\n"},
    {"rules.json",
     R"({"schemaVersion": 1, "verifiedAt": "2026-10-01",
        "sources": ["https://developer.android.com/build/releases/about-agp"],
        "agp": {"9.5": {"minGradle": "9.7.0", "minJdk": 17}}})"},
    {"conf/maven repos.json",
     R"({"schemaVersion": 1, "repositories": [{"url": "https://maven.example.test/releases"}]})"},
};

e2e::Scenario android_sources() {
  const std::string google = "/dl/android/maven2/";
  e2e::Scenario s;
  s.routes.push_back(e2e::maven_metadata_route(
      "dl.google.com", google + "com/android/tools/build/gradle/maven-metadata.xml", {"9.4.0", "9.5.0"}));
  s.routes.push_back(e2e::maven_metadata_route(
      "dl.google.com", google + "androidx/core/core-ktx/maven-metadata.xml", {"1.13.1", "1.16.0"}));
  s.routes.push_back(e2e::maven_metadata_route(
      "maven.example.test", "/releases/com/example/widgets/maven-metadata.xml", {"2.0.0", "2.1.0"}));
  s.routes.push_back(e2e::json_route("services.gradle.org", "/versions/all",
                                     Json::parse(R"([{"version": "9.7.0", "snapshot": false},
                                                     {"version": "9.6.0", "snapshot": false}])")));
  e2e::Route jdk =
      e2e::json_route("api.adoptium.net", "/v3/info/release_versions",
                      Json::parse(R"({"versions": [{"semver": "25.0.1+8"}, {"semver": "17.0.2+8"}]})"));
  jdk.any_query = true;
  s.routes.push_back(jdk);
  e2e::Route sdk;
  sdk.host = "dl.google.com";
  sdk.path = "/android/repository/repository2-1.xml";
  sdk.body =
      "<sdk:sdk-repository>\n<remotePackage "
      "path=\"platforms;android-36\"></remotePackage>\n</sdk:sdk-repository>\n";
  s.routes.push_back(sdk);
  return s;
}

}  // namespace

TEST(ClosingLines, RunningTheHintWritesWhatTheTableShowed) {
  e2e::FakeInternet net(npm_registry());
  const std::vector<std::vector<std::string>> cases = {
      {"-t", "minor", "react"},
      {"--target=patch"},
      {"-x", "lodash", "-x", "type script"},
      {"-d"},
      {"--manifest", "sub/package.json"},
      {"-d", "-t", "minor", "--reject=-dom", "react", "left"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    e2e::expect_hint_writes_what_the_table_showed(kNpmProject, net, args);
  }
}

// Each Gradle-side option changes what is written here: the private repository admits the plugin
// and a library, strict compatibility withholds the coupled tools that no rule covers, the rule
// extension covers them again, and the bounded search keeps AGP where a verified combination is.
TEST(ClosingLines, RunningTheHintWritesWhatTheTableShowedForGradleOptions) {
  e2e::FakeInternet net(android_sources());
  const std::vector<std::vector<std::string>> cases = {
      {"-d", "--maven-config", "conf/maven repos.json"},
      {"-d", "--maven-config", "conf/maven repos.json", "--strict-compatibility"},
      {"-d", "--maven-config", "conf/maven repos.json", "--strict-compatibility", "--compatibility-file",
       "rules.json"},
      {"-d", "--maven-config", "conf/maven repos.json", "--compatible"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    e2e::expect_hint_writes_what_the_table_showed(kAndroidProject, net, args);
  }
}

namespace {

// The hint's command of a table, run in `cwd` through `shell` with the built program first on PATH.
e2e::RunResult run_hint(const std::string& shell, const std::string& command,
                        const std::filesystem::path& cwd, const e2e::FakeInternet& net) {
  const std::string path = std::filesystem::path(QR_BINARY).parent_path().string() + ":/usr/bin:/bin";
  return e2e::run_program(shell, {"-c", command}, {.cwd = cwd, .env = {{"PATH", path}}, .net = &net});
}

// The command of the one line that begins with `lead` and ends with " to upgrade {file}".
std::string hint_command(const std::string& out, const std::string& lead) {
  const std::size_t at = out.find("\n" + lead);
  if (at == std::string::npos) return {};
  const std::size_t start = at + 1 + lead.size();
  const std::string line = out.substr(start, out.find('\n', start) - start);
  return line.substr(0, line.rfind(" to upgrade "));
}

}  // namespace

// An update writes only inside the directory it runs in: for a manifest outside it, the hint changes
// to the manifest's directory first, and running it as printed writes what the table showed.
TEST(ClosingLines, HintForAManifestOutsideTheWorkingDirectoryRunsFromItsDirectory) {
  e2e::FakeInternet net(npm_registry());
  const std::string manifest = R"({"dependencies": {"lodash": "~4.17.20"}})";
  e2e::Project p(e2e::Files{{"a/package.json", manifest}});
  const auto sub = p.dir.mkdir("a/sub");
  auto check = e2e::run_quillrake({"--manifest", "../package.json"}, {.cwd = sub, .net = &net});
  ASSERT_TRUE(check.exited(0)) << check.describe();
  const std::string home = std::filesystem::canonical(p.dir.path() / "a").string();
  EXPECT_TRUE(check.out.ends_with(" lodash  ~4.17.20  ->  ~4.17.21\n\nRun cd " + home +
                                  " && quillrake -u --manifest package.json to upgrade ../package.json\n"))
      << check.out;

  // The update itself still refuses a target outside the directory it runs in.
  auto refused = e2e::run_quillrake({"-u", "--manifest", "../package.json"}, {.cwd = sub, .net = &net});
  EXPECT_TRUE(refused.exited(1)) << refused.describe();
  EXPECT_EQ(p.dir.read("a/package.json"), manifest);

  auto ran = run_hint("/bin/sh", hint_command(check.out, "Run "), sub, net);
  ASSERT_TRUE(ran.exited(0)) << ran.describe();
  EXPECT_EQ(p.dir.read("a/package.json"), R"({"dependencies": {"lodash": "~4.17.21"}})");
}

// A --manifest path holding characters a terminal would not show as they are: the hint never shows
// them raw, quotes the path in bash's $'...' form, says so, and bash runs it as printed.
TEST(ClosingLines, HintForAPathShownEscapedNamesBashAndRunsThere) {
  e2e::FakeInternet net(npm_registry());
  const std::pair<std::string, std::string> dirs[] = {
      {"a\tb", "$'a\\tb/package.json'"},
      {"l\nf", "$'l\\nf/package.json'"},
      {"e\x1b[1m", "$'e\\033[1m/package.json'"},
      {"z\xe2\x80\x8bw", "$'z\\342\\200\\213w/package.json'"},
      {"r\xe2\x80\xaeq", "$'r\\342\\200\\256q/package.json'"},
  };
  for (const auto& [dir, quoted] : dirs) {
    SCOPED_TRACE(quoted);
    const std::string manifest = R"({"dependencies": {"lodash": "~4.17.20"}})";
    e2e::Project p(e2e::Files{{dir + "/package.json", manifest}});
    auto check = p.check(net, {"--manifest", dir + "/package.json"});
    ASSERT_TRUE(check.exited(0)) << check.describe();
    const std::string command = hint_command(check.out, "In bash, run ");
    EXPECT_EQ(command, "quillrake -u --manifest " + quoted);
    for (std::string_view raw : {"\t", "\x1b", "\xe2\x80\x8b", "\xe2\x80\xae"})
      EXPECT_EQ(check.out.find(raw), std::string::npos) << check.out;
    auto ran = run_hint("/bin/bash", command, p.dir.path(), net);
    ASSERT_TRUE(ran.exited(0)) << ran.describe();
    EXPECT_EQ(p.dir.read(dir + "/package.json"), R"({"dependencies": {"lodash": "~4.17.21"}})");
  }
}

// After `-t minor react` the hint no longer writes ^19 or touches lodash.
TEST(ClosingLines, HintNamesTheOptionsThatShapedThePlan) {
  e2e::FakeInternet net(npm_registry());
  e2e::Project p(kNpmProject);
  auto r = p.check(net, {"-t", "minor", "react"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out,
            "Checking package.json\n"
            " react  ^18.2.0  ->  ^18.3.1\n"
            "\n"
            "Run quillrake -u -t minor react to upgrade package.json\n");
}

// Nothing to do under patch or minor while a newer major exists: the line says which versions
// everything matches.
TEST(ClosingLines, NothingToDoNamesTheTargetLevel) {
  e2e::FakeInternet net(npm_registry());
  e2e::Project p(e2e::Files{{"package.json", R"({"dependencies": {"react": "^18.3.1"}})"}});
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-t", "minor"}, "All dependencies match the latest minor versions :)\n"},
      {{"-t", "patch"}, "All dependencies match the latest patch versions :)\n"},
      {{"react", "-t", "Patch"}, "All dependencies match the latest patch versions :)\n"},
      {{}, "\nRun quillrake -u to upgrade package.json\n"},
  };
  for (const auto& [args, closing] : cases) {
    auto r = p.check(net, args);
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_TRUE(r.out.starts_with("Checking package.json\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with(closing)) << r.out;
  }
  // Where the latest version is the one in the file, so the line says.
  e2e::Project latest(e2e::Files{{"package.json", R"({"dependencies": {"react": "^19.2.0"}})"}});
  auto r = latest.check(net);
  EXPECT_EQ(r.out, "Checking package.json\nAll dependencies match the latest package versions :)\n");
}

// The closing line says what the summary counts: a requirement kept as written was checked, and its
// row says what it does not admit, as does the closing line, which counts them; only an incomplete
// row makes "could not be checked". A dist-tag the registry does not publish is incomplete.
TEST(ClosingLines, SomeEntriesCouldNotBeCheckedOnlyWhenSomethingIsIncomplete) {
  e2e::FakeInternet net(e2e::Scenario{.routes = {npm_package("pa", {"1.0.0", "2.1.0"})}});
  const std::string one_kept = "1 requirement is kept as written; it does not admit the selected version.\n";
  struct Case {
    std::string dependencies;
    std::vector<std::string> args;
    std::string closing;
    int incomplete;
  } cases[] = {
      {R"({"pa":"^2.1.0"})", {}, "All dependencies match the latest package versions :)\n", 0},
      {R"({"pa":"^9.0.0"})", {}, one_kept, 0},
      {R"({"pa":"9.0.0abc"})", {}, "Some entries could not be checked or safely updated.\n\n", 1},
      {R"({"pa":"<2"})", {}, one_kept, 0},
      {R"({"pa":"^=1.0"})", {}, one_kept, 0},
      {R"({"pa":"<X"})", {}, one_kept, 0},
      {R"({"pa":"<2"}, "devDependencies": {"pa":"1.0.x"})",
       {},
       "2 requirements are kept as written; they do not admit the selected versions.\n",
       0},
      {R"({"pa":"<2"}, "devDependencies": {"pa":"9.0.0abc"})",
       {},
       "Some entries could not be checked or safely updated.\n\n",
       1},
      {R"({"pa":"stable"})", {}, "Some entries could not be checked or safely updated.\n\n", 1},
      {R"({"pa":"next"})", {"-t", "patch"}, "Some entries could not be checked or safely updated.\n\n", 1},
  };
  for (const Case& c : cases) {
    e2e::Project p(e2e::Files{{"package.json", R"({"dependencies":)" + c.dependencies + "}"}});
    std::vector<std::string> args = c.args;
    args.push_back("--fail-on-incomplete");
    auto r = p.check(net, args);
    const char* range = c.dependencies.c_str();
    ASSERT_TRUE(r.exited(c.incomplete == 0 ? 0 : 2)) << range << " " << r.describe();
    EXPECT_TRUE(r.out.ends_with(c.closing)) << r.out;
    args = c.args;
    args.insert(args.end(), {"--format", "json-report"});
    auto json = p.check(net, args);
    ASSERT_TRUE(json.exited(0)) << json.describe();
    EXPECT_EQ(Json::parse(json.out)["summary"]["incomplete"], c.incomplete) << range;
  }
}
