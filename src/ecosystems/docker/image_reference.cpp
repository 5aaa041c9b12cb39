/*
 * Splits image reference texts, maps names to the registry and repository that serve them, checks
 * hosts, repository paths and tags against the reference grammar, and turns version-tagged tokens
 * into occurrences and declarations. split_image_reference feeds both canonical_image_repository
 * (through parse_image_reference) and image_tag_declaration. The occurrences the latter yields
 * become Image-section declarations in image_occurrences_to_declarations. The validators use ASCII
 * tests only and keep no state.
 */
#include "ecosystems/docker/image_reference.hpp"

#include <algorithm>
#include <utility>

#include "core/ascii.hpp"
#include "core/versions.hpp"

namespace quillrake::docker {

std::optional<SplitImageReference> split_image_reference(std::string_view text) {
  SplitImageReference out;
  std::string_view rest = text;
  // The digest is cut at the first '@' before looking for a tag, so a ':' inside the digest never
  // reads as one: "app:1.2@x:y" gives digest "x:y" and leaves "app:1.2".
  if (std::size_t at = rest.find('@'); at != std::string_view::npos) {
    out.digest = rest.substr(at + 1);
    rest = rest.substr(0, at);
  }
  std::size_t slash = rest.rfind('/');
  std::size_t from = slash == std::string_view::npos ? 0 : slash + 1;
  // Searching only after the last '/' keeps a registry port out of the tag: "localhost:5000/app"
  // has no tag, "localhost:5000/app:2.0" has tag "2.0".
  if (std::size_t colon = rest.find(':', from); colon != std::string_view::npos) {
    out.name = rest.substr(0, colon);
    out.tag = rest.substr(colon + 1);
  } else {
    out.name = rest;
  }
  // ":1.0" or "@x" gives nothing; "app:" gives name "app" with an empty tag.
  if (out.name.empty()) return std::nullopt;
  return out;
}

bool is_docker_hub_alias(std::string_view host) {
  return host == kDefaultRegistryHost || host == "docker.io" || host == "index.docker.io";
}

std::pair<std::string, std::string> canonical_image_repository(std::string_view name) {
  std::size_t slash = name.find('/');
  // "nginx" becomes ("registry-1.docker.io", "library/nginx").
  if (slash == std::string_view::npos) {
    return {std::string(kDefaultRegistryHost), "library/" + std::string(name)};
  }
  std::string_view first = name.substr(0, slash);
  std::string_view rest = name.substr(slash + 1);
  // docker.io and index.docker.io are the names users write for Docker Hub, whose API is served by
  // the default registry host alone; all spellings of one Hub repository share one listing.
  if (is_docker_hub_alias(first)) {
    // "docker.io/nginx" becomes "library/nginx", while "docker.io/user/app" stays "user/app".
    std::string repository = rest.find('/') == std::string_view::npos ? "library/" : "";
    return {std::string(kDefaultRegistryHost), repository.append(rest)};
  }
  bool is_host = first == "localhost" || first.find('.') != std::string_view::npos ||
                 first.find(':') != std::string_view::npos;
  // "ghcr.io/o/a" gives ("ghcr.io", "o/a"); "user/app" has no host and goes to the default
  // registry unchanged.
  if (is_host) return {std::string(first), std::string(rest)};
  return {std::string(kDefaultRegistryHost), std::string(name)};
}

namespace {

bool is_lower_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// [a-z0-9]+ ((\.|_|__|-+) [a-z0-9]+)*
bool is_path_component(std::string_view part) {
  // Each pass takes one alphanumeric run and one separator; an empty run fails, so a leading or
  // trailing separator, "._" or "a___b" is refused, while "a__b" and "a--b" pass.
  std::size_t i = 0;
  while (true) {
    std::size_t run = i;
    while (i < part.size() && is_lower_alnum(part[i])) ++i;
    if (i == run) return false;
    if (i == part.size()) return true;
    if (part[i] == '.') {
      ++i;
    } else if (part[i] == '_') {
      i += part.substr(i).starts_with("__") ? 2 : 1;
    } else if (part[i] == '-') {
      while (i < part.size() && part[i] == '-') ++i;
    } else {
      return false;
    }
  }
}

// A label of letters and digits, "-" only inside.
bool is_host_label(std::string_view label) {
  if (label.empty() || label.front() == '-' || label.back() == '-') return false;
  for (char c : label)
    if (!core::is_ascii_alnum(c) && c != '-') return false;
  return true;
}

bool is_port(std::string_view port) {
  // At most five digits keeps the value far from overflow; "0" and "65536" are refused.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

bool is_valid_registry_host(std::string_view registry) {
  if (registry == "::1") return true;
  std::size_t colon = registry.find(':');
  // The port is everything after the first ':', so "host:" with an empty port fails.
  if (colon != std::string_view::npos && !is_port(registry.substr(colon + 1))) return false;
  std::string_view host = registry.substr(0, colon);
  for (std::size_t start = 0;;) {
    std::size_t dot = host.find('.', start);
    // Empty labels, as in "a..b" or a trailing dot, fail.
    if (!is_host_label(host.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_valid_repository_path(std::string_view repository) {
  for (std::size_t start = 0;;) {
    std::size_t slash = repository.find('/', start);
    // An empty repository, "//" or a leading or trailing '/' gives an empty component and fails.
    if (!is_path_component(repository.substr(start, slash == std::string_view::npos ? slash : slash - start)))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool is_valid_image_tag(std::string_view tag) {
  constexpr std::size_t kLongestTag = 128;
  if (tag.empty() || tag.size() > kLongestTag || tag.front() == '.' || tag.front() == '-') return false;
  return std::all_of(tag.begin(), tag.end(),
                     [](char c) { return core::is_ascii_alnum(c) || c == '_' || c == '.' || c == '-'; });
}

std::optional<ImageReference> parse_image_reference(std::string_view text) {
  auto split = split_image_reference(text);
  if (!split) return std::nullopt;
  // Tag and digest are dropped: "docker.io/nginx:1.25" gives ("registry-1.docker.io",
  // "library/nginx").
  auto [registry, repository] = canonical_image_repository(split->name);
  return ImageReference{std::move(registry), std::move(repository)};
}

std::string image_repository_key(std::string_view registry, std::string_view repository) {
  std::string key;
  // "registry-1.docker.io" and "library/nginx" give "registry-1.docker.io/library/nginx".
  key.reserve(registry.size() + 1 + repository.size());
  key.append(registry);
  key.push_back('/');
  key.append(repository);
  return key;
}

std::optional<ImageOccurrence> image_tag_declaration(std::string_view token, std::size_t token_offset) {
  // A variable such as ${BASE_IMAGE} is only known at build time.
  if (token.find('$') != std::string_view::npos) return std::nullopt;
  auto split = split_image_reference(token);
  // A digest pins the image whatever its tag says.
  if (!split || split->digest || !split->tag) return std::nullopt;
  std::string_view tag = *split->tag;
  if (!core::is_version_like(tag)) return std::nullopt;
  // With no digest the tag is the last slice of the token, so it ends where the token ends: token
  // "node:20.1" at offset 100 gives end 109 and start 105.
  std::size_t end = token_offset + token.size();
  return ImageOccurrence{std::string(split->name), std::string(tag), end - tag.size(), end};
}

std::vector<ecosystems::DependencyDeclaration> image_occurrences_to_declarations(
    std::vector<ImageOccurrence> occurrences) {
  std::vector<ecosystems::DependencyDeclaration> out;
  out.reserve(occurrences.size());
  // The occurrences were passed by value, so their strings are moved, not copied.
  for (auto& o : occurrences) {
    out.push_back({.name = std::move(o.name),
                   .current = std::move(o.tag),
                   .path_version = std::nullopt,
                   .section = core::DependencySection::Image});
  }
  return out;
}

}  // namespace quillrake::docker
