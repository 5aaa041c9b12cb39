// A whole run over a package.json project against the fake npm registry.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

const char* kManifest = R"({
  "name": "demo-web",
  "version": "1.0.0",
  "private": true,
  "scripts": { "build": "vite build" },
  "dependencies": {
    "react": "^18.2.0",
    "react-dom": "^18.2.0",
    "@types/node": "~20.11.5",
    "lodash": "4.17.20",
    "shared": "workspace:*",
    "local": "file:../local",
    "any": "*"
  },
  "devDependencies": {
    "typescript": "~5.3.3",
    "@vitejs/plugin-react": "^4.2.1",
    "eslint": ">=8 <9"
  },
  "optionalDependencies": {
    "left-pad": "1.3.0"
  }
}
)";

struct Project : e2e::Project {
  Project() : e2e::Project(e2e::Files{{"package.json", kManifest}}) {}
};

const std::string kAbbreviated = "application/vnd.npm.install-v1+json; q=1.0, application/json; q=0.8, */*";

e2e::Scenario npm_scenario() {
  return e2e::recorded("npm-basic");
}

}  // namespace

const char* kNpmTable = R"(Checking package.json
 eslint [Current] current=>=8 <9 latest=9.1.1 requirement kept as written; it does not admit 9.1.1
 react         ^18.2.0  ->  ^18.3.1
 react-dom     ^18.2.0  ->  ^18.3.1
 @types/node  ~20.11.5  ->  ~20.12.7
 lodash        4.17.20  ->  4.17.21
 typescript     ~5.3.3  ->  ~5.4.5

Run quillrake -u to upgrade package.json
)";

TEST(NpmRun, TableReportAndRequests) {
  Project p;
  e2e::FakeInternet net(npm_scenario());
  auto r = p.check(net);
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out, kNpmTable);
  EXPECT_EQ(r.err, "");

  // Every registry package once, scoped names with their "/" escaped; workspace:, file: and "*"
  // never. The abbreviated document is enough for the default target.
  auto targets = e2e::request_targets(net, "registry.npmjs.org", [](const e2e::LoggedRequest& req) {
    EXPECT_EQ(req.header("accept"), kAbbreviated);
  });
  EXPECT_EQ(targets,
            (std::multiset<std::string>{"/react", "/react-dom", "/@types%2Fnode", "/lodash", "/typescript",
                                        "/@vitejs%2Fplugin-react", "/eslint", "/left-pad"}));
}

TEST(NpmRun, JsonReportRowsInDeclarationOrder) {
  Project p;
  e2e::FakeInternet net(npm_scenario());
  auto r = p.check(net, {"--format", "json-report"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto j = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(j["summary"], nlohmann::ordered_json::parse(
                              R"({"manifests":1,"checked":8,"updates":5,"updated":0,"incomplete":0})"));
  for (const auto& item : j["items"]) EXPECT_EQ(item["manifest"], "package.json");
  auto rows = e2e::row_lines(j["items"], {"name", "section", "from", "to", "latest", "status"});
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "react dependencies ^18.2.0 ^18.3.1 18.3.1 update",
                      "react-dom dependencies ^18.2.0 ^18.3.1 18.3.1 update",
                      "@types/node dependencies ~20.11.5 ~20.12.7 20.12.7 update",
                      "lodash dependencies 4.17.20 4.17.21 4.17.21 update",
                      "typescript devDependencies ~5.3.3 ~5.4.5 5.4.5 update",
                      "@vitejs/plugin-react devDependencies ^4.2.1 - 4.2.1 current",
                      "eslint devDependencies >=8 <9 - 9.1.1 current",
                      "left-pad optionalDependencies 1.3.0 - 1.3.0 current",
                  }));
  EXPECT_EQ(j["diagnostics"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["applyOutcome"], "not-requested");
}

TEST(NpmRun, NewestAsksForTheCompleteDocumentAndGoesByPublishTime) {
  e2e::TempDir dir;
  dir.write("package.json", R"({"dependencies": {"typescript": "~5.3.3"}})");
  // The complete document carries "time": the beta came out after the last dev build.
  e2e::Scenario s = npm_scenario();
  s.routes.push_back(e2e::json_route(
      "registry.npmjs.org", "/typescript",
      nlohmann::json::parse(R"({"_id":"typescript","name":"typescript","dist-tags":{"latest":"5.4.5"},
        "versions":{"5.3.3":{"name":"typescript","version":"5.3.3"},"5.4.5":{"name":"typescript","version":"5.4.5"},
          "5.5.0-beta":{"name":"typescript","version":"5.5.0-beta"},
          "5.5.0-dev.20240401":{"name":"typescript","version":"5.5.0-dev.20240401"}},
        "time":{"created":"2012-10-01T15:07:23.000Z","modified":"2024-04-26T07:09:10.000Z",
          "5.3.3":"2023-12-06T00:00:00.000Z","5.4.5":"2024-04-05T00:00:00.000Z",
          "5.5.0-beta":"2024-04-25T00:00:00.000Z","5.5.0-dev.20240401":"2024-04-01T00:00:00.000Z"},
        "readme":"# TypeScript"})")));
  e2e::FakeInternet net(s);
  auto r = e2e::run_quillrake({"--target", "newest", "--format", "json"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["selected"], "5.5.0-beta");
  auto requests = net.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("accept"), "application/json");
}

TEST(NpmRun, PackagesSharedByTwoManifestsAreFetchedOnce) {
  Project p;
  p.dir.write("packages/ui/package.json",
              R"({"name": "ui", "dependencies": {"react": "^18.3.0", "lodash": "^4.17.21"}})");
  e2e::FakeInternet net(npm_scenario());
  auto r = p.check(net, {"--deep", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(net.requests_to("registry.npmjs.org", "/react").size(), 1u);
  EXPECT_EQ(net.requests_to("registry.npmjs.org", "/lodash").size(), 1u);
  EXPECT_EQ(net.requests().size(), 8u);
}

// Three documents of 22 MiB outweigh the 64 MiB that the fetcher keeps of bodies, so one of them is
// not kept. The second manifest asks for all three only after the first manifest's fetches of them
// have ended: its first three lookups take the permits those fetches give back, and wait at the
// gate with the first manifest's small packages until then. The big documents go compressed (the
// budget counts them decoded): the answers held meanwhile each have the program's 30 s, which a busy
// machine's proxy would spend on sending 66 MiB.
TEST(NpmRun, DocumentsOutweighingTheBodyBudgetAreRequestedOncePerRun) {
  e2e::Scenario s;
  auto document = [](const std::string& name) {
    return nlohmann::json{
        {"name", name},
        {"dist-tags", {{"latest", "2.0.0"}}},
        {"versions", {{"1.0.0", {{"version", "1.0.0"}}}, {"2.0.0", {{"version", "2.0.0"}}}}}};
  };
  nlohmann::ordered_json first, second;
  for (const char* big : {"big-1", "big-2", "big-3"}) {
    e2e::Route route = e2e::json_route("registry.npmjs.org", std::string("/") + big, document(big));
    route.padding = 22 * 1024 * 1024;
    route.encoding = "gzip";
    s.routes.push_back(route);
    first[big] = "^1.0.0";
  }
  for (int i = 1; i <= 10; ++i) {
    std::string small = "small-" + std::to_string(i);
    e2e::Route route = e2e::json_route("registry.npmjs.org", "/" + small, document(small));
    route.gate = "small";
    s.routes.push_back(route);
    (i <= 7 ? first : second)[small] = "^1.0.0";
  }
  for (const char* big : {"big-1", "big-2", "big-3"}) second[big] = "^1.0.0";
  e2e::Project p(e2e::Files{{"a/package.json", nlohmann::ordered_json{{"dependencies", first}}.dump(2)},
                            {"b/package.json", nlohmann::ordered_json{{"dependencies", second}}.dump(2)}});
  e2e::FakeInternet net(s);
  std::thread answers([&] {
    // All ten of the first manifest, then the second's three small ones once the big ones are read.
    if (net.wait_for_arrivals(13, "registry.npmjs.org")) net.release("small");
  });
  auto r = p.check(net, {"--deep", "--format", "json"});
  answers.join();
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 16u);
  for (const auto& row : rows) EXPECT_EQ(row["to"], "^2.0.0") << row.dump();
  std::map<std::string, int> counts;
  for (const auto& req : net.requests()) ++counts[req.target];
  EXPECT_EQ(counts.size(), 13u);
  for (const auto& [target, count] : counts) EXPECT_EQ(count, 1) << target;
}

TEST(NpmRun, RegistryErrorsFailOnlyTheirRows) {
  e2e::TempDir dir;
  dir.write("package.json", R"({"dependencies": {"lodash": "4.17.20", "gone": "^1.0.0", "broken": "^1.0.0",
    "../../-/whoami": "^1.0.0", "re act": "^1.0.0", "@scope/": "^1.0.0"}})");
  e2e::Scenario s = npm_scenario();
  s.routes.push_back(
      {.host = "registry.npmjs.org", .path = "/gone", .status = 404, .body = R"({"error":"Not found"})"});
  s.routes.push_back({.host = "registry.npmjs.org", .path = "/broken", .body = R"({"versions":["1.0.0"]})"});
  e2e::FakeInternet net(s);
  auto r = e2e::run_quillrake({"--format", "json"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0]["status"], "update");
  for (int i = 1; i < 3; ++i) EXPECT_EQ(rows[i]["status"], "failed") << rows[i].dump();
  EXPECT_EQ(rows[1]["reason"], "registry lookup failed for package `gone`: HTTP 404 Not Found");
  EXPECT_TRUE(rows[2]["reason"].get<std::string>().starts_with(
      "registry lookup failed for package `broken`: failed to parse response: invalid type: sequence, "
      "expected a "
      "JSON object whose keys are version strings"))
      << rows[2]["reason"];
  // A name that is no package name is never asked for: it is invalid, not a failed lookup, and kept.
  const std::string rule =
      " (`name` or `@scope/name` of URL-safe characters, at most 214 characters, not starting with `.` or "
      "`_`); preserved";
  const char* invalid[] = {"../../-/whoami", "re act", "@scope/"};
  for (int i = 3; i < 6; ++i) {
    EXPECT_EQ(rows[i]["status"], "unsupported") << rows[i].dump();
    EXPECT_EQ(rows[i]["reason"], "invalid npm package name: \"" + std::string(invalid[i - 3]) + "\"" + rule)
        << rows[i].dump();
  }
  EXPECT_EQ(r.err.find("re act"), std::string::npos) << r.err;  // no warning of a failed lookup
  // The names that are no package names were never sent.
  std::set<std::string> targets;
  for (const auto& req : net.requests()) targets.insert(req.target);
  EXPECT_EQ(targets, (std::set<std::string>{"/lodash", "/gone", "/broken"}));
}

// -u under --fail-on-incomplete writes nothing while a lookup failed, and says so: in the table's
// closing line, and in an "apply-withheld" diagnostic that names the incomplete row.
TEST(NpmRun, UpdateWithheldByFailOnIncompleteSaysWhy) {
  const std::string manifest = R"({"dependencies":{"gone":"^1.0.0","react":"^18.2.0"}})";
  e2e::Project p(e2e::Files{{"package.json", manifest}});
  e2e::Scenario s = npm_scenario();
  s.routes.push_back(
      {.host = "registry.npmjs.org", .path = "/gone", .status = 404, .body = R"({"error":"Not found"})"});
  e2e::FakeInternet net(s);
  const std::string withheld = "update withheld by --fail-on-incomplete; incomplete: gone (package.json)";

  auto table = p.run(net, {"-u", "--fail-on-incomplete"});
  ASSERT_TRUE(table.exited(2)) << table.describe();
  EXPECT_NE(table.out.find(" react  ^18.2.0  ->  ^18.3.1\nProject changes were not committed: "
                           "--fail-on-incomplete withholds every write while an entry is incomplete (see "
                           "apply-withheld).\n"),
            std::string::npos)
      << table.out;
  EXPECT_NE(table.err.find("apply-withheld: " + withheld + "\n"), std::string::npos) << table.err;

  auto json = p.run(net, {"-u", "--fail-on-incomplete", "--format", "json-report"});
  ASSERT_TRUE(json.exited(2)) << json.describe();
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["applyOutcome"], "aborted");
  EXPECT_EQ(doc["diagnostics"], nlohmann::json::parse(R"([{"code":"apply-withheld","message":")" + withheld +
                                                      R"(","path":null}])"));
  EXPECT_EQ(doc["summary"]["incomplete"], 2);
  EXPECT_EQ(p.dir.read("package.json"), manifest);
}

// A value npm reads no requirement from is a row that says so, not a silent skip; it is never asked
// about, and a value of the right type beside it is checked as before.
TEST(NpmRun, ValuesOfAWrongTypeAreReportedNotSkipped) {
  e2e::FakeInternet net(npm_scenario());
  e2e::Project p(e2e::Files{
      {"package.json", R"({"dependencies":{"react":18,"lodash":"4.17.20"},"devDependencies":["x"]})"}});
  auto table = p.check(net);
  ASSERT_TRUE(table.exited(0)) << table.describe();
  EXPECT_EQ(
      table.out,
      "Checking package.json\n"
      " react [Unsupported] current=18 latest=unknown value is a number, not a version requirement "
      "string; preserved\n"
      " devDependencies [Unsupported] current=[\"x\"] latest=unknown value is an array, not an object of "
      "package names and version requirements; preserved\n"
      " lodash  4.17.20  ->  4.17.21\n\nRun quillrake -u to upgrade package.json\n");
  for (const auto& request : net.requests()) EXPECT_EQ(request.target, "/lodash");

  auto json = p.check(net, {"--format", "json", "--fail-on-incomplete"});
  ASSERT_TRUE(json.exited(2)) << json.describe();
  EXPECT_EQ(
      e2e::row_lines(nlohmann::ordered_json::parse(json.out), {"name", "section", "from", "status"}),
      (std::vector<std::string>{"react dependencies 18 unsupported", "lodash dependencies 4.17.20 update",
                                "devDependencies devDependencies [\"x\"] unsupported"}));
}

TEST(NpmRun, BrokenPackageJsonEndsTheRun) {
  e2e::TempDir dir;
  dir.write("package.json", "{\n  \"dependencies\": {\n    \"react\": \"^18.2.0\",\n  }\n}\n");
  auto r = e2e::run_quillrake({}, {.cwd = dir.path()});
  EXPECT_TRUE(r.exited(1)) << r.describe();
  // The parser's reason and position, as the JSON report gives them.
  EXPECT_EQ(r.err, "Error: failed to parse manifest at " + (dir.path() / "package.json").string() +
                       ": failed to parse package.json: trailing comma at line 4 column 3\n");
  EXPECT_EQ(r.out, "");
}

// dist-tags.latest is the registry's text: one that is no version fails its own row, is never
// written, and leaves every other row and the update of the others intact.
TEST(NpmRun, LatestTagsThatAreNoVersionsFailOnlyTheirRows) {
  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"tag-empty", ""},           {"tag-range", ">=0.0.0 || *"},
      {"tag-esc", "1.0.1\x1b[2J"}, {"tag-newline", "1.0.1\n\"x\": \"1"},
      {"tag-quote", "1.0.1\""},    {"tag-backslash", "1.0.1\\"},
  };
  e2e::Scenario s = npm_scenario();
  nlohmann::ordered_json dependencies = {{"lodash", " ^4.17.20 "}};
  for (const auto& [name, latest] : hostile) {
    dependencies[name] = "^1.0.0";
    s.routes.push_back(e2e::json_route("registry.npmjs.org", "/" + name,
                                       {{"name", name},
                                        {"dist-tags", {{"latest", latest}}},
                                        {"modified", "2024-05-02T10:00:00.000Z"},
                                        {"versions",
                                         {{"1.0.0", {{"name", name}, {"version", "1.0.0"}}},
                                          {"1.0.1", {{"name", name}, {"version", "1.0.1"}}}}}}));
  }
  const std::string manifest = nlohmann::ordered_json{{"dependencies", dependencies}}.dump(2) + "\n";
  e2e::FakeInternet net(s);

  e2e::Project p(e2e::Files{{"package.json", manifest}});
  auto r = p.check(net, {"--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), hostile.size() + 1);
  EXPECT_EQ(rows[0]["status"], "update");
  EXPECT_EQ(rows[0]["to"], " ^4.17.21 ");
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    const auto& row = rows[i + 1];
    EXPECT_EQ(row["status"], "failed") << row.dump();
    EXPECT_TRUE(row["reason"].get<std::string>().starts_with(
        "registry lookup failed for package `" + hostile[i].first + "`: dist-tags.latest is not a version: "))
        << row.dump();
    EXPECT_FALSE(row.contains("to") && !row["to"].is_null()) << row.dump();
  }

  // The table names every failed row, escaped, and the run is not ended by a patch of them.
  auto table = p.check(net);
  ASSERT_TRUE(table.exited(0)) << table.describe();
  EXPECT_NE(table.out.find(" tag-esc [Failed] current=^1.0.0 latest=unknown "), std::string::npos)
      << table.out;
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << table.out;
  EXPECT_EQ(table.err.find("failed to apply patch"), std::string::npos) << table.err;

  // -u writes the good row only, its blanks kept.
  auto up = p.run(net, {"-u"});
  ASSERT_TRUE(up.exited(0)) << up.describe();
  std::string expected = manifest;
  expected.replace(expected.find(" ^4.17.20 "), 10, " ^4.17.21 ");
  EXPECT_EQ(p.dir.read("package.json"), expected);
}

// A registry's text reaches the terminal inert: what would reorder a line (U+202E), break it (U+2028)
// or is no character at all (U+FFFF), and a directional mark (U+200F), is escaped like a control character,
// in the table and in log lines; and a text quoted in a reason is shown by its first 200 characters, wherever
// the reason goes.
TEST(NpmRun, RegistryTextReachesTheTerminalEscapedAndCut) {
  const std::string huge = "x" + std::string(1 << 20, '1');
  const std::vector<std::pair<std::string, std::string>> tags = {
      {"tag-bidi", "1.0.1\xE2\x80\xAE-1"},
      {"tag-lsep", "1.0.1\xE2\x80\xA8-1"},
      {"tag-nonchar", "1.0.1\xEF\xBF\xBF"},
      {"tag-rlm", "1.0.1\xE2\x80\x8F-1"},
      {"tag-huge", huge},
  };
  e2e::Scenario s;
  nlohmann::ordered_json dependencies;
  for (const auto& [name, latest] : tags) {
    dependencies[name] = "^1.0.0";
    s.routes.push_back(e2e::json_route("registry.npmjs.org", "/" + name,
                                       {{"name", name},
                                        {"dist-tags", {{"latest", latest}}},
                                        {"versions", {{"1.0.0", {{"version", "1.0.0"}}}}}}));
  }
  e2e::FakeInternet net(s);
  e2e::Project p(
      e2e::Files{{"package.json", nlohmann::ordered_json{{"dependencies", dependencies}}.dump(2)}});
  const std::string failed = " [Failed] current=^1.0.0 latest=unknown registry lookup failed for package `";
  const std::string not_a_version = "`: dist-tags.latest is not a version: ";
  const std::string cut = "\"x" + std::string(199, '1') + "\"\u2026";

  auto table = p.check(net, {"-v"});
  ASSERT_TRUE(table.exited(0)) << table.describe();
  EXPECT_EQ(table.out,
            "Checking package.json\n"
            " tag-bidi" +
                failed + "tag-bidi" + not_a_version +
                "\"1.0.1\\u{202e}-1\"\n"
                " tag-lsep" +
                failed + "tag-lsep" + not_a_version +
                "\"1.0.1\\u{2028}-1\"\n"
                " tag-nonchar" +
                failed + "tag-nonchar" + not_a_version +
                "\"1.0.1\\u{ffff}\"\n"
                " tag-rlm" +
                failed + "tag-rlm" + not_a_version +
                "\"1.0.1\\u{200f}-1\"\n"
                " tag-huge" +
                failed + "tag-huge" + not_a_version + cut +
                "\n"
                "Some entries could not be checked or safely updated (--fail-on-incomplete makes such a run "
                "fail).\n\n");
  for (const char* escaped :
       {"\"1.0.1\\u{202e}-1\"", "\"1.0.1\\u{2028}-1\"", "\"1.0.1\\u{ffff}\"", "\"1.0.1\\u{200f}-1\""})
    EXPECT_NE(table.err.find(not_a_version + escaped + "\n"), std::string::npos) << escaped;
  for (const char* raw : {"\xE2\x80\xAE", "\xE2\x80\xA8", "\xEF\xBF\xBF", "\xE2\x80\x8F"}) {
    EXPECT_EQ(table.out.find(raw), std::string::npos);
    EXPECT_EQ(table.err.find(raw), std::string::npos) << table.err.substr(0, 2000);
  }
  EXPECT_NE(table.err.find("tag-huge" + not_a_version + cut + "\n"), std::string::npos)
      << table.err.substr(0, 2000);
  EXPECT_LT(table.err.size(), 8000u) << table.err.substr(0, 2000);

  auto json = p.check(net, {"--format", "json"});
  ASSERT_TRUE(json.exited(0)) << json.describe();
  auto rows = nlohmann::json::parse(json.out);
  ASSERT_EQ(rows.size(), tags.size());
  EXPECT_EQ(rows[4]["reason"], "registry lookup failed for package `tag-huge" + not_a_version + cut);
  EXPECT_LT(json.out.size() + json.err.size(), 8000u) << json.err.substr(0, 2000);

  // The legacy form lists the failed rows on standard error.
  auto legacy = p.check(net, {"--format", "json-legacy"});
  ASSERT_TRUE(legacy.exited(0)) << legacy.describe();
  EXPECT_NE(legacy.err.find("tag-huge [package.json]: registry lookup failed for package `tag-huge" +
                            not_a_version + cut + "\n"),
            std::string::npos)
      << legacy.err.substr(0, 2000);
  EXPECT_LT(legacy.err.size(), 8000u) << legacy.err.substr(0, 2000);
}

// A name with a character that draws nothing looks like another one ("lodash" and "lodash" + U+200B):
// such characters reach the terminal escaped, in the table and in log lines.
TEST(NpmRun, InvisibleCharactersInNamesAreShownEscaped) {
  const std::pair<const char*, const char*> invisible[] = {
      {"\xE2\x80\x8B", "\\u{200b}"}, {"\xE2\x81\xA0", "\\u{2060}"}, {"\xEF\xBB\xBF", "\\u{feff}"},
      {"\xE2\x81\xAA", "\\u{206a}"}, {"\xE2\x81\xAF", "\\u{206f}"}, {"\xE1\xA0\x8E", "\\u{180e}"},
      {"\xE1\x85\x9F", "\\u{115f}"}, {"\xE3\x85\xA4", "\\u{3164}"}, {"\xCD\x8F", "\\u{34f}"},
      {"\xE2\x80\x8D", "\\u{200d}"}, {"\xC2\xAD", "\\u{ad}"},       {"\xF3\xA0\x81\x81", "\\u{e0041}"},
  };
  nlohmann::ordered_json dependencies;
  for (auto [raw, escaped] : invisible) dependencies[std::string("lodash") + raw] = "^4.17.20";
  e2e::Project p(
      e2e::Files{{"package.json", nlohmann::ordered_json{{"dependencies", dependencies}}.dump(2)}});
  e2e::FakeInternet net(npm_scenario());
  // Such names are never looked up: the events that say so are debug ones.
  auto r = p.check(net, {"-vv"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  for (auto [raw, escaped] : invisible) {
    EXPECT_NE(r.out.find(std::string(" lodash") + escaped + " ["), std::string::npos) << escaped << r.out;
    EXPECT_NE(r.err.find(std::string("lodash") + escaped), std::string::npos) << escaped << r.err;
    EXPECT_EQ(r.out.find(raw), std::string::npos) << escaped;
    EXPECT_EQ(r.err.find(raw), std::string::npos) << escaped;
  }
}

// A requirement kept as written that does not admit the latest version is not passed off as up to
// date: its row says so. It was checked, so the closing line does not say it could not be, nor that
// everything matches: it counts what is kept.
TEST(NpmRun, KeptRequirementOutsideTheLatestIsShown) {
  e2e::Project p(e2e::Files{
      {"package.json",
       R"({"devDependencies": {"eslint": ">=8 <9"}, "optionalDependencies": {"left-pad": "1.3.0"}})"}});
  e2e::FakeInternet net(npm_scenario());
  auto r = p.check(net);
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(
      r.out,
      "Checking package.json\n"
      " eslint [Current] current=>=8 <9 latest=9.1.1 requirement kept as written; it does not admit 9.1.1\n"
      "1 requirement is kept as written; it does not admit the selected version.\n");
  auto json = p.check(net, {"--format", "json"});
  ASSERT_TRUE(json.exited(0)) << json.describe();
  auto rows = nlohmann::json::parse(json.out);
  EXPECT_EQ(rows[0]["status"], "current");
  EXPECT_EQ(rows[0]["reason"], "requirement kept as written; it does not admit 9.1.1");
  EXPECT_FALSE(rows[1].contains("reason") && !rows[1]["reason"].is_null()) << rows[1].dump();
}

namespace {

e2e::Route npm_package(const std::string& name, const std::string& latest,
                       std::initializer_list<const char*> versions) {
  nlohmann::json listed = nlohmann::json::object();
  for (const char* v : versions) listed[v] = {{"name", name}, {"version", v}};
  return e2e::json_route("registry.npmjs.org", "/" + name,
                         {{"name", name},
                          {"dist-tags", {{"latest", latest}}},
                          {"modified", "2024-05-02T10:00:00.000Z"},
                          {"versions", listed}});
}

}  // namespace

// Ranges and wildcards start "patch" and "minor" from the highest release they admit: their rows are
// checked like any other, and the rest of the manifest is updated.
TEST(NpmRun, RangesAndWildcardsAtPatchAndMinor) {
  const auto webpack = {"3.12.0", "4.0.0", "4.46.0", "4.47.0", "5.0.0", "5.97.1"};
  e2e::Scenario s{
      .routes = {npm_package("webpack", "5.97.1", webpack), npm_package("wp-bounds", "5.97.1", webpack),
                 npm_package("wp-alt", "5.97.1", webpack), npm_package("wp-narrow", "5.97.1", webpack),
                 npm_package("plain", "2.0.0", {"1.0.0", "1.0.1", "1.2.0", "2.0.0"})}};
  e2e::FakeInternet net(s);
  const std::string manifest = R"({
  "dependencies": {
    "webpack": "4.x.x",
    "wp-bounds": ">= 3.1.1 <5.0.0",
    "wp-alt": "^3.2.1 || ^4",
    "wp-narrow": ">=4.0.0 <4.46.1",
    "plain": "^1.0.0"
  }
}
)";
  e2e::Project p(e2e::Files{{"package.json", manifest}});
  struct Case {
    const char* target;
    std::vector<std::string> rows;  // name, status, selected, reason
    const char* plain;              // "plain" as -u writes it
  };
  const std::string kKept = "requirement kept as written; it does not admit ";
  const Case cases[] = {
      {"patch",
       {"webpack current 4.47.0 -", "wp-bounds current 4.47.0 -", "wp-alt current 4.47.0 -",
        "wp-narrow current 4.46.0 -", "plain update 1.0.1 -"},
       "^1.0.1"},
      {"minor",
       {"webpack current 4.47.0 -", "wp-bounds current 4.47.0 -", "wp-alt current 4.47.0 -",
        "wp-narrow current 4.47.0 " + kKept + "4.47.0", "plain update 1.2.0 -"},
       "^1.2.0"},
      // The same rows as at the level "latest", which already takes the registry's latest.
      {"latest",
       {"webpack current 5.97.1 " + kKept + "5.97.1", "wp-bounds current 5.97.1 " + kKept + "5.97.1",
        "wp-alt current 5.97.1 " + kKept + "5.97.1", "wp-narrow current 5.97.1 " + kKept + "5.97.1",
        "plain update 2.0.0 -"},
       "^2.0.0"},
  };
  for (const Case& c : cases) {
    auto r = p.check(net, {"--fail-on-incomplete", "-t", c.target, "--format", "json"});
    ASSERT_TRUE(r.exited(0)) << c.target << " " << r.describe();
    EXPECT_EQ(e2e::row_lines(nlohmann::ordered_json::parse(r.out), {"name", "status", "selected", "reason"}),
              c.rows)
        << c.target;
  }
  for (const Case& c : cases) {
    p.dir.write("package.json", manifest);
    auto up = p.run(net, {"-u", "--fail-on-incomplete", "-t", c.target});
    ASSERT_TRUE(up.exited(0)) << c.target << " " << up.describe();
    std::string expected = manifest;
    expected.replace(expected.find("^1.0.0"), 6, c.plain);
    EXPECT_EQ(p.dir.read("package.json"), expected) << c.target;
  }
}

// npm reads "user/repo", "user/repo#ref" and "../path" as a repository or a path, exactly like
// "github:" and "file:": no declaration, no row, never written. A text that npm reads as no version
// or range at all (a glued suffix, a number beyond npm's) is a row that says so at every target
// level, and is never written either.
TEST(NpmRun, RepositoriesPathsAndTextsThatAreNoVersionsStayAsWritten) {
  const std::string manifest = R"({"dependencies": {
  "react": "facebook/react#f43f6a1cefff47fb361c88cf4b943fdbcaafe540",
  "react-dom": "someone/react-dom2#main",
  "typescript": "../vendored/typescript-5.3.3",
  "eslint": "eslint/eslint#8.56.0",
  "lodash": "4.17.20abc",
  "left-pad": "18446744073709551616"
}}
)";
  e2e::Project p(e2e::Files{{"package.json", manifest}});
  e2e::FakeInternet net(npm_scenario());
  for (const char* level : {"latest", "minor", "patch", "greatest"}) {
    auto r = p.check(net, {"--format", "json", "-t", level});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(
        e2e::row_lines(nlohmann::ordered_json::parse(r.out), {"name", "from", "to", "status", "reason"}),
        (std::vector<std::string>{
            "lodash 4.17.20abc - unsupported unreadable version requirement; preserved",
            "left-pad 18446744073709551616 - unsupported unreadable version requirement; preserved",
        }))
        << level;
  }
  // Repositories and paths are never asked for.
  for (const auto& req : net.requests())
    EXPECT_TRUE(req.target == "/lodash" || req.target == "/left-pad") << req.target;

  auto up = p.run(net, {"-u"});
  ASSERT_TRUE(up.exited(0)) << up.describe();
  EXPECT_EQ(p.dir.read("package.json"), manifest);
}

// A value is read whole, as its JSON string decodes: a tail npm does not read makes the whole text
// no range, which stays as written at every level and says so; blanks npm trims are read and kept.
TEST(NpmRun, RangesReadWholeAfterDecoding) {
  const std::vector<std::pair<std::string, std::string>> ranges = {
      {"tilde", "4.17.20~"},      {"semicolon", "4.17.20;x"},  {"at", "4.17.20@x"},
      {"hash", "4.17.20#x"},      {"accent", "4.17.20\u00e9"}, {"quote", "4.17.20\""},
      {"lt", "^4.17.20<x"},       {"eq", "4.17.20=x"},         {"nul", std::string("4.17.20\0", 8)},
      {"esc", "4.17.20\x1b[31m"}, {"zwsp", "4.17.20\u200b"},   {"word", "4.17.20 foo"},
      {"series", "4.17.x~"},      {"blanks", " ^4.17.20\t"},   {"nbsp", "4.17.20\u00a0"},
  };
  e2e::Scenario s;
  nlohmann::ordered_json dependencies;
  for (const auto& [name, range] : ranges) {
    dependencies[name] = range;
    nlohmann::json versions, time;
    for (const char* v : {"4.17.20", "4.17.21", "4.18.0"}) {
      versions[v] = {{"name", name}, {"version", v}};
      time[v] = "2024-05-02T10:00:00.000Z";
    }
    s.routes.push_back(e2e::json_route(
        "registry.npmjs.org", "/" + name,
        {{"name", name}, {"dist-tags", {{"latest", "4.17.21"}}}, {"versions", versions}, {"time", time}}));
  }
  // Every character beyond ASCII and every control character written as a JSON escape.
  const std::string manifest =
      nlohmann::ordered_json{{"dependencies", dependencies}}.dump(2, ' ', true) + "\n";
  ASSERT_NE(manifest.find("\\u0000"), std::string::npos);
  e2e::FakeInternet net(s);
  e2e::Project p(e2e::Files{{"package.json", manifest}});
  const std::string kUnreadable = "unsupported unreadable version requirement; preserved";
  for (const char* level : {"patch", "minor", "latest", "newest", "greatest"}) {
    auto r = p.check(net, {"--format", "json", "-t", level});
    ASSERT_TRUE(r.exited(0)) << level << " " << r.describe();
    auto rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), ranges.size()) << r.out;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const std::string line = rows[i]["status"].get<std::string>() + " " +
                               (rows[i]["reason"].is_null() ? "-" : rows[i]["reason"].get<std::string>());
      const bool readable = ranges[i].first == "blanks" || ranges[i].first == "nbsp";
      if (readable) {
        EXPECT_NE(line, kUnreadable) << level << " " << ranges[i].first;
      } else {
        EXPECT_EQ(line, kUnreadable) << level << " " << ranges[i].first;
      }
    }
  }
  for (const char* level : {"patch", "latest", "greatest"}) {
    p.dir.write("package.json", manifest);
    auto up = p.run(net, {"-u", "-t", level});
    ASSERT_TRUE(up.exited(0)) << level << " " << up.describe();
    std::string expected = manifest;
    const std::string to = std::string(level) == "greatest" ? "4.18.0" : "4.17.21";
    expected.replace(expected.find(" ^4.17.20\\t"), 9, " ^" + to);
    expected.replace(expected.find("4.17.20\\u00a0"), 7, to);
    EXPECT_EQ(p.dir.read("package.json"), expected) << level;
  }
}

// Thousands of local paths beside the registry's packages: they make no request and no row, a name
// written first as a path and again as a version keeps its first place, and -u changes only the
// versions that move. A range of a million zeros is read in one pass and kept as written.
TEST(NpmRun, LocalPathsAndLongRangesBesideRegistryPackages) {
  const std::string zeros(1000000, '0');
  std::string manifest = "{\"dependencies\": {\n  \"react\": \"file:../react\",\n";
  for (int i = 0; i < 5000; ++i)
    manifest +=
        "  \"local-" + std::to_string(i) + "\": \"file:../vendor/local-" + std::to_string(i) + "\",\n";
  manifest +=
      "  \"lodash\": \"4.17.20\",\n  \"left-pad\": \"" + zeros + "\",\n  \"react\": \"^18.2.0\"\n}}\n";
  e2e::Project p(e2e::Files{{"package.json", manifest}});
  e2e::FakeInternet net(npm_scenario());

  auto r = p.check(net, {"--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(e2e::row_lines(nlohmann::ordered_json::parse(r.out), {"name", "from", "to", "status"}),
            (std::vector<std::string>{"react ^18.2.0 ^18.3.1 update", "lodash 4.17.20 4.17.21 update",
                                      "left-pad " + zeros + " - unsupported"}));
  std::set<std::string> targets;
  for (const auto& req : net.requests()) targets.insert(req.target);
  EXPECT_EQ(targets, (std::set<std::string>{"/react", "/lodash", "/left-pad"}));

  auto up = p.run(net, {"-u"});
  ASSERT_TRUE(up.exited(0)) << up.describe();
  std::string expected = manifest;
  expected.replace(expected.find("\"4.17.20\""), 9, "\"4.17.21\"");
  expected.replace(expected.rfind("\"^18.2.0\""), 9, "\"^18.3.1\"");
  EXPECT_EQ(p.dir.read("package.json"), expected);
}

// A range of several clauses is never moved by its first version alone, however its clauses are
// parted: two spaces, a tab, a no-break space, a build tag or a "v" before the next clause. Nor is a
// range whose version holds a wildcard before a number, which npm reads up to the wildcard. Each is
// kept as written and says that it does not admit the selection, as a range parted by one space does.
TEST(NpmRun, RangesOfSeveralClausesAreKeptWholeAndSayWhatTheyDoNotAdmit) {
  const std::vector<std::pair<std::string, std::string>> ranges = {
      {"one-space", ">=1.0.0 <2"},     {"two-spaces", ">=1.0.0  <2"}, {"tab", ">=1.0.0\t<2"},
      {"nbsp", ">=1.0.0\u00a0<2"},     {"caret", "^1.0.0  <3"},       {"build", "2.2.3 v9.3.0+b1"},
      {"hyphen", "7.1.2+a.b - 0.7.X"}, {"tilde-x", "~1.x.3"},         {"hyphen-x", "3.X.6 - 2"},
  };
  e2e::Scenario s;
  nlohmann::ordered_json dependencies;
  for (const auto& [name, range] : ranges) {
    dependencies[name] = range;
    s.routes.push_back(npm_package(name, "2.0.0", {"1.0.0", "2.0.0"}));
  }
  const std::string manifest = nlohmann::ordered_json{{"dependencies", dependencies}}.dump(2) + "\n";
  e2e::FakeInternet net(s);
  e2e::Project p(e2e::Files{{"package.json", manifest}});
  auto r = p.check(net, {"--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  std::vector<std::string> expected;
  for (const auto& [name, range] : ranges)
    expected.push_back(name + " - current requirement kept as written; it does not admit 2.0.0");
  EXPECT_EQ(e2e::row_lines(nlohmann::ordered_json::parse(r.out), {"name", "to", "status", "reason"}),
            expected);

  auto up = p.run(net, {"-u", "--fail-on-incomplete"});
  ASSERT_TRUE(up.exited(0)) << up.describe();
  EXPECT_EQ(p.dir.read("package.json"), manifest);
}

// A dist-tag names no version: at every level its row is current and silent, as at "latest". A tag
// the registry does not publish is no version npm can install: its row says so and is incomplete.
TEST(NpmRun, DistTagsReadAlikeAtEveryLevel) {
  e2e::Route nx = npm_package("nx", "2.0.0", {"1.0.0", "2.0.0"});
  nx.body = nlohmann::json::parse(R"({"name": "nx", "dist-tags": {"latest": "2.0.0", "next": "2.0.0"},
      "versions": {"1.0.0": {}, "2.0.0": {}}})")
                .dump();
  e2e::FakeInternet net(e2e::Scenario{.routes = {nx}});
  e2e::Project unpublished(e2e::Files{{"package.json", R"({"dependencies": {"nx": "stable"}})"}});
  for (const char* level : {"patch", "minor", "latest", "newest"}) {
    auto r = unpublished.check(net, {"--fail-on-incomplete", "-t", level, "--manifest", "package.json"});
    EXPECT_TRUE(r.exited(2)) << level << " " << r.describe();
    EXPECT_NE(
        r.out.find(" nx [Unverified] current=stable latest=2.0.0 dist-tag `stable` is not published for "
                   "this package\n"),
        std::string::npos)
        << level << " " << r.out;
  }
  e2e::Project p(e2e::Files{{"package.json", R"({"dependencies": {"nx": "next"}})"}});
  for (const char* level : {"patch", "minor", "latest"}) {
    auto r = p.check(net, {"--fail-on-incomplete", "-t", level});
    ASSERT_TRUE(r.exited(0)) << level << " " << r.describe();
    EXPECT_EQ(r.out.find('['), std::string::npos) << level << " " << r.out;
    auto json = p.check(net, {"--fail-on-incomplete", "-t", level, "--format", "json"});
    ASSERT_TRUE(json.exited(0)) << level << " " << json.describe();
    EXPECT_EQ(e2e::row_lines(nlohmann::ordered_json::parse(json.out), {"name", "to", "status", "reason"}),
              std::vector<std::string>{"nx - current -"})
        << level;
  }
}

// A dependency that names a package of its own npm or pnpm workspace is linked by the package
// manager, never installed from the registry: it is not looked up, never written, and its row says so,
// however the run finds the manifest.
namespace {

e2e::Scenario workspace_registry() {
  return e2e::Scenario{.routes = {npm_package("debug", "4.4.3", {"1.0.0", "4.4.3"}),
                                  npm_package("ms", "2.1.3", {"2.0.0", "2.1.3"})}};
}

const std::string kApp = R"({"name": "app", "dependencies": {"debug": "^1.0.0", "ms": "^2.0.0"}})";
const std::string kDebug = R"({"name": "debug", "version": "1.0.0", "dependencies": {"ms": "^2.0.0"}})";
const std::string kLocalReason = "package of this workspace (packages/debug); linked locally, not looked up";

}  // namespace

TEST(NpmRun, AWorkspacePackageIsNeverLookedUpOrWritten) {
  struct Case {
    const char* label;
    e2e::Files files;
    std::vector<std::string> args;
    std::string cwd;  // below the project
  };
  const e2e::Files npm_array = {{"package.json", R"({"private": true, "workspaces": ["packages/*"]})"},
                                {"packages/debug/package.json", kDebug},
                                {"packages/app/package.json", kApp}};
  const e2e::Files npm_object = {{"package.json", R"({"workspaces": {"packages": ["packages/*"]}})"},
                                 {"packages/debug/package.json", kDebug},
                                 {"packages/app/package.json", kApp}};
  const e2e::Files pnpm = {{"package.json", R"({"private": true})"},
                           {"pnpm-workspace.yaml", "packages:\n  - 'packages/*'\n"},
                           {"packages/debug/package.json", kDebug},
                           {"packages/app/package.json", kApp}};
  const Case cases[] = {
      {"npm -d", npm_array, {"-d"}, ""},
      {"npm --manifest", npm_array, {"--manifest", "packages/app/package.json"}, ""},
      {"npm from the package's directory", npm_array, {}, "packages/app"},
      {"npm -d from the packages directory", npm_array, {"-d"}, "packages"},
      {"npm object form", npm_object, {"-d"}, ""},
      {"pnpm -d", pnpm, {"-d"}, ""},
      {"pnpm --manifest", pnpm, {"--manifest", "packages/app/package.json"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    e2e::FakeInternet net(workspace_registry());
    e2e::Project p(c.files);
    const std::filesystem::path cwd = p.dir.path() / c.cwd;
    std::vector<std::string> json_args = c.args;
    json_args.insert(json_args.end(), {"--format", "json", "--fail-on-incomplete"});
    auto r = e2e::run_quillrake(json_args, {.cwd = cwd, .net = &net});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    bool seen = false;
    for (const auto& row : nlohmann::json::parse(r.out)) {
      if (row["name"] != "debug") continue;
      seen = true;
      EXPECT_EQ(row["status"], "current") << row.dump();
      EXPECT_EQ(row["reason"], kLocalReason) << row.dump();
      EXPECT_TRUE(row["latest"].is_null()) << row.dump();
    }
    EXPECT_TRUE(seen) << r.out;
    EXPECT_TRUE(net.requests_to("registry.npmjs.org", "/debug").empty());

    auto table = e2e::run_quillrake(c.args, {.cwd = cwd, .net = &net});
    EXPECT_NE(table.out.find(" debug [Current] current=^1.0.0 latest=unknown " + kLocalReason + "\n"),
              std::string::npos)
        << table.out;

    std::vector<std::string> upgrade = c.args;
    upgrade.push_back("-u");
    auto u = e2e::run_quillrake(upgrade, {.cwd = cwd, .net = &net});
    ASSERT_TRUE(u.exited(0)) << u.describe();
    EXPECT_EQ(p.dir.read("packages/app/package.json"),
              R"({"name": "app", "dependencies": {"debug": "^1.0.0", "ms": "^2.1.3"}})");
    EXPECT_TRUE(net.requests_to("registry.npmjs.org", "/debug").empty());
  }
}

// A directory the workspace does not list is no package of it: its dependency of the same name is
// the registry's, and so is every dependency of a project without a workspace.
TEST(NpmRun, ADirectoryTheWorkspaceDoesNotListIsLookedUp) {
  e2e::FakeInternet net(workspace_registry());
  e2e::Project p(e2e::Files{{"package.json", R"({"workspaces": ["packages/*"]})"},
                            {"packages/debug/package.json", kDebug},
                            {"tools/package.json", R"({"dependencies": {"debug": "^1.0.0"}})"}});
  auto u = e2e::run_quillrake({"-u", "--manifest", "tools/package.json"}, {.cwd = p.dir.path(), .net = &net});
  ASSERT_TRUE(u.exited(0)) << u.describe();
  EXPECT_EQ(p.dir.read("tools/package.json"), R"({"dependencies": {"debug": "^4.4.3"}})");
  EXPECT_FALSE(net.requests_to("registry.npmjs.org", "/debug").empty());
}
