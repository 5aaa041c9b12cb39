#include "ecosystems/adapter.hpp"

#include "ecosystems/cargo/cargo_adapter.hpp"
#include "ecosystems/docker/docker_adapter.hpp"
#include "ecosystems/github/workflow_adapter.hpp"
#include "ecosystems/npm/package_json_adapter.hpp"
#include "ecosystems/pypi/pyproject_adapter.hpp"

namespace quillrake::ecosystems {

using core::ManifestKind;

bool same_declaration(const DependencyDeclaration& a, const DependencyDeclaration& b) {
  return a.name == b.name && a.current == b.current && a.section == b.section;
}

bool same_declaration(const VersionPatch& p, const DependencyDeclaration& d) {
  return p.name == d.name && p.current == d.current && p.section == d.section;
}

std::expected<std::string, core::CoreError> ManifestAdapter::apply_patches_with_edits(
    std::string_view content, std::span<const VersionPatch> patches,
    std::span<const core::Patch> edits) const {
  if (edits.empty()) return apply_patches(content, patches);
  auto edited = core::apply_text_patches(content, edits);
  if (!edited) return std::unexpected(core::CoreError::patch_failed({}, edited.error().display()));
  return apply_patches(*edited, patches);
}

std::unique_ptr<ManifestAdapter> make_stateless_adapter(ManifestKind kind) {
  switch (kind) {
    case ManifestKind::PackageJson:
      return std::make_unique<npm::PackageJsonAdapter>();
    case ManifestKind::CargoToml:
      return std::make_unique<cargo::CargoAdapter>();
    case ManifestKind::PyprojectToml:
      return std::make_unique<pypi::PyprojectAdapter>();
    case ManifestKind::GithubWorkflow:
      return std::make_unique<github::WorkflowAdapter>();
    case ManifestKind::Dockerfile:
      return std::make_unique<docker::DockerfileAdapter>();
    case ManifestKind::DockerCompose:
      return std::make_unique<docker::ComposeAdapter>();
    default:
      return nullptr;
  }
}

}  // namespace quillrake::ecosystems
