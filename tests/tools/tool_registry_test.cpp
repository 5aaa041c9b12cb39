/*
 * Tests the official endpoint defaults, registry copying and the fetch helpers against a loopback
 * ScriptedServer. Fetched documents are cached per fetcher: one registry asked twice reaches the
 * server once, while a separately built registry fetches again. Text must be UTF-8. JSON must end
 * where the document ends, keeps key order and nests at most 128 deep. Every failure carries the
 * package label it was given.
 */
#include "tools/tool_registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/async/async.hpp"
#include "core/support/scripted_server.hpp"

namespace quillrake::tools {
namespace {

using namespace std::chrono_literals;
using quillrake::testing::ScopedEnv;
using quillrake::testing::ScriptedReply;
using quillrake::testing::ScriptedRequest;
using quillrake::testing::ScriptedServer;

// The scripted server answers plain HTTP on a loopback address, so the client must allow it;
// redirects are followed.
core::MetadataClient loopback_client() {
  core::ClientOptions options;
  options.timeout = quillrake::testing::kFaultOnlyTimeout;
  options.allow_loopback_http = true;
  return core::new_metadata_client(core::build_client(core::RedirectPolicy::Follow, options));
}

// Keeps the official endpoints; the tests below pass server URLs to the fetch helpers as
// arguments.
ToolRegistry loopback_registry() {
  return build_tool_registry(official_sources(), loopback_client());
}

TEST(OfficialSourcesTest, DefaultsAreHttpsWithoutTrailingSlashAndFixedPaths) {
  OfficialSources s = official_sources();
  // container_registry_url is optional and unset by default, so it is checked separately below
  // rather than in this list of twelve.
  for (const std::string* url :
       {&s.gradle_versions_url, &s.gradle_distributions_url, &s.node_index_url, &s.rust_channel_url,
        &s.github_api_url, &s.android_repository_url, &s.adoptium_releases_url, &s.npm_registry_url,
        &s.cargo_registry_url, &s.pypi_url, &s.yarn_tags_url, &s.yarn_repository_url}) {
    EXPECT_TRUE(url->starts_with("https://")) << *url;
    EXPECT_FALSE(url->ends_with("/")) << *url;
  }
  EXPECT_TRUE(s.gradle_versions_url.ends_with("/versions/all"));
  EXPECT_TRUE(s.node_index_url.ends_with("/dist/index.json"));
  EXPECT_TRUE(s.rust_channel_url.ends_with("/dist/channel-rust-stable.toml"));
  EXPECT_TRUE(s.adoptium_releases_url.ends_with(
      "/v3/info/"
      "release_versions?image_type=jdk&release_type=ga&page_size=50&sort_method=DATE&sort_order=DESC"));
  EXPECT_FALSE(s.container_registry_url.has_value());
}

// The copy shares no fetcher with its source but keeps the same sources, Maven repositories and
// whether a private fetcher exists.
TEST(ToolRegistryTest, CopySharesNoFetcherAndKeepsEndpointsAndAllowlist) {
  ToolRegistry defaults = default_tool_registry();
  ToolRegistry copy = new_tool_registry(defaults);
  EXPECT_EQ(copy.sources, defaults.sources);
  EXPECT_TRUE(copy.maven_repositories.empty());
  EXPECT_FALSE(copy.private_metadata.has_value());
  // Different client addresses show the copy was given a fetcher of its own.
  EXPECT_NE(&copy.metadata.client(), &defaults.metadata.client());

  // Installing an allowlist lists the repository with its headers and creates private_metadata,
  // which a later copy must rebuild.
  install_maven_allowlist(defaults, {{"https://repo.example/maven", {{"Authorization", "Bearer t"}}}});
  ASSERT_TRUE(defaults.private_metadata.has_value());
  ToolRegistry second = new_tool_registry(defaults);
  EXPECT_EQ(second.maven_repositories, defaults.maven_repositories);
  ASSERT_TRUE(second.private_metadata.has_value());
  EXPECT_NE(&second.private_metadata->client(), &defaults.private_metadata->client());
}

// Each test holds this member for its whole body.
class OfficialFetchTest : public ::testing::Test {
 protected:
  ScopedEnv env_ = ScopedEnv::without_proxies();
};

TEST_F(OfficialFetchTest, CopiedRegistryFetchesTheDocumentAgain) {
  ScriptedServer server([](const ScriptedRequest&) { return ScriptedReply::ok("[1]"); });
  ToolRegistry a = loopback_registry();
  ToolRegistry b = build_tool_registry(a.sources, loopback_client());
  // Registry a fetches twice and b once; a's second call is served from its cache, so the server
  // counts 2 requests.
  for (const ToolRegistry* r : {&a, &a, &b}) {
    auto doc = core::async::block_on(fetch_official_json(*r, server.url("/index.json"), "node"));
    ASSERT_TRUE(doc.has_value()) << doc.error().display();
  }
  EXPECT_EQ(server.count("/index.json"), 2u);
}

TEST_F(OfficialFetchTest, TextAndJsonChecksNameTheLabel) {
  ScriptedServer server([](const ScriptedRequest& req) {
    if (req.target == "/latin1") return ScriptedReply::ok("caf\xe9 ok");
    if (req.target == "/trailing") return ScriptedReply::ok("[1] x");
    // The explicit length of 11 keeps the NUL byte and the bytes after it in the reply.
    if (req.target == "/nul") return ScriptedReply::ok(std::string("[1]\0garbage", 11));
    if (req.target == "/spaced") return ScriptedReply::ok("[1] \r\n\t \n");
    if (req.target == "/ordered") return ScriptedReply::ok(R"({"b": 1, "a": 2})");
    if (req.target == "/deep") return ScriptedReply::ok(std::string(129, '[') + std::string(129, ']'));
    if (req.target == "/deep-ok") return ScriptedReply::ok(std::string(128, '[') + std::string(128, ']'));
    return ScriptedReply::status_only(404);
  });
  ToolRegistry r = loopback_registry();
  auto block = [](auto task) { return core::async::block_on(std::move(task)); };

  // fetch_official_bytes returns the body as received; the 0xE9 byte passes because no encoding is
  // checked.
  auto bytes = block(fetch_official_bytes(r, server.url("/latin1"), "jdk", 1024));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(**bytes, "caf\xe9 ok");
  auto text = block(fetch_official_text(r, server.url("/latin1"), "jdk"));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().package(), "jdk");
  // The detail names position 3, the zero-based offset of the 0xE9 byte after "caf".
  EXPECT_NE(text.error().detail().find("3"), std::string::npos) << text.error().detail();

  auto trailing = block(fetch_official_json(r, server.url("/trailing"), "node"));
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().package(), "node");
  EXPECT_NE(trailing.error().detail().find("trailing characters"), std::string::npos);
  auto nul = block(fetch_official_json(r, server.url("/nul"), "node"));
  ASSERT_FALSE(nul.has_value());
  // "[1]" fills columns 1 to 3, so the NUL is reported at column 4.
  EXPECT_EQ(nul.error().detail(), "trailing characters at line 1 column 4");
  // Trailing spaces, tabs, CR and LF are accepted after the document.
  EXPECT_TRUE(block(fetch_official_json(r, server.url("/spaced"), "node")).has_value());

  auto ordered = block(fetch_official_json(r, server.url("/ordered"), "yarn"));
  ASSERT_TRUE(ordered.has_value());
  // The object keeps its keys in document order, so "b" comes first.
  EXPECT_EQ(ordered->begin().key(), "b");

  // 129 nested arrays fail and 128 succeed, so the nesting limit is 128.
  auto deep = block(fetch_official_json(r, server.url("/deep"), "gradle"));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().package(), "gradle");
  EXPECT_TRUE(block(fetch_official_json(r, server.url("/deep-ok"), "gradle")).has_value());

  auto missing = block(fetch_official_text(r, server.url("/missing"), "bun"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "registry lookup failed for package `bun`: HTTP 404 Not Found");

  // The 9-byte "/spaced" body exceeds a limit of 3 bytes.
  auto big = block(fetch_official_bytes(r, server.url("/spaced"), "rust", 3));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().detail(), "response exceeds size limit");
}

// The 300 brackets sit inside a string, so they add nothing to the nesting depth.
TEST(OfficialJsonTest, BracketsInsideStringsDoNotCountTowardsDepth) {
  std::string text = "[\"" + std::string(300, '[') + "\"]";
  EXPECT_TRUE(parse_official_json(text, "x").has_value());
}

TEST(OfficialJsonTest, ADocumentEndsWhereItEnds) {
  using namespace std::string_view_literals;
  for (auto [text, where] : {std::pair{"[1]\0garbage"sv, "line 1 column 4"sv},
                             {"{\"a\":1}\n\0"sv, "line 2 column 1"sv},
                             {"[1]\0"sv, "line 1 column 4"sv}}) {
    auto doc = parse_official_json(text, "node");
    ASSERT_FALSE(doc.has_value()) << where;
    EXPECT_EQ(doc.error().display(),
              "registry lookup failed for package `node`: trailing characters at " + std::string(where));
  }
}

// A broken string of a megabyte: the error names the place, not the text.
TEST(OfficialJsonTest, AParseErrorNamesThePlaceNotTheText) {
  // The opening bracket and quote take columns 1 and 2 and the 1048576 letters follow, so the
  // newline falls at column 1048579.
  auto doc = parse_official_json("[\"" + std::string(1 << 20, 'a') + "\n\"]", "jdk");
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().detail(),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 1048579");
}

}  // namespace
}  // namespace quillrake::tools
