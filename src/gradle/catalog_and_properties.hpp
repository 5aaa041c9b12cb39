// The version catalog (gradle/libs.versions.toml), gradle.properties and the wrapper properties.
// Each scanner appends to a scan whose path and content are set.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/error.hpp"
#include "gradle/project_file.hpp"

namespace quillrake::gradle {

[[nodiscard]] std::expected<void, core::CoreError> scan_version_catalog(ProjectFileScan& scan,
                                                                        std::string_view content);
// The catalog scan keeps a source only for the [versions] entries its own libraries and plugins
// refer to. This adds, from the scanned text, the sources of the entries whose accessor is one of
// `accessors` (the `x` of a script's `libs.versions.x`) and that the scan does not hold yet. Fails
// as the scan does on a text that does not parse.
[[nodiscard]] std::expected<void, core::CoreError> add_catalog_version_sources(
    ProjectFileScan& scan, const std::unordered_set<std::string>& accessors);
[[nodiscard]] std::expected<void, core::CoreError> scan_gradle_properties(ProjectFileScan& scan,
                                                                          std::string_view content);
[[nodiscard]] std::expected<void, core::CoreError> scan_wrapper_properties(ProjectFileScan& scan,
                                                                           std::string_view content);
// A catalog key as written after `libs.`: "-" and "_" become ".".
std::string catalog_accessor_name(std::string_view key);

}  // namespace quillrake::gradle
