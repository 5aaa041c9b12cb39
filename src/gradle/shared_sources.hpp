// Named versions shared across files: finding the one place a version is written, and withholding
// the updates of a shared value when its consumers disagree.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"

namespace quillrake::gradle {

// Where a named version is written statically.
struct VersionDefinition {
  std::filesystem::path path;
  std::string name;
  std::string value;
  ByteRange span;

  friend bool operator==(const VersionDefinition&, const VersionDefinition&) = default;
};

using PlannedPatches = std::map<std::filesystem::path, std::vector<ecosystems::VersionPatch>, core::PathLess>;
using SharedSourceReasons = std::map<std::filesystem::path, std::string, core::PathLess>;

// The single static definition of `version_name` as seen from `consumer`, or nothing when there is
// none or it cannot be decided (a second assignment, a value computed at build time). Fails when the
// pattern engine gives up on a file it reads (`pattern_failure`).
[[nodiscard]] std::expected<std::optional<VersionDefinition>, core::CoreError>
collect_shared_version_references(const ProjectModel& model, const std::filesystem::path& consumer,
                                  const std::filesystem::path& root, std::string_view version_name);

// Removes from `plan` every patch of a shared span whose consumers want different versions or
// include one that is not updated, and names each such file with the reason.
SharedSourceReasons block_conflicting_shared_sources(const ProjectModel& model, PlannedPatches& plan);

// Number of assignments of `name` outside comments and quoted literals.
[[nodiscard]] std::expected<std::size_t, core::RegexError> count_assignments(std::string_view text,
                                                                             std::string_view name);

}  // namespace quillrake::gradle
