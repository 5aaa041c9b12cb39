#include "tools/tool_registry.hpp"

#include <utility>

#include "core/endpoints.hpp"
#include "core/json/document.hpp"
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
    if (!core::decode_utf8(bytes, pos, len)) return pos;
    pos += len;
  }
  return std::nullopt;
}

// Nesting depth is checked on the raw text first: the JSON library builds values recursively and
// has no depth limit of its own. Brackets inside strings do not count.
std::optional<std::size_t> too_deep_at(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

// nlohmann quotes the token it stopped in ("; last read: '...'"), and a string's token is all of it
// from its opening quote: a message shows the start of that token only.
std::string shown_parse_error(const std::string& message) {
  constexpr std::string_view kToken = "; last read: '";
  const auto at = message.find(kToken);
  if (at == std::string::npos) return message;
  const std::size_t token = at + kToken.size();
  return message.substr(0, token) + core::shown_text(std::string_view(message).substr(token));
}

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
  if (std::string_view(e::kContainerRegistry).size() > 0) container_registry = e::kContainerRegistry;
  return {e::kGradleVersions,    e::kGradleDistributions, e::kNodeIndex,     e::kRustChannel, e::kGithubApi,
          e::kAndroidRepository, e::kJdkReleases,         e::kNpmRegistry,   e::kCargoApi,    e::kPypi,
          e::kYarnTags,          e::kYarnRepository,      container_registry};
}

ToolRegistry build_tool_registry(OfficialSources sources, core::MetadataClient metadata) {
  return ToolRegistry{std::move(sources), std::move(metadata), {}, std::nullopt};
}

ToolRegistry build_tool_registry(OfficialSources sources) {
  return build_tool_registry(std::move(sources), core::new_metadata_client_follow_redirects());
}

ToolRegistry default_tool_registry() {
  return build_tool_registry(official_sources());
}

ToolRegistry new_tool_registry(const ToolRegistry& defaults) {
  ToolRegistry copy = build_tool_registry(defaults.sources);
  copy.maven_repositories = defaults.maven_repositories;
  if (defaults.private_metadata) copy.private_metadata = core::new_metadata_client_no_redirects();
  return copy;
}

void install_maven_allowlist(ToolRegistry& registry, gradle::MavenRepositoryAllowlist allowlist) {
  registry.maven_repositories = std::move(allowlist);
  registry.private_metadata = core::new_metadata_client_no_redirects();
}

async::Task<std::expected<core::SharedBytes, CoreError>> fetch_official_bytes(
    const ToolRegistry& registry, std::string url, std::string label, std::uint64_t max_bytes,
    core::RedirectScope redirect_scope) {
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
    return std::unexpected(
        CoreError::registry_lookup(label, "invalid utf-8 sequence at byte offset " + std::to_string(*bad)));
  }
  return std::string(body);
}

std::expected<nlohmann::ordered_json, CoreError> parse_official_json(std::string_view text,
                                                                     const std::string& label) {
  if (auto at = too_deep_at(text, kOfficialJsonMaxDepth)) {
    return std::unexpected(CoreError::registry_lookup(
        label, "recursion limit exceeded: nesting deeper than " + std::to_string(kOfficialJsonMaxDepth) +
                   " at byte offset " + std::to_string(*at)));
  }
  try {
    // Strict: only white space may follow the value ("trailing characters" otherwise).
    auto document = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, true, false);
    if (auto trailing = core::json::trailing_nul(text))
      return std::unexpected(CoreError::registry_lookup(label, std::move(*trailing)));
    return document;
  } catch (const nlohmann::json::exception& e) {
    std::string message = e.what();
    if (message.find("expected end of input") != std::string::npos)
      message = "trailing characters: " + message;
    return std::unexpected(CoreError::registry_lookup(label, shown_parse_error(message)));
  }
}

}  // namespace quillrake::tools
