/*
 * Tests resolve_tool_version_source against a scripted server that serves cut-down copies of each
 * tool's official version document. The fixture points a tool registry at that server and blocks
 * on each async lookup. Each lookup yields a VersionLookup pair: the newest published version, and
 * a selection for the declaration at the requested target level. The tests check which document
 * each tool reads and that a registry fetches each document once. They also check that refused
 * declarations send no request, and which package name each error carries.
 */
#include "tools/version_source.hpp"

#include <gtest/gtest.h>

#include "core/async/async.hpp"
#include "tools/tool_source_fixture.hpp"

namespace quillrake::tools {
namespace {

using core::DependencySection;
using core::TargetLevel;
using ecosystems::VersionLookup;
using quillrake::testing::ScopedEnv;
using quillrake::testing::ScriptedReply;
using quillrake::testing::ScriptedRequest;
using quillrake::testing::ScriptedServer;
using testing::maven_metadata;
using testing::registry_on;
using testing::tool_declaration;

constexpr const char* kChannelReason = "channel preserved; moving channel is not a project pin";

// Recorded shapes of the official documents, cut down.
ScriptedReply official_document(const ScriptedRequest& req) {
  // Any target not matched below gets a 404, so a tool that asks the wrong path fails its case.
  const std::string& t = req.target;
  if (t == "/node/dist/index.json")
    return ScriptedReply::ok(R"([
      {"version": "v23.3.0", "date": "2024-11-20", "files": ["linux-x64"], "npm": "10.9.0", "lts": false, "security": false},
      {"version": "v22.12.0", "date": "2024-12-03", "files": ["linux-x64"], "npm": "10.9.0", "lts": "Jod", "security": false},
      {"version": "v20.18.1", "date": "2024-11-20", "files": ["linux-x64"], "npm": "10.8.2", "lts": "Iron", "security": false}])");
  // The snapshot entry is newer than 8.11.1, yet the cases expect 8.11.1, so snapshots must be
  // skipped.
  if (t == "/gradle/versions/all")
    return ScriptedReply::ok(R"([
      {"version": "8.12-20241201000000+0000", "buildTime": "20241201000000+0000", "snapshot": true},
      {"version": "8.11.1", "buildTime": "20241120164719+0000", "snapshot": false},
      {"version": "8.11", "buildTime": "20241111135801+0000", "snapshot": false},
      {"version": "8.10", "buildTime": "20240814110745+0000", "snapshot": false}])");
  if (t == "/rust/dist/channel-rust-stable.toml")
    return ScriptedReply::ok(
        "manifest-version = \"2\"\ndate = \"2024-11-28\"\n[pkg.rust]\n"
        "version = \"1.83.0 (90b35a623 2024-11-26)\"\n");
  // The newest entry is reported in its semver form, so jdk cases expect "23.0.1+11" as the
  // latest.
  if (t == "/adoptium/v3/info/release_versions?image_type=jdk")
    return ScriptedReply::ok(R"({"versions": [
      {"build": 11, "major": 23, "minor": 0, "security": 1, "semver": "23.0.1+11"},
      {"build": 11, "major": 21, "minor": 0, "security": 5, "optional": "LTS", "semver": "21.0.5+11.0.LTS"}]})");
  // Only the stable tag's line is expected: a 4.5.1 pin resolves to 4.5.3, and the 4.6.0-rc.1
  // canary is never chosen.
  if (t == "/yarn/tags")
    return ScriptedReply::ok(R"({"latest": {"stable": "4.5.3", "canary": "4.6.0-rc.1"},
                                 "tags": ["4.6.0-rc.1", "4.5.3", "4.5.1", "3.8.7"]})");
  if (t == "/gh/repos/oven-sh/bun/releases?per_page=100")
    return ScriptedReply::ok(R"([
      {"tag_name": "bun-v1.1.38", "draft": false, "published_at": "2024-11-29T10:00:00Z"},
      {"tag_name": "bun-v1.1.30", "draft": false, "published_at": "2024-10-08T10:00:00Z"}])");
  // Platform 36 is marked as a preview, so compileSdk and targetSdk both expect 35.
  if (t == "/android/repository2-1.xml")
    return ScriptedReply::ok(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<sdk:sdk-repository xmlns:sdk="http://schemas.android.com/sdk/android/repo/repository2/03">
  <remotePackage path="platforms;android-34"><display-name>Android SDK Platform 34</display-name></remotePackage>
  <remotePackage path="platforms;android-35"><display-name>Android SDK Platform 35</display-name></remotePackage>
  <remotePackage path="platforms;android-36"><preview>true</preview></remotePackage>
</sdk:sdk-repository>
)");
  // The 1.x yarn pins and the "berry" pin are answered from here, and the 2.0.0-rc.1 prerelease is
  // never picked.
  if (t == "/npm/yarn")
    return ScriptedReply::ok(R"({"name": "yarn", "dist-tags": {"latest": "1.22.22"},
      "versions": {"1.22.19": {}, "1.22.21": {}, "1.22.22": {}, "2.0.0-rc.1": {}}})");
  // At the Minor level an 8.15.0 pin stays on 8.15 and gets 8.15.9. The latest stays 9.15.0
  // despite the 10.0.0-rc.0 tag.
  if (t == "/npm/pnpm")
    return ScriptedReply::ok(R"({"name": "pnpm", "dist-tags": {"latest": "9.15.0", "next-10": "10.0.0-rc.0"},
      "versions": {"8.15.9": {}, "9.14.4": {}, "9.15.0": {}, "10.0.0-rc.0": {}}})");
  // Served for both the plugin id and the coordinate; 8.7.0-rc01 is a prerelease among the
  // releases.
  if (t == "/m2/com/android/tools/build/gradle/maven-metadata.xml")
    return ScriptedReply::ok(maven_metadata({"8.5.0", "8.5.2", "8.7.0-rc01", "8.7.3"}));
  return ScriptedReply::status_only(404);
}

// The members are built in declaration order, and registry_on reads server_, so server_ must stay
// declared before registry_.
class VersionSourceTest : public ::testing::Test {
 protected:
  // Proxy variables are cleared for each test so that requests reach the scripted server.
  ScopedEnv env_ = ScopedEnv::without_proxies();
  ScriptedServer server_{official_document};
  ToolRegistry registry_ = registry_on(server_);

  std::expected<VersionLookup, core::CoreError> resolve(gradle::GradleDeclaration d,
                                                        TargetLevel level = TargetLevel::Latest) {
    // The declaration is taken by value, so the pointer handed to the async call stays valid until
    // block_on returns.
    return core::async::block_on(resolve_tool_version_source(&registry_, &d, level));
  }
};

TEST_F(VersionSourceTest, EachToolGoesToItsSource) {
  struct Case {
    gradle::GradleDeclaration declaration;
    TargetLevel level;
    // The first field is the newest published version; the second is the selection, with
    // std::nullopt meaning no selection.
    VersionLookup expected;
    // The request target counted on the server for this case.
    const char* asked;
  } cases[] = {
      // A toolchain pin keeps its own precision...
      {tool_declaration("node", "20"), TargetLevel::Latest, {"23.3.0", "23"}, "/node/dist/index.json"},
      {tool_declaration("node", "v20.11"), TargetLevel::Minor, {"23.3.0", "20.18"}, "/node/dist/index.json"},
      {tool_declaration("rust", "1.75"),
       TargetLevel::Latest,
       {"1.83.0", "1.83"},
       "/rust/dist/channel-rust-stable.toml"},
      {tool_declaration("jdk", "21"),
       TargetLevel::Minor,
       {"23.0.1+11", "21"},
       "/adoptium/v3/info/release_versions?image_type=jdk"},
      // A pin without a build part names the release, not one build of it.
      {tool_declaration("jdk", "21.0.4"),
       TargetLevel::Patch,
       {"23.0.1+11", "21.0.5"},
       "/adoptium/v3/info/release_versions?image_type=jdk"},
      // ...except Gradle, which is answered in its published form.
      {tool_declaration("gradle", "8.10"), TargetLevel::Latest, {"8.11.1", "8.11.1"}, "/gradle/versions/all"},
      {tool_declaration("gradle", "8.10"), TargetLevel::Newest, {"8.11.1", "8.11.1"}, "/gradle/versions/all"},
      {tool_declaration("bun", "1.1.30"),
       TargetLevel::Newest,
       {"1.1.38", "1.1.38"},
       "/gh/repos/oven-sh/bun/releases?per_page=100"},
      {tool_declaration("yarn", "4.5.1"), TargetLevel::Latest, {"4.5.3", "4.5.3"}, "/yarn/tags"},
      {tool_declaration("yarn", "1.22.19"), TargetLevel::Latest, {"1.22.22", "1.22.22"}, "/npm/yarn"},
      {tool_declaration("yarn", "berry"), TargetLevel::Latest, {"1.22.22", "1.22.22"}, "/npm/yarn"},
      {tool_declaration("pnpm", "8.15.0"), TargetLevel::Minor, {"9.15.0", "8.15.9"}, "/npm/pnpm"},
      {tool_declaration("android.compileSdk", "34", DependencySection::AndroidSdk),
       TargetLevel::Latest,
       {"35", "35"},
       "/android/repository2-1.xml"},
      {tool_declaration("android.targetSdk", "33", DependencySection::AndroidSdk),
       TargetLevel::Latest,
       {"35", "35"},
       "/android/repository2-1.xml"},
      // A moving channel gets its latest release and no selection.
      {tool_declaration("node", "lts/*", DependencySection::Toolchain, kChannelReason),
       TargetLevel::Latest,
       {"22.12.0", std::nullopt},
       "/node/dist/index.json"},
  };
  for (auto& c : cases) {
    std::string label = c.declaration.declaration.name + " " + c.declaration.declaration.current;
    // If this is the first case to need the document, the count must rise to exactly 1; otherwise
    // it must not change, because the registry reuses its earlier fetch.
    std::size_t before = server_.count(c.asked);
    auto got = resolve(c.declaration, c.level);
    ASSERT_TRUE(got.has_value()) << label << ": " << got.error().display();
    EXPECT_EQ(*got, c.expected) << label;
    // Every document is fetched once per registry, however many declarations need it.
    EXPECT_EQ(server_.count(c.asked), before == 0 ? 1u : before) << label;
  }
  // Two cases need the npm yarn document, but it is requested only once.
  EXPECT_EQ(server_.count("/npm/yarn"), 1u);
}

TEST_F(VersionSourceTest, PluginsAndCoordinatesReadTheirRepositories) {
  // The repository has to be known to the registry as well as listed on the declaration; the
  // refusal below uses an unlisted one.
  registry_.maven_repositories[server_.url("/m2")] = {};
  gradle::GradleDeclaration agp =
      tool_declaration("com.android.application", "8.5.0", DependencySection::Plugins);
  agp.repositories = {server_.url("/m2")};
  // The plugin id is answered from the Android Gradle plugin coordinate's metadata. At the Patch
  // level, 8.5.0 moves to 8.5.2 within its minor line.
  EXPECT_EQ(*resolve(agp, TargetLevel::Patch), (VersionLookup{"8.7.3", "8.5.2"}));
  gradle::GradleDeclaration coordinate =
      tool_declaration("com.android.tools.build:gradle", "8.5.0", DependencySection::Maven);
  // Written with a trailing slash, yet the single fetch counted below shows it is treated as the
  // same repository.
  coordinate.repositories = {server_.url("/m2/")};
  EXPECT_EQ(*resolve(coordinate, TargetLevel::Greatest), (VersionLookup{"8.7.3", "8.7.3"}));
  EXPECT_EQ(server_.count("/m2/com/android/tools/build/gradle/maven-metadata.xml"), 1u);

  // Repository errors carry the declaration's name.
  agp.repositories = {"https://repo.example.com/maven2"};
  // The repository is not in the registry's table, so resolution fails before any request, naming
  // the declaration.
  auto refused = resolve(agp);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().package(), "com.android.application");
}

// The cases cover five refusals. A declaration given a preserve reason is kept as written. A
// capitalised tool name is not recognised, and neither are an unknown tool or minSdk. A coordinate
// with no repository is also refused.
TEST_F(VersionSourceTest, RefusalsAndSourceErrors) {
  struct Case {
    gradle::GradleDeclaration declaration;
    const char* display;
  } cases[] = {
      {tool_declaration("node", "^20", DependencySection::Toolchain,
                        "unsupported dynamic expression or support range; preserved"),
       // Kept as written: not looked up, and not called a lookup that failed.
       "`node` not looked up: unsupported dynamic expression or support range; preserved"},
      {tool_declaration("Node", "20"),
       "registry lookup failed for package `Node`: unsupported development tool"},
      {tool_declaration("deno", "2.1.0"),
       "registry lookup failed for package `deno`: unsupported development tool"},
      {tool_declaration("android.minSdk", "24", DependencySection::AndroidSdk),
       "registry lookup failed for package `android.minSdk`: unsupported development tool"},
      {tool_declaration("g:a", "1", DependencySection::Maven),
       "registry lookup failed for package `g:a`: no statically declared supported repository"},
  };
  for (auto& c : cases) {
    auto got = resolve(c.declaration);
    ASSERT_FALSE(got.has_value()) << c.display;
    EXPECT_EQ(got.error().display(), c.display);
  }
  // None of the refusals above reaches the server.
  EXPECT_EQ(server_.requests(), 0u);

  // Source failures are named by the source's label; nothing parsable by "metadata".
  ScriptedServer broken([](const ScriptedRequest& req) {
    // The tags hold no version strings, so nothing is parsable and the error is named "metadata".
    if (req.target == "/yarn/tags") return ScriptedReply::ok(R"({"tags": ["stable", "canary"]})");
    return ScriptedReply::status_only(500);
  });
  // A fresh registry on the failing server, so no document fetched earlier is reused.
  registry_ = registry_on(broken);
  auto yarn = resolve(tool_declaration("yarn", "4.0.0"));
  ASSERT_FALSE(yarn.has_value());
  EXPECT_EQ(yarn.error().display(),
            "registry lookup failed for package `metadata`: no supported published versions");
  auto node = resolve(tool_declaration("node", "20"));
  ASSERT_FALSE(node.has_value());
  EXPECT_EQ(node.error().display(),
            "registry lookup failed for package `node`: HTTP 500 Internal Server Error");
  auto android = resolve(tool_declaration("android.compileSdk", "34", DependencySection::AndroidSdk));
  ASSERT_FALSE(android.has_value());
  // Android SDK failures are labelled "android-sdk" instead of the declaration's name, while pnpm
  // keeps its own name.
  EXPECT_EQ(android.error().package(), "android-sdk");
  auto pnpm = resolve(tool_declaration("pnpm", "9.0.0"));
  ASSERT_FALSE(pnpm.has_value());
  EXPECT_EQ(pnpm.error().package(), "pnpm");
}

}  // namespace
}  // namespace quillrake::tools
