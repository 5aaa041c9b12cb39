/*
 * Resolves the version to offer for a development tool. npm and pnpm are read from their npm
 * package document and chosen by the npm rule. node, bun, jdk and rust come from their release
 * indexes and pass through select_tool_version_standin. That function parses each text completed
 * to three parts, sorts and dedups the versions, takes the greatest non-pre-release as latest,
 * applies the level rule, and maps both answers back to the published spelling. The resolver then
 * clears the selection of a declaration that has a reason, and cuts a non-Gradle toolchain
 * selection to the pin's number of parts.
 */
#include "tools/tool_source_standin.hpp"

#include <algorithm>
#include <utility>

#include "core/semver.hpp"
#include "core/versions.hpp"
#include "tools/release_indexes.hpp"

namespace quillrake::tools {

namespace {

namespace async = core::async;
using core::CoreError;
using core::SemVer;
using core::TargetLevel;
using ecosystems::VersionLookup;

// Every leading 'v' goes, so "vv1.2" becomes "1.2".
std::string_view strip_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

// Completing to three parts first lets "8.10" read as 8.10.0.
std::optional<SemVer> parse_padded(std::string_view text) {
  auto v = core::parse_semver(core::pad_to_three(text));
  return v ? std::optional<SemVer>(std::move(*v)) : std::nullopt;
}

// The first candidate that reads as the same version as `text`, else `text` itself.
std::string published_spelling(const std::vector<std::string>& candidates, std::string text) {
  auto wanted = core::parse_semver(text);
  for (const auto& c : candidates) {
    auto v = parse_padded(c);
    if ((!v && !wanted) || (v && wanted && *v == *wanted)) return c;
  }
  return text;
}

// `versions` must be ascending and distinct, because scan walks from the greatest down and returns
// the first entry kept.
std::optional<std::string> select_for_level(const std::optional<SemVer>& current,
                                            const std::vector<SemVer>& versions, TargetLevel level,
                                            const std::optional<std::string>& fallback_latest) {
  if (versions.empty()) return fallback_latest;
  auto scan = [&](auto keep) -> std::optional<std::string> {
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      if (keep(*it)) return it->to_string();
    }
    return std::nullopt;
  };
  // A pin that does not parse gets the latest release for "latest" and the greatest version for
  // "newest" and "greatest"; patch and minor choose nothing.
  if (!current) {
    if (level == TargetLevel::Latest) return fallback_latest;
    if (level == TargetLevel::Newest || level == TargetLevel::Greatest) return versions.back().to_string();
    return std::nullopt;
  }
  const SemVer& c = *current;
  switch (level) {
    case TargetLevel::Patch:
      return scan([&](const SemVer& v) {
        // A pre-release is kept only for a pre-release pin with the same three numbers. For
        // example, pin 2.0.0-rc.1 may move to 2.0.0-rc.2, while pin 1.4.2 with 1.4.3 and 1.5.0
        // listed gets 1.4.3.
        return v.major == c.major && v.minor == c.minor &&
               (!v.is_prerelease() || (c.is_prerelease() && v.patch == c.patch));
      });
    case TargetLevel::Minor:
      return scan([&](const SemVer& v) {
        return v.major == c.major &&
               (!v.is_prerelease() || (c.is_prerelease() && v.minor == c.minor && v.patch == c.patch));
      });
    case TargetLevel::Latest:
      // A release pin at "latest" takes the caller's greatest non-pre-release as it stands.
      if (!c.is_prerelease()) return fallback_latest;
      return scan([&](const SemVer& v) {
        return !v.is_prerelease() || (v.major == c.major && v.minor == c.minor && v.patch == c.patch);
      });
    case TargetLevel::Newest:
    case TargetLevel::Greatest:
      return versions.back().to_string();
  }
  return std::nullopt;
}

std::size_t count_dot_components(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '.')) + 1;
}

// Keeps the first n parts: "22.11.0" gives "22" for n 1 and "22.11" for n 2. A text with too few
// dots comes back whole, and n 0 gives an empty string.
std::string truncate_version_components(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    pos = text.find('.', pos);
    if (pos == std::string_view::npos) return std::string(text);
    if (i + 1 < n) ++pos;
  }
  return std::string(text.substr(0, pos));
}

// pnpm's versions from its npm package document, chosen by the npm rule.
async::Task<std::expected<VersionLookup, CoreError>> lookup_npm_tool(const ToolRegistry* registry,
                                                                     gradle::GradleDeclaration declaration,
                                                                     TargetLevel level) {
  const std::string& name = declaration.declaration.name;
  // The package document lives at the registry base joined by "/" to the package name.
  std::string url = registry->sources.npm_registry_url + "/" + name;
  std::expected<nlohmann::ordered_json, CoreError> doc =
      co_await fetch_official_json(*registry, std::move(url), name);
  if (!doc) co_return std::unexpected(doc.error());
  if (!doc->is_object() || !doc->contains("versions") || !(*doc)["versions"].is_object()) {
    co_return std::unexpected(CoreError::registry_lookup(name, "invalid package document"));
  }
  std::optional<std::string> latest;
  if (auto tags = doc->find("dist-tags"); tags != doc->end() && tags->is_object()) {
    // dist-tags.latest is used only when it is a string; otherwise there is no fallback for the
    // npm rule.
    if (auto l = tags->find("latest"); l != tags->end() && l->is_string()) latest = l->get<std::string>();
  }
  std::vector<SemVer> versions;
  for (auto it = (*doc)["versions"].begin(); it != (*doc)["versions"].end(); ++it) {
    // Keys that do not read as npm versions are dropped, and the rest are sorted and deduped for
    // the selector.
    if (auto v = core::parse_npm_version(it.key())) versions.push_back(std::move(*v));
  }
  std::sort(versions.begin(), versions.end());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  std::optional<std::string_view> fallback;
  if (latest) fallback = *latest;
  co_return VersionLookup{
      latest, core::select_target_version_npm(declaration.declaration.current, versions, level, fallback)};
}

}  // namespace

std::expected<VersionLookup, CoreError> select_tool_version_standin(
    const std::vector<std::string>& candidates, std::string_view current, TargetLevel level,
    const std::optional<std::string>& date_latest) {
  std::vector<SemVer> versions;
  for (const auto& c : candidates) {
    if (auto v = parse_padded(c)) versions.push_back(std::move(*v));
  }
  std::sort(versions.begin(), versions.end());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  // When no candidate parses, the lookup fails instead of choosing nothing.
  if (versions.empty())
    return std::unexpected(CoreError::registry_lookup("metadata", "no supported published versions"));
  std::optional<std::string> latest;
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if (!it->is_prerelease()) {
      latest = it->to_string();
      break;
    }
  }
  std::optional<std::string> selected;
  // "newest" with a date-latest entry answers that entry as published and skips the level rule.
  if (level == TargetLevel::Newest && date_latest) {
    selected = *date_latest;
  } else {
    selected = select_for_level(parse_padded(strip_v(current)), versions, level, latest);
  }
  // Both answers are turned back into the text the source published, for example "8.10" rather
  // than "8.10.0".
  if (latest) latest = published_spelling(candidates, std::move(*latest));
  if (selected) selected = published_spelling(candidates, std::move(*selected));
  return VersionLookup{latest, selected};
}

async::Task<std::expected<VersionLookup, CoreError>> resolve_tool_version_source_standin(
    const ToolRegistry* registry, gradle::GradleDeclaration declaration, TargetLevel level) {
  const std::string name = declaration.declaration.name;
  // npm and pnpm bypass the release-index path entirely.
  if (name == "pnpm" || name == "npm") co_return co_await lookup_npm_tool(registry, declaration, level);

  // Starting from the refusal means any name not matched below fails at the check after the
  // branches.
  ReleaseIndexOutcome read =
      std::unexpected(CoreError::registry_lookup(name, "unsupported development tool"));
  if (name == "node") {
    read = co_await read_node_index(registry, declaration);
  } else if (name == "bun") {
    read = co_await read_bun_releases(registry, declaration);
  } else if (name == "jdk") {
    read = co_await read_jdk_releases(registry, declaration);
  } else if (name == "rust") {
    RustChannelOutcome rust = co_await read_rust_channel(registry, declaration, level);
    if (!rust) co_return std::unexpected(rust.error());
    // The rust channel may answer the lookup itself; otherwise it hands back a release index that
    // goes through the common choice.
    if (auto* finished = std::get_if<VersionLookup>(&*rust)) co_return *finished;
    read = std::get<ReleaseIndexResult>(std::move(*rust));
  }
  if (!read) co_return std::unexpected(read.error());
  auto chosen = select_tool_version_standin(read->candidates, declaration.declaration.current, level,
                                            read->date_latest);
  if (!chosen) co_return std::unexpected(chosen.error());
  // A declaration with a reason keeps its latest version but gets no selection.
  if (declaration.reason) chosen->selected.reset();
  // For a non-Gradle toolchain pin, the selection is cut to the pin's number of parts: pin "v22"
  // with a selection of "22.11.0" gives "22".
  if (declaration.declaration.section == core::DependencySection::Toolchain && name != "gradle" &&
      chosen->selected) {
    chosen->selected = truncate_version_components(
        *chosen->selected, count_dot_components(strip_v(declaration.declaration.current)));
  }
  co_return *chosen;
}

}  // namespace quillrake::tools
