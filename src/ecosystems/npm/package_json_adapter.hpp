// package.json: the npm dependency sections read into declarations, and new versions written into
// the exact bytes of the old version strings, so indentation, key order, line ends and the final
// newline stay as they were.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/decode.hpp"
#include "core/patch.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"

namespace quillrake::npm {

using ecosystems::DependencyDeclaration;
using ecosystems::VersionPatch;

class PackageJsonAdapter final : public ecosystems::ManifestAdapter {
 public:
  // Fails with ManifestParse {path, "failed to parse package.json: {reader's message}"}.
  [[nodiscard]] std::expected<ecosystems::ParsedManifest, core::CoreError> parse_manifest(
      std::string_view content, const std::filesystem::path& path) const override;

  // Fails with PatchFailed {"package.json", ...}; a patch whose entry is not found is dropped.
  [[nodiscard]] std::expected<std::string, core::CoreError> apply_patches(
      std::string_view content, std::span<const VersionPatch> patches) const override;
  // One pass for the version patches and the edits; the result is read back as a whole.
  [[nodiscard]] std::expected<std::string, core::CoreError> apply_patches_with_edits(
      std::string_view content, std::span<const VersionPatch> patches,
      std::span<const core::Patch> edits) const override;
};

// "dependencies", "devDependencies", "peerDependencies", "optionalDependencies", in this order.
inline constexpr std::array<core::DependencySection, 4> kPackageJsonSections = {
    core::DependencySection::Dependencies, core::DependencySection::DevDependencies,
    core::DependencySection::PeerDependencies, core::DependencySection::OptionalDependencies};

// Whether the npm registry can answer a version text as written in a package.json: false for the
// empty text, "*", "x", "X", "latest", and everything npm reads as something other than a registry
// package: a protocol ("workspace:", "npm:", "git+ssh:", "github:", "file:", "https:", ... in any
// case, a drive letter "c:" too), a GitHub "user/repo" or any other text with a "/", a path (".",
// "..", "~/", "/"), a tarball file name. `value` is trimmed of Unicode white space first.
bool is_registry_version_text(std::string_view value);

// The declarations of a package.json text: section by section in the order above, entries in
// document order. A key written twice in one object counts once, at its first place, with its last
// value (as JavaScript reads it). A leading UTF-8 byte order mark is accepted.
core::json::Decoded<std::vector<DependencyDeclaration>> read_package_json(std::string_view content);

// Where one patch's old version sits: the bytes between the quotes of its string value.
struct PackageJsonSpan {
  std::string name;
  core::DependencySection section = core::DependencySection::Dependencies;
  core::ByteSpan span;

  friend bool operator==(const PackageJsonSpan&, const PackageJsonSpan&) = default;
};

// One span per patch whose entry is found: the member `name` of the top-level section object, as
// the reader sees it (escapes in keys resolved, the last of repeated keys), holding a string whose
// decoded value is exactly the patch's `current`. Spans come section by section, then in list
// order. A text that does not read as JSON yields none.
std::vector<PackageJsonSpan> patch_package_json(std::string_view content,
                                                std::span<const VersionPatch> patches);

}  // namespace quillrake::npm
