// Concurrent resolution: every lookup of every manifest starts before the run waits, once.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/async/task.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/cargo/cargo_client.hpp"
#include "ecosystems/docker/docker_registry.hpp"
#include "ecosystems/github/github_client.hpp"
#include "ecosystems/npm/npm_client.hpp"
#include "ecosystems/pypi/pypi_client.hpp"
#include "run/run_types.hpp"
#include "tools/tool_registry.hpp"

namespace quillrake::run {

// The registry clients of one run, each built only when some declaration needs it.
struct RegistryClients {
  std::optional<npm::NpmClient> npm;
  std::optional<cargo::CargoClient> cargo;
  std::optional<pypi::PypiClient> pypi;
  // Built when some declaration of any manifest has the section `Uses`.
  std::optional<github::GithubClient> github;
  // Built when some declaration of any manifest has the section `Image`.
  std::optional<docker::DockerRegistryClient> docker;
};

// A declaration whose lookup goes through the container-image or GitHub-action resolution.
struct ImageActionEntry {
  std::size_t manifest_index = 0;
  std::size_t declaration_index = 0;
  ecosystems::DependencyDeclaration declaration;
};

struct Resolution {
  // One entry per resolved manifest, outcomes in ascending declaration index.
  std::vector<std::pair<std::size_t, std::vector<LookupOutcome>>> groups;
  // Indexes are positions in `image_action_list`.
  std::vector<LookupOutcome> images_and_actions;
  std::vector<ImageActionEntry> image_action_list;
};

RegistryClients build_registry_clients(const std::vector<LoadedManifest>& manifests,
                                       const tools::ToolRegistry& registry);

std::vector<ImageActionEntry> build_image_action_list(const std::vector<LoadedManifest>& manifests);

// One tool declaration of a manifest through its source declaration in the project scan: "source
// declaration not found" without one, otherwise the tool's version source. The manifest and the
// registry must outlive the task.
core::async::Task<LookupOutcome> resolve_tool(const LoadedManifest* manifest, std::size_t index,
                                              const tools::ToolRegistry* registry, core::TargetLevel level);

// Every declaration of the sections Maven, Plugins, AndroidSdk and Toolchain, all at once; the
// outcomes in declaration order.
core::async::Task<std::vector<LookupOutcome>> resolve_tools_concurrently(const LoadedManifest* manifest,
                                                                         const tools::ToolRegistry* registry,
                                                                         core::TargetLevel level);

// The manifests and the registry must outlive the returned task.
core::async::Task<Resolution> resolve_all(const std::vector<LoadedManifest>* manifests,
                                          const tools::ToolRegistry* registry, core::TargetLevel level);

}  // namespace quillrake::run
