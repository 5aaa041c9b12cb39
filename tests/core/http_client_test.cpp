#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/async/async.hpp"
#include "core/http/client.hpp"
#include "core/http/status.hpp"
#include "core/support/loopback.hpp"

namespace quillrake::core {
namespace {

using namespace std::chrono_literals;
using namespace quillrake::testing;
using Result = std::expected<HttpResponse, HttpError>;

Result get(const HttpClient& client, HttpRequest request) {
  return async::block_on(client.get(std::move(request)));
}

Result get(const HttpClient& client, std::string url, std::uint64_t limit = kDefaultBodyLimit) {
  HttpRequest r;
  r.url = std::move(url);
  r.max_body_bytes = limit;
  return get(client, std::move(r));
}

class HttpClientTest : public WithoutProxies {};

TEST(HttpStatus, OneTableOfReasonPhrases) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(301), "301 Moved Permanently");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(reason_phrase(0), "<unknown status code>");
}

TEST_F(HttpClientTest, SendsTheUserAgentAndTheCallersHeaders) {
  ScriptedServer server([](const ScriptedRequest& r) {
    ScriptedReply reply = ScriptedReply::ok("hello " + r.target);
    reply.headers.emplace_back("X-Thing", "  padded  ");
    return reply;
  });
  HttpClient client = build_client(RedirectPolicy::None, loopback_options());
  HttpRequest request;
  request.url = server.url("/doc?a=1");
  request.headers = {{"Accept", "application/json"}, {"X-Empty", ""}};
  Result r = get(client, request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello /doc?a=1");
  EXPECT_EQ(r->header("x-thing"), "padded");
  ASSERT_EQ(server.received().size(), 1u);
  const ScriptedRequest seen = server.received()[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.header("user-agent"), "quillrake/0.3.0");
  EXPECT_EQ(seen.header("accept"), "application/json");
  EXPECT_EQ(seen.header("x-empty"), "");
  EXPECT_EQ(seen.header_count("accept-encoding"), 1u);  // what it may send is in http_compression_test
}

TEST_F(HttpClientTest, RefusesEverythingButHttpsAndExplicitLoopbackHttp) {
  ScriptedServer server([](const ScriptedRequest&) { return ScriptedReply::ok("x"); });
  HttpClient https_only = build_client(RedirectPolicy::Follow, ClientOptions{});
  HttpClient local = build_client(RedirectPolicy::Follow, loopback_options());
  struct Case {
    const HttpClient* client;
    std::string url;
    std::string message;
  };
  const std::string port = std::to_string(server.port());
  const Case cases[] = {
      {&https_only, server.url("/a"), "Unsupported protocol"},
      {&https_only, "http://localhost:" + port + "/a", "Unsupported protocol"},
      {&local, "http://example.invalid:" + port + "/a", "Unsupported protocol"},
      {&local, "ftp://127.0.0.1:" + port + "/a", "Unsupported protocol"},
      {&local, "file:///etc/passwd", "Unsupported protocol"},
      {&local, "not a url", "URL using bad/illegal format or missing URL"},
  };
  for (const Case& c : cases) {
    Result r = get(*c.client, c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().kind, HttpError::Kind::Transport);
    EXPECT_EQ(r.error().message, c.message) << c.url;
  }
  EXPECT_EQ(server.requests(), 0u);
  EXPECT_TRUE(get(local, "http://localhost:" + port + "/a"));
  EXPECT_TRUE(get(local, server.url("/a")));
}

TEST_F(HttpClientTest, ErrorStatusesUseTheTableAndStopBeforeTheBody) {
  ScriptedServer server([](const ScriptedRequest& r) {
    ScriptedReply reply = ScriptedReply::status_only(std::stoi(r.target.substr(1)));
    reply.reason = "Whatever The Server Says";
    reply.body = "ignored";
    reply.stall_after = 0;  // the body never comes: failing must not wait for it
    return reply;
  });
  // A client that waited for the body would end on the time-out with a transport error instead (an
  // error answer's body is read, to keep its connection, only as long as it follows at once).
  HttpClient client = build_client(RedirectPolicy::None, loopback_options(60s));
  for (auto [code, text] :
       {std::pair{404, "HTTP 404 Not Found"}, std::pair{503, "HTTP 503 Service Unavailable"},
        std::pair{599, "HTTP 599 <unknown status code>"}, std::pair{301, "HTTP 301 Moved Permanently"}}) {
    HttpRequest request;
    request.url = server.url("/" + std::to_string(code));
    request.fail_on_error_status = true;
    Result r = get(client, request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Status);
    EXPECT_EQ(r.error().status, code);
    EXPECT_EQ(r.error().message, text);
  }
}

TEST_F(HttpClientTest, RedirectPolicies) {
  ScriptedServer server([](const ScriptedRequest& r) {
    // /hop/N redirects to /hop/N-1 (relative), /hop/0 answers.
    if (r.target.starts_with("/hop/")) {
      int n = std::stoi(r.target.substr(5));
      if (n == 0) return ScriptedReply::ok("arrived");
      return ScriptedReply::redirect(n % 2 ? 302 : 301, "/hop/" + std::to_string(n - 1));
    }
    if (r.target == "/to-plain") return ScriptedReply::redirect(301, "http://example.invalid/x");
    return ScriptedReply::status_only(404);
  });
  HttpClient none = build_client(RedirectPolicy::None, loopback_options());
  HttpClient follow = build_redirecting_client(loopback_options());

  Result first = get(none, server.url("/hop/1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 301 + 1);  // 302 for odd hops: the answer itself, not followed
  EXPECT_EQ(first->header("location"), "/hop/0");

  Result ten = get(follow, server.url("/hop/10"));
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->body, "arrived");
  EXPECT_EQ(ten->url, server.url("/hop/0"));

  Result eleven = get(follow, server.url("/hop/11"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message, "Maximum (10) redirects followed");

  std::size_t before = server.requests();
  Result plain = get(follow, server.url("/to-plain"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "redirect to http: URL refused");
  EXPECT_EQ(server.requests(), before + 1);
}

// A refused redirect says what it was refused for, read the way libcurl reads the Location.
TEST_F(HttpClientTest, RefusedRedirectsSayWhy) {
  ScriptedServer other([](const ScriptedRequest&) { return ScriptedReply::ok("elsewhere"); });
  const std::string other_port = std::to_string(other.port());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ftp://127.0.0.1:" + other_port + "/x", "redirect to ftp: URL refused"},
      {"file:///etc/passwd", "redirect to file: URL refused"},
      {"javascript:alert(1)", "redirect to javascript: URL refused"},
      // Plain http is a loopback registry's own choice, never a place it sends us to.
      {"http://example.invalid/x", "redirect to http: URL refused"},
      {"http://user@127.0.0.1:" + other_port + "/x", "redirect to a URL with user information refused"},
      // Read up to the backslash, this would be the loopback address; curl goes to localhost.
      {"http://127.0.0.1\\@localhost:" + other_port + "/x",
       "redirect to a URL with user information refused"},
  };
  // /N redirects to the Nth location.
  ScriptedServer server([&](const ScriptedRequest& r) {
    return ScriptedReply::redirect(302, cases.at(std::stoul(r.target.substr(1))).first);
  });
  HttpClient follow = build_redirecting_client(loopback_options());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [location, message] = cases[i];
    Result r = get(follow, server.url("/" + std::to_string(i)));
    ASSERT_FALSE(r) << location;
    EXPECT_EQ(r.error().kind, HttpError::Kind::Transport) << location;
    EXPECT_EQ(r.error().message, message) << location;
  }
  EXPECT_EQ(server.requests(), cases.size());
  EXPECT_EQ(other.requests(), 0u);
}

// A request kept to its site follows a redirect on its own host, never one to another host.
TEST_F(HttpClientTest, SameSiteRedirectsStayOnTheSite) {
  ScriptedServer other([](const ScriptedRequest&) { return ScriptedReply::ok("elsewhere"); });
  ScriptedServer server([&](const ScriptedRequest& r) {
    if (r.target == "/here") return ScriptedReply::redirect(302, "/there");
    if (r.target == "/away")
      return ScriptedReply::redirect(302, "http://localhost:" + std::to_string(other.port()) + "/x");
    return ScriptedReply::ok("arrived");
  });
  HttpClient follow = build_redirecting_client(loopback_options());
  HttpRequest request;
  request.redirect_scope = RedirectScope::SameSite;
  request.url = server.url("/here");
  Result here = get(follow, request);
  ASSERT_TRUE(here) << here.error().message;
  EXPECT_EQ(here->body, "arrived");
  request.url = server.url("/away");
  Result away = get(follow, request);
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().message, kOffSiteRedirectMessage);
  EXPECT_EQ(other.requests(), 0u);
  // Without the restriction the same redirect is followed.
  Result anywhere = get(follow, server.url("/away"));
  ASSERT_TRUE(anywhere) << anywhere.error().message;
  EXPECT_EQ(anywhere->body, "elsewhere");
}

TEST_F(HttpClientTest, CredentialsDoNotFollowARedirectToAnotherOrigin) {
  ScriptedServer target([](const ScriptedRequest&) { return ScriptedReply::ok("there"); });
  ScriptedServer origin([&](const ScriptedRequest& r) {
    if (r.target == "/same") return ScriptedReply::redirect(302, "/other");
    if (r.target == "/other") return ScriptedReply::ok("here");
    return ScriptedReply::redirect(302, "http://localhost:" + std::to_string(target.port()) + "/");
  });
  HttpClient follow = build_redirecting_client(loopback_options());
  HttpRequest request;
  request.headers = {{"Authorization", "Bearer secret"}, {"Accept", "x"}};
  request.url = origin.url("/same");
  ASSERT_TRUE(get(follow, request));
  EXPECT_EQ(origin.received().back().header("authorization"), "Bearer secret");
  request.url = origin.url("/away");
  ASSERT_TRUE(get(follow, request));
  ASSERT_EQ(target.received().size(), 1u);
  EXPECT_EQ(target.received()[0].header_count("authorization"), 0u);
  EXPECT_EQ(target.received()[0].header("accept"), "x");
}

// Bad answers end in one of two ways, and each case can end only the way it expects: a stalled answer
// sends nothing more, so only the (short) time-out can end it; every other case meets a time-out so far
// away that a slow machine never reaches it first.
TEST_F(HttpClientTest, BadAnswersFailWithinTheTimeOutOrTheLimit) {
  ScriptedServer server([](const ScriptedRequest& r) {
    ScriptedReply reply = ScriptedReply::ok(std::string(1000, 'a'));
    if (r.target == "/stall") reply.stall_after = 10;
    if (r.target == "/stall-head") reply.stall_after = 0;
    if (r.target == "/short") {  // announces more than it sends, then closes
      reply.content_length = 5000;
      reply.close = true;
    }
    if (r.target == "/announced-too-much") {
      reply.content_length = 1'000'001;
      reply.stall_after = 0;
    }
    if (r.target == "/endless") {
      reply.endless = true;
      reply.body = std::string(64 * 1024, 'z');
    }
    if (r.target == "/endless-chunked") {
      reply.endless = true;
      reply.chunked = true;
    }
    // One header line longer than libcurl buffers, within the limit of the whole block; one trailer
    // line of a chunked body longer than libcurl buffers for those.
    if (r.target == "/long-header-line") reply.headers.emplace_back("X-Long", std::string(150 * 1024, 'h'));
    if (r.target == "/long-trailer-line") {
      reply.chunked = true;
      reply.trailers.emplace_back("X-Long", std::string(8 * 1024, 't'));
    }
    return reply;
  });
  HttpClient quick = build_client(RedirectPolicy::None, loopback_options(400ms));
  HttpClient patient = build_client(RedirectPolicy::None, loopback_options(120s));
  struct Case {
    const char* path;
    const HttpClient* client;
    HttpError::Kind kind;
    std::string contains;
  };
  const Case cases[] = {
      {"/stall", &quick, HttpError::Kind::Transport, "timed out"},
      {"/stall-head", &quick, HttpError::Kind::Transport, "timed out"},
      {"/short", &patient, HttpError::Kind::Transport, "transfer closed"},
      {"/announced-too-much", &patient, HttpError::Kind::TooLarge, "response exceeds size limit"},
      {"/endless", &patient, HttpError::Kind::TooLarge, "response exceeds size limit"},
      {"/endless-chunked", &patient, HttpError::Kind::TooLarge, "response exceeds size limit"},
      {"/long-header-line", &patient, HttpError::Kind::Transport, "response headers exceed size limit"},
      {"/long-trailer-line", &patient, HttpError::Kind::Transport, "response headers exceed size limit"},
  };
  for (const Case& c : cases) {
    Result r = get(*c.client, server.url(c.path), 1'000'000);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path << ": " << r.error().message;
    EXPECT_NE(r.error().message.find(c.contains), std::string::npos) << c.path << ": " << r.error().message;
    EXPECT_EQ(r.error().message.find("127.0.0.1:" + std::to_string(server.port()) + c.path),
              std::string::npos);
  }
}

// A length is one decimal number; differing ones, or one that is not a plain number, leave no way to
// tell where the body ends, so the answer is refused rather than framed by a guess.
TEST_F(HttpClientTest, DifferingOrMalformedContentLengthsAreRefused) {
  const std::string body(248, 'c');
  const std::string conflicting = "response with conflicting Content-Length headers";
  const std::string invalid = "response with an invalid Content-Length header";
  const std::map<std::string, std::string> lengths = {
      {"/one-list", "248, 113"},
      {"/plus", "+248"},
      {"/two-numbers", "113 248"},
      {"/folded", "113\r\n 248"},
      {"/empty", ""},
      {"/hex", "0xf8"},
      {"/minus", "-1"},
      {"/trailing-text", "248abc"},
      {"/only-commas", " , "},
  };
  ScriptedServer server([&](const ScriptedRequest& r) {
    ScriptedReply reply = ScriptedReply::ok(body);
    reply.close = true;
    if (r.target == "/two-lengths") {
      reply.headers.emplace_back("Content-Length", "248");
      reply.content_length = 113;
    }
    if (auto it = lengths.find(r.target); it != lengths.end()) {
      reply.headers.emplace_back("Content-Length", it->second);
      reply.no_content_length = true;
    }
    if (r.target == "/same-twice") {
      reply.headers.emplace_back("Content-Length", "248");
      reply.headers.emplace_back("Content-Length", "248 , 248");
      reply.content_length = 248;
    }
    return reply;
  });
  HttpClient client = build_client(RedirectPolicy::None, loopback_options());
  const std::pair<std::string, std::string> refused[] = {
      {"/two-lengths", conflicting},
      {"/one-list", conflicting},
      {"/plus", invalid},
      {"/two-numbers", invalid},
      {"/folded", invalid},
      {"/hex", invalid},
      {"/trailing-text", invalid},
      // libcurl refuses these itself, in its own words.
      {"/empty", "Invalid Content-Length: value"},
      {"/minus", "Invalid Content-Length: value"},
      {"/only-commas", "Invalid Content-Length: value"},
  };
  for (const auto& [path, message] : refused) {
    Result r = get(client, server.url(path));
    ASSERT_FALSE(r) << path << ": " << r->body.size() << " bytes read";
    EXPECT_EQ(r.error().kind, HttpError::Kind::Transport) << path;
    EXPECT_EQ(r.error().message, message) << path;
  }
  Result same = get(client, server.url("/same-twice"));
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(same->body, body);
}

TEST_F(HttpClientTest, BodiesUpToTheLimitPass) {
  ScriptedServer server([](const ScriptedRequest& r) {
    ScriptedReply reply = ScriptedReply::ok(std::string(1000, 'b'));
    reply.repeat = 100;
    reply.chunked = r.target == "/chunked";
    reply.no_content_length = r.target == "/close-delimited";
    reply.headers.emplace_back("X-Early", "1");
    if (reply.chunked) reply.trailers.emplace_back("X-Late", "2");
    return reply;
  });
  HttpClient client = build_client(RedirectPolicy::None, loopback_options());
  for (const char* path : {"/plain", "/chunked", "/close-delimited"}) {
    Result exact = get(client, server.url(path), 100'000);
    ASSERT_TRUE(exact) << path << ": " << exact.error().message;
    EXPECT_EQ(exact->body.size(), 100'000u);
    EXPECT_EQ(exact->header("x-early"), "1");
    EXPECT_EQ(exact->header("x-late"), std::nullopt);  // a trailer is not a header
    Result over = get(client, server.url(path), 99'999);
    ASSERT_FALSE(over) << path;
    EXPECT_EQ(over.error().message, "response exceeds size limit");
  }
}

TEST_F(HttpClientTest, TransportErrorsNameNoUrl) {
  int port = 0;
  {
    ScriptedServer gone([](const ScriptedRequest&) { return ScriptedReply::ok(""); });
    port = gone.port();
  }
  HttpClient client = build_client(RedirectPolicy::None, loopback_options());
  Result r = get(client, "http://127.0.0.1:" + std::to_string(port) + "/token/s3cr3t?key=s3cr3t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpError::Kind::Transport);
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_EQ(r.error().message.find("s3cr3t"), std::string::npos) << r.error().message;

  HttpRequest injected;
  injected.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  injected.headers = {{"X-A", "1\r\nX-Injected: 2"}};
  Result bad = get(client, injected);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid request header");
}

// libcurl names a proxy it cannot use as written; its password must not reach a message.
TEST_F(HttpClientTest, AProxyThatCannotBeUsedIsNamedWithoutItsPassword) {
  for (const char* proxy : {"http://u:PROXYSECRET@[::1", "http://u:PROXYSECRET@proxy.example:99999",
                            "http://u:PROXYSECRET@proxy example:3128", "htp://u:PROXYSECRET@proxy.example"}) {
    ScopedEnv set({{"HTTPS_PROXY", proxy}});
    Result r = get(build_client(RedirectPolicy::None, ClientOptions{.timeout = kFaultOnlyTimeout}),
                   "https://registry.example.invalid/x");
    ASSERT_FALSE(r) << proxy;
    EXPECT_EQ(r.error().message.find("PROXYSECRET"), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find("://***@"), std::string::npos) << r.error().message;
  }
}

TEST_F(HttpClientTest, ProxiesComeFromUpperAndLowerCaseVariables) {
  ScriptedServer origin([](const ScriptedRequest&) { return ScriptedReply::ok("direct"); });
  ScriptedServer proxy([](const ScriptedRequest& r) {
    if (r.method == "CONNECT") return ScriptedReply::status_only(403);
    return ScriptedReply::ok("proxied " + r.target);
  });
  const std::string local_url = "http://localhost:" + std::to_string(origin.port()) + "/p";
  for (const char* var : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    ScopedEnv set({{var, proxy.origin()}});
    Result r = get(build_client(RedirectPolicy::None, loopback_options()), local_url);
    ASSERT_TRUE(r) << var << ": " << r.error().message;
    EXPECT_EQ(r->body, "proxied " + local_url) << var;
  }
  for (const char* var : {"NO_PROXY", "no_proxy"}) {
    ScopedEnv set({{"HTTP_PROXY", proxy.origin()}, {var, "localhost"}});
    Result r = get(build_client(RedirectPolicy::None, loopback_options()), local_url);
    ASSERT_TRUE(r) << var << ": " << r.error().message;
    EXPECT_EQ(r->body, "direct") << var;
  }
  for (const char* var : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY"}) {
    std::size_t before = proxy.requests();
    ScopedEnv set({{var, proxy.origin()}});
    Result r = get(build_client(RedirectPolicy::None, ClientOptions{.timeout = kFaultOnlyTimeout}),
                   "https://registry.example.invalid/x");
    ASSERT_FALSE(r);
    ASSERT_EQ(proxy.requests(), before + 1) << var;
    EXPECT_EQ(proxy.received().back().method, "CONNECT");
    EXPECT_EQ(proxy.received().back().target, "registry.example.invalid:443");
  }
}

TEST_F(HttpClientTest, CertificatesComeFromSslCertFileAndDir) {
  {
    ScopedEnv set({{"SSL_CERT_FILE", "/nonexistent/bundle.pem"}, {"SSL_CERT_DIR", "/nonexistent/certs"}});
    HttpClient client = build_client(RedirectPolicy::None, loopback_options());
    EXPECT_EQ(client.environment().ca_file, "/nonexistent/bundle.pem");
    EXPECT_EQ(client.environment().ca_dir, "/nonexistent/certs");
    // The handshake needs the named bundle, so the request fails on it before any byte is sent.
    ScriptedServer server([](const ScriptedRequest&) { return ScriptedReply::ok(""); });
    Result r = get(client, "https://127.0.0.1:" + std::to_string(server.port()) + "/");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("/nonexistent/bundle.pem"), std::string::npos) << r.error().message;
  }
  ScopedEnv unset({{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}});
  HttpClient client = build_client(RedirectPolicy::None, loopback_options());
  EXPECT_EQ(client.environment().ca_file, "");
  EXPECT_EQ(client.environment().ca_dir, "");
}

TEST_F(HttpClientTest, ManyRequestsShareTheLoopAndItsConnections) {
  ScriptedServer server([](const ScriptedRequest& r) { return ScriptedReply::ok(r.target); });
  server.hold();
  HttpClient client = build_client(RedirectPolicy::None, loopback_options(120s));
  auto body = [](HttpClient c, std::string base) -> async::Task<std::size_t> {
    std::vector<async::Task<Result>> tasks;
    for (int i = 0; i < 40; ++i) {
      HttpRequest request;
      request.url = base + "/" + std::to_string(i);
      tasks.push_back(c.get(std::move(request)));
    }
    std::vector<Result> results = co_await async::when_all(std::move(tasks));
    std::size_t ok = 0;
    for (std::size_t i = 0; i < results.size(); ++i)
      ok += results[i] && results[i]->body == "/" + std::to_string(i);
    co_return ok;
  };
  // All forty wait at the server at once: the loop runs them side by side, not one after another.
  EXPECT_EQ(async::block_on(with_answers_held(body(client, server.origin()), &server, 40)), 40u);
}

}  // namespace
}  // namespace quillrake::core
