// The version catalog (gradle/libs.versions.toml), gradle.properties and the wrapper properties.
// Each scanner appends to a scan whose path and content are set.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "gradle/project_file.hpp"

namespace quillrake::gradle {

[[nodiscard]] std::expected<void, core::CoreError> scan_version_catalog(ProjectFileScan& scan,
                                                                        std::string_view content);
[[nodiscard]] std::expected<void, core::CoreError> scan_gradle_properties(ProjectFileScan& scan,
                                                                          std::string_view content);
[[nodiscard]] std::expected<void, core::CoreError> scan_wrapper_properties(ProjectFileScan& scan,
                                                                           std::string_view content);
// A catalog key as written after `libs.`: "-" and "_" become ".".
std::string catalog_accessor_name(std::string_view key);

}  // namespace quillrake::gradle
