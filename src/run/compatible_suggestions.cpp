#include "run/compatible_suggestions.hpp"

#include <algorithm>
#include <string>

#include "run/decision.hpp"
#include "run/rows.hpp"

namespace quillrake::run {

namespace {

bool share_a_member(const compat::CompatibilitySubject& a, const compat::CompatibilitySubject& b) {
  return std::any_of(a.members.begin(), a.members.end(), [&](std::size_t m) {
    return std::find(b.members.begin(), b.members.end(), m) != b.members.end();
  });
}

}  // namespace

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
    std::span<const compat::CompatibilitySubject> subjects) {
  std::vector<std::vector<std::size_t>> lists;
  for (std::size_t i = 0; i < subjects.size(); ++i) lists.push_back({i});
  // Merge until no two lists share a member, so that one declaration is never searched twice.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      for (std::size_t j = i + 1; j < lists.size();) {
        const bool linked = std::any_of(lists[i].begin(), lists[i].end(), [&](std::size_t a) {
          return std::any_of(lists[j].begin(), lists[j].end(),
                             [&](std::size_t b) { return share_a_member(subjects[a], subjects[b]); });
        });
        if (!linked) {
          ++j;
          continue;
        }
        lists[i].insert(lists[i].end(), lists[j].begin(), lists[j].end());
        lists.erase(lists.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
      }
    }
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
  for (const auto& component : join_subject_components(subjects)) {
    std::vector<compat::CompatibilitySubject> searched;
    for (std::size_t i : component) searched.push_back(subjects[i]);
    const auto groups = compat::build_candidate_groups(candidates, searched);
    if (groups.empty()) continue;
    compat::Assignment assignment;
    std::uint32_t steps = 0;
    if (compat::select_compatible_combination(groups, candidates, searched, rules, assignment, 0, steps)) {
      for (const auto& [k, version] : assignment) {
        const auto& c = candidates[k];
        result.candidates[{c.manifest_index, c.declaration_index}] = version;
        if (auto patch = plan_compatible_update(c, version)) result.selected_edits[c.path].push_back(*patch);
      }
    } else if (steps >= compat::kSearchStepLimit) {
      result.diagnostics.push_back(
          {"compatible-search-limit", std::string(kSearchLimitMessage), std::nullopt});
    }
  }
  return result;
}

}  // namespace quillrake::run
