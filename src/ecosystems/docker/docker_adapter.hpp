// Dockerfiles and compose files: the version-tagged images of FROM lines and image: values, and new
// tags written over exactly the old tag characters. Both work line by line on the raw text, which is
// what lets them patch in place; neither reads the file's full syntax.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/patch.hpp"
#include "ecosystems/adapter.hpp"
#include "ecosystems/docker/image_reference.hpp"

namespace quillrake::docker {

class DockerfileAdapter final : public ecosystems::ManifestAdapter {
 public:
  // Never fails.
  [[nodiscard]] std::expected<ecosystems::ParsedManifest, core::CoreError> parse_manifest(
      std::string_view content, const std::filesystem::path& path) const override;
  // Fails only with PatchFailed {"Dockerfile", ...}.
  [[nodiscard]] std::expected<std::string, core::CoreError> apply_patches(
      std::string_view content, std::span<const ecosystems::VersionPatch> patches) const override;
};

class ComposeAdapter final : public ecosystems::ManifestAdapter {
 public:
  // Never fails.
  [[nodiscard]] std::expected<ecosystems::ParsedManifest, core::CoreError> parse_manifest(
      std::string_view content, const std::filesystem::path& path) const override;
  // Fails only with PatchFailed {"compose.yaml", ...}.
  [[nodiscard]] std::expected<std::string, core::CoreError> apply_patches(
      std::string_view content, std::span<const ecosystems::VersionPatch> patches) const override;
};

// The images of the FROM lines, in text order, at most one per line. Build options ("--platform=...")
// before the image are skipped; "AS name" after it is ignored.
std::vector<ImageOccurrence> parse_dockerfile(std::string_view content);

// The images of "image:" values on any line, at any indentation, in text order; a leading
// "docker://" (action metadata's `runs: image:`) is skipped. Flow mappings and values continued on
// the next line are not read.
std::vector<ImageOccurrence> parse_compose_images(std::string_view content);

// The declarations of parse_compose_images; also used for the container images of workflow files.
std::vector<ecosystems::DependencyDeclaration> scan_yaml_image_declarations(std::string_view content);

// Each patch rewrites the first occurrence not yet taken whose name and tag equal the patch's name and
// current (byte for byte) with its new_version; a patch that matches nothing is dropped. Only the tag
// characters change.
[[nodiscard]] std::expected<std::string, core::PatchError> patch_image_tags(
    std::string_view content, std::span<const ImageOccurrence> occurrences,
    std::span<const ecosystems::VersionPatch> patches);

// parse_compose_images, then patch_image_tags; the workflow adapter uses it for its `Image` patches.
[[nodiscard]] std::expected<std::string, core::PatchError> apply_image_patches(
    std::string_view content, std::span<const ecosystems::VersionPatch> patches);

// The PatchFailed error of an image patcher, for the file `file_name`.
core::CoreError image_patch_failure(std::string_view file_name, const core::PatchError& error);

}  // namespace quillrake::docker
