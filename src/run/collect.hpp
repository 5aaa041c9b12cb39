// Manifest collection: discovery, the project model, reading and parsing every manifest, and the
// include and exclude filters.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "core/error.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"
#include "run/run_types.hpp"

namespace quillrake::run {

// Keeps a declaration when its name contains some include text (or there is none) and no exclude
// text; byte-wise and case-sensitive, order kept.
std::vector<ecosystems::DependencyDeclaration> filter_dependencies(
    std::vector<ecosystems::DependencyDeclaration> declarations, const std::vector<std::string>& include,
    const std::vector<std::string>& exclude);

// The path relative to the root when it lies inside it, else the whole path; display form.
std::string display_path_under(const std::filesystem::path& path, const std::filesystem::path& root);

// Reads a whole manifest as UTF-8 text; any failure is CoreError::Io for that path.
[[nodiscard]] std::expected<std::string, core::CoreError> read_manifest_text(
    const std::filesystem::path& path);

struct Collection {
  gradle::ProjectModel model;
  std::vector<LoadedManifest> manifests;
};

[[nodiscard]] std::expected<Collection, core::CoreError> collect_manifests(const cli::Cli& cli,
                                                                           const std::filesystem::path& root);

}  // namespace quillrake::run
