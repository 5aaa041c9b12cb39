// The closing lines of a manifest's block say what to do: the hint names the command that writes
// what the table showed (the options that shaped the plan, quoted for a POSIX shell), and "nothing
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

// The issue's own project: the hint after `-t minor react` no longer writes ^19 or touches lodash.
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
