#include "compat/compatibility_standin.hpp"

#include "gradle/shared_sources.hpp"

namespace quillrake::compat {

std::expected<CompatibilityRulesStandin, core::CoreError> load_compatibility_rules_standin(
    const std::optional<std::filesystem::path>& path) {
  // Rule documents cannot be validated yet; refusing is better than silently ignoring one.
  if (path) {
    return std::unexpected(core::CoreError::registry_lookup(
        "compatibility rules",
        "compatibility rule files are not supported yet: " + core::display_path(*path)));
  }
  return CompatibilityRulesStandin{};
}

CompatibilityResult select_compatible_combination_standin(std::span<const CoupledToolCandidates>,
                                                          const CompatibilityRulesStandin&) {
  return {};
}

void check_project_compatibility_standin(const gradle::ProjectModel& model, PlannedEdits& plan,
                                         ManifestTexts&, ManifestTexts& preserved_reasons, bool,
                                         const CompatibilityRulesStandin&) {
  // No rules are judged yet, but a shared version whose consumers disagree must still be withheld:
  // writing one of its texts would change the others' versions too.
  for (auto& [path, reason] : gradle::block_conflicting_shared_sources(model, plan))
    preserved_reasons[path] = std::move(reason);
}

}  // namespace quillrake::compat
