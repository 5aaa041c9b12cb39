// The compatible search in memory: how the candidate versions of a group grow with the length of
// the published lists (two members with n versions each), what one verdict costs, and a search
// that takes its whole budget of steps (AGP 8.0 x Gradle 8.7, every version tried as it comes,
// with the one JDK offered needing a newer Gradle, so that only the last group tells).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "compat/evaluate.hpp"
#include "compat/provenance.hpp"
#include "compat/rules.hpp"
#include "compat/search.hpp"
#include "gradle/project_file.hpp"

namespace {

namespace qc = quillrake::compat;
using quillrake::core::DependencySection;
using quillrake::ecosystems::DependencyDeclaration;

const qc::CompatibilityRules& rules() {
  static const qc::CompatibilityRules r =
      *qc::load_compatibility_rules(std::nullopt, *qc::parse_gregorian_day("2026-10-11"));
  return r;
}

DependencyDeclaration agp(std::string current) {
  return {"com.android.application", std::move(current), std::nullopt, DependencySection::Plugins};
}

// n versions, highest first, `per_line` releases to a minor line; one member spells them with a "v".
std::vector<std::string> published(std::size_t n, std::size_t per_line, const std::string& prefix) {
  std::vector<std::string> out;
  for (std::size_t i = n; i-- > 0;)
    out.push_back(prefix + "8." + std::to_string(i / per_line) + "." + std::to_string(i % per_line));
  return out;
}

void BM_GroupCandidates(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<qc::CompatibleCandidate> candidates{
      {"/a/build.gradle.kts", agp("8.0.0"), published(n, 300, ""), 0, 0},
      {"/b/build.gradle.kts", agp("8.0.0"), published(n, 300, "v"), 1, 0},
  };
  // Both members in one build: one group.
  const qc::CompatibilitySubject build{{}, {0, 1}};
  for (auto _ : state)
    benchmark::DoNotOptimize(qc::build_candidate_groups(candidates, std::span(&build, 1), rules()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GroupCandidates)
    ->RangeMultiplier(4)
    ->Range(256, 16384)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_EvaluateCombination(benchmark::State& state) {
  const qc::CompatibilityRow rows[] = {{"com.android.application", "8.5.0"},
                                       {"org.jetbrains.kotlin.android", "2.0.20"},
                                       {"android.compileSdk", "34"},
                                       {"gradle", "8.7"},
                                       {"jdk", "17.0.2"}};
  for (auto _ : state) benchmark::DoNotOptimize(qc::evaluate_compatibility(rows, rules()));
}
BENCHMARK(BM_EvaluateCombination);

void BM_SearchWholeBudget(benchmark::State& state) {
  quillrake::gradle::ProjectModel model;
  const DependencyDeclaration declarations[] = {
      agp("8.0.0"),
      {"gradle", "8.7.0", std::nullopt, DependencySection::Toolchain},
      {"jdk", "17", std::nullopt, DependencySection::Toolchain},
  };
  const char* paths[] = {"/p/settings.gradle.kts", "/p/gradle/wrapper/gradle-wrapper.properties",
                         "/p/.tool-versions"};
  std::vector<qc::CompatibleCandidate> candidates;
  for (std::size_t i = 0; i < 3; ++i) {
    auto& scan = model.scans[paths[i]];
    scan.path = paths[i];
    quillrake::gradle::record_tool_pin(scan, declarations[i].name, declarations[i].current, std::nullopt,
                                       declarations[i].section);
    candidates.push_back({paths[i], declarations[i], {}, i, 0});
  }
  for (int i = 80; i >= 0; --i) {
    candidates[0].published.push_back("8.0." + std::to_string(i));
    candidates[1].published.push_back("8.7." + std::to_string(i));
  }
  candidates[2].published = {"22"};
  const auto subjects = qc::build_compatibility_subjects(model, candidates);
  // Each list as one group, unthinned: the groups of the run would try one version of each kind
  // the rules tell apart, and end long before the budget.
  std::vector<qc::CandidateGroup> groups;
  for (std::size_t m : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    qc::CandidateGroup& g = groups.emplace_back();
    g.members = {m};
    g.candidates = candidates[m].published;
    for (std::size_t v = 0; v < g.candidates.size(); ++v) g.spellings.push_back(v);
  }
  std::uint64_t steps = 0;
  for (auto _ : state) {
    qc::Assignment assignment;
    steps = 0;
    benchmark::DoNotOptimize(
        qc::select_compatible_combination(groups, candidates, subjects, rules(), assignment, steps));
  }
  state.counters["steps"] = steps;
}
BENCHMARK(BM_SearchWholeBudget)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
