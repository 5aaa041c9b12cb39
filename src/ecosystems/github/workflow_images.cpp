#include "ecosystems/github/workflow_images.hpp"

namespace quillrake::github {

// The compose image scan is not part of this build yet: until it is, workflow files declare no
// images, so no image patch can be planned for them either.

std::vector<ecosystems::DependencyDeclaration> workflow_image_declarations(std::string_view) {
  return {};
}

std::expected<std::string, core::CoreError> apply_workflow_image_patches(
    std::string_view content, std::span<const ecosystems::VersionPatch>) {
  return std::string(content);
}

}  // namespace quillrake::github
