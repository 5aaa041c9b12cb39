// Stand-in for the official release-index client until tool lookups are built: it holds the
// endpoint settings and performs no lookups.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "core/error.hpp"
#include "core/http/metadata.hpp"
#include "report/report.hpp"

namespace quillrake::tools {

// The run's endpoint settings, in their fixed order, then the optional container-registry base.
struct OfficialSources {
  std::string gradle_versions;
  std::string gradle_distributions;
  std::string node_index;
  std::string rust_channel;
  std::string github_api;
  std::string android_repository;
  std::string jdk_releases;
  std::string npm_registry;
  std::string cargo_api;
  std::string pypi;
  std::string yarn_tags;
  std::string yarn_repository;
  std::optional<std::string> container_registry;
};

OfficialSources default_official_sources();

struct ToolRegistryStandin {
  OfficialSources sources;
  // Shared by the registry clients and the release-index fetches of one run.
  core::MetadataClient metadata;
};

// The default endpoints and a fetcher of its own that follows redirects.
ToolRegistryStandin default_tool_registry_standin();
// The run's own registry: copies of the endpoints and a shared fetcher that does not follow redirects.
ToolRegistryStandin new_tool_registry_standin(const ToolRegistryStandin& defaults);

// The local-tools inspection, without any probe yet: the json-legacy refusal, then an empty report.
std::expected<report::RunReport, core::CoreError> poll_local_tools_standin(
    const cli::Cli& cli, const ToolRegistryStandin& registry);

}  // namespace quillrake::tools
