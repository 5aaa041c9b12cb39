/*
 * Drives MetadataClient against a ScriptedServer that answers by request target and counts
 * requests, connections and answers in flight. fetch_shared_metadata looks up a MetadataKey built
 * from the URL, the lower-cased and sorted headers, the size limit and the redirect scope.
 * Concurrent fetches of one key share one request and one buffer, and finished bodies and failures
 * serve later callers, within a byte budget and an entry cap. A pool of permits bounds the
 * requests in flight. fetch_record adds a decoded value, shared per document and reader, on top of
 * the same table; each test blocks on its coroutine with async::block_on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/async/async.hpp"
#include "core/http/metadata.hpp"
#include "core/support/loopback.hpp"

namespace quillrake::core {
namespace {

using namespace std::chrono_literals;
using namespace quillrake::testing;
using Fetched = std::expected<SharedBytes, CoreError>;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Runs a single fetch to completion, with label pkg, no headers and the standard document limit
// unless the caller gives others.
Fetched fetch(MetadataClient client, std::string url, std::string label = "pkg", HeaderList headers = {},
              std::uint64_t limit = kMetadataDocumentLimit) {
  return async::block_on(
      fetch_shared_metadata(std::move(client), std::move(url), std::move(label), std::move(headers), limit));
}

class MetadataFetchTest : public WithoutProxies {};

TEST(MetadataKeyTest, SortsLowerCasedHeaderPairsAndKeepsTheUrlAsGiven) {
  // Names are lower-cased and the pairs sorted by name, then value, so both lists become accept:a,
  // accept:b, x-b:2; the URL keeps its case, and a different URL case, limit, header value or
  // redirect scope makes a different key.
  MetadataKey a =
      MetadataKey::make("https://r.example/A?x=1", {{"X-B", "2"}, {"accept", "b"}, {"Accept", "a"}}, 10);
  MetadataKey b =
      MetadataKey::make("https://r.example/A?x=1", {{"ACCEPT", "a"}, {"x-b", "2"}, {"accept", "b"}}, 10);
  EXPECT_EQ(a, b);
  EXPECT_EQ(MetadataKeyHash{}(a), MetadataKeyHash{}(b));
  EXPECT_EQ(a.headers, (std::vector<std::pair<std::string, std::string>>{
                           {"accept", "a"}, {"accept", "b"}, {"x-b", "2"}}));
  EXPECT_NE(
      a, MetadataKey::make("https://r.example/a?x=1", {{"X-B", "2"}, {"accept", "b"}, {"Accept", "a"}}, 10));
  EXPECT_NE(
      a, MetadataKey::make("https://r.example/A?x=1", {{"X-B", "2"}, {"accept", "b"}, {"Accept", "a"}}, 11));
  EXPECT_NE(
      a, MetadataKey::make("https://r.example/A?x=1", {{"X-B", "3"}, {"accept", "b"}, {"Accept", "a"}}, 10));
  // A fetch kept to its site never takes the answer of one that may have left it.
  EXPECT_NE(a, MetadataKey::make("https://r.example/A?x=1", {{"X-B", "2"}, {"accept", "b"}, {"Accept", "a"}},
                                 10, RedirectScope::SameSite));
}

// expect_held is 1 where the caller expects the two fetches to share one request and 2 where it
// expects two requests.
async::Task<std::vector<Fetched>> fetch_pair(MetadataClient client, std::string url, HeaderList h1,
                                             HeaderList h2, std::uint64_t limit2, ScriptedServer* server,
                                             std::size_t expect_held) {
  std::vector<async::Task<Fetched>> tasks;
  tasks.push_back(fetch_shared_metadata(client, url, "first", std::move(h1), kMetadataDocumentLimit));
  tasks.push_back(fetch_shared_metadata(client, url, "second", std::move(h2), limit2));
  // Both fetches are started before the server answers, so a shared one is really concurrent.
  co_return co_await with_answers_held(async::when_all(std::move(tasks)), server, expect_held);
}

TEST_F(MetadataFetchTest, ConcurrentFetchesOfOneKeyShareOneRequest) {
  ScriptedServer server([](const ScriptedRequest& r) { return ScriptedReply::ok("doc " + r.target); });
  MetadataClient client = loopback_metadata();
  server.hold();
  std::vector<Fetched> same =
      async::block_on(fetch_pair(client, server.url("/crate"), {{"Accept", "json"}, {"X-Api", "1"}},
                                 {{"x-api", "1"}, {"accept", "json"}}, kMetadataDocumentLimit, &server, 1));
  ASSERT_TRUE(same[0] && same[1]);
  EXPECT_EQ(same[0]->get(), same[1]->get());  // one buffer, not copies
  EXPECT_EQ(**same[0], "doc /crate");
  EXPECT_EQ(server.count("/crate"), 1u);

  server.hold();
  // A different Accept value, and below a limit one byte lower, each make a second key, so the
  // server sees two requests.
  std::vector<Fetched> other_value =
      async::block_on(fetch_pair(client, server.url("/b"), {{"Accept", "json"}}, {{"Accept", "xml"}},
                                 kMetadataDocumentLimit, &server, 2));
  EXPECT_EQ(server.count("/b"), 2u);
  server.hold();
  std::vector<Fetched> other_limit =
      async::block_on(fetch_pair(client, server.url("/c"), {}, {}, kMetadataDocumentLimit - 1, &server, 2));
  EXPECT_EQ(server.count("/c"), 2u);
}

TEST_F(MetadataFetchTest, KeptBodiesAndFailuresServeLaterFetchesWithoutARequest) {
  ScriptedServer server([](const ScriptedRequest& r) {
    if (r.target == "/down") return ScriptedReply::status_only(503);
    return ScriptedReply::ok("{}");
  });
  MetadataClient client = loopback_metadata();
  Fetched first = fetch(client, server.url("/ok"));
  // Only the label differs, and it is not part of the key, so the kept body answers; the 2-byte
  // body {} is what retained_bytes counts.
  Fetched again = fetch(client, server.url("/ok"), "another label");
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ(server.count("/ok"), 1u);
  EXPECT_EQ(client.retained_bytes(), 2u);

  // A 503 is kept as well: the server is asked once, yet each caller's error carries its own
  // label, serde or tokio, and the table then holds two entries, /ok and /down.
  Fetched down = fetch(client, server.url("/down"), "serde");
  Fetched down_again = fetch(client, server.url("/down"), "tokio");
  ASSERT_FALSE(down);
  ASSERT_FALSE(down_again);
  EXPECT_EQ(down.error(), CoreError::registry_lookup("serde", "HTTP 503 Service Unavailable"));
  EXPECT_EQ(down_again.error(), CoreError::registry_lookup("tokio", "HTTP 503 Service Unavailable"));
  EXPECT_EQ(down.error().display(),
            "registry lookup failed for package `serde`: HTTP 503 Service Unavailable");
  EXPECT_EQ(server.count("/down"), 1u);
  EXPECT_EQ(client.entry_count(), 2u);
}

TEST_F(MetadataFetchTest, RetainedBytesStayWithinTheBudget) {
  ScriptedServer server([](const ScriptedRequest& r) {
    ScriptedReply reply = ScriptedReply::ok(std::string(kMiB, 'x'));
    // Each reply repeats a 1 MiB body, giving 25 MiB for /a and /b and 20 MiB for /twenty.
    reply.repeat = r.target == "/twenty" ? 20 : 25;
    return reply;
  });
  MetadataClient client = loopback_metadata();
  const std::uint64_t limit = 64 * kMiB;
  ASSERT_TRUE(fetch(client, server.url("/a"), "a", {}, limit));
  ASSERT_TRUE(fetch(client, server.url("/b"), "b", {}, limit));
  EXPECT_EQ(client.retained_bytes(), 50 * kMiB);
  EXPECT_EQ(client.entry_count(), 2u);

  // Keeping these 20 MiB would take retained bytes from 50 to 70 MiB, past the cap that the 64 MiB
  // ballast in a later test fills exactly, so the body is returned but not kept.
  Fetched twenty = fetch(client, server.url("/twenty"), "c", {}, limit);
  ASSERT_TRUE(twenty);
  EXPECT_EQ((*twenty)->size(), 20 * kMiB);
  EXPECT_EQ(client.retained_bytes(), 50 * kMiB);
  EXPECT_EQ(client.entry_count(), 2u);  // not kept: its entry went with the last waiter
  // The result is dropped before refetching, and the server count then rises to 2, so no copy of
  // the body outlived its last holder.
  twenty = Fetched();
  ASSERT_TRUE(fetch(client, server.url("/twenty"), "c", {}, limit));
  EXPECT_EQ(server.count("/twenty"), 2u);
}

TEST_F(MetadataFetchTest, AFullTableFetchesWithoutSharingOrKeeping) {
  ScriptedServer server([](const ScriptedRequest& r) { return ScriptedReply::ok(r.target); });
  MetadataClient client = loopback_metadata();
  // Starts kMetadataMaxEntries fetches of distinct URLs at once; all must succeed and be kept, and
  // at most kMetadataPermits may reach the server together.
  auto fill = [](MetadataClient c, std::string base) -> async::Task<std::size_t> {
    std::vector<async::Task<Fetched>> tasks;
    for (std::size_t i = 0; i < kMetadataMaxEntries; ++i) {
      tasks.push_back(fetch_shared_metadata(c, base + "/" + std::to_string(i), "p", {}, 1024));
    }
    std::vector<Fetched> results = co_await async::when_all(std::move(tasks));
    std::size_t ok = 0;
    for (auto& r : results) ok += r.has_value();
    co_return ok;
  };
  EXPECT_EQ(async::block_on(fill(client, server.origin())), kMetadataMaxEntries);
  EXPECT_EQ(client.entry_count(), kMetadataMaxEntries);
  EXPECT_LE(server.max_in_flight(), kMetadataPermits);

  // With the table full, /extra is fetched but neither shared nor kept, so two fetches cost two
  // requests and the entry count stays at the cap, while /7, already kept by fill, still answers
  // with no new request.
  for (int i = 0; i < 2; ++i) {
    Fetched extra = fetch(client, server.url("/extra"), "p", {}, 1024);
    ASSERT_TRUE(extra);
    EXPECT_EQ(**extra, "/extra");
  }
  EXPECT_EQ(server.count("/extra"), 2u);
  EXPECT_EQ(client.entry_count(), kMetadataMaxEntries);
  ASSERT_TRUE(fetch(client, server.url("/7"), "p", {}, 1024));
  EXPECT_EQ(server.count("/7"), 1u);
}

TEST_F(MetadataFetchTest, LimitsCountAnnouncedAndReceivedBytes) {
  ScriptedServer server([](const ScriptedRequest& r) {
    ScriptedReply reply = ScriptedReply::ok(std::string(100, 'j'));
    // /announced declares 101 bytes against a limit of 100 and sends no body, so only its
    // Content-Length can fail it; /streamed sends chunks without end, so only a count of received
    // bytes can.
    if (r.target == "/announced") {
      reply.content_length = 101;
      reply.stall_after = 0;  // failing must not wait for the body
    }
    if (r.target == "/streamed") {
      reply.chunked = true;
      reply.endless = true;
    }
    return reply;
  });
  // The time-out lies far beyond any of these answers: each case ends on its size alone.
  MetadataClient client = loopback_metadata(RedirectPolicy::None, 120s);
  struct Case {
    const char* path;
    std::uint64_t limit;
    bool ok;
  };
  // /exact sends exactly 100 bytes: a limit of 100 passes and 99 fails, so a body may fill the
  // limit but not pass it.
  for (Case c : {Case{"/exact", 100, true}, Case{"/exact", 99, false}, Case{"/announced", 100, false},
                 Case{"/streamed", 10'000, false}}) {
    Fetched r = fetch(client, server.url(c.path), "big", {}, c.limit);
    ASSERT_EQ(r.has_value(), c.ok) << c.path;
    if (!c.ok) {
      EXPECT_EQ(r.error(), CoreError::registry_lookup("big", "response exceeds size limit")) << c.path;
    }
  }
}

TEST_F(MetadataFetchTest, RedirectsFollowTheClientPolicy) {
  ScriptedServer server([](const ScriptedRequest& r) {
    if (r.target == "/moved") return ScriptedReply::redirect(301, "/here");
    if (r.target.starts_with("/loop")) return ScriptedReply::redirect(302, r.target + "x");
    return ScriptedReply::ok("here");
  });
  // This client does not follow redirects, so the 301 comes back as an HTTP error with its status
  // text.
  Fetched moved = fetch(loopback_metadata(), server.url("/moved"), "pkg");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().detail(), "HTTP 301 Moved Permanently");

  MetadataClient follow = loopback_metadata(RedirectPolicy::Follow);
  Fetched followed = fetch(follow, server.url("/moved"));
  ASSERT_TRUE(followed);
  EXPECT_EQ(**followed, "here");
  // Each /loop answer redirects to its own target plus an x, so the chain never ends; only the
  // first hop has the target /loop, hence a count of 1.
  Fetched loop = fetch(follow, server.url("/loop"), "pkg");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().detail(), "Maximum (10) redirects followed");
  EXPECT_EQ(server.count("/loop"), 1u);
}

struct InTurn {
  Fetched fetched;
  std::size_t connections = 0;  // accepted by the server so far
};

// Fetches `paths` one after the other on one runtime, so that a connection can serve the next.
async::Task<std::vector<InTurn>> fetch_in_turn(MetadataClient client, const ScriptedServer* server,
                                               std::vector<std::string> paths) {
  std::vector<InTurn> out;
  for (const auto& path : paths) {
    auto fetching = fetch_shared_metadata(client, server->url(path), "pkg", {}, kMetadataDocumentLimit);
    Fetched fetched = co_await fetching;
    // The server's connection count is read right after each fetch, so a rise marks the request
    // that needed a new connection.
    out.push_back({std::move(fetched), server->connections()});
  }
  co_return out;
}

TEST_F(MetadataFetchTest, ErrorAnswersLeaveTheirConnectionToTheNextRequest) {
  ScriptedServer server([](const ScriptedRequest& r) {
    if (r.target.starts_with("/ok")) return ScriptedReply::ok("\"1.0.0\"");
    ScriptedReply reply = ScriptedReply::status_only(r.target == "/gone" ? 410 : 404);
    reply.body = "no such package\n";
    if (r.target == "/empty") reply.body.clear();
    if (r.target == "/chunked") reply.chunked = true;
    // Longer than is worth reading only to keep the connection.
    if (r.target == "/long") reply.body = std::string(1024 * 1024, 'e');
    return reply;
  });
  struct Case {
    const char* path;
    const char* detail;  // empty: the fetch succeeds
    std::size_t connections;
  };
  // connections is the server's running total after that fetch: it stays 1 through small, empty
  // and chunked error bodies and rises only at the fetch after /long.
  const std::vector<Case> cases{
      {"/missing", "HTTP 404 Not Found", 1},   {"/ok-1", "", 1},
      {"/gone", "HTTP 410 Gone", 1},           {"/empty", "HTTP 404 Not Found", 1},
      {"/chunked", "HTTP 404 Not Found", 1},   {"/ok-2", "", 1},
      {"/long", "HTTP 404 Not Found", 1},      {"/ok-3", "", 2},  // the long answer cost its connection
      {"/missing-2", "HTTP 404 Not Found", 2},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.emplace_back(c.path);
  std::vector<InTurn> fetched = async::block_on(fetch_in_turn(loopback_metadata(), &server, paths));
  ASSERT_EQ(fetched.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Fetched& f = fetched[i].fetched;
    // An empty detail marks a case that must succeed with the /ok body.
    if (*c.detail == '\0') {
      ASSERT_TRUE(f) << c.path << ": " << f.error().display();
      EXPECT_EQ(**f, "\"1.0.0\"") << c.path;
    } else {
      ASSERT_FALSE(f) << c.path;
      EXPECT_EQ(f.error(), CoreError::registry_lookup("pkg", c.detail)) << c.path;
    }
    EXPECT_EQ(fetched[i].connections, c.connections) << c.path;
  }
}

// Readers for the record tests; each decoding is counted.
int g_decodes = 0;
// Counts each call, then decodes the body as one JSON string; g_decodes shows whether a shared
// record was decoded once or once per caller.
json::Decoded<std::string> read_text(std::string_view body) {
  ++g_decodes;
  return json::decode(body, [](json::Reader& reader) { return reader.read_string(); });
}
// A second reader that only takes the body length, so its record of a URL is separate from
// read_text's record of the same URL.
json::Decoded<std::size_t> read_length(std::string_view body) {
  ++g_decodes;
  return body.size();
}
using Record = std::expected<SharedRecord<std::string>, CoreError>;

Record read_record(MetadataClient client, std::string url, std::string label) {
  return async::block_on(fetch_record<read_text>(std::move(client), std::move(url), std::move(label), {},
                                                 kMetadataDocumentLimit));
}

TEST_F(MetadataFetchTest, RecordsOutliveBodiesTheBudgetCannotKeep) {
  ScriptedServer server([](const ScriptedRequest& r) {
    if (r.target == "/ballast") {
      ScriptedReply reply = ScriptedReply::ok(std::string(kMiB, ' '));
      reply.repeat = 64;
      return reply;
    }
    if (r.target == "/down") return ScriptedReply::status_only(503);
    if (r.target == "/bad") return ScriptedReply::ok("1.0.0");
    return ScriptedReply::ok("\"1.0.0\"");
  });
  MetadataClient client = loopback_metadata();
  // The 64 MiB ballast fills the retained budget exactly, so every later body is fetched but not
  // kept and only records can serve repeats.
  ASSERT_TRUE(fetch(client, server.url("/ballast"), "ballast", {}, 64 * kMiB));
  ASSERT_EQ(client.retained_bytes(), kMetadataRetainedCap);  // no later body is kept
  // The expected message comes from decoding the same unquoted text directly, so the test does not
  // restate the decoder's wording.
  const std::string unreadable = "failed to parse response: " + read_text("1.0.0").error().display();

  g_decodes = 0;
  // Two labels, one URL: the second read takes the first's record, costing one request and one
  // decoding.
  Record first = read_record(client, server.url("/doc"), "a");
  Record second = read_record(client, server.url("/doc"), "b");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(**first, "1.0.0");
  EXPECT_EQ(first->get(), second->get());  // one record, not copies
  EXPECT_EQ(server.count("/doc"), 1u);
  EXPECT_EQ(g_decodes, 1);
  // The body itself was not kept: a plain fetch asks again.
  ASSERT_TRUE(fetch(client, server.url("/doc")));
  EXPECT_EQ(server.count("/doc"), 2u);
  // Another reader of the document keeps its own record.
  std::expected<SharedRecord<std::size_t>, CoreError> length =
      async::block_on(fetch_record<read_length>(client, server.url("/doc"), "c", {}, kMetadataDocumentLimit));
  ASSERT_TRUE(length);
  // 7 is the length of "1.0.0" with its two quotes; this costs a third request, since neither a
  // kept body nor read_text's record serves read_length.
  EXPECT_EQ(**length, 7u);
  EXPECT_EQ(server.count("/doc"), 3u);

  // Failures are kept too, each caller named by its own label.
  for (const char* label : {"serde", "tokio"}) {
    // A 503 and an unreadable body both become kept failures: across two labels each URL is asked
    // once, /bad is decoded once, so decodings reach 3 and records 4 (two for /doc, /down, /bad).
    Record down = read_record(client, server.url("/down"), label);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), CoreError::registry_lookup(label, "HTTP 503 Service Unavailable"));
    Record bad = read_record(client, server.url("/bad"), label);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), CoreError::registry_lookup(label, unreadable));
  }
  EXPECT_EQ(server.count("/down"), 1u);
  EXPECT_EQ(server.count("/bad"), 1u);
  EXPECT_EQ(g_decodes, 3);
  EXPECT_EQ(client.record_count(), 4u);
}

TEST_F(MetadataFetchTest, ConcurrentReadersOfOneDocumentShareOneRequestAndOneDecoding) {
  ScriptedServer server([](const ScriptedRequest&) { return ScriptedReply::ok("\"2.0.0\""); });
  MetadataClient client = loopback_metadata();
  // The two header lists differ only in name case, so both readers build one key, and g_decodes
  // later shows one decoding for both.
  auto both = [](MetadataClient c, std::string url) -> async::Task<std::vector<Record>> {
    std::vector<async::Task<Record>> tasks;
    tasks.push_back(fetch_record<read_text>(c, url, "first", {{"Accept", "json"}}, kMetadataDocumentLimit));
    tasks.push_back(fetch_record<read_text>(c, url, "second", {{"accept", "json"}}, kMetadataDocumentLimit));
    std::vector<Record> records = co_await async::when_all(std::move(tasks));
    co_return records;
  };
  g_decodes = 0;
  server.hold();
  std::vector<Record> records =
      async::block_on(with_answers_held(both(client, server.url("/doc")), &server, 1));
  ASSERT_TRUE(records[0] && records[1]);
  EXPECT_EQ(records[0]->get(), records[1]->get());
  EXPECT_EQ(server.count("/doc"), 1u);
  EXPECT_EQ(g_decodes, 1);
}

// With answers held, ten fetches take every permit and wait at the server; the eleventh cannot
// send its request until one is freed.
async::Task<void> eleven_fetches(MetadataClient client, ScriptedServer* server) {
  async::TaskSet<Fetched> set;
  for (int i = 0; i < 11; ++i) {
    set.add(fetch_shared_metadata(client, server->url("/" + std::to_string(i)), "p", {}, 1024));
  }
  EXPECT_TRUE(co_await eventually([&] { return server->held() == 10; }));
  // The pause gives the eleventh request time to reach the server if permits did not bound it, so
  // the count of 10 means something.
  co_await async::sleep_for(30ms);
  EXPECT_EQ(server->requests(), 10u);  // the eleventh waits for a permit
  EXPECT_EQ(client.available_permits(), 0u);
  // Releasing one answer lets that fetch read its body and return its permit, after which the
  // eleventh request arrives.
  server->release(1);
  EXPECT_TRUE(co_await eventually([&] { return server->requests() == 11; }));
  server->release_all();
  std::size_t ok = 0;
  while (auto r = co_await set.next()) ok += r->has_value();
  EXPECT_EQ(ok, 11u);
  EXPECT_EQ(server->max_in_flight(), 10u);
  EXPECT_EQ(client.available_permits(), kMetadataPermits);
}

TEST_F(MetadataFetchTest, TenPermitsAreHeldUntilTheBodyIsRead) {
  ScriptedServer server([](const ScriptedRequest& r) {
    ScriptedReply reply = ScriptedReply::ok(r.target);
    return reply;
  });
  // The server holds its answers from the start, so the first ten fetches keep their permits until
  // released.
  server.hold();
  async::block_on(eleven_fetches(loopback_metadata(), &server));
}

}  // namespace
}  // namespace quillrake::core
