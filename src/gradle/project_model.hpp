// The scan records of Gradle-side and tool-pin files. The scanners that fill them are not built
// yet: `scan_gradle_project_standin` returns an empty model and no file gets a GradleAdapter.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"

namespace quillrake::gradle {

// A byte range [first, second) of the scanned text.
using ByteRange = std::pair<std::size_t, std::size_t>;

struct PackageManagerIntegrity {
  ByteRange span;
  std::string algorithm;
};

struct GradleDeclaration {
  std::optional<ByteRange> span;
  ecosystems::DependencyDeclaration declaration;
  std::vector<std::string> repositories;
  std::optional<std::string> reason;
  std::optional<PackageManagerIntegrity> integrity;
  bool eligible = true;
};

struct ProjectFileScan {
  std::optional<ByteRange> checksum_span;
  std::filesystem::path path;
  std::string content;
  std::vector<GradleDeclaration> declarations;
  std::optional<std::string> distribution_type;
};

struct PathLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return a.native() < b.native();
  }
};

// One scan per project file path, built once per run and read-only afterwards.
struct ProjectModel {
  std::map<std::filesystem::path, ProjectFileScan, PathLess> scans;
  const ProjectFileScan* find(const std::filesystem::path& path) const {
    auto it = scans.find(path);
    return it == scans.end() ? nullptr : &it->second;
  }
};

// The eligible declarations of a scan, in scan order, as the run sees them.
std::vector<ecosystems::DependencyDeclaration> scan_declarations(const ProjectFileScan& scan);

std::expected<ProjectModel, core::CoreError> scan_gradle_project_standin(const std::vector<core::ManifestFile>& files,
                                                                         const std::filesystem::path& root,
                                                                         bool whole_tree);

}  // namespace quillrake::gradle
