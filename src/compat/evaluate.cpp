/*
 * Reads (key, value) rows into ReadRows, classing each by its key and parsing a version only for
 * the coupled tools, then judges a combination of them against the rules and puts the judgement in
 * words. judge_rows first records the pin gaps, then runs the AGP, Kotlin and Gradle–JDK checks in
 * that order and stops at the first conflict. Each check also sets lasting_gap on the shared
 * Judgement when the rules cannot decide a value. rules_cover and RuleBounds tell, row by row,
 * whether the rules hold an entry for it and where it falls among their bounds.
 */
#include "compat/evaluate.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ascii.hpp"
#include "core/versions.hpp"

namespace quillrake::compat {

namespace {

constexpr std::string_view kBuildConnection = "unsupported-build-connection";
constexpr std::string_view kKotlinAndroid = "applied-kotlin-android";

// Relies on the enum order: Agp, Gradle, Kotlin, Jdk and SdkLevel come first, so moving a kind
// across SdkLevel changes which rows get versions.
bool is_coupled(RowKind k) {
  return k <= RowKind::SdkLevel;
}

// An SDK level: an optional "+", then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_level(std::string_view text) {
  // "+34" and "34" both read as 34.
  if (text.starts_with('+')) text.remove_prefix(1);
  return core::parse_decimal(text);
}

// Any one stale or future provenance is enough to make verdict_of withhold a verified or gap line,
// though a conflict still comes first.
bool any_stale_or_future(const CompatibilityRules& rules) {
  return std::ranges::any_of(rules.provenances,
                             [](const report::Provenance& p) { return p.stale || p.future; });
}

// The rows of one combination. The version lists of the tools are the rows of that kind whose
// value reads, in row order; they are walked in place, as a combination holds only a few rows.
class Combination {
 public:
  // Only borrows the pointers, so the rows must outlive the Combination.
  explicit Combination(std::span<const ReadRow* const> rows) : rows_(rows) {}

  std::span<const ReadRow* const> rows() const { return rows_; }

  template <class F>
  bool any_version(RowKind kind, F&& pred) const {
    for (const ReadRow* r : rows_)
      if (r->kind == kind && r->version && pred(*r->version)) return true;
    return false;
  }
  bool has_version(RowKind kind) const {
    return any_version(kind, [](const core::SemVer&) { return true; });
  }
  bool any_below(RowKind kind, const core::SemVer& bound) const {
    return any_version(kind, [&](const core::SemVer& v) { return v < bound; });
  }
  bool any_above(RowKind kind, const core::SemVer& bound) const {
    return any_version(kind, [&](const core::SemVer& v) { return v > bound; });
  }
  // Unlike has_version, this counts a row even when its value did not read.
  bool has_row(RowKind kind) const {
    return std::ranges::any_of(rows_, [&](const ReadRow* r) { return r->kind == kind; });
  }

 private:
  std::span<const ReadRow* const> rows_;
};

// The gaps the rules cannot decide: a missing Gradle or JDK pin, an Android project without an AGP
// pin, a value that does not read, or a build the scan could not follow.
void note_pin_gaps(const Combination& c, Judgement& j) {
  // AGP is needed only for an Android project: rows with just Gradle 8.7 and JDK 17 leave
  // needs_agp false.
  j.needs_agp =
      !c.has_version(RowKind::Agp) && (c.has_row(RowKind::SdkLevel) || c.has_row(RowKind::KotlinAndroid));
  j.needs_gradle = !c.has_version(RowKind::Gradle);
  j.needs_jdk = !c.has_version(RowKind::Jdk);
  // A Gradle row whose value does not read sets needs_gradle but not no_gradle_row, so the verdict
  // does not ask for a pin that is already there.
  j.no_agp_row = j.needs_agp && !c.has_row(RowKind::Agp);
  j.no_gradle_row = j.needs_gradle && !c.has_row(RowKind::Gradle);
  j.no_jdk_row = j.needs_jdk && !c.has_row(RowKind::Jdk);
  for (const ReadRow* r : c.rows()) {
    // An unreadable coupled value, or any build connection, is a gap that no further row can
    // close.
    if ((is_coupled(r->kind) && !r->version) || r->kind == RowKind::BuildConnection) j.lasting_gap = true;
  }
}

// The Gradle and JDK floors of the AGP line.
std::optional<Verdict> agp_line_conflict(const core::SemVer& agp, const Combination& c,
                                         const CompatibilityRules& rules, Judgement& j) {
  // The line is the (major, minor) pair: AGP 8.5.2 looks up {8, 5}. A line missing from the rules
  // gives no conflict, only a lasting gap.
  auto found = rules.versions.agp.find({agp.major, agp.minor});
  if (found == rules.versions.agp.end()) {
    j.lasting_gap = true;
    return std::nullopt;
  }
  const RuleVersions::Agp& r = found->second;
  if (c.any_below(RowKind::Gradle, r.min_gradle)) {
    const std::string line = std::to_string(agp.major) + "." + std::to_string(agp.minor);
    // The wording is the rule's own text, found under the line written as "8.5", so the text table
    // and the version table must hold the same lines.
    return "conflict: AGP " + agp.to_string() + " requires Gradle >= " + rules.agp.at(line).min_gradle;
  }
  // The JDK is compared by its major alone: JDK 11.0.2 under a floor of 17 conflicts.
  if (c.any_version(RowKind::Jdk, [&](const core::SemVer& v) { return v.major < r.min_jdk; }))
    return "conflict: AGP " + agp.to_string() + " requires JDK >= " + std::to_string(r.min_jdk);
  return std::nullopt;
}

// The AGP floor of every compile or target SDK level; levels up to 33 need no rule.
std::optional<Verdict> sdk_level_conflict(const core::SemVer& agp, const Combination& c,
                                          const CompatibilityRules& rules, Judgement& j) {
  for (const ReadRow* row : c.rows()) {
    if (row->kind != RowKind::SdkLevel) continue;
    auto level = parse_level(row->value);
    if (!level) {
      j.lasting_gap = true;
      continue;
    }
    // Levels 1 to 33 are accepted without a rule. A level of 0, or one above 33 that is missing
    // from the table, leaves a lasting gap.
    if (*level >= 1 && *level <= 33) continue;
    auto min_agp = rules.versions.sdk.find(*level);
    if (min_agp == rules.versions.sdk.end()) {
      j.lasting_gap = true;
      continue;
    }
    // The message quotes the row's key and value as written, for example "android.compileSdk 35".
    if (agp < min_agp->second)
      return "conflict: " + std::string(row->key) + " " + std::string(row->value) +
             " requires AGP >= " + rules.sdk.at(*level);
  }
  return std::nullopt;
}

std::optional<Verdict> agp_conflict(const Combination& c, const CompatibilityRules& rules, Judgement& j) {
  const bool kotlin_android = c.has_row(RowKind::KotlinAndroid);
  // Each AGP row in turn runs the line floors, then the SDK floors, then the AGP 9 check, and the
  // first conflict found is returned.
  for (const ReadRow* row : c.rows()) {
    if (row->kind != RowKind::Agp || !row->version) continue;
    const core::SemVer& a = *row->version;
    if (auto conflict = agp_line_conflict(a, c, rules, j)) return conflict;
    if (auto conflict = sdk_level_conflict(a, c, rules, j)) return conflict;
    // The AGP 9 conflict is reported only after that AGP's Gradle, JDK and SDK floors have passed.
    if (a.major >= 9 && kotlin_android) return Verdict(kVerdictAgp9BuiltInKotlin);
  }
  return std::nullopt;
}

// The rule whose range holds the Kotlin version (exact), else the first rule of its minor line.
struct KotlinRuleChoice {
  std::size_t index = 0;
  bool found = false;
  bool exact = false;
};

// The exact pass runs over all the rules before any line match is tried. For example, with one
// rule for 2.0.0 to 2.0.10, Kotlin 2.0.21 finds no exact rule and falls back to that rule by its
// 2.0 line.
KotlinRuleChoice choose_kotlin_rule(const core::SemVer& kotlin, const CompatibilityRules& rules) {
  const auto& all = rules.versions.kotlin;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Both ends of the range are inclusive.
    if (all[i].from <= kotlin && kotlin <= all[i].to) return {i, true, true};
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].from.major == kotlin.major && all[i].from.minor == kotlin.minor) return {i, true, false};
  }
  return {};
}

// The bytecode floor holds for the whole minor line; the Gradle and AGP range only for an exact rule.
std::optional<Verdict> kotlin_conflict(const Combination& c, const CompatibilityRules& rules, Judgement& j) {
  for (const ReadRow* row : c.rows()) {
    if (row->kind != RowKind::Kotlin || !row->version) continue;
    const core::SemVer& k = *row->version;
    const KotlinRuleChoice choice = choose_kotlin_rule(k, rules);
    if (!choice.found) {
      j.lasting_gap = true;
      continue;
    }
    const RuleVersions::Kotlin& r = rules.versions.kotlin[choice.index];
    // rules.kotlin and rules.versions.kotlin are indexed in parallel, so the text for a rule sits
    // at the same index as its versions.
    const KotlinRule& text = rules.kotlin[choice.index];
    // The bytecode floor is checked even when the rule matched only by line.
    if (c.any_below(RowKind::Agp, r.bytecode_min_agp))
      return "conflict: Kotlin " + k.to_string() + " bytecode requires AGP >= " + text.bytecode_min_agp;
    // With a line-only match, the Gradle and AGP range is not checked, and the combination can at
    // best be unverified.
    if (!choice.exact) {
      j.lasting_gap = true;
      continue;
    }
    if (c.any_below(RowKind::Gradle, r.min_gradle) || c.any_below(RowKind::Agp, r.min_agp))
      return "conflict: Kotlin " + k.to_string() + " requires Gradle >= " + text.min_gradle +
             ", AGP >= " + text.min_agp;
    // A version above a rule's maximum is not a conflict, only a gap.
    if (c.any_above(RowKind::Gradle, r.max_gradle) || c.any_above(RowKind::Agp, r.max_agp))
      j.lasting_gap = true;
  }
  return std::nullopt;
}

// Gradle 9 needs JDK 17; every JDK major has its Gradle floor.
std::optional<Verdict> gradle_jdk_conflict(const Combination& c, const CompatibilityRules& rules,
                                           Judgement& j) {
  // Every Gradle row is paired with every JDK row.
  for (const ReadRow* g_row : c.rows()) {
    if (g_row->kind != RowKind::Gradle || !g_row->version) continue;
    const core::SemVer& g = *g_row->version;
    for (const ReadRow* j_row : c.rows()) {
      if (j_row->kind != RowKind::Jdk || !j_row->version) continue;
      const std::uint64_t major = j_row->version->major;
      // This runs before the table lookup, so Gradle 9.0.0 with JDK 11 conflicts even when the
      // table has no row for JDK 11.
      if (g.major >= 9 && major < 17) return Verdict(kVerdictGradle9Jdk);
      auto min_gradle = rules.versions.jdk.find(major);
      if (min_gradle == rules.versions.jdk.end()) {
        j.lasting_gap = true;
        continue;
      }
      // For example, if JDK 21's floor is 8.5, then Gradle 8.4.1 conflicts, quoting the floor's
      // text as written.
      if (g < min_gradle->second)
        return "conflict: JDK " + std::to_string(major) + " requires Gradle >= " + rules.jdk.at(major);
    }
  }
  return std::nullopt;
}

// The gap line; when a pin is missing, the tools whose pins are missing, so that the user knows
// what to add.
Verdict coverage_gap_verdict(const Judgement& j) {
  // The tools are listed in a fixed order: AGP, Gradle, JDK.
  std::vector<std::string_view> missing;
  if (j.no_agp_row) missing.push_back("AGP");
  if (j.no_gradle_row) missing.push_back("Gradle");
  if (j.no_jdk_row) missing.push_back("JDK");
  Verdict v(kVerdictCoverageGap);
  // When the gap comes only from unreadable values or uncovered versions, the line names no pins.
  // With no Gradle and no JDK rows it ends "; missing pins: Gradle, JDK".
  if (missing.empty()) return v;
  v += missing.size() == 1 ? "; missing pin: " : "; missing pins: ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) v += ", ";
    v += missing[i];
  }
  return v;
}

}  // namespace

std::optional<core::SemVer> parse_tool_version(std::string_view text) {
  // For example, "v8.7" becomes "8.7.0" before parsing.
  auto version = core::parse_semver(core::pad_to_three(core::strip_leading_v(text)));
  if (!version) return std::nullopt;
  return *version;
}

// Keys match exactly, apart from the "org.jetbrains.kotlin." prefix, so "org.jetbrains.kotlin.jvm"
// reads as Kotlin. Unknown keys are Other, and the checks ignore them.
RowKind row_kind(std::string_view key) {
  if (key == "com.android.library" || key == "com.android.application" ||
      key == "com.android.tools.build:gradle")
    return RowKind::Agp;
  if (key == "gradle") return RowKind::Gradle;
  if (key == "org.jetbrains.kotlin:kotlin-gradle-plugin" || key.starts_with("org.jetbrains.kotlin."))
    return RowKind::Kotlin;
  if (key == "jdk") return RowKind::Jdk;
  if (key == "android.targetSdk" || key == "android.compileSdk") return RowKind::SdkLevel;
  if (key == kBuildConnection) return RowKind::BuildConnection;
  if (key == kKotlinAndroid) return RowKind::KotlinAndroid;
  return RowKind::Other;
}

ReadRow read_row(std::string_view key, std::string_view value) {
  ReadRow row{key, value, row_kind(key), std::nullopt};
  // Rows that are not coupled never carry a version, even if their value reads as one.
  if (is_coupled(row.kind)) row.version = parse_tool_version(value);
  return row;
}

ReadRow read_row(std::string_view key, std::string_view value, const std::optional<core::SemVer>& version) {
  ReadRow row{key, value, row_kind(key), std::nullopt};
  // For rows that are not coupled, the given version is dropped.
  if (is_coupled(row.kind)) row.version = version;
  return row;
}

Judgement judge_rows(std::span<const ReadRow* const> rows, const CompatibilityRules& rules) {
  const Combination combination(rows);
  Judgement j;
  // Gaps are noted before the checks run. Each later check runs only when no conflict has been
  // found, so after a conflict the lasting_gap flag may be incomplete.
  note_pin_gaps(combination, j);
  j.conflict = agp_conflict(combination, rules, j);
  if (!j.conflict) j.conflict = kotlin_conflict(combination, rules, j);
  if (!j.conflict) j.conflict = gradle_jdk_conflict(combination, rules, j);
  return j;
}

Verdict verdict_of(const Judgement& judgement, const CompatibilityRules& rules) {
  // The order of precedence: a conflict, then stale rules, then a gap, then verified.
  if (judgement.conflict) return *judgement.conflict;
  if (any_stale_or_future(rules)) return Verdict(kVerdictStaleRules);
  if (judgement.gap()) return coverage_gap_verdict(judgement);
  // The extended flag chooses only the wording of the verified line.
  return Verdict(rules.extended ? kVerdictVerifiedExtended : kVerdictVerified);
}

bool rules_cover(const ReadRow& row, const CompatibilityRules& rules) {
  const RuleVersions& v = rules.versions;
  switch (row.kind) {
    case RowKind::Agp:
      // An AGP row is covered by its line, so 8.5.2 counts as covered whenever the 8.5 line has a
      // rule.
      return row.version && v.agp.contains({row.version->major, row.version->minor});
    case RowKind::Kotlin:
      // A Kotlin version that matches a rule only by its line counts as not covered.
      return row.version && choose_kotlin_rule(*row.version, rules).exact;
    case RowKind::Jdk:
      return row.version && v.jdk.contains(row.version->major);
    case RowKind::Gradle:
      return row.version.has_value();
    case RowKind::SdkLevel: {
      auto level = parse_level(row.value);
      // The value must read both as a tool version and as a level: "34" passes both checks and
      // counts as covered when the SDK table holds 34.
      return row.version && level && ((*level >= 1 && *level <= 33) || v.sdk.contains(*level));
    }
    default:
      return true;
  }
}

// AGP bounds come from the SDK floors and the Kotlin ranges; Gradle bounds from the AGP floors,
// the JDK floors and the Kotlin ranges; Kotlin bounds from the ends of the Kotlin ranges.
RuleBounds::RuleBounds(const CompatibilityRules& rules) {
  const RuleVersions& v = rules.versions;
  for (const auto& [line, agp] : v.agp) gradle_.push_back(agp.min_gradle);
  for (const auto& [level, min_agp] : v.sdk) agp_.push_back(min_agp);
  for (const auto& [major, min_gradle] : v.jdk) gradle_.push_back(min_gradle);
  for (const RuleVersions::Kotlin& k : v.kotlin) {
    agp_.insert(agp_.end(), {k.min_agp, k.max_agp, k.bytecode_min_agp});
    gradle_.insert(gradle_.end(), {k.min_gradle, k.max_gradle});
    kotlin_.insert(kotlin_.end(), {k.from, k.to});
  }
  // Sorting and removing repeats lets lower_bound in class_of count the bounds below a value.
  for (auto* bounds : {&agp_, &gradle_, &kotlin_}) {
    std::sort(bounds->begin(), bounds->end());
    bounds->erase(std::unique(bounds->begin(), bounds->end()), bounds->end());
  }
}

RuleClass RuleBounds::class_of(const ReadRow& row) const {
  RuleClass c;
  c.kind = row.kind;
  c.readable = row.version.has_value();
  // An SDK level is read from its text whether or not the text is a tool version.
  if (row.kind == RowKind::SdkLevel) c.level = std::string(row.value);
  // Unreadable rows, rows that are not coupled and SDK levels keep only kind, readable and level,
  // so all such rows of a kind with the same text are in one class.
  if (!row.version || !is_coupled(row.kind) || row.kind == RowKind::SdkLevel) return c;
  const core::SemVer& version = *row.version;
  c.major = version.major;
  const std::vector<core::SemVer>* bounds = nullptr;
  switch (row.kind) {
    case RowKind::Agp:
      c.minor = version.minor;  // the line
      bounds = &agp_;
      break;
    case RowKind::Kotlin:
      c.minor = version.minor;  // the line of a rule that only matches it by line
      bounds = &kotlin_;
      break;
    case RowKind::Gradle:
      bounds = &gradle_;
      break;
    default:  // a JDK is compared by its major number alone
      return c;
  }
  // With Gradle bounds {7.5.0, 8.4.0, 8.7.0}, version 8.4.0 gets position 1 and on_bound true,
  // while 8.5.0 gets position 2 and on_bound false.
  auto at = std::lower_bound(bounds->begin(), bounds->end(), version);
  c.position = static_cast<std::size_t>(at - bounds->begin());
  c.on_bound = at != bounds->end() && *at == version;
  return c;
}

Verdict evaluate_compatibility(std::span<const CompatibilityRow> rows, const CompatibilityRules& rules) {
  std::vector<ReadRow> read;
  read.reserve(rows.size());
  for (const auto& row : rows) read.push_back(read_row(row.key, row.value));
  // The pointers are taken only after read is full, since another push_back could move its
  // elements and leave earlier pointers dangling.
  std::vector<const ReadRow*> view;
  view.reserve(read.size());
  for (const auto& row : read) view.push_back(&row);
  return verdict_of(judge_rows(view, rules), rules);
}

}  // namespace quillrake::compat
