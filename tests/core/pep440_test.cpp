/*
 * Tests the version parser and ordering. It covers numbers beyond 64 bits and non-ASCII input,
 * normalisation to canonical text, and the ordering of dev, pre, post and local segments. It also
 * checks that equality ignores trailing release zeros while the text keeps them, and what counts
 * as a prerelease.
 */
#include "core/pep440.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qc = quillrake::core;

namespace quillrake::core {
// Declared in the library's namespace so gtest finds it by argument-dependent lookup and prints
// versions as text in failure messages.
void PrintTo(const Pep440Version& v, std::ostream* os) {
  *os << v.to_string();
}
}  // namespace quillrake::core

namespace {

// Parses `text` and fails the test with the parser's message if it is refused. It then returns a
// default version so the test can go on.
qc::Pep440Version pv(const std::string& text) {
  auto v = qc::parse_pep440(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error());
  return v ? *v : qc::Pep440Version{};
}

}  // namespace

// What the reference tables cannot show: numbers beyond 64 bits, which Python reads like any other,
// and bytes that are not ASCII.
TEST(ParsePep440, LargeNumbersAndForeignBytes) {
  struct Case {
    std::string text;
    const char* canonical;  // nullptr: rejected
  };
  // Leading zeros are dropped in every numeric part: "000" becomes 0, dev00…12 becomes dev12, and
  // the local segment 00042 becomes 42. No-break space and ideographic space around the text are
  // trimmed. A lone \xff, a cut-off \xc2 and an embedded NUL are each refused.
  const std::vector<Case> cases = {
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709551616"},
      {"1.0a18446744073709551616", "1.0a18446744073709551616"},
      {"18446744073709551616!1.0", "18446744073709551616!1.0"},
      {"1.0.post99999999999999999999", "1.0.post99999999999999999999"},
      {"0018446744073709551616.000", "18446744073709551616.0"},
      {"1.0.dev0000000000000000000000012", "1.0.dev12"},
      {"1.0+123456789012345678901234567890.00042", "1.0+123456789012345678901234567890.42"},
      {"1.0\xff", nullptr},
      {"\xc2\xa0"
       "1.0\xe3\x80\x80",
       "1.0"},
      {"1.0\xc2", nullptr},
      {std::string("1.0\0", 4), nullptr},
  };
  for (const auto& c : cases) {
    auto v = qc::parse_pep440(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(v) << c.text;
    } else {
      ASSERT_TRUE(v) << c.text << ": " << v.error();
      EXPECT_EQ(v->to_string(), c.canonical);
    }
  }
}

TEST(ParsePep440, NormalisesEverySpelling) {
  EXPECT_EQ(pv("2.0.0-RC1").to_string(), "2.0.0rc1");
  // The surrounding spaces and the "v" are dropped, and "01.02" becomes 1.2. "Preview_3" becomes
  // rc3, "REV-4" becomes post4 and "DEV.5" becomes dev5. The local part is lowercased, '-' becomes
  // '.', and 007 becomes 7.
  EXPECT_EQ(pv(" v1!01.02-Preview_3.REV-4-DEV.5+Ubuntu-007 ").to_string(), "1!1.2rc3.post4.dev5+ubuntu.7");
  // "-1" after the release is an implicit post-release.
  EXPECT_EQ(pv("1.0-1").to_string(), "1.0.post1");
  // A pre-release tag with no number counts as 0.
  EXPECT_EQ(pv("1.0a").to_string(), "1.0a0");
}

TEST(Pep440Order, PublicAndLocalOrdering) {
  // Notable steps: a dev release comes before its pre-release, and .post345.dev456 before
  // .post345. A local version sorts right after its public one, with a numeric segment above an
  // alphanumeric one, so abc.7 < 5. Any epoch 1 version beats every epoch 0 release.
  const std::vector<std::string> ascending = {"1.0.dev456",
                                              "1.0a1",
                                              "1.0a2.dev456",
                                              "1.0a12.dev456",
                                              "1.0a12",
                                              "1.0b1.dev456",
                                              "1.0b2",
                                              "1.0b2.post345.dev456",
                                              "1.0b2.post345",
                                              "1.0rc1.dev456",
                                              "1.0rc1",
                                              "1.0",
                                              "1.0+abc.5",
                                              "1.0+abc.7",
                                              "1.0+5",
                                              "1.0+99999999999999999999999",
                                              "1.0.post456.dev34",
                                              "1.0.post456",
                                              "1.0.15",
                                              "1.1.dev1",
                                              "18446744073709551615.0",
                                              "18446744073709551616.0",
                                              "99999999999999999999.0.0",
                                              "100000000000000000000",
                                              "1!0.1"};
  std::vector<qc::Pep440Version> parsed;
  for (const auto& t : ascending) parsed.push_back(pv(t));
  for (std::size_t i = 0; i + 1 < parsed.size(); ++i)
    EXPECT_TRUE(parsed[i] < parsed[i + 1]) << ascending[i] << " < " << ascending[i + 1];
}

TEST(Pep440Order, TrailingZerosDoNotCount) {
  EXPECT_EQ(pv("1.0"), pv("1.0.0"));
  EXPECT_EQ(pv("1"), pv("1.0.0.0"));
  EXPECT_EQ(pv("0"), pv("0.0"));
  // A local label makes the version differ from the bare release.
  EXPECT_NE(pv("1.0+a"), pv("1.0"));
  EXPECT_EQ(pv("1.0+007"), pv("1.0+7"));
  // Equal but written differently: the text keeps the release as published.
  EXPECT_EQ(pv("1.0").to_string(), "1.0");
  EXPECT_EQ(pv("1.0.0").to_string(), "1.0.0");
}

TEST(Pep440Flags, PreReleaseMeansPreOrDev) {
  EXPECT_TRUE(pv("1.0a1").is_prerelease());
  EXPECT_TRUE(pv("1.0.dev1").is_prerelease());
  // A dev segment makes even a post-release a prerelease.
  EXPECT_TRUE(pv("1.0.post1.dev1").is_prerelease());
  EXPECT_FALSE(pv("1.0.post1").is_prerelease());
  EXPECT_FALSE(pv("1.0+local").is_prerelease());
}
