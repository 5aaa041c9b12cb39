// Gradle build and settings scripts, Groovy and Kotlin, read statically with fixed patterns.
#pragma once

#include <expected>

#include "core/error.hpp"
#include "gradle/project_file.hpp"

namespace quillrake::gradle {

// Appends to a scan whose path and content are set. Fails only when the pattern engine gives up on
// the text (`pattern_failure`).
[[nodiscard]] std::expected<void, core::CoreError> scan_gradle_build_file(ProjectFileScan& scan);

}  // namespace quillrake::gradle
