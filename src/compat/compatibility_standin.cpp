#include "compat/compatibility_standin.hpp"

namespace quillrake::compat {

std::expected<CompatibilityRulesStandin, core::CoreError> load_compatibility_rules_standin(
    const std::optional<std::filesystem::path>&) {
  return CompatibilityRulesStandin{};
}

CompatibilityResult select_compatible_combination_standin(std::span<const CoupledToolCandidates>,
                                                          const CompatibilityRulesStandin&) {
  return {};
}

void check_project_compatibility_standin(const gradle::ProjectModel&, PlannedEdits&, ManifestTexts&,
                                         ManifestTexts&, bool, const CompatibilityRulesStandin&) {}

}  // namespace quillrake::compat
