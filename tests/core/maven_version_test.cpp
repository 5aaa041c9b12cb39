// Maven versions against the order Maven's own ComparableVersion gives (maven_order.json, written by
// tests/fixtures/versions/generate.sh), and the readings this program adds: pre-release, flavour,
// leading numbers, a dated first part.
#include "core/maven_version.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quillrake::core {
namespace {

std::optional<MavenVersion> read(std::string_view text) {
  return MavenVersion::parse(text);
}

TEST(MavenVersionGolden, OrderIsMavensForEveryPair) {
  std::ifstream in(std::string(QR_FIXTURES) + "/versions/maven_order.json", std::ios::binary);
  ASSERT_TRUE(in);
  const auto classes = nlohmann::json::parse(in);
  struct Entry {
    std::string text;
    std::size_t rank;
    MavenVersion version;
  };
  std::vector<Entry> entries;
  // Each fixture class is an array of texts held equal, and its index is its rank, so texts in one
  // class must compare equal and texts in two classes must compare as their ranks do.
  for (std::size_t rank = 0; rank < classes.size(); ++rank) {
    for (const auto& text : classes[rank]) {
      auto v = read(text.get<std::string>());
      ASSERT_TRUE(v.has_value()) << text;
      entries.push_back({text.get<std::string>(), rank, std::move(*v)});
    }
  }
  std::vector<std::string> mismatches;
  // Every ordered pair is checked, each entry with itself included, so both directions of <=> and
  // equality within a class are covered.
  for (const auto& a : entries) {
    for (const auto& b : entries) {
      const auto got = a.version <=> b.version;
      const auto expected = a.rank <=> b.rank;
      if (got != expected) mismatches.push_back(a.text + " / " + b.text);
    }
  }
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " pairs, first " << mismatches.front();
}

TEST(MavenVersionTest, GrammarTakesOnlyTextsThatCanBeWrittenBack) {
  for (const char* text :
       {"1", "6.4.4.Final", "33.7.0-jre", "1.0_1", "2.0.0-1.0.21", "1.2.3.4", "2025.09.01"})
    EXPECT_TRUE(read(text).has_value()) << text;
  // kMaxLength is a hard cap: a text of exactly that many digits parses, and one more digit is
  // refused below.
  const std::string longest(MavenVersion::kMaxLength, '1');
  EXPECT_TRUE(read(longest).has_value());
  // Refused texts include an empty text, a leading letter, ranges and dynamic selectors,
  // placeholders, empty or dangling parts, a leading separator, trailing whitespace, a build
  // suffix and a non-ASCII letter.
  for (const char* text : {"", "v1.0", "latest.release", "1.+", "[1.0,2.0)", "1.0@aar", "1..0", "1.0-",
                           "1.0.", "1-.0", "-1", "1.0 ", "${v}", "1.0+build", "1.\xc3\xa9"})
    EXPECT_FALSE(read(text).has_value()) << text;
  EXPECT_FALSE(read(longest + "1").has_value());
}

TEST(MavenVersionTest, PrereleaseFlavourAndLeadingNumbers) {
  struct Case {
    const char* text;
    bool prerelease;
    const char* flavour;
    const char* numbers;  // the first three, joined
    // Whether the first part reads as a date; the cases show the eight-digit 20041316 and the
    // seven-digit 2004061 are not taken as dates.
    bool dated;
  } cases[] = {
      {"33.7.0-jre", false, "jre", "33.7.0", false},
      {"31.0.1-android", false, "android", "31.0.1", false},
      {"23.0-rc1-android", true, "android", "23.0.0", false},
      {"6.4.4.Final", false, "", "6.4.4", false},
      {"6.5.0.CR1", true, "", "6.5.0", false},
      {"8.5.0-alpha01", true, "", "8.5.0", false},
      {"1.0-b2", true, "", "1.0.0", false},
      {"1.0-M1", true, "", "1.0.0", false},
      {"1.0a", false, "a", "1.0.0", false},
      {"2.0-SNAPSHOT", true, "", "2.0.0", false},
      {"1.0.SP2", false, "", "1.0.0", false},
      {"2.0.0-1.0.21", false, "", "2.0.0", false},
      {"12.8.1.jre11", false, "jre11", "12.8.1", false},
      {"12.8.1.jre8", false, "jre8", "12.8.1", false},
      {"1.0.0-dev-123", false, "dev", "1.0.0", false},
      // A "v" and a date after a part stamp the release itself: no family.
      {"9.4.58.v20250814", false, "", "9.4.58", false},
      {"3.8.0.v20120521-2346", false, "", "3.8.0", false},
      {"1.0.0-jre-v20250814", false, "jre", "1.0.0", false},
      // Any other word glued to digits keeps its family, without the build number.
      {"1.6.0-dev1340", false, "dev", "1.6.0", false},
      {"1.7.0-eap123", false, "eap", "1.7.0", false},
      {"1.7.0-nightly20250101", false, "nightly", "1.7.0", false},
      {"1.7.0-preview123", false, "preview", "1.7.0", false},
      {"1.7.0-pre123", false, "pre", "1.7.0", false},
      {"1.7.0-build123", false, "build", "1.7.0", false},
      {"1.7.0-v123", false, "v", "1.7.0", false},
      {"1.7.0-v20251399", false, "v", "1.7.0", false},
      {"14-robolectric-10818077", false, "robolectric", "14.0.0", false},
      {"12.7.0.JRE11-preview", false, "jre11-preview", "12.7.0", false},
      // A flavour keeps the version of its platform.
      {"2.3-groovy-3.0", false, "groovy-3.0", "2.3.0", false},
      {"2.4-M4-groovy-4.0", true, "groovy-4.0", "2.4.0", false},
      {"2.0.0-kotlin1.9", false, "kotlin1.9", "2.0.0", false},
      {"2.0-groovy-3.0-SNAPSHOT", true, "groovy-3.0", "2.0.0", false},
      {"1.0-abc.2", false, "abc", "1.0.0", false},
      {"2025.09.01", false, "", "2025.9.1", false},
      {"1.2.3.4", false, "", "1.2.3", false},
      {"23.7.0.25.01", false, "", "23.7.0", false},
      // A date first: an artifact dated rather than numbered.
      {"20040616", false, "", "20040616.0.0", true},
      {"20030203.000550", false, "", "20030203.550.0", true},
      {"19991231.1", false, "", "19991231.1.0", true},
      {"20041316", false, "", "20041316.0.0", false},
      {"2004061", false, "", "2004061.0.0", false},
  };
  for (const auto& c : cases) {
    auto v = read(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    // Words such as rc, CR, alpha, b, M and SNAPSHOT mark a pre-release, while Final, SP2, jre and
    // plain trailing numbers such as -1.0.21 do not.
    EXPECT_EQ(v->is_prerelease(), c.prerelease) << c.text;
    // The flavour leaves out pre-release words, a trailing build number and a v-date stamp, keeps
    // a platform version such as groovy-3.0 or kotlin1.9, and comes out lower-cased, as
    // JRE11-preview shows.
    EXPECT_EQ(v->flavour(), c.flavour) << c.text;
    // Missing parts read as 0 and leading zeros are dropped, so 2025.09.01 gives 2025.9.1 and
    // 20030203.000550 gives 20030203.550.0.
    EXPECT_EQ(v->number(0).text() + "." + v->number(1).text() + "." + v->number(2).text(), c.numbers)
        << c.text;
    EXPECT_EQ(v->starts_with_date(), c.dated) << c.text;
  }
}

}  // namespace
}  // namespace quillrake::core
