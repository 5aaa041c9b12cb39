// Scale of the readers of version texts on requirements of 200,000 to 5,000,000 characters: runs of
// digits, operators, blanks, clauses, hyphen ranges and identifiers, in each grammar, and the
// selection that asks a long range about every release. Each must be linear in the length of its
// text: its bytes per second stay level from one size to the next (a quadratic reader loses a factor
// of five at each step), and the RMS of the linear fit printed after each family stays small. Where
// a reading builds many small records, the two larger sizes no longer fit the processor's caches and
// run at a lower, again level, rate. bench/run_long_texts.py times the same shapes in whole runs.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/requirement_syntax.hpp"
#include "core/requirements.hpp"
#include "core/semver.hpp"
#include "core/versions.hpp"
#include "ecosystems/npm/package_json_adapter.hpp"
#include "run/decision.hpp"

namespace qc = quillrake::core;
using qc::RequirementGrammar;

namespace {

// `head`, `unit` repeated to about `size` bytes, `tail`.
std::string long_text(std::string_view head, std::string_view unit, std::string_view tail, std::size_t size) {
  std::string s(head);
  s.reserve(size + unit.size() + tail.size());
  while (s.size() + tail.size() < size) s += unit;
  return s += tail;
}

struct Shape {
  std::string_view head, unit, tail;
};

void read_whole(benchmark::State& state, RequirementGrammar grammar, Shape shape) {
  const std::string text =
      long_text(shape.head, shape.unit, shape.tail, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qc::is_readable_requirement(text, grammar));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}

// Patch and minor start a range from the newest of 300 releases it admits (here the 23rd newest).
void select_from_range(benchmark::State& state, Shape shape) {
  const std::string text =
      long_text(shape.head, shape.unit, shape.tail, static_cast<std::size_t>(state.range(0)));
  std::vector<qc::SemVer> releases;
  for (int i = 0; i < 300; ++i)
    releases.push_back(*qc::parse_semver("1." + std::to_string(i / 10) + "." + std::to_string(i % 10)));
  for (auto _ : state)
    benchmark::DoNotOptimize(qc::select_target_version_npm(text, releases, qc::TargetLevel::Patch, "1.29.9"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}

// The whole decision on one declaration: its text read in the manifest's grammar, kept or rewritten.
void decide(benchmark::State& state, RequirementGrammar grammar, Shape shape) {
  std::vector<quillrake::ecosystems::DependencyDeclaration> declarations(1);
  declarations[0].name = "long";
  declarations[0].current =
      long_text(shape.head, shape.unit, shape.tail, static_cast<std::size_t>(state.range(0)));
  std::vector<quillrake::run::LookupOutcome> outcomes(1);
  outcomes[0].result = quillrake::ecosystems::VersionLookup{"2.0.0", "2.0.0"};
  for (auto _ : state) {
    std::vector<quillrake::run::KeptRequirement> kept;
    benchmark::DoNotOptimize(
        quillrake::run::decide_dependency_update(declarations, outcomes, grammar, &kept));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * declarations[0].current.size()));
  state.SetComplexityN(state.range(0));
}

// A post-release floor below a selection of many release parts: the new floor takes parts of the
// selection until it lies above the old one, here all of them.
void decide_post_release_floor(benchmark::State& state) {
  std::vector<quillrake::ecosystems::DependencyDeclaration> declarations(1);
  declarations[0].name = "long";
  declarations[0].current = ">=2.0.post1";
  const std::string selection = long_text("2", ".0", ".1", static_cast<std::size_t>(state.range(0)));
  std::vector<quillrake::run::LookupOutcome> outcomes(1);
  outcomes[0].result = quillrake::ecosystems::VersionLookup{selection, selection};
  for (auto _ : state)
    benchmark::DoNotOptimize(quillrake::run::decide_dependency_update(declarations, outcomes,
                                                                      RequirementGrammar::Pep440, nullptr));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * selection.size()));
  state.SetComplexityN(state.range(0));
}

void package_json_range(benchmark::State& state, Shape shape) {
  const std::string text =
      "{\"dependencies\": {\"long\": \"" +
      long_text(shape.head, shape.unit, shape.tail, static_cast<std::size_t>(state.range(0))) + "\"}}";
  for (auto _ : state) benchmark::DoNotOptimize(quillrake::npm::read_package_json(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(200000)->Arg(1000000)->Arg(5000000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_CAPTURE(read_whole, npm_digits, RequirementGrammar::Npm, Shape{"", "1", ""})->Apply(sizes);
BENCHMARK_CAPTURE(read_whole, npm_zeros, RequirementGrammar::Npm, Shape{"", "0", ""})->Apply(sizes);
BENCHMARK_CAPTURE(read_whole, npm_hyphens, RequirementGrammar::Npm, Shape{"", "1.2.3 - ", "1.2.3"})
    ->Apply(sizes);
BENCHMARK_CAPTURE(read_whole, npm_v_run_hyphen, RequirementGrammar::Npm, Shape{"", "v", "1 - 2"})
    ->Apply(sizes);
BENCHMARK_CAPTURE(read_whole, npm_clauses, RequirementGrammar::Npm, Shape{"", "1.2.3 ", "1.2.3"})
    ->Apply(sizes);
BENCHMARK_CAPTURE(read_whole, npm_alternatives, RequirementGrammar::Npm, Shape{"", "^1.2.3 || ", "^1.2.3"})
    ->Apply(sizes);
BENCHMARK_CAPTURE(read_whole, npm_lone_operators, RequirementGrammar::Npm, Shape{"", ">= ", "1.2.3"})
    ->Apply(sizes);
BENCHMARK_CAPTURE(read_whole, npm_pre_release, RequirementGrammar::Npm, Shape{"1.2.3-", "a.", "a"})
    ->Apply(sizes);
BENCHMARK_CAPTURE(read_whole, cargo_digits, RequirementGrammar::Cargo, Shape{"", "1", ""})->Apply(sizes);
BENCHMARK_CAPTURE(read_whole, cargo_pre_release, RequirementGrammar::Cargo, Shape{"1.2.3-", "a.", "a"})
    ->Apply(sizes);
BENCHMARK_CAPTURE(read_whole, pep440_digits, RequirementGrammar::Pep440, Shape{"==", "1", ""})->Apply(sizes);
BENCHMARK_CAPTURE(read_whole, pep440_clauses, RequirementGrammar::Pep440, Shape{"", ">=1.0, ", ">=1.0"})
    ->Apply(sizes);
BENCHMARK_CAPTURE(read_whole, pep440_release, RequirementGrammar::Pep440, Shape{"==1", ".0", ""})
    ->Apply(sizes);
BENCHMARK_CAPTURE(read_whole, poetry_lone_operators, RequirementGrammar::Poetry, Shape{"", ">= ", "1.0"})
    ->Apply(sizes);
BENCHMARK_CAPTURE(read_whole, poetry_alternatives, RequirementGrammar::Poetry, Shape{"", "^1.0 || ", "^1.0"})
    ->Apply(sizes);
BENCHMARK_CAPTURE(select_from_range, npm_clauses, Shape{"", "1.2.3 ", "1.2.3"})->Apply(sizes);
BENCHMARK_CAPTURE(select_from_range, npm_bounds_admitting_none, Shape{"", "<0.1.0 ", "<0.1.0"})->Apply(sizes);
BENCHMARK_CAPTURE(decide, npm_zeros, RequirementGrammar::Npm, Shape{"", "0", ""})->Apply(sizes);
BENCHMARK_CAPTURE(decide, cargo_clauses, RequirementGrammar::Cargo, Shape{"", "^1.2.3, ", "^1.2.3"})
    ->Apply(sizes);
BENCHMARK_CAPTURE(decide, poetry_clauses, RequirementGrammar::Poetry, Shape{"", ">=1.0 <2.0 ", ""})
    ->Apply(sizes);
BENCHMARK_CAPTURE(decide, pep440_release_parts, RequirementGrammar::Pep440, Shape{">=1", ".1", ""})
    ->Apply(sizes);
BENCHMARK_CAPTURE(decide, poetry_release_parts, RequirementGrammar::Poetry, Shape{">=1", ".1", ""})
    ->Apply(sizes);
BENCHMARK(decide_post_release_floor)->Apply(sizes);
BENCHMARK_CAPTURE(package_json_range, npm_digits, Shape{"", "1", ""})->Apply(sizes);

BENCHMARK_MAIN();
