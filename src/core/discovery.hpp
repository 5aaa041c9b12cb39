// Manifest discovery: one named manifest, a shallow scan of the well-known names under the project
// root, or a deep walk of the tree. Discovery reads directory listings and metadata only.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/vocabulary.hpp"
#include "core/walk.hpp"

namespace quillrake::core {

// The fixed project files of a Gradle build and of the tool pins that sit beside it, by their paths
// below a directory: the Gradle model looks for them along every Gradle-side directory chain, and the
// shallow scan looks for them (among other names) under the root.
inline constexpr std::array<std::string_view, 10> kProjectFileNames = {
    "build.gradle",
    "build.gradle.kts",
    "settings.gradle",
    "settings.gradle.kts",
    "gradle.properties",
    "gradle/libs.versions.toml",
    "gradle/wrapper/gradle-wrapper.properties",
    ".tool-versions",
    "mise.toml",
    ".mise.toml",
};

// Where a scoped deep scan looks: each listed path with everything below it, and the directories on
// the way to one. Paths are listed one by one, or as the project files (kProjectFileNames) of a
// folder, without building a path for each. Every question costs the length of the path asked
// about, whatever the size of the scope.
class ScanScope {
 public:
  ScanScope() = default;
  explicit ScanScope(std::span<const std::filesystem::path> paths);

  void add(std::string_view path);
  // Lists folder/name for each of kProjectFileNames; false when the folder was listed already.
  bool add_project_files_of(std::string_view folder);
  bool empty() const { return listed_.empty() && folders_.empty(); }

  // Whether `path` is one of the listed paths.
  bool lists(std::string_view path) const;
  // Whether the scan looks at an entry: at or below a listed path, or a directory on the way to one.
  bool admits(std::string_view path, bool is_directory) const;

 private:
  bool lists_key(const std::string& key) const;
  bool within_key(const std::string& key) const;
  void add_on_the_way(std::string key);

  std::unordered_set<std::string> listed_;
  std::unordered_set<std::string> folders_;
  // Proper ancestors of the listed paths.
  std::unordered_set<std::string> on_the_way_;
  // Directories already asked about: whether they lie at or below a listed path. A walk asks about
  // every directory before what it holds, so each answer is one lookup beyond its parent's.
  mutable std::unordered_map<std::string, bool> within_;
};

// The event target and message of a manifest found by the deep scan.
inline constexpr std::string_view kManifestLogTarget = "quillrake_core::manifest";
inline constexpr std::string_view kDeepScanFoundMessage = "deep scan: found manifest";
// The warning of a directory the deep scan passes over because it may not be read.
inline constexpr std::string_view kUnreadableDirectoryMessage = "skipped a directory that cannot be read";
// The warning of a file the shallow scan found by its name whose path leads outside the root.
inline constexpr std::string_view kOutsideRootMessage =
    "not read: the path leads outside the project root through a symbolic link";

// The explicit manifest if given (relative paths joined to `root`), else the deep scan when `deep`,
// else the shallow scan. Never empty: nothing found is NoManifest.
[[nodiscard]] std::expected<std::vector<ManifestFile>, CoreError> discover_manifests(
    const std::filesystem::path& root, const std::optional<std::filesystem::path>& manifest, bool deep);

// After the shallow scan found nothing under `root`: a manifest the deep scan would find (the first
// the walk meets, in directory-listing order, which the walk does not sort), by its display path
// relative to `root`. Looked for with the deep scan's own rules within a fixed budget of entries, so
// that asking costs a glance whatever the tree. Nothing when none turns up in that many,
// or the walk fails.
[[nodiscard]] std::optional<std::string> manifest_found_by_deep_scan(const std::filesystem::path& root);

// The fixed names directly under `root` and the files in .github/workflows. May be empty.
[[nodiscard]] std::expected<std::vector<ManifestFile>, CoreError> shallow_scan_manifests(
    const std::filesystem::path& root);

// Every manifest in the tree below `root`, honouring ignore files and skipping hidden and generated
// directories. With a scope, only entries under one of its paths (or directories on the way to
// one) are considered; an empty scope finds nothing. May be empty.
[[nodiscard]] std::expected<std::vector<ManifestFile>, CoreError> deep_scan_manifests(
    const std::filesystem::path& root, std::optional<std::span<const std::filesystem::path>> scope);

// The deep scan restricted to `paths` (each a directory to walk or a single file to consider).
[[nodiscard]] std::expected<std::vector<ManifestFile>, CoreError> deep_scan_manifests_within(
    const std::filesystem::path& root, std::span<const std::filesystem::path> paths);
[[nodiscard]] std::expected<std::vector<ManifestFile>, CoreError> deep_scan_manifests_within(
    const std::filesystem::path& root, const ScanScope& scope);

// Whether the deep scan looks at an entry below the root at all; a directory that fails is not
// entered. Without a scope, only the names decide.
bool deep_scan_entry_filter(const ScanScope* scope, const WalkEntry& entry);

}  // namespace quillrake::core
