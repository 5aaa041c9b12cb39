// Compatibility rule documents: the tables that say which Android Gradle Plugin, Kotlin Gradle
// plugin, Gradle, JDK and Android SDK levels work together. One document is built into the program;
// the user may add one more with --compatibility-file, which can extend the tables but never change
// a built-in condition.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/semver.hpp"
#include "report/report.hpp"

namespace quillrake::compat {

// Requirements of one Android Gradle Plugin line ("8.10").
struct AgpRule {
  std::string min_gradle;
  std::uint64_t min_jdk = 0;

  friend bool operator==(const AgpRule&, const AgpRule&) = default;
};

// Requirements of one closed range of Kotlin Gradle plugin versions.
struct KotlinRule {
  std::string from;
  std::string to;
  std::string min_gradle;
  std::string max_gradle;  // highest Gradle version the documentation covers
  std::string min_agp;
  std::string max_agp;           // highest AGP version the documentation covers
  std::string bytecode_min_agp;  // lowest AGP able to read the plugin's bytecode
};

// Ordered by the bytes of the line text.
using AgpRuleTable = std::map<std::string, AgpRule>;
// API level or JDK major -> minimum version text, ordered numerically.
using NumericRuleTable = std::map<std::uint64_t, std::string>;

// One decoded rule document, before validation.
struct Rules {
  std::uint32_t schema_version = 0;
  std::string verified_at;
  std::vector<std::string> sources;
  AgpRuleTable agp;
  NumericRuleTable sdk;  // API level -> minimum AGP
  NumericRuleTable jdk;  // JDK major -> minimum Gradle
  std::vector<KotlinRule> kotlin;
};

// The version texts of the rule tables, read once: an evaluation compares against them at every
// step of a search. The texts themselves stay in the tables, for the verdicts that quote them.
struct RuleVersions {
  struct Agp {
    core::SemVer min_gradle;
    std::uint64_t min_jdk = 0;
  };
  struct Kotlin {
    core::SemVer from, to, min_gradle, max_gradle, min_agp, max_agp, bytecode_min_agp;
  };
  // By the (major, minor) of the line: line texts are validated as exactly "major.minor".
  std::map<std::pair<std::uint64_t, std::uint64_t>, Agp> agp;
  std::map<std::uint64_t, core::SemVer> sdk;  // API level -> minimum AGP
  std::map<std::uint64_t, core::SemVer> jdk;  // JDK major -> minimum Gradle
  std::vector<Kotlin> kotlin;                 // in the order of the Kotlin rules
};

// The rules of one run: the built-in document with the extension merged into it. Read-only once
// loaded.
struct CompatibilityRules {
  std::uint32_t schema_version = 0;
  std::string verified_at;
  std::vector<std::string> sources;
  AgpRuleTable agp;
  NumericRuleTable sdk;
  NumericRuleTable jdk;
  std::vector<KotlinRule> kotlin;
  // One per document: the built-in one first, then the extension's.
  std::vector<report::Provenance> provenances;
  // An extension document was merged, even one that added nothing.
  bool extended = false;
  // The tables above, read; made by the loader, so that they always agree.
  RuleVersions versions;
};

inline constexpr std::string_view kRulesLabel = "compatibility rules";
inline constexpr std::uintmax_t kRuleFileMaxBytes = 1024 * 1024;

inline constexpr std::string_view kInvalidRuleDocument = "invalid rule document";
inline constexpr std::string_view kRuleHeaderRequired =
    "schema 1, verification date and official source URLs required";
inline constexpr std::string_view kInvalidRuleBounds = "invalid versions or inverted compatibility bounds";
inline constexpr std::string_view kOverlappingKotlinRanges = "overlapping Kotlin ranges";
inline constexpr std::string_view kRuleFileTooLarge = "file exceeds size limit";
inline constexpr std::string_view kCannotReplaceBuiltIn = "extension cannot replace built-in conditions";
inline constexpr std::string_view kKotlinCannotReplaceBuiltIn =
    "overlapping Kotlin rule cannot replace built-in conditions";

// A version text of a rule: after padding to three parts, a semantic version with neither
// pre-release nor build suffix.
std::optional<core::SemVer> parse_rule_version(std::string_view text);

// The closed version ranges of the two rules share a version. Both rules must hold rule versions.
bool kotlin_ranges_overlap(const KotlinRule& a, const KotlinRule& b);
// All seven texts are byte-for-byte equal (8.0 and 8.0.0 are different conditions).
bool kotlin_rule_eq(const KotlinRule& a, const KotlinRule& b);

// The versions of the validated tables of `rules`.
RuleVersions read_rule_versions(const CompatibilityRules& rules);

// Reads one document strictly; the error text is the reader's, for diagnosis only.
[[nodiscard]] std::expected<Rules, std::string> decode_rule_document(std::string_view text);

// Reads and checks one document; its one provenance is dated against `today` (a day number).
[[nodiscard]] std::expected<CompatibilityRules, core::CoreError> validate_rule_document(
    std::string_view bytes, std::int64_t today);

// Adds the extension's entries; a key already present must carry the same text.
[[nodiscard]] std::expected<void, core::CoreError> merge_numeric_rule_table(
    NumericRuleTable& current, const NumericRuleTable& extension);

// The rules of one run: the built-in document, extended by the document at `path` when one is
// given (the caller resolves relative paths). An unreadable file fails with "failed to read
// compatibility rules {path}: {system's reason}", everything else with "compatibility rules {path}:
// {reason}" (CoreError::Failure), and nothing of a failed extension is kept.
[[nodiscard]] std::expected<CompatibilityRules, core::CoreError> load_compatibility_rules(
    const std::optional<std::filesystem::path>& path, std::int64_t today);
[[nodiscard]] std::expected<CompatibilityRules, core::CoreError> load_compatibility_rules(
    const std::optional<std::filesystem::path>& path);

}  // namespace quillrake::compat
