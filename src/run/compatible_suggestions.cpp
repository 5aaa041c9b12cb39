#include "run/compatible_suggestions.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "compat/disjoint_sets.hpp"
#include "run/decision.hpp"
#include "run/rows.hpp"

namespace quillrake::run {

std::optional<ecosystems::VersionPatch> plan_compatible_update(const compat::CompatibleCandidate& candidate,
                                                               std::string_view chosen) {
  const std::string text = compat::compatible_version_text(candidate, chosen);
  const ecosystems::DependencyDeclaration declarations[] = {candidate.declaration};
  const LookupOutcome outcomes[] = {{0, ecosystems::VersionLookup{std::nullopt, text}}};
  auto patches = decide_dependency_update(declarations, outcomes);
  if (patches.empty()) return std::nullopt;
  return patches.back();
}

std::vector<std::vector<std::size_t>> join_subject_components(
    std::span<const compat::CompatibilitySubject> subjects, const compat::SharedSpans* shared) {
  // Builds that share a member are searched together, so that one declaration is never searched
  // twice; so are builds whose members are written at one place, which take one version.
  // Components come in the order of their first build, each in build order.
  compat::DisjointSets sets(subjects.size());
  std::map<std::size_t, std::size_t> first_owner;     // member -> the first build that holds it
  std::map<std::size_t, std::size_t> first_at_place;  // shared place -> the first build writing there
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    for (std::size_t m : subjects[i].members) {
      auto [it, fresh] = first_owner.try_emplace(m, i);
      if (!fresh) sets.join(it->second, i);
      if (shared == nullptr) continue;
      if (auto place = shared->place_of(m)) {
        auto [at, first] = first_at_place.try_emplace(*place, i);
        if (!first) sets.join(at->second, i);
      }
    }
  }
  std::vector<std::vector<std::size_t>> lists;
  std::map<std::size_t, std::size_t> list_of;  // set -> index into lists
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    auto [it, fresh] = list_of.try_emplace(sets.find(i), lists.size());
    if (fresh) lists.emplace_back();
    lists[it->second].push_back(i);
  }
  return lists;
}

compat::CompatibilityResult search_compatible_combinations(
    std::span<const compat::CompatibleCandidate> candidates, const gradle::ProjectModel& model,
    const compat::CompatibilityRules& rules) {
  compat::CompatibilityResult result;
  if (candidates.empty()) return result;
  const auto subjects = compat::build_compatibility_subjects(model, candidates);
  for (const auto& s : subjects) {
    for (std::size_t m : s.members)
      result.managed.insert({candidates[m].manifest_index, candidates[m].declaration_index});
  }
  const compat::SharedSpans shared(candidates);
  for (const auto& component : join_subject_components(subjects, &shared)) {
    std::vector<compat::CompatibilitySubject> searched;
    for (std::size_t i : component) searched.push_back(subjects[i]);
    const auto groups = compat::build_candidate_groups(candidates, searched, rules, &shared);
    if (groups.empty()) continue;
    // What shares a version text with a member moves with it, so the search decides it too.
    for (const auto& g : groups) {
      for (std::size_t m : g.members)
        result.managed.insert({candidates[m].manifest_index, candidates[m].declaration_index});
    }
    compat::Assignment assignment;
    std::uint64_t steps = 0;
    if (compat::select_compatible_combination(groups, candidates, searched, rules, assignment, steps)) {
      compat::CombinationEdits& combination = result.combinations.emplace_back();
      for (const auto& [k, version] : assignment) {
        const auto& c = candidates[k];
        combination.rows.push_back({c.manifest_index, c.declaration_index});
        // Shown as it would be written (a JDK pin 21.0.4 gets 21.0.5, not the build 21.0.5+11.0.LTS),
        // and as it stands where it is what stands.
        std::string& shown = result.candidates[{c.manifest_index, c.declaration_index}];
        if (auto patch = plan_compatible_update(c, version)) {
          shown = compat::compatible_version_text(c, version);
          result.selected_edits[c.path].push_back(*patch);
          combination.edits.emplace_back(c.path, *patch);
        } else {
          shown = c.declaration.current;
        }
      }
    } else if (steps >= compat::search_step_limit(searched.size())) {
      result.diagnostics.push_back(
          {"compatible-search-limit", std::string(kSearchLimitMessage), std::nullopt});
    }
  }
  return result;
}

}  // namespace quillrake::run
