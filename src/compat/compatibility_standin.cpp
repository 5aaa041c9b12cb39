#include "compat/compatibility_standin.hpp"

#include "gradle/shared_sources.hpp"

namespace quillrake::compat {

CompatibilityResult select_compatible_combination_standin(std::span<const CoupledToolCandidates>,
                                                          const CompatibilityRules&) {
  return {};
}

void check_project_compatibility_standin(const gradle::ProjectModel& model, PlannedEdits& plan,
                                         ManifestTexts&, ManifestTexts& preserved_reasons, bool,
                                         const CompatibilityRules&) {
  // No rules are judged yet, but a shared version whose consumers disagree must still be withheld:
  // writing one of its texts would change the others' versions too.
  for (auto& [path, reason] : gradle::block_conflicting_shared_sources(model, plan))
    preserved_reasons[path] = std::move(reason);
}

}  // namespace quillrake::compat
