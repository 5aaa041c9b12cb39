// Throughput of the shared metadata fetcher against the scripted local server, and the cost of
// decoding one large JSON document. A plain program: it prints its figures.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/async.hpp"
#include "core/http/metadata.hpp"
#include "core/support/scripted_server.hpp"

using namespace quillrake;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Starts one fetch for each path from "/doc/0" to "/doc/<count-1>", so no two requests share a
// path, then awaits them all together. The result counts the fetches that came back without an
// error, so 500 means none failed.
core::async::Task<std::size_t> fetch_all(core::MetadataClient client, std::string origin, int count) {
  std::vector<core::async::Task<std::expected<core::SharedBytes, core::CoreError>>> tasks;
  for (int i = 0; i < count; ++i) {
    tasks.push_back(core::fetch_shared_metadata(client, origin + "/doc/" + std::to_string(i), "bench", {},
                                                core::kMetadataDocumentLimit));
  }
  // when_all yields one result per task, and each successful expected adds one to `ok` through the
  // bool-to-size conversion.
  auto results = co_await core::async::when_all(std::move(tasks));
  std::size_t ok = 0;
  for (auto& r : results) ok += r.has_value();
  co_return ok;
}

core::async::Task<std::size_t> fetch_bytes(core::MetadataClient client, std::string url) {
  std::expected<core::SharedBytes, core::CoreError> body =
      co_await core::fetch_shared_metadata(client, url, "bench", {}, core::kMetadataDocumentLimit);
  // Zero stands for a failed fetch as well as for an empty body.
  co_return body ? (*body)->size() : 0;
}

// The whole document as one tree, or nothing when it does not parse.
std::optional<nlohmann::json> parse_tree(std::string_view text) {
  // With no callback and exceptions turned off, bad input yields a discarded value instead of
  // throwing, which the next line turns into nullopt.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

core::async::Task<bool> fetch_document(core::MetadataClient client, std::string url) {
  std::expected<core::SharedBytes, core::CoreError> body =
      co_await core::fetch_shared_metadata(client, url, "bench", {}, core::kMetadataDocumentLimit);
  if (!body) co_return false;
  // The first dereference unwraps the expected, and the second reaches what the shared handle
  // points at, which is read as text.
  std::optional<nlohmann::json> doc = parse_tree(**body);
  // Success needs all three: the fetch, the parse and an object at the top level, so a valid JSON
  // array still counts as a failure.
  co_return doc.has_value() && doc->is_object();
}

std::string registry_document(std::size_t target_bytes) {
  std::string out = R"({"name":"bench-package","dist-tags":{"latest":"1.0.0"},"versions":{)";
  // Entries are added until the text reaches the target, so the result can pass it by up to one
  // entry. Keys stay distinct: i = 0 gives "0.0.0" and i = 123 gives "1.23.0".
  for (int i = 0; out.size() < target_bytes; ++i) {
    if (i > 0) out += ',';
    std::string v = std::to_string(i / 100) + "." + std::to_string(i % 100) + ".0";
    out +=
        "\"" + v + R"(":{"name":"bench-package","version":")" + v +
        R"(","description":"A package with a long enough description to look like a real one",)" +
        R"("dependencies":{"left-pad":"^1.3.0","lodash":"~4.17.21"},"dist":{"shasum":"0123456789abcdef0123456789abcdef01234567",)" +
        R"("tarball":"https://registry.example/bench-package/-/bench-package-)" + v +
        R"(.tgz","fileCount":)" + std::to_string(i) + R"(,"unpackedSize":123456},"deprecated":false})";
  }
  out += "}}";
  return out;
}

}  // namespace

int main() {
  testing::ScopedEnv no_proxies = testing::ScopedEnv::without_proxies();
  core::ClientOptions options;
  // The scripted server's origin is plain HTTP, which the client has to be allowed to use.
  options.allow_loopback_http = true;

  {
    testing::ScriptedServer server([](const testing::ScriptedRequest& r) {
      testing::ScriptedReply reply = testing::ScriptedReply::ok("{\"path\":\"" + r.target + "\"}");
      reply.delay = 20ms;
      return reply;
    });
    const int count = 500;
    core::MetadataClient client =
        core::new_metadata_client(core::build_client(core::RedirectPolicy::None, options));
    auto start = Clock::now();
    std::size_t ok = core::async::block_on(fetch_all(client, server.origin(), count));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The ideal time assumes kMetadataPermits requests always in flight: count / permits rounds of
    // 20 ms each. A ratio near 1 means the permits stayed busy, and the peak in flight is printed
    // beside it for comparison.
    double ideal = count / static_cast<double>(core::kMetadataPermits) * 0.020;
    std::printf(
        "fetch: %zu/%d documents in %.3f s (ideal %.3f s, ratio %.2f), peak in flight %zu, connections %zu\n",
        ok, count, seconds, ideal, seconds / ideal, server.max_in_flight(), server.connections());
  }

  {
    // The target is 10,000,000 bytes, decimal, matching the MB figure printed as size / 1e6.
    std::string document = registry_document(10 * 1000 * 1000);
    auto start = Clock::now();
    // Parsing the same text with no network gives the baseline for the fetch-and-parse figure
    // below.
    std::optional<nlohmann::json> parsed = parse_tree(document);
    double parse_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("decode: %.1f MB JSON parsed in %.1f ms (%s)\n", document.size() / 1e6, parse_ms,
                parsed ? "ok" : "failed");

    // The handler captures `document` by reference; it is declared earlier in this block, so it
    // outlives the server.
    testing::ScriptedServer server(
        [&](const testing::ScriptedRequest&) { return testing::ScriptedReply::ok(document); });
    core::MetadataClient client =
        core::new_metadata_client(core::build_client(core::RedirectPolicy::None, options));
    start = Clock::now();
    std::size_t fetched = core::async::block_on(fetch_bytes(client, server.url("/bytes")));
    double fetch_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("fetch only: %.1f MB in %.1f ms\n", fetched / 1e6, fetch_ms);
    start = Clock::now();
    // The handler ignores the path, so "/big" returns the same document as "/bytes". total_ms
    // minus fetch_ms roughly gives the parse cost on top of the transfer.
    bool ok = core::async::block_on(fetch_document(client, server.url("/big")));
    double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("fetch and parse: %.1f MB document fetched and decoded in %.1f ms (%s)\n",
                document.size() / 1e6, total_ms, ok ? "ok" : "failed");
  }
  return 0;
}
