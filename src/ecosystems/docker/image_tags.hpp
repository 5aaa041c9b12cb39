// Choosing the tag to offer for one image, and resolving all image declarations of a run at once.
//
// Image tags are not versions of one grammar: a repository publishes families such as 1.25,
// 1.25.3, 1.25-alpine and 1.25.3-alpine3.19 side by side. A declaration stays in its own family
// (the text after the numeric part), and the chosen version is written with the precision of the
// current tag when the registry publishes such a tag, so that a floating tag stays floating.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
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
#include "ecosystems/docker/docker_registry.hpp"

namespace quillrake::docker {

struct TagGroup {
  // major.minor.patch only, ascending, without duplicates; leading zeros of a tag's numbers are
  // dropped (22.04 is 22.4.0).
  std::vector<core::SemVer> versions;
  // The numeric parts of the group's tags as the registry writes them, without a leading "v".
  std::set<std::string, std::less<>> spellings;
  // Which of those the registry lists with a leading "v" and which without; a spelling published
  // both ways ("v20.11" and "20.11") is in both.
  std::set<std::string, std::less<>> with_v;
  std::set<std::string, std::less<>> without_v;

  friend bool operator==(const TagGroup&, const TagGroup&) = default;
};

// Tag suffix (the empty one included) -> its family.
using TagIndex = std::map<std::string, TagGroup, std::less<>>;

// One outcome per declaration handed to resolve_docker_images; `index` is its position there.
struct ImageLookupOutcome {
  std::uint64_t index = 0;
  std::expected<ecosystems::VersionLookup, core::CoreError> result;
};

TagIndex index_image_tags(std::span<const std::string> tags);

// Latest and selected within the current tag's family, as whole tags the way the registry lists
// them: with a leading "v" when it publishes that spelling only with one, without when only without,
// else in the current tag's form (which also writes a version the current tag already covers). Both
// absent for a word or hash tag, or a family the registry does not publish.
ecosystems::VersionLookup select_image_tag(const TagIndex& index, std::string_view current,
                                           core::TargetLevel level);

// `version` ("1.27.0") written like the current numeric part: the current text itself when it
// already covers the version, else the first published spelling at the current precision, then at
// longer ones, then at shorter ones, else the full version. Numbers are matched without their
// leading zeros and written as the registry spells them ("24.4.0" after "22.04" is "24.04").
std::string render_tag_like_current(std::string_view version, std::string_view current_numeric,
                                    const std::set<std::string, std::less<>>& spellings);

// Lists each distinct repository once (concurrently, bounded by the client's permits) and answers
// every declaration from its repository's listing, in list order. Empty without a client.
core::async::Task<std::vector<ImageLookupOutcome>> resolve_docker_images(
    std::vector<ecosystems::DependencyDeclaration> declarations, std::optional<DockerRegistryClient> client,
    core::TargetLevel level);

}  // namespace quillrake::docker
