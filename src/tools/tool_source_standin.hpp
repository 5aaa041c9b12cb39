// Stand-in for the tool version-source dispatcher until it is built: routes the five tools that
// --local-tools inspects (node, bun, pnpm, rust, jdk) to their release indexes and chooses a
// version with a reduced form of the tool version choice. Every other tool name is refused as
// "unsupported development tool".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/error.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"
#include "tools/tool_registry.hpp"

namespace quillrake::tools {

// {latest, selected} from published texts; RegistryLookup {"metadata", "no supported published
// versions"} when none parses.
std::expected<ecosystems::VersionLookup, core::CoreError> select_tool_version_standin(
    const std::vector<std::string>& candidates, std::string_view current, core::TargetLevel level,
    const std::optional<std::string>& date_latest);

// The registry must outlive the task.
core::async::Task<std::expected<ecosystems::VersionLookup, core::CoreError>>
resolve_tool_version_source_standin(const ToolRegistry* registry, gradle::GradleDeclaration declaration,
                                    core::TargetLevel level);

}  // namespace quillrake::tools
