// The fake internet, driven by the system's curl the way the binary will drive it: HTTPS through the proxy
// named by HTTPS_PROXY, trusting only the test CA.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace quillrake::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kCurl = "/usr/bin/curl";

// Holds the result of one fetch through curl: the raw run, plus the body, HTTP status and total
// time split out of the trailer that the -w format appends.
struct Fetched {
  RunResult run;
  int status = 0;  // 0 when no answer came
  // This is curl's time_total for the transfer, in seconds, so it includes any delay the route
  // scripts.
  double seconds = 0;
  std::string body{};
};

// The curl command line reads no SSL_CERT_FILE of its own (libcurl neither): hand it the same file.
RunResult curl(const FakeInternet& net, std::vector<std::string> args, RunOptions options = {}) {
  // -sS keeps curl quiet except for errors. The CA file comes from the harness environment via
  // at(), which throws if SSL_CERT_FILE is absent. Caller arguments go after these, so the URL can
  // come last.
  std::vector<std::string> full = {"-sS", "--cacert", net.env().at("SSL_CERT_FILE")};
  full.insert(full.end(), args.begin(), args.end());
  // Ties the run to this fake internet, overwriting any net the caller put in options.
  options.net = &net;
  return run_program(kCurl, full, options);
}

// extra is taken by value, so appending the -w format and the URL leaves the caller's vector
// untouched.
Fetched fetch(const FakeInternet& net, const std::string& url, std::vector<std::string> extra = {}) {
  extra.insert(extra.end(), {"-w", "\n%{http_code} %{time_total}", url});
  Fetched f{curl(net, extra)};
  // rfind finds the separator that -w added even when the body itself contains newlines. For
  // example, "abc\n404 0.012" gives body "abc", status 404 and seconds 0.012. With no newline, the
  // status stays 0 and the body stays empty.
  const auto nl = f.run.out.rfind('\n');
  if (nl != std::string::npos) {
    f.body = f.run.out.substr(0, nl);
    const std::string tail = f.run.out.substr(nl + 1);
    // stoi stops at the space, so only the status code is read. stoi and stod throw if the trailer
    // is not numeric.
    f.status = std::stoi(tail);
    f.seconds = std::stod(tail.substr(tail.find(' ') + 1));
  }
  return f;
}

TEST(FakeInternet, ServesRoutesScriptsAndRecordedDocumentsOverHttps) {
  FakeInternet net({
      .routes = {json_route("crates.io", "/api/v1/crates/tokio", {{"crate", {{"id", "tokio"}}}})},
      .scripts = {"scenarios/harness-demo.json"},
      .documents = {"recorded/harness-demo"},
  });
  struct Case {
    std::string url;
    int status;
    std::string body;  // prefix
  };
  // The request log below is read by index, so each entry's position here must match the order it
  // is fetched in.
  const Case cases[] = {
      {"https://crates.io/api/v1/crates/tokio", 200, R"({"crate":{"id":"tokio"}})"},
      {"https://crates.io/api/v1/crates/serde", 200, R"({"crate":{"id":"serde")"},
      {"https://crates.io/api/v1/crates/serde/versions", 200, R"({"versions":)"},
      {"https://nodejs.org/dist/index.json", 200, R"([{"version":"v22.1.0")"},
      {"https://api.adoptium.net/v3/info/release_versions?image_type=jdk&release_type=ga", 200,
       R"({"versions":[{"semver":"21.0.3+9"}]})"},
      // A query is part of what must match.
      {"https://api.adoptium.net/v3/info/release_versions?image_type=jdk", 404, "fake internet:"},
      {"https://crates.io/api/v1/crates/unknown", 404, "fake internet: nothing recorded"},
      {"https://nodejs.org/../../../../etc/passwd", 404, "fake internet:"},
  };
  for (const Case& c : cases) {
    // --path-as-is stops curl from collapsing "/../", so the traversal path reaches the proxy
    // unchanged.
    const Fetched f = fetch(net, c.url, {"--path-as-is"});
    // curl without -f exits 0 on HTTP errors too, so 404 cases still pass this check.
    ASSERT_TRUE(f.run.exited(0)) << c.url << "\n" << f.run.describe() << net.diagnostics();
    EXPECT_EQ(f.status, c.status) << c.url;
    EXPECT_THAT(f.body, StartsWith(c.body)) << c.url;
  }

  const auto log = net.requests();
  // Each case must produce exactly one logged request, one per fetch.
  ASSERT_EQ(log.size(), std::size(cases));
  EXPECT_EQ(log[0].host, "crates.io");
  EXPECT_EQ(log[0].target, "/api/v1/crates/tokio");
  EXPECT_EQ(log[0].scheme, "https");
  EXPECT_EQ(log[0].port, 443);
  // Entry 1 is the serde crate, answered from the recorded documents rather than a route.
  EXPECT_EQ(log[1].route, "documents");
  EXPECT_EQ(log[4].route, "jdk releases");
  EXPECT_EQ(log[4].path, "/v3/info/release_versions");
  EXPECT_EQ(log[4].query, "image_type=jdk&release_type=ga");
  // Entry 6 is the unknown crate, which no route or document matches.
  EXPECT_EQ(log[6].status, 404);
  for (const auto& r : log) {
    // No -A was given, so curl sends its own default User-Agent.
    EXPECT_THAT(r.user_agent(), StartsWith("curl/"));
    EXPECT_FALSE(r.has_authorization());
  }
  // Every CONNECT tunnel must have succeeded, with SNI equal to the tunnelled host and HTTP/1.1
  // negotiated through ALPN.
  for (const auto& c : net.connects()) {
    EXPECT_TRUE(c.ok) << c.host << ": " << c.error;
    EXPECT_EQ(c.sni, c.host);
    EXPECT_EQ(c.alpn, "http/1.1");
  }
}

TEST(FakeInternet, LogsHeadersAndReusesConnections) {
  // any_query lets both query strings below match this one route.
  FakeInternet net({.routes = {{.host = "api.github.com", .path = "/repos/o/r/tags", .any_query = true}}});
  // Both URLs go in one curl run, so curl can reuse the tunnel for the second request.
  const RunResult r = curl(net, {"-A", "quillrake/0.3.0", "-H", "Authorization: Bearer t0k", "-o",
                                 "/dev/null", "https://api.github.com/repos/o/r/tags?per_page=100", "-o",
                                 "/dev/null", "https://api.github.com/repos/o/r/tags?per_page=100&page=2"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  const auto log = net.requests_to("api.github.com");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].connection, log[1].connection);
  // The count is per connection: 2 means the second request arrived on the reused connection.
  EXPECT_EQ(log[1].connection_request, 2);
  EXPECT_EQ(log[1].query, "per_page=100&page=2");
  EXPECT_EQ(log[1].user_agent(), "quillrake/0.3.0");
  EXPECT_TRUE(log[1].has_authorization());
  // An upper-case name still finds the Authorization header, so header lookup ignores case.
  EXPECT_EQ(log[1].header("AUTHORIZATION"), "Bearer t0k");
}

TEST(FakeInternet, ScriptedStatusDelayAndUseCount) {
  // The two pypi routes share a path. The first, limited to one use, answers 503 after 0.4 s, and
  // later requests fall through to the second.
  FakeInternet net(
      {.routes = {
           {.host = "pypi.org", .path = "/pypi/requests/json", .status = 503, .delay = 0.4, .times = 1},
           {.host = "pypi.org", .path = "/pypi/requests/json", .body = "second"},
           {.host = "registry.npmjs.org", .path = "/left-pad", .body = "once", .times = 1},
           {.host = "nodejs.org",
            .path = "/moved",
            .status = 301,
            .headers = {{"Location", "https://nodejs.org/dist/index.json"}}},
       }});
  const Fetched slow = fetch(net, "https://pypi.org/pypi/requests/json");
  EXPECT_EQ(slow.status, 503);
  // The measured time includes the scripted delay.
  EXPECT_GE(slow.seconds, 0.4);
  const Fetched after = fetch(net, "https://pypi.org/pypi/requests/json");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "second");

  EXPECT_EQ(fetch(net, "https://registry.npmjs.org/left-pad").body, "once");
  const Fetched used_up = fetch(net, "https://registry.npmjs.org/left-pad");
  // Once the single-use route is spent and nothing else matches, the answer is 410 and the log
  // marks the request as exhausted.
  EXPECT_EQ(used_up.status, 410);
  EXPECT_TRUE(net.requests_to("registry.npmjs.org").back().exhausted);

  const Fetched moved = fetch(net, "https://nodejs.org/moved");
  EXPECT_EQ(moved.status, 301);
  // Without -L, curl does not follow the 301. With -sS, stderr stays empty because an HTTP
  // redirect is not an error.
  EXPECT_THAT(moved.run.err, ::testing::IsEmpty());
}

TEST(FakeInternet, CompressedRoutesOnlyWhenAsked) {
  FakeInternet net(
      {.routes = {{.host = "registry.npmjs.org",
                   .path = "/gz",
                   .body = "{}",
                   .encoding = "gzip",
                   .padding = 100'000},
                  {.host = "registry.npmjs.org", .path = "/zz", .body = "{}", .encoding = "deflate"}}});
  // The padding appends 100'000 spaces to the /gz body. This is what the client sees after
  // decoding.
  const std::string padded = "{}" + std::string(100'000, ' ');
  struct Case {
    std::string path;
    std::vector<std::string> args;
    std::string encoding;  // expected Content-Encoding
  };
  // Without --compressed, curl offers no encoding, so the answer is identity. "gzip;q=0" refuses
  // gzip, and gzip is the only encoding /gz has, so that answer is identity too. In the last case,
  // token names are matched regardless of case.
  const std::vector<Case> cases = {
      {"/gz", {}, ""},
      {"/gz", {"--compressed"}, "gzip"},
      {"/gz", {"--compressed", "-H", "Accept-Encoding: gzip;q=0, deflate"}, ""},
      {"/zz", {"--compressed", "-H", "Accept-Encoding: GZIP, Deflate;q=0.5"}, "deflate"},
  };
  for (const auto& c : cases) {
    const Fetched f = fetch(net, "https://registry.npmjs.org" + c.path, c.args);
    EXPECT_EQ(f.status, 200) << f.run.describe();
    // --compressed makes curl decode, so the body is the plain text whether or not it was encoded.
    EXPECT_TRUE(f.body == (c.path == "/gz" ? padded : "{}")) << c.path;
    const LoggedRequest logged = net.requests().back();
    EXPECT_EQ(logged.encoding, c.encoding) << c.path;
    if (c.path == "/gz") {
      // 100'000 spaces gzip to well under 1000 bytes, while identity sends about 100'002. So a
      // small body_bytes is seen exactly when gzip was used.
      EXPECT_EQ(logged.body_bytes < 1000, c.encoding == "gzip") << logged.body_bytes;
    }
  }
}

TEST(FakeInternet, DelayBeyondTheClientTimeout) {
  FakeInternet net(
      {.routes = {
           {.host = "static.rust-lang.org", .path = "/dist/channel-rust-stable.toml", .delay = 3600}}});
  // --max-time 1 against a 3600 s delay makes curl give up long before the proxy answers.
  const RunResult r =
      curl(net, {"--max-time", "1", "https://static.rust-lang.org/dist/channel-rust-stable.toml"});
  EXPECT_TRUE(r.exited(28)) << r.describe();  // curl's "operation timed out"
  // The proxy still sleeps on that request, longer than the test may run: stopping it must not wait.
  net.stop();
}

TEST(FakeInternet, UnknownHostsAreRefusedAndExtraHostsServed) {
  FakeInternet net({.routes = {{.host = "mirror.corp", .path = "/x", .body = "mirrored"},
                               {.host = "registry.example.test", .path = "/v2/", .body = "{}"}},
                    .extra_hosts = {"mirror.corp"}});
  // The first request goes to a host that no route or extra host serves.
  const RunResult refused = curl(net, {"https://www.example.com/"});
  EXPECT_TRUE(refused.exited(56)) << refused.describe();  // CONNECT answered 502
  const auto connects = net.connects();
  // At this point only the refused tunnel has been attempted.
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_FALSE(connects[0].ok);
  EXPECT_THAT(connects[0].error, HasSubstr("not served"));

  // mirror.corp is served because it is listed in extra_hosts.
  EXPECT_EQ(fetch(net, "https://mirror.corp/x").body, "mirrored");
  EXPECT_EQ(fetch(net, "https://registry.example.test/v2/").body, "{}");
}

TEST(FakeInternet, AnswersThatBreakTheRules) {
  const std::string big(100000, 'b');
  FakeInternet net({.routes = {
                        {.host = "dl.google.com", .path = "/chunked", .body = big, .chunked = true},
                        {.host = "dl.google.com", .path = "/short", .body = "abc", .content_length = 10},
                        {.host = "dl.google.com", .path = "/drop", .drop = true},
                    }});
  struct Case {
    const char* path;
    // Each case names the curl exit status it expects.
    int curl_exit;  // 0 ok, 18 partial file, 52 empty reply
  };
  // /chunked sends 100000 bytes in chunks. /short promises 10 bytes but sends 3. /drop closes the
  // connection without replying.
  for (const Case& c : {Case{"/chunked", 0}, Case{"/short", 18}, Case{"/drop", 52}}) {
    // --max-time bounds each fetch if a connection stays open after a broken answer.
    const Fetched f = fetch(net, std::string("https://dl.google.com") + c.path, {"--max-time", "10"});
    EXPECT_TRUE(f.run.exited(c.curl_exit)) << c.path << "\n" << f.run.describe();
    if (c.curl_exit == 0) {
      // The chunked body must arrive whole and unchanged.
      EXPECT_EQ(f.body, big);
    }
  }
}

TEST(FakeInternet, GateHoldsAnswersAndInFlightIsCounted) {
  Scenario scenario;
  // --parallel-immediate makes curl open a connection per transfer at once instead of waiting to
  // reuse one, so all five requests can be in flight together.
  std::vector<std::string> args = {"--parallel", "--parallel-immediate", "--parallel-max", "10"};
  for (char c : std::string("abcde")) {
    const std::string path = std::string("/pkg-") + c;
    // All five routes wait on the same gate, "go", so none is answered until it is released.
    scenario.routes.push_back({.host = "registry.npmjs.org", .path = path, .body = path, .gate = "go"});
    args.insert(args.end(), {"-o", "/dev/null", "https://registry.npmjs.org" + path});
  }
  FakeInternet net(scenario);
  RunResult r;
  // r is written only by this thread and read after join.
  std::thread client([&] { r = curl(net, args); });
  const bool all_arrived = net.wait_for_arrivals(5, "registry.npmjs.org");
  // The pause gives any answer that wrongly slipped past the gate a chance to show up in the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // requests() counts only answered requests, so this must still be 0 while the gate is closed.
  const size_t answered_before_release = net.requests().size();
  net.release("go");
  // The join comes before the first ASSERT: an ASSERT returns early, and destroying a joinable
  // std::thread terminates the process.
  client.join();
  ASSERT_TRUE(all_arrived) << net.diagnostics();
  EXPECT_EQ(answered_before_release, 0u);
  EXPECT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(net.requests_to("registry.npmjs.org").size(), 5u);
  EXPECT_EQ(net.max_in_flight("registry.npmjs.org"), 5);
  // A host never contacted reports zero requests in flight.
  EXPECT_EQ(net.max_in_flight("pypi.org"), 0);
}

TEST(FakeInternet, PlainHttpForLocalRegistries) {
  // A registry on localhost is spoken to directly over plain HTTP: the proxy port answers that too.
  FakeInternet net(
      {.routes = {{.host = "localhost", .path = "/v2/app/tags/list", .body = R"({"tags":[]})"}}});
  // This request is not sent through the proxy and uses no CA. It speaks plain HTTP straight to
  // the proxy port, and the Host header supplies the host and port 5000 that the log records.
  const RunResult r =
      run_program(kCurl, {"-sS", "-H", "Host: localhost:5000",
                          "http://127.0.0.1:" + std::to_string(net.port()) + "/v2/app/tags/list"});
  EXPECT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out, R"({"tags":[]})");
  ASSERT_EQ(net.requests().size(), 1u);
  EXPECT_EQ(net.requests()[0].scheme, "http");
  EXPECT_EQ(net.requests()[0].port, 5000);
}

TEST(FakeInternet, StopClosesThePortEvenWithAnswersHeld) {
  // The "never" gate is never released, so this request is never answered.
  FakeInternet net({.routes = {{.host = "services.gradle.org", .path = "/versions/all", .gate = "never"}}});
  RunResult held;
  std::thread client([&] { held = curl(net, {"https://services.gradle.org/versions/all"}); });
  // Stop only after the request has reached the proxy, so a held answer is really pending.
  ASSERT_TRUE(net.wait_for_arrivals(1));
  net.stop();
  client.join();
  // The connection was closed under the client: no answer (the gate gives up after two minutes), and no
  // wait for one.
  EXPECT_FALSE(held.timed_out) << held.describe();
  EXPECT_NE(held.exit_code, 0) << held.describe();
  const RunResult after = curl(net, {"https://services.gradle.org/versions/all"});
  // Exit 7 means the port is closed after stop().
  EXPECT_TRUE(after.exited(7)) << after.describe();   // could not connect
  EXPECT_EQ(net.arrivals("services.gradle.org"), 1);  // the log outlives the proxy
}

// The harness learns of the failure from the proxy's end, not from a clock (it waits for no time): a harness
// that missed that end would wait here until the test's own time-out.
TEST(FakeInternet, BrokenScenarioFailsFastWithTheProxysMessage) {
  // Construction throws std::runtime_error when the proxy fails to start, and the message carries
  // the proxy's own error text.
  try {
    FakeInternet net({.scripts = {"scenarios/no-such-scenario.json"}});
    // Reached only if the constructor returned despite the missing scenario file.
    ADD_FAILURE() << "started without its scenario";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("the fake internet did not start"));
    EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
    EXPECT_THAT(e.what(), HasSubstr("no-such-scenario.json"));
  }
}

// Reports whether a TCP connection to the given loopback port succeeds.
bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST(FakeInternet, ProxyDiesWithATestProcessKilledOutright) {
  // Because it is created before fork, the forked child shares these certificates instead of
  // making its own, so its only leftover is the state directory removed below.
  FakeInternet warm;  // makes the per-process certificates here, so that the parent removes them
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // The child starts its own proxy, reports its port and state directory on the pipe, then
    // pauses until it is killed. _exit keeps it from running inherited test-framework cleanup.
    FakeInternet doomed;
    const std::string report = std::to_string(doomed.port()) + " " + doomed.state_dir().string() + "\n";
    (void)!::write(fds[1], report.data(), report.size());
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[512];
  // The parent reads until the newline that ends the report, or until the pipe closes.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    report.append(buf, static_cast<size_t>(n));
    if (report.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_NE(report.find(' '), std::string::npos);
  // stoi reads the leading port and stops at the space.
  const int port = std::stoi(report);
  // The directory lies between the space and the trailing newline. For "40123 /tmp/x\n" (size 13,
  // space at 5), this is substr(6, 6) = "/tmp/x". The killed child never removed it.
  std::filesystem::remove_all(report.substr(report.find(' ') + 1, report.size() - report.find(' ') - 2));

  // Polls every 10 ms for up to 60 s until connecting to the dead proxy's port fails.
  bool closed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    closed = !accepts_connections(port);
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(closed) << "the proxy outlived its test process";
  // Killing the child must leave the parent's own proxy running.
  EXPECT_TRUE(accepts_connections(warm.port()));
}

}  // namespace
}  // namespace quillrake::e2e
