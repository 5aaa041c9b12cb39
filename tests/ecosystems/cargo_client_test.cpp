/*
 * Exercises the crates registry client end to end against a scripted document server. Each test
 * builds a Registry serving fixed bodies, creates a client with new_cargo_client, and runs
 * lookup_crate_versions through block_on or when_all. It then checks the VersionLookup or the
 * error text against the server's request log. dep builds the declaration rows: a registry name
 * marks a renamed crate and a path version marks a local one. kSerde is the shared answer, whose
 * five entries cover a yanked release, a pre-release, build metadata and an unparsable number. The
 * tests also check one fetch per crate, that all ten permits come back, and which log events a
 * lookup emits.
 */
#include "ecosystems/cargo/cargo_client.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ecosystems/cargo_registry_support.hpp"
#include "ecosystems/registry_test_support.hpp"

namespace cargo = quillrake::cargo;
using namespace quillrake::test;

namespace {

// Builds one row of the Dependencies section. registry_name is set only for a renamed dependency.
// path_version is set only for a local crate, whose version then comes from that value rather than
// from a request, as PathDependenciesAndRenamedCrates shows.
DependencyDeclaration dep(std::string name, std::string current = "1.0.0",
                          std::optional<std::string> registry_name = std::nullopt,
                          std::optional<std::string> path_version = std::nullopt) {
  // Designated initializers must follow the members' declaration order, so path_version stays
  // before section and registry_name even though the parameters come in another order.
  return {.name = std::move(name),
          .current = std::move(current),
          .path_version = std::move(path_version),
          .section = qc::DependencySection::Dependencies,
          .registry_name = std::move(registry_name)};
}

// The registry's API, its documents given by request path.
struct Registry : DocumentServer {
  // Documents are keyed by full request path, while base() already ends in /api/v1. The fetch
  // event's URL is base() + "/crates/serde/versions", and the served key is
  // "/api/v1/crates/serde/versions".
  explicit Registry(std::map<std::string, ScriptedReply> documents)
      : DocumentServer(std::move(documents), "/api/v1") {}
};

// Runs one lookup to completion synchronously; the default level is Latest.
cargo::CargoLookupResult lookup(const cargo::CargoClient& client, DependencyDeclaration d,
                                TargetLevel level = TargetLevel::Latest) {
  return async::block_on(cargo::lookup_crate_versions(client, std::move(d), level));
}

// Traced through the first test: the yanked 1.0.201 and the unparsable "1.0" drop out, leaving
// three available, which gives the total 5, yanked 1, available 3 of the trace event. Of those
// three, 1.0.200 is the greatest stable one, since 1.0.199+git.5 is lower and 1.1.0-rc.1 is a
// pre-release.
const std::string kSerde =
    cargo_versions_document("serde", {
                                         {"1.0.200", false, "2024-05-01T10:00:00.000000+00:00"},
                                         {"1.0.201", true, "2024-05-02T10:00:00.000000+00:00"},
                                         {"1.1.0-rc.1", false, "2024-06-01T10:00:00.000000+00:00"},
                                         {"1.0.199+git.5", false, "2024-04-01T10:00:00.000000+00:00"},
                                         {"1.0", false, "2024-07-01T10:00:00.000000+00:00"},
                                     });

class CargoClientTest : public WithoutProxies {};

}  // namespace

TEST_F(CargoClientTest, LooksUpTheCrateUnderTheTrimmedBase) {
  Registry registry({{"/api/v1/crates/serde/versions", ScriptedReply::ok(kSerde)}});
  // The three trailing slashes are removed from the base, so request paths have no empty segments
  // and client.base() equals the server's base.
  auto client = cargo::new_cargo_client(registry.base() + "///", loopback_metadata());
  EXPECT_EQ(client.base(), registry.base());

  // Patch from 1.0.100 keeps 1.0.x, so the greatest stable 1.0.x, 1.0.200, is both latest and
  // selected.
  auto result = lookup(client, dep("serde", "1.0.100"), TargetLevel::Patch);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, (VersionLookup{.latest = "1.0.200", .selected = "1.0.200"}));
  // Newest goes by publication time: the unparsable "1.0" and the yanked entry do not count.
  auto newest = lookup(client, dep("serde", "1.0.100"), TargetLevel::Newest);
  ASSERT_TRUE(newest);
  // 1.1.0-rc.1 is dated after 1.0.200 and 1.0.199+git.5, so Newest picks it even though it is a
  // pre-release.
  EXPECT_EQ(newest->selected, "1.1.0-rc.1");
  // The answer of the run is reused: one request for both lookups.
  EXPECT_EQ(registry.server().count("/api/v1/crates/serde/versions"), 1u);
  auto requests = registry.server().received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("user-agent"), "quillrake/0.3.0");
  // All ten permits are back once both lookups have finished.
  EXPECT_EQ(client.available_permits(), 10u);
}

TEST_F(CargoClientTest, PathDependenciesAndRenamedCrates) {
  Registry registry({{"/api/v1/crates/real-crate/versions", ScriptedReply::ok(kSerde)},
                     {"/api/v1/crates/Capital_Name/versions", ScriptedReply::ok(kSerde)}});
  auto client = cargo::new_cargo_client(registry.base(), loopback_metadata());

  for (TargetLevel level : {TargetLevel::Patch, TargetLevel::Newest}) {
    // With a path version, both levels return it unchanged as latest and selected, whatever the
    // current requirement says.
    auto local = lookup(client, dep("local", "0.4", std::nullopt, "0.4.2"), level);
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, (VersionLookup{.latest = "0.4.2", .selected = "0.4.2"}));
  }
  // The local crate's version is written into the manifest: one that is no version is reported.
  for (const char* bad : {"", "0.4", "latest"}) {
    // An empty string, a two-part number and a word all fail the semantic-version check, and the
    // error names the row.
    auto broken = lookup(client, dep("local", "0.4", std::nullopt, bad));
    ASSERT_FALSE(broken) << bad;
    EXPECT_TRUE(broken.error().display().starts_with(
        "registry lookup failed for package `local`: the local crate's version is not a semantic version: "))
        << broken.error().display();
  }
  // No path-dependency lookup reaches the server, whether it succeeds or fails.
  EXPECT_EQ(registry.server().requests(), 0u);

  // A renamed dependency is asked for under its registry name; failures still name the row.
  auto renamed = lookup(client, dep("alias", "1.0.0", "real-crate"));
  ASSERT_TRUE(renamed) << renamed.error().display();
  EXPECT_EQ(renamed->latest, "1.0.200");
  // Upper case and underscores are allowed in a crate name, and the request path keeps the name as
  // written.
  auto capital = lookup(client, dep("Capital_Name"));
  ASSERT_TRUE(capital) << capital.error().display();
  auto missing = lookup(client, dep("alias2", "1.0.0", "gone"));
  ASSERT_FALSE(missing);
  // The failure is reported under the row's name alias2, while the single request went to the
  // registry name gone.
  EXPECT_EQ(missing.error().display(), "registry lookup failed for package `alias2`: HTTP 404 Not Found");
  EXPECT_EQ(registry.server().count("/api/v1/crates/gone/versions"), 1u);
}

TEST_F(CargoClientTest, NamesThatAreNotCrateNamesNeverReachAUrl) {
  Registry registry({});
  auto client = cargo::new_cargo_client(registry.base(), loopback_metadata());
  struct Case {
    DependencyDeclaration d;
    std::string shown;
  };
  // The refusal message shows whichever name would be requested: for the renamed rows that is the
  // registry name (x/../../y, or the empty string), not the row's own name. The 65-character name
  // is one past the limit, and in the last row a byte that cannot be shown plainly appears
  // escaped.
  const Case cases[] = {
      {dep("../../admin"), "\"../../admin\""},
      {dep("a?x=1"), "\"a?x=1\""},
      {dep("evil", "1", "x/../../y"), "\"x/../../y\""},
      {dep("alias", "1", ""), "\"\""},
      {dep(std::string(65, 'a')), "\"" + std::string(65, 'a') + "\""},
      {dep("bad\x1b[2J"), "\"bad\\u{1b}[2J\""},
  };
  for (const Case& c : cases) {
    expect_refused(lookup(client, c.d), c.d.name,
                   "invalid crate name: " + c.shown +
                       " (only ASCII letters, digits, `-` and `_`, at most 64 characters); preserved");
  }
  // Every refusal happens before any request is made.
  EXPECT_EQ(registry.server().requests(), 0u);
}

TEST_F(CargoClientTest, AnswersThatDoNotDecodeFailForTheirDeclarationOnly) {
  // Seven bodies that each break the decoder in a different way: non-JSON text, a missing field, a
  // duplicated field, null in place of the list, trailing content, a number where text is needed,
  // and the shared document cut in half.
  const std::vector<UndecodableAnswer> cases = {
      {"not-json", "<html>busy</html>", "failed to parse response: "},
      {"no-yanked", R"({"versions":[{"num":"1.0.0"}]})",
       "failed to parse response: missing field `yanked` at line 1 column 28"},
      {"twice", R"({"versions":[{"num":"1.0.0","num":"1.0.1","yanked":false}]})",
       "failed to parse response: duplicate field `num`"},
      {"null-versions", R"({"versions":null})", "failed to parse response: "},
      {"trailing", R"({"versions":[]} [])", "failed to parse response: "},
      {"wrong-type", R"({"versions":[{"num":1,"yanked":false}]})", "failed to parse response: "},
      {"cut", kSerde.substr(0, kSerde.size() / 2), "failed to parse response: "},
  };
  std::map<std::string, ScriptedReply> documents;
  for (const auto& c : cases)
    documents["/api/v1/crates/" + c.package + "/versions"] = ScriptedReply::ok(c.body);
  documents["/api/v1/crates/good/versions"] = ScriptedReply::ok(kSerde);
  Registry registry(std::move(documents));
  auto client = cargo::new_cargo_client(registry.base(), loopback_metadata());

  std::vector<async::Task<cargo::CargoLookupResult>> tasks;
  for (const auto& c : cases)
    tasks.push_back(cargo::lookup_crate_versions(client, dep(c.package), TargetLevel::Latest));
  tasks.push_back(cargo::lookup_crate_versions(client, dep("good"), TargetLevel::Latest));
  // All eight lookups run together. Each failure stays in its own result slot, and the good crate
  // still resolves.
  auto results = async::block_on(async::when_all(std::move(tasks)));
  ASSERT_EQ(results.size(), cases.size() + 1);
  expect_undecodable(results, cases);
  ASSERT_TRUE(results.back());
  EXPECT_EQ(results.back()->latest, "1.0.200");
  // Every permit is returned, including those of the failed lookups.
  EXPECT_EQ(client.available_permits(), 10u);
}

TEST_F(CargoClientTest, EmptyAndAllYankedAnswersAreNoFailure) {
  Registry registry(
      {{"/api/v1/crates/empty/versions", ScriptedReply::ok(R"({"versions":[],"meta":{"total":0}})")},
       {"/api/v1/crates/yanked/versions",
        ScriptedReply::ok(cargo_versions_document("yanked", {{"1.0.0", true, "2024-01-01T00:00:00Z"}}))}});
  auto client = cargo::new_cargo_client(registry.base(), loopback_metadata());
  // Neither an empty list nor a list whose only entry is yanked is an error. At each level the
  // result is the default VersionLookup, with no latest and no selected version.
  for (const char* crate : {"empty", "yanked"}) {
    for (TargetLevel level : {TargetLevel::Newest, TargetLevel::Latest, TargetLevel::Greatest}) {
      auto result = lookup(client, dep(crate), level);
      ASSERT_TRUE(result) << crate;
      EXPECT_EQ(*result, VersionLookup{}) << crate;
    }
  }
}

TEST_F(CargoClientTest, AtMostTenLookupsInFlightAndOneRequestPerCrate) {
  std::map<std::string, ScriptedReply> documents;
  // Fourteen distinct crates, each with the single stable version 1.2.3.
  for (int i = 0; i < 14; ++i) {
    std::string crate = "crate" + std::to_string(i);
    documents["/api/v1/crates/" + crate + "/versions"] =
        ScriptedReply::ok(cargo_versions_document(crate, {{"1.2.3", false, "2024-01-01T00:00:00Z"}}));
  }
  Registry registry(std::move(documents));
  registry.server().hold();
  auto client = cargo::new_cargo_client(registry.base(), loopback_metadata());

  std::vector<async::Task<cargo::CargoLookupResult>> tasks;
  for (int i = 0; i < 14; ++i) {
    tasks.push_back(
        cargo::lookup_crate_versions(client, dep("crate" + std::to_string(i)), TargetLevel::Latest));
  }
  // The same crate twice more: they wait on the shared fetches instead of asking again.
  tasks.push_back(cargo::lookup_crate_versions(client, dep("crate0"), TargetLevel::Latest));
  tasks.push_back(cargo::lookup_crate_versions(client, dep("crate13"), TargetLevel::Latest));
  // at_the_limit receives the expected limit of ten together with the combined task, and the
  // sixteen results come back in task order.
  auto results = at_the_limit(client, registry.server(), 10, async::when_all(std::move(tasks)));
  std::size_t ok = 0;
  for (const auto& r : results) ok += r.has_value() && r->latest == "1.2.3";
  EXPECT_EQ(ok, 16u);
  // Sixteen lookups succeed from fourteen requests, because the repeated crate0 and crate13 use
  // the fetches already made for them.
  EXPECT_EQ(registry.server().requests(), 14u);
}

TEST_F(CargoClientTest, EmitsItsEvents) {
  Registry registry({{"/api/v1/crates/serde/versions", ScriptedReply::ok(kSerde)}});
  auto client = cargo::new_cargo_client(registry.base(), loopback_metadata());
  EventRecorder recorder;
  // Minor with current ^1.0.100 keeps 1.x, so the selection is 1.0.200; 1.1.0-rc.1 is left out as
  // a pre-release.
  auto result = lookup(client, dep("serde", "^1.0.100"), TargetLevel::Minor);
  (void)lookup(client, dep("local", "1", std::nullopt, "1.0.0"));  // logs nothing
  recorder.stop();
  ASSERT_TRUE(result);
  const std::vector<LogEvent>& events = recorder.events();

  // All three events come from the serde lookup: the fetch, the version counts, and the
  // resolution.
  ASSERT_EQ(events.size(), 3u);
  for (const LogEvent& e : events) EXPECT_EQ(e.target, "quillrake_rust::registry");
  EXPECT_EQ(events[0].level, qc::log::Level::Debug);
  EXPECT_EQ(events[0].message, "fetching crate versions");
  // Field values are recorded as rendered text: strings in double quotes, the selection wrapped as
  // Some(...), and counts bare.
  EXPECT_EQ(events[0].fields,
            (std::map<std::string, std::string>{
                {"crate_name", "\"serde\""}, {"url", "\"" + registry.base() + "/crates/serde/versions\""}}));
  EXPECT_EQ(events[1].level, qc::log::Level::Trace);
  EXPECT_EQ(events[1].message, "fetched version list");
  EXPECT_EQ(events[1].fields,
            (std::map<std::string, std::string>{
                {"crate_name", "\"serde\""}, {"total", "5"}, {"yanked", "1"}, {"available", "3"}}));
  EXPECT_EQ(events[2].level, qc::log::Level::Debug);
  EXPECT_EQ(events[2].message, "resolved version");
  EXPECT_EQ(events[2].fields, (std::map<std::string, std::string>{{"crate_name", "\"serde\""},
                                                                  {"current", "\"^1.0.100\""},
                                                                  {"selected", "Some(\"1.0.200\")"},
                                                                  {"target", "minor"}}));
}
