// Stand-in for the run until lookups and planning are wired together: it discovers, reads and parses
// the manifests, then prints and returns a report without rows.
#pragma once

#include <expected>
#include <filesystem>

#include "cli/cli.hpp"
#include "core/error.hpp"
#include "report/report.hpp"
#include "tools/tool_registry_standin.hpp"

namespace quillrake::run {

std::expected<report::RunReport, core::CoreError> run_standin(const cli::Cli& cli,
                                                              const std::filesystem::path& root, bool color,
                                                              const tools::ToolRegistryStandin& registry);

}  // namespace quillrake::run
