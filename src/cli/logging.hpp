// Log set-up of one process, from the -v count and the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/log.hpp"

namespace quillrake::cli {

inline constexpr const char* kLogFilterVariable = "QUILLRAKE_LOG";

// True unless NO_COLOR holds a non-empty value.
bool color_enabled_from_env();

// The filter in force: a valid QUILLRAKE_LOG replaces the default "quillrake={level}" entirely.
core::log::Filter logging_filter(std::uint8_t verbosity, const char* env_value);

// Installs the process-wide log output on standard error; a second call is ignored.
void init_logging(std::uint8_t verbosity);

}  // namespace quillrake::cli
