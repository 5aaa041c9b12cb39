/*
 * Tests the per-tool release-index parsers and the async readers that fetch their documents
 * through a ToolRegistry. Each parser turns a JSON or XML document into candidate version strings
 * plus an optional date_latest. Parser tests cover filtering, order, tie-breaking and the error
 * text for malformed input. Reader tests point the registry at a ScriptedServer on loopback, then
 * check which documents each reader requests and how failures name their package.
 */
#include "tools/release_indexes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/async/async.hpp"
#include "core/support/scripted_server.hpp"

namespace quillrake::tools {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;
using quillrake::testing::ScopedEnv;
using quillrake::testing::ScriptedReply;
using quillrake::testing::ScriptedRequest;
using quillrake::testing::ScriptedServer;

// One release element carrying the version, date and lts fields the parser reads, plus fields it
// ignores.
Json node_element(std::string version, std::string date, Json lts) {
  return Json{{"version", std::move(version)},
              {"date", std::move(date)},
              {"files", {"linux-x64", "osx-arm64-tar"}},
              {"npm", "10.9.0"},
              {"lts", std::move(lts)},
              {"security", false}};
}

// Newest first, as the service publishes it.
Json node_index() {
  // The last element has no version but the newest date; the filtered checks below rely on it.
  return Json::array(
      {node_element("v23.3.0", "2024-11-20", false), node_element("v22.12.0", "2024-12-03", "Jod"),
       node_element("v20.18.1", "2024-11-20", "Iron"), node_element("v21.7.3", "2024-04-10", false),
       Json{{"date", "2025-01-01"}, {"lts", "Jod"}}});
}

TEST(NodeIndexTest, LevelsAndCodenamesFilterTheReleases) {
  struct Case {
    const char* current;
    Strings expected;
  } cases[] = {
      {"20.11.0", {"23.3.0", "22.12.0", "20.18.1", "21.7.3"}},
      {"lts/*", {"22.12.0", "20.18.1"}},
      {"--lts", {"22.12.0", "20.18.1"}},
      {"lts", {"22.12.0", "20.18.1"}},
      {"lts/jod", {"22.12.0"}},
      {"lts/IRON", {"20.18.1"}},
      {"lts/argon", {}},
  };
  for (const auto& c : cases) {
    auto result = parse_node_index(node_index(), c.current);
    ASSERT_TRUE(result.has_value()) << c.current;
    EXPECT_EQ(result->candidates, c.expected) << c.current;
    // The newest date wins without the filters; its element has no version.
    EXPECT_FALSE(result->date_latest.has_value()) << c.current;
  }
  Json dated = node_index();
  // Without the versionless element, the newest date is 2024-12-03, so date_latest becomes 22.12.0
  // even though v23.3.0 is listed first.
  dated.erase(dated.size() - 1);
  EXPECT_EQ(parse_node_index(dated, "22")->date_latest, "22.12.0");
  EXPECT_EQ(parse_node_index(Json::array(), "22")->date_latest, std::nullopt);
  // A non-array document is an error labelled node, unlike the empty array above.
  auto bad = parse_node_index(Json::object(), "22");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "registry lookup failed for package `node`: invalid release index");
}

// Candidates are the semver strings taken as published, in order. An element whose semver is a
// number is skipped. A top level that is not an object with a versions array fails with "missing
// release index".
TEST(JdkReleasesTest, SemversAsPublished) {
  Json doc = Json::parse(R"({"versions": [
      {"build": 11, "major": 21, "minor": 0, "optional": "LTS", "patch": null, "pre": null, "security": 5,
       "semver": "21.0.5+11.0.LTS", "openjdk_version": "21.0.5+11-LTS"},
      {"build": 7, "major": 23, "minor": 0, "security": 1, "semver": "23.0.1+11"},
      {"major": 17, "semver": 17},
      {"build": 9, "major": 17, "semver": "17.0.13+11"}]})");
  EXPECT_EQ(parse_jdk_releases(doc)->candidates, (Strings{"21.0.5+11.0.LTS", "23.0.1+11", "17.0.13+11"}));
  for (const char* text : {R"([])", R"({"versions": {}})", R"({"releases": []})"}) {
    auto bad = parse_jdk_releases(Json::parse(text));
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_EQ(bad.error().package(), "jdk");
    EXPECT_EQ(bad.error().detail(), "missing release index");
  }
}

// tags may be an array, whose non-string entries are dropped, or an object, whose keys are taken
// in document order. A top-level latest member is not read. Any other shape fails.
TEST(YarnTagsTest, ArrayOrObjectMembersInDocumentOrder) {
  EXPECT_EQ(parse_yarn_tags(Json::parse(R"({"tags": ["4.5.1", 4, "4.5.0"]})"))->candidates,
            (Strings{"4.5.1", "4.5.0"}));
  EXPECT_EQ(
      parse_yarn_tags(Json::parse(R"({"latest": {"stable": "4.5.1"}, "tags": {"4.5.0": {}, "latest": 1}})"))
          ->candidates,
      (Strings{"4.5.0", "latest"}));
  for (const char* text : {R"({"tags": null})", R"({})", R"({"tags": "4.5.0"})", R"([])"}) {
    auto bad = parse_yarn_tags(Json::parse(text));
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_EQ(bad.error().package(), "yarn");
    EXPECT_EQ(bad.error().detail(), "invalid official Yarn tags");
  }
}

// The bun-v prefix is removed until none is left, so bun-vbun-v1.1.0 becomes 1.1.0. Tags without
// it pass unchanged. Only a boolean true draft is dropped; the string "true" is kept.
TEST(BunReleasesTest, PrefixesStrippedAndDraftsIgnored) {
  Json doc = Json::parse(R"([
      {"tag_name": "bun-v1.1.38", "draft": false, "prerelease": false, "published_at": "2024-11-29T10:00:00Z"},
      {"tag_name": "bun-v1.2.0", "draft": true, "published_at": "2025-01-22T00:00:00Z"},
      {"tag_name": "bun-vbun-v1.1.0", "draft": "true", "published_at": "2024-03-01T00:00:00Z"},
      {"tag_name": "canary", "published_at": "2024-11-29T10:00:00Z"}])");
  ReleaseIndexResult r = parse_bun_releases(doc);
  EXPECT_EQ(r.candidates, (Strings{"1.1.38", "1.1.0", "canary"}));
  // Equal dates: the later element wins.
  EXPECT_EQ(r.date_latest, "canary");
  // An object instead of an array gives an empty result, not an error.
  EXPECT_EQ(parse_bun_releases(Json::object()), ReleaseIndexResult{});
  // With an empty prefix the raw tag names of the kept releases come back unchanged.
  EXPECT_EQ(release_tags_of(doc, ""), (Strings{"bun-v1.1.38", "bun-vbun-v1.1.0", "canary"}));
}

// Only snapshot set to boolean true is excluded; "yes" keeps 8.10.2. date_latest takes the
// greatest buildTime among kept versions. 8.11.1 and 8.10.2 tie, and the later element wins, while
// the excluded snapshot's newer buildTime is ignored.
TEST(GradleVersionsTest, SnapshotsExcludedAndLatestBuildTimeWins) {
  Json doc = Json::parse(R"([
      {"version": "8.12-20241201000000+0000", "buildTime": "20241201000000+0000", "snapshot": true, "nightly": true},
      {"version": "8.11.1", "buildTime": "20241120164719+0000", "current": true, "snapshot": false},
      {"version": "8.11", "buildTime": "20241111135801+0000", "snapshot": false},
      {"version": "8.10.2", "buildTime": "20241120164719+0000", "snapshot": "yes"}])");
  auto r = parse_gradle_versions(doc);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->candidates, (Strings{"8.11.1", "8.11", "8.10.2"}));
  EXPECT_EQ(r->date_latest, "8.10.2");
  auto bad = parse_gradle_versions(Json::object());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().detail(), "invalid distribution metadata");
}

constexpr const char* kAndroidIndex = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<sdk:sdk-repository xmlns:sdk="http://schemas.android.com/sdk/android/repo/repository2/03" xmlns:common="http://schemas.android.com/repository/android/common/02" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <license id="android-sdk-license" type="text">Terms &amp; conditions</license>
  <remotePackage path="platforms;android-34">
    <type-details xsi:type="sdk:platformDetailsType"><api-level>34</api-level></type-details>
    <revision><major>3</major></revision>
    <display-name>Android SDK Platform 34</display-name>
    <obsolete>false</obsolete>
  </remotePackage>
  <remotePackage path="platforms;android-35">
    <revision><major>2</major></revision>
    <display-name>Android SDK Platform 35</display-name>
  </remotePackage>
  <remotePackage path="platforms;android-36"><preview>true</preview><display-name>Baklava</display-name></remotePackage>
  <remotePackage path="platforms;android-10"><obsolete>true</obsolete></remotePackage>
  <remotePackage path="build-tools;35.0.0"><display-name>Build-Tools</display-name></remotePackage>
  <remotePackage obsolete="false" path="platforms;android-33"><display-name>Platform 33</display-name></remotePackage>
</sdk:sdk-repository>
)";

// Kept: platforms entries that are neither preview nor marked obsolete by element. The level comes
// from the path suffix, since 35 has no api-level. The obsolete="false" attribute on 33 does not
// drop it. 36 is a preview, 10 is obsolete, and build-tools is another path.
TEST(AndroidPlatformsTest, StablePlatformLevelsInDocumentOrder) {
  auto r = parse_android_platforms(kAndroidIndex);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->candidates, (Strings{"34", "35", "33"}));
  EXPECT_FALSE(r->date_latest.has_value());

  // An unclosed element, empty text and mismatched tags each fail with the android-sdk label and a
  // non-empty detail.
  for (const char* text : {"<sdk><remotePackage path=\"platforms;android-35\"></sdk>", "", "<a></b>"}) {
    auto bad = parse_android_platforms(text);
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_EQ(bad.error().package(), "android-sdk");
    EXPECT_FALSE(bad.error().detail().empty());
  }
  // A NUL ends the text for the XML reader; a second index behind it is not read, the whole is refused.
  const std::string hidden = std::string(kAndroidIndex) + std::string("\0", 1) + kAndroidIndex;
  auto nul = parse_android_platforms(hidden);
  ASSERT_FALSE(nul.has_value());
  EXPECT_TRUE(nul.error().detail().starts_with("NUL byte at byte offset ")) << nul.error().detail();
}

class ReaderFetchTest : public ::testing::Test {
 protected:
  // Proxy variables are cleared for the fixture's lifetime so requests reach the loopback server
  // directly.
  ScopedEnv env_ = ScopedEnv::without_proxies();

  // Points the rust stable channel, the GitHub API, the node index and the JDK release URLs at the
  // scripted server. Loopback HTTP must be allowed, or the client would refuse these plain URLs.
  static ToolRegistry registry_for(const ScriptedServer& server) {
    core::ClientOptions options;
    options.timeout = quillrake::testing::kFaultOnlyTimeout;
    options.allow_loopback_http = true;
    OfficialSources s = official_sources();
    s.rust_channel_url = server.url("/dist/channel-rust-stable.toml");
    s.github_api_url = server.url("/gh");
    s.node_index_url = server.url("/dist/index.json");
    s.adoptium_releases_url = server.url("/v3/info/release_versions?image_type=jdk");
    return build_tool_registry(
        s, core::new_metadata_client(core::build_client(core::RedirectPolicy::Follow, options)));
  }
};

// Builds a Toolchain declaration with an optional scan reason, which the rust reader uses to tell
// channels from pins.
gradle::GradleDeclaration declaration(std::string name, std::string current,
                                      std::optional<std::string> reason = {}) {
  gradle::GradleDeclaration d;
  d.declaration.name = std::move(name);
  d.declaration.current = std::move(current);
  d.declaration.section = core::DependencySection::Toolchain;
  d.reason = std::move(reason);
  return d;
}

TEST_F(ReaderFetchTest, RustChannelsAndReleaseListGoToTheirDocuments) {
  ScriptedServer server([](const ScriptedRequest& req) {
    if (req.target == "/dist/channel-rust-stable.toml")
      return ScriptedReply::ok("[pkg.rust]\nversion = \"1.83.0 (x)\"\n");
    if (req.target == "/dist/channel-rust-beta.toml")
      return ScriptedReply::ok("[pkg.rust]\nversion = \"1.84.0-beta.4 (y)\"\n");
    if (req.target == "/gh/repos/rust-lang/rust/releases?per_page=100")
      return ScriptedReply::ok(R"([{"tag_name": "1.83.0"}, {"tag_name": "1.82.0", "draft": false}])");
    return ScriptedReply::status_only(404);
  });
  ToolRegistry r = registry_for(server);
  auto run = [&](gradle::GradleDeclaration d, core::TargetLevel level) {
    return core::async::block_on(read_rust_channel(&r, std::move(d), level));
  };

  // A channel reason makes the reader fetch that channel's own manifest and return the version
  // before the space as latest, with nothing selected.
  auto channel = run(declaration("rust", "beta", "channel preserved; moving channel is not a project pin"),
                     core::TargetLevel::Latest);
  ASSERT_TRUE(channel.has_value());
  EXPECT_EQ(std::get<ecosystems::VersionLookup>(*channel),
            (ecosystems::VersionLookup{"1.84.0-beta.4", std::nullopt}));

  // For Latest on a pinned version, the stable channel document alone supplies the candidate and
  // date_latest; the release list is not requested.
  auto latest = run(declaration("rust", "1.75"), core::TargetLevel::Latest);
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(std::get<ReleaseIndexResult>(*latest), (ReleaseIndexResult{{"1.83.0"}, "1.83.0"}));
  EXPECT_EQ(server.count("/gh/repos/rust-lang/rust/releases?per_page=100"), 0u);

  // Patch level reads the release list instead: all tags in order, with no date_latest.
  auto patch = run(declaration("rust", "1.75.0"), core::TargetLevel::Patch);
  ASSERT_TRUE(patch.has_value());
  EXPECT_EQ(std::get<ReleaseIndexResult>(*patch), (ReleaseIndexResult{{"1.83.0", "1.82.0"}, std::nullopt}));
  EXPECT_EQ(server.count("/dist/channel-rust-beta.toml"), 1u);
  EXPECT_EQ(server.count("/dist/channel-rust-stable.toml"), 1u);

  // Release lists are read anonymously.
  for (const auto& req : server.received())
    EXPECT_FALSE(req.header("authorization").has_value()) << req.target;
}

TEST_F(ReaderFetchTest, FailuresCarryTheReaderLabel) {
  ScriptedServer server([](const ScriptedRequest& req) {
    // A JSON object where the node index expects an array yields "invalid release index".
    if (req.target == "/dist/index.json") return ScriptedReply::ok(R"({"not": "an array"})");
    if (req.target.starts_with("/gh/repos/oven-sh/bun/releases"))
      return ScriptedReply::ok("[{\"tag_name\": \"bun-v1.1.38\"}] !");
    return ScriptedReply::status_only(404);
  });
  ToolRegistry r = registry_for(server);
  auto node = core::async::block_on(read_node_index(&r, declaration("node", "22")));
  ASSERT_FALSE(node.has_value());
  EXPECT_EQ(node.error().display(), "registry lookup failed for package `node`: invalid release index");
  auto bun = core::async::block_on(read_bun_releases(&r, declaration("bun", "1.1.0")));
  ASSERT_FALSE(bun.has_value());
  EXPECT_EQ(bun.error().package(), "bun");
  auto jdk = core::async::block_on(read_jdk_releases(&r, declaration("jdk", "21")));
  ASSERT_FALSE(jdk.has_value());
  // The HTTP status text is carried into the display under the jdk label.
  EXPECT_EQ(jdk.error().display(), "registry lookup failed for package `jdk`: HTTP 404 Not Found");
  auto rust =
      core::async::block_on(read_rust_channel(&r, declaration("rust", "nightly"), core::TargetLevel::Latest));
  ASSERT_FALSE(rust.has_value());
  EXPECT_EQ(rust.error().package(), "rust");
}

}  // namespace
}  // namespace quillrake::tools
