// Which official source answers one tool declaration (a pinned tool, an Android SDK level, a
// Gradle plugin or a Maven coordinate), and how its answer becomes a {latest, selected} pair.
#pragma once

#include <expected>
#include <string_view>

#include "core/async/task.hpp"
#include "core/error.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"
#include "tools/tool_registry.hpp"

namespace quillrake::tools {

inline constexpr std::string_view kChannelReasonPrefix = "channel preserved";

// A declaration whose reason is not a preserved channel is not looked up at all: it fails with
// Failure {"`{name}` not looked up", reason} and no request is made. Every other failure is
// RegistryLookup: {name, "unsupported development tool"} for a tool without a source, otherwise the
// source's own label and detail. The registry and the declaration must outlive the task.
core::async::Task<std::expected<ecosystems::VersionLookup, core::CoreError>> resolve_tool_version_source(
    const ToolRegistry* registry, const gradle::GradleDeclaration* declaration, core::TargetLevel level);

// npm, pnpm and Yarn 1 are answered by the npm registry client, as package.json dependencies are.
core::async::Task<std::expected<ecosystems::VersionLookup, core::CoreError>> lookup_npm_tool_version(
    const ToolRegistry* registry, ecosystems::DependencyDeclaration declaration, core::TargetLevel level);

}  // namespace quillrake::tools
