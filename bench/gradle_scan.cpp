// Scale of the build-script scanner: the passes must stay linear in the size of a script, also for
// runs of blank lines and long comment blocks, which make a backtracking interpreter quadratic.
#include <benchmark/benchmark.h>

#include <string>

#include "gradle/project_model.hpp"

namespace qg = quillrake::gradle;

static std::string script(std::size_t dependencies, std::size_t blank_lines) {
  std::string text = "plugins {\n    id(\"com.android.application\") version \"8.5.0\"\n}\ndependencies {\n";
  for (std::size_t i = 0; i < dependencies; ++i) {
    text += "    implementation(\"com.example:lib" + std::to_string(i) + ":1." + std::to_string(i) +
            ".0\") // c\n";
    text += "    /* a block\n       comment */\n\n";
  }
  text += "}\n";
  text.append(blank_lines, '\n');
  return text;
}

static void BM_ScanBuildScript(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::string text = script(n, n * 10);
  for (auto _ : state) benchmark::DoNotOptimize(qg::scan_project_file(text, "build.gradle.kts"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanBuildScript)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

static void BM_ScanProperties(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::string text;
  for (std::size_t i = 0; i < n; ++i)
    text += "# comment\nkey" + std::to_string(i) + ".version=1.0." + std::to_string(i) + "\n\n";
  for (auto _ : state) benchmark::DoNotOptimize(qg::scan_project_file(text, "gradle.properties"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanProperties)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
