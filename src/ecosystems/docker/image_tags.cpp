#include "ecosystems/docker/image_tags.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <variant>

#include "core/async/when_all.hpp"
#include "core/log.hpp"
#include "core/versions.hpp"
#include "ecosystems/registry.hpp"

namespace quillrake::docker {

namespace log = core::log;
using core::TargetLevel;
using ecosystems::VersionLookup;

namespace {

bool has_v(std::string_view tag) {
  return tag.starts_with('v');
}

std::string_view without_v(std::string_view tag) {
  if (has_v(tag)) tag.remove_prefix(1);
  return tag;
}

using core::without_leading_zeros;

// The numeric part read by its numbers: tags are compared as 22.04 < 22.10 < 24.04.
std::optional<core::SemVer> numeric_version(std::string_view numeric) {
  return core::parse_numbered_version(numeric);
}

// Whether the update decision can compare this numeric part itself (it reads only strict semantic
// versions, so 22.04 is beyond it).
bool is_strict_numeric(std::string_view numeric) {
  return core::parse_semver(core::pad_to_three(numeric)).has_value();
}

// The registry's spelling of `numeric` (a canonical text such as "24.4"): the text itself when it is
// published, else the first published spelling with the same numbers ("24.04").
std::optional<std::string_view> published_spelling(std::string_view numeric,
                                                   const std::set<std::string, std::less<>>& spellings) {
  if (auto exact = spellings.find(numeric); exact != spellings.end()) return *exact;
  for (const std::string& spelling : spellings)
    if (without_leading_zeros(spelling) == numeric) return spelling;
  return std::nullopt;
}

std::string join_parts(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace

TagIndex index_image_tags(std::span<const std::string> tags) {
  TagIndex index;
  for (const std::string& tag : tags) {
    if (!core::is_version_like(tag)) continue;
    auto [numeric, suffix] = core::split_numeric_prefix(without_v(tag));
    auto version = numeric_version(numeric);
    if (!version) continue;
    TagGroup& group = index[std::string(suffix)];
    group.versions.push_back(std::move(*version));
    group.spellings.emplace(numeric);
    (has_v(tag) ? group.with_v : group.without_v).emplace(numeric);
  }
  for (auto& [suffix, group] : index) {
    std::sort(group.versions.begin(), group.versions.end());
    group.versions.erase(std::unique(group.versions.begin(), group.versions.end()), group.versions.end());
  }
  return index;
}

std::string render_tag_like_current(std::string_view version, std::string_view current_numeric,
                                    const std::set<std::string, std::less<>>& spellings) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const std::size_t n = parts.size();
  std::size_t p = std::clamp<std::size_t>(core::count_version_components(current_numeric), 1, n);
  // The current tag already covers the version: keep it as the user wrote it.
  if (join_parts(parts, p) == without_leading_zeros(current_numeric)) return std::string(current_numeric);
  for (std::size_t k = p; k <= n; ++k) {
    if (auto spelling = published_spelling(join_parts(parts, k), spellings)) return std::string(*spelling);
  }
  for (std::size_t k = p - 1; k >= 1; --k) {
    if (auto spelling = published_spelling(join_parts(parts, k), spellings)) return std::string(*spelling);
  }
  return std::string(version);
}

VersionLookup select_image_tag(const TagIndex& index, std::string_view current, TargetLevel level) {
  if (!core::is_version_like(current)) return {};
  auto [numeric, suffix] = core::split_numeric_prefix(without_v(current));
  auto group = index.find(suffix);
  if (group == index.end() || group->second.versions.empty()) return {};
  const TagGroup& g = group->second;
  // The tag is written whole, so it must be one the registry lists: "v20.12" and "22.12.0" may sit
  // side by side in one repository. A text the current tag already says keeps its form.
  auto as_listed = [&](std::string_view chosen) {
    bool v = has_v(current);
    if (chosen != numeric && !(v ? g.with_v : g.without_v).contains(chosen) &&
        (v ? g.without_v : g.with_v).contains(chosen))
      v = !v;
    return (v ? "v" : "") + std::string(chosen) + std::string(suffix);
  };
  auto render = [&](const core::SemVer& v) {
    return as_listed(render_tag_like_current(v.to_string(), numeric, g.spellings));
  };

  VersionLookup lookup;
  lookup.latest = render(g.versions.back());
  std::optional<core::SemVer> current_version = numeric_version(numeric);
  for (auto it = g.versions.rbegin(); it != g.versions.rend(); ++it) {
    bool qualifies = false;
    switch (level) {
      case TargetLevel::Patch:
        qualifies =
            current_version && it->major == current_version->major && it->minor == current_version->minor;
        break;
      case TargetLevel::Minor:
        qualifies = current_version && it->major == current_version->major;
        break;
      case TargetLevel::Latest:
      case TargetLevel::Newest:
      case TargetLevel::Greatest:
        qualifies = true;
        break;
    }
    if (!qualifies) continue;
    // The update decision keeps a declaration whose selection is not newer, but it cannot compare a
    // current tag with leading zeros; such a tag is never answered with an older one.
    if (current_version && *it < *current_version && !is_strict_numeric(numeric))
      lookup.selected = std::string(current);
    else
      lookup.selected = render(*it);
    break;
  }
  return lookup;
}

namespace {

// Which rule an image that is not asked for breaks: its name's, else its tag's.
std::string_view refused_rule(const ecosystems::DependencyDeclaration& d) {
  auto reference = parse_image_reference(d.name);
  if (!reference || !is_valid_registry_host(reference->registry) ||
      !is_valid_repository_path(reference->repository))
    return kImageReferenceRule;
  return kImageTagRule;
}

}  // namespace

core::async::Task<std::vector<ImageLookupOutcome>> resolve_docker_images(
    std::vector<ecosystems::DependencyDeclaration> declarations, std::optional<DockerRegistryClient> client,
    TargetLevel level) {
  std::vector<ImageLookupOutcome> outcomes;
  if (!client || declarations.empty()) co_return outcomes;

  // One listing per repository key, in the order of first appearance.
  std::vector<std::optional<ImageReference>> references;
  references.reserve(declarations.size());
  std::unordered_map<std::string, std::size_t> seen;
  std::vector<core::async::Task<DockerTagsLookup>> listings;
  for (const auto& d : declarations) {
    references.push_back(parse_image_reference(d.name));
    // A reference outside the grammar is no image any registry serves: it is not asked for.
    if (references.back() &&
        (!is_valid_registry_host(references.back()->registry) ||
         !is_valid_repository_path(references.back()->repository) || !is_valid_image_tag(d.current)))
      references.back().reset();
    if (!references.back()) continue;
    if (seen.emplace(image_repository_key(*references.back()), listings.size()).second)
      listings.push_back(lookup_docker_tags(*client, *references.back()));
  }
  std::vector<DockerTagsLookup> listed = co_await core::async::when_all(std::move(listings));

  using Cached = std::variant<TagIndex, std::string>;
  std::unordered_map<std::string, Cached> cache;
  std::unordered_map<std::string, std::shared_ptr<const ecosystems::ListedTexts>> tags_of;
  for (auto& l : listed) {
    if (l.tags) {
      cache.emplace(l.key, Cached(std::in_place_index<0>, index_image_tags(*l.tags)));
      tags_of.emplace(l.key, std::make_shared<const ecosystems::ListedTexts>(l.tags->begin(), l.tags->end()));
    } else {
      cache.emplace(l.key, Cached(std::in_place_index<1>, std::move(l.tags.error())));
    }
  }

  outcomes.reserve(declarations.size());
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    const auto& d = declarations[i];
    if (!references[i]) {
      outcomes.push_back({i, std::unexpected(ecosystems::invalid_name_error(
                                 "image reference", refused_rule(d), d.name + ":" + d.current))});
      continue;
    }
    const Cached& cached = cache.at(image_repository_key(*references[i]));
    if (const auto* failure = std::get_if<1>(&cached)) {
      outcomes.push_back({i, std::unexpected(core::CoreError::registry_lookup(d.name, *failure))});
      continue;
    }
    VersionLookup lookup = select_image_tag(std::get<0>(cached), d.current, level);
    lookup.listed = tags_of.at(image_repository_key(*references[i]));
    QR_LOG(ecosystems::kDockerRegistryTarget, Trace, "resolved tag", log::text("image", d.name),
           log::text("current", d.current),
           lookup.selected ? log::text("selected", *lookup.selected) : log::raw("selected", "none"));
    outcomes.push_back({i, std::move(lookup)});
  }
  co_return outcomes;
}

}  // namespace quillrake::docker
