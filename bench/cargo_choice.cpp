// The Cargo client's work on top of decoding: candidates (parse, sort) and the choice per level,
// over a 1 MB versions list of the registry's shape.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "ecosystems/cargo/crate_versions.hpp"
#include "ecosystems/registry_records.hpp"

namespace cargo = quillrake::cargo;
namespace qe = quillrake::ecosystems;
using quillrake::core::TargetLevel;

namespace {

// Builds a version from the hundreds, tens and units of i, so i=123 gives "1.2.3". Every seventh
// index adds a pre-release and every thirteenth adds build metadata: i=91 gives
// "0.9.1-beta.1+build.91".
std::string version_text(int i) {
  std::string v =
      std::to_string(i / 100) + "." + std::to_string((i / 10) % 10) + "." + std::to_string(i % 10);
  if (i % 7 == 0) v += "-beta." + std::to_string(i % 5);
  if (i % 13 == 0) v += "+build." + std::to_string(i);
  return v;
}

std::string cargo_document(std::size_t target_bytes) {
  std::string doc = R"({"versions":[)";
  // The size is checked before each record, so the list ends after the first record that reaches
  // target_bytes, and the document runs a little over the target.
  for (int i = 0; doc.size() < target_bytes; ++i) {
    std::string v = version_text(i);
    if (i > 0) doc += ',';
    doc += "{\"id\":" + std::to_string(100000 + i) + ",\"crate\":\"bench-crate\",\"num\":\"" + v + "\",";
    doc += "\"dl_path\":\"/api/v1/crates/bench-crate/" + v + "/download\",";
    // Publication times out of version order, with ties, as a registry with backports has them.
    std::string day = std::to_string(10 + (i * 7919) % 18);
    doc += "\"created_at\":\"2024-04-" + day + "T08:15:30.512345+00:00\",";
    doc += R"("downloads":104211,"features":{"default":["std"],"std":[]},"yanked":)";
    // Every eleventh version is yanked, index 0 included.
    doc += (i % 11 == 0 ? "true" : "false");
    doc += R"(,"yank_message":null,"license":"MIT OR Apache-2.0","crate_size":23817,)";
    doc +=
        R"("checksum":"9f2a1c54e3b0d6b9a7c1e0f8d2b4a6c8e0f2a4c6e8b0d2f4a6c8e0b2d4f6a8c0","rust_version":"1.70"})";
  }
  doc += R"(],"meta":{"total":1,"next_page":null}})";
  return doc;
}

const qe::CargoVersionsResponse& response_1mb() {
  // The static local is decoded once, on the first call, so decoding stays out of every timed
  // loop. A decoding failure aborts, so no benchmark runs on an empty list.
  static const qe::CargoVersionsResponse response = [] {
    auto decoded = qe::parse_cargo_versions_response(cargo_document(1024 * 1024));
    if (!decoded) std::abort();
    return std::move(*decoded);
  }();
  return response;
}

void choose(benchmark::State& state, TargetLevel level) {
  const auto& response = response_1mb();
  // Each iteration rebuilds the candidates (parse, sort) and makes the choice again. The time
  // covers both steps but no decoding.
  for (auto _ : state) {
    auto candidates = cargo::crate_candidates(response.versions);
    auto lookup = cargo::choose_crate_versions(response.versions, candidates, "^1.2.3", level);
    benchmark::DoNotOptimize(lookup);
  }
  // Reports how long the decoded list is, so the timings can be read per version.
  state.counters["versions"] = static_cast<double>(response.versions.size());
}

void BM_CargoChoiceMinor1MB(benchmark::State& state) {
  choose(state, TargetLevel::Minor);
}
void BM_CargoChoiceNewest1MB(benchmark::State& state) {
  choose(state, TargetLevel::Newest);
}
BENCHMARK(BM_CargoChoiceMinor1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CargoChoiceNewest1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
