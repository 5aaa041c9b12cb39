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

// The exact names of a repository's tags.
using TagNames = std::set<std::string, std::less<>>;

// What one repository's tags yield.
struct ActionTagIndex {
  // Ascending by precedence (build metadata does not count); equal versions all stay.
  std::vector<core::SemVer> versions;
  // The canonical text of the greatest version that is not a pre-release.
  std::optional<std::string> latest;
  // The exact name of every tag that gave a version ("v4", "v4.1.2", "v5.0.0-beta.1"). Names that
  // are not printable ASCII throughout give no version.
  TagNames tag_names;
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

// `selected` cut to the current ref's precision when a tag is named that way (the current ref's lead,
// such as "v", then that text), else the nearest longer precision a tag is named with, else the
// nearest shorter one. A pre-release or build is returned whole when a tag is named so. Nothing when
// no tag has any of these names (a pre-release taken from "v8.0.0-beta.1" is no tag "v8.0.0"; tags
// without the ref's "v"): a ref that no tag has would break the workflow.
std::optional<std::string> resolve_action_ref(std::string_view selected, std::string_view current,
                                              const TagNames& tag_names);

// The first `count` parts joined with "." when `lead` and that text are a tag's exact name (without a
// lead: with or without "v").
std::optional<std::string> tag_prefix_if_present(std::span<const std::string_view> parts,
                                                 std::optional<std::string_view> lead,
                                                 const TagNames& tag_names, std::size_t count);

// One result per declaration, in input order. Each distinct repository is fetched once, all at
// once (the client lets 5 talk at a time); a failed fetch is the RegistryLookup error of every
// declaration of that repository. Never fails as a whole.
core::async::Task<std::vector<ActionLookup>> resolve_github_action_tags(
    std::vector<ecosystems::DependencyDeclaration> declarations, GithubClient client,
    core::TargetLevel level);

}  // namespace quillrake::github
