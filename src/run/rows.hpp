// The report as planning leaves it: one row per declaration of every manifest, the planning
// diagnostics and the compatibility-rule provenances. Later phases only add to it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "report/report.hpp"
#include "run/plan.hpp"
#include "run/run_types.hpp"

namespace quillrake::run {

inline constexpr std::string_view kBoundedSearchPolicy =
    "bounded verified combination: AGP, Kotlin, Gradle, JDK, SDK descending; no downgrades or channel "
    "conversion";
inline constexpr std::string_view kSearchLimitMessage =
    "bounded compatibility search exhausted 4096 steps; no suggestion applied";
inline constexpr std::string_view kKeptRequirementPrefix = "requirement kept as written; it does not admit ";
inline constexpr std::string_view kUnreadableRequirement = "unreadable version requirement; preserved";
inline constexpr std::string_view kUnreadableImageTag = "unreadable image tag version; preserved";
inline constexpr std::string_view kNoVerifiedCombination =
    "no verified combination found within published candidates and documented rules";

// The rows of manifest `manifest_index`: plan_tool_updates, then integrity failures, the reason of
// kept requirements that do not admit their selection or do not read at all, the verified combination
// candidate and, with `--compatible`, the bounded-search policy.
std::vector<report::ProjectRow> build_manifest_rows(const LoadedManifest& manifest,
                                                    std::size_t manifest_index,
                                                    const PlanningResult& planning, bool compatible);

// "compatibility-rules-date" for every stale or future-dated rule document.
std::vector<report::Diagnostic> stale_rule_diagnostics(std::span<const report::Provenance> provenances);

// A new report: the rows of every manifest in order, the coupled-tool diagnostics, and the
// provenances and date diagnostics only when some manifest received a compatibility note.
report::RunReport build_planning_report(std::span<const LoadedManifest> manifests,
                                        const PlanningResult& planning,
                                        std::span<const report::Provenance> provenances, bool compatible);

// The same, as the run's last use of the declarations: the rows take their current texts, which the
// declarations no longer hold afterwards.
report::RunReport take_planning_report(std::span<LoadedManifest> manifests, const PlanningResult& planning,
                                       std::span<const report::Provenance> provenances, bool compatible);

}  // namespace quillrake::run
