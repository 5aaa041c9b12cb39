/*
 * Builds the log filter from QUILLRAKE_LOG or the -v count and installs it, with colour unless
 * NO_COLOR is set.
 */
#include "cli/logging.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace quillrake::cli {

bool color_enabled_from_env() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

core::log::Filter logging_filter(std::uint8_t verbosity, const char* env_value) {
  // A value that is not valid UTF-8, or that does not parse as a filter, falls back to the -v
  // default.
  if (env_value && core::is_valid_utf8(env_value)) {
    if (auto parsed = core::log::parse_filter(env_value)) return *parsed;
  }
  using L = core::log::Level;
  // For example, -vv gives Debug, and three or more give Trace.
  L level = verbosity == 0 ? L::Warn : verbosity == 1 ? L::Info : verbosity == 2 ? L::Debug : L::Trace;
  return core::log::Filter{{{"quillrake", level}}};
}

void init_logging(std::uint8_t verbosity) {
  core::log::install(logging_filter(verbosity, std::getenv(kLogFilterVariable)), color_enabled_from_env());
}

}  // namespace quillrake::cli
