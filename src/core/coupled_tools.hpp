// The coupled Gradle tools whose versions the compatibility engine judges together. Both the tool
// planning and the compatibility engine ask this question, so it lives below both.
#pragma once

#include <string_view>

namespace quillrake::core {

// True for the JDK, Gradle, the Android SDK levels, the Android Gradle Plugin (plugin ids and the
// build-script coordinate), the Kotlin Gradle plugin and every Kotlin plugin id; Kotlin's
// libraries are not among them.
bool is_coupled_tool_key(std::string_view name);

}  // namespace quillrake::core
