// --local-tools: fake tools on PATH, release indexes from the fake internet.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/harness.hpp"

namespace e2e = quillrake::e2e;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Stable-channel manifest served for static.rust-lang.org; its pkg.rust version 1.83.0 equals what
// the fake rustc prints, which is why the rust row reads latest=1.83.0 and [Current].
const char* kRustChannel = R"toml(manifest-version = "2"
date = "2024-11-28"
[pkg.cargo]
version = "0.84.0 (66221abde 2024-11-19)"
[pkg.rust]
version = "1.83.0 (90b35a623 2024-11-26)"
[pkg.rust.target.x86_64-unknown-linux-gnu]
available = true
url = "https://static.rust-lang.org/dist/2024-11-28/rust-1.83.0-x86_64-unknown-linux-gnu.tar.gz"
)toml";

// Node release index: v23.3.0 is the newest entry and becomes latest, while v20.18.1 is the newest
// 20.x and is what --target minor selects for the installed 20.11.0; the lts field is either false
// or a line name.
Json node_index() {
  return Json::array({{{"version", "v23.3.0"}, {"date", "2024-11-20"}, {"lts", false}},
                      {{"version", "v22.12.0"}, {"date", "2024-12-03"}, {"lts", "Jod"}},
                      {{"version", "v20.18.1"}, {"date", "2024-11-20"}, {"lts", "Iron"}}});
}

// Adoptium release list: 23.0.1+11 is reported as latest for the jdk row even though the installed
// 21.0.5 matches the 21 entry.
Json adoptium() {
  return {{"versions", Json::array({{{"major", 23}, {"semver", "23.0.1+11"}},
                                    {{"major", 21}, {"semver", "21.0.5+11.0.LTS"}}})}};
}

// Registry document for pnpm: the dist-tag latest 9.15.0 is the expected latest, not the higher
// 10.0.0-rc.1 key that only next-10 points at.
Json pnpm_document() {
  return {{"name", "pnpm"},
          {"dist-tags", {{"latest", "9.15.0"}, {"next-10", "10.0.0-rc.1"}}},
          {"versions",
           {{"9.1.0", {{"version", "9.1.0"}}},
            {"9.15.0", {{"version", "9.15.0"}}},
            {"10.0.0-rc.1", {{"version", "10.0.0-rc.1"}}}}}};
}

// One route per tool index, four in all, which is the request count TextRowsInTableOrder expects;
// adoptium_status lets a test make only the jdk lookup fail, as JsonReportRowsAndLookupFailure
// does with 500.
e2e::Scenario official_indexes(int adoptium_status = 200) {
  e2e::Scenario s;
  s.routes.push_back(e2e::json_route("nodejs.org", "/dist/index.json", node_index()));
  e2e::Route rust{
      .host = "static.rust-lang.org", .path = "/dist/channel-rust-stable.toml", .body = kRustChannel};
  s.routes.push_back(rust);
  e2e::Route jdk =
      e2e::json_route("api.adoptium.net", "/v3/info/release_versions", adoptium(), adoptium_status);
  // Lets the Adoptium route answer whatever query string the request carries on that path.
  jdk.any_query = true;
  s.routes.push_back(jdk);
  s.routes.push_back(e2e::json_route("registry.npmjs.org", "/pnpm", pnpm_document()));
  return s;
}

// node, pnpm, rustc and java as shell scripts; no bun.
struct FakeTools {
  // Holds bin/ with the fake tools; it lives as long as the fixture, so the PATH from env() stays
  // valid during each run.
  e2e::TempDir dir;
  // java writes its version banner to stderr, so the jdk row's installed=21.0.5 shows the version
  // is read from stderr; no bun script is written, so bun is reported Missing.
  FakeTools() {
    script("node", "echo v20.11.0");
    script("pnpm", "echo 9.1.0");
    script("rustc", "echo 'rustc 1.83.0 (90b35a623 2024-11-26)'");
    script("java",
           "echo 'openjdk version \"21.0.5\" 2024-10-15 LTS' >&2; echo 'OpenJDK Runtime Environment' >&2");
  }
  // Each script gets a /bin/sh shebang and owner rwx bits; fs::permissions with a plain mask
  // replaces the existing bits, so the file ends up readable, writable and executable by its owner
  // only.
  void script(const std::string& name, const std::string& body) {
    fs::path p = dir.write("bin/" + name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  std::map<std::string, std::string> env() const {
    // The fake bin comes first so its tools win over any real ones, and /usr/bin and /bin stay so
    // the scripts' sh and echo still resolve.
    return {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}};
  }
};

}  // namespace

// Rows come out as node, bun, pnpm, rust, jdk, each followed by an indented line with its update
// hint or "not installed".
TEST(LocalTools, TextRowsInTableOrder) {
  FakeTools tools;
  e2e::TempDir project;  // no manifest: the inspection never looks at project files
  e2e::FakeInternet net(official_indexes());
  auto r = e2e::run_quillrake({"--local-tools"}, {.cwd = project.path(), .env = tools.env(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out,
            "node: installed=20.11.0 latest=23.3.0 [Update]\n"
            "  Node has no self-update command; use its official installer: https://nodejs.org/en/download\n"
            "bun: installed=unknown latest=unknown [Missing]\n"
            "  not installed\n"
            "pnpm: installed=9.1.0 latest=9.15.0 [Update]\n"
            "  pnpm self-update\n"
            "rust: installed=1.83.0 latest=1.83.0 [Current]\n"
            "  rustup update stable\n"
            "jdk: installed=21.0.5 latest=23.0.1+11 [Update]\n"
            "  JDK has no self-update command; use the official installer or configured Adoptium repository: "
            "https://adoptium.net/installation\n");
  EXPECT_EQ(r.err, "");
  // Each index once; nothing asked for the missing bun.
  EXPECT_EQ(net.requests().size(), 4u) << net.diagnostics();
  EXPECT_TRUE(net.requests_to("api.github.com").empty());
}

// A failed jdk lookup still lets the run exit 0: the row becomes "failed" with the HTTP status in
// its reason, and installed is kept while latest is null.
TEST(LocalTools, JsonReportRowsAndLookupFailure) {
  FakeTools tools;
  e2e::TempDir project;
  e2e::FakeInternet net(official_indexes(500));
  auto r = e2e::run_quillrake({"--local-tools", "--format", "json-report", "--target", "minor"},
                              {.cwd = project.path(), .env = tools.env(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["summary"].is_object(), true);
  EXPECT_EQ(doc["applyOutcome"], "not-requested");
  EXPECT_TRUE(doc["diagnostics"].empty());
  // Items follow table order, so index 1 is bun and index 4 is jdk.
  ASSERT_EQ(doc["items"].size(), 5u);
  const Json& node = doc["items"][0];
  EXPECT_EQ(node["name"], "node");
  EXPECT_EQ(node["scope"], "local");
  EXPECT_EQ(node["installed"], "20.11.0");
  EXPECT_EQ(node["latest"], "23.3.0");
  EXPECT_EQ(node["selected"], "20.18.1");  // minor: the newest 20.x
  EXPECT_EQ(node["status"], "update");
  EXPECT_EQ(node["updated"], false);
  EXPECT_EQ(doc["items"][1]["status"], "missing");
  EXPECT_EQ(doc["items"][1]["reason"], "not installed");
  EXPECT_TRUE(doc["items"][1]["installed"].is_null());
  const Json& jdk = doc["items"][4];
  EXPECT_EQ(jdk["status"], "failed");
  EXPECT_EQ(jdk["installed"], "21.0.5");
  EXPECT_TRUE(jdk["latest"].is_null());
  EXPECT_EQ(jdk["reason"], "registry lookup failed for package `jdk`: HTTP 500 Internal Server Error");

  // Missing and failed rows are incomplete.
  auto strict = e2e::run_quillrake({"--local-tools", "--fail-on-incomplete", "--format", "json"},
                                   {.cwd = project.path(), .env = tools.env(), .net = &net});
  // Reusing net keeps the Adoptium 500, so bun (missing) and jdk (failed) make the run incomplete
  // and --fail-on-incomplete exits 2; plain json is an array of the five rows.
  EXPECT_TRUE(strict.exited(2)) << strict.describe();
  EXPECT_EQ(Json::parse(strict.out).size(), 5u);
}

TEST(LocalTools, FiltersAndJsonLegacy) {
  FakeTools tools;
  e2e::TempDir project;
  e2e::FakeInternet net(official_indexes());
  auto filtered = e2e::run_quillrake({"--local-tools", "n", "--reject", "pn", "--format", "json"},
                                     {.cwd = project.path(), .env = tools.env(), .net = &net});
  ASSERT_TRUE(filtered.exited(0)) << filtered.describe();
  Json rows = Json::parse(filtered.out);
  // node, bun and pnpm all contain "n"; --reject pn then drops pnpm, leaving two rows in table
  // order.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "node");
  EXPECT_EQ(rows[1]["name"], "bun");

  auto none = e2e::run_quillrake({"--local-tools", "no-such-tool"},
                                 {.cwd = project.path(), .env = tools.env(), .net = &net});
  // A filter that matches no tool is not an error: exit 0 and empty stdout.
  EXPECT_TRUE(none.exited(0)) << none.describe();
  EXPECT_EQ(none.out, "");

  // Counting arrivals before and after shows json-legacy is rejected before any index is fetched.
  int before = net.arrivals();
  auto legacy = e2e::run_quillrake({"--local-tools", "--format", "json-legacy"},
                                   {.cwd = project.path(), .env = tools.env(), .net = &net});
  EXPECT_TRUE(legacy.exited(1)) << legacy.describe();
  EXPECT_EQ(legacy.out, "");
  EXPECT_EQ(
      legacy.err,
      "Error: --format json-legacy: --local-tools reports as table (the default), json or json-report\n");
  EXPECT_EQ(net.arrivals(), before);
}

// A bun in the project directory must not be picked up, even when PATH names that directory.
TEST(LocalTools, ToolsInTheProjectDirectoryAreNeverRun) {
  FakeTools tools;
  e2e::TempDir project;
  fs::path marker = project / "ran";
  fs::path bun = project.write("bun", "#!/bin/sh\ntouch '" + marker.string() + "'\necho 1.1.0\n");
  fs::permissions(bun, fs::perms::owner_all);
  e2e::FakeInternet net(official_indexes());
  auto env = tools.env();
  // Both the leading "." and the trailing empty entry denote the current directory under POSIX
  // PATH rules, and cwd is the project holding the fake bun.
  env["PATH"] = ".:" + env["PATH"] + ":";
  auto r = e2e::run_quillrake({"--local-tools", "bun"}, {.cwd = project.path(), .env = env, .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out, "bun: installed=unknown latest=unknown [Missing]\n  not installed\n");
  // The marker is created only if the project's bun script runs, so its absence proves it was
  // never executed.
  EXPECT_FALSE(fs::exists(marker));
}
