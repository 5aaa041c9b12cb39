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
    if (!core::is_digit(c)) return std::nullopt;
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

// The rows of a combination, read: the coupled tools' versions by kind, and what else the rows say.
struct Combination {
  std::span<const CompatibilityRow> rows;
  std::vector<core::SemVer> agp, gradle, kotlin, jdk;
  bool value_unreadable = false;
  bool has_sdk_or_kotlin_android = false;
  bool has_build_connection = false;
  bool has_kotlin_android = false;
};

Combination read_combination(std::span<const CompatibilityRow> rows) {
  Combination combination;
  combination.rows = rows;
  for (const auto& row : rows) {
    KeyClass c = classify(row.key);
    if (c == KeyClass::SdkLevel || c == KeyClass::KotlinAndroid) combination.has_sdk_or_kotlin_android = true;
    if (c == KeyClass::BuildConnection) combination.has_build_connection = true;
    if (c == KeyClass::KotlinAndroid) combination.has_kotlin_android = true;
    if (!is_coupled(c)) continue;
    auto version = parse_tool_version(row.value);
    if (!version) {
      combination.value_unreadable = true;
      continue;
    }
    switch (c) {
      case KeyClass::Agp:
        combination.agp.push_back(std::move(*version));
        break;
      case KeyClass::Gradle:
        combination.gradle.push_back(std::move(*version));
        break;
      case KeyClass::Kotlin:
        combination.kotlin.push_back(std::move(*version));
        break;
      case KeyClass::Jdk:
        combination.jdk.push_back(std::move(*version));
        break;
      default:
        break;  // SDK levels are read as numbers where they are checked
    }
  }
  return combination;
}

// Gaps the rules cannot close: a missing Gradle or JDK pin, an Android project without an AGP pin,
// a value that does not read, or a build the scan could not follow.
bool has_pin_gap(const Combination& c) {
  return (c.agp.empty() && c.has_sdk_or_kotlin_android) || c.value_unreadable || c.gradle.empty() ||
         c.jdk.empty() || c.has_build_connection;
}

bool any_below(const std::vector<core::SemVer>& versions, const core::SemVer& bound) {
  return std::ranges::any_of(versions, [&](const core::SemVer& v) { return v < bound; });
}

bool any_above(const std::vector<core::SemVer>& versions, const core::SemVer& bound) {
  return std::ranges::any_of(versions, [&](const core::SemVer& v) { return v > bound; });
}

// The Gradle and JDK floors of the AGP line.
std::optional<Verdict> agp_line_conflict(const core::SemVer& agp, const Combination& c,
                                         const CompatibilityRules& rules, bool& gap) {
  std::string line = std::to_string(agp.major) + "." + std::to_string(agp.minor);
  auto found = rules.agp.find(line);
  if (found == rules.agp.end()) {
    gap = true;
    return std::nullopt;
  }
  const AgpRule& r = found->second;
  if (any_below(c.gradle, rule(r.min_gradle)))
    return "conflict: AGP " + agp.to_string() + " requires Gradle >= " + r.min_gradle;
  if (std::ranges::any_of(c.jdk, [&](const core::SemVer& j) { return j.major < r.min_jdk; }))
    return "conflict: AGP " + agp.to_string() + " requires JDK >= " + std::to_string(r.min_jdk);
  return std::nullopt;
}

// The AGP floor of every compile or target SDK level; levels up to 33 need no rule.
std::optional<Verdict> sdk_level_conflict(const core::SemVer& agp, const Combination& c,
                                          const CompatibilityRules& rules, bool& gap) {
  for (const auto& row : c.rows) {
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
    if (agp < rule(min_agp->second))
      return "conflict: " + std::string(row.key) + " " + std::string(row.value) +
             " requires AGP >= " + min_agp->second;
  }
  return std::nullopt;
}

std::optional<Verdict> agp_conflict(const Combination& c, const CompatibilityRules& rules, bool& gap) {
  for (const auto& a : c.agp) {
    if (auto conflict = agp_line_conflict(a, c, rules, gap)) return conflict;
    if (auto conflict = sdk_level_conflict(a, c, rules, gap)) return conflict;
    if (a.major >= 9 && c.has_kotlin_android) return Verdict(kVerdictAgp9BuiltInKotlin);
  }
  return std::nullopt;
}

// The rule whose range holds the Kotlin version (exact), else the first rule of its minor line.
struct KotlinRuleChoice {
  const KotlinRule* rule = nullptr;
  bool exact = false;
};

KotlinRuleChoice choose_kotlin_rule(const core::SemVer& kotlin, const CompatibilityRules& rules) {
  for (const auto& r : rules.kotlin) {
    if (rule(r.from) <= kotlin && kotlin <= rule(r.to)) return {&r, true};
  }
  for (const auto& r : rules.kotlin) {
    core::SemVer from = rule(r.from);
    if (from.major == kotlin.major && from.minor == kotlin.minor) return {&r, false};
  }
  return {};
}

// The bytecode floor holds for the whole minor line; the Gradle and AGP range only for an exact rule.
std::optional<Verdict> kotlin_conflict(const Combination& c, const CompatibilityRules& rules, bool& gap) {
  for (const auto& k : c.kotlin) {
    auto [chosen, exact] = choose_kotlin_rule(k, rules);
    if (!chosen) {
      gap = true;
      continue;
    }
    if (any_below(c.agp, rule(chosen->bytecode_min_agp)))
      return "conflict: Kotlin " + k.to_string() + " bytecode requires AGP >= " + chosen->bytecode_min_agp;
    if (!exact) {
      gap = true;
      continue;
    }
    if (any_below(c.gradle, rule(chosen->min_gradle)) || any_below(c.agp, rule(chosen->min_agp)))
      return "conflict: Kotlin " + k.to_string() + " requires Gradle >= " + chosen->min_gradle +
             ", AGP >= " + chosen->min_agp;
    if (any_above(c.gradle, rule(chosen->max_gradle)) || any_above(c.agp, rule(chosen->max_agp))) gap = true;
  }
  return std::nullopt;
}

// Gradle 9 needs JDK 17; every JDK major has its Gradle floor.
std::optional<Verdict> gradle_jdk_conflict(const Combination& c, const CompatibilityRules& rules, bool& gap) {
  for (const auto& g : c.gradle) {
    for (const auto& j : c.jdk) {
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
  return std::nullopt;
}

}  // namespace

std::optional<core::SemVer> parse_tool_version(std::string_view text) {
  auto version = core::parse_semver(core::pad_to_three(core::strip_leading_v(text)));
  if (!version) return std::nullopt;
  return *version;
}

Verdict evaluate_compatibility(std::span<const CompatibilityRow> rows, const CompatibilityRules& rules) {
  const Combination combination = read_combination(rows);
  bool gap = has_pin_gap(combination);
  if (auto conflict = agp_conflict(combination, rules, gap)) return *conflict;
  if (auto conflict = kotlin_conflict(combination, rules, gap)) return *conflict;
  if (auto conflict = gradle_jdk_conflict(combination, rules, gap)) return *conflict;
  if (any_stale_or_future(rules)) return Verdict(kVerdictStaleRules);
  if (gap) return Verdict(kVerdictCoverageGap);
  return Verdict(rules.extended ? kVerdictVerifiedExtended : kVerdictVerified);
}

}  // namespace quillrake::compat
