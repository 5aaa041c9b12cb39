/*
 * Tests for evaluate_compatibility, which reads the name and version rows pinned in a build and
 * returns one verdict string: verified, a coverage gap that may name missing Gradle, JDK or AGP
 * pins, stale rules, or a conflict naming the broken requirement. The built-in rules are loaded
 * once against a fixed current day, and the evaluate helper turns string pairs into
 * CompatibilityRow values before each call. Further tests cover how parse_tool_version reads
 * version text and how rule age, extensions and a stale provenance change the verdict.
 */
#include "compat/evaluate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/provenance.hpp"

namespace quillrake::compat {
namespace {

// A fixed day for loading the rules keeps the verdicts independent of when the tests run; the
// dereference assumes the day parses.
const std::int64_t kCurrent = *parse_gregorian_day("2026-10-11");

const CompatibilityRules& builtin() {
  // Function-local static, so the rules are loaded once, on first use, after kCurrent has been
  // initialised.
  static const CompatibilityRules rules = *load_compatibility_rules(std::nullopt, kCurrent);
  return rules;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// Converts the pairs into CompatibilityRow values in row order, since with several AGP rows each
// one is checked in that order.
Verdict evaluate(const Rows& rows, const CompatibilityRules& rules = builtin()) {
  std::vector<CompatibilityRow> view;
  for (const auto& [key, value] : rows) view.push_back({key, value});
  return evaluate_compatibility(view, rules);
}

// Expected verdicts are built from the library's own verdict constants, so only the appended
// missing-pin details are spelled out here.
const std::string kGap(kVerdictCoverageGap);
// A gap that a missing pin leaves names the tools whose pins are missing.
const std::string kNoAgp = kGap + "; missing pin: AGP";
const std::string kNoGradle = kGap + "; missing pin: Gradle";
const std::string kNoJdk = kGap + "; missing pin: JDK";
const std::string kOk(kVerdictVerified);
const std::string kStale(kVerdictStaleRules);

// parse_tool_version pads missing components with zeros, keeps a pre-release suffix after them,
// and drops a lowercase v prefix even when doubled; a capital V, a wildcard, a word or a prefixed
// name like android-35 yields no version.
TEST(ToolVersion, Readings) {
  EXPECT_EQ(parse_tool_version("8.5")->to_string(), "8.5.0");
  EXPECT_EQ(parse_tool_version("vv2.1")->to_string(), "2.1.0");
  EXPECT_EQ(parse_tool_version("8.7-rc-1")->to_string(), "8.7.0-rc-1");
  // A value of 1.8 keeps major 1 rather than being remapped, which is why JDK 1.8 with Gradle 8.7
  // later gives a gap.
  EXPECT_EQ(parse_tool_version("1.8")->major, 1u);
  for (std::string_view bad : {"latest.release", "8.+", "", "V8.0", "android-35"})
    EXPECT_FALSE(parse_tool_version(bad)) << bad;
}

// Empty rows name Gradle and JDK as missing but not AGP; AGP is named only when an SDK row or an
// applied Kotlin Android plugin needs it, as the kNoAgp cases show.
TEST(Evaluate, VerdictsOfCombinations) {
  struct Case {
    Rows rows;
    std::string verdict;
  };
  // A conflict outranks a gap: +35 cannot be read as a tool version yet still counts as level 35
  // and conflicts with AGP 8.0.0. When every value is readable but falls outside what the rules
  // list, such as target SDK 38 or an unlisted AGP line, the result is a gap rather than verified.
  // One unmet requirement among several is enough: Kotlin 2.1.0 on Gradle 7.5 lists both its
  // Gradle and AGP minimums.
  const std::vector<Case> cases = {
      {{}, kGap + "; missing pins: Gradle, JDK"},
      {{{"gradle", "8.7"}, {"jdk", "17"}, {"com.android.library", "8.5.0"}}, kOk},
      {{{"gradle", "8.6"}, {"jdk", "17"}, {"com.android.library", "8.5.0"}},
       "conflict: AGP 8.5.0 requires Gradle >= 8.7"},
      // declared versions are shown in their padded form, rule texts as written
      {{{"gradle", "8.6"}, {"jdk", "17"}, {"com.android.application", "8.5"}},
       "conflict: AGP 8.5.0 requires Gradle >= 8.7"},
      {{{"gradle", "8.7"}, {"jdk", "11"}, {"com.android.tools.build:gradle", "8.5.0"}},
       "conflict: AGP 8.5.0 requires JDK >= 17"},
      // SDK levels
      {{{"com.android.library", "8.0.0"}, {"gradle", "8.0"}, {"jdk", "17"}, {"android.compileSdk", "34"}},
       "conflict: android.compileSdk 34 requires AGP >= 8.1.1"},
      {{{"com.android.library", "8.0.0"}, {"gradle", "8.0"}, {"jdk", "17"}, {"android.targetSdk", "33"}},
       kOk},
      {{{"com.android.library", "8.0.0"}, {"gradle", "8.0"}, {"jdk", "17"}, {"android.targetSdk", "38"}},
       kGap},
      {{{"com.android.library", "8.0.0"}, {"gradle", "8.0"}, {"jdk", "17"}, {"android.targetSdk", "35.0"}},
       kGap},
      {{{"com.android.library", "8.0.0"},
        {"gradle", "8.0"},
        {"jdk", "17"},
        {"android.targetSdk", "android-35"}},
       kGap},
      {{{"com.android.library", "8.0.0"}, {"gradle", "8.0"}, {"jdk", "17"}, {"android.targetSdk", "0"}},
       kGap},
      {{{"com.android.library", "8.0.0"}, {"gradle", "8.0"}, {"jdk", "17"}, {"android.targetSdk", ""}}, kGap},
      {{{"com.android.library", "8.0.0"},
        {"gradle", "8.0"},
        {"jdk", "17"},
        {"android.targetSdk", "99999999999999999999"}},
       kGap},
      // "+35" is no tool version (a gap) but still the level 35
      {{{"com.android.library", "8.0.0"}, {"gradle", "8.0"}, {"jdk", "17"}, {"android.compileSdk", "+35"}},
       "conflict: android.compileSdk +35 requires AGP >= 8.6.0"},
      {{{"com.android.library", "8.6.0"}, {"gradle", "8.7"}, {"jdk", "17"}, {"android.compileSdk", "+35"}},
       kGap},
      // an SDK row without any AGP
      {{{"gradle", "8.7"}, {"jdk", "17"}, {"android.compileSdk", "34"}}, kNoAgp},
      // AGP 9 and external Kotlin Android plugins
      {{{"com.android.application", "9.0.0"},
        {"gradle", "9.1.0"},
        {"jdk", "17"},
        {"applied-kotlin-android", "org.jetbrains.kotlin.android"}},
       std::string(kVerdictAgp9BuiltInKotlin)},
      {{{"com.android.application", "8.13.0"},
        {"gradle", "8.13"},
        {"jdk", "17"},
        {"applied-kotlin-android", "org.jetbrains.kotlin.android"}},
       kOk},
      {{{"gradle", "9.1.0"}, {"jdk", "17"}, {"applied-kotlin-android", "org.jetbrains.kotlin.android"}},
       kNoAgp},
      // AGP lines the rules do not list: a gap, but SDK rows still count
      {{{"com.android.library", "7.4.2"}, {"gradle", "8.7"}, {"jdk", "17"}}, kGap},
      {{{"com.android.library", "9.5.0"}, {"gradle", "9.7.0"}, {"jdk", "17"}}, kGap},
      {{{"com.android.library", "7.4.2"}, {"gradle", "8.7"}, {"jdk", "17"}, {"android.compileSdk", "34"}},
       "conflict: android.compileSdk 34 requires AGP >= 8.1.1"},
      // Kotlin
      {{{"org.jetbrains.kotlin:kotlin-gradle-plugin", "2.0.15"},
        {"com.android.library", "8.3.0"},
        {"gradle", "8.4"},
        {"jdk", "17"}},
       "conflict: Kotlin 2.0.15 bytecode requires AGP >= 8.5"},
      {{{"org.jetbrains.kotlin.android", "2.0.15"},
        {"com.android.library", "8.5.0"},
        {"gradle", "8.7"},
        {"jdk", "17"}},
       kGap},
      {{{"org.jetbrains.kotlin.jvm", "2.5.0"}, {"gradle", "8.7"}, {"jdk", "17"}}, kGap},
      {{{"org.jetbrains.kotlin.jvm", "1.8.0"}, {"gradle", "8.7"}, {"jdk", "17"}}, kGap},
      {{{"org.jetbrains.kotlin.jvm", "2.1.0"}, {"gradle", "8.11"}, {"jdk", "17"}}, kGap},
      {{{"org.jetbrains.kotlin.jvm", "2.1.0"}, {"gradle", "8.10"}, {"jdk", "17"}}, kOk},
      {{{"org.jetbrains.kotlin.jvm", "2.1.0"}, {"gradle", "7.5"}, {"jdk", "17"}},
       "conflict: Kotlin 2.1.0 requires Gradle >= 7.6.3, AGP >= 7.3.1"},
      {{{"org.jetbrains.kotlin.jvm", "2.1.0"},
        {"com.android.library", "8.8.0"},
        {"gradle", "8.10.2"},
        {"jdk", "17"}},
       kGap},  // AGP above maxAgp 8.7.2
      // a key that only looks like a Kotlin artefact is ignored
      {{{"org.jetbrains.kotlinx:kotlinx-coroutines-core", "not a version"}, {"gradle", "8.7"}, {"jdk", "17"}},
       kOk},
      // Gradle and JDK
      {{{"gradle", "9.1.0"}, {"jdk", "11"}}, std::string(kVerdictGradle9Jdk)},
      {{{"gradle", "9.1.0"}, {"jdk", "11"}, {"com.android.library", "8.13.0"}},
       "conflict: AGP 8.13.0 requires JDK >= 17"},
      {{{"gradle", "8.4"}, {"jdk", "21"}}, "conflict: JDK 21 requires Gradle >= 8.5"},
      {{{"gradle", "8.7"}, {"jdk", "1.8"}}, kGap},
      {{{"gradle", "9.1.0"}, {"jdk", "1.8"}}, std::string(kVerdictGradle9Jdk)},
      {{{"gradle", "8.7"}, {"jdk", "21.0.2"}}, kOk},
      // unreadable coupled values
      {{{"gradle", "latest.release"}, {"jdk", "17"}}, kGap},  // there, but not a version
      {{{"gradle", "8.7"}, {"jdk", "17"}, {"com.android.library", "8.+"}}, kGap},
      {{{"gradle", "8.7"}, {"jdk", "17"}, {"com.android.library", ""}}, kGap},
      {{{"gradle", "8.7"}}, kNoJdk},
      {{{"com.android.library", "8.5.0"}, {"android.compileSdk", "34"}},
       kGap + "; missing pins: Gradle, JDK"},
      {{{"android.compileSdk", "35"}}, kGap + "; missing pins: AGP, Gradle, JDK"},
      {{{"gradle", "8.7"}, {"jdk", "17"}, {"unsupported-build-connection", "includeBuild(x)"}}, kGap},
      // pre-releases precede their release
      {{{"gradle", "8.7-rc-1"}, {"jdk", "17"}, {"com.android.library", "8.5.0"}},
       "conflict: AGP 8.5.0 requires Gradle >= 8.7"},
      // several AGP rows, each checked in row order with every SDK row
      {{{"com.android.library", "8.5.0"},
        {"com.android.application", "8.0.0"},
        {"gradle", "8.7"},
        {"jdk", "17"},
        {"android.compileSdk", "35"}},
       "conflict: android.compileSdk 35 requires AGP >= 8.6.0"},
      {{{"com.android.library", "8.6.0"},
        {"com.android.application", "8.0.0"},
        {"gradle", "8.7"},
        {"jdk", "17"},
        {"android.compileSdk", "34"}},
       "conflict: android.compileSdk 34 requires AGP >= 8.1.1"},
  };
  // A failing case prints its rows as key=value pairs so it can be found among the others.
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [k, v] : c.rows) shown += k + "=" + v + " ";
    EXPECT_EQ(evaluate(c.rows), c.verdict) << shown;
  }
}

// Rules loaded on either of these days, one before and one after kCurrent, give stale for both
// verified and empty rows, yet a conflict still shows, so staleness replaces only the verified or
// gap verdict.
TEST(Evaluate, RuleDatesAndExtensions) {
  const Rows verified = {{"gradle", "8.7"}, {"jdk", "17"}, {"com.android.library", "8.5.0"}};
  const Rows conflict = {{"gradle", "8.6"}, {"jdk", "17"}, {"com.android.library", "8.5.0"}};
  for (std::string_view day : {"2026-09-30", "2027-03-31"}) {
    auto rules = *load_compatibility_rules(std::nullopt, *parse_gregorian_day(day));
    EXPECT_EQ(evaluate(verified, rules), kStale) << day;
    EXPECT_EQ(evaluate({}, rules), kStale) << day;
    EXPECT_EQ(evaluate(conflict, rules), "conflict: AGP 8.5.0 requires Gradle >= 8.7") << day;
  }
  // Marking the rules extended turns verified into its extended form but leaves a missing-pin gap
  // unchanged.
  CompatibilityRules extended = builtin();
  extended.extended = true;
  EXPECT_EQ(evaluate(verified, extended), kVerdictVerifiedExtended);
  EXPECT_EQ(evaluate({{"gradle", "8.7"}}, extended), kNoJdk);
  // A level an extension adds below 34 is never consulted.
  extended.sdk[30] = "99.0";
  EXPECT_EQ(
      evaluate(
          {{"gradle", "8.7"}, {"jdk", "17"}, {"com.android.library", "8.5.0"}, {"android.targetSdk", "30"}},
          extended),
      kVerdictVerifiedExtended);
  // A stale user-supplied document alone makes the rules unverified.
  extended.provenances.push_back(report::Provenance{"2020-01-01", {}, true, 2000, true, false});
  // Adding the stale provenance alone turns the extended verified result into stale, with the rows
  // unchanged.
  EXPECT_EQ(evaluate(verified, extended), kStale);
}

}  // namespace
}  // namespace quillrake::compat
