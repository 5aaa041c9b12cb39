// Action references resolved against their repositories' tags: each repository's tags are fetched
// once per run, read as versions, a target is picked by the level, and the new ref is written back
// at the precision of the current one whenever a tag of that text exists (v4 moves to v5, not to
// v5.0.0, when the repository has a tag v5).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/error.hpp"
#include "core/semver.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"
#include "ecosystems/github/github_client.hpp"
#include "ecosystems/registry_records.hpp"

namespace quillrake::github {

// What one repository's tags yield.
struct ActionTagIndex {
  // Ascending by precedence (build metadata does not count); equal versions all stay.
  std::vector<core::SemVer> versions;
  // The canonical text of the greatest version that is not a pre-release.
  std::optional<std::string> latest;
  // The numeric prefix of every tag that gave a version, without "v" or trailing "." ("4", "4.1.2").
  std::set<std::string, std::less<>> tag_prefixes;
};

struct ActionSelection {
  std::optional<std::string> latest;
  // Canonical version text, before it is fitted to the current ref's precision.
  std::optional<std::string> selected;
};

// The answer for the declaration at `index` of the list handed to resolve_github_action_tags.
struct ActionLookup {
  std::size_t index = 0;
  std::expected<ecosystems::VersionLookup, core::CoreError> result;
};

inline constexpr std::string_view kBadActionName = "action name must be owner/repo[/...]";

// "owner/repo" of "owner/repo[/path]": a slice of `name`, or nothing when either part is empty.
std::optional<std::string_view> github_repo_key(std::string_view name);

ActionTagIndex github_tags_to_versions(std::span<const ecosystems::Tag> tags);

ActionSelection select_action_version(const ActionTagIndex& index, std::string_view current,
                                      core::TargetLevel level);

// The target-level rule over `versions` (ascending) with `latest` as the fallback text; without a
// current version only "newest", "greatest" and "latest" select anything.
std::optional<std::string> pick_action_version(const std::optional<core::SemVer>& current,
                                               std::span<const core::SemVer> versions,
                                               core::TargetLevel level,
                                               std::optional<std::string_view> latest);

// `selected` cut to the current ref's precision when a tag spells that text, else the nearest longer
// precision a tag spells, else the nearest shorter one. A pre-release or build is returned whole.
// Nothing when no precision is spelled by any tag (only odd tag names such as "v1..2" get there):
// a ref that no tag has would break the workflow.
std::optional<std::string> resolve_action_ref(std::string_view selected, std::string_view current,
                                              const std::set<std::string, std::less<>>& tag_prefixes);

// The first `count` parts joined with "." when a tag has exactly that prefix.
std::optional<std::string> tag_prefix_if_present(std::span<const std::string_view> parts,
                                                 const std::set<std::string, std::less<>>& tag_prefixes,
                                                 std::size_t count);

// One result per declaration, in input order. Each distinct repository is fetched once, all at
// once (the client lets 5 talk at a time); a failed fetch is the RegistryLookup error of every
// declaration of that repository. Never fails as a whole.
core::async::Task<std::vector<ActionLookup>> resolve_github_action_tags(
    std::vector<ecosystems::DependencyDeclaration> declarations, GithubClient client,
    core::TargetLevel level);

}  // namespace quillrake::github
