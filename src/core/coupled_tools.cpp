#include "core/coupled_tools.hpp"

#include <array>

namespace quillrake::core {

bool is_coupled_tool_key(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kKeys = {
      "jdk",
      "gradle",
      "android.targetSdk",
      "android.compileSdk",
      "com.android.library",
      "com.android.application",
      "com.android.tools.build:gradle",
      "org.jetbrains.kotlin:kotlin-gradle-plugin",
  };
  for (auto key : kKeys) {
    if (name == key) return true;
  }
  // The dot keeps Kotlin's libraries out: org.jetbrains.kotlinx:kotlinx-coroutines-core and
  // org.jetbrains.kotlin:kotlin-stdlib are ordinary dependencies, while the Kotlin plugin ids
  // (org.jetbrains.kotlin.android, org.jetbrains.kotlin.plugin.serialization, ...) follow the plugin.
  return name.starts_with("org.jetbrains.kotlin.");
}

}  // namespace quillrake::core
