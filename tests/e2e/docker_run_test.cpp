// Whole runs over Dockerfiles and compose files against the fake Docker Hub: every tag list first
// answers 401 with a Bearer challenge, the token comes from auth.docker.io, and the retry carries it.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

// Of the five FROM lines, only golang, python and nginx become rows. The node stage's tag comes
// from ARG NODE_VERSION and the distroless image's tag is a word, and neither is declared. RUN and
// COPY lines and --platform flags change nothing.
const char* kDockerfile = R"(# syntax=docker/dockerfile:1
ARG NODE_VERSION=20
FROM --platform=$BUILDPLATFORM node:${NODE_VERSION}-alpine AS deps
FROM --platform=$BUILDPLATFORM golang:1.21-alpine AS build
RUN go build -o /out/app ./cmd/app
FROM python:3.11-slim AS tools
FROM nginx:1.25 AS web
COPY --from=build /out/app /usr/local/bin/app
FROM gcr.io/distroless/static:nonroot
)";

// The postgres image sits under an anchor merged into `db` and is reported once; the digest-pinned
// nginx is not declared. That leaves postgres, redis, nginx and team/private as four rows. The
// YAML comment after the quoted postgres image does not become part of its tag.
const char* kCompose = R"(x-db: &db
  image: "postgres:16.2"  # main database
  restart: always
services:
  db:
    <<: *db
  cache:
    image: redis:7.2
  web:
    image: 'nginx:1.25'
  private:
    image: team/private:1.0
  pinned:
    image: nginx:1.25@sha256:0123456789abcdef
)";

// The token service every Docker Hub challenge below names; the fake answers its requests from the
// recorded documents.
const char* kRealm = "https://auth.docker.io/token";

// The 401 with which a registry answers an anonymous tag-list request, naming its token service.
e2e::Route challenge_on(const std::string& host, const std::string& repository, const std::string& realm,
                        const std::string& service) {
  // times = 1 makes the fake answer this 401 only once, so the client's retry on the same path
  // gets another route's answer. The header's scope repeats the repository with `:pull`, and the
  // token request later carries scope and service as its query.
  return e2e::Route{.host = host,
                    .path = "/v2/" + repository + "/tags/list",
                    .status = 401,
                    .headers = {{"WWW-Authenticate", "Bearer realm=\"" + realm + "\",service=\"" + service +
                                                         "\",scope=\"repository:" + repository + ":pull\""},
                                {"Content-Type", "application/json"}},
                    .body = R"({"errors":[{"code":"UNAUTHORIZED","message":"authentication required"}]})",
                    .times = 1,
                    .name = "challenge " + repository};
}

e2e::Route challenge_route(const std::string& repository) {
  // A Docker Hub challenge: listings go to registry-1.docker.io and name the realm above with
  // service registry.docker.io.
  return challenge_on("registry-1.docker.io", repository, kRealm, "registry.docker.io");
}

// A challenged tag list: the first request gets the 401, the retry the recorded list. A used-up route
// answers 410 instead of falling through, so the authorised answer is a route too; the token answers
// come from the recorded documents.
void add_challenged_listing(e2e::Scenario& s, const std::string& recorded, e2e::Route challenge) {
  // The authorised route has no `times`, so it keeps answering. For library/nginx in docker-basic,
  // its body comes from recorded/docker-basic/registry-1.docker.io/v2/library/nginx/tags/list.
  e2e::Route tags{.host = challenge.host,
                  .path = challenge.path,
                  .headers = {{"Content-Type", "application/json"}},
                  .body_file = "recorded/" + recorded + "/" + challenge.host + challenge.path,
                  .name = "tags " + challenge.path};
  s.routes.push_back(std::move(challenge));
  s.routes.push_back(std::move(tags));
}

e2e::Scenario docker_scenario() {
  e2e::Scenario s{.documents = {"recorded/docker-basic"}};
  // The five library repositories are challenged, then answered with their recorded tag lists.
  for (std::string repository :
       {"library/nginx", "library/postgres", "library/redis", "library/golang", "library/python"})
    add_challenged_listing(s, "docker-basic", challenge_route(repository));
  // team/private is challenged and then answered 404 NAME_UNKNOWN, which the run reports as
  // repository not found.
  s.routes.push_back(challenge_route("team/private"));
  s.routes.push_back({.host = "registry-1.docker.io",
                      .path = "/v2/team/private/tags/list",
                      .status = 404,
                      .body = R"({"errors":[{"code":"NAME_UNKNOWN"}]})",
                      .name = "private"});
  return s;
}

struct Project : e2e::Project {
  // Both manifests sit in one directory, so one run checks two files that share the nginx
  // repository.
  Project() : e2e::Project({{"Dockerfile", kDockerfile}, {"compose.yaml", kCompose}}) {}
};

}  // namespace

// The table lists only rows that change or fail: redis 7.2 is current and absent here, while the
// JSON report below keeps it. Each file gets its own heading and its own hint to run -u, and the
// failed row carries its reason inline.
constexpr const char* kDockerTable =
    "Checking Dockerfile\n"
    " golang  1.21-alpine  ->  1.22-alpine\n"
    " python    3.11-slim  ->  3.12-slim\n"
    " nginx          1.25  ->  1.27\n"
    "\n"
    "Run quillrake -u to upgrade Dockerfile\n"
    "Checking compose.yaml\n"
    " team/private [Failed] current=1.0 latest=unknown registry lookup failed for package `team/private`: "
    "repository not found — private registries and locally built images cannot be resolved anonymously.\n"
    " postgres  16.2  ->  16.3\n"
    " nginx     1.25  ->  1.27\n"
    "\n"
    "Run quillrake -u to upgrade compose.yaml\n";

TEST(DockerRun, TableReportThroughTheTokenExchange) {
  Project p;
  e2e::FakeInternet net(docker_scenario());
  auto r = p.check(net);
  ASSERT_TRUE(r.exited(0)) << r.describe();
  // The table is the whole of stdout, and the failed lookup also appears as a warning on stderr.
  EXPECT_EQ(r.out, kDockerTable);
  EXPECT_NE(r.err.find("WARN registry lookup failed for package `team/private`: repository not found"),
            std::string::npos)
      << r.err;

  // Each repository is listed once per run (nginx is named by both files): a challenged request, a
  // token request without credentials, and one retry that carries exactly that token.
  std::map<std::string, int> listings;
  for (const auto& req : net.requests()) {
    // Every request, to the registry or to the token service, carries the same user agent and uses
    // https.
    EXPECT_EQ(req.user_agent(), "quillrake/0.3.0");
    EXPECT_EQ(req.scheme, "https");
    // Token requests never carry credentials. req.path excludes the query, which the counts
    // further down check separately.
    if (req.host == "auth.docker.io") {
      EXPECT_FALSE(req.has_authorization()) << req.target;
      EXPECT_EQ(req.path, "/token");
      continue;
    }
    ASSERT_EQ(req.host, "registry-1.docker.io");
    // The first listing of each path must be anonymous, and the second must carry the token for
    // that repository.
    int seen = listings[req.path]++;
    if (seen == 0) {
      EXPECT_FALSE(req.has_authorization()) << req.target;
    } else {
      // Strips "/v2/" (4 characters) and "/tags/list" (10). "/v2/library/nginx/tags/list" has 27
      // characters, giving substr(4, 13) = "library/nginx" and the name "nginx"; team/private
      // gives "private".
      std::string repository = req.path.substr(4, req.path.size() - 4 - 10);  // "/v2/" ... "/tags/list"
      std::string name = repository.substr(repository.find('/') + 1);
      EXPECT_EQ(req.header("authorization"), "Bearer anon-" + name + "-token") << req.target;
    }
  }
  // Two requests per repository and no more. nginx, named by both files, is still listed once per
  // run, so one lookup serves every manifest that names the repository.
  EXPECT_EQ(listings, (std::map<std::string, int>{{"/v2/library/golang/tags/list", 2},
                                                  {"/v2/library/nginx/tags/list", 2},
                                                  {"/v2/library/postgres/tags/list", 2},
                                                  {"/v2/library/python/tags/list", 2},
                                                  {"/v2/library/redis/tags/list", 2},
                                                  {"/v2/team/private/tags/list", 2}}));
  // One token per repository, six in all, and the nginx token request carries exactly this scope
  // and service.
  EXPECT_EQ(net.requests_to("auth.docker.io").size(), 6u);
  EXPECT_EQ(net.requests_to("auth.docker.io",
                            "/token?scope=repository:library/nginx:pull&service=registry.docker.io")
                .size(),
            1u);
}

TEST(DockerRun, JsonReportRowsInFileOrder) {
  Project p;
  e2e::FakeInternet net(docker_scenario());
  auto r = p.check(net, {"--format", "json-report"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto j = nlohmann::ordered_json::parse(r.out);
  // Seven declared images, five updates, one incomplete lookup and nothing written.
  EXPECT_EQ(j["summary"], nlohmann::ordered_json::parse(
                              R"({"manifests":2,"checked":7,"updates":5,"updated":0,"incomplete":1})"));
  for (const auto& item : j["items"]) EXPECT_EQ(item["section"], "image");
  // Rows follow file order and then declaration order; a row with nothing to move to shows `-` in
  // the `to` column.
  auto rows = e2e::row_lines(j["items"], {"manifest", "name", "from", "status", "to"});
  // Images pinned by digest, written with a variable or tagged with a word are not declared at all.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "Dockerfile golang 1.21-alpine update 1.22-alpine",
                      "Dockerfile python 3.11-slim update 3.12-slim",
                      "Dockerfile nginx 1.25 update 1.27",
                      "compose.yaml postgres 16.2 update 16.3",
                      "compose.yaml redis 7.2 current -",
                      "compose.yaml nginx 1.25 update 1.27",
                      "compose.yaml team/private 1.0 failed -",
                  }));
}

TEST(DockerRun, TargetLevelsKeepTheTagFamily) {
  Project p;
  e2e::FakeInternet net(docker_scenario());
  // Within the patch level every floating tag already covers the newest patch.
  auto r = e2e::run_quillrake({"--target", "patch", "--format", "json", "-x", "team/private"},
                              {.cwd = p.dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 6u);
  for (const auto& row : rows) EXPECT_EQ(row["status"], "current") << row.dump();
}

TEST(DockerRun, TokenNeverRequestedFromAnotherHost) {
  e2e::TempDir dir;
  dir.write("Dockerfile", "FROM nginx:1.25\n");
  e2e::Route route = challenge_route("library/nginx");
  // headers[0] is the WWW-Authenticate header set by challenge_on. The new realm sits on an
  // unrelated host, and no scope is given.
  route.headers[0].second = "Bearer realm=\"https://auth.example.test/token\",service=\"registry.docker.io\"";
  // With times cleared, the 401 answers every request to the path, so a retry would meet the same
  // challenge rather than a 410.
  route.times.reset();
  e2e::FakeInternet net(e2e::Scenario{.routes = {route}, .extra_hosts = {"auth.example.test"}});
  auto r = e2e::run_quillrake({"--format", "json"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "failed");
  EXPECT_NE(rows[0]["reason"].get<std::string>().find(
                "token realm is not an https address on the registry's own site"),
            std::string::npos)
      << rows[0].dump();
  EXPECT_TRUE(net.requests_to("auth.example.test").empty());
  // The only request of the run is the challenged listing: no token request and no retry.
  EXPECT_EQ(net.requests().size(), 1u);
}

namespace {

e2e::Scenario images_scenario() {
  // gitlab.com is added as a host for the GitLab token requests of later tests; ubuntu is
  // challenged and then answered from docker-images.
  e2e::Scenario s{.documents = {"recorded/docker-images"}, .extra_hosts = {"gitlab.com"}};
  add_challenged_listing(s, "docker-images", challenge_route("library/ubuntu"));
  return s;
}

// The rows of a JSON run as "name from status selected to".
std::vector<std::string> json_rows(const e2e::RunResult& r) {
  // As the case rows show, `selected` holds the tag itself on a current row, and `to` shows `-`
  // there.
  return e2e::row_lines(nlohmann::ordered_json::parse(r.out), {"name", "from", "status", "selected", "to"});
}

}  // namespace

TEST(DockerRun, UbuntuTagsCompareByTheirNumbers) {
  struct Case {
    const char* level;
    const char* row;
  };
  // Docker Hub's ubuntu list also holds 24.04.1, code names and dated builds; 22.04 keeps its precision.
  const Case cases[] = {
      {"patch", "ubuntu 22.04 current 22.04 -"},
      {"minor", "ubuntu 22.04 update 22.10 22.10"},
      {"latest", "ubuntu 22.04 update 24.04 24.04"},
  };
  // Each level gets a fresh project and fake, so no request or write of one case carries into the
  // next.
  for (const auto& c : cases) {
    e2e::Project p(e2e::Files{{"Dockerfile", "FROM ubuntu:22.04 AS base\n"}});
    e2e::FakeInternet net(images_scenario());
    auto r = p.check(net, {"--format", "json", "--target", c.level});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(json_rows(r), std::vector<std::string>{c.row}) << c.level;
  }

  e2e::Project p(e2e::Files{{"Dockerfile", "FROM ubuntu:22.04 AS base\n"}});
  e2e::FakeInternet net(images_scenario());
  // Without --target the update lands on 24.04, as at the latest level, and the Dockerfile keeps
  // its stage name.
  auto r = p.run(net, {"-u"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(p.dir.read("Dockerfile"), "FROM ubuntu:24.04 AS base\n");
  // No package manager installs from a Dockerfile.
  EXPECT_EQ(r.out, "Upgrading Dockerfile\n ubuntu  22.04  ->  24.04\n");
}

TEST(DockerRun, DockerHubSpellingsShareOneListing) {
  // Five spellings of three Docker Hub repositories: with or without docker.io or index.docker.io,
  // with or without library/.
  const std::string compose =
      "services:\n"
      "  db:\n"
      "    image: docker.io/library/postgres:15.3\n"
      "  db-replica:\n"
      "    image: postgres:15.3\n"
      "  web:\n"
      "    image: docker.io/nginx:1.25\n"
      "  cache:\n"
      "    image: index.docker.io/library/redis:7.0\n"
      "  cache-replica:\n"
      "    image: redis:7.0\n";
  e2e::Project p(e2e::Files{{"compose.yaml", compose}});
  e2e::FakeInternet net(docker_scenario());
  auto r = p.run(net, {"-u", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  // Each row keeps the name as written: two rows each for postgres and redis, one for nginx.
  EXPECT_EQ(json_rows(r), (std::vector<std::string>{
                              "docker.io/library/postgres 15.3 update 16.3 16.3",
                              "postgres 15.3 update 16.3 16.3",
                              "docker.io/nginx 1.25 update 1.27 1.27",
                              "index.docker.io/library/redis 7.0 update 7.2 7.2",
                              "redis 7.0 update 7.2 7.2",
                          }));
  // Every spelling stays as the user wrote it; only the tags change.
  EXPECT_EQ(p.dir.read("compose.yaml"),
            "services:\n"
            "  db:\n"
            "    image: docker.io/library/postgres:16.3\n"
            "  db-replica:\n"
            "    image: postgres:16.3\n"
            "  web:\n"
            "    image: docker.io/nginx:1.27\n"
            "  cache:\n"
            "    image: index.docker.io/library/redis:7.2\n"
            "  cache-replica:\n"
            "    image: redis:7.2\n");

  // One challenged request and one authorised retry per repository, all on the registry API host.
  std::map<std::string, int> listings;
  // Token requests are skipped; every other request must go to registry-1.docker.io, whichever
  // host the image names.
  for (const auto& req : net.requests()) {
    if (req.host == "auth.docker.io") continue;
    EXPECT_EQ(req.host, "registry-1.docker.io") << req.target;
    ++listings[req.path];
  }
  // Three repositories, two requests each, and three token requests: all spellings of one
  // repository share one listing.
  EXPECT_EQ(listings, (std::map<std::string, int>{{"/v2/library/nginx/tags/list", 2},
                                                  {"/v2/library/postgres/tags/list", 2},
                                                  {"/v2/library/redis/tags/list", 2}}));
  EXPECT_EQ(net.requests_to("auth.docker.io").size(), 3u);
}

TEST(DockerRun, TokenFromASiblingHostButNeverFromAnotherSite) {
  // Two images on other registries: GitLab's, whose realm is on gitlab.com, and quay.io's, whose
  // realm points at an unrelated site.
  e2e::Project p(e2e::Files{{"Dockerfile",
                             "FROM registry.gitlab.com/acme/app:1.4 AS app\n"
                             "FROM quay.io/acme/tool:2.0 AS tool\n"}});
  e2e::Scenario s = images_scenario();
  // GitLab's registry hands out its tokens from gitlab.com.
  add_challenged_listing(
      s, "docker-images",
      challenge_on("registry.gitlab.com", "acme/app", "https://gitlab.com/jwt/auth", "container_registry"));
  e2e::Route elsewhere = challenge_on("quay.io", "acme/tool", "https://auth.example.test/token", "quay.io");
  // The quay challenge answers every request, so a retry with a token would show up as a second
  // quay.io request.
  elsewhere.times.reset();
  s.routes.push_back(elsewhere);
  s.extra_hosts.push_back("auth.example.test");
  e2e::FakeInternet net(s);
  auto r = p.check(net, {"--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["status"], "update") << rows[0].dump();
  // The GitLab image moves to 1.5 from the recorded list, and the quay image fails naming the
  // realm rule.
  EXPECT_EQ(rows[0]["to"], "1.5") << rows[0].dump();
  EXPECT_EQ(rows[1]["status"], "failed") << rows[1].dump();
  EXPECT_NE(rows[1]["reason"].get<std::string>().find(
                "token realm is not an https address on the registry's own site"),
            std::string::npos)
      << rows[1].dump();

  auto token = net.requests_to("gitlab.com");
  ASSERT_EQ(token.size(), 1u);
  // One token request to gitlab.com, anonymous, with the challenge's scope and service as its
  // query.
  EXPECT_EQ(token[0].target, "/jwt/auth?scope=repository:acme/app:pull&service=container_registry");
  EXPECT_FALSE(token[0].has_authorization());
  auto listings = net.requests_to("registry.gitlab.com");
  ASSERT_EQ(listings.size(), 2u);
  // The second GitLab listing carries the token from the recorded gitlab.com answer.
  EXPECT_EQ(listings[1].header("authorization"), "Bearer gitlab-anon-token");
  EXPECT_TRUE(net.requests_to("auth.example.test").empty());
  // quay.io saw only the challenged request, and auth.example.test saw nothing.
  EXPECT_EQ(net.requests_to("quay.io").size(), 1u);
}

TEST(DockerRun, ActionImageWithDockerSchemeIsUpdatedInPlace) {
  const std::string action =
      "name: Acme tool\n"
      "runs:\n"
      "  using: docker\n"
      "  image: docker://ghcr.io/acme/tool:1.2.0\n"
      "  args: [\"--check\"]\n";
  e2e::Project p(e2e::Files{{"action.yml", action}});
  e2e::Scenario s = images_scenario();
  // ghcr.io names a realm on its own host, so the token request goes back to ghcr.io.
  add_challenged_listing(s, "docker-images",
                         challenge_on("ghcr.io", "acme/tool", "https://ghcr.io/token", "ghcr.io"));
  e2e::FakeInternet net(s);
  auto r = p.run(net, {"-u", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(json_rows(r), std::vector<std::string>{"ghcr.io/acme/tool 1.2.0 update 1.3.0 1.3.0"});
  std::string expected = action;
  expected.replace(expected.find("1.2.0"), 5, "1.3.0");
  EXPECT_EQ(p.dir.read("action.yml"), expected);
  EXPECT_EQ(net.requests_to("ghcr.io", "/token?scope=repository:acme/tool:pull&service=ghcr.io").size(), 1u);
}

// An https registry that redirects to a plain-http service on this machine: that service would
// answer anything it likes as the tag list. The redirect is refused and the local service never asked.
TEST(DockerRun, RedirectFromHttpsToLoopbackHttpIsNeverFollowed) {
  e2e::FakeInternet local(
      e2e::Scenario{.routes = {e2e::json_route("127.0.0.1", "/v2/library/redis/tags/list",
                                               {{"name", "library/redis"}, {"tags", {"7.0", "99.0"}}})}});
  // The Location points at the local fake's own port, over plain http.
  std::string location = "http://127.0.0.1:" + std::to_string(local.port()) + "/v2/library/redis/tags/list";
  e2e::FakeInternet net(e2e::Scenario{.routes = {{.host = "registry-1.docker.io",
                                                  .path = "/v2/library/redis/tags/list",
                                                  .status = 302,
                                                  .headers = {{"Location", location}}}}});
  e2e::TempDir dir;
  dir.write("Dockerfile", "FROM redis:7.0\n");
  auto r = e2e::run_quillrake({"--format", "json"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "failed") << rows[0].dump();
  EXPECT_NE(rows[0]["reason"].get<std::string>().find("redirect from https to plain http refused"),
            std::string::npos)
      << rows[0].dump();
  // The local fake was never reached, and the registry was asked once.
  EXPECT_EQ(local.arrivals(), 0);
  EXPECT_EQ(net.requests_to("registry-1.docker.io").size(), 1u);
}

// The realm is judged as libcurl, which makes the token request, reads it: "gitlab.com\" is user
// information there, and the host is what follows the "@". No token is asked of anyone.
TEST(DockerRun, ARealmWithUserInformationIsAnotherSite) {
  // Each literal holds a single backslash before the @. One realm points at the loopback address,
  // the other at a host the fake can serve.
  for (const std::string realm :
       {"https://gitlab.com\\@127.0.0.1/t", "https://gitlab.com\\@evil.example.test/t"}) {
    e2e::Project p(e2e::Files{{"Dockerfile", "FROM registry.gitlab.com/acme/app:1.0\n"}});
    e2e::Route challenge = challenge_on("registry.gitlab.com", "acme/app", realm, "container_registry");
    // The 401 repeats for every request, so any retry with a token would be counted below.
    challenge.times.reset();
    e2e::FakeInternet net(e2e::Scenario{.routes = {challenge}, .extra_hosts = {"evil.example.test"}});
    auto r = p.check(net, {"--format", "json"});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    auto rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "failed") << rows[0].dump();
    EXPECT_NE(rows[0]["reason"].get<std::string>().find(
                  "token realm is not an https address on the registry's own site"),
              std::string::npos)
        << rows[0].dump();
    EXPECT_EQ(net.requests().size(), 1u) << realm;
    // Only one connection was opened, to the registry, so nothing was even dialled at the realm's
    // host.
    EXPECT_EQ(net.connects().size(), 1u) << realm;  // the registry's, and no other
  }
}

// A realm on the registry's site whose token endpoint redirects to another site: the redirect is
// not followed, and the row fails saying so.
TEST(DockerRun, ATokenRedirectOffTheSiteIsRefused) {
  e2e::Project p(e2e::Files{{"Dockerfile", "FROM registry.gitlab.com/acme/app:1.0\n"}});
  e2e::Route challenge =
      challenge_on("registry.gitlab.com", "acme/app", "https://gitlab.com/jwt/auth", "container_registry");
  challenge.times.reset();
  // The realm is on gitlab.com, as in the sibling-host case, but the token endpoint answers 302 to
  // another site. any_query lets the route match whatever scope and service query the token
  // request carries.
  e2e::Route moved{.host = "gitlab.com",
                   .path = "/jwt/auth",
                   .status = 302,
                   .headers = {{"Location", "https://auth.example.test/token"}},
                   .any_query = true};
  // auth.example.test would hand out a token, so following the redirect would have let the lookup
  // go on.
  e2e::FakeInternet net(e2e::Scenario{
      .routes = {challenge, moved, e2e::json_route("auth.example.test", "/token", {{"token", "t"}})},
      .extra_hosts = {"gitlab.com", "auth.example.test"}});
  auto r = p.check(net, {"--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "failed") << rows[0].dump();
  EXPECT_EQ(
      rows[0]["reason"],
      "registry lookup failed for package `registry.gitlab.com/acme/app`: redirect to another site refused")
      << rows[0].dump();
  // gitlab.com got the one token request, the redirect target nothing, and the registry only its
  // first, challenged listing: with no token there is no retry.
  EXPECT_EQ(net.requests_to("gitlab.com").size(), 1u);
  EXPECT_TRUE(net.requests_to("auth.example.test").empty());
  EXPECT_EQ(net.requests_to("registry.gitlab.com").size(), 1u);
}

// A redirect to another scheme is refused and named for what it is.
TEST(DockerRun, RedirectsToOtherSchemesSaySo) {
  e2e::Project p(e2e::Files{{"Dockerfile", "FROM redis:7.0\nFROM nginx:1.25\n"}});
  e2e::Scenario s;
  // Two redirects, 302 and 301, to schemes other than http and https; the fake serves neither
  // target.
  s.routes.push_back({.host = "registry-1.docker.io",
                      .path = "/v2/library/redis/tags/list",
                      .status = 302,
                      .headers = {{"Location", "ftp://mirror.example.test/redis/tags"}}});
  s.routes.push_back({.host = "registry-1.docker.io",
                      .path = "/v2/library/nginx/tags/list",
                      .status = 301,
                      .headers = {{"Location", "file:///etc/passwd"}}});
  e2e::FakeInternet net(s);
  auto r = p.check(net, {"--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(json_rows(r), (std::vector<std::string>{"redis 7.0 failed - -", "nginx 1.25 failed - -"}));
  auto rows = nlohmann::json::parse(r.out);
  // Each reason names the refused target's scheme with its colon, `ftp:` and `file:`.
  EXPECT_EQ(rows[0]["reason"], "registry lookup failed for package `redis`: redirect to ftp: URL refused");
  EXPECT_EQ(rows[1]["reason"], "registry lookup failed for package `nginx`: redirect to file: URL refused");
  // Two requests in all: one per image, with no redirect followed.
  EXPECT_EQ(net.requests().size(), 2u);
}

namespace {

// A Docker Hub tag list answered without a challenge.
e2e::Route hub_tags(const std::string& repository, std::vector<std::string> tags) {
  // The path gets the `library/` prefix here, so tests pass the bare repository name.
  return e2e::json_route("registry-1.docker.io", "/v2/library/" + repository + "/tags/list",
                         {{"name", "library/" + repository}, {"tags", tags}});
}

}  // namespace

// A repository may spell its tags with a leading "v" or without, even both in one list: the tag
// written is always one the registry lists.
TEST(DockerRun, TagsAreWrittenAsTheRegistryListsThem) {
  // node's list mixes `v`-prefixed and bare tags. vonly lists only `v` tags, while the Dockerfile
  // writes vonly's tag bare.
  e2e::Scenario s{.routes = {hub_tags("node", {"v20.11", "v20.12", "20.18.1", "22.12.0"}),
                             hub_tags("vonly", {"v20.11", "v20.12"})}};
  struct Case {
    const char* level;
    std::vector<std::string> rows;
    const char* dockerfile;
  };
  const Case cases[] = {
      {"latest",
       {"node v20.11 update 22.12.0 22.12.0", "vonly 20.11 update v20.12 v20.12"},
       "FROM node:22.12.0 AS build\nFROM vonly:v20.12\n"},
      {"minor",
       {"node v20.11 update 20.18.1 20.18.1", "vonly 20.11 update v20.12 v20.12"},
       "FROM node:20.18.1 AS build\nFROM vonly:v20.12\n"},
      // The current tag covers the patch level; it is not rewritten in the registry's spelling.
      {"patch", {"node v20.11 current v20.11 -", "vonly 20.11 current 20.11 -"}, nullptr},
  };
  for (const Case& c : cases) {
    e2e::Project p(e2e::Files{{"Dockerfile", "FROM node:v20.11 AS build\nFROM vonly:20.11\n"}});
    e2e::FakeInternet net(s);
    auto r = p.run(net, {"-u", "--format", "json", "--target", c.level});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(json_rows(r), c.rows) << c.level;
    // A null dockerfile means the file must be left exactly as written.
    EXPECT_EQ(p.dir.read("Dockerfile"),
              c.dockerfile ? c.dockerfile : "FROM node:v20.11 AS build\nFROM vonly:20.11\n")
        << c.level;
  }
}

// A byte-order mark before the first line hides nothing, and stays.
TEST(DockerRun, ByteOrderMarkBeforeTheFirstFromLine) {
  const std::string bom = "\xEF\xBB\xBF";
  e2e::Project p(e2e::Files{{"Dockerfile", bom + "FROM nginx:1.25 AS web\nFROM redis:7.0\n"}});
  e2e::FakeInternet net(docker_scenario());
  auto r = p.run(net, {"-u", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(json_rows(r),
            (std::vector<std::string>{"nginx 1.25 update 1.27 1.27", "redis 7.0 update 7.2 7.2"}));
  // The rewritten file starts with the same mark, and only the two tags differ.
  EXPECT_EQ(p.dir.read("Dockerfile"), bom + "FROM nginx:1.27 AS web\nFROM redis:7.2\n");
}

// A save that an update moved aside keeps the name of the file it stood for, and so a Dockerfile's
// looks like a Dockerfile: it is neither read nor rewritten by a deep update, and naming it is refused.
TEST(DockerRun, ASaveAnUpdateMovedAsideIsNeverUpdated) {
  const std::string kept = "FROM nginx:1.25 AS web\n# saved while the update ran\n";
  // Two moved-aside saves beside the real Dockerfile, one at the top and one under web/, each
  // holding the old nginx tag plus a comment line.
  e2e::Project p(e2e::Files{{"Dockerfile", "FROM nginx:1.25 AS web\n"},
                            {"Dockerfile.qrk-kept-G8GoLu", kept},
                            {"web/Dockerfile.dev.qrk-kept-AbC123", kept}});
  e2e::FakeInternet net(docker_scenario());
  // The output lists only the top-level Dockerfile, so neither save was taken for a manifest.
  auto r = p.run(net, {"-u", "-d"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out, "Upgrading Dockerfile\n nginx  1.25  ->  1.27\n");
  EXPECT_EQ(p.dir.read("Dockerfile"), "FROM nginx:1.27 AS web\n");
  EXPECT_EQ(p.dir.read("Dockerfile.qrk-kept-G8GoLu"), kept);
  EXPECT_EQ(p.dir.read("web/Dockerfile.dev.qrk-kept-AbC123"), kept);

  // Naming a save with --manifest is refused with exit 1, and the message names the file it was
  // saved from.
  auto named = p.check(net, {"-u", "--manifest", "Dockerfile.qrk-kept-G8GoLu"});
  EXPECT_TRUE(named.exited(1)) << named.describe();
  EXPECT_EQ(named.err,
            "Error: no manifest found in " + (p.dir.path() / "Dockerfile.qrk-kept-G8GoLu").string() +
                "; it is another save of Dockerfile that an update moved aside, never a manifest\n");
}

// A reference outside the grammar of image references names no repository: it is refused before any
// request, said to be invalid rather than a failed lookup, and kept as written. A host may be written
// in capitals; a repository path may not; a tag holds no "!" or "\\".
TEST(DockerRun, InvalidReferencesAreNeverRequested) {
  e2e::Project p(e2e::Files{
      {"Dockerfile",
       "FROM localhost:99999/x:1.0\nFROM UPPER/Node:20\nFROM Registry.Example.test:5000/team/app:1.0\n"
       "FROM node:20!\nFROM python:3.12\\x\n"},
      {"compose.yaml", "services:\n  web:\n    image: \"[node:20\"\n  db:\n    image: team/My_App:1.0\n"}});
  // Only registry.example.test is added as a host, so the one valid reference can be asked, and it
  // gets nothing back.
  e2e::FakeInternet net(e2e::Scenario{.extra_hosts = {"registry.example.test"}});
  auto json = p.check(net, {"--format", "json"});
  ASSERT_TRUE(json.exited(0)) << json.describe();
  auto rows = nlohmann::json::parse(json.out);
  // Seven rows: five FROM lines and two compose images. Six are refused as invalid, and one, the
  // capitalised host, is looked up.
  ASSERT_EQ(rows.size(), 7u) << json.out;
  // The explanations the reasons end with: one for a bad host, port or repository path, one for a
  // bad tag.
  const std::string rule =
      " (a registry host with an optional port up to 65535, then a repository path of lower-case letters and "
      "digits, its components joined by `.`, `_`, `__` or `-`); preserved";
  const std::string tag_rule =
      " (a tag of at most 128 letters, digits, `_`, `.` and `-`, not beginning with `.` or `-`); preserved";
  const std::map<std::string, std::string> invalid = {
      {"localhost:99999/x", "invalid image reference: \"localhost:99999/x:1.0\"" + rule},
      {"UPPER/Node", "invalid image reference: \"UPPER/Node:20\"" + rule},
      {"[node", "invalid image reference: \"[node:20\"" + rule},
      {"team/My_App", "invalid image reference: \"team/My_App:1.0\"" + rule},
      {"node", "invalid image reference: \"node:20!\"" + tag_rule},
      {"python", "invalid image reference: \"python:3.12\\\\x\"" + tag_rule},
  };
  for (const auto& row : rows) {
    const std::string name = row["name"];
    // Capitals in the host are allowed, so this reference is looked up; port 99999, above 65535,
    // makes the localhost reference invalid.
    if (name == "Registry.Example.test:5000/team/app") {
      EXPECT_EQ(row["status"], "failed") << row.dump();  // asked, and the fake registry knows nothing
      continue;
    }
    ASSERT_TRUE(invalid.contains(name)) << row.dump();
    EXPECT_EQ(row["status"], "unsupported") << row.dump();
    EXPECT_EQ(row["reason"], invalid.at(name)) << row.dump();
  }
  ASSERT_EQ(net.requests().size(), 1u);
  // The one request is the listing of team/app; no invalid reference reached the network.
  EXPECT_EQ(net.requests()[0].target, "/v2/team/app/tags/list");

  auto table = p.check(net);
  ASSERT_TRUE(table.exited(0)) << table.describe();
  // In the table run an invalid reference is no lookup failure: no warning is printed, and its row
  // shows as Unsupported with its reason.
  EXPECT_EQ(table.err.find("registry lookup failed for package `UPPER/Node`"), std::string::npos)
      << table.err;
  EXPECT_NE(table.out.find(" UPPER/Node [Unsupported] current=20 latest=unknown invalid image reference: "
                           "\"UPPER/Node:20\""),
            std::string::npos)
      << table.out;
  // The table run adds exactly one request, again for team/app.
  EXPECT_EQ(net.requests().size(), 2u);
}
