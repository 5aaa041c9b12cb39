// The version choice over a Cargo registry answer: which published versions count, the latest
// stable one, and the version a target level selects.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/semver.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"
#include "ecosystems/registry_records.hpp"

namespace quillrake::cargo {

// The longest crate name the registry accepts.
inline constexpr std::size_t kMaxCrateNameLength = 64;

// Non-empty, at most 64 characters, only ASCII letters, digits, "-" and "_". Only such a name is
// put into a request URL, so a manifest cannot steer the request to another path or host.
bool is_valid_crate_name(std::string_view name);

// The published versions a lookup chooses from: not yanked, `num` a complete semantic version;
// ascending, build metadata deciding only between otherwise equal versions.
struct CrateCandidates {
  std::vector<core::SemVer> versions;
  std::size_t total = 0;
  std::size_t yanked = 0;
};
CrateCandidates crate_candidates(std::span<const ecosystems::CrateVersion> entries);

// The canonical text of the most recently published version (greatest `created_at`, compared as
// bytes; on a tie the later entry in the answer), among entries not yanked, with a publication
// time and a `num` that parses; nothing when none qualifies.
std::optional<std::string> pick_latest_crate_version(std::span<const ecosystems::CrateVersion> entries);

// latest: the greatest candidate without a pre-release part. selected: for "newest" the most
// recently published version (else the greatest candidate); for the other levels the common
// selection rule with `latest` as the fallback.
ecosystems::VersionLookup choose_crate_versions(std::span<const ecosystems::CrateVersion> entries,
                                                const CrateCandidates& candidates, std::string_view current,
                                                core::TargetLevel level);

}  // namespace quillrake::cargo
