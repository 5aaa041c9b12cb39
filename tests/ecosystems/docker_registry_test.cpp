/*
 * Tests the Docker registry client in two layers: first the pure helpers that pick a base URL,
 * parse Bearer challenges, build token URLs, word status codes and judge token realms, then whole
 * tag lookups against a scripted HTTP server on the loopback address. TokenRegistry wraps a
 * ScriptedServer whose reply function can be swapped under a mutex, so each test scripts the
 * registry and token endpoint it needs. The lookup helper blocks on the asynchronous lookup and
 * hands back its key and tags. Client tests run inside a ScopedEnv made by without_proxies, and
 * then check the server's record of requests (count, target, headers) to show which calls were
 * made and in which order.
 */
#include "ecosystems/docker/docker_registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/async/async.hpp"
#include "core/support/scripted_server.hpp"
#include "ecosystems/docker/image_tags.hpp"

namespace qd = quillrake::docker;
namespace qc = quillrake::core;
namespace qe = quillrake::ecosystems;
namespace async = quillrake::core::async;
using quillrake::testing::ScopedEnv;
using quillrake::testing::ScriptedReply;
using quillrake::testing::ScriptedRequest;
using quillrake::testing::ScriptedServer;
using namespace std::chrono_literals;

namespace {

// These three texts are compared exactly, both against status_error_message and against the error
// of a full lookup, so any change to their wording breaks both kinds of test.
const std::string kNoChallenge =
    "HTTP 401 without a usable Bearer challenge — the registry requires credentials this tool cannot supply "
    "anonymously.";
const std::string kNotFound =
    "repository not found — private registries and locally built images cannot be resolved anonymously.";
const std::string kRateLimited =
    "registry rate limit exceeded — retry later, or authenticate with the registry to raise the anonymous "
    "quota.";

// Builds a client with the fault-only timeout. A nullopt base leaves each image's own registry
// host to decide where requests go, while a given base is used for every image, as
// BaseReplacesTheRegistryOfEveryImage shows.
qd::DockerRegistryClient local_client(std::optional<std::string> base = std::nullopt) {
  qc::ClientOptions options;
  options.timeout = quillrake::testing::kFaultOnlyTimeout;
  return qd::build_docker_registry_client(std::move(base), options);
}

// Starts from an ok reply and then overwrites the status, so the same helper serves error bodies
// such as 401, 404 or 429 that still carry a JSON content type.
ScriptedReply json(std::string body, int status = 200) {
  ScriptedReply r = ScriptedReply::ok(std::move(body));
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

// A 401 reply with a JSON error body, whose WWW-Authenticate header carries `header` exactly as
// given; the tests rely on that to feed in malformed or non-Bearer challenges.
ScriptedReply challenge(std::string header) {
  ScriptedReply r = json(R"({"errors":[{"code":"UNAUTHORIZED"}]})", 401);
  r.headers.emplace_back("WWW-Authenticate", std::move(header));
  return r;
}

// A registry on 127.0.0.1 that asks for a token: tag lists without the right bearer token get the
// challenge, the token endpoint hands out `token_body`.
class TokenRegistry {
 public:
  // The server calls this lambda for each request and it reads handler_ under mutex_, so on() can
  // swap the script between lookups while the server is still running. The members are initialised
  // in the order they are declared, so mutex_ and handler_ exist before server_ starts taking
  // requests.
  TokenRegistry()
      : server_([this](const ScriptedRequest& r) {
          std::lock_guard lock(mutex_);
          return handler_(r);
        }) {}

  // Replaces the script under the same lock the server's lambda takes, so a request being answered
  // sees either the old handler or the new one, never a half-assigned one.
  void on(std::function<ScriptedReply(const ScriptedRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  ScriptedServer& server() { return server_; }
  // The registry part of every reference is a loopback address with the server's port, which the
  // client reaches over plain http, as the scheme cases in SchemeAndBaseOfRequests show.
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  qd::ImageReference reference(std::string repository = "team/app") const { return {host(), repository}; }

 private:
  std::mutex mutex_;
  // Until on() is called, every request gets a bare 404.
  std::function<ScriptedReply(const ScriptedRequest&)> handler_ = [](const ScriptedRequest&) {
    return ScriptedReply::status_only(404);
  };
  // Declared last, so it is destroyed before handler_ and mutex_, which its lambda uses.
  ScriptedServer server_;
};

// Runs the asynchronous tag lookup to completion on the calling thread; the result has the
// registry/repository key and either the tag list or an error text.
qd::DockerTagsLookup lookup(const qd::DockerRegistryClient& client, qd::ImageReference reference) {
  return async::block_on(qd::lookup_docker_tags(client, std::move(reference)));
}

class DockerRegistryClientTest : public ::testing::Test {
 protected:
  ScopedEnv env_ = ScopedEnv::without_proxies();
};

}  // namespace

TEST(DockerRegistryPieces, SchemeAndBaseOfRequests) {
  auto plain = qd::new_docker_registry_client_default();
  EXPECT_FALSE(plain.base());
  struct Case {
    const char* registry;
    const char* base;
  };
  const Case cases[] = {
      {"localhost:5000", "http://localhost:5000"},
      {"127.0.0.1:5000", "http://127.0.0.1:5000"},
      {"localhost", "http://localhost"},
      {"::1", "http://[::1]"},
      {"LOCALHOST:5000", "https://LOCALHOST:5000"},
      {"host.test:5000", "https://host.test:5000"},
      {"registry-1.docker.io", "https://registry-1.docker.io"},
  };
  for (const auto& c : cases) EXPECT_EQ(qd::registry_base_url(plain, c.registry), c.base) << c.registry;

  // Trailing slashes are stripped from the base, which then stands in for any registry; the client
  // starts with ten free permits.
  auto based = qd::new_docker_registry_client("https://mirror.test/prefix///");
  ASSERT_TRUE(based.base());
  EXPECT_EQ(*based.base(), "https://mirror.test/prefix");
  EXPECT_EQ(qd::registry_base_url(based, "ghcr.io"), "https://mirror.test/prefix");
  EXPECT_EQ(based.available_permits(), 10u);
}

// The scheme name is matched without regard to case, tabs and spaces separate fields, and blanks
// around values are trimmed. A repeated key keeps its last value, unknown keys such as error are
// ignored, and without a realm there is no challenge.
TEST(DockerRegistryPieces, BearerChallenges) {
  using C = qd::BearerChallenge;
  struct Case {
    const char* header;
    std::optional<C> expected;
  };
  const Case cases[] = {
      {R"(Bearer realm="https://auth.test/token",service="reg.test",scope="repository:library/nginx:pull")",
       C{"https://auth.test/token", "reg.test", "repository:library/nginx:pull"}},
      {"bearer realm=https://auth.test/token?a=1",
       C{"https://auth.test/token?a=1", std::nullopt, std::nullopt}},
      {"BEARER\trealm=\"r\" , service= s ,", C{"r", "s", std::nullopt}},
      // Quotes count only right after "=".
      {"Bearer realm= \"r\"", C{"\"r\"", std::nullopt, std::nullopt}},
      {R"(Bearer realm="a",realm="b",error="insufficient_scope")", C{"b", std::nullopt, std::nullopt}},
      // A quoted value without its closing mark runs to the end.
      {R"(Bearer service="s",realm="open)", C{"open", "s", std::nullopt}},
      // A key without "=" ends the parameters; what came before counts.
      {R"(Bearer realm="r", broken, service="s")", C{"r", std::nullopt, std::nullopt}},
      {R"(Bearer service="s", scope="x")", std::nullopt},
      {R"(Basic realm="x")", std::nullopt},
      {"Bearer", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qd::parse_bearer_challenge(c.header), c.expected) << c.header;
}

// Scope comes before service, and a realm that already has a query gets '&' rather than '?'.
// Service is left out when it is absent. Codes without a special text read "HTTP <code> <reason>",
// and the reason falls back to a fixed placeholder for codes it does not know.
TEST(DockerRegistryPieces, TokenUrlsAndStatusTexts) {
  EXPECT_EQ(qd::token_request_url("https://auth.test/token", "repository:library/nginx:pull", "reg.test"),
            "https://auth.test/token?scope=repository:library/nginx:pull&service=reg.test");
  EXPECT_EQ(qd::token_request_url("https://auth.test/token?x=1", "repository:team/app:pull", std::nullopt),
            "https://auth.test/token?x=1&scope=repository:team/app:pull");
  EXPECT_EQ(qd::status_error_message(404), kNotFound);
  EXPECT_EQ(qd::status_error_message(429), kRateLimited);
  EXPECT_EQ(qd::status_error_message(500), "HTTP 500 Internal Server Error");
  EXPECT_EQ(qd::status_error_message(599), "HTTP 599 <unknown status code>");
}

TEST(DockerRegistryPieces, TokenRealmsOnlyFromTheRegistrysOwnSite) {
  struct Case {
    const char* realm;
    const char* request_base;
    bool trusted;
  };
  const Case cases[] = {
      {"https://ghcr.io/token", "https://ghcr.io", true},
      {"https://GHCR.io:8443/token?x=1", "https://ghcr.io", true},
      {"https://auth.docker.io/token", "https://registry-1.docker.io", true},
      // A token service on a sibling host of the same registrable domain.
      {"https://gitlab.com/jwt/auth", "https://registry.gitlab.com", true},
      {"https://auth.example.co.uk/token", "https://registry.example.co.uk:5000", true},
      {"https://auth.docker.io/token", "https://ghcr.io", false},
      {"https://auth.docker.io/token", "https://mirror.test", false},
      {"https://mirror.test/auth", "https://mirror.test/prefix", true},
      // Plain http only when the tag list itself went to a loopback registry over plain http.
      {"http://ghcr.io/token", "https://ghcr.io", false},
      {"http://gitlab.com/jwt/auth", "https://registry.gitlab.com", false},
      {"https://evil.test/token", "https://ghcr.io", false},
      {"https://ghcr.io@evil.test/token", "https://ghcr.io", false},
      // Read up to the backslash the host would be gitlab.com; libcurl reads user information and
      // connects to the host after the "@".
      {"https://gitlab.com\\@127.0.0.1/t", "https://registry.gitlab.com", false},
      {"https://gitlab.com\\@evil.example/t", "https://registry.gitlab.com", false},
      {"https://gitlab.com\\@gitlab.com/t", "https://registry.gitlab.com", false},
      {"https://@gitlab.com/t", "https://registry.gitlab.com", false},
      {"https://ghcr.io.evil.test/token", "https://ghcr.io", false},
      {"https://other.co.uk/token", "https://registry.example.co.uk", false},
      {"https://co.uk/token", "https://registry.example.co.uk", false},
      {"https://b.github.io/token", "https://a.github.io", false},
      {"https://10.0.0.6/token", "https://registry.example.com", false},
      {"https://10.0.1.5/token", "https://10.1.1.5:5000", false},
      {"ftp://ghcr.io/token", "https://ghcr.io", false},
      {"/token", "https://ghcr.io", false},
      {"http://localhost:5001/auth", "http://localhost:5000", true},
      {"http://127.0.0.1:5001/auth", "http://localhost:5000", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qd::is_trusted_token_realm(c.realm, c.request_base), c.trusted)
        << c.realm << " for " << c.request_base;
  }
}

// A registry without a challenge is read in one request with no Authorization header. Tag order is
// kept as listed, and unknown fields such as "extra" are ignored.
TEST_F(DockerRegistryClientTest, AnonymousTagList) {
  TokenRegistry registry;
  registry.on([](const ScriptedRequest& r) {
    if (r.target == "/v2/team/app/tags/list")
      return json(R"({"name":"team/app","tags":["2.0.1","latest","1.9"],"extra":{"a":[1]}})");
    return ScriptedReply::status_only(404);
  });
  auto result = lookup(local_client(), registry.reference());
  EXPECT_EQ(result.key, registry.host() + "/team/app");
  ASSERT_TRUE(result.tags) << result.tags.error();
  EXPECT_EQ(*result.tags, (std::vector<std::string>{"2.0.1", "latest", "1.9"}));
  auto received = registry.server().received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].header("authorization"));
  EXPECT_EQ(received[0].header("user-agent"), "quillrake/0.3.0");
}

// The expected sequence is: a tag list that gets a 401, then a token request built from the
// challenge, then one retry with the token. Both fields are present in the token reply and the
// retry carries "tok-1", so `token` wins over `access_token`.
TEST_F(DockerRegistryClientTest, ChallengeTokenAndOneAuthorisedRetry) {
  TokenRegistry registry;
  const std::string realm = registry.server().url("/token");
  registry.on([&](const ScriptedRequest& r) {
    if (r.target.starts_with("/token")) return json(R"({"token":"tok-1","access_token":"other"})");
    if (r.header("authorization") == "Bearer tok-1") return json(R"({"tags":["1.0","1.1"]})");
    return challenge("Bearer realm=\"" + realm +
                     "\",service=\"reg.test\",scope=\"repository:team/app:pull\"");
  });
  auto result = lookup(local_client(), registry.reference());
  ASSERT_TRUE(result.tags) << result.tags.error();
  EXPECT_EQ(*result.tags, (std::vector<std::string>{"1.0", "1.1"}));
  auto received = registry.server().received();
  ASSERT_EQ(received.size(), 3u);
  // The token URL is the realm plus the challenge's scope and service, in that order.
  EXPECT_EQ(received[1].target, "/token?scope=repository:team/app:pull&service=reg.test");
  EXPECT_FALSE(received[1].header("authorization"));  // never send credentials to the token endpoint
  EXPECT_EQ(received[2].target, "/v2/team/app/tags/list");
}

// With no scope in the challenge, the client asks for pull on the looked-up repository and adds it
// to the realm's own query with '&'.
TEST_F(DockerRegistryClientTest, ScopeDefaultsToPullOfTheRepository) {
  TokenRegistry registry;
  const std::string realm = registry.server().url("/token?client=x");
  registry.on([&](const ScriptedRequest& r) {
    if (r.target.starts_with("/token")) return json(R"({"access_token":""})");
    // An empty access_token still yields a header: "Bearer " followed by nothing.
    if (r.header("authorization") == "Bearer ") return json(R"({"tags":null})");
    return challenge("bearer realm=" + realm);
  });
  auto result = lookup(local_client(), registry.reference());
  // An empty token counts as present; a null tag list is an empty one.
  ASSERT_TRUE(result.tags) << result.tags.error();
  EXPECT_TRUE(result.tags->empty());
  EXPECT_EQ(registry.server().count("/token?client=x&scope=repository:team/app:pull"), 1u);
}

// Each case scripts one failure point. The expected request count shows where the client stopped:
// 1 means it never reached the token endpoint, 2 means it stopped after the token request, and 3
// means the authorised retry was made and rejected.
TEST_F(DockerRegistryClientTest, FailureTexts) {
  struct Case {
    const char* name;
    std::function<ScriptedReply(const ScriptedRequest&, const std::string& realm)> answer;
    std::string text;
    std::size_t requests;
  };
  // Returns a script in which the token endpoint answers with `token` and every other request gets
  // a Bearer challenge naming that endpoint as realm.
  auto on_token = [](ScriptedReply token) {
    return [token](const ScriptedRequest& r, const std::string& realm) {
      if (r.target.starts_with("/token")) return token;
      return challenge("Bearer realm=\"" + realm + "\"");
    };
  };
  const Case cases[] = {
      {"401 without header", [](auto&, auto&) { return ScriptedReply::status_only(401); }, kNoChallenge, 1},
      {"basic challenge", [](auto&, auto&) { return challenge(R"(Basic realm="x")"); }, kNoChallenge, 1},
      {"no realm", [](auto&, auto&) { return challenge(R"(Bearer service="x")"); }, kNoChallenge, 1},
      {"header not visible ascii",
       [](auto&, const std::string& realm) { return challenge("Bearer realm=\"" + realm + "\xC3\xA9\""); },
       kNoChallenge, 1},
      {"token refused", on_token(json("{}", 401)), "token request failed: HTTP 401 Unauthorized", 2},
      {"token not json", on_token(json("<html>")), "token parse: error decoding response body", 2},
      {"token without token", on_token(json(R"({"expires_in":300})")),
       "token response carried neither `token` nor `access_token`", 2},
      {"second 401", on_token(json(R"({"token":"t"})")), "HTTP 401 Unauthorized", 3},
      {"404", [](auto&, auto&) { return json("{}", 404); }, kNotFound, 1},
      {"429", [](auto&, auto&) { return json("{}", 429); }, kRateLimited, 1},
      {"500", [](auto&, auto&) { return json("{}", 500); }, "HTTP 500 Internal Server Error", 1},
      {"html with 200", [](auto&, auto&) { return ScriptedReply::ok("<html>busy</html>"); },
       "parse: error decoding response body", 1},
      {"tags of the wrong type", [](auto&, auto&) { return json(R"({"tags":"1.0"})"); },
       "parse: error decoding response body", 1},
  };
  // A fresh registry for each case keeps request counts from adding up across cases.
  for (const auto& c : cases) {
    TokenRegistry registry;
    const std::string realm = registry.server().url("/token");
    registry.on([&](const ScriptedRequest& r) { return c.answer(r, realm); });
    auto result = lookup(local_client(), registry.reference());
    ASSERT_FALSE(result.tags) << c.name;
    EXPECT_EQ(result.tags.error(), c.text) << c.name;
    EXPECT_EQ(registry.server().requests(), c.requests) << c.name;
  }
}

// One lookup for each of three realms: a different port on localhost, a foreign domain, and a URL
// with user information. Each is refused before any token request, so the registry sees exactly
// one request per lookup and the other server sees none.
TEST_F(DockerRegistryClientTest, NoTokenFromAnotherHost) {
  // The token endpoint this registry names is a different server: it must never be asked.
  ScriptedServer elsewhere([](const ScriptedRequest&) { return json(R"({"token":"t"})"); });
  TokenRegistry registry;
  const std::vector<std::string> realms = {"http://localhost:" + std::to_string(elsewhere.port()) + "/token",
                                           "https://auth.docker.io/token",
                                           "http://127.0.0.1@localhost:1/token"};
  for (const std::string& realm : realms) {
    registry.on([&](const ScriptedRequest&) { return challenge("Bearer realm=\"" + realm + "\""); });
    auto result = lookup(local_client(), registry.reference());
    ASSERT_FALSE(result.tags) << realm;
    EXPECT_NE(result.tags.error().find("token realm is not an https address on the registry's own site"),
              std::string::npos)
        << result.tags.error();
  }
  EXPECT_EQ(elsewhere.requests(), 0u);
  EXPECT_EQ(registry.server().requests(), 3u);
}

// A token realm on the registry's own site whose token endpoint redirects: followed on that site,
// refused off it, and the other host never asked.
TEST_F(DockerRegistryClientTest, TokenRequestRedirectsStayOnTheRealmsSite) {
  // Stands for an off-site token server; the test ends by checking that it was never contacted.
  ScriptedServer elsewhere([](const ScriptedRequest&) { return json(R"({"token":"stolen"})"); });
  TokenRegistry registry;
  const std::string realm = registry.server().url("/token");
  // The same realm is used both times; only where the token endpoint redirects changes, first to a
  // relative path on the same server, then to another port.
  for (bool off_site : {false, true}) {
    registry.on([&](const ScriptedRequest& r) {
      if (r.target.starts_with("/token")) {
        if (off_site)
          return ScriptedReply::redirect(302, "http://localhost:" + std::to_string(elsewhere.port()) + "/t");
        return ScriptedReply::redirect(302, "/moved-token");
      }
      if (r.target.starts_with("/moved-token")) return json(R"({"token":"t"})");
      if (r.header("authorization") == "Bearer t") return json(R"({"tags":["1.0"]})");
      return challenge("Bearer realm=\"" + realm + "\"");
    });
    auto result = lookup(local_client(), registry.reference());
    if (off_site) {
      ASSERT_FALSE(result.tags);
      // Following the off-site redirect is refused with the shared core message, instead of being
      // followed or retried.
      EXPECT_EQ(result.tags.error(), qc::kOffSiteRedirectMessage);
    } else {
      ASSERT_TRUE(result.tags) << result.tags.error();
      EXPECT_EQ(*result.tags, std::vector<std::string>{"1.0"});
    }
  }
  EXPECT_EQ(elsewhere.requests(), 0u);
}

// Repository names with a query, a dot-dot segment, an empty segment, a fragment or an escaped
// slash are rejected before any request, as is a host part containing '@'; the server's count
// stays at zero.
TEST_F(DockerRegistryClientTest, ReferencesThatWouldBendTheUrlAreNotSent) {
  TokenRegistry registry;
  for (const char* repository :
       {"team/app?x=1", "team/../admin", "team//app", "team/app#frag", "team/a%2fb"}) {
    auto result = lookup(local_client(), registry.reference(repository));
    ASSERT_FALSE(result.tags) << repository;
    EXPECT_EQ(result.tags.error(), "not a valid image reference");
  }
  auto bad_host = lookup(local_client(), {"evil.test@127.0.0.1", "team/app"});
  EXPECT_FALSE(bad_host.tags);
  EXPECT_EQ(registry.server().requests(), 0u);
}

// The key is still formed from the reference, and the error text comes from the transport layer,
// so only its presence is checked.
TEST_F(DockerRegistryClientTest, TransportFailureIsTheClientsText) {
  // Nothing listens on port 1 of the loopback address.
  auto result = lookup(local_client(), {"127.0.0.1:1", "team/app"});
  ASSERT_FALSE(result.tags);
  EXPECT_FALSE(result.tags.error().empty());
  EXPECT_EQ(result.key, "127.0.0.1:1/team/app");
}

// The base's path prefix comes before /v2/..., but the result key keeps the image's own registry,
// so results stay grouped per image.
TEST_F(DockerRegistryClientTest, BaseReplacesTheRegistryOfEveryImage) {
  TokenRegistry registry;
  registry.on([](const ScriptedRequest& r) {
    if (r.target == "/mirror/v2/library/nginx/tags/list") return json(R"({"tags":["1.25"]})");
    return ScriptedReply::status_only(404);
  });
  auto client = local_client(registry.server().url("/mirror"));
  auto result = lookup(client, {"registry-1.docker.io", "library/nginx"});
  ASSERT_TRUE(result.tags) << result.tags.error();
  EXPECT_EQ(result.key, "registry-1.docker.io/library/nginx");
}

// Outcomes keep the position of each declaration. "nginx" and "library/nginx" resolve to one
// repository, and a repository named twice (team/gone) is listed once and its error is given to
// both. The reference ":" fails validation without any request, and the current tag "latest" gives
// an empty VersionLookup. Only two requests are made in total.
TEST_F(DockerRegistryClientTest, ResolutionListsEachRepositoryOnceAndKeepsListOrder) {
  TokenRegistry registry;
  registry.on([](const ScriptedRequest& r) {
    if (r.target == "/v2/library/nginx/tags/list")
      return json(R"({"tags":["1.24","1.25","1.25.3","1.26","1.26.1","1.27.0","latest"]})");
    if (r.target == "/v2/team/gone/tags/list") return json("{}", 404);
    return ScriptedReply::status_only(500);
  });
  auto client = local_client(registry.server().url(""));
  auto decl = [](std::string name, std::string current) {
    return qe::DependencyDeclaration{.name = std::move(name),
                                     .current = std::move(current),
                                     .path_version = std::nullopt,
                                     .section = qc::DependencySection::Image};
  };
  std::vector<qe::DependencyDeclaration> images = {decl("nginx", "1.25"),         decl("team/gone", "1.0"),
                                                   decl("library/nginx", "1.24"), decl(":", "1.0"),
                                                   decl("team/gone", "2.0"),      decl("nginx", "latest")};
  auto outcomes =
      async::block_on(qd::resolve_docker_images(images, client, quillrake::core::TargetLevel::Minor));
  ASSERT_EQ(outcomes.size(), images.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) EXPECT_EQ(outcomes[i].index, i);
  ASSERT_TRUE(outcomes[0].result) << outcomes[0].result.error().display();
  // At Minor from 1.25 there is no 1.27 tag, so the longer 1.27.0 spelling is chosen, the same
  // rule as in the image tag tests.
  EXPECT_EQ(*outcomes[0].result, (qe::VersionLookup{"1.27.0", "1.27.0"}));
  ASSERT_TRUE(outcomes[2].result);
  EXPECT_EQ(*outcomes[2].result, (qe::VersionLookup{"1.27.0", "1.27.0"}));
  for (std::size_t i : {1u, 4u}) {
    ASSERT_FALSE(outcomes[i].result);
    EXPECT_EQ(outcomes[i].result.error(), qc::CoreError::registry_lookup("team/gone", kNotFound));
  }
  ASSERT_FALSE(outcomes[3].result);
  // The rejected text "::1.0" is the name ":" joined to its current tag "1.0" by a further ":".
  EXPECT_EQ(outcomes[3].result.error(),
            qe::invalid_name_error("image reference", qd::kImageReferenceRule, "::1.0"));
  ASSERT_TRUE(outcomes[5].result);
  EXPECT_EQ(*outcomes[5].result, qe::VersionLookup{});
  // nginx and library/nginx share one listing.
  EXPECT_EQ(registry.server().requests(), 2u);

  // Without a client, resolution produces no outcomes at all, not one failure for each image.
  auto none =
      async::block_on(qd::resolve_docker_images(images, std::nullopt, quillrake::core::TargetLevel::Latest));
  EXPECT_TRUE(none.empty());
}

// hold() keeps the server from answering. A second thread waits until ten requests are held, with
// a 60-second deadline so the test cannot hang, then releases them. max_in_flight of exactly 10
// shows that the cap was reached and never passed, and the permit count back at 10 shows that
// every listing returned its permit.
TEST_F(DockerRegistryClientTest, AtMostTenListingsInFlight) {
  TokenRegistry registry;
  registry.on([](const ScriptedRequest&) { return json(R"({"tags":["1.0"]})"); });
  registry.server().hold();
  auto client = local_client(registry.server().url(""));
  std::vector<qe::DependencyDeclaration> images;
  for (int i = 0; i < 25; ++i)
    images.push_back({.name = "team/app" + std::to_string(i),
                      .current = "1.0",
                      .path_version = std::nullopt,
                      .section = qc::DependencySection::Image});
  std::thread releaser([&] {
    // Let answers out one by one once the first ten are waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (registry.server().held() < 10 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    registry.server().release_all();
  });
  auto outcomes =
      async::block_on(qd::resolve_docker_images(images, client, quillrake::core::TargetLevel::Latest));
  releaser.join();
  ASSERT_EQ(outcomes.size(), 25u);
  for (const auto& o : outcomes) EXPECT_TRUE(o.result);
  EXPECT_EQ(registry.server().max_in_flight(), 10u);
  EXPECT_EQ(client.available_permits(), 10u);
}
