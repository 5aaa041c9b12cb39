// Decoding speed and allocations of the registry records on large generated documents:
// a 10 MB abbreviated npm package document and a 1 MB Cargo versions list.
// The counting operator new below replaces the global one; GCC cannot see that delete matches it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "ecosystems/registry_records.hpp"

namespace {

// These are relaxed counters because only their totals are read, as before-and-after differences
// in report_allocations.
std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_allocated_bytes{0};

}  // namespace

// Replaces the global allocating operator new, so every allocation made through it is counted with
// its size. A request for 0 bytes asks malloc for 1, because malloc(0) may return null, which
// would be taken as failure and throw bad_alloc.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The memory comes from malloc, so both deletes release it with free, and the sized form ignores
// the size.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

namespace qe = quillrake::ecosystems;

// Maps i to major i/400, minor (i/20)%20 and patch i%20, so distinct i give distinct versions, and
// every seventh one adds a beta suffix. For i = 147 this gives 0.7.7, and since 147 % 7 == 0 it
// also adds "-beta.2".
std::string version_text(int i) {
  return std::to_string(i / 400) + "." + std::to_string((i / 20) % 20) + "." + std::to_string(i % 20) +
         (i % 7 == 0 ? "-beta." + std::to_string(i % 5) : "");
}

// Shaped like the registry's abbreviated install document: every version carries its manifest.
std::string npm_document(std::size_t target_bytes) {
  std::string doc = R"({"name":"@bench/widget","modified":"2024-05-06T07:08:09.010Z",)"
                    R"("dist-tags":{"latest":"9.9.9","next":"10.0.0-rc.1"},"versions":{)";
  // The loop grows the text until it reaches the target size, so the document can end up to one
  // version entry larger than asked.
  for (int i = 0; doc.size() < target_bytes; ++i) {
    std::string v = version_text(i);
    if (i > 0) doc += ',';
    doc += "\"" + v + "\":{\"name\":\"@bench/widget\",\"version\":\"" + v + "\",";
    doc += R"("dependencies":{"left-pad":"^1.3.0","lodash":"^4.17.21","chalk":"^5.3.0","debug":"~4.3.4",)"
           R"("ms":"2.1.3","semver":">=7.5.0 <8","@scope/helper":"workspace:*"},)";
    doc += R"("optionalDependencies":{"fsevents":"~2.3.3"},"peerDependencies":{"react":"^18.0.0"},)";
    doc += R"("bin":{"widget":"bin/widget.js"},"engines":{"node":">=18.0.0","npm":">=9"},)";
    doc += R"("directories":{},"_hasShrinkwrap":false,"hasInstallScript":)";
    doc += (i % 3 == 0 ? "true" : "false");
    doc += R"(,"deprecated":"this version has a \"bug\", use \u00e9 newer",)";
    doc +=
        R"("dist":{"integrity":"sha512-Qm9vbGVhbiBkYXRhIGZvciBiZW5jaG1hcmtpbmcgb25seSwgbm90IGEgcmVhbCBkaWdlc3Q)"
        R"(gb2YgYW55dGhpbmcgYXQgYWxsLg==","shasum":"0123456789abcdef0123456789abcdef01234567",)";
    doc += "\"tarball\":\"https://registry.npmjs.org/@bench/widget/-/widget-" + v + ".tgz\",";
    doc +=
        R"("fileCount":42,"unpackedSize":123456,"signatures":[{"keyid":"SHA256:jl3bwswu80PjjokCgh0o2w5c2U4LhQAE57gj9cz1kzA",)"
        R"("sig":"MEUCIQDx1d5mUz3xk5Ngl4zWz7J0Yz9uX1d9aQ2rMfZWcS1q7AIgU2hYbXlzaWduYXR1cmVzYXJlbm90cmVhbA=="}]}})";
  }
  doc += "}}";
  return doc;
}

// Shaped like the Cargo registry's versions list.
std::string cargo_document(std::size_t target_bytes) {
  std::string doc = R"({"versions":[)";
  // As in npm_document, the last entry may carry the list past the target.
  for (int i = 0; doc.size() < target_bytes; ++i) {
    std::string v = version_text(i);
    if (i > 0) doc += ',';
    doc += "{\"id\":" + std::to_string(100000 + i) + ",\"crate\":\"bench-crate\",\"num\":\"" + v + "\",";
    doc += "\"dl_path\":\"/api/v1/crates/bench-crate/" + v + "/download\",";
    doc +=
        R"("updated_at":"2024-04-02T08:15:30.512345+00:00","created_at":"2024-04-02T08:15:30.512345+00:00",)";
    doc += R"("downloads":104211,"features":{"default":["std"],"std":[],"serde":["dep:serde"]},"yanked":)";
    // Every eleventh version is yanked, so both values of the flag appear.
    doc += (i % 11 == 0 ? "true" : "false");
    doc += R"(,"yank_message":null,"license":"MIT OR Apache-2.0","crate_size":23817,)";
    doc +=
        R"("published_by":{"id":101,"login":"maintainer","name":"A. Maintainer","url":"https://github.com/maintainer"},)";
    doc +=
        R"("checksum":"9f2a1c54e3b0d6b9a7c1e0f8d2b4a6c8e0f2a4c6e8b0d2f4a6c8e0b2d4f6a8c0","rust_version":"1.70"})";
  }
  // Closes the versions array and appends the pagination object.
  doc += R"(],"meta":{"total":1,"next_page":null}})";
  return doc;
}

const std::string& npm_10mb() {
  // The document is built once, on the first call, and shared by every later run, so generating it
  // never lands inside a timed loop.
  static const std::string doc = npm_document(10 * 1024 * 1024);
  return doc;
}

const std::string& cargo_1mb() {
  static const std::string doc = cargo_document(1024 * 1024);
  return doc;
}

// Runs one more decode after the timed loop and reports its allocations and bytes as the change in
// the global counters around it. Anything another thread allocates meanwhile is counted too.
template <class Decode>
void report_allocations(benchmark::State& state, const std::string& doc, Decode decode) {
  std::size_t before = g_allocations.load();
  std::size_t bytes_before = g_allocated_bytes.load();
  auto kept = decode(doc);
  state.counters["allocs"] = static_cast<double>(g_allocations.load() - before);
  state.counters["alloc_bytes"] = static_cast<double>(g_allocated_bytes.load() - bytes_before);
  // `kept` is whatever the decode returns: here, the number of versions.
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
  // Counts bytes processed over all timed iterations, from which the library derives throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

std::size_t decode_npm(const std::string& doc) {
  auto decoded = qe::parse_npm_package_info(doc);
  // A failed decode, or a result without versions, aborts the run instead of reporting a timing
  // for it.
  if (!decoded || !decoded->versions) std::abort();
  return decoded->versions->size();
}

std::size_t decode_cargo(const std::string& doc) {
  auto decoded = qe::parse_cargo_versions_response(doc);
  if (!decoded) std::abort();
  return decoded->versions.size();
}

void BM_NpmAbbreviated10MB(benchmark::State& state) {
  const std::string& doc = npm_10mb();
  // DoNotOptimize keeps the result alive, so the decode call cannot be dropped.
  for (auto _ : state) benchmark::DoNotOptimize(decode_npm(doc));
  report_allocations(state, doc, decode_npm);
}
BENCHMARK(BM_NpmAbbreviated10MB)->Unit(benchmark::kMillisecond);

void BM_CargoVersions1MB(benchmark::State& state) {
  const std::string& doc = cargo_1mb();
  for (auto _ : state) benchmark::DoNotOptimize(decode_cargo(doc));
  report_allocations(state, doc, decode_cargo);
}
BENCHMARK(BM_CargoVersions1MB)->Unit(benchmark::kMillisecond);

// For comparison only: building the whole document as a generic value.
void BM_NpmAbbreviated10MBGenericParse(benchmark::State& state) {
  const std::string& doc = npm_10mb();
  // Unlike the record decoders, this parse throws on bad input rather than aborting. It returns
  // the number of versions, reported as `kept` for comparison.
  auto parse = [](const std::string& d) { return nlohmann::json::parse(d)["versions"].size(); };
  for (auto _ : state) benchmark::DoNotOptimize(parse(doc));
  report_allocations(state, doc, parse);
}
BENCHMARK(BM_NpmAbbreviated10MBGenericParse)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
