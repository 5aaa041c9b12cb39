// Memory of one large registry document fetched through the shared metadata fetcher: gzip-encoded (its
// decoded size unknown until the end), plain with a declared length, and plain without one. Counts the
// bytes the fetching thread holds through operator new (the scripted server's threads are not counted)
// and prints the most held at once during the fetch, beyond what was held before it, as a multiple of the
// document's size: 1.0 is the body alone, 2.0 the body and one copy. A plain program: it prints its
// figures.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/async/async.hpp"
#include "core/http/metadata.hpp"
#include "core/support/compression.hpp"
#include "core/support/scripted_server.hpp"

using namespace quillrake;

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
// Only the thread that fetches counts; memory never passes between it and the server's threads.
thread_local bool t_counted = false;

void note_allocated(void* p) {
  if (!t_counted) return;
  const std::size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void* counted_new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  note_allocated(p);
  return p;
}

void counted_delete(void* p) {
  if (p == nullptr) return;
  if (t_counted) g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

core::async::Task<std::size_t> fetch_size(core::MetadataClient client, std::string url) {
  std::expected<core::SharedBytes, core::CoreError> body =
      co_await core::fetch_shared_metadata(client, url, "bench", {}, core::kMetadataDocumentLimit);
  co_return body ? (*body)->size() : 0;
}

// The same shape as a registry document: many versions, each with the same few fields.
std::string registry_document(std::size_t target_bytes) {
  std::string out = R"({"name":"bench-package","dist-tags":{"latest":"1.0.0"},"versions":{)";
  for (int i = 0; out.size() < target_bytes; ++i) {
    if (i > 0) out += ',';
    std::string v = std::to_string(i / 100) + "." + std::to_string(i % 100) + ".0";
    out += "\"" + v + R"(":{"name":"bench-package","version":")" + v + R"(","dist":{"shasum":")" +
           std::to_string(i * 7919) + R"(","tarball":"https://registry.example/)" + v +
           R"(.tgz"},"deprecated":false})";
  }
  out += "}}";
  return out;
}

struct Figures {
  std::size_t fetched = 0;
  double extra = 0;  // most held at once during the fetch, beyond the baseline, in document sizes
  double ms = 0;
};

Figures measure(const std::string& document, std::string wire, bool gzip, bool declared_length) {
  testing::ScriptedServer server(
      [wire = std::move(wire), gzip, declared_length](const testing::ScriptedRequest&) mutable {
        testing::ScriptedReply reply = testing::ScriptedReply::ok(std::move(wire));
        if (gzip) reply.headers.emplace_back("Content-Encoding", "gzip");
        reply.no_content_length = !declared_length;
        return reply;
      });
  core::ClientOptions options;
  options.allow_loopback_http = true;
  core::MetadataClient client =
      core::new_metadata_client(core::build_client(core::RedirectPolicy::None, options));
  const std::string url = server.url("/doc");
  const std::size_t baseline = g_live.load();
  g_peak.store(baseline);
  const auto start = std::chrono::steady_clock::now();
  Figures f;
  f.fetched = core::async::block_on(fetch_size(client, url));
  f.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  f.extra = static_cast<double>(g_peak.load() - baseline) / static_cast<double>(document.size());
  return f;
}

}  // namespace

void* operator new(std::size_t n) {
  return counted_new(n);
}
void* operator new[](std::size_t n) {
  return counted_new(n);
}
void operator delete(void* p) noexcept {
  counted_delete(p);
}
void operator delete[](void* p) noexcept {
  counted_delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_delete(p);
}

int main() {
  t_counted = true;
  testing::ScopedEnv no_proxies = testing::ScopedEnv::without_proxies();
  const std::string document = registry_document(10 * 1000 * 1000);
  const std::string gzipped = testing::compress(document, testing::Encoding::Gzip);
  std::printf("document: %.1f MB, %.2f MB gzip-encoded\n", document.size() / 1e6, gzipped.size() / 1e6);
  struct Case {
    const char* name;
    bool gzip;
    bool declared_length;
  };
  for (const Case c : {Case{"gzip", true, true}, Case{"gzip, no length", true, false},
                       Case{"plain, declared length", false, true}, Case{"plain, no length", false, false}}) {
    Figures f = measure(document, c.gzip ? gzipped : document, c.gzip, c.declared_length);
    std::printf("%-24s fetched %.1f MB in %6.1f ms; most held during the fetch: %.3fx the document (%s)\n",
                c.name, f.fetched / 1e6, f.ms, f.extra, f.fetched == document.size() ? "ok" : "WRONG SIZE");
  }
  return 0;
}
