/*
 * Builds the endpoint set and the registry values a run starts from, and answers the local-tools
 * inspection. The default registry pairs the endpoints with a fetcher that follows redirects. A
 * run's own registry copies those endpoints with a fetcher that does not. The inspection refuses
 * the json-legacy format and otherwise returns an empty report.
 */
#include "tools/tool_registry_standin.hpp"

#include <string_view>

#include "core/endpoints.hpp"

namespace quillrake::tools {

OfficialSources default_official_sources() {
  namespace e = core::endpoints;
  std::optional<std::string> container_registry;
  // An empty registry base leaves the field unset rather than holding an empty string.
  if (std::string_view(e::kContainerRegistry).size() > 0) container_registry = e::kContainerRegistry;
  // Brace order must match the field order of OfficialSources, because each value fills the field
  // in its position.
  return {e::kGradleVersions,    e::kGradleDistributions, e::kNodeIndex,     e::kRustChannel, e::kGithubApi,
          e::kAndroidRepository, e::kJdkReleases,         e::kNpmRegistry,   e::kCargoApi,    e::kPypi,
          e::kYarnTags,          e::kYarnRepository,      container_registry};
}

ToolRegistryStandin default_tool_registry_standin() {
  return {default_official_sources(), core::new_metadata_client_follow_redirects()};
}

ToolRegistryStandin new_tool_registry_standin(const ToolRegistryStandin& defaults) {
  return {defaults.sources, core::new_metadata_client_no_redirects()};
}

std::expected<report::RunReport, core::CoreError> poll_local_tools_standin(const cli::Cli& cli,
                                                                           const ToolRegistryStandin&) {
  if (cli.format == cli::OutputFormat::JsonLegacy) {
    return std::unexpected(
        core::CoreError::registry_lookup("json-legacy", "local tools require --format json or json-report"));
  }
  report::RunReport report;
  // Table output prints nothing here; a JSON format prints the empty report, and a print failure
  // is returned in place of the report.
  if (cli.format != cli::OutputFormat::Table) {
    if (auto printed = report::print_json_report(report, cli.format); !printed)
      return std::unexpected(printed.error());
  }
  return report;
}

}  // namespace quillrake::tools
