#include "compat/compatibility_standin.hpp"

namespace quillrake::compat {

std::expected<CompatibilityRulesStandin, core::CoreError> load_compatibility_rules_standin(
    const std::optional<std::filesystem::path>&) {
  return CompatibilityRulesStandin{};
}

}  // namespace quillrake::compat
