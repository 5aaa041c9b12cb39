/*
 * Turns a repository's tag names into ordered versions, picks a target version for each action
 * reference by the target level, and fits that pick back to a real tag name at the precision of
 * the current ref. resolve_github_action_tags drives the path: it gathers distinct repository
 * keys, fetches their tags concurrently, and builds one ActionTagIndex per repository. For each
 * declaration it then runs select_action_version and resolve_action_ref against that index. The
 * index's tag_names set is used after the fetch both to check that a rewritten ref names an
 * existing tag and as the listed texts returned with each answer.
 */
#include "ecosystems/github/action_tags.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <variant>

#include "core/async/when_all.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/versions.hpp"
#include "ecosystems/registry.hpp"

namespace quillrake::github {

using core::CoreError;
using core::debug_optional;
using core::SemVer;
using core::TargetLevel;
namespace log = core::log;

namespace {

std::string_view drop_v(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

// Trailing dots are dropped so that a current numeric part such as "4." compares equal to the cut
// candidate "4".
std::string_view drop_trailing_dots(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// Pre-release and build parts are ignored, so 5.0.0-beta.1 and 5.0.0-beta.2 are the same triple.
bool same_triple(const SemVer& a, const SemVer& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
}

// A tag name that is printable ASCII throughout. Git accepts a name that ends in a Unicode blank
// ("v9" and a no-break space); read as a version it would be written back as "v9", which is no tag,
// so such a name takes no part.
bool is_plain_tag_name(std::string_view name) {
  // Space and control characters fail the first test and DEL fails the second. Bytes of 0x80 and
  // above fail one test or the other: when char is signed they are negative and so not above ' ',
  // and when it is unsigned they are above 0x7f.
  return std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// What a ref is written with before its version: the "v" of "v4", or nothing; no lead at all for a
// ref without a version (a branch), which is never rewritten and so has no spelling to keep.
std::optional<std::string_view> ref_lead(std::string_view current) {
  std::string_view version = core::skip_to_first_digit(current);
  if (version.empty()) return std::nullopt;
  // The lead is all text before the first digit: "v4.1" gives "v", while "4.1" gives an empty
  // lead. Unlike having no lead, an empty lead demands a tag written without any "v".
  return current.substr(0, current.size() - version.size());
}

std::vector<std::string_view> split_dots(std::string_view text) {
  // Empty pieces are kept, so "1..2" gives three parts and "" gives one empty part; the result is
  // never empty.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

std::optional<std::string_view> github_repo_key(std::string_view name) {
  std::size_t slash = name.find('/');
  // A name with no slash, or one that starts with a slash, gives no key.
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::size_t repo_end = name.find('/', slash + 1);
  if (repo_end == std::string_view::npos) repo_end = name.size();
  // An empty repository part ("owner/" or "owner//x") gives no key either. The result is a view
  // into `name`, so `name` must outlive it.
  if (repo_end == slash + 1) return std::nullopt;
  return name.substr(0, repo_end);
}

ActionTagIndex github_tags_to_versions(std::span<const ecosystems::Tag> tags) {
  ActionTagIndex index;
  for (const ecosystems::Tag& tag : tags) {
    if (!is_plain_tag_name(tag.name) || !core::is_version_like(tag.name)) continue;
    std::string_view text = drop_v(tag.name);
    // Short versions are padded before parsing, so "v4", "4" and "v4.0.0" each add an entry for
    // 4.0.0 and each name lands in tag_names; duplicates are not removed.
    auto version = core::parse_npm_version(core::pad_to_three(text));
    if (!version) continue;
    index.versions.push_back(std::move(*version));
    index.tag_names.emplace(tag.name);
  }
  // std::sort is not stable, so entries of equal precedence end up in no fixed order.
  std::sort(index.versions.begin(), index.versions.end(),
            [](const SemVer& a, const SemVer& b) { return core::compare_semver_precedence(a, b) < 0; });
  // Walking down from the greatest, the first version that is not a pre-release becomes latest.
  // When every tag is a pre-release, latest stays empty.
  for (auto it = index.versions.rbegin(); it != index.versions.rend(); ++it) {
    if (!it->is_prerelease()) {
      index.latest = it->to_string();
      break;
    }
  }
  return index;
}

std::optional<std::string> pick_action_version(const std::optional<SemVer>& current,
                                               std::span<const SemVer> versions, TargetLevel level,
                                               std::optional<std::string_view> latest) {
  auto latest_text = [&]() -> std::optional<std::string> {
    if (latest) return std::string(*latest);
    return std::nullopt;
  };
  // With no versions to choose from, the fallback text alone answers, and it is empty when the
  // caller passes none.
  if (versions.empty()) return latest_text();
  // A current ref that did not parse (a branch such as "main") can still take "newest" or
  // "greatest", which give the greatest version pre-release or not, or "latest", which gives the
  // fallback. Patch and minor need numbers to match against, so they give nothing.
  if (!current) {
    switch (level) {
      case TargetLevel::Newest:
      case TargetLevel::Greatest:
        return versions.back().to_string();
      case TargetLevel::Latest:
        return latest_text();
      case TargetLevel::Patch:
      case TargetLevel::Minor:
        return std::nullopt;
    }
    // Reached only for a level outside the enumerators.
    return std::nullopt;
  }
  const SemVer& cur = *current;
  // A stable current ref under "latest" takes the fallback text directly; only a pre-release
  // current ref goes on to the walk below.
  if (level == TargetLevel::Latest && !cur.is_prerelease()) return latest_text();
  // These two levels take the greatest version even when it is a pre-release, so their cases in
  // the switch below are never reached.
  if (level == TargetLevel::Newest || level == TargetLevel::Greatest) return versions.back().to_string();
  // Walking down from the greatest, the first version that qualifies wins. Example: a current
  // 5.0.0-beta.1 at "latest", over 4.9.0, 5.0.0-beta.1, 5.0.0-beta.2 and 6.0.0-rc.1, skips
  // 6.0.0-rc.1 because it is another triple and returns 5.0.0-beta.2.
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    const SemVer& v = *it;
    // A pre-release qualifies only next to a current pre-release of the same version.
    bool stable_or_same = !v.is_prerelease() || (cur.is_prerelease() && same_triple(v, cur));
    bool qualifies = false;
    switch (level) {
      case TargetLevel::Patch:
        qualifies = v.major == cur.major && v.minor == cur.minor && stable_or_same;
        break;
      case TargetLevel::Minor:
        qualifies = v.major == cur.major && stable_or_same;
        break;
      case TargetLevel::Latest:
        qualifies = stable_or_same;
        break;
      case TargetLevel::Newest:
      case TargetLevel::Greatest:
        qualifies = true;
        break;
    }
    if (qualifies) return v.to_string();
  }
  // Nothing qualified, for example "patch" when no version shares the current major and minor.
  return std::nullopt;
}

ActionSelection select_action_version(const ActionTagIndex& index, std::string_view current,
                                      TargetLevel level) {
  std::optional<SemVer> current_version;
  // A current ref that is not version-like, or that does not parse, is passed on as having no
  // current version.
  if (core::is_version_like(current)) {
    auto parsed = core::parse_npm_version(core::pad_to_three(drop_v(current)));
    if (parsed) current_version = std::move(*parsed);
  }
  std::optional<std::string_view> latest;
  // This is a view into index.latest, which outlives the call below; the returned latest is a copy
  // of it.
  if (index.latest) latest = *index.latest;
  return {.latest = index.latest,
          .selected = pick_action_version(current_version, index.versions, level, latest)};
}

namespace {

// Whether `lead` and `text` name a tag; without a lead, a tag with or without "v" will do.
bool names_a_tag(std::optional<std::string_view> lead, std::string_view text, const TagNames& tag_names) {
  // Without a lead, either spelling counts; an empty lead matches only the bare text.
  if (!lead) return tag_names.contains(text) || tag_names.contains("v" + std::string(text));
  return tag_names.contains(std::string(*lead) + std::string(text));
}

}  // namespace

std::optional<std::string> tag_prefix_if_present(std::span<const std::string_view> parts,
                                                 std::optional<std::string_view> lead,
                                                 const TagNames& tag_names, std::size_t count) {
  std::string joined;
  // Count is clamped to the number of parts, so a larger count joins them all.
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i > 0) joined += '.';
    joined += parts[i];
  }
  if (names_a_tag(lead, joined, tag_names)) return joined;
  return std::nullopt;
}

std::optional<std::string> resolve_action_ref(std::string_view selected, std::string_view current,
                                              const TagNames& tag_names) {
  // The ref is written as the current one's lead ("v") and the text returned here: that whole text
  // must be the name of a tag, or the workflow names nothing.
  const std::optional<std::string_view> lead = ref_lead(current);
  auto [numeric, rest] = core::split_numeric_prefix(selected);
  // A pre-release or build such as "5.0.0-beta.1" is never shortened: its whole text must be a tag
  // name, or nothing is offered.
  if (!rest.empty()) {
    if (names_a_tag(lead, selected, tag_names)) return std::string(selected);
    return std::nullopt;
  }
  std::vector<std::string_view> parts = split_dots(numeric);
  const std::size_t count = parts.size();
  std::string_view bare_current = drop_v(current);
  // Precision is the number of parts in the current ref, at least one: "v4" gives 1 and "v4.1"
  // gives 2. n never exceeds the number of parts in the selection.
  std::size_t precision = std::max<std::size_t>(1, core::count_version_components(bare_current));
  std::size_t n = std::min(precision, count);
  // Example: with current "v4" and selected "4.2.1", the candidate is "4", which equals the
  // current numeric part, so "4" comes back without any tag lookup.
  std::string candidate;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) candidate += '.';
    candidate += parts[i];
  }
  // The target cut to the current precision is the current ref itself: nothing to spell.
  if (core::is_version_like(current) &&
      drop_trailing_dots(core::split_numeric_prefix(bare_current).first) == candidate)
    return candidate;
  // Example: with current "v4", selected "5.0.0" and only the tag "v5.0.0", the candidate "5"
  // differs from "4", and "v5" and "v5.0" are absent, so "5.0.0" is returned at k = 3.
  for (std::size_t k = n; k <= count; ++k) {
    if (auto found = tag_prefix_if_present(parts, lead, tag_names, k)) return found;
  }
  // Shorter cuts are tried next, from n - 1 down to 1; when n is 1 this loop does nothing.
  for (std::size_t k = n; k-- > 1;) {
    if (auto found = tag_prefix_if_present(parts, lead, tag_names, k)) return found;
  }
  // No cut names a tag, so the caller gets no selection, though latest is still reported.
  return std::nullopt;
}

core::async::Task<std::vector<ActionLookup>> resolve_github_action_tags(
    std::vector<ecosystems::DependencyDeclaration> declarations, GithubClient client, TargetLevel level) {
  // Keys are deduplicated in order of first appearance by a linear search. Keys that fail
  // validation are left out here and answered with an error below.
  std::vector<std::string> keys;
  for (const auto& d : declarations) {
    auto key = github_repo_key(d.name);
    // A repository no account could own is not asked for.
    if (key && is_valid_repository_key(*key) && std::find(keys.begin(), keys.end(), *key) == keys.end())
      keys.emplace_back(*key);
  }

  std::vector<core::async::Task<GithubTagsResult>> fetches;
  fetches.reserve(keys.size());
  // Each fetch waits for one of the client's permits inside lookup_github_tags, so all tasks can
  // be started here and awaited together.
  for (const auto& key : keys) fetches.push_back(lookup_github_tags(client, key));
  std::vector<GithubTagsResult> fetched = co_await core::async::when_all(std::move(fetches));

  std::map<std::string, std::variant<ActionTagIndex, std::string>, std::less<>> cache;
  std::map<std::string, std::shared_ptr<const ecosystems::ListedTexts>, std::less<>> listed;
  for (GithubTagsResult& r : fetched) {
    if (r.tags) {
      ActionTagIndex index = github_tags_to_versions(*r.tags);
      // The listed set is built from tag_names before the index is moved into the cache on the
      // next line; swapping the two lines would copy a moved-from set.
      listed.emplace(r.repo, std::make_shared<const ecosystems::ListedTexts>(index.tag_names));
      cache.emplace(std::move(r.repo), std::move(index));
    } else {
      cache.emplace(std::move(r.repo), std::move(r.tags.error()));
    }
  }

  std::vector<ActionLookup> out;
  out.reserve(declarations.size());
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    const auto& d = declarations[i];
    auto key = github_repo_key(d.name);
    // A name without both owner and repository parts is reported as a lookup error, and an invalid
    // key as an invalid name; neither kind was fetched.
    if (!key) {
      out.push_back({i, std::unexpected(CoreError::registry_lookup(d.name, std::string(kBadActionName)))});
      continue;
    }
    if (!is_valid_repository_key(*key)) {
      out.push_back({i, std::unexpected(
                            ecosystems::invalid_name_error("GitHub repository", kRepositoryKeyRule, *key))});
      continue;
    }
    // Every valid key was fetched, and each result carries its key back as repo, so this find does
    // not miss.
    const auto& entry = cache.find(*key)->second;
    if (const std::string* failure = std::get_if<std::string>(&entry)) {
      out.push_back({i, std::unexpected(CoreError::registry_lookup(d.name, *failure))});
      continue;
    }
    const auto& index = std::get<ActionTagIndex>(entry);
    ActionSelection selection = select_action_version(index, d.current, level);
    std::optional<std::string> selected;
    // Only a selection that fits an existing tag name becomes `selected`; latest is passed on
    // without being fitted.
    if (selection.selected) selected = resolve_action_ref(*selection.selected, d.current, index.tag_names);
    QR_LOG(ecosystems::kGithubRegistryTarget, Trace, "resolved tag", log::text("action", d.name),
           log::text("current", d.current), log::raw("selected", debug_optional(selected)));
    out.push_back({i, ecosystems::VersionLookup{.latest = std::move(selection.latest),
                                                .selected = std::move(selected),
                                                .listed = listed.find(*key)->second}});
  }
  co_return out;
}

}  // namespace quillrake::github
