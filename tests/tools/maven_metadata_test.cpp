/*
 * Checks Maven coordinate handling and metadata lookup: maven_coordinate_of maps a Gradle
 * declaration to a group:artifact coordinate, split_maven_coordinate validates one,
 * is_public_maven_repository recognises exact public repository URLs,
 * parse_maven_metadata_versions reads the version elements of one metadata document, and
 * detail::resolve_maven_metadata_version queries repositories for a declaration. Repository cases
 * run against ScriptedServer loopback servers whose URLs are passed as the public list, and check
 * the returned versions together with which requests each server received and with which headers.
 * Errors are compared by package, detail and display text.
 */
#include "tools/maven_metadata.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "core/async/async.hpp"
#include "tools/tool_source_fixture.hpp"

namespace quillrake::tools {
namespace {

using core::DependencySection;
using quillrake::testing::ScopedEnv;
using quillrake::testing::ScriptedReply;
using quillrake::testing::ScriptedRequest;
using quillrake::testing::ScriptedServer;
using testing::maven_metadata;
using testing::registry_on;
using testing::tool_declaration;
using Strings = std::vector<std::string>;

TEST(MavenCoordinateTest, PluginIdsMapToTheirArtifacts) {
  struct Case {
    const char* name;
    DependencySection section;
    const char* coordinate;
  } cases[] = {
      {"com.android.application", DependencySection::Plugins, "com.android.tools.build:gradle"},
      {"com.android.library", DependencySection::Plugins, "com.android.tools.build:gradle"},
      {"org.jetbrains.kotlin.jvm", DependencySection::Plugins, "org.jetbrains.kotlin:kotlin-gradle-plugin"},
      {"org.jetbrains.kotlin.android", DependencySection::Plugins,
       "org.jetbrains.kotlin:kotlin-gradle-plugin"},
      {"org.jetbrains.kotlin.multiplatform", DependencySection::Plugins,
       "org.jetbrains.kotlin:kotlin-gradle-plugin"},
      {"org.jetbrains.kotlin.plugin.serialization", DependencySection::Plugins,
       "org.jetbrains.kotlin.plugin.serialization:org.jetbrains.kotlin.plugin.serialization.gradle.plugin"},
      // Only the plugins section maps ids; a Maven coordinate is its own name.
      {"com.android.application", DependencySection::Maven, "com.android.application"},
      {"com.squareup.okhttp3:okhttp", DependencySection::Maven, "com.squareup.okhttp3:okhttp"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(maven_coordinate_of(tool_declaration(c.name, "1", c.section)), c.coordinate) << c.name;

  // A name without a colon is invalid; three parts, a slash, a percent sign or a non-ASCII byte
  // make it unsupported.
  struct Bad {
    const char* coordinate;
    const char* detail;
  } bad[] = {
      {"okhttp", "invalid Maven coordinate"},
      {"com.squareup:okhttp:4.12.0", "unsupported Maven coordinate"},
      {"com.squareup:ok/http", "unsupported Maven coordinate"},
      {"com.squareup:ok%2Fhttp", "unsupported Maven coordinate"},
      {"gr\xc3\xb6up:a", "unsupported Maven coordinate"},
  };
  for (const auto& b : bad) {
    auto got = split_maven_coordinate(b.coordinate, "x");
    ASSERT_FALSE(got.has_value()) << b.coordinate;
    EXPECT_EQ(got.error().detail(), b.detail) << b.coordinate;
  }
  // Dots, underscores, hyphens, letters of either case and digits are all accepted, and the split
  // is at the colon.
  EXPECT_EQ(*split_maven_coordinate("a.b_c-d:E9", "x"),
            (std::pair<std::string, std::string>{"a.b_c-d", "E9"}));
}

// Accepted: exactly these https hosts and paths, with no trailing slash, one, or two. Refused:
// plain http, an extra path segment, a host in a different case, a longer host that begins with an
// accepted one, an unknown host and a query string.
TEST(MavenCoordinateTest, PublicRepositoriesAreExactHttpsUrls) {
  for (const char* url : {"https://dl.google.com/dl/android/maven2/", "https://maven.google.com",
                          "https://repo.maven.apache.org/maven2//", "https://repo1.maven.org/maven2",
                          "https://plugins.gradle.org/m2"})
    EXPECT_TRUE(is_public_maven_repository(url)) << url;
  for (const char* url : {"http://repo1.maven.org/maven2", "https://repo1.maven.org/maven2/x",
                          "https://Maven.google.com", "https://maven.google.com.evil.example",
                          "https://repo.example.com/maven2", "https://plugins.gradle.org/m2?x"})
    EXPECT_FALSE(is_public_maven_repository(url)) << url;
}

// Every version element is read in document order, even one nested in another element such as x;
// values are trimmed, and an empty value or one with inner whitespace is dropped. A mismatched
// closing tag or an unclosed root is an error that names the package and carries a non-empty
// detail.
TEST(MavenMetadataDocumentTest, EveryVersionElementButNotLatestOrRelease) {
  EXPECT_EQ(*parse_maven_metadata_versions(maven_metadata({"8.5.0", "8.7.0-rc01", "8.7.0"}), "agp"),
            (Strings{"8.5.0", "8.7.0-rc01", "8.7.0"}));
  EXPECT_EQ(
      *parse_maven_metadata_versions("<metadata><version> 1.0 </version><x><version>\n2.0\t</version></x>"
                                     "<version></version><version>a b</version></metadata>",
                                     "x"),
      (Strings{"1.0", "2.0"}));
  auto broken = parse_maven_metadata_versions("<metadata><version>1.0</versions></metadata>", "agp");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().package(), "agp");
  EXPECT_FALSE(broken.error().detail().empty());
  EXPECT_FALSE(parse_maven_metadata_versions("<metadata>", "agp").has_value());
}

TEST(MavenMetadataDocumentTest, NothingButOneRootElementIsRead) {
  const std::string one =
      "<metadata><versioning><versions><version>1.0</version></versions></versioning></metadata>";
  // The NUL case's offset is one.size() + 1: the whole document, one newline, then the NUL. An XML
  // declaration, comments, processing instructions and a DOCTYPE may come before the root, but a
  // comment before the declaration is refused. After the root, comments and processing
  // instructions are allowed, but a second root, text, CDATA, a DOCTYPE or another declaration is
  // refused.
  struct Case {
    std::string text;
    std::string detail;  // the start of the refusal; "" when the document is read
  } cases[] = {
      {one, ""},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- mirror -->\n" + one + "\n<!-- end -->\n<?pi x?>\n",
       ""},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE metadata>\n" + one, ""},
      {"<!-- mirror -->\n<?xml version=\"1.0\"?>\n" + one, "content before the document element"},
      // A second root would have its versions read (99.0 selected).
      {one + "\n<metadata><versioning><versions><version>99.0</version></versions></versioning></metadata>",
       "trailing content after the document element"},
      {one + "trailing", "trailing content after the document element"},
      // The XML reader stops at a NUL: what follows it would escape the single-root check.
      {one + std::string("\n\0garbage", 9) + one.substr(0, one.find("1.0")) + "99.0</version></metadata>",
       "NUL byte at byte offset " + std::to_string(one.size() + 1)},
      {std::string("\0", 1) + one, "NUL byte at byte offset 0"},
      {one + "<![CDATA[<version>99.0</version>]]>", "trailing content after the document element"},
      {one + "<!DOCTYPE metadata>", "trailing content after the document element"},
      {one + "<?xml version=\"1.0\"?>", "trailing content after the document element"},
      {"junk" + one, "content before the document element"},
      {"", "no document element"},
      {"<!-- only a comment -->", "no document element"},
  };
  // Every accepted case yields exactly 1.0; refusals are matched by prefix because a detail may go
  // on, as the NUL offset does.
  for (const auto& c : cases) {
    auto got = parse_maven_metadata_versions(c.text, "com.example:lib");
    if (c.detail.empty()) {
      EXPECT_TRUE(got.has_value()) << c.text << ": " << got.error().display();
      EXPECT_EQ(*got, Strings{"1.0"});
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().package(), "com.example:lib");
    EXPECT_TRUE(got.error().detail().starts_with(c.detail)) << c.text << ": " << got.error().detail();
  }
}

class MavenRepositoriesTest : public ::testing::Test {
 protected:
  // Kept for each test's whole run, so the loopback requests are made with the proxy settings it
  // removes.
  ScopedEnv env_ = ScopedEnv::without_proxies();

  // Loopback repositories stand for the public ones, which tests cannot reach.
  static std::expected<Strings, core::CoreError> resolve(
      const ToolRegistry& r, const gradle::GradleDeclaration& d,
      const std::vector<std::string>& public_repositories) {
    // The views point into public_repositories, which outlives them because block_on waits for the
    // lookup to finish before resolve returns.
    std::vector<std::string_view> views(public_repositories.begin(), public_repositories.end());
    return core::async::block_on(detail::resolve_maven_metadata_version(&r, &d, views));
  }
};

TEST_F(MavenRepositoriesTest, NotFoundMovesOnAndFailuresCloseTheAnswer) {
  // Under each prefix, the agp metadata path answers: google and central with version lists,
  // broken with malformed XML, down with 503, and utf16 with a binary body; any other path gets
  // 404.
  ScriptedServer server([](const ScriptedRequest& req) {
    const std::string agp = "/com/android/tools/build/gradle/maven-metadata.xml";
    if (req.target == "/google" + agp) return ScriptedReply::ok(maven_metadata({"8.5.0", "8.7.0"}));
    if (req.target == "/central" + agp) return ScriptedReply::ok(maven_metadata({"8.7.0", "8.8.0"}));
    if (req.target == "/broken" + agp) return ScriptedReply::ok("<metadata><version>1</metadata>");
    if (req.target == "/down" + agp) return ScriptedReply::status_only(503);
    if (req.target == "/utf16" + agp) return ScriptedReply::ok(std::string("\xFF\xFE<\0m\0/\0>\0", 10));
    return ScriptedReply::status_only(404);
  });
  ToolRegistry r = registry_on(server);
  // Every route prefix is listed as public, so each declared loopback repository counts as
  // supported without an allowlist entry.
  const std::vector<std::string> pub = {server.url("/google"), server.url("/central"), server.url("/empty"),
                                        server.url("/broken"), server.url("/down"),    server.url("/other"),
                                        server.url("/utf16")};
  // Builds a Plugins declaration for com.android.application, whose metadata path is the gradle
  // artifact's, with the given route paths as its repositories.
  auto agp = [&](std::vector<std::string> repos) {
    gradle::GradleDeclaration d =
        tool_declaration("com.android.application", "8.5.0", DependencySection::Plugins);
    for (auto& repo : repos) d.repositories.push_back(server.url(repo));
    return resolve(r, d, pub);
  };

  // A trailing "/" is dropped before the path; 404 moves on to the next repository.
  auto found = agp({"/empty/", "/google/", "/central"});
  ASSERT_TRUE(found.has_value()) << found.error().display();
  // Versions from every repository that answered are joined in declaration order with duplicates
  // kept: google gives 8.5.0 and 8.7.0, central gives 8.7.0 and 8.8.0, and /empty's 404 adds
  // nothing.
  EXPECT_EQ(*found, (Strings{"8.5.0", "8.7.0", "8.7.0", "8.8.0"}));
  // The google path is asked once, and with no doubled slash from the declared trailing one.
  EXPECT_EQ(server.count("/google/com/android/tools/build/gradle/maven-metadata.xml"), 1u);

  // Versions from one repository do not hide a failure of another.
  auto undeclared = [&] {
    gradle::GradleDeclaration d =
        tool_declaration("com.android.application", "8.5.0", DependencySection::Plugins);
    // The second repository is neither public nor allowlisted, so the lookup fails as a whole
    // although google answered.
    d.repositories = {server.url("/google"), "https://repo.example.com/maven2"};
    return resolve(r, d, pub);
  }();
  ASSERT_FALSE(undeclared.has_value());
  EXPECT_EQ(
      undeclared.error().display(),
      "registry lookup failed for package `com.android.application`: private or unsupported repository: "
      "authorize a literal endpoint with --maven-config");

  // A repository the scan could not read as written is named by its reason, which no allowlist
  // entry could authorize.
  auto unreadable = [&] {
    gradle::GradleDeclaration d =
        tool_declaration("com.android.application", "8.5.0", DependencySection::Plugins);
    // Each of the two gradle constants is reported by its own text, joined with "; " in
    // declaration order, while the readable google entry between them adds nothing to the detail.
    d.repositories = {std::string(gradle::kRepositoryContentFilters), server.url("/google"),
                      std::string(gradle::kRepositoryDynamicUrl)};
    return resolve(r, d, pub);
  }();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().detail(),
            "unsupported Gradle repository content filters; unsupported dynamic Gradle Maven repository URL");

  // google answers and the other three fail, so the three failures give three notes separated by
  // two semicolons, starting with the 503, and google's versions are not returned.
  auto failed = agp({"/google", "/down", "/broken", "/utf16"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().package(), "com.android.application");
  const std::string& detail = failed.error().detail();
  // The declaration is named once, by the error itself; each note says what its repository did.
  EXPECT_TRUE(detail.starts_with("HTTP 503 Service Unavailable; ")) << detail;
  EXPECT_EQ(detail.find("registry lookup failed"), std::string::npos) << detail;
  EXPECT_EQ(std::count(detail.begin(), detail.end(), ';'), 2) << detail;
  // With utf16 alone, the display holds the lookup-failed prefix exactly once: searching from
  // position 1 finds no second one.
  auto utf16 = agp({"/utf16"});
  ASSERT_FALSE(utf16.has_value());
  EXPECT_TRUE(
      utf16.error().display().starts_with("registry lookup failed for package `com.android.application`: "));
  EXPECT_EQ(utf16.error().display().find("registry lookup failed", 1), std::string::npos)
      << utf16.error().display();

  // Nothing found anywhere: failures first, then one not-found note per repository.
  auto none = [&] {
    gradle::GradleDeclaration d =
        tool_declaration("com.android.application", "8.5.0", DependencySection::Plugins);
    // The unsupported note comes first although "not a url" is declared second, followed by one
    // 404 note each for /empty and /other.
    d.repositories = {server.url("/empty"), "not a url", server.url("/other")};
    return resolve(r, d, pub);
  }();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().detail(),
            "private or unsupported repository: authorize a literal endpoint with --maven-config; "
            "HTTP 404 Not Found; HTTP 404 Not Found");

  // A document without versions is an answer, not an error of its own; when every answer is one, the
  // error says so (a version buried a million elements deep is still found).
  ScriptedServer empty([](const ScriptedRequest& req) {
    // Each reply nests a million a elements; only /found puts a version at the bottom, and /m2
    // answers with an empty root.
    constexpr int kDepth = 1'000'000;
    std::string nested;
    for (int i = 0; i < kDepth; ++i) nested += "<a>";
    if (req.target.starts_with("/found")) nested += "<version>2.0</version>";
    for (int i = 0; i < kDepth; ++i) nested += "</a>";
    return ScriptedReply::ok(req.target.starts_with("/m2") ? "<metadata/>"
                                                           : "<metadata>" + nested + "</metadata>");
  });
  // A Maven-section coordinate is used as written, and the same loopback URL is given as both
  // declared and public repository.
  gradle::GradleDeclaration d = tool_declaration("g:a", "1", DependencySection::Maven);
  for (const char* repo : {"/m2", "/deep"}) {
    d.repositories = {empty.url(repo)};
    auto nothing = resolve(r, d, {empty.url(repo)});
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error().display(),
              "registry lookup failed for package `g:a`: no version in Maven metadata");
  }
  // The empty answer from /m2 adds no error, so the lookup succeeds with /found's single version.
  d.repositories = {empty.url("/found"), empty.url("/m2")};
  auto found_deep = resolve(r, d, {empty.url("/found"), empty.url("/m2")});
  ASSERT_TRUE(found_deep.has_value()) << found_deep.error().display();
  EXPECT_EQ(*found_deep, Strings{"2.0"});
}

// Each case fails before any request is made, which the zero request count at the end confirms.
TEST_F(MavenRepositoriesTest, DeclarationErrorsAskNoRepository) {
  ScriptedServer server([](const ScriptedRequest&) { return ScriptedReply::ok(maven_metadata({"1.0"})); });
  ToolRegistry r = registry_on(server);
  struct Case {
    gradle::GradleDeclaration declaration;
    const char* detail;
  } cases[] = {
      {tool_declaration("okhttp", "1", DependencySection::Maven), "invalid Maven coordinate"},
      {tool_declaration("a:b:c", "1", DependencySection::Maven), "unsupported Maven coordinate"},
      {tool_declaration("a:b", "1", DependencySection::Maven), "no statically declared supported repository"},
  };
  for (auto& c : cases) {
    // Only a:b is left without repositories, to reach the no-repository error; the others fail on
    // their coordinate first.
    c.declaration.repositories =
        c.declaration.declaration.name == "a:b" ? Strings{} : Strings{server.url("/m2")};
    auto got = resolve(r, c.declaration, {server.url("/m2")});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().package(), c.declaration.declaration.name);
    EXPECT_EQ(got.error().detail(), c.detail);
  }
  EXPECT_EQ(server.requests(), 0u);
}

TEST_F(MavenRepositoriesTest, AllowlistedRepositoriesGetTheirOwnHeadersOnly) {
  ScriptedServer target([](const ScriptedRequest&) { return ScriptedReply::ok(maven_metadata({"6.6.6"})); });
  ScriptedServer server([&](const ScriptedRequest& req) {
    if (req.target == "/corp/maven/com/corp/lib/maven-metadata.xml")
      return ScriptedReply::ok(maven_metadata({"1.0.0", "1.1.0"}));
    if (req.target == "/moved/com/corp/lib/maven-metadata.xml")
      return ScriptedReply::redirect(302, target.url("/com/corp/lib/maven-metadata.xml"));
    if (req.target == "/latin1/com/corp/lib/maven-metadata.xml")
      return ScriptedReply::ok("<metadata><version>1.0\xe9</version></metadata>");
    if (req.target == "/public/com/corp/lib/maven-metadata.xml")
      return ScriptedReply::ok(maven_metadata({"1.2.0"}));
    return ScriptedReply::status_only(404);
  });
  ToolRegistry r = registry_on(server);
  // maven_repositories maps a literal repository URL to the headers sent to it; /latin1 is
  // allowlisted with no headers.
  r.maven_repositories[server.url("/corp/maven")] = {{"Authorization", "Bearer corp-secret"}};
  r.maven_repositories[server.url("/moved")] = {{"Authorization", "Bearer moved-secret"}};
  r.maven_repositories[server.url("/latin1")] = {};
  const std::vector<std::string> pub = {server.url("/public")};

  gradle::GradleDeclaration d = tool_declaration("com.corp:lib", "1.0.0", DependencySection::Maven);
  // The declared trailing slash still matches the corp entry; the versions are corp's two followed
  // by public's one.
  d.repositories = {server.url("/corp/maven/"), server.url("/public")};
  auto ok = resolve(r, d, pub);
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  EXPECT_EQ(*ok, (Strings{"1.0.0", "1.1.0", "1.2.0"}));
  // Only requests under /corp/ carry the header; the public repository gets none, though it is
  // asked in the same lookup.
  for (const auto& req : server.received()) {
    if (req.target.starts_with("/corp/")) {
      EXPECT_EQ(req.header("authorization"), "Bearer corp-secret");
    } else {
      EXPECT_FALSE(req.header("authorization").has_value()) << req.target;
    }
  }

  // A redirect is a failure; its target is never asked, with or without the header.
  d.repositories = {server.url("/moved"), server.url("/public")};
  auto moved = resolve(r, d, pub);
  ASSERT_FALSE(moved.has_value());
  // The 302 fails the whole lookup even though /public would have answered.
  EXPECT_EQ(moved.error().display(), "registry lookup failed for package `com.corp:lib`: HTTP 302 Found");
  EXPECT_EQ(target.requests(), 0u);

  d.repositories = {server.url("/latin1")};
  auto latin1 = resolve(r, d, pub);
  ASSERT_FALSE(latin1.has_value());
  // A body that fails UTF-8 validation is refused as a whole, not read with the bad version
  // dropped.
  EXPECT_EQ(latin1.error().display(),
            "registry lookup failed for package `com.corp:lib`: non-UTF-8 Maven metadata");
}

}  // namespace
}  // namespace quillrake::tools
