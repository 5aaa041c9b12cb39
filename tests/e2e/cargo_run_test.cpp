// A whole run over a Cargo project against the fake crates.io.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

const char* kManifest = R"([package]
name = "demo"
version = "0.1.0"
edition = "2021"

[dependencies]
serde = "^1.0.150"
anyhow = "1.0.70"
tokio = { version = "1.28", features = ["full"] }
local-util = { path = "local-util", version = "0.1.0" }
regex = ">=1.5, <2"
rand = "*"

[dev-dependencies]
tempfile = "3.5.0"

[build-dependencies]
cc = "1.0.79"
)";

struct Project : e2e::Project {
  Project()
      : e2e::Project({{"Cargo.toml", kManifest},
                      {"local-util/Cargo.toml", "[package]\nname = \"local-util\"\nversion = \"0.2.0\"\n"}}) {
  }
};

e2e::Scenario cargo_scenario() {
  return e2e::recorded("cargo-basic");
}

}  // namespace

const char* kTable = R"(Checking Cargo.toml
 serde       ^1.0.150  ->  ^1.0.200
 anyhow        1.0.70  ->  1.0.86
 tokio           1.28  ->  1.38
 local-util     0.1.0  ->  0.2.0
 tempfile       3.5.0  ->  3.10.1
 cc            1.0.79  ->  1.0.98

Run quillrake -u to upgrade Cargo.toml
)";

TEST(CargoRun, TableReportAndRequests) {
  Project p;
  e2e::FakeInternet net(cargo_scenario());
  auto r = p.check(net);
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out, kTable);
  EXPECT_EQ(r.err, "");

  // Every crate once, the path dependency and "*" never; our user agent on each request.
  std::multiset<std::string> expected;
  for (const char* c : {"serde", "anyhow", "tokio", "regex", "tempfile", "cc"})
    expected.insert(std::string("/api/v1/crates/") + c + "/versions");
  EXPECT_EQ(e2e::request_targets(net, "crates.io"), expected);
}

TEST(CargoRun, ColourFollowsNoColorOnly) {
  Project p;
  e2e::FakeInternet net(cargo_scenario());
  auto r = e2e::run_quillrake({}, {.cwd = p.dir.path(), .env = {{"NO_COLOR", ""}}, .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_NE(r.out.find("->  \x1b[32m^1.0.200\x1b[39m"), std::string::npos) << r.out;  // same minor: green
  EXPECT_NE(r.out.find("->  \x1b[36m1.38\x1b[39m"), std::string::npos) << r.out;      // new minor: cyan
  EXPECT_NE(r.out.find("Run \x1b[36mquillrake -u\x1b[39m to upgrade"), std::string::npos) << r.out;
}

TEST(CargoRun, JsonReportRowsInDeclarationOrder) {
  Project p;
  e2e::FakeInternet net(cargo_scenario());
  auto r = p.check(net, {"--format", "json-report"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto j = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(j["summary"], nlohmann::ordered_json::parse(
                              R"({"manifests":1,"checked":7,"updates":6,"updated":0,"incomplete":0})"));
  // The compound range is kept as written.
  EXPECT_EQ(e2e::row_lines(j["items"], {"name", "section", "to", "status"}),
            (std::vector<std::string>{
                "serde dependencies ^1.0.200 update",
                "anyhow dependencies 1.0.86 update",
                "tokio dependencies 1.38 update",
                "local-util dependencies 0.2.0 update",
                "regex dependencies - current",
                "tempfile devDependencies 3.10.1 update",
                "cc build-dependencies 1.0.98 update",
            }));
  EXPECT_EQ(j["applyOutcome"], "not-requested");
}

TEST(CargoRun, AnswersInReverseOrderKeepDeclarationOrder) {
  Project p;
  e2e::Scenario s = cargo_scenario();
  // All six lookups wait at the registry together; then the last declared crate is answered first.
  const char* crates[] = {"serde", "anyhow", "tokio", "regex", "tempfile", "cc"};
  for (int i = 0; i < 6; ++i) {
    std::string path = std::string("/api/v1/crates/") + crates[i] + "/versions";
    s.routes.push_back({.host = "crates.io",
                        .path = path,
                        .body_file = "recorded/cargo-basic/crates.io" + path,
                        .gate = crates[i]});
  }
  e2e::FakeInternet net(s);
  std::thread answers([&] {
    if (!net.wait_for_arrivals(6, "crates.io")) return;
    for (int i = 5; i >= 0; --i) {
      net.release(crates[i]);
      // Its answer is logged before it is sent; the next gate opens only after that.
      while (net.requests_to("crates.io").size() < static_cast<std::size_t>(6 - i))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto r = e2e::run_quillrake({}, {.cwd = p.dir.path(), .net = &net});
  answers.join();
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out, kTable);
  EXPECT_EQ(net.max_in_flight("crates.io"), 6);
}

TEST(CargoRun, ExitStatusPolicies) {
  Project p;
  e2e::FakeInternet net(cargo_scenario());
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"-e", "2"}, 1},
      {{"-e", "1"}, 0},
      {{"--fail-on-incomplete"}, 0},
      {{"-e", "2", "--fail-on-incomplete", "--format", "json"}, 1},
      {{"regex", "-e", "2"}, 0},  // the only row left is current
  };
  for (const auto& c : cases) {
    auto r = e2e::run_quillrake(c.args, {.cwd = p.dir.path(), .net = &net});
    EXPECT_TRUE(r.exited(c.status)) << ::testing::PrintToString(c.args) << "\n" << r.describe();
  }
}

TEST(CargoRun, RegistryErrorFailsOnlyItsRow) {
  Project p;
  e2e::Scenario s = cargo_scenario();
  s.routes.push_back(
      {.host = "crates.io", .path = "/api/v1/crates/cc/versions", .status = 404, .body = "{}"});
  e2e::FakeInternet net(s);

  // No lookup succeeded, and the run passes even under -e 2: the closing line names the option that
  // makes it fail, unless it was given.
  const std::string row =
      "Checking Cargo.toml\n cc [Failed] current=1.0.79 latest=unknown registry lookup failed for package "
      "`cc`: HTTP 404 Not Found\n";
  for (const char* level : {"1", "2"}) {
    auto text = e2e::run_quillrake({"cc", "-e", level}, {.cwd = p.dir.path(), .net = &net});
    EXPECT_TRUE(text.exited(0)) << text.describe();
    EXPECT_EQ(text.out,
              row +
                  "Some entries could not be checked or safely updated (--fail-on-incomplete makes such "
                  "a run fail).\n\n");
  }
  auto failing =
      e2e::run_quillrake({"cc", "-e", "2", "--fail-on-incomplete"}, {.cwd = p.dir.path(), .net = &net});
  EXPECT_TRUE(failing.exited(2)) << failing.describe();
  EXPECT_EQ(failing.out, row + "Some entries could not be checked or safely updated.\n\n");

  auto strict =
      e2e::run_quillrake({"--fail-on-incomplete", "--format", "json"}, {.cwd = p.dir.path(), .net = &net});
  EXPECT_TRUE(strict.exited(2)) << strict.describe();
  auto rows = nlohmann::json::parse(strict.out);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[6]["status"], "failed");
  EXPECT_EQ(rows[0]["status"], "update");
}

TEST(CargoRun, FiltersSelectDeclarationsByName) {
  Project p;
  e2e::FakeInternet net(cargo_scenario());
  auto r = e2e::run_quillrake({"t", "-x", "o", "--format", "json"}, {.cwd = p.dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "tempfile");
  // Only the kept declaration is looked up.
  ASSERT_EQ(net.requests().size(), 1u);

  auto none = e2e::run_quillrake({"no-such-crate"}, {.cwd = p.dir.path(), .net = &net});
  EXPECT_TRUE(none.exited(0)) << none.describe();
  EXPECT_EQ(none.out, "Checking Cargo.toml\nNo matching dependency declarations.\n\n");
}

TEST(CargoRun, JsonLegacyWithOneAndTwoManifests) {
  Project p;
  e2e::FakeInternet net(cargo_scenario());
  auto one = e2e::run_quillrake({"--format", "json-legacy", "serde"}, {.cwd = p.dir.path(), .net = &net});
  ASSERT_TRUE(one.exited(0)) << one.describe();
  EXPECT_EQ(one.out, "{\n  \"serde\": \"^1.0.200\"\n}\n");

  p.dir.write("member/Cargo.toml",
              "[package]\nname = \"m\"\nversion = \"0.1.0\"\n[dependencies]\ncc = \"1.0.79\"\n");
  auto two = e2e::run_quillrake({"--format", "json-legacy", "--deep"}, {.cwd = p.dir.path(), .net = &net});
  EXPECT_TRUE(two.exited(1)) << two.describe();
  EXPECT_EQ(two.out, "");
  EXPECT_EQ(two.err,
            "Error: --format json-legacy: requires one effective project manifest; use "
            "--format json-report\n");
}

TEST(CargoRun, BrokenManifestEndsTheRun) {
  e2e::TempDir dir;
  dir.write("Cargo.toml", "[dependencies\nserde = \"1\"\n");
  const std::string message = "failed to parse manifest at " + (dir.path() / "Cargo.toml").string() +
                              ": failed to parse Cargo.toml: Error while parsing table header: expected ']', "
                              "saw '\\n' at line 1, column 14";
  // The table's error and the JSON report's diagnostic give the same reason and position, in every
  // form the error line is printed in.
  for (const char* format : {"table", "json", "json-legacy"}) {
    auto r = e2e::run_quillrake({"--format", format}, {.cwd = dir.path()});
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_EQ(r.err, "Error: " + message + "\n");
    EXPECT_EQ(r.out, "");
  }
  auto json = e2e::run_quillrake({"--format", "json-report", "-vv"}, {.cwd = dir.path()});
  EXPECT_TRUE(json.exited(1)) << json.describe();
  EXPECT_EQ(nlohmann::json::parse(json.out)["diagnostics"][0]["message"], message);
}

TEST(CargoRun, PathDependencyWithoutALocalVersionIsNeverWritten) {
  e2e::Project p({{"Cargo.toml",
                   "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n\n[dependencies]\n"
                   "blank = { path = \"blank\", version = \"0.1\" }\n"
                   "bare = { path = \"bare\", version = \"0.1\" }\n"},
                  {"blank/Cargo.toml", "[package]\nname = \"blank\"\nversion = \"\"\n"},
                  {"bare/Cargo.toml", "[package]\nname = \"bare\"\n"}});
  e2e::FakeInternet net(cargo_scenario());
  auto before = p.dir.snapshot();
  auto r = p.run(net, {"-u", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(p.dir.snapshot(), before);
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 1u) << r.out;
  EXPECT_EQ(rows[0]["name"], "blank");
  EXPECT_EQ(rows[0]["status"], "failed");
  EXPECT_EQ(
      rows[0]["reason"],
      "registry lookup failed for package `blank`: the local crate's version is not a semantic version: "
      "\"\"");
  EXPECT_TRUE(net.requests().empty());
}

// A key holding ESC and a line feed, whose lookup fails: the warning on standard error must stay one
// line with no raw control byte, so the name can neither drive the terminal nor forge a log line.
TEST(CargoRun, HostileNameInAFailingLookupReachesStderrEscaped) {
  e2e::TempDir dir;
  dir.write("Cargo.toml",
            "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n\n[dependencies]\n"
            "\"evil\\u001b[2J\\n2026-01-01T00:00:00.000000Z  WARN forged\" = \"1.0\"\n");
  e2e::FakeInternet net(cargo_scenario());
  // The name is no crate name: it is never looked up, and the event that says so is a debug one.
  auto r = e2e::run_quillrake({"-vv"}, {.cwd = dir.path(), .net = &net});
  EXPECT_TRUE(r.exited(0)) << r.describe();
  EXPECT_NE(r.err.find("DEBUG invalid crate name: \"evil\\u{1b}[2J\\n2026"), std::string::npos) << r.err;
  for (unsigned char c : r.err) EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7f) << r.err;
  EXPECT_EQ(r.err.find("\n2026-01-01T00:00:00.000000Z  WARN forged"), std::string::npos) << r.err;
  for (unsigned char c : r.out) EXPECT_FALSE(c == 0x1b) << r.out;
}

// A name that is no crate name is never asked for: its row says that it is invalid and kept, and no
// warning tells of a lookup that was never made.
TEST(CargoRun, InvalidCrateNameIsNoLookup) {
  e2e::TempDir dir;
  dir.write("Cargo.toml",
            "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n\n[dependencies]\n\"bad name\" = \"1.0\"\n");
  e2e::FakeInternet net(cargo_scenario());
  auto r = e2e::run_quillrake({"--format", "json"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "unsupported");
  EXPECT_EQ(rows[0]["reason"],
            "invalid crate name: \"bad name\" (only ASCII letters, digits, `-` and `_`, at most 64 "
            "characters); preserved");
  EXPECT_EQ(r.err.find("registry lookup failed"), std::string::npos) << r.err;
  EXPECT_TRUE(net.requests().empty());
}

// A requirement Cargo does not read (a number beyond 64 bits, a glued suffix) is a row that says so
// at every target level, and is never written; the readable one beside it is.
TEST(CargoRun, RequirementsCargoDoesNotReadStayAsWritten) {
  const std::string manifest =
      "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n\n[dependencies]\n"
      "serde = \"18446744073709551616\"\ntokio = { version = \"1.0.190abc\" }\ncc = \"1.0.79\"\n";
  e2e::Project p({{"Cargo.toml", manifest}});
  e2e::FakeInternet net(cargo_scenario());
  for (const char* level : {"latest", "minor", "patch"}) {
    auto r = p.check(net, {"--format", "json", "-t", level});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    auto rows = e2e::row_lines(nlohmann::ordered_json::parse(r.out), {"name", "from", "status", "reason"});
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows[0], "serde 18446744073709551616 unsupported unreadable version requirement; preserved");
    EXPECT_EQ(rows[1], "tokio 1.0.190abc unsupported unreadable version requirement; preserved");
    EXPECT_TRUE(rows[2].starts_with("cc 1.0.79 update")) << level << ": " << rows[2];
  }

  auto up = p.run(net, {"-u"});
  ASSERT_TRUE(up.exited(0)) << up.describe();
  std::string expected = manifest;
  expected.replace(expected.find("1.0.79"), 6, "1.0.98");
  EXPECT_EQ(p.dir.read("Cargo.toml"), expected);
}

// Cargo reads its manifests as TOML 1.1; so must the run, and an update must keep every byte but the
// versions: the inline table over several lines with its comment and trailing comma, the escaped key,
// the time without seconds.
TEST(CargoRun, ManifestInTomlOnePointOneIsReadAndEditedInPlace) {
  const std::string manifest =
      "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n\n"
      "[package.metadata]\nbuilt = 07:32\nmotd = \"\\e[1mhi\\e[0m\"\n\n"
      "[dependencies]\n"
      "tokio = {\n    version = \"1.28\", # runtime\n    features = [\"rt\"],\n}\n"
      "\"c\\x63\" = \"1.0.79\"\n";
  e2e::Project p({{"Cargo.toml", manifest}});
  e2e::FakeInternet net(cargo_scenario());
  auto r = p.run(net, {"-u"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_NE(r.out.find(" tokio    1.28  ->  1.38\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" cc     1.0.79  ->  1.0.98\n"), std::string::npos) << r.out;
  std::string expected = manifest;
  expected.replace(expected.find("1.28"), 4, "1.38");
  expected.replace(expected.find("1.0.79"), 6, "1.0.98");
  EXPECT_EQ(p.dir.read("Cargo.toml"), expected);
}

namespace {

e2e::Route crate_route(const std::string& name, std::initializer_list<const char*> versions) {
  nlohmann::json listed = nlohmann::json::array();
  int id = 0;
  for (const char* v : versions) {
    listed.push_back({{"id", ++id},
                      {"crate", name},
                      {"num", v},
                      {"yanked", false},
                      {"created_at", "2024-0" + std::to_string(id) + "-01T00:00:00.000000+00:00"}});
  }
  return e2e::json_route("crates.io", "/api/v1/crates/" + name + "/versions", {{"versions", listed}});
}

}  // namespace

// Requirements are read as Cargo reads them, after the manifest's escapes: blanks around one are
// trimmed and kept, a bare series is that series, and a text Cargo refuses stays as written at
// every level.
TEST(CargoRun, RequirementsAsCargoReadsThem) {
  const auto sep = {"1.0.0", "1.0.150", "1.0.200", "1.1.0"};
  const auto series = {"1.0.0", "1.0.5", "1.2.0", "2.0.0"};
  e2e::FakeInternet net(e2e::Scenario{.routes = {
                                          crate_route("csep01", sep),
                                          crate_route("csep02", sep),
                                          crate_route("ca", sep),
                                          crate_route("cb", sep),
                                          crate_route("cc", sep),
                                          crate_route("cd", sep),
                                          crate_route("ce", sep),
                                          crate_route("mj1", series),
                                          crate_route("mj2", series),
                                          crate_route("mj3", series),
                                      }});
  const std::string manifest =
      "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n\n[dependencies]\n"
      "csep01 = \"1.0.0 \"\n"
      "csep02 = \"1.0.0\"\n"
      "ca = { package = \"ca\", version = \"1.0\\u202e\" }\n"
      "cb = \"1.0.150\\e[31mRED\"\n"
      "cc = \"1.0\\t\"\n"
      "cd = \"1.0\\u00a0\"\n"
      "ce = \"1.0.150;x\"\n"
      "mj1 = \"1.0.*\"\n"
      "mj2 = { version = \"1.0.x\" }\n"
      "mj3 = \"1.0.X\"\n";
  e2e::Project p({{"Cargo.toml", manifest}});
  const std::string kUnreadable = "unsupported unreadable version requirement; preserved";
  const std::string kKept = "current requirement kept as written; it does not admit ";
  struct Case {
    const char* level;
    std::vector<std::string> rows;  // status and reason
  };
  auto rows_with = [&](std::string csep, std::string series) {
    return std::vector<std::string>{csep,        csep,        kUnreadable, kUnreadable, kUnreadable,
                                    kUnreadable, kUnreadable, series,      series,      series};
  };
  const Case cases[] = {
      {"patch", rows_with("update -", "current -")},
      {"minor", rows_with("update -", kKept + "1.2.0")},
      {"latest", rows_with("update -", kKept + "2.0.0")},
      {"newest", rows_with("update -", kKept + "2.0.0")},
      {"greatest", rows_with("update -", kKept + "2.0.0")},
  };
  for (const Case& c : cases) {
    auto r = p.check(net, {"--format", "json", "--fail-on-incomplete", "-t", c.level});
    ASSERT_TRUE(r.exited(2)) << c.level << " " << r.describe();
    EXPECT_EQ(e2e::row_lines(nlohmann::ordered_json::parse(r.out), {"status", "reason"}), c.rows) << c.level;
  }
  // The blank does not change the level: both read as "^1.0.0".
  for (const char* level : {"patch", "minor"}) {
    p.dir.write("Cargo.toml", manifest);
    auto up = p.run(net, {"-u", "-t", level});
    ASSERT_TRUE(up.exited(0)) << level << " " << up.describe();
    const std::string to = std::string(level) == "patch" ? "1.0.200" : "1.1.0";
    std::string expected = manifest;
    expected.replace(expected.find("csep01 = \"1.0.0 \""), 17, "csep01 = \"" + to + " \"");
    expected.replace(expected.find("csep02 = \"1.0.0\""), 16, "csep02 = \"" + to + "\"");
    EXPECT_EQ(p.dir.read("Cargo.toml"), expected) << level;
  }
}
