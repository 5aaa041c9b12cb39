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
  return name.starts_with("org.jetbrains.kotlin");
}

}  // namespace quillrake::core
