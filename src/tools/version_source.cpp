#include "tools/version_source.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "core/semver.hpp"
#include "core/versions.hpp"
#include "tools/maven_metadata.hpp"
#include "tools/release_indexes.hpp"
#include "tools/tool_version_choice.hpp"

namespace quillrake::tools {

namespace {

namespace async = core::async;
using core::CoreError;
using core::DependencySection;
using core::SemVer;
using core::TargetLevel;
using ecosystems::VersionLookup;
using LookupResult = std::expected<VersionLookup, CoreError>;

std::string_view strip_leading_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

// Yarn 2 and later publish through their own tags document; Yarn 1 and anything that is not a
// plain major number (a word such as "berry") go to the npm registry.
bool is_modern_yarn(std::string_view current) {
  std::string_view text = strip_leading_v(current);
  std::string_view major = text.substr(0, text.find('.'));
  if (major.empty() || !std::all_of(major.begin(), major.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(major.data(), major.data() + major.size(), value);
  return ec == std::errc() && end == major.data() + major.size() && value >= 2;
}

bool is_android_sdk_level(std::string_view name) {
  return name == "android.targetSdk" || name == "android.compileSdk";
}

async::Task<LookupResult> resolve_maven_side(const ToolRegistry* registry,
                                             gradle::GradleDeclaration declaration, TargetLevel level) {
  std::expected<std::vector<std::string>, CoreError> versions =
      co_await resolve_maven_metadata_version(registry, &declaration);
  if (!versions) co_return std::unexpected(versions.error());
  co_return select_tool_version(*versions, declaration.declaration.current, level, std::nullopt);
}

// The release index of an official source; a Rust channel pin comes back finished.
async::Task<RustChannelOutcome> read_official_source(const ToolRegistry* registry,
                                                     gradle::GradleDeclaration declaration,
                                                     TargetLevel level) {
  const std::string name = declaration.declaration.name;
  ReleaseIndexOutcome read =
      std::unexpected(CoreError::registry_lookup(name, "unsupported development tool"));
  if (name == "rust") co_return co_await read_rust_channel(registry, std::move(declaration), level);
  if (name == "yarn") {
    read = co_await read_yarn_tags(registry, std::move(declaration));
  } else if (name == "node") {
    read = co_await read_node_index(registry, std::move(declaration));
  } else if (name == "bun") {
    read = co_await read_bun_releases(registry, std::move(declaration));
  } else if (name == "jdk") {
    read = co_await read_jdk_releases(registry, std::move(declaration));
  } else if (name == "gradle") {
    read = co_await read_gradle_versions(registry, std::move(declaration));
  } else if (is_android_sdk_level(name)) {
    read = co_await read_android_platforms(registry, std::move(declaration));
  }
  if (!read) co_return std::unexpected(read.error());
  co_return std::move(*read);
}

}  // namespace

// Reads the package document directly: the run's shared npm client is not available to the tool
// layer yet, and this reader asks for the same document through the same shared fetcher.
async::Task<LookupResult> lookup_npm_tool_version(const ToolRegistry* registry,
                                                  ecosystems::DependencyDeclaration declaration,
                                                  TargetLevel level) {
  const std::string& name = declaration.name;
  std::string url = registry->sources.npm_registry_url + "/" + name;
  std::expected<nlohmann::ordered_json, CoreError> doc =
      co_await fetch_official_json(*registry, std::move(url), name);
  if (!doc) co_return std::unexpected(doc.error());
  auto versions_it = doc->is_object() ? doc->find("versions") : doc->end();
  if (!doc->is_object() || versions_it == doc->end() || !versions_it->is_object())
    co_return std::unexpected(CoreError::registry_lookup(name, "invalid package document"));
  std::optional<std::string> latest;
  if (auto tags = doc->find("dist-tags"); tags != doc->end() && tags->is_object()) {
    if (auto l = tags->find("latest"); l != tags->end() && l->is_string()) latest = l->get<std::string>();
  }
  std::vector<SemVer> versions;
  for (auto it = versions_it->begin(); it != versions_it->end(); ++it) {
    if (auto v = core::parse_npm_version(it.key())) versions.push_back(std::move(*v));
  }
  std::sort(versions.begin(), versions.end());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  std::optional<std::string_view> fallback;
  if (latest) fallback = *latest;
  std::optional<std::string> selected =
      core::select_target_version_npm(declaration.current, versions, level, fallback);
  co_return VersionLookup{std::move(latest), std::move(selected)};
}

async::Task<LookupResult> resolve_tool_version_source(const ToolRegistry* registry,
                                                      gradle::GradleDeclaration declaration,
                                                      TargetLevel level) {
  const std::string name = declaration.declaration.name;
  const std::string current = declaration.declaration.current;
  const DependencySection section = declaration.declaration.section;
  const bool channel = declaration.reason.has_value();
  if (declaration.reason && !declaration.reason->starts_with(kChannelReasonPrefix))
    co_return std::unexpected(CoreError::registry_lookup(name, *declaration.reason));

  if (section == DependencySection::Maven || section == DependencySection::Plugins)
    co_return co_await resolve_maven_side(registry, std::move(declaration), level);

  if (name == "npm" || name == "pnpm" || (name == "yarn" && !is_modern_yarn(current))) {
    ecosystems::DependencyDeclaration copy;
    copy.name = name;
    copy.current = current;
    copy.path_version = declaration.declaration.path_version;
    copy.section = section;
    co_return co_await lookup_npm_tool_version(registry, std::move(copy), level);
  }

  const bool routed = name == "yarn" || name == "node" || name == "bun" || name == "rust" || name == "jdk" ||
                      name == "gradle" || is_android_sdk_level(name);
  if (!routed) co_return std::unexpected(CoreError::registry_lookup(name, "unsupported development tool"));

  RustChannelOutcome read = co_await read_official_source(registry, std::move(declaration), level);
  if (!read) co_return std::unexpected(read.error());
  if (auto* finished = std::get_if<VersionLookup>(&*read)) co_return *finished;
  const ReleaseIndexResult& index = std::get<ReleaseIndexResult>(*read);
  LookupResult chosen = select_tool_version(index.candidates, current, level, index.date_latest);
  if (!chosen) co_return std::unexpected(chosen.error());
  if (channel) chosen->selected.reset();
  if (section == DependencySection::Toolchain && name != "gradle" && chosen->selected) {
    chosen->selected =
        truncate_version_components(*chosen->selected, count_dot_components(strip_leading_v(current)));
  }
  co_return *chosen;
}

}  // namespace quillrake::tools
