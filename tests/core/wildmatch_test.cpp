#include "core/wildmatch.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/ignore.hpp"

namespace qc = quillrake::core;

TEST(Wildmatch, PathnameAndBasenameModes) {
  // One row per check: pathname picks the mode passed as wildmatch's third argument, and expected
  // is the exact boolean result.
  struct Case {
    const char* pattern;
    const char* text;
    bool pathname;
    bool expected;
  };
  const Case cases[] = {
      {"foo", "foo", true, true},
      {"foo", "fo", true, false},
      {"*", "foo/bar", true, false},
      {"*", "foo/bar", false, true},
      {"*/foo", "a/b/foo", true, false},
      {"**/foo", "foo", true, true},
      {"**/foo", "a/b/foo", true, true},
      {"a/**/b", "a/b", true, true},
      {"a/**/b", "a/x/y/b", true, true},
      {"a**b", "a/x/b", true, false},
      {"foo/**", "foo", true, false},
      {"foo/**", "foo/a/b", true, true},
      {"?", "/", true, false},
      {"[!a-c]x", "dx", true, true},
      {"[!a-c]x", "bx", true, false},
      {"[^a]", "b", true, true},
      {"[]]", "]", true, true},
      {"[a-]", "-", true, true},
      {"[\\]]", "]", true, true},
      {"[[:alpha:]][[:digit:]]", "a1", true, true},
      {"[[:bogus:]]", "a", true, false},
      {"[[:alpha:]", "[", true, false},
      {"[abc", "[abc", true, false},
      {"[/]", "/", true, false},
      {"\\*", "*", true, true},
      {"\\*", "x", true, false},
      {"foo\\", "foo\\", true, false},
      {"*.c", "a.c", false, true},
      {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true, true},
  };
  // Each failure prints the pattern, the text and the mode, so a broken row can be found without
  // knowing its index.
  for (const auto& c : cases) {
    EXPECT_EQ(qc::wildmatch(c.pattern, c.text, c.pathname), c.expected)
        << c.pattern << " vs " << c.text << (c.pathname ? " (pathname)" : "");
  }
}

// Neither pattern can match because the text has no 'b'. With a dozen stars, trying every split of
// the text among them would take far too long. The test has no timer: it only finishes promptly if
// the matcher avoids that blow-up.
TEST(Wildmatch, ManyStarsFailFast) {
  // 200 copies of 'a' and no 'b', so the final literal in the patterns below can never match.
  std::string text(200, 'a');
  EXPECT_FALSE(qc::wildmatch("*a*a*a*a*a*a*a*a*a*a*a*a*b", text, false));
  EXPECT_FALSE(qc::wildmatch("**/*a*a*a*a*a*a*a*a*a*a*a*a*b", "x/" + text, true));
}

// Lines built so that a backtracking matcher would share the directories of a deep path among
// their stars in every possible way; each such pattern is worked out position by position.
TEST(Wildmatch, LongRunsOfDoubleStarsAndStarredDirectories) {
  // deep is "d0/d1/.../d19/": twenty directories, each ending in a slash.
  std::string deep;
  for (int i = 0; i < 20; ++i) deep += "d" + std::to_string(i) + "/";
  std::string double_stars, starred;
  for (int i = 0; i < 26; ++i) double_stars += "**/";
  for (int i = 0; i < 13; ++i) starred += "**/d*/";
  EXPECT_FALSE(qc::wildmatch(double_stars + "zz", deep + "file", true));
  EXPECT_TRUE(qc::wildmatch(double_stars + "zz", deep + "zz", true));
  EXPECT_FALSE(qc::wildmatch(starred + "zz", deep + "file", true));
  EXPECT_TRUE(qc::wildmatch(starred + "zz", deep + "zz", true));
  // Only two directories are present but 13 are required, so this fails however the double stars
  // are spread.
  EXPECT_FALSE(qc::wildmatch(starred + "zz", "d0/d1/zz", true));

  std::string lines;
  // 1000 ignore lines, each the 26 double stars followed by a distinct name, "zz0" through
  // "zz999".
  for (int i = 0; i < 1000; ++i) lines += double_stars + "zz" + std::to_string(i) + "\n";
  auto list = qc::IgnoreList::parse(lines);
  EXPECT_EQ(list.match(deep + "file", false), qc::IgnoreMatch::None);
  // The name "zz999" matches only the last of the 1000 lines, so the whole list is worked through
  // before Ignore comes back.
  EXPECT_EQ(list.match(deep + "zz999", false), qc::IgnoreMatch::Ignore);
}
