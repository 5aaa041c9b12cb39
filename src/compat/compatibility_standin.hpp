// Stand-in for the compatibility engine until its rules are built: no rules, no provenances.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "report/report.hpp"

namespace quillrake::compat {

struct CompatibilityRulesStandin {
  std::vector<report::Provenance> provenances;
};

std::expected<CompatibilityRulesStandin, core::CoreError> load_compatibility_rules_standin(
    const std::optional<std::filesystem::path>& path);

}  // namespace quillrake::compat
