/*
 * Tests the strict and npm-style version parsers with tables of inputs and their expected
 * canonical text. It checks that error messages name the failing component. It checks ordering in
 * three ways: adjacent pairs in an ascending list, a sort round trip, and precedence that ignores
 * build metadata while equality does not. Parse failures in the sv helper are recorded as test
 * failures and do not stop the test.
 */
#include "core/semver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qc = quillrake::core;

namespace quillrake::core {
// GoogleTest finds this by argument-dependent lookup in SemVer's namespace, so failing values
// print as their version text instead of raw bytes.
void PrintTo(const SemVer& v, std::ostream* os) {
  *os << v.to_string();
}
}  // namespace quillrake::core

namespace {

// Parses text the test expects to be valid. On failure it records a non-fatal failure with the
// parser's message and returns a default SemVer, so the test goes on and later comparisons fail as
// well.
qc::SemVer sv(const std::string& text) {
  auto v = qc::parse_semver(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error());
  return v ? *v : qc::SemVer{};
}

}  // namespace

// Inputs beyond what the reference tables can show: 64-bit limits and the strict form's refusals.
TEST(ParseSemver, StrictGrammarAndLimits) {
  struct Case {
    std::string text;
    const char* canonical;  // nullptr: rejected
  };
  // The accepted entries show that the strict parser caps each core number at 64 bits but not
  // numeric pre-release identifiers. They also show that it allows leading zeros only in build
  // metadata and takes a first number beyond the npm cutoff tested below.
  const std::vector<Case> cases = {
      {"18446744073709551615.18446744073709551615.18446744073709551615",
       "18446744073709551615.18446744073709551615.18446744073709551615"},
      {"18446744073709551616.0.0", nullptr},
      {"0.18446744073709551616.0", nullptr},
      {"0.0.99999999999999999999", nullptr},
      {"9007199254740993.0.0", "9007199254740993.0.0"},
      {"1.0.0-18446744073709551616999", "1.0.0-18446744073709551616999"},
      {"1.0.0+0001.a", "1.0.0+0001.a"},
      {"v1.2.3", nullptr},
      {" 1.2.3", nullptr},
      {"1.2.3\n", nullptr},
      {"1.2.3-01", nullptr},
      {"1.2.3-a..b", nullptr},
      {"1.2.3+a+b", nullptr},
      {std::string(300, '1') + ".0.0", nullptr},
  };
  for (const auto& c : cases) {
    auto v = qc::parse_semver(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(v) << c.text;
      if (!v) {
        EXPECT_FALSE(v.error().empty());
      }
    } else {
      // ASSERT ends the test at the first unexpected rejection, because dereferencing v below
      // would be invalid.
      ASSERT_TRUE(v) << c.text << ": " << v.error();
      EXPECT_EQ(v->to_string(), c.canonical);
    }
  }
}

TEST(ParseSemver, ErrorsNameTheFault) {
  EXPECT_EQ(qc::parse_semver("01.2.3").error(), "invalid leading zero in major version number");
  EXPECT_EQ(qc::parse_semver("1.2.99999999999999999999").error(),
            "value of patch version number exceeds 64 bits");
  EXPECT_EQ(qc::parse_semver("1.2").error(), "unexpected end of input after minor version number");
  EXPECT_EQ(qc::parse_semver("1.2.3-").error(), "empty identifier segment in pre-release");
  EXPECT_EQ(qc::parse_semver("1.2.3\x01").error(),
            "unexpected character byte 0x01 after patch version number");
}

TEST(ParseNpmVersion, NpmReadingAroundTheStrictGrammar) {
  struct Case {
    std::string text;
    const char* canonical;  // without build metadata; nullptr: rejected
  };
  const std::vector<Case> cases = {
      {"v1.2.3", "1.2.3"},
      {" \t1.2.3-rc.1+b \n", "1.2.3-rc.1"},
      {"V1.2.3", nullptr},
      {"=1.2.3", nullptr},
      {"9007199254740991.0.0", "9007199254740991.0.0"},
      {"9007199254740992.0.0", nullptr},
      {"1.2.3+" + std::string(250, 'b'), "1.2.3"},
      {"1.2.3+" + std::string(251, 'b'), nullptr},
  };
  for (const auto& c : cases) {
    auto v = qc::parse_npm_version(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(v) << c.text;
    } else {
      ASSERT_TRUE(v) << c.text << ": " << v.error();
      EXPECT_EQ(v->to_string_without_build(), c.canonical);
    }
  }
}

// The list pins the build tie-break: a version without build sorts before any with one, and among
// builds the order is 1, then 1.0, then 01, then a.
TEST(SemverOrder, PrecedenceThenBuildAsTieBreak) {
  // Ascending; every neighbour pair is strictly ordered by <=>.
  const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",  "1.0.0",         "1.0.0+0",
                                              "1.0.0+1",     "1.0.0+1.0",     "1.0.0+01",
                                              "1.0.0+a",     "1.0.1",         "18446744073709551615.0.0"};
  std::vector<qc::SemVer> parsed;
  for (const auto& t : ascending) parsed.push_back(sv(t));
  for (std::size_t i = 0; i + 1 < parsed.size(); ++i)
    EXPECT_TRUE(parsed[i] < parsed[i + 1]) << ascending[i] << " < " << ascending[i + 1];

  auto shuffled = parsed;
  std::reverse(shuffled.begin(), shuffled.end());
  std::sort(shuffled.begin(), shuffled.end());
  // The reversed copy is the worst-case input for sort. Matching the original shows operator<
  // agrees with the pairwise checks over the whole list, which has only one sorted arrangement
  // because it is strictly ordered.
  EXPECT_EQ(shuffled, parsed);

  // Build metadata does not change precedence.
  EXPECT_EQ(qc::compare_semver_precedence(sv("1.0.0+a"), sv("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_EQ(qc::compare_semver_precedence(sv("1.0.0-rc.1+z"), sv("1.0.0")), std::strong_ordering::less);
  // Equality still looks at build metadata, unlike compare_semver_precedence.
  EXPECT_NE(sv("1.0.0+a"), sv("1.0.0+b"));
}

TEST(SemverOrder, NumericPreReleaseIdentifiersOfAnySize) {
  // Numeric pre-release identifiers compare by magnitude even past 64 bits, and any numeric
  // identifier sorts below an alphanumeric one.
  EXPECT_LT(sv("1.0.0-18446744073709551615"), sv("1.0.0-18446744073709551616"));
  EXPECT_LT(sv("1.0.0-99999999999999999999"), sv("1.0.0-100000000000000000000"));
  EXPECT_LT(sv("1.0.0-100000000000000000000"), sv("1.0.0-a"));
}

TEST(SemverText, CanonicalForms) {
  auto v = sv("1.2.3-rc.1+build.5");
  EXPECT_EQ(v.to_string(), "1.2.3-rc.1+build.5");
  EXPECT_EQ(v.to_string_without_build(), "1.2.3-rc.1");
  EXPECT_TRUE(v.is_prerelease());
  EXPECT_FALSE(sv("1.2.3+build").is_prerelease());
}
