// A whole run over GitHub workflow and action files against the fake api.github.com.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

// The workflow puts `uses:` references in many forms: a bare tag, a tag followed by a comment, a
// quoted value, an action in a subpath, a commit pin, a local path, a docker image, a
// commented-out step and a job-level reusable workflow. Only five of them appear in kTable and in
// the JSON row count, and the upgrade test expects the others to stay unchanged.
const char* kWorkflow = R"(name: CI
on:
  push:
    branches: [main]
jobs:
  build:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v3
      - uses: actions/setup-node@v4.0.2 # pinned
        with:
          node-version: 20
      - name: Image
        uses: "docker/build-push-action@v5"
      - uses: github/codeql-action/init@v2
      - uses: actions/cache@b4b15b8c7c6ac21ea08fcf65892d2ee8f75cf882 # v4.4.3
      - uses: ./.github/actions/local
      - uses: docker://alpine:3.19
      # - uses: actions/checkout@v2
  shared:
    uses: octo-org/shared/.github/workflows/build.yml@v1
)";

// A composite action that names actions/checkout and actions/setup-node again at other versions.
// This lets the request test show that a repository shared by two files is fetched only once.
const char* kAction = R"(name: Local
runs:
  using: composite
  steps:
    - uses: actions/checkout@v4.1.0
    - uses: actions/setup-node@v3
)";

// Each test builds its own Project, which holds both files in its own directory, so the files that
// `-u` rewrites in one test never reach another.
struct Project : e2e::Project {
  Project() : e2e::Project({{".github/workflows/ci.yml", kWorkflow}, {"action.yml", kAction}}) {}
};

// Every test except the last starts from the recorded "github-actions" scenario. The rate-limit
// test copies it and appends a route of its own.
e2e::Scenario github_scenario() {
  return e2e::recorded("github-actions");
}

// Each file gets a heading, aligned rows and an upgrade hint. Rows keep the precision of the ref
// they replace: v3 becomes v4, while v4.0.2 becomes v4.1.0.
const char* kTable = R"(Checking .github/workflows/ci.yml
 actions/checkout                                 v3  ->  v4
 actions/setup-node                           v4.0.2  ->  v4.1.0
 docker/build-push-action                         v5  ->  v6
 github/codeql-action/init                        v2  ->  v3
 octo-org/shared/.github/workflows/build.yml      v1  ->  v2

Run quillrake -u to upgrade .github/workflows/ci.yml
Checking action.yml
 actions/checkout    v4.1.0  ->  v4.2.2
 actions/setup-node      v3  ->  v4

Run quillrake -u to upgrade action.yml
)";

const std::multiset<std::string> kTargets = {
    "/repos/actions/checkout/tags?per_page=100",         "/repos/actions/setup-node/tags?per_page=100",
    "/repos/docker/build-push-action/tags?per_page=100", "/repos/github/codeql-action/tags?per_page=100",
    "/repos/octo-org/shared/tags?per_page=100",
};

}  // namespace

TEST(GithubRun, TableReportAndRequests) {
  Project p;
  e2e::FakeInternet net(github_scenario());
  auto r = p.check(net);
  // ASSERT rather than EXPECT: on a bad exit the remaining checks would only repeat the failure,
  // and describe() prints both output streams.
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out, kTable);
  EXPECT_EQ(r.err, "");

  // Each repository once, though two files name actions/checkout and actions/setup-node; no token in
  // the environment, so no Authorization header.
  auto targets = e2e::request_targets(net, "api.github.com", [](const e2e::LoggedRequest& req) {
    // request_targets runs this callback on every request logged for api.github.com, so each one
    // must carry these headers.
    EXPECT_EQ(req.header("accept"), "application/vnd.github+json");
    EXPECT_EQ(req.header("x-github-api-version"), "2022-11-28");
    EXPECT_FALSE(req.has_authorization());
  });
  // Equality with the multiset proves that each of the five repositories was asked for exactly
  // once.
  EXPECT_EQ(targets, kTargets);
}

TEST(GithubRun, TokenSentOnlyWhenSetAndNeverShown) {
  Project p;
  e2e::FakeInternet net(github_scenario());
  const std::string secret = "ghp_e2eSECRETvalue0123456789";
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> bearer;
  };
  // The third case sets GITHUB_TOKEN to an empty string next to a valid GH_TOKEN. No Authorization
  // header is expected there, so GH_TOKEN does not take over from an empty GITHUB_TOKEN.
  const Case cases[] = {
      {{{"GITHUB_TOKEN", secret}}, "Bearer " + secret},
      {{{"GH_TOKEN", secret}}, "Bearer " + secret},
      {{{"GITHUB_TOKEN", ""}, {"GH_TOKEN", secret}}, std::nullopt},
  };
  // The same FakeInternet serves all three runs and its log only grows, so `seen` marks where the
  // current run's requests begin.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    auto r = p.check(net, {"-vvv"}, c.env);
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
    // At -vvv the debug log must really have run, or the two secret checks above would pass
    // trivially.
    EXPECT_NE(r.err.find("fetching tags"), std::string::npos) << r.err;
    auto requests = net.requests();
    // Each run adds exactly kTargets.size() requests, five here. For example, after the second
    // case the log holds ten.
    ASSERT_EQ(requests.size(), seen + kTargets.size());
    for (std::size_t i = seen; i < requests.size(); ++i)
      EXPECT_EQ(requests[i].header("authorization"), c.bearer);
    seen = requests.size();
  }
}

TEST(GithubRun, UpgradeRewritesOnlyTheRefs) {
  Project p;
  e2e::FakeInternet net(github_scenario());
  auto r = e2e::run_quillrake({"-u"}, {.cwd = p.dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  // Each `from` includes its trailing context (a newline, " #" or a quote). That way find() hits
  // the live step and not the commented checkout@v2 line, and it also proves the comment and the
  // quotes survive the rewrite.
  std::string expected = kWorkflow;
  for (auto [from, to] :
       {std::pair{"checkout@v3\n", "checkout@v4\n"}, std::pair{"setup-node@v4.0.2 #", "setup-node@v4.1.0 #"},
        std::pair{"build-push-action@v5\"", "build-push-action@v6\""}, std::pair{"init@v2\n", "init@v3\n"},
        std::pair{"build.yml@v1\n", "build.yml@v2\n"}}) {
    auto at = expected.find(from);
    // A missing `from` stops the test here, because replace() at npos would throw.
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, std::string(from).size(), to);
  }
  // Byte equality also proves that the commit pin, the local path, the docker reference and the
  // comment line were left untouched.
  EXPECT_EQ(p.dir.read(".github/workflows/ci.yml"), expected);
  EXPECT_EQ(p.dir.read("action.yml"),
            "name: Local\nruns:\n  using: composite\n  steps:\n    - uses: actions/checkout@v4.2.2\n"
            "    - uses: actions/setup-node@v4\n");

  // A second check finds nothing left to do.
  auto again = e2e::run_quillrake({"--format", "json"}, {.cwd = p.dir.path(), .net = &net});
  ASSERT_TRUE(again.exited(0)) << again.describe();
  // The second run reuses the same fake internet. Every JSON row must now be "current".
  for (const auto& row : nlohmann::json::parse(again.out)) EXPECT_EQ(row["status"], "current") << row.dump();
}

TEST(GithubRun, RateLimitFailsOnlyThatRepository) {
  Project p;
  e2e::Scenario s = github_scenario();
  // This route answers the actions/checkout tag lookup with a 403 and exhausted rate-limit
  // headers, as the failed rows below show. `any_query` lets it match the `?per_page=100` query.
  s.routes.push_back({.host = "api.github.com",
                      .path = "/repos/actions/checkout/tags",
                      .status = 403,
                      .headers = {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1000"}},
                      .body = R"({"message":"API rate limit exceeded"})",
                      .any_query = true});
  e2e::FakeInternet net(s);
  auto r = e2e::run_quillrake({"--format", "json"}, {.cwd = p.dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  // Seven rows: five from the workflow and two from action.yml.
  ASSERT_EQ(rows.size(), 7u);
  std::size_t failed = 0;
  for (const auto& row : rows) {
    // actions/checkout is named in both files, so exactly two rows must fail with the hint to set
    // a token.
    if (row["name"] == "actions/checkout") {
      ++failed;
      EXPECT_EQ(row["status"], "failed") << row.dump();
      EXPECT_NE(
          row.dump().find("GitHub API rate limit exhausted. Set the GITHUB_TOKEN (or GH_TOKEN) environment "
                          "variable to raise the limit from 60 to 5000 requests/hour."),
          std::string::npos)
          << row.dump();
    } else {
      // A failure for one repository leaves every other row able to update.
      EXPECT_EQ(row["status"], "update") << row.dump();
    }
  }
  EXPECT_EQ(failed, 2u);
  // A single request for actions/checkout: the failed answer is not retried, and the second file's
  // row does not ask again.
  EXPECT_EQ(net.requests_to("api.github.com", "/repos/actions/checkout/tags?per_page=100").size(), 1u);
}

// A pre-release tag's release number is no tag: refs move to the tag that exists (v8 for each
// precision, as no v8.0 or v8.0.0 is published), and a tag whose name ends in a Unicode blank is
// never written without it.
TEST(GithubRun, RefsAreWrittenOnlyAsTagsThatExist) {
  // The same action at three precisions, plus a second action whose newest tag name ends in the
  // blank the comment above describes.
  e2e::Project p(
      e2e::Files{{".github/workflows/ci.yml",
                  "jobs:\n  a:\n    steps:\n      - uses: acme/act@v4.6.0\n      - uses: acme/act@v4.6\n"
                  "      - uses: acme/act@v4\n      - uses: acme/blank@v8\n"}});
  e2e::Scenario s;
  // Includes v8 and a pre-release of v8.0.0 but no v8.0 or v8.0.0, so each of the three refs can
  // only become v8.
  s.routes.push_back(
      {.host = "api.github.com",
       .path = "/repos/acme/act/tags",
       .body =
           R"([{"name":"v8"},{"name":"v8.0.0-beta.1"},{"name":"v7"},{"name":"v7.1.0"},{"name":"v4.6.0"}])",
       .any_query = true});
  s.routes.push_back({.host = "api.github.com",
                      .path = "/repos/acme/blank/tags",
                      .body = "[{\"name\":\"v9\xc2\xa0\"},{\"name\":\"v8\"}]",
                      .any_query = true});
  e2e::FakeInternet net(s);
  auto r = e2e::run_quillrake({"-u"}, {.cwd = p.dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  // All three acme/act refs become v8, and acme/blank stays at v8 instead of moving to the tag
  // whose name ends in the blank.
  EXPECT_EQ(p.dir.read(".github/workflows/ci.yml"),
            "jobs:\n  a:\n    steps:\n      - uses: acme/act@v8\n      - uses: acme/act@v8\n"
            "      - uses: acme/act@v8\n      - uses: acme/blank@v8\n");
}
