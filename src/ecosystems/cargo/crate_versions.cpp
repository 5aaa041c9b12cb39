/*
 * Reduces a registry answer to candidate versions and picks what to report. Latest is the greatest
 * stable candidate. Selected is either the most recently published version or the common rule's
 * choice, with a flag for a requirement that admits no release.
 */
#include "ecosystems/cargo/crate_versions.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/versions.hpp"

namespace quillrake::cargo {

using ecosystems::CrateVersion;

// Example: "serde_json" passes, while an empty name, a 65-character name or "../x" (for its '.'
// and '/') fails.
bool is_valid_crate_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxCrateNameLength) return false;
  return std::ranges::all_of(name, [](char c) { return core::is_ascii_alnum(c) || c == '-' || c == '_'; });
}

// A non-yanked entry whose `num` does not parse counts in neither list, so total - yanked -
// versions.size() is their number: 5 entries with 1 yanked and 1 bad `num` give 5, 1 and 3.
CrateCandidates crate_candidates(std::span<const CrateVersion> entries) {
  CrateCandidates out;
  out.total = entries.size();
  out.versions.reserve(entries.size());
  for (const CrateVersion& entry : entries) {
    if (entry.yanked) {
      ++out.yanked;
      continue;
    }
    if (auto version = core::parse_semver(entry.num)) out.versions.push_back(std::move(*version));
  }
  // The order is total (build metadata breaks ties), so the result does not depend on the answer's order.
  std::ranges::sort(out.versions);
  return out;
}

std::optional<std::string> pick_latest_crate_version(std::span<const CrateVersion> entries) {
  const CrateVersion* best = nullptr;
  std::optional<core::SemVer> best_version;
  for (const CrateVersion& entry : entries) {
    // An entry without a publication time cannot be ordered by it, so it is skipped rather than
    // treated as the oldest.
    if (entry.yanked || entry.created_at.empty()) continue;
    auto version = core::parse_semver(entry.num);
    if (!version) continue;
    // "<=" so that of two versions published at the same instant the later entry wins.
    if (best == nullptr || best->created_at <= entry.created_at) {
      best = &entry;
      best_version = std::move(*version);
    }
  }
  if (!best_version) return std::nullopt;
  return best_version->to_string();
}

ecosystems::VersionLookup choose_crate_versions(std::span<const CrateVersion> entries,
                                                const CrateCandidates& candidates, std::string_view current,
                                                core::TargetLevel level) {
  ecosystems::VersionLookup lookup;
  const auto& versions = candidates.versions;
  // Scans from the greatest down: with 1.0.0, 1.1.0 and 2.0.0-rc.1, latest is 1.1.0.
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if (!it->is_prerelease()) {
      lookup.latest = it->to_string();
      break;
    }
  }
  if (level == core::TargetLevel::Newest) {
    lookup.selected = pick_latest_crate_version(entries);
    // When no entry has a usable publication time, the greatest candidate is taken even if it is a
    // pre-release.
    if (!lookup.selected && !versions.empty()) lookup.selected = versions.back().to_string();
  } else {
    std::optional<std::string_view> fallback;
    if (lookup.latest) fallback = *lookup.latest;
    lookup.selected = core::select_target_version_cargo(current, versions, level, fallback);
  }
  constexpr auto kCargo = core::RequirementGrammar::Cargo;
  // admits_no_release is computed only when lies_below_requirement holds for the current
  // requirement and the selected version.
  if (lookup.selected && core::lies_below_requirement(current, *lookup.selected, kCargo))
    lookup.admits_no_release = core::admits_none_of(current, versions, kCargo);
  return lookup;
}

}  // namespace quillrake::cargo
