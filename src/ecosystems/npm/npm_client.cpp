#include "ecosystems/npm/npm_client.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/async/when_all.hpp"
#include "core/log.hpp"
#include "core/requirement_syntax.hpp"
#include "core/text.hpp"
#include "core/versions.hpp"
#include "core/white_space.hpp"
#include "ecosystems/registry.hpp"

namespace quillrake::npm {

namespace log = core::log;
using core::CoreError;
using core::debug_optional;
using core::SemVer;
using core::TargetLevel;
using ecosystems::kNpmRegistryTarget;
using ecosystems::VersionLookup;

namespace {

constexpr std::size_t kMaxNameLength = 214;

// Characters that encodeURIComponent leaves alone: such a part needs no escaping in a URL path.
bool is_url_safe_part(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    bool ok = core::is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' ||
              c == '*' || c == '\'' || c == '(' || c == ')';
    if (!ok) return false;
  }
  return true;
}

// "next", "beta": a dist-tag names no version that "patch" or "minor" could stay near, and an update
// never rewrites it. It is looked up as at "latest", so that its row reads the same at every level.
bool is_dist_tag(std::string_view current) {
  return core::skip_to_first_digit(current).empty() && !core::is_npm_range(current);
}

// The tag a declaration names when the registry does not publish it: npm cannot install "stable"
// or "Latest" from a package that has no such tag, so there is no version to offer for it.
std::optional<std::string_view> unpublished_dist_tag(const ecosystems::NpmPackageInfo& info,
                                                     const ecosystems::DependencyDeclaration& declaration) {
  // A tool pin asks for the package manager itself, through a channel of its own ("berry").
  if (core::is_tool_section(declaration.section)) return std::nullopt;
  const std::string_view current = declaration.current;
  if (!is_dist_tag(current)) return std::nullopt;
  const std::string_view tag = core::trim_unicode_white_space(current);
  if (info.dist_tags && std::ranges::find(info.dist_tags->names, tag) != info.dist_tags->names.end())
    return std::nullopt;
  return tag;
}

bool is_prerelease_text(std::string_view current) {
  auto parsed = core::parse_npm_version(core::skip_to_first_digit(current));
  return parsed && parsed->is_prerelease();
}

constexpr ecosystems::RegistryNaming kPackageNaming{
    "npm package name",
    "`name` or `@scope/name` of URL-safe characters, at most 214 characters, not starting with `.` or `_`",
    is_valid_npm_package_name, escape_npm_name};

}  // namespace

NpmClient new_npm_client(std::string_view base, core::MetadataClient metadata) {
  return NpmClient(base, std::move(metadata));
}

bool is_valid_npm_package_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (name.front() == '.' || name.front() == '_') return false;
  if (name.front() == '@') {
    std::size_t slash = name.find('/');
    if (slash == std::string_view::npos) return false;
    return is_url_safe_part(name.substr(1, slash - 1)) && is_url_safe_part(name.substr(slash + 1));
  }
  return is_url_safe_part(name);
}

std::string escape_npm_name(std::string_view name) {
  std::string out(name);
  if (out.starts_with('@')) {
    std::size_t slash = out.find('/');
    if (slash != std::string::npos) out.replace(slash, 1, "%2F");
  }
  return out;
}

std::vector<SemVer> npm_versions_sorted(std::span<const std::string> keys) {
  std::vector<SemVer> out;
  out.reserve(keys.size());
  for (const std::string& key : keys) {
    auto parsed = core::parse_npm_version(key);
    if (parsed) out.push_back(std::move(*parsed));
  }
  std::stable_sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> newest_npm_version(const ecosystems::NpmPackageInfo& info,
                                              std::span<const SemVer> candidates) {
  if (candidates.empty()) return std::nullopt;
  const SemVer* kept = nullptr;
  std::string_view kept_time;
  for (const SemVer& candidate : candidates) {
    auto time = ecosystems::npm_time_of(info, candidate.to_string_without_build());
    if (!time) continue;
    // ">=" so that among equal times the later, higher candidate wins.
    if (kept == nullptr || *time >= kept_time) {
      kept = &candidate;
      kept_time = *time;
    }
  }
  if (kept == nullptr) kept = &candidates.back();
  return kept->to_string_without_build();
}

core::async::Task<NpmLookupResult> lookup_npm_versions(NpmClient client,
                                                       const ecosystems::DependencyDeclaration& declaration,
                                                       TargetLevel level) {
  const bool full = level == TargetLevel::Newest;
  auto log_request = [&](const std::string& url) {
    QR_LOG(kNpmRegistryTarget, Debug, "fetching package info", log::text("package", declaration.name),
           log::text("url", url), log::flag("full", full));
  };
  core::HeaderList headers;
  headers.emplace_back("accept", std::string(full ? kNpmFullAccept : kNpmAbbreviatedAccept));
  std::expected<core::SharedRecord<ecosystems::NpmPackageInfo>, CoreError> record =
      co_await ecosystems::fetch_registry_record<ecosystems::parse_npm_package_info>(
          client, kPackageNaming, declaration.name, declaration.name, std::move(headers), log_request);
  if (!record) co_return std::unexpected(std::move(record.error()));
  const ecosystems::NpmPackageInfo& info = **record;

  VersionLookup lookup;
  if (info.dist_tags && info.dist_tags->latest) {
    // The tag is the registry's text and may reach the manifest: only a version is taken, in its
    // canonical form, so that no range, blank or quote of it lands in the user's requirement.
    const std::string& tag = *info.dist_tags->latest;
    auto latest = core::parse_npm_version(tag);
    if (!latest) {
      co_return std::unexpected(CoreError::registry_lookup(
          declaration.name, "dist-tags.latest is not a version: " + core::quote_shown(tag)));
    }
    lookup.latest = latest->to_string_without_build();
  }
  const bool current_is_prerelease = is_prerelease_text(declaration.current);

  std::vector<SemVer> candidates;
  const bool bounded = level == TargetLevel::Patch || level == TargetLevel::Minor;
  if (std::optional<std::string_view> tag = unpublished_dist_tag(info, declaration)) {
    lookup.unselected_reason = "dist-tag `" + core::shown_text(*tag) + "` is not published for this package";
  } else if ((level == TargetLevel::Latest && !current_is_prerelease) ||
             (bounded && is_dist_tag(declaration.current))) {
    QR_LOG(kNpmRegistryTarget, Trace, "fast path: using dist-tags.latest directly",
           log::text("package", declaration.name), log::raw("latest", debug_optional(lookup.latest)));
    lookup.selected = lookup.latest;
  } else {
    if (info.versions) candidates = npm_versions_sorted(*info.versions);
    QR_LOG(kNpmRegistryTarget, Trace, "fetched version list", log::text("package", declaration.name),
           log::num("version_count", candidates.size()), log::raw("latest", debug_optional(lookup.latest)),
           log::flag("current_is_prerelease", current_is_prerelease));
    if (level == TargetLevel::Newest) {
      lookup.selected = newest_npm_version(info, candidates);
    } else {
      std::optional<std::string_view> fallback;
      if (lookup.latest) fallback = *lookup.latest;
      lookup.selected = core::select_target_version_npm(declaration.current, candidates, level, fallback);
    }
  }
  constexpr auto kNpm = core::RequirementGrammar::Npm;
  if (lookup.selected && core::lies_below_requirement(declaration.current, *lookup.selected, kNpm)) {
    // The fast path lists nothing; only this rare case needs the list.
    if (candidates.empty() && info.versions) candidates = npm_versions_sorted(*info.versions);
    lookup.admits_no_release = core::admits_none_of(declaration.current, candidates, kNpm);
  }
  QR_LOG(kNpmRegistryTarget, Debug, "resolved version", log::text("package", declaration.name),
         log::text("current", declaration.current), log::raw("selected", debug_optional(lookup.selected)),
         log::display("target", core::display_target_level(level)));
  co_return lookup;
}

core::async::Task<std::vector<NpmLookupEntry>> lookup_npm_packages(
    NpmClient client, std::vector<const ecosystems::DependencyDeclaration*> declarations, TargetLevel level) {
  std::vector<NpmLookupEntry> out;
  if (declarations.empty()) co_return out;
  std::vector<core::async::Task<NpmLookupResult>> lookups;
  lookups.reserve(declarations.size());
  // Each lookup reads its declaration where the caller keeps it: a long version text is not held twice.
  for (const ecosystems::DependencyDeclaration* d : declarations)
    lookups.push_back(lookup_npm_versions(client, *d, level));
  std::vector<NpmLookupResult> results = co_await core::async::when_all(std::move(lookups));
  out.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) out.emplace_back(i, std::move(results[i]));
  co_return out;
}

}  // namespace quillrake::npm
