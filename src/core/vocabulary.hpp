// The closed vocabulary every layer speaks: manifest kinds, declaration sections, target levels,
// recovery modes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/paths.hpp"

namespace quillrake::core {

enum class ManifestKind : std::uint8_t {
  PackageJson,
  CargoToml,
  PyprojectToml,
  GithubWorkflow,
  Dockerfile,
  DockerCompose,
  Gradle,
  GradleVersionCatalog,
  GradleProperties,
  GradleWrapper,
  DevelopmentTools,
};

enum class DependencySection : std::uint8_t {
  Dependencies,
  DevDependencies,
  PeerDependencies,
  OptionalDependencies,
  BuildDependencies,
  WorkspaceDependencies,
  ProjectDependencies,
  Uses,
  Image,
  Maven,
  Plugins,
  AndroidSdk,
  Toolchain,
};

enum class TargetLevel : std::uint8_t { Patch, Minor, Latest, Newest, Greatest };

// Every target level, in the order of the enumeration.
inline constexpr std::array<TargetLevel, 5> kTargetLevels = {
    TargetLevel::Patch, TargetLevel::Minor, TargetLevel::Latest, TargetLevel::Newest, TargetLevel::Greatest};

// Which way an interrupted update is completed: back to the original files, or on to the new ones.
enum class RecoverMode : std::uint8_t { Rollback, Finish };

std::string_view display_manifest_kind(ManifestKind kind);
std::string_view display_dependency_section(DependencySection section);
// A compile-time function, so that the command line's list of levels can be checked against it.
constexpr std::string_view display_target_level(TargetLevel level) {
  constexpr std::array<std::string_view, 5> names = {"patch", "minor", "latest", "newest", "greatest"};
  return names.at(static_cast<std::size_t>(level));
}

// The sections whose versions come from the official tool and Maven sources rather than a package
// registry: Maven artifacts, Gradle plugins, the Android SDK and toolchains.
bool is_tool_section(DependencySection section);
// The sections whose versions come from Maven repositories' metadata: Maven artifacts and Gradle
// plugins.
bool is_maven_section(DependencySection section);

// The Gradle build's own files: build and settings scripts, the version catalog, gradle.properties
// and the wrapper properties.
bool is_gradle_side(ManifestKind kind);
// The manifests a package manager installs from, with lockfiles and installed directories beside
// them: package.json, Cargo.toml and pyproject.toml. After a Dockerfile, a workflow, a Gradle build or
// a tool pin changed, there is nothing for one to install.
bool is_package_manager_manifest(ManifestKind kind);
// The kinds whose adapter needs the project model's scan of the file: the Gradle-side files and the
// tool pins. Every other kind has a stateless adapter.
bool needs_project_scan(ManifestKind kind);

// Lower-cases the text (full Unicode) and matches it exactly; the error names the lower-cased text.
[[nodiscard]] std::expected<TargetLevel, std::string> parse_target_level(std::string_view text);

bool is_compose_file_name(std::string_view name);

// This program's own files, by name. Every work file of an update begins with ".qrk-" (staged files,
// backups, lock files, markers, receipts); a file of someone's that an update found in its way is moved
// aside to the name of the file it stood for, ".qrk-kept-" and six letters or digits. Neither is ever a
// manifest, whatever the rest of its name says: a kept Dockerfile must not be updated as one.
inline constexpr std::string_view kWorkFilePrefix = ".qrk-";
inline constexpr std::string_view kKeptFileInfix = ".qrk-kept-";
inline constexpr std::size_t kKeptFileRandomLength = 6;
bool is_kept_file_name(std::string_view name);
bool is_own_file_name(std::string_view name);

// Classifies a path by its name alone; never touches the file system. The program's own files
// (is_own_file_name) are no manifests.
std::optional<ManifestKind> manifest_kind_from_path(const std::filesystem::path& path);

struct ManifestFile {
  std::filesystem::path path;
  ManifestKind kind;

  friend bool operator==(const ManifestFile& a, const ManifestFile& b) {
    return a.kind == b.kind && a.path.native() == b.path.native();
  }
  friend bool operator<(const ManifestFile& a, const ManifestFile& b) {
    int c = compare_paths(a.path, b.path);
    return c != 0 ? c < 0 : a.kind < b.kind;
  }
};

}  // namespace quillrake::core
