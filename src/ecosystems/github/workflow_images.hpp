// The container images named by `image:` values of a workflow file (job containers, services). They
// are read and rewritten with the same scan as compose files.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "ecosystems/adapter.hpp"

namespace quillrake::github {

// The `Image` declarations of every `image:` value with a version-like tag, in text order.
std::vector<ecosystems::DependencyDeclaration> workflow_image_declarations(std::string_view content);

// The text with the image patches applied.
[[nodiscard]] std::expected<std::string, core::CoreError> apply_workflow_image_patches(
    std::string_view content, std::span<const ecosystems::VersionPatch> patches);

}  // namespace quillrake::github
