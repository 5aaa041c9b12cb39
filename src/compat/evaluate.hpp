// Judging one combination of coupled Gradle tools (Android Gradle Plugin, Kotlin Gradle plugin,
// Gradle, JDK, Android SDK levels) against the rules of the run. The verdict is one line whose
// beginning says everything a caller acts on: "conflict:", "unverified:" or "verified:".
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compat/rules.hpp"
#include "core/semver.hpp"

namespace quillrake::compat {

// One (key, value) pair of a combination; both texts are borrowed for the call.
struct CompatibilityRow {
  std::string_view key;
  std::string_view value;
};

using Verdict = std::string;

inline constexpr std::string_view kVerdictStaleRules =
    "unverified: compatibility rule verification date is stale or in the future";
inline constexpr std::string_view kVerdictCoverageGap =
    "unverified: missing tool pins or combination outside documented compatibility coverage";
inline constexpr std::string_view kVerdictVerifiedExtended =
    "verified: supported conditions checked against built-in and explicitly supplied rule data (extensions "
    "are "
    "user-reviewed, not independently authenticated)";
inline constexpr std::string_view kVerdictVerified =
    "verified: supported AGP/Gradle/Kotlin/JDK/SDK conditions checked";
inline constexpr std::string_view kVerdictAgp9BuiltInKotlin =
    "conflict: AGP 9 built-in Kotlin requires an explicit migration of external Kotlin Android plugins; "
    "automatic "
    "migration is unsupported";
inline constexpr std::string_view kVerdictGradle9Jdk = "conflict: Gradle 9 requires JDK >= 17";

// A declared tool version: leading "v"s dropped, padded to three parts; pre-release and build
// suffixes allowed.
std::optional<core::SemVer> parse_tool_version(std::string_view text);

// The first conflict of the rows, else an "unverified:" line when the rules are out of date or do
// not cover the combination, else a "verified:" line. Pure: same inputs, same verdict.
Verdict evaluate_compatibility(std::span<const CompatibilityRow> rows, const CompatibilityRules& rules);

// What a row is, by its key.
enum class RowKind : std::uint8_t {
  Agp,
  Gradle,
  Kotlin,
  Jdk,
  SdkLevel,
  BuildConnection,
  KotlinAndroid,
  Other
};
RowKind row_kind(std::string_view key);

// A row read once. The search judges the same few texts at every one of its steps, so it reads
// each of them once and hands the judge these instead of text.
struct ReadRow {
  std::string_view key;
  std::string_view value;
  RowKind kind = RowKind::Other;
  // The value as a tool version, for the coupled tools; none when it does not read as one.
  std::optional<core::SemVer> version;
};
ReadRow read_row(std::string_view key, std::string_view value);
// The same, for a value already read as a tool version (none when it does not read as one).
ReadRow read_row(std::string_view key, std::string_view value, const std::optional<core::SemVer>& version);

// The rows of a combination judged, before the verdict is put in words.
struct Judgement {
  // The first conflict; nothing else counts when there is one.
  std::optional<Verdict> conflict;
  // A coverage gap that no further row can close: a version the rules do not cover, a value that
  // does not read, a build connection the scan cannot follow.
  bool lasting_gap = false;
  // Coverage gaps that a row of that tool would close: no AGP beside SDK levels or an applied
  // Kotlin Android plugin, no Gradle, no JDK.
  bool needs_agp = false;
  bool needs_gradle = false;
  bool needs_jdk = false;
  // Of those, the tools without any row: a pin that is missing, not one that does not read.
  bool no_agp_row = false;
  bool no_gradle_row = false;
  bool no_jdk_row = false;

  bool gap() const { return lasting_gap || needs_agp || needs_gradle || needs_jdk; }
};
Judgement judge_rows(std::span<const ReadRow* const> rows, const CompatibilityRules& rules);
// The verdict line of a judgement: the conflict, else the date, else the gap, else verified. A gap
// that a missing pin leaves names the tools whose pins are missing.
Verdict verdict_of(const Judgement& judgement, const CompatibilityRules& rules);

// The rules hold an entry for the row's value: an AGP line, an exact Kotlin range, a JDK major, an
// SDK level above 33. Gradle versions have no table of their own and always count as covered, as
// do the rows of other kinds. A value that does not read is not covered.
bool rules_cover(const ReadRow& row, const CompatibilityRules& rules);

// Where a row's value falls among the rule bounds its tool is compared with. Two rows of one key
// whose classes are equal are judged alike in every combination: the evaluation compares a version
// only with those bounds, besides its major (and, for AGP and Kotlin, minor) number, so trying
// the highest version of a class tells everything the lower ones would.
struct RuleClass {
  RowKind kind = RowKind::Other;
  bool readable = false;
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::size_t position = 0;  // the number of bounds below the value
  bool on_bound = false;     // the value equals the next bound
  std::string level;         // an SDK level, as written

  friend auto operator<=>(const RuleClass&, const RuleClass&) = default;
};

// The bounds of the rules of one run, by tool, read once.
class RuleBounds {
 public:
  explicit RuleBounds(const CompatibilityRules& rules);
  RuleClass class_of(const ReadRow& row) const;

 private:
  std::vector<core::SemVer> agp_, gradle_, kotlin_;  // each sorted, without repetition
};

}  // namespace quillrake::compat
