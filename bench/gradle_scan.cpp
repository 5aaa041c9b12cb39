// Scale of the build-script scanner: the passes must stay linear in the size of a script, also for
// runs of blank lines and long comment blocks, which make a backtracking interpreter quadratic, and
// for long runs of blanks inside one line, which make patterns with adjacent quantifiers quadratic.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <utility>

#include "gradle/project_model.hpp"
#include "gradle/shared_sources.hpp"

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

// A line of a name, n blanks and one letter: a pattern whose blank run can be split between two
// quantifiers backtracks quadratically on it. "url" starts the repository URL patterns; any name
// starts the assignment count of the shared-version resolution.
static std::string long_blank_line(std::string_view name, std::size_t blanks) {
  return std::string(name) + std::string(blanks, ' ') + "x\n";
}

static void BM_ScanLongBlankLine(benchmark::State& state) {
  const std::string text = long_blank_line("url", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qg::scan_project_file(text, "build.gradle.kts"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanLongBlankLine)->Arg(3000)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

static void BM_CountAssignmentsLongBlankLine(benchmark::State& state) {
  const std::string text = long_blank_line("foo", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qg::count_assignments(text, "foo"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountAssignmentsLongBlankLine)
    ->Arg(3000)
    ->Arg(30000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond);

// About 20 MB of such lines, "url" and "foo" in turn, each with range(0) blanks.
static std::string large_blank_script(std::size_t blanks) {
  const std::string lines = long_blank_line("url", blanks) + long_blank_line("foo", blanks);
  std::string text;
  text.reserve(20u << 20);
  while (text.size() + lines.size() <= (20u << 20)) text += lines;
  return text;
}

static void BM_ScanLargeBlankScript(benchmark::State& state) {
  const std::string text = large_blank_script(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qg::scan_project_file(text, "build.gradle.kts"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanLargeBlankScript)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_CountAssignmentsLargeBlankScript(benchmark::State& state) {
  const std::string text = large_blank_script(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qg::count_assignments(text, "foo"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountAssignmentsLargeBlankScript)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The line-based scanners of the other Gradle-side and pin files on the same kind of line, and on a
// long run of blank lines.
static void BM_ScanLongBlankLineOtherFiles(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::string line = long_blank_line("kotlin.version", n);
  const std::string blank_lines(n, '\n');
  const std::pair<const char*, std::string> files[] = {
      {"gradle.properties", line + blank_lines + "a=1\n"},
      {"gradle/wrapper/gradle-wrapper.properties", "distributionSha256Sum=" + line + blank_lines},
      {".tool-versions", line + blank_lines + "node 20\n"},
      {".nvmrc", std::string(n, ' ') + "\n" + blank_lines},
  };
  for (auto _ : state)
    for (const auto& [name, text] : files) benchmark::DoNotOptimize(qg::scan_project_file(text, name));
}
BENCHMARK(BM_ScanLongBlankLineOtherFiles)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
