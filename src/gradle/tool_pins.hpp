// Tool pins: .nvmrc, .node-version, rust-toolchain(.toml), .tool-versions, mise.toml and the
// packageManager field of package.json. Each scanner appends to a scan whose path and content are
// set; those that search with patterns fail when the pattern engine gives up on the text
// (`pattern_failure`).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/regex.hpp"
#include "gradle/project_file.hpp"

namespace quillrake::gradle {

[[nodiscard]] std::expected<void, core::CoreError> scan_single_version_pin(ProjectFileScan& scan,
                                                                           std::string_view masked,
                                                                           std::string_view tool);
[[nodiscard]] std::expected<void, core::CoreError> scan_tool_versions(ProjectFileScan& scan,
                                                                      std::string_view masked);
[[nodiscard]] std::expected<void, core::CoreError> scan_mise_tools(ProjectFileScan& scan,
                                                                   std::string_view content);
[[nodiscard]] std::expected<void, core::CoreError> scan_rust_toolchain_toml(ProjectFileScan& scan,
                                                                            std::string_view content);
[[nodiscard]] std::expected<void, core::CoreError> scan_package_manager(ProjectFileScan& scan,
                                                                        std::string_view content);
std::optional<std::string> canonical_tool_name(std::string_view key);
std::optional<ByteRange> capture_group_span(const core::RegexMatch& match);

}  // namespace quillrake::gradle
