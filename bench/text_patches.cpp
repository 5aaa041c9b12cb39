// Scale of the patch engine and the TOML span layer: both must stay linear in the size of the text,
// also for long lines of multi-byte text (positions are counted in characters by the TOML reader).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/patch.hpp"
#include "core/toml_spans.hpp"

namespace qc = quillrake::core;

static void BM_ApplyTextPatches(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::string source(n * 10, 'x');
  std::vector<qc::Patch> patches;
  for (std::size_t i = n; i-- > 0;) patches.push_back({"replacement", i * 10 + 2, i * 10 + 5});
  for (auto _ : state) benchmark::DoNotOptimize(qc::apply_text_patches(source, patches));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_ApplyTextPatches)->Arg(1000)->Arg(100000);

// One line: a single array of n non-ASCII strings.
static void BM_TomlOneLongLine(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::string text = "a = [";
  for (std::size_t i = 0; i < n; ++i) text += "\"\xC3\xA9t\xC3\xA9\", ";
  text += "]\n";
  for (auto _ : state) {
    auto doc = qc::TomlDocument::parse(text);
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlOneLongLine)->Arg(1000)->Arg(100000)->Arg(400000);

// A manifest-like file: n dependency entries, and every one of them replaced.
static void BM_TomlManifestEdit(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::string text = "[package]\nname = \"x\"\n\n[dependencies]\n";
  for (std::size_t i = 0; i < n; ++i) {
    text += "dep-" + std::to_string(i) + " = { version = \"1.0\", features = [\"a\"] } # c\r\n";
  }
  for (auto _ : state) {
    auto doc = qc::TomlDocument::parse(text);
    const qc::TomlNode* deps = doc->root().get("dependencies");
    for (const qc::TomlNode* dep : deps->children()) {
      (void)qc::replace_toml_string_value(*doc, *dep->get("version"), "2.0");
    }
    benchmark::DoNotOptimize(doc->render());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlManifestEdit)->Arg(100)->Arg(10000);

BENCHMARK_MAIN();
