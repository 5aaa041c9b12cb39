/*
 * Builds the registry that tool version sources read through and implements its fetches. Text and
 * JSON fetches go through fetch_text to core::fetch_shared_metadata on the registry's shared
 * client. The body must then be strict UTF-8, and for JSON it is parsed into an ordered document.
 * Each failure becomes a RegistryLookup carrying the caller's label. The builders differ in which
 * clients and allowlist they set: a no-redirect private client is created when an allowlist is
 * installed, and new_tool_registry creates a fresh one exactly when its source registry had one.
 */
#include "tools/tool_registry.hpp"

#include <utility>

#include "core/endpoints.hpp"
#include "core/json/decode.hpp"
#include "core/text.hpp"

namespace quillrake::tools {

namespace {

namespace async = core::async;
using core::CoreError;

// Where the first byte that is not part of a well-formed UTF-8 sequence sits, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t len = 0;
    // decode_utf8 sets len to the length of the sequence at pos. The first position it rejects is
    // returned.
    if (!core::decode_utf8(bytes, pos, len)) return pos;
    pos += len;
  }
  return std::nullopt;
}

// The client, url and label are taken by value so they stay in the coroutine frame across the
// suspension.
async::Task<std::expected<std::string, CoreError>> fetch_text(core::MetadataClient client, std::string url,
                                                              std::string label) {
  core::HeaderList no_headers;
  std::expected<core::SharedBytes, CoreError> body = co_await core::fetch_shared_metadata(
      std::move(client), std::move(url), label, std::move(no_headers), kOfficialTextLimit);
  if (!body) co_return std::unexpected(body.error());
  co_return decode_official_text(**body, label);
}

async::Task<std::expected<nlohmann::ordered_json, CoreError>> fetch_json(core::MetadataClient client,
                                                                         std::string url, std::string label) {
  std::expected<std::string, CoreError> text = co_await fetch_text(std::move(client), std::move(url), label);
  if (!text) co_return std::unexpected(text.error());
  co_return parse_official_json(*text, label);
}

}  // namespace

OfficialSources official_sources() {
  namespace e = core::endpoints;
  std::optional<std::string> container_registry;
  // An empty build constant leaves container_registry_url unset instead of holding an empty
  // string.
  if (std::string_view(e::kContainerRegistry).size() > 0) container_registry = e::kContainerRegistry;
  return {
      .gradle_versions_url = e::kGradleVersions,
      .gradle_distributions_url = e::kGradleDistributions,
      .node_index_url = e::kNodeIndex,
      .rust_channel_url = e::kRustChannel,
      .github_api_url = e::kGithubApi,
      .android_repository_url = e::kAndroidRepository,
      .adoptium_releases_url = e::kJdkReleases,
      .npm_registry_url = e::kNpmRegistry,
      .cargo_registry_url = e::kCargoApi,
      .pypi_url = e::kPypi,
      .yarn_tags_url = e::kYarnTags,
      .yarn_repository_url = e::kYarnRepository,
      .container_registry_url = container_registry,
  };
}

ToolRegistry build_tool_registry(OfficialSources sources, core::MetadataClient metadata) {
  // The registry starts with an empty Maven allowlist and no private client.
  return ToolRegistry{std::move(sources), std::move(metadata), {}, std::nullopt};
}

ToolRegistry build_tool_registry(OfficialSources sources) {
  return build_tool_registry(std::move(sources), core::new_metadata_client_follow_redirects());
}

ToolRegistry default_tool_registry() {
  return build_tool_registry(official_sources());
}

ToolRegistry new_tool_registry(const ToolRegistry& defaults) {
  // A new shared client is built instead of reusing the one in `defaults`.
  ToolRegistry copy = build_tool_registry(defaults.sources);
  copy.maven_repositories = defaults.maven_repositories;
  // The private client is created fresh rather than taken from `defaults`.
  if (defaults.private_metadata) copy.private_metadata = core::new_metadata_client_no_redirects();
  return copy;
}

void install_maven_allowlist(ToolRegistry& registry, gradle::MavenRepositoryAllowlist allowlist) {
  registry.maven_repositories = std::move(allowlist);
  // Installing an allowlist always replaces the private client, even if one already existed.
  registry.private_metadata = core::new_metadata_client_no_redirects();
}

async::Task<std::expected<core::SharedBytes, CoreError>> fetch_official_bytes(
    const ToolRegistry& registry, std::string url, std::string label, std::uint64_t max_bytes,
    core::RedirectScope redirect_scope) {
  // The brace argument is an empty header list.
  return core::fetch_shared_metadata(registry.metadata, std::move(url), std::move(label), {}, max_bytes,
                                     redirect_scope);
}

async::Task<std::expected<std::string, CoreError>> fetch_official_text(const ToolRegistry& registry,
                                                                       std::string url, std::string label) {
  return fetch_text(registry.metadata, std::move(url), std::move(label));
}

async::Task<std::expected<nlohmann::ordered_json, CoreError>> fetch_official_json(
    const ToolRegistry& registry, std::string url, std::string label) {
  return fetch_json(registry.metadata, std::move(url), std::move(label));
}

std::expected<std::string, CoreError> decode_official_text(std::string_view body, const std::string& label) {
  if (auto bad = first_invalid_utf8(body)) {
    // Example: the body "ab\xFF" fails with byte offset 2.
    return std::unexpected(
        CoreError::registry_lookup(label, "invalid utf-8 sequence at byte offset " + std::to_string(*bad)));
  }
  return std::string(body);
}

std::expected<nlohmann::ordered_json, CoreError> parse_official_json(std::string_view text,
                                                                     const std::string& label) {
  auto document = core::json::decode(
      text, [](core::json::Reader& reader) { return reader.read_any<nlohmann::ordered_json>(); });
  // Decode errors are rendered with display() under the caller's label.
  if (!document) return std::unexpected(CoreError::registry_lookup(label, document.error().display()));
  return std::move(*document);
}

}  // namespace quillrake::tools
