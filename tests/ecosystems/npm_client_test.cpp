/*
 * Tests the npm registry client against a scripted local registry. It covers name escaping and
 * validation, version sorting and the newest-by-publish-time choice, and the request shape: a URL
 * under the trimmed base, with an Accept header choosing the abbreviated or the complete document.
 * It also checks version selection per target level, decoding failures confined to their own
 * declaration, one request per document per run through a shared metadata fetcher, at most ten
 * fetches in flight, and the log events emitted. Registry builds both document forms from
 * NpmDocument values and serves them by Accept header, with raw replies overriding chosen paths.
 * lookup and pointers turn single and batch calls into blocking calls.
 */
#include "ecosystems/npm/npm_client.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ecosystems/npm_registry_support.hpp"
#include "ecosystems/registry_test_support.hpp"

namespace npm = quillrake::npm;
using namespace quillrake::test;

namespace {

// A declaration in the Dependencies section; the current range defaults to "^1.0.0".
DependencyDeclaration dep(std::string name, std::string current = "^1.0.0") {
  return declared(std::move(name), std::move(current), qc::DependencySection::Dependencies);
}

// A prefix test, so an Accept value with parameters after the media type still counts as a request
// for the abbreviated form.
bool asks_for_abbreviated(const ScriptedRequest& r) {
  return r.header("accept").value_or("").starts_with("application/vnd.npm.install-v1+json");
}

// A registry that answers each package path with the abbreviated or the complete document, as the
// request's Accept header asks; raw replies are served whatever is asked. Anything else is 404.
class Registry {
 public:
  // Members are built in declaration order and server_ is declared last, so the maps and raw
  // replies exist before the handler that reads them through this can run.
  explicit Registry(std::vector<NpmDocument> documents, std::map<std::string, ScriptedReply> raw = {})
      : raw_(std::move(raw)), server_([this](const ScriptedRequest& r) { return answer(r); }) {
    for (const NpmDocument& d : documents) {
      // Keys are "/" plus the escaped name, the same form as the request target once "/registry"
      // is removed; "@types/node" becomes "/@types%2Fnode".
      std::string path = "/" + npm::escape_npm_name(d.name);
      abbreviated_[path] = npm_document(d, false);
      full_[path] = npm_document(d, true);
    }
  }

  // The base carries a "/registry" path, so the tests also show that the client keeps a base path.
  std::string base() const { return server_.url("/registry"); }
  ScriptedServer& server() { return server_; }

 private:
  ScriptedReply answer(const ScriptedRequest& request) {
    // This assumes every target begins with "/registry"; the clients are only ever given this
    // base.
    std::string path = request.target.substr(std::string("/registry").size());
    // A raw reply is served before the Accept header is looked at, so both document forms meet the
    // same body.
    if (auto it = raw_.find(path); it != raw_.end()) return it->second;
    auto& table = asks_for_abbreviated(request) ? abbreviated_ : full_;
    auto it = table.find(path);
    if (it == table.end()) return ScriptedReply::status_only(404);
    ScriptedReply reply = ScriptedReply::ok(it->second);
    // The Content-Type matches the form the request asked for.
    reply.headers.emplace_back("Content-Type", asks_for_abbreviated(request)
                                                   ? "application/vnd.npm.install-v1+json"
                                                   : "application/json");
    return reply;
  }
  std::map<std::string, std::string> abbreviated_, full_;
  std::map<std::string, ScriptedReply> raw_;
  ScriptedServer server_;
};

// What a batch lookup is given: the declarations where the caller keeps them.
std::vector<const DependencyDeclaration*> pointers(const std::vector<DependencyDeclaration>& declarations) {
  std::vector<const DependencyDeclaration*> out;
  for (const auto& d : declarations) out.push_back(&d);
  return out;
}

// Runs one lookup to completion at the given level, latest by default.
npm::NpmLookupResult lookup(const npm::NpmClient& client, DependencyDeclaration d,
                            TargetLevel level = TargetLevel::Latest) {
  return async::block_on(npm::lookup_npm_versions(client, std::move(d), level));
}

// "latest" is 4.17.21 although 5.0.0-rc.1 and the deprecated 4.18.0 are higher; times are out of
// version order; "not-a-version" and "v4.0.0" sit among the keys.
const NpmDocument kLodash{"lodash",
                          "4.17.21",
                          {
                              {"3.10.1", "2015-08-04T06:05:06.887Z"},
                              {"4.0.0", "2016-01-12T23:06:45.542Z"},
                              {"4.17.20", "2020-08-13T16:53:54.152Z"},
                              {"4.17.21", "2021-02-20T15:42:16.891Z"},
                              {"4.18.0", "2020-01-01T00:00:00.000Z", "this release is broken"},
                              {"5.0.0-rc.1", "2019-06-01T00:00:00.000Z"},
                              {"not-a-version", "2030-01-01T00:00:00.000Z"},
                          },
                          "5.0.0-rc.1"};

// 20.12.7 has no publish time, so only 20.11.5 carries one.
const NpmDocument kTypesNode{
    "@types/node", "20.12.7", {{"20.11.5", "2024-01-20T00:00:00.000Z"}, {"20.12.7"}}};

// Every network test in this fixture runs with proxies cleared.
class NpmClientTest : public WithoutProxies {};

}  // namespace

TEST(NpmNames, ScopedNamesHaveTheirFirstSlashEscaped) {
  // Only the slash right after a scope is encoded; "@a/b/c" keeps its second slash, and names
  // without a slash pass through unchanged.
  EXPECT_EQ(npm::escape_npm_name("@types/node"), "@types%2Fnode");
  EXPECT_EQ(npm::escape_npm_name("left-pad"), "left-pad");
  EXPECT_EQ(npm::escape_npm_name("@a/b/c"), "@a%2Fb/c");
  EXPECT_EQ(npm::escape_npm_name("JSONStream"), "JSONStream");
  EXPECT_EQ(npm::escape_npm_name("@scope"), "@scope");
}

TEST(NpmNames, OnlyRegistryNamesAreValid) {
  for (std::string_view name : {"left-pad", "@types/node", "JSONStream", "lodash.merge", "@babel/core", "a",
                                "socket.io", "@scope/a.b_c~d!e*f'g(h)", "x1"}) {
    EXPECT_TRUE(npm::is_valid_npm_package_name(name)) << name;
  }
  // 215 characters is one over the limit; 214 is accepted below.
  std::string long_name(215, 'a');
  for (std::string_view name : std::vector<std::string_view>{
           "", ".hidden", "_private", "..", "@scope", "@scope/", "@/name", "@a/b/c", "a/b", "a b", "a?b",
           "a#b", "a%2Fb", "caf\xC3\xA9", "bad\x1b[2J", "a\\b", "a:b", std::string_view(long_name)}) {
    EXPECT_FALSE(npm::is_valid_npm_package_name(name)) << name;
  }
  EXPECT_TRUE(npm::is_valid_npm_package_name(std::string(214, 'a')));
}

TEST(NpmVersions, SortedCandidatesAndNewestByPublishTime) {
  // Texts that do not parse are dropped, and so is the two-part "1.2", while "v0.9.0" is read as
  // 0.9.0.
  std::vector<std::string> keys = {"1.10.0", "1.2.0", "not-a-version", "1.2.0-beta.1",
                                   "v0.9.0", "1.2",   "2.0.0+build.1"};
  auto sorted = npm::npm_versions_sorted(keys);
  std::vector<std::string> texts;
  for (const auto& v : sorted) texts.push_back(v.to_string_without_build());
  // The order compares numerically, so 1.10.0 follows 1.2.0 and a pre-release precedes its
  // release; build metadata is not shown.
  EXPECT_EQ(texts, (std::vector<std::string>{"0.9.0", "1.2.0-beta.1", "1.2.0", "1.10.0", "2.0.0"}));

  auto info = qe::parse_npm_package_info(
      R"({"versions":{"1.0.0":{},"1.1.0":{},"2.0.0":{}},)"
      R"("time":{"created":"2030-01-01T00:00:00.000Z","1.0.0":"2024-03-01T00:00:00.000Z",)"
      R"("1.1.0":"2024-03-01T00:00:00.000Z","2.0.0":"2023-01-01T00:00:00.000Z"}})");
  ASSERT_TRUE(info);
  // The candidates are the parsed document's version keys, sorted.
  auto candidates = npm::npm_versions_sorted(*info->versions);
  // Equal times: the higher version; "created" is not a version.
  EXPECT_EQ(npm::newest_npm_version(*info, candidates), "1.1.0");
  // No time for any candidate: the greatest.
  auto no_time = qe::parse_npm_package_info(R"({"versions":{"1.0.0":{},"2.0.0":{}},"time":{"1.0.0":17}})");
  ASSERT_TRUE(no_time);
  EXPECT_EQ(npm::newest_npm_version(*no_time, npm::npm_versions_sorted(*no_time->versions)), "2.0.0");
  // No candidates yields no version.
  EXPECT_EQ(npm::newest_npm_version(*no_time, {}), std::nullopt);
}

TEST_F(NpmClientTest, RequestsTheDocumentUnderTheTrimmedBaseWithTheRightAccept) {
  Registry registry({kLodash, kTypesNode});
  // The base is given with extra trailing slashes; the client trims them, as the check below
  // shows.
  auto client = npm::new_npm_client(registry.base() + "//", loopback_metadata());
  EXPECT_EQ(client.base(), registry.base());

  auto types = lookup(client, dep("@types/node", "^20.11.5"));
  ASSERT_TRUE(types) << types.error().display();
  EXPECT_EQ(*types, (VersionLookup{.latest = "20.12.7", .selected = "20.12.7"}));
  auto latest = lookup(client, dep("lodash", "^4.17.0"));
  ASSERT_TRUE(latest) << latest.error().display();
  // The Minor lookup reuses the abbreviated lodash document already fetched, so no request is
  // added.
  auto again = lookup(client, dep("lodash", "~4.0.0"), TargetLevel::Minor);
  ASSERT_TRUE(again);
  // Newest needs publish times, which only the complete document has; it is fetched once with an
  // Accept of application/json.
  auto newest = lookup(client, dep("lodash", "^4.17.0"), TargetLevel::Newest);
  ASSERT_TRUE(newest) << newest.error().display();

  auto requests = registry.server().received();
  ASSERT_EQ(requests.size(), 3u);  // the second abbreviated fetch of lodash is shared
  EXPECT_EQ(requests[0].target, "/registry/@types%2Fnode");
  EXPECT_EQ(requests[1].target, "/registry/lodash");
  EXPECT_EQ(requests[2].target, "/registry/lodash");
  for (std::size_t i = 0; i < 2; ++i) {
    // The two abbreviated fetches send the client's abbreviated Accept value.
    EXPECT_EQ(requests[i].header("accept"), std::string(npm::kNpmAbbreviatedAccept));
  }
  EXPECT_EQ(requests[2].header("accept"), "application/json");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("user-agent"), "quillrake/0.3.0");
    // Exactly one Accept header on each request, never a list of alternatives.
    EXPECT_EQ(r.header_count("accept"), 1u);
  }
  // Ten permits are free after the lookups, so every fetch returned its permit.
  EXPECT_EQ(client.available_permits(), 10u);
}

TEST_F(NpmClientTest, SelectsPerTargetLevel) {
  const std::string kNoStable = "dist-tag `stable` is not published for this package";
  // One package has no latest dist-tag, one has only a version key that does not parse, and one
  // has no publish times.
  const NpmDocument no_latest{"untagged", std::nullopt, {{"1.0.0"}, {"1.1.0"}}};
  const NpmDocument only_junk{"junk", "1.0.0", {{"not-a-version", "2024-01-01T00:00:00.000Z"}}};
  const NpmDocument no_time{"timeless", "2.0.0", {{"1.0.0"}, {"2.0.0"}, {"2.1.0-beta.1"}}};
  Registry registry({kLodash, no_latest, only_junk, no_time});
  auto client = npm::new_npm_client(registry.base(), loopback_metadata());
  struct Case {
    std::string name;
    std::string current;
    TargetLevel level;
    VersionLookup expected;
  };
  // For example, "^4.0.0" at minor picks 4.18.0 although it is deprecated, "^3.0.0" stays within 3
  // at 3.10.1, and "^6.0.0" matches no version.
  const std::vector<Case> cases = {
      // dist-tags.latest as sent, even below the highest stable version (the deprecated 4.18.0).
      {"lodash", "^3.10.1", TargetLevel::Latest, {"4.17.21", "4.17.21"}},
      {"lodash", "next", TargetLevel::Latest, {"4.17.21", "4.17.21"}},
      // A pre-release current scans the list: a pre-release of its own triple or a stable version.
      {"lodash", "5.0.0-rc.0", TargetLevel::Latest, {"4.17.21", "5.0.0-rc.1"}},
      {"lodash", "~4.17.0", TargetLevel::Patch, {"4.17.21", "4.17.21"}},
      {"lodash", "^4.0.0", TargetLevel::Minor, {"4.17.21", "4.18.0"}},
      {"lodash", "^3.0.0", TargetLevel::Minor, {"4.17.21", "3.10.1"}},
      {"lodash", "^6.0.0", TargetLevel::Minor, {"4.17.21", std::nullopt}},
      {"lodash", "^4.0.0", TargetLevel::Greatest, {"4.17.21", "5.0.0-rc.1"}},
      // A range starts "patch" from the highest release it admits (the deprecated 4.18.0 is one); a
      // dist-tag has no level to stay within and is looked up as at "latest", while a text with a
      // digit that is no range selects nothing; "greatest" takes the last candidate.
      {"lodash", ">=4 <5", TargetLevel::Patch, {"4.17.21", "4.18.0"}},
      {"lodash", "next", TargetLevel::Patch, {"4.17.21", "4.17.21"}},
      {"lodash", "next", TargetLevel::Minor, {"4.17.21", "4.17.21"}},
      {"lodash", "beta2", TargetLevel::Minor, {"4.17.21", std::nullopt}},
      {"lodash", "~1.x.3", TargetLevel::Minor, {"4.17.21", std::nullopt}},
      {"lodash", "~4.x.3", TargetLevel::Minor, {"4.17.21", "4.18.0"}},
      {"lodash", ">=4 <5", TargetLevel::Greatest, {"4.17.21", "5.0.0-rc.1"}},
      // Newest by publish time: 4.17.21 is the most recent (the bogus key's time does not count).
      {"lodash", "^4.0.0", TargetLevel::Newest, {"4.17.21", "4.17.21"}},
      {"untagged", "^1.0.0", TargetLevel::Latest, {std::nullopt, std::nullopt}},
      {"untagged", "^1.0.0", TargetLevel::Minor, {std::nullopt, "1.1.0"}},
      {"junk", "^1.0.0", TargetLevel::Minor, {"1.0.0", "1.0.0"}},
      {"junk", "^1.0.0", TargetLevel::Newest, {"1.0.0", std::nullopt}},
      {"timeless", "^1.0.0", TargetLevel::Newest, {"2.0.0", "2.1.0-beta.1"}},
      // npm installs only a tag the registry publishes, by its exact name: any other has no version
      // to offer at any level, and says why.
      {"lodash", "stable", TargetLevel::Latest, {"4.17.21", std::nullopt, false, kNoStable}},
      {"lodash", "stable", TargetLevel::Patch, {"4.17.21", std::nullopt, false, kNoStable}},
      {"lodash", "stable", TargetLevel::Newest, {"4.17.21", std::nullopt, false, kNoStable}},
      {"lodash", " stable ", TargetLevel::Minor, {"4.17.21", std::nullopt, false, kNoStable}},
      {"lodash",
       "Latest",
       TargetLevel::Latest,
       {"4.17.21", std::nullopt, false, "dist-tag `Latest` is not published for this package"}},
      {"lodash",
       "NEXT",
       TargetLevel::Latest,
       {"4.17.21", std::nullopt, false, "dist-tag `NEXT` is not published for this package"}},
      {"untagged",
       "next",
       TargetLevel::Latest,
       {std::nullopt, std::nullopt, false, "dist-tag `next` is not published for this package"}},
      {"timeless",
       "next",
       TargetLevel::Minor,
       {"2.0.0", std::nullopt, false, "dist-tag `next` is not published for this package"}},
  };
  for (const Case& c : cases) {
    // Each case must succeed; the failure texts below are part of the expected value, not errors.
    auto result = lookup(client, dep(c.name, c.current), c.level);
    ASSERT_TRUE(result) << c.name << " " << c.current << ": " << result.error().display();
    EXPECT_EQ(*result, c.expected) << c.name << " " << c.current << " " << qc::display_target_level(c.level)
                                   << " -> " << result->latest.value_or("-") << " "
                                   << result->selected.value_or("-");
  }
}

TEST_F(NpmClientTest, NamesThatAreNotPackageNamesNeverReachAUrl) {
  Registry registry({kLodash});
  auto client = npm::new_npm_client(registry.base(), loopback_metadata());
  // The rule text follows the quoted name in every refusal.
  const std::string rule =
      " (`name` or `@scope/name` of URL-safe characters, at most 214 characters, not starting with `.` or "
      "`_`); preserved";
  for (std::string name : {"../../-/user/org.couchdb.user:admin", "a?write=true", "@scope/a/../b", "#x", "",
                           "lodash ", "re act", "@scope/"}) {
    expect_refused(lookup(client, dep(name)), name, "invalid npm package name: \"" + name + "\"" + rule);
  }
  // A control character is shown escaped in the message, so it is never printed raw.
  expect_refused(lookup(client, dep("bad\x1b[2J")), "bad\x1b[2J",
                 "invalid npm package name: \"bad\\u{1b}[2J\"" + rule);
  // Not one refused name reached the registry.
  EXPECT_EQ(registry.server().requests(), 0u);
}

TEST_F(NpmClientTest, AnswersThatDoNotDecodeFailForTheirDeclarationOnly) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"html", ScriptedReply::ok("<html>Service Unavailable</html>"), "failed to parse response: "},
      {"array-versions", ScriptedReply::ok(R"({"dist-tags":{"latest":"1.0.0"},"versions":["1.0.0"]})"),
       "failed to parse response: invalid type: sequence, expected a JSON object whose keys are version "
       "strings"},
      {"tags-string", ScriptedReply::ok(R"({"dist-tags":"1.0.0","versions":{}})"),
       "failed to parse response: invalid type: string \"1.0.0\", expected struct DistTags"},
      {"top-level", ScriptedReply::ok(R"("lodash")"), "failed to parse response: invalid type: string"},
      {"short-array", ScriptedReply::ok(R"([{"latest":"1.0.0"}])"),
       "failed to parse response: invalid length 1, expected struct NpmPackageInfo with 3 elements"},
      {"latest-number", ScriptedReply::ok(R"({"dist-tags":{"latest":1},"versions":{}})"),
       "failed to parse response: invalid type: integer `1`"},
      {"twice", ScriptedReply::ok(R"({"dist-tags":{},"dist-tags":{},"versions":{}})"),
       "failed to parse response: duplicate field `dist-tags`"},
      {"trailing", ScriptedReply::ok(R"({"versions":{}} x)"),
       "failed to parse response: trailing characters"},
      {"cut", ScriptedReply::ok(npm_document(kLodash, false).substr(0, 300)),
       "failed to parse response: EOF"},
      {"empty", ScriptedReply::ok(""), "failed to parse response: EOF while parsing a value"},
      {"gone", ScriptedReply::status_only(404), "HTTP 404 Not Found"},
      {"busy", ScriptedReply::status_only(503), "HTTP 503 Service Unavailable"},
  };
  std::map<std::string, ScriptedReply> raw;
  std::vector<DependencyDeclaration> batch;
  for (const Case& c : cases) {
    raw["/" + c.name] = c.reply;
    batch.push_back(dep(c.name));
  }
  // A lodash that succeeds is placed at position 3 among the failures, to show that their failures
  // do not spill over onto it.
  batch.insert(batch.begin() + 3, dep("lodash", "^4.0.0"));
  Registry registry({kLodash}, std::move(raw));
  auto client = npm::new_npm_client(registry.base(), loopback_metadata());

  // Both a level that reads the abbreviated document and one that reads the complete one meet the
  // same raw bodies.
  for (TargetLevel level : {TargetLevel::Latest, TargetLevel::Newest}) {
    auto results = async::block_on(npm::lookup_npm_packages(client, pointers(batch), level));
    ASSERT_EQ(results.size(), batch.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      // Each result carries its position in the batch.
      EXPECT_EQ(results[i].first, i);
      const auto& result = results[i].second;
      if (batch[i].name == "lodash") {
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->selected, "4.17.21");
        continue;
      }
      // Positions after the inserted lodash are one past their case; position 4, for example, maps
      // back to cases[3], "top-level".
      const Case& c = cases[i < 3 ? i : i - 1];
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind(), qc::CoreError::Kind::RegistryLookup);
      EXPECT_EQ(result.error().package(), c.name);
      // Details are checked only by prefix, as the decoder's message may go on past the part
      // given.
      EXPECT_TRUE(result.error().detail().starts_with(c.detail)) << c.name << ": " << result.error().detail();
    }
  }
  // A document without any of the read keys is an answer, not an error.
  Registry bare({}, {{"/bare", ScriptedReply::ok(R"({"name":"bare","error":"not found"})")}});
  auto bare_client = npm::new_npm_client(bare.base(), loopback_metadata());
  for (TargetLevel level : {TargetLevel::Latest, TargetLevel::Patch, TargetLevel::Newest}) {
    // Every level gives the same empty lookup for a document without versions or dist-tags.
    auto result = lookup(bare_client, dep("bare"), level);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, VersionLookup{});
  }
}

namespace {

// Fills the fetcher's table with kept failures: no later body gets an entry, so none is kept.
async::Task<void> fill_table(qc::MetadataClient metadata, std::string base) {
  std::vector<async::Task<std::expected<qc::SharedBytes, qc::CoreError>>> fetches;
  // Each fetch asks for a path the registry answers with 404; one per table entry is enough to
  // fill the table.
  for (std::size_t i = 0; i < qc::kMetadataMaxEntries; ++i)
    fetches.push_back(
        qc::fetch_shared_metadata(metadata, base + "/gone-" + std::to_string(i), "gone", {}, 1024));
  // All fetches are awaited together before returning.
  co_await async::when_all(std::move(fetches));
}

}  // namespace

// Checks that each document is requested once per run even after the fetcher's table is full.
TEST_F(NpmClientTest, ADocumentIsRequestedOncePerRunThoughItsBodyIsNotKept) {
  Registry registry({kLodash});
  qc::MetadataClient metadata = loopback_metadata();
  async::block_on(fill_table(metadata, registry.base()));
  // The precondition: the table is already full before any lodash request is sent.
  ASSERT_EQ(metadata.entry_count(), qc::kMetadataMaxEntries);

  // One manifest after another, and a second client on the same fetcher, as the tool pins have.
  auto client = npm::new_npm_client(registry.base(), metadata);
  // A second client on the same fetcher shares its requests with the first.
  auto pins = npm::new_npm_client(registry.base(), metadata);
  auto first = lookup(client, dep("lodash", "^4.0.0"));
  auto minor = lookup(client, dep("lodash", "~4.0.0"), TargetLevel::Minor);
  // A pinned "4.17.20" at latest resolves to the dist-tag version, 4.17.21.
  auto pinned = lookup(pins, dep("lodash", "4.17.20"));
  ASSERT_TRUE(first && minor && pinned);
  EXPECT_EQ(first->selected, "4.17.21");
  EXPECT_EQ(minor->selected, "4.18.0");
  EXPECT_EQ(pinned->selected, "4.17.21");
  // Three lookups from two clients sent one request between them.
  EXPECT_EQ(registry.server().count("/registry/lodash"), 1u);
  // The complete document is another document: read once too.
  ASSERT_TRUE(lookup(client, dep("lodash", "^4.0.0"), TargetLevel::Newest));
  ASSERT_TRUE(lookup(pins, dep("lodash", "^4.0.0"), TargetLevel::Newest));
  EXPECT_EQ(registry.server().count("/registry/lodash"), 2u);
}

// Checks that batches keep input order and never have more than ten fetches in flight.
TEST_F(NpmClientTest, BatchesKeepInputOrderAndAtMostTenFetchesAreInFlight) {
  std::vector<NpmDocument> docs;
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("pkg-" + std::to_string(i));
  for (const auto& n : names) docs.push_back({n, "1.2.3", {{"1.2.3", "2024-01-01T00:00:00.000Z"}}});
  Registry registry(std::move(docs));
  // The server holds its replies so that requests pile up, and the in-flight peak can be measured.
  registry.server().hold();
  auto client = npm::new_npm_client(registry.base(), loopback_metadata());

  std::vector<DependencyDeclaration> batch;
  for (const auto& n : names) batch.push_back(dep(n));
  batch.push_back(dep("missing"));  // the 31st fails on its own
  batch.push_back(dep(names[0]));   // asked twice: one request

  // at_the_limit drives the batch against the held server with a limit of ten.
  auto results = at_the_limit(client, registry.server(), 10,
                              npm::lookup_npm_packages(client, pointers(batch), TargetLevel::Latest));
  ASSERT_EQ(results.size(), 32u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].first, i);
    // Position 30 is the "missing" package, which fails on its own with a 404.
    if (i == 30) {
      ASSERT_FALSE(results[i].second);
      EXPECT_EQ(results[i].second.error().package(), "missing");
    } else {
      ASSERT_TRUE(results[i].second) << i;
      EXPECT_EQ(results[i].second->selected, "1.2.3");
    }
  }
  // 31 requests: thirty packages plus "missing"; the repeated pkg-0 shares its fetch.
  EXPECT_EQ(registry.server().requests(), 31u);

  // An empty batch returns no results and sends no request.
  auto none = async::block_on(npm::lookup_npm_packages(client, {}, TargetLevel::Latest));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(registry.server().requests(), 31u);
}

// Checks the log events of a fast-path lookup and of a full-list scan.
TEST_F(NpmClientTest, EmitsItsEvents) {
  Registry registry({kLodash, kTypesNode});
  auto client = npm::new_npm_client(registry.base(), loopback_metadata());
  EventRecorder recorder;
  auto fast = lookup(client, dep("@types/node", "^20.0.0"));
  // A pre-release current turns off the fast path, so the version list is scanned.
  auto scan = lookup(client, dep("lodash", "5.0.0-rc.0"), TargetLevel::Latest);
  // Recording stops before the checks, so only these two lookups' events are counted.
  recorder.stop();
  ASSERT_TRUE(fast);
  ASSERT_TRUE(scan);
  const std::vector<LogEvent>& events = recorder.events();

  using M = std::map<std::string, std::string>;
  // Three events per lookup: fetch, then the fast-path trace or the version-list trace, then the
  // resolved version.
  ASSERT_EQ(events.size(), 6u);
  for (const LogEvent& e : events) EXPECT_EQ(e.target, "quillrake_node::registry");
  EXPECT_EQ(events[0].level, qc::log::Level::Debug);
  EXPECT_EQ(events[0].message, "fetching package info");
  // String fields are recorded quoted, and optional values as Some(...).
  EXPECT_EQ(events[0].fields, (M{{"package", "\"@types/node\""},
                                 {"url", "\"" + registry.base() + "/@types%2Fnode\""},
                                 {"full", "false"}}));
  EXPECT_EQ(events[1].level, qc::log::Level::Trace);
  EXPECT_EQ(events[1].message, "fast path: using dist-tags.latest directly");
  EXPECT_EQ(events[1].fields, (M{{"package", "\"@types/node\""}, {"latest", "Some(\"20.12.7\")"}}));
  EXPECT_EQ(events[2].message, "resolved version");
  EXPECT_EQ(events[2].level, qc::log::Level::Debug);
  EXPECT_EQ(events[2].fields, (M{{"package", "\"@types/node\""},
                                 {"current", "\"^20.0.0\""},
                                 {"selected", "Some(\"20.12.7\")"},
                                 {"target", "latest"}}));
  EXPECT_EQ(events[3].message, "fetching package info");
  EXPECT_EQ(events[4].level, qc::log::Level::Trace);
  EXPECT_EQ(events[4].message, "fetched version list");
  // Six keys parse ("not-a-version" does not).
  EXPECT_EQ(events[4].fields, (M{{"package", "\"lodash\""},
                                 {"version_count", "6"},
                                 {"latest", "Some(\"4.17.21\")"},
                                 {"current_is_prerelease", "true"}}));
  // The scan picks the pre-release of the same release, 5.0.0-rc.1, over the dist-tag.
  EXPECT_EQ(events[5].fields, (M{{"package", "\"lodash\""},
                                 {"current", "\"5.0.0-rc.0\""},
                                 {"selected", "Some(\"5.0.0-rc.1\")"},
                                 {"target", "latest"}}));
}
