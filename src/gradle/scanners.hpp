// The scanners behind scan_project_file, one per file format. Each appends to a scan whose path and
// content are set.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/regex.hpp"
#include "gradle/project_model.hpp"

namespace quillrake::gradle {

// Build and settings scripts, Groovy and Kotlin. Every scanner below that searches with patterns
// fails only when the pattern engine gives up on the text (`pattern_failure`).
std::expected<void, core::CoreError> scan_gradle_build_file(ProjectFileScan& scan);

std::expected<void, core::CoreError> scan_version_catalog(ProjectFileScan& scan, std::string_view content);
std::expected<void, core::CoreError> scan_gradle_properties(ProjectFileScan& scan, std::string_view content);
std::expected<void, core::CoreError> scan_wrapper_properties(ProjectFileScan& scan, std::string_view content);
// A catalog key as written after `libs.`: "-" and "_" become ".".
std::string catalog_accessor_name(std::string_view key);

std::expected<void, core::CoreError> scan_single_version_pin(ProjectFileScan& scan, std::string_view masked,
                                                             std::string_view tool);
std::expected<void, core::CoreError> scan_tool_versions(ProjectFileScan& scan, std::string_view masked);
std::expected<void, core::CoreError> scan_mise_tools(ProjectFileScan& scan, std::string_view content,
                                                     std::string_view file_name);
std::expected<void, core::CoreError> scan_rust_toolchain_toml(ProjectFileScan& scan, std::string_view content,
                                                              std::string_view file_name);
std::expected<void, core::CoreError> scan_package_manager(ProjectFileScan& scan, std::string_view content,
                                                          std::string_view masked);
std::optional<std::string> canonical_tool_name(std::string_view key);
// Per byte: the number of unclosed "{" before it, outside quoted literals.
std::vector<std::size_t> brace_depths(std::string_view text);
std::optional<ByteRange> capture_group_span(const core::RegexMatch& match);

}  // namespace quillrake::gradle
