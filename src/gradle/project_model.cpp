#include "gradle/project_model.hpp"

namespace quillrake::gradle {

std::vector<ecosystems::DependencyDeclaration> scan_declarations(const ProjectFileScan& scan) {
  std::vector<ecosystems::DependencyDeclaration> out;
  for (const auto& d : scan.declarations) {
    if (!d.eligible) continue;
    out.push_back({d.declaration.name, d.declaration.current, std::nullopt, d.declaration.section});
  }
  return out;
}

std::expected<ProjectModel, core::CoreError> scan_gradle_project_standin(const std::vector<core::ManifestFile>&,
                                                                         const std::filesystem::path&, bool) {
  return ProjectModel{};
}

}  // namespace quillrake::gradle
