/*
 * Tests the PyPI client in two layers: the pure version choice over decoded project documents, and
 * the fetching client against a scripted local registry. Documents come from pypi_document and go
 * through parse_pypi_response before choose_pypi_versions picks a version per target level, with
 * the release helpers checked on their own. The client tests run lookups through async::block_on
 * or when_all. They check name normalisation and validation before any request, one shared fetch
 * per project, failures that stay with their own declaration, the ten-permit limit and the log
 * events emitted per lookup.
 */
#include "ecosystems/pypi/pypi_client.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ecosystems/pypi_registry_support.hpp"
#include "ecosystems/registry_test_support.hpp"

namespace pypi = quillrake::pypi;
using namespace quillrake::test;

namespace {

// Every test declaration is a project dependency; the default current ">=1.0" is used where only
// the name matters.
DependencyDeclaration dep(std::string name, std::string current = ">=1.0") {
  return declared(std::move(name), std::move(current), qc::DependencySection::ProjectDependencies);
}

// The JSON API, its documents given by request path.
struct Registry : DocumentServer {
  // Documents are keyed by full request path, such as "/pypi/demo/json", and base() is what the
  // client is given as its registry root.
  explicit Registry(std::map<std::string, ScriptedReply> documents)
      : DocumentServer(std::move(documents), "/pypi") {}
};

// Blocking on each lookup makes every test step see its result before the next one runs, so
// request counts and events come in call order.
pypi::PypiLookupResult lookup(const pypi::PypiClient& client, DependencyDeclaration d,
                              TargetLevel level = TargetLevel::Latest) {
  return async::block_on(pypi::lookup_pypi_versions(client, std::move(d), level));
}

// Releases of every kind the choice must tell apart.
const std::string kDemo =
    pypi_document("demo", "2.1.0",
                  {
                      {"1.0", {{"2022-01-01T00:00:00.000000Z"}}},
                      {"1.0.0", {{"2022-01-01T00:00:01.000000Z"}}},
                      {"1.2.3", {{"2022-06-01T00:00:00.000000Z"}, {"2022-06-01T00:05:00.000000Z"}}},
                      {"1.2.4", {{"2022-07-01T00:00:00.000000Z"}}},
                      {"1.2.5b1", {{"2022-08-01T00:00:00.000000Z"}}},
                      {"1.3.0", {{"2022-09-01T00:00:00.000000Z"}}},
                      {"2.0-RC1", {{"2023-01-01T00:00:00.000000Z"}}},
                      {"2.0.0", {{"2023-02-01T00:00:00.000000Z", true}}},
                      // Its only unyanked file is old, but a later yanked upload makes it the newest release.
                      {"2.0.1", {{"2023-03-01T00:00:00.000000Z"}, {"2024-12-01T00:00:00.000000Z", true}}},
                      {"2.1.0", {{"2024-01-01T00:00:00.000000Z", true}}},
                      {"not-a-version", {{"2025-01-01T00:00:00.000000Z"}}},
                      {"3.0.0", {}},
                  });

// On a parse failure the expectation fails with the decoder's message, and an empty response is
// returned so the test can go on without dereferencing an error.
qe::PyPiResponse decoded(const std::string& body) {
  auto response = qe::parse_pypi_response(body);
  EXPECT_TRUE(response) << response.error().display();
  return response ? *response : qe::PyPiResponse{};
}

class PypiClientTest : public WithoutProxies {};

}  // namespace

TEST(PypiChoice, EachLevelOverOneDocument) {
  const qe::PyPiResponse demo = decoded(kDemo);
  struct Case {
    std::string current;
    TargetLevel level;
    std::optional<std::string> selected;
  };
  // Traces: "==1.2.3" at Patch skips the pre-release 1.2.5b1 for 1.2.4, while a pre-release
  // current "1.2.5a1" may take 1.2.5b1. "==9.0" at Minor has no 9.x release and gets nothing. An
  // unparsable current such as "banana" still gets an answer at Latest, Newest and Greatest.
  const Case cases[] = {
      // info.version 2.1.0 is yanked, and 3.0.0 has no files: the highest release that counts.
      {">=1.2", TargetLevel::Latest, "2.0.1"},
      {"not a version", TargetLevel::Latest, "2.0.1"},
      // A pre-release current scans: 2.1.0 is no candidate, 2.0.1 is the greatest stable one.
      {"2.0rc1", TargetLevel::Latest, "2.0.1"},
      {"==1.2.3", TargetLevel::Patch, "1.2.4"},
      {"1.2.5a1", TargetLevel::Patch, "1.2.5b1"},
      {"~=1.2", TargetLevel::Minor, "1.3.0"},
      {"==1.0", TargetLevel::Minor, "1.3.0"},
      {">=1.0", TargetLevel::Greatest, "2.0.1"},
      {"==9.0", TargetLevel::Minor, std::nullopt},
      // By upload time: the yanked 2.0.1 file counts, the all-yanked 2.1.0 does not.
      {">=1.0", TargetLevel::Newest, "2.0.1"},
      {"banana", TargetLevel::Newest, "2.0.1"},
      {"banana", TargetLevel::Greatest, "2.0.1"},
  };
  for (const Case& c : cases) {
    VersionLookup got = pypi::choose_pypi_versions(demo, c.current, c.level);
    // latest is always the document's info.version text, even when it is never offered.
    EXPECT_EQ(got.latest, "2.1.0");
    EXPECT_EQ(got.selected, c.selected) << c.current << " " << qc::display_target_level(c.level);
  }

  // The newest upload belongs to a release whose files are all yanked: the next one is taken, and
  // written in canonical form.
  const qe::PyPiResponse rc = decoded(pypi_document("rc", "1.0",
                                                    {{"1.0", {{"2020-01-01T00:00:00Z"}}},
                                                     {"2.0-RC1", {{"2021-01-01T00:00:00Z"}}},
                                                     {"1.1", {{"2022-01-01T00:00:00Z", true}}},
                                                     {"junk", {{"2023-01-01T00:00:00Z"}}}}));
  // 1.1 has the newest upload but all its files are yanked, and "junk" does not parse, so both
  // Newest and Greatest end at 2.0-RC1, written as "2.0rc1".
  EXPECT_EQ(pypi::choose_pypi_versions(rc, ">=1", TargetLevel::Newest).selected, "2.0rc1");
  EXPECT_EQ(pypi::choose_pypi_versions(rc, ">=1", TargetLevel::Greatest).selected, "2.0rc1");

  // No releases: info.version names nothing that can be installed, so no level offers it.
  const qe::PyPiResponse empty = decoded(R"({"info":{"version":"0.9"}})");
  // Even a pre-release current changes nothing: latest stays "0.9" and selected stays empty at
  // every level.
  for (TargetLevel level :
       {TargetLevel::Newest, TargetLevel::Latest, TargetLevel::Greatest, TargetLevel::Patch})
    EXPECT_EQ(pypi::choose_pypi_versions(empty, "0.9rc1", level), (VersionLookup{"0.9", std::nullopt}));
}

TEST(PypiChoice, InfoVersionOnlyWhenItIsAReleaseThatCounts) {
  struct Case {
    const char* name;
    std::string document;
    std::string current;
    TargetLevel level;
    std::optional<std::string> selected;
  };
  // In the last case, "2.0" equals the listed 2.0.0 as a version, so it counts, and the registry's
  // own text "2.0" is offered rather than the key.
  const Case cases[] = {
      {"a yanked info.version",
       pypi_document("yanky", "1.2.0",
                     {{"1.0.0", {{"2020-01-01T00:00:00Z"}}},
                      {"1.1.0", {{"2021-01-01T00:00:00Z"}}},
                      {"1.2.0", {{"2022-01-01T00:00:00Z", true}}}}),
       "==1.0.0", TargetLevel::Latest, "1.1.0"},
      {"an info.version that is not listed",
       pypi_document("ghost", "3.0",
                     {{"1.0.0", {{"2020-01-01T00:00:00Z"}}}, {"2.0.0", {{"2021-01-01T00:00:00Z"}}}}),
       ">=1.0", TargetLevel::Latest, "2.0.0"},
      // The fallback of the common rule too: with nothing else to offer, not the unlisted version.
      {"unlisted info.version as fallback", pypi_document("ghost", "1.0.9", {}), "==1.0.0",
       TargetLevel::Patch, std::nullopt},
      {"a final release before a later pre-release",
       pypi_document("pre", "9.0",
                     {{"1.0", {{"2020-01-01T00:00:00Z"}}}, {"2.0b1", {{"2021-01-01T00:00:00Z"}}}}),
       ">=1.0", TargetLevel::Latest, "1.0"},
      {"only pre-releases",
       pypi_document("pre", "9.0",
                     {{"2.0b1", {{"2021-01-01T00:00:00Z"}}}, {"2.0b2", {{"2021-02-01T00:00:00Z"}}}}),
       ">=1.0", TargetLevel::Latest, "2.0b2"},
      // Listed under another spelling of the same version: info.version is taken as written.
      {"listed as an equal version",
       pypi_document("eq", "2.0",
                     {{"1.0", {{"2020-01-01T00:00:00Z"}}}, {"2.0.0", {{"2021-01-01T00:00:00Z"}}}}),
       ">=1.0", TargetLevel::Latest, "2.0"},
  };
  for (const Case& c : cases) {
    const qe::PyPiResponse response = decoded(c.document);
    VersionLookup got = pypi::choose_pypi_versions(response, c.current, c.level);
    EXPECT_EQ(got.latest, response.info.version) << c.name;
    EXPECT_EQ(got.selected, c.selected) << c.name;
  }
}

TEST(PypiChoice, PatchAndMinorStayInTheCurrentEpoch) {
  const qe::PyPiResponse epochs = decoded(pypi_document("epochs", "1!1.0.5",
                                                        {{"1.0.0", {{"2020-01-01T00:00:00Z"}}},
                                                         {"1.0.2", {{"2020-02-01T00:00:00Z"}}},
                                                         {"1.1.0", {{"2020-03-01T00:00:00Z"}}},
                                                         {"1!1.0.5", {{"2021-01-01T00:00:00Z"}}},
                                                         {"1!1.2.0", {{"2021-02-01T00:00:00Z"}}}}));
  // The current version is in epoch 0, so Patch stays in 1.0.x of that epoch and gives 1.0.2.
  // Minor likewise gives 1.1.0, not the higher 1!1.0.5.
  EXPECT_EQ(pypi::choose_pypi_versions(epochs, "==1.0.0", TargetLevel::Patch).selected, "1.0.2");
  EXPECT_EQ(pypi::choose_pypi_versions(epochs, "==1.0.0", TargetLevel::Minor).selected, "1.1.0");
  // With current in epoch 1, Minor moves within that epoch, from 1!1.0.0 to 1!1.2.0.
  EXPECT_EQ(pypi::choose_pypi_versions(epochs, "==1!1.0.0", TargetLevel::Minor).selected, "1!1.2.0");
  // Latest is not held to an epoch: 1!1.0.5 is info.version and greater than every epoch-0
  // release.
  EXPECT_EQ(pypi::choose_pypi_versions(epochs, "==1.0.0", TargetLevel::Latest).selected, "1!1.0.5");
}

TEST(PypiChoice, InfoVersionIsOfferedOnlyAsAVersion) {
  // The registry's text would be written into the requirement: markers or clauses must not ride
  // along, and a spelling PEP 440 allows is written canonically.
  struct Case {
    std::string info;
    std::optional<std::string> offered;
  };
  // Accepted texts are offered unchanged or in canonical form, as with " v2.0 " giving "2.0". Text
  // with a marker, an extra clause, or no PEP 440 reading gets nothing.
  const Case cases[] = {
      {"2.0.1", "2.0.1"},
      {"2.0.post1", "2.0.post1"},
      {"1!2.0+local.7", "1!2.0+local.7"},
      {"2.0.0-RC1", "2.0.0-RC1"},  // a registry spelling without blanks stays as sent
      {" v2.0 ", "2.0"},
      {"V2.0", "2.0"},
      {"2.0; os_name == 'nt'", std::nullopt},
      {"2.0,<3", std::nullopt},
      {"2004d", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Listed under the same text, so that only the spelling decides.
    qe::PyPiResponse response{.info = {.version = c.info}, .releases = {}};
    // The upload time here is a bare placeholder; with a single unyanked file, only whether
    // info.version is accepted decides the outcome.
    response.releases[c.info] = {qe::PyPiFile{.upload_time_iso_8601 = "2020", .yanked = false}};
    VersionLookup got = pypi::choose_pypi_versions(response, ">=1.0", TargetLevel::Latest);
    // latest repeats the raw text even when it is refused as an offer.
    EXPECT_EQ(got.latest, c.info);
    EXPECT_EQ(got.selected, c.offered) << c.info;
  }
}

TEST(PypiChoice, ReleaseHelpers) {
  const qe::PyPiResponse demo = decoded(kDemo);
  // A release with no files, or only yanked files, has no unyanked file; one unyanked file among
  // yanked ones is enough.
  EXPECT_FALSE(pypi::has_unyanked_file({}));
  EXPECT_FALSE(pypi::has_unyanked_file({{"t", true}}));
  EXPECT_TRUE(pypi::has_unyanked_file({{"t", true}, {"", false}}));
  // 1.0, 1.0.0, 1.2.3, 1.2.4, 1.2.5b1, 1.3.0, 2.0rc1, 2.0.1.
  EXPECT_EQ(pypi::collect_pypi_release_versions(demo.releases).size(), 8u);
  // A release's upload time is the latest of its files: 00:05 beats 00:00 for 1.2.3.
  auto timed = pypi::release_upload_time("1.2.3", demo.releases.at("1.2.3"));
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->upload_time, "2022-06-01T00:05:00.000000Z");
  // No time is given for a release that is wholly yanked or does not parse.
  EXPECT_FALSE(pypi::release_upload_time("2.1.0", demo.releases.at("2.1.0")));
  EXPECT_FALSE(pypi::release_upload_time("not-a-version", demo.releases.at("not-a-version")));
  // A kept release with a later time than every other stays.
  auto kept = pypi::fold_newest_release(demo.releases, pypi::TimedRelease{*qc::parse_pep440("9"), "2099"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->version.to_string(), "9");
  // Equal times: the later release of the walk wins.
  const qe::PyPiResponse tie = decoded(
      pypi_document("tie", "1", {{"1.0", {{"2020-01-01T00:00:00Z"}}}, {"1.1", {{"2020-01-01T00:00:00Z"}}}}));
  // Both releases share one upload time, and 1.1 is the one kept.
  EXPECT_EQ(pypi::fold_newest_release(tie.releases)->version.to_string(), "1.1");
}

TEST_F(PypiClientTest, AsksForTheNormalisedNameUnderTheTrimmedBase) {
  Registry registry({{"/pypi/typing-extensions/json", ScriptedReply::ok(kDemo)},
                     {"/pypi/zope.interface/json", ScriptedReply::ok(kDemo)}});
  // Trailing slashes on the base are trimmed, so base() matches the registry root exactly.
  auto client = pypi::new_pypi_client(registry.base() + "///", loopback_metadata());
  EXPECT_EQ(client.base(), registry.base());

  // "Typing_Extensions" is requested as "typing-extensions". Minor from "~=1.2" gives 1.3.0 while
  // latest stays the yanked 2.1.0.
  auto typing = lookup(client, dep("Typing_Extensions", "~=1.2"), TargetLevel::Minor);
  ASSERT_TRUE(typing) << typing.error().display();
  EXPECT_EQ(*typing, (VersionLookup{.latest = "2.1.0", .selected = "1.3.0"}));
  // Another spelling of the same project and level: the run's fetch is shared.
  auto again = lookup(client, dep("typing-extensions", ">=1"), TargetLevel::Newest);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->selected, "2.0.1");
  auto zope = lookup(client, dep("zope.interface"));
  ASSERT_TRUE(zope) << zope.error().display();

  // The two spellings and levels above cost a single request for typing-extensions.
  EXPECT_EQ(registry.server().count("/pypi/typing-extensions/json"), 1u);
  auto requests = registry.server().received();
  // Only two requests: typing-extensions and zope.interface. The dot in zope.interface is kept in
  // the path.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("user-agent"), "quillrake/0.3.0");
  // Every permit is back once the lookups finish, so none is held after a result.
  EXPECT_EQ(client.available_permits(), 10u);

  auto missing = lookup(client, dep("gone"));
  ASSERT_FALSE(missing);
  // The 404 error names the package as it was declared, and the lookup fails instead of returning
  // an empty choice.
  EXPECT_EQ(missing.error().display(), "registry lookup failed for package `gone`: HTTP 404 Not Found");
}

TEST_F(PypiClientTest, NamesThatAreNotProjectNamesNeverReachAUrl) {
  Registry registry({});
  auto client = pypi::new_pypi_client(registry.base(), loopback_metadata());
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"../admin", "\"../admin\""},
      {"a/b", "\"a/b\""},
      {"a?x=1", "\"a?x=1\""},
      {"a%2Fb", "\"a%2Fb\""},
      {"", "\"\""},
      {"-a", "\"-a\""},
      {"a.", "\"a.\""},
      {"a b", "\"a b\""},
      {"Ünïcode", "\"Ünïcode\""},
      {"bad\x1b[2J", "\"bad\\u{1b}[2J\""},
  };
  for (const Case& c : cases) {
    expect_refused(
        lookup(client, dep(c.name)), c.name,
        "invalid Python project name: " + c.shown +
            " (only ASCII letters, digits, `-`, `_` and `.`, beginning and ending with a letter or "
            "digit); preserved");
  }
  // No refused name produced a request.
  EXPECT_EQ(registry.server().requests(), 0u);
  // Accepted names mix letters, digits, `-`, `_` and `.`, starting and ending with a letter or
  // digit.
  for (const char* ok : {"a", "A1", "zope.interface", "typing_extensions", "x-y.z_0"})
    EXPECT_TRUE(pypi::is_valid_project_name(ok)) << ok;
}

TEST_F(PypiClientTest, AnswersThatDoNotDecodeFailForTheirDeclarationOnly) {
  const std::vector<UndecodableAnswer> cases = {
      {"not-json", "<html>busy</html>", "failed to parse response: "},
      {"no-info", R"({"releases":{}})", "failed to parse response: missing field `info`"},
      {"null-info", R"({"info":null})",
       "failed to parse response: invalid type: null, expected struct PyPiInfo"},
      {"no-version", R"({"info":{"name":"x"}})", "failed to parse response: missing field `version`"},
      {"number-version", R"({"info":{"version":1}})", "failed to parse response: invalid type: integer `1`"},
      {"two-infos", R"({"info":{"version":"1"},"info":{"version":"2"}})",
       "failed to parse response: duplicate field `info`"},
      {"bad-file", R"({"info":{"version":"1"},"releases":{"1":[7]}})",
       "failed to parse response: invalid type: integer `7`, expected struct PyPiFile"},
      {"yanked-text", R"({"info":{"version":"1"},"releases":{"1":[{"yanked":"no"}]}})",
       "failed to parse response: invalid type: string \"no\""},
      {"null-releases", R"({"info":{"version":"1"},"releases":null})", "failed to parse response: "},
      {"trailing", R"({"info":{"version":"1"}} x)", "failed to parse response: "},
      {"cut", kDemo.substr(0, kDemo.size() / 2), "failed to parse response: "},
  };
  std::map<std::string, ScriptedReply> documents;
  // Each case's package is served that case's malformed body, so each failure can be traced to one
  // declaration.
  for (const auto& c : cases) documents["/pypi/" + c.package + "/json"] = ScriptedReply::ok(c.body);
  documents["/pypi/good/json"] = ScriptedReply::ok(kDemo);
  documents["/pypi/down/json"] = ScriptedReply::status_only(503);
  Registry registry(std::move(documents));
  auto client = pypi::new_pypi_client(registry.base(), loopback_metadata());

  // All lookups start together under when_all. Results come back in task order: the cases first,
  // then "down", then "good".
  std::vector<async::Task<pypi::PypiLookupResult>> tasks;
  for (const auto& c : cases)
    tasks.push_back(pypi::lookup_pypi_versions(client, dep(c.package), TargetLevel::Latest));
  tasks.push_back(pypi::lookup_pypi_versions(client, dep("down"), TargetLevel::Latest));
  tasks.push_back(pypi::lookup_pypi_versions(client, dep("good"), TargetLevel::Latest));
  auto results = async::block_on(async::when_all(std::move(tasks)));
  ASSERT_EQ(results.size(), cases.size() + 2);
  expect_undecodable(results, cases);
  // A 503 reply fails only its own lookup, with the status and reason in the message.
  ASSERT_FALSE(results[cases.size()]);
  EXPECT_EQ(results[cases.size()].error().display(),
            "registry lookup failed for package `down`: HTTP 503 Service Unavailable");
  // The well-formed document still resolves alongside the failures.
  ASSERT_TRUE(results.back());
  EXPECT_EQ(results.back()->latest, "2.1.0");
  // Permits are returned after decode and HTTP failures as well.
  EXPECT_EQ(client.available_permits(), 10u);
}

TEST_F(PypiClientTest, AtMostTenLookupsInFlight) {
  std::map<std::string, ScriptedReply> documents;
  for (int i = 0; i < 14; ++i) {
    std::string project = "p" + std::to_string(i);
    documents["/pypi/" + project + "/json"] =
        ScriptedReply::ok(pypi_document(project, "1.2.3", {{"1.2.3", {{"2024-01-01T00:00:00Z"}}}}));
  }
  Registry registry(std::move(documents));
  // The server holds its replies, so lookups pile up against the permit limit while at_the_limit
  // checks 10.
  registry.server().hold();
  auto client = pypi::new_pypi_client(registry.base(), loopback_metadata());

  std::vector<async::Task<pypi::PypiLookupResult>> tasks;
  for (int i = 0; i < 14; ++i)
    tasks.push_back(pypi::lookup_pypi_versions(client, dep("p" + std::to_string(i)), TargetLevel::Greatest));
  // "P0" names the same project as "p0", so it shares that fetch. That gives 15 results from 14
  // requests.
  tasks.push_back(pypi::lookup_pypi_versions(client, dep("P0"), TargetLevel::Greatest));  // same project
  auto results = at_the_limit(client, registry.server(), 10, async::when_all(std::move(tasks)));
  std::size_t ok = 0;
  for (const auto& r : results) ok += r.has_value() && r->selected == "1.2.3";
  EXPECT_EQ(ok, 15u);
  EXPECT_EQ(registry.server().requests(), 14u);
}

TEST_F(PypiClientTest, EmitsItsEvents) {
  Registry registry({{"/pypi/demo/json", ScriptedReply::ok(kDemo)}});
  auto client = pypi::new_pypi_client(registry.base(), loopback_metadata());
  EventRecorder recorder;
  // Latest for "Demo" takes the fast path, logging info.version 2.1.0, yet the selection it logs
  // is 2.0.1.
  auto fast = lookup(client, dep("Demo", ">=1.0"), TargetLevel::Latest);
  // The Patch lookup scans, so it logs a fetch and a resolution but no fast-path event. That makes
  // five events in all.
  auto scanned = lookup(client, dep("demo", "==1.2.3"), TargetLevel::Patch);
  (void)lookup(client, dep("../x"));  // refused before any event
  recorder.stop();
  ASSERT_TRUE(fast);
  ASSERT_TRUE(scanned);
  const std::vector<LogEvent>& events = recorder.events();

  ASSERT_EQ(events.size(), 5u);
  for (const LogEvent& e : events) EXPECT_EQ(e.target, "quillrake_python::registry");
  EXPECT_EQ(events[0].level, qc::log::Level::Debug);
  EXPECT_EQ(events[0].message, "fetching PyPI package info");
  // The package field quotes the name as declared, "Demo", while the url uses the normalised
  // "demo".
  EXPECT_EQ(events[0].fields,
            (std::map<std::string, std::string>{{"package", "\"Demo\""},
                                                {"url", "\"" + registry.base() + "/demo/json\""}}));
  EXPECT_EQ(events[1].level, qc::log::Level::Trace);
  EXPECT_EQ(events[1].message, "fast path: using PyPI info.version directly");
  EXPECT_EQ(events[1].fields,
            (std::map<std::string, std::string>{{"package", "\"Demo\""}, {"latest", "\"2.1.0\""}}));
  EXPECT_EQ(events[2].message, "resolved PyPI version");
  EXPECT_EQ(events[2].level, qc::log::Level::Debug);
  EXPECT_EQ(events[2].fields, (std::map<std::string, std::string>{{"package", "\"Demo\""},
                                                                  {"current", "\">=1.0\""},
                                                                  {"selected", "Some(\"2.0.1\")"},
                                                                  {"target", "latest"}}));
  EXPECT_EQ(events[3].message, "fetching PyPI package info");
  EXPECT_EQ(events[4].fields, (std::map<std::string, std::string>{{"package", "\"demo\""},
                                                                  {"current", "\"==1.2.3\""},
                                                                  {"selected", "Some(\"1.2.4\")"},
                                                                  {"target", "patch"}}));
}
