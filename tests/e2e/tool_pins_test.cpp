// A whole run over a Gradle build with a Node pin, answered by the official release indexes and the
// declared Maven repositories of the fake internet.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;
using Json = nlohmann::json;

namespace {

e2e::Scenario official_sources() {
  e2e::Scenario s;
  s.routes.push_back(e2e::json_route("nodejs.org", "/dist/index.json", Json::parse(R"([
        {"version": "v23.3.0", "date": "2024-11-20", "files": [], "npm": "10.9.0", "lts": false, "security": false},
        {"version": "v22.12.0", "date": "2024-12-03", "files": [], "npm": "10.9.0", "lts": "Jod", "security": false},
        {"version": "v20.18.1", "date": "2024-11-20", "files": [], "npm": "10.8.2", "lts": "Iron", "security": false},
        {"version": "v20.17.0", "date": "2024-08-21", "files": [], "npm": "10.8.2", "lts": "Iron", "security": false}])")));
  s.routes.push_back(e2e::json_route("services.gradle.org", "/versions/all", Json::parse(R"([
        {"version": "8.12-20241201000000+0000", "buildTime": "20241201000000+0000", "snapshot": true},
        {"version": "8.11.1", "buildTime": "20241120164719+0000", "snapshot": false},
        {"version": "8.5", "buildTime": "20231129140857+0000", "snapshot": false}])")));
  e2e::Route agp;
  agp.host = "plugins.gradle.org";
  agp.path = "/m2/com/android/tools/build/gradle/maven-metadata.xml";
  agp.body = e2e::maven_metadata({"8.5.0", "8.5.2", "8.7.0-rc01", "8.7.3"});
  s.routes.push_back(agp);
  return s;
}

// Each row as "manifest name from status latest selected", a missing version as "-".
std::vector<std::string> rows_of(const std::string& json_text) {
  return e2e::row_lines(nlohmann::ordered_json::parse(json_text),
                        {"manifest", "name", "from", "status", "latest", "selected"});
}

}  // namespace

TEST(ToolPins, EveryPinIsAnsweredByItsOwnSource) {
  e2e::Project p(e2e::android_build_with_node_pin());
  e2e::FakeInternet net(official_sources());
  auto r = p.check(net, {"--format", "json"});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.describe();
  const std::vector<std::string> expected{
      // A moving channel gets the newest release of its line and no selection.
      ".nvmrc node lts/iron channel 20.18.1 -",
      // The plugin id is read as the Android Gradle Plugin's artifact in the declared portal.
      "build.gradle.kts com.android.application 8.5.0 update 8.7.3 8.7.3",
      // The wrapper pin is answered in the published form of the version list.
      "gradle/wrapper/gradle-wrapper.properties gradle 8.5 update 8.11.1 8.11.1",
      "gradle.properties org.jetbrains.kotlin:kotlin-stdlib 1.9.24 failed - -",
  };
  EXPECT_EQ(rows_of(r.out), expected) << r.describe();
  EXPECT_EQ(Json::parse(r.out)[3]["reason"],
            "registry lookup failed for package `org.jetbrains.kotlin:kotlin-stdlib`: HTTP 404 Not Found");

  // One fetch per document, none with credentials.
  EXPECT_EQ(net.requests_to("nodejs.org", "/dist/index.json").size(), 1u) << net.diagnostics();
  EXPECT_EQ(net.requests_to("services.gradle.org", "/versions/all").size(), 1u) << net.diagnostics();
  EXPECT_EQ(
      net.requests_to("plugins.gradle.org", "/m2/com/android/tools/build/gradle/maven-metadata.xml").size(),
      1u)
      << net.diagnostics();
  for (const auto& req : net.requests()) EXPECT_FALSE(req.has_authorization()) << req.target;
}

TEST(ToolPins, ToolchainPinKeepsItsPrecision) {
  e2e::Project p(e2e::Files{{".nvmrc", "20\n"}});
  e2e::FakeInternet net(official_sources());
  auto latest = p.run(net, {"--format", "json"});
  ASSERT_TRUE(latest.exit_code == 0 || latest.exit_code == 1) << latest.describe();
  EXPECT_EQ(rows_of(latest.out), std::vector<std::string>{".nvmrc node 20 update 23.3.0 23"})
      << latest.describe();

  auto minor = p.run(net, {"--format", "json", "--target", "minor"});
  ASSERT_TRUE(minor.exit_code == 0 || minor.exit_code == 1) << minor.describe();
  EXPECT_EQ(rows_of(minor.out), std::vector<std::string>{".nvmrc node 20 current 23.3.0 20"})
      << minor.describe();
}

// A release index ends where its document ends: a NUL and bytes after it fail the row.
TEST(ToolPins, ReleaseIndexWithBytesAfterItsDocumentFailsTheRow) {
  const std::string index = R"([{"version": "v22.12.0", "date": "2024-12-03", "files": [], "lts": "Jod"}])";
  e2e::Route route{
      .host = "nodejs.org", .path = "/dist/index.json", .body = index + std::string("\0garbage", 8)};
  e2e::Scenario s;
  s.routes.push_back(route);
  e2e::FakeInternet net(s);
  e2e::Project p(e2e::Files{{".nvmrc", "20\n"}});
  auto r = p.check(net, {"--format", "json", "-u"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(rows_of(r.out), std::vector<std::string>{".nvmrc node 20 failed - -"}) << r.describe();
  EXPECT_EQ(Json::parse(r.out)[0]["reason"],
            "registry lookup failed for package `node`: trailing characters at line 1 column " +
                std::to_string(index.size() + 1));
}

// A pin file with a megabyte on its one line: the table shows the start of that text, JSON keeps it
// whole (json and json-report alike), and nothing asks for it or writes it.
TEST(ToolPins, APinOfAMegabyteIsShownByItsStart) {
  const std::string pin = "v" + std::string(1 << 20, '1');
  e2e::Project p(e2e::Files{{".nvmrc", pin + "\n"}});
  e2e::FakeInternet net(official_sources());
  const std::string shown = "v" + std::string(199, '1') + "\u2026";
  // Never looked up: the reason is the scanner's, not a lookup's failure.
  const std::string reason = "unsupported dynamic expression or support range; preserved";
  auto table = p.check(net, {"-u"});
  ASSERT_TRUE(table.exited(0)) << table.describe();
  EXPECT_EQ(table.out, "Upgrading .nvmrc\n node [Unsupported] current=" + shown + " latest=unknown " +
                           reason + "\nSome entries could not be checked or safely updated.\n\n");
  EXPECT_LT(table.err.size(), 1000u) << table.err.substr(0, 1000);

  auto json = p.check(net, {"--format", "json", "-vv"});
  ASSERT_TRUE(json.exited(0)) << json.describe();
  auto rows = Json::parse(json.out);
  ASSERT_EQ(rows.size(), 1u) << json.out.substr(0, 1000);
  EXPECT_EQ(rows[0]["from"], pin);
  EXPECT_EQ(rows[0]["reason"], reason);
  EXPECT_LT(json.err.size(), 20000u) << json.err.substr(0, 1000);

  auto report = p.check(net, {"--format", "json-report"});
  ASSERT_TRUE(report.exited(0)) << report.describe();
  auto items = Json::parse(report.out)["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["from"], pin);
  EXPECT_TRUE(net.requests().empty()) << net.diagnostics();
}

// A pin is only ever rewritten to a version as its source published it: never to a rolling
// release, never to a cut pre-release, never to an unrelated entry of the list.
TEST(ToolPins, SelectionsAreWrittenAsPublishedVersions) {
  e2e::Scenario s;
  // GitHub's release list: the rolling "canary" release is the newest by date.
  s.routes.push_back(
      e2e::json_route("api.github.com", "/repos/oven-sh/bun/releases?per_page=100", Json::parse(R"json([
        {"url": "https://api.github.com/repos/oven-sh/bun/releases/1", "tag_name": "canary",
         "target_commitish": "main", "name": "Canary (3b4a7c6)", "draft": false, "prerelease": true,
         "created_at": "2024-12-10T08:02:11Z", "published_at": "2024-12-10T08:05:40Z", "assets": []},
        {"url": "https://api.github.com/repos/oven-sh/bun/releases/2", "tag_name": "bun-v1.1.38",
         "target_commitish": "main", "name": "Bun v1.1.38", "draft": false, "prerelease": false,
         "created_at": "2024-11-29T09:11:02Z", "published_at": "2024-11-29T10:30:13Z", "assets": []},
        {"url": "https://api.github.com/repos/oven-sh/bun/releases/3", "tag_name": "bun-v1.1.37",
         "target_commitish": "main", "name": "Bun v1.1.37", "draft": false, "prerelease": false,
         "created_at": "2024-11-20T01:00:00Z", "published_at": "2024-11-20T02:00:00Z", "assets": []}])json")));
  // Yarn's tags document: the canary line is a pre-release.
  s.routes.push_back(e2e::json_route("repo.yarnpkg.com", "/tags", Json::parse(R"json({
        "latest": {"stable": "4.5.3", "canary": "4.6.0-rc.1"},
        "tags": ["4.5.1", "4.5.2", "4.5.3", "4.6.0-rc.1"]})json")));
  // Gradle's versions list with a preview entry that is neither a release nor the newest.
  s.routes.push_back(e2e::json_route("services.gradle.org", "/versions/all", Json::parse(R"json([
        {"version": "8.13-preview_1", "buildTime": "20241205101500+0000", "current": false, "snapshot": false,
         "nightly": false, "releaseNightly": false, "activeRc": false, "rcFor": "", "milestoneFor": "",
         "broken": false},
        {"version": "8.12", "buildTime": "20241220154653+0000", "current": true, "snapshot": false,
         "nightly": false, "releaseNightly": false, "activeRc": false, "rcFor": "", "milestoneFor": "",
         "broken": false},
        {"version": "8.11.1", "buildTime": "20241120164719+0000", "current": false, "snapshot": false,
         "nightly": false, "releaseNightly": false, "activeRc": false, "rcFor": "", "milestoneFor": "",
         "broken": false}])json")));
  e2e::FakeInternet net(s);

  struct Case {
    const char* file;
    const char* before;
    const char* target;
    const char* after;
  } cases[] = {
      {".tool-versions", "bun 1.1.30\n", "newest", "bun 1.1.38\n"},
      {"package.json", R"({"packageManager": "yarn@4.5.1"})", "greatest",
       R"({"packageManager": "yarn@4.6.0-rc.1"})"},
      {"gradle/wrapper/gradle-wrapper.properties",
       "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.11.1-bin.zip\n", "newest",
       "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.12-bin.zip\n"},
  };
  for (const auto& c : cases) {
    e2e::Project p(e2e::Files{{c.file, c.before}});
    auto r = p.run(net, {"--target", c.target, "-u"});
    EXPECT_EQ(r.exit_code, 0) << c.file << "\n" << r.describe();
    EXPECT_EQ(p.dir.read(c.file), c.after) << r.describe();
  }
}

namespace {

e2e::Scenario npm_and_node() {
  e2e::Scenario s = e2e::recorded("npm-basic");
  s.routes.push_back(official_sources().routes.front());
  return s;
}

}  // namespace

// A checkout (a pull request a CI job checks) may hold pin files that are links out of the project,
// and values with a token in a URL: no output form, log line included, shows what lies outside or
// any user information; the files keep their text.
TEST(ToolPins, NothingOutsideTheProjectAndNoUserInformationIsShown) {
  e2e::TempDir home;
  home.write("npmrc", "//registry.npmjs.org/:_authToken=NPMSECRET456\n");
  e2e::Project p(e2e::Files{
      {"package.json", R"({"packageManager":"pnpm@https://u:TOKSECRETP@example.com/pnpm.tgz#sha512-abc"})"},
      {".tool-versions", "node https://u:TVSECRET@example.com/node.tgz\n"},
      {"rust-toolchain.toml", "[toolchain]\nchannel = \"https://RUSTSECRET@example.com/rust\"\n"}});
  std::filesystem::create_symlink(home / "npmrc", p.dir / ".nvmrc");
  std::filesystem::create_symlink(home / "npmrc", p.dir / ".node-version");
  e2e::FakeInternet net(official_sources());
  const std::vector<std::vector<std::string>> forms = {
      {"-vvv"}, {"--format", "json", "-vvv"}, {"--format", "json-report"}, {"--format", "json-legacy"}};
  for (const auto& args : forms) {
    SCOPED_TRACE(args.back());
    auto r = p.check(net, args);
    for (const char* secret : {"NPMSECRET", "TOKSECRETP", "TVSECRET", "RUSTSECRET"}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << r.describe();
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.describe();
    }
    if (args.back() == "json-report") {
      const std::vector<std::string> expected{
          ".tool-versions node https://***@example.com/node.tgz unsupported - -",
          "package.json pnpm https://***@example.com/pnpm.tgz#sha512-abc unsupported - -",
          "rust-toolchain.toml rust https://***@example.com/rust unsupported - -"};
      EXPECT_EQ(e2e::row_lines(nlohmann::ordered_json::parse(r.out)["items"],
                               {"manifest", "name", "from", "status", "latest", "selected"}),
                expected)
          << r.describe();
    }
    // The links are named, at every verbosity.
    for (const char* name : {"/.nvmrc", "/.node-version"})
      EXPECT_NE(r.err.find(name), std::string::npos) << r.describe();
  }
}

// One file the update must refuse keeps the whole batch from being written: the check says so
// beforehand, and -u names each such file, its reason and how to leave it out.
TEST(ToolPins, AFileTheUpdateMustRefuseIsNamedBeforehandWithAWayOut) {
  e2e::Project p(
      e2e::Files{{"package.json", R"({"dependencies":{"left-pad":"1.1.3"}})"}, {"conf/nvmrc", "20.17.0\n"}});
  std::filesystem::create_symlink("conf/nvmrc", p.dir / ".nvmrc");
  e2e::FakeInternet net(npm_and_node());
  auto checked = p.check(net, {});
  ASSERT_TRUE(checked.exited(0)) << checked.describe();
  EXPECT_NE(
      checked.out.find("\nquillrake -u will refuse .nvmrc: not a regular, non-symlink file; leave it out "
                       "with -x node, or update other files alone with --manifest\n"),
      std::string::npos)
      << checked.describe();
  EXPECT_NE(checked.out.find("to upgrade package.json"), std::string::npos) << checked.describe();

  auto refused = p.check(net, {"-u"});
  ASSERT_TRUE(refused.exited(1)) << refused.describe();
  EXPECT_NE(refused.err.find("apply-failed: update refused, nothing written: .nvmrc: not a regular, "
                             "non-symlink file; leave them out with -x node, or update other files alone "
                             "with --manifest FILE\n"),
            std::string::npos)
      << refused.describe();

  auto rest = p.run(net, {"-u", "-x", "node"});
  ASSERT_TRUE(rest.exited(0)) << rest.describe();
  EXPECT_EQ(p.dir.read("package.json"), R"({"dependencies":{"left-pad":"1.3.0"}})");
  EXPECT_EQ(p.dir.read("conf/nvmrc"), "20.17.0\n");
}

// Linux paths are bytes: a project below a directory whose name is not UTF-8 is updated like any
// other, by the command its hint gives.
TEST(ToolPins, AProjectBelowANameThatIsNotUtf8IsUpdated) {
  e2e::Project p(e2e::Files{{"d\xFF\xFEz/package.json", R"({"dependencies":{"left-pad":"1.1.3"}})"}});
  e2e::FakeInternet net(npm_and_node());
  auto checked = p.check(net, {"-d"});
  ASSERT_TRUE(checked.exited(0)) << checked.describe();
  EXPECT_NE(checked.out.find("Run quillrake -u -d to upgrade d\xEF\xBF\xBD\xEF\xBF\xBDz/package.json"),
            std::string::npos)
      << checked.describe();
  auto updated = p.run(net, {"-u", "-d"});
  ASSERT_TRUE(updated.exited(0)) << updated.describe();
  EXPECT_EQ(p.dir.read("d\xFF\xFEz/package.json"), R"({"dependencies":{"left-pad":"1.3.0"}})");
}
