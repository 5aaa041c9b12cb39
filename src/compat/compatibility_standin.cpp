#include "compat/compatibility_standin.hpp"

namespace quillrake::compat {

CompatibilityResult select_compatible_combination_standin(std::span<const CoupledToolCandidates>,
                                                          const CompatibilityRules&) {
  return {};
}

void check_project_compatibility_standin(const gradle::ProjectModel&, PlannedEdits&, ManifestTexts&,
                                         ManifestTexts&, bool, const CompatibilityRules&) {}

}  // namespace quillrake::compat
