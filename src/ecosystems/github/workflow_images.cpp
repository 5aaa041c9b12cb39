/*
 * Scanning and rewriting of workflow images is delegated to the Docker adapter's YAML routines,
 * and failures are reported under the fixed file name "workflow.yml".
 */
#include "ecosystems/github/workflow_images.hpp"

#include "ecosystems/docker/docker_adapter.hpp"

namespace quillrake::github {

std::vector<ecosystems::DependencyDeclaration> workflow_image_declarations(std::string_view content) {
  return docker::scan_yaml_image_declarations(content);
}

std::expected<std::string, core::CoreError> apply_workflow_image_patches(
    std::string_view content, std::span<const ecosystems::VersionPatch> patches) {
  auto patched = docker::apply_image_patches(content, patches);
  // The Docker patch error is wrapped with that fixed file name.
  if (!patched) return std::unexpected(docker::image_patch_failure("workflow.yml", patched.error()));
  return std::move(*patched);
}

}  // namespace quillrake::github
