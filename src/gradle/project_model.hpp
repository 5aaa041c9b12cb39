// The project model of a run: one scan per project file, with references across files (named
// versions, catalog accessors, repositories) already resolved.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/vocabulary.hpp"
#include "gradle/project_file.hpp"

namespace quillrake::gradle {

// One scan per project file path, built once per run and read-only afterwards.
struct ProjectModel {
  std::map<std::filesystem::path, ProjectFileScan, core::PathLess> scans;

  const ProjectFileScan* find(const std::filesystem::path& path) const {
    auto it = scans.find(path);
    return it == scans.end() ? nullptr : &it->second;
  }
};

// Builds the model of one run from the discovered manifests. `reuse_discovered`: discovery already
// walked the whole tree, so no second walk is made. Fails when a project file cannot be read or
// does not parse.
[[nodiscard]] std::expected<ProjectModel, core::CoreError> scan_gradle_project(
    const std::vector<core::ManifestFile>& manifests, const std::filesystem::path& root,
    bool reuse_discovered);

// The build that a run inside one of its modules belongs to, as Gradle finds it: when `working_dir`
// holds Gradle-side manifests (`manifests`) but no settings script or wrapper of its own, the nearest
// directory above it that holds settings.gradle(.kts); nothing otherwise.
std::optional<std::filesystem::path> enclosing_gradle_build(const std::vector<core::ManifestFile>& manifests,
                                                            const std::filesystem::path& working_dir);

// A run inside a module reads its whole build, but writes only inside its working directory: a
// version that a manifest of the run takes from a file outside it (the build's catalog or
// properties) is shown there and kept, with a reason that says where it is written.
void keep_declarations_outside(ProjectModel& model, const std::filesystem::path& working_dir);

// The nearest directory of the file's chain inside `root` that holds settings.gradle(.kts) or
// gradle/wrapper/gradle-wrapper.properties; `root` itself when none does.
std::filesystem::path find_gradle_root(const std::filesystem::path& file, const std::filesystem::path& root);

}  // namespace quillrake::gradle
