// The client of the official release indexes and the holder of the run's endpoint settings.
// Every tool version source reads the outside world through the three fetch operations here, so
// that equal requests within one run are made once.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/async/task.hpp"
#include "core/error.hpp"
#include "core/http/metadata.hpp"
#include "gradle/maven_config.hpp"

namespace quillrake::tools {

// The endpoint settings, in their fixed order, then the optional container-registry base. Every
// URL is https and has no trailing "/".
struct OfficialSources {
  std::string gradle_versions_url;
  std::string gradle_distributions_url;
  std::string node_index_url;
  std::string rust_channel_url;
  std::string github_api_url;
  std::string android_repository_url;
  std::string adoptium_releases_url;
  std::string npm_registry_url;
  std::string cargo_registry_url;
  std::string pypi_url;
  std::string yarn_tags_url;
  std::string yarn_repository_url;
  std::optional<std::string> container_registry_url;

  friend bool operator==(const OfficialSources&, const OfficialSources&) = default;
};

// The build's defaults.
OfficialSources official_sources();

struct ToolRegistry {
  OfficialSources sources;
  // Follows redirects; shared by every official and public fetch and by the run's registry clients.
  core::MetadataClient metadata;
  // Empty unless --maven-config was given.
  gradle::MavenRepositoryAllowlist maven_repositories;
  // Follows no redirect, so credentials never travel to another host. Present whenever
  // `maven_repositories` came from --maven-config.
  std::optional<core::MetadataClient> private_metadata;
};

// A registry on the given sources with a new redirect-following fetcher.
ToolRegistry build_tool_registry(OfficialSources sources);
// The same with a fetcher of the caller's (tests hand one that may speak http to loopback).
ToolRegistry build_tool_registry(OfficialSources sources, core::MetadataClient metadata);

// The registry with the default endpoints; the asynchronous main builds it once.
ToolRegistry default_tool_registry();

// The run's own registry: the same endpoints and allowlist, but no fetcher, stored fetch or
// permit shared with `defaults`; a new private fetcher exactly when `defaults` has one.
ToolRegistry new_tool_registry(const ToolRegistry& defaults);

// The run's hook after --maven-config: the allowlist replaces the registry's, with a new private
// fetcher that follows no redirect.
void install_maven_allowlist(ToolRegistry& registry, gradle::MavenRepositoryAllowlist allowlist);

// Limits of one official fetch: documents, and package archives for integrity values (the fetcher's).
inline constexpr std::uint64_t kOfficialTextLimit = core::kMetadataDocumentLimit;
inline constexpr std::uint64_t kOfficialArchiveLimit = core::kArchiveLimit;

// One GET through the registry's shared fetcher, no extra headers; failures are RegistryLookup
// {label, ...}. With RedirectScope::SameSite a redirect may not leave the URL's site. The registry
// must outlive the task.
core::async::Task<std::expected<core::SharedBytes, core::CoreError>> fetch_official_bytes(
    const ToolRegistry& registry, std::string url, std::string label, std::uint64_t max_bytes,
    core::RedirectScope redirect_scope = core::RedirectScope::AnyHost);

// The body (at most 32 MiB) as strict UTF-8.
core::async::Task<std::expected<std::string, core::CoreError>> fetch_official_text(
    const ToolRegistry& registry, std::string url, std::string label);

// The body as exactly one JSON value; members keep their document order.
core::async::Task<std::expected<nlohmann::ordered_json, core::CoreError>> fetch_official_json(
    const ToolRegistry& registry, std::string url, std::string label);

// The checks of the two fetches above, on a body already in hand.
[[nodiscard]] std::expected<std::string, core::CoreError> decode_official_text(std::string_view body,
                                                                               const std::string& label);
[[nodiscard]] std::expected<nlohmann::ordered_json, core::CoreError> parse_official_json(
    std::string_view text, const std::string& label);

}  // namespace quillrake::tools
