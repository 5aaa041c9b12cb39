// Cargo.toml: the dependency tables read into declarations, and new requirements written back into
// the exact bytes of the old ones, so comments, spacing, quoting of other values and line ends stay.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/toml_spans.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"

namespace quillrake::cargo {

using ecosystems::DependencyDeclaration;
using ecosystems::VersionPatch;

// A local crate's Cargo.toml is read only when it is a regular file of at most this size; anything
// else (a FIFO, a device, a huge file) leaves the path dependency out.
inline constexpr std::size_t kLocalManifestLimit = 4 * 1024 * 1024;

class CargoAdapter final : public ecosystems::ManifestAdapter {
 public:
  // Reads the local crates of path dependencies relative to the parent of `path`.
  [[nodiscard]] std::expected<ecosystems::ParsedManifest, core::CoreError> parse_manifest(
      std::string_view content, const std::filesystem::path& path) const override;

  // Reads no other file. Fails with PatchFailed {"Cargo.toml", ...}.
  [[nodiscard]] std::expected<std::string, core::CoreError> apply_patches(
      std::string_view content, std::span<const VersionPatch> patches) const override;
};

struct CargoManifest {
  core::TomlDocument document;
  // `dependencies`, `dev-dependencies`, `build-dependencies`, `workspace.dependencies` in this order,
  // each in document order.
  std::vector<DependencyDeclaration> dependencies;
};

// Without a manifest directory no other file is read and path dependencies are left out. The document
// reads `content` in place: it must outlive the manifest.
[[nodiscard]] std::expected<CargoManifest, core::TomlParseError> parse_cargo_manifest(
    std::string_view content, const std::optional<std::filesystem::path>& manifest_dir);

// Appends the declarations of one dependency table.
void walk_cargo_dependency_table(const core::TomlNode& table, core::DependencySection section,
                                 const std::optional<std::filesystem::path>& manifest_dir,
                                 std::vector<DependencyDeclaration>& out);

// Applies the patches in order (the last one for an entry wins). Patches of other sections, and of a
// table the document does not have, change nothing. The error is the message after the file name.
[[nodiscard]] std::expected<void, std::string> set_cargo_versions(core::TomlDocument& document,
                                                                  std::span<const VersionPatch> patches);

// Rewrites the version of entry `name` of `table`: a string entry's value, or the `version` string of
// a table entry. Fails with "dependency not found: {name}" when there is no such entry.
[[nodiscard]] std::expected<void, std::string> set_cargo_version(core::TomlDocument& document,
                                                                 const core::TomlNode& table,
                                                                 std::string_view name,
                                                                 std::string_view new_version);

// The bytes of a local crate manifest: only a regular file of at most kLocalManifestLimit bytes.
std::optional<std::string> read_local_manifest(const std::filesystem::path& path);

}  // namespace quillrake::cargo
