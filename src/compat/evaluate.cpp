#include "compat/evaluate.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ascii.hpp"
#include "core/versions.hpp"

namespace quillrake::compat {

namespace {

enum class KeyClass : std::uint8_t {
  Agp,
  Gradle,
  Kotlin,
  Jdk,
  SdkLevel,
  BuildConnection,
  KotlinAndroid,
  Other
};

constexpr std::string_view kBuildConnection = "unsupported-build-connection";
constexpr std::string_view kKotlinAndroid = "applied-kotlin-android";

KeyClass classify(std::string_view key) {
  if (key == "com.android.library" || key == "com.android.application" ||
      key == "com.android.tools.build:gradle")
    return KeyClass::Agp;
  if (key == "gradle") return KeyClass::Gradle;
  if (key == "org.jetbrains.kotlin:kotlin-gradle-plugin" || key.starts_with("org.jetbrains.kotlin."))
    return KeyClass::Kotlin;
  if (key == "jdk") return KeyClass::Jdk;
  if (key == "android.targetSdk" || key == "android.compileSdk") return KeyClass::SdkLevel;
  if (key == kBuildConnection) return KeyClass::BuildConnection;
  if (key == kKotlinAndroid) return KeyClass::KotlinAndroid;
  return KeyClass::Other;
}

bool is_coupled(KeyClass c) {
  return c <= KeyClass::SdkLevel;
}

// Rule texts were validated when the rules were loaded, so they always read.
core::SemVer rule(std::string_view text) {
  return parse_tool_version(text).value_or(core::SemVer{});
}

// An SDK level: an optional "+", then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_level(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool any_stale_or_future(const CompatibilityRules& rules) {
  return std::ranges::any_of(rules.provenances,
                             [](const report::Provenance& p) { return p.stale || p.future; });
}

struct Lists {
  std::vector<core::SemVer> agp, gradle, kotlin, jdk;
};

}  // namespace

std::optional<core::SemVer> parse_tool_version(std::string_view text) {
  auto version = core::parse_semver(core::pad_to_three(core::strip_leading_v(text)));
  if (!version) return std::nullopt;
  return *version;
}

Verdict evaluate_compatibility(std::span<const CompatibilityRow> rows, const CompatibilityRules& rules) {
  Lists lists;
  bool value_unreadable = false;
  bool has_sdk_or_kotlin_android = false;
  bool has_build_connection = false;
  bool has_kotlin_android = false;
  for (const auto& row : rows) {
    KeyClass c = classify(row.key);
    if (c == KeyClass::SdkLevel || c == KeyClass::KotlinAndroid) has_sdk_or_kotlin_android = true;
    if (c == KeyClass::BuildConnection) has_build_connection = true;
    if (c == KeyClass::KotlinAndroid) has_kotlin_android = true;
    if (!is_coupled(c)) continue;
    auto version = parse_tool_version(row.value);
    if (!version) {
      value_unreadable = true;
      continue;
    }
    switch (c) {
      case KeyClass::Agp:
        lists.agp.push_back(std::move(*version));
        break;
      case KeyClass::Gradle:
        lists.gradle.push_back(std::move(*version));
        break;
      case KeyClass::Kotlin:
        lists.kotlin.push_back(std::move(*version));
        break;
      case KeyClass::Jdk:
        lists.jdk.push_back(std::move(*version));
        break;
      default:
        break;  // SDK levels are read as numbers where they are checked
    }
  }

  bool gap = (lists.agp.empty() && has_sdk_or_kotlin_android) || value_unreadable || lists.gradle.empty() ||
             lists.jdk.empty() || has_build_connection;

  for (const auto& a : lists.agp) {
    std::string line = std::to_string(a.major) + "." + std::to_string(a.minor);
    if (auto found = rules.agp.find(line); found == rules.agp.end()) {
      gap = true;
    } else {
      const AgpRule& r = found->second;
      core::SemVer min_gradle = rule(r.min_gradle);
      if (std::ranges::any_of(lists.gradle, [&](const core::SemVer& g) { return g < min_gradle; }))
        return "conflict: AGP " + a.to_string() + " requires Gradle >= " + r.min_gradle;
      if (std::ranges::any_of(lists.jdk, [&](const core::SemVer& j) { return j.major < r.min_jdk; }))
        return "conflict: AGP " + a.to_string() + " requires JDK >= " + std::to_string(r.min_jdk);
    }
    for (const auto& row : rows) {
      if (classify(row.key) != KeyClass::SdkLevel) continue;
      auto level = parse_level(row.value);
      if (!level) {
        gap = true;
        continue;
      }
      if (*level >= 1 && *level <= 33) continue;
      auto min_agp = rules.sdk.find(*level);
      if (min_agp == rules.sdk.end()) {
        gap = true;
        continue;
      }
      if (a < rule(min_agp->second))
        return "conflict: " + std::string(row.key) + " " + std::string(row.value) +
               " requires AGP >= " + min_agp->second;
    }
    if (a.major >= 9 && has_kotlin_android) return Verdict(kVerdictAgp9BuiltInKotlin);
  }

  for (const auto& k : lists.kotlin) {
    const KotlinRule* chosen = nullptr;
    bool exact = false;
    for (const auto& r : rules.kotlin) {
      if (rule(r.from) <= k && k <= rule(r.to)) {
        chosen = &r;
        exact = true;
        break;
      }
    }
    if (!chosen) {
      for (const auto& r : rules.kotlin) {
        core::SemVer from = rule(r.from);
        if (from.major == k.major && from.minor == k.minor) {
          chosen = &r;
          break;
        }
      }
    }
    if (!chosen) {
      gap = true;
      continue;
    }
    core::SemVer bytecode = rule(chosen->bytecode_min_agp);
    if (std::ranges::any_of(lists.agp, [&](const core::SemVer& a) { return a < bytecode; }))
      return "conflict: Kotlin " + k.to_string() + " bytecode requires AGP >= " + chosen->bytecode_min_agp;
    if (!exact) {
      gap = true;
      continue;
    }
    core::SemVer min_gradle = rule(chosen->min_gradle);
    core::SemVer min_agp = rule(chosen->min_agp);
    if (std::ranges::any_of(lists.gradle, [&](const core::SemVer& g) { return g < min_gradle; }) ||
        std::ranges::any_of(lists.agp, [&](const core::SemVer& a) { return a < min_agp; }))
      return "conflict: Kotlin " + k.to_string() + " requires Gradle >= " + chosen->min_gradle +
             ", AGP >= " + chosen->min_agp;
    core::SemVer max_gradle = rule(chosen->max_gradle);
    core::SemVer max_agp = rule(chosen->max_agp);
    if (std::ranges::any_of(lists.gradle, [&](const core::SemVer& g) { return g > max_gradle; }) ||
        std::ranges::any_of(lists.agp, [&](const core::SemVer& a) { return a > max_agp; }))
      gap = true;
  }

  for (const auto& g : lists.gradle) {
    for (const auto& j : lists.jdk) {
      if (g.major >= 9 && j.major < 17) return Verdict(kVerdictGradle9Jdk);
      auto min_gradle = rules.jdk.find(j.major);
      if (min_gradle == rules.jdk.end()) {
        gap = true;
        continue;
      }
      if (g < rule(min_gradle->second))
        return "conflict: JDK " + std::to_string(j.major) + " requires Gradle >= " + min_gradle->second;
    }
  }

  if (any_stale_or_future(rules)) return Verdict(kVerdictStaleRules);
  if (gap) return Verdict(kVerdictCoverageGap);
  return Verdict(rules.extended ? kVerdictVerifiedExtended : kVerdictVerified);
}

}  // namespace quillrake::compat
