// The compatible suggestion pass: the verified combinations of the coupled Gradle tools, searched
// per group of builds that share declarations, and the edits that would apply them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "compat/records.hpp"
#include "compat/rules.hpp"
#include "compat/search.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"

namespace quillrake::run {

// The edit that moves the candidate's declaration to the chosen version, keeping the pin's
// precision; none when that would not be an update (the chosen version is the current one).
std::optional<ecosystems::VersionPatch> plan_compatible_update(const compat::CompatibleCandidate& candidate,
                                                               std::string_view chosen);

// Subject indexes searched together: subjects that share a member, or whose members are written at
// one place (`shared`, when given), end up in one list.
std::vector<std::vector<std::size_t>> join_subject_components(
    std::span<const compat::CompatibilitySubject> subjects, const compat::SharedSpans* shared = nullptr);

// Runs one bounded search per component. `members`, `candidates` (the chosen versions) and
// `selected_edits` are filled; an exhausted search appends a "compatible-search-limit" diagnostic.
compat::CompatibilityResult search_compatible_combinations(
    std::span<const compat::CompatibleCandidate> candidates, const gradle::ProjectModel& model,
    const compat::CompatibilityRules& rules);

}  // namespace quillrake::run
