#include <gtest/gtest.h>

#include <string>

#include "gradle/masking.hpp"

namespace qr = quillrake;
using qr::gradle::interpolated_reference;
using qr::gradle::mask_comments;
using qr::gradle::quote_end;
using qr::gradle::string_literal_mask;

namespace {

struct MaskCase {
  const char* label;
  std::string text;
  bool script;
  std::string expected;
};

TEST(MaskComments, BlanksCommentsAndKeepsEveryOtherByteInPlace) {
  const MaskCase cases[] = {
      {"line comment", "a // x\nb", true, "a     \nb"},
      {"block comment keeps line breaks", "a /* x\r\ny */ b", true, "a     \r\n     b"},
      {"nested block comments", "a /* 1 /* 2 */ 3 */ b", true, "a" + std::string(19, ' ') + "b"},
      {"unclosed block comment", "a /* x\ny", true, "a     \n "},
      {"slashes inside a literal", "u = \"http://x\" // c", true, "u = \"http://x\"     "},
      {"block opener inside a literal", "s = '/*' x", true, "s = '/*' x"},
      {"multi-byte character in a comment", "a // \xc3\xa9\n", true, "a      \n"},
      {"lone slash", "a / b", true, "a / b"},
      {"hash after a value", "k=1 # c\nj=2", false, "k=1    \nj=2"},
      {"exclamation mark", "! c\r\nk=1", false, "   \r\nk=1"},
      {"hash inside a literal", "k=\"a#b\"", false, "k=\"a#b\""},
      {"slashes mean nothing in properties", "k=a//b", false, "k=a//b"},
      {"apostrophe opens a literal across lines", "k=it's\n# not masked'\n#x", false,
       "k=it's\n# not masked'\n  "},
      {"unclosed quote in a script", "x = \"abc\n// still literal", true, "x = \"abc\n// still literal"},
  };
  for (const auto& c : cases) {
    std::string out = mask_comments(c.text, c.script);
    EXPECT_EQ(out, c.expected) << c.label;
    EXPECT_EQ(out.size(), c.text.size()) << c.label;
  }
}

TEST(QuoteEnd, FindsTheClosingQuoteOfEachLiteralForm) {
  struct Case {
    std::string text;
    std::size_t start;
    std::size_t expected;
  };
  const Case cases[] = {
      {"\"abc\" x", 0, 5},
      {"\"a\\\"b\" x", 0, 6},           // an escaped quote does not close
      {"'a\"b' x", 0, 5},               // the other quote is content
      {"\"\"\"a\"\"b\"\"\" x", 0, 10},  // one or two quotes do not close a tripled literal
      {"\"\"\"", 0, 3},
      {"\"abc", 0, 4},
      {"x \"", 2, 3},
      {"\"a\\", 0, 3},  // a trailing backslash does not step past the end
  };
  for (const auto& c : cases) EXPECT_EQ(quote_end(c.text, c.start), c.expected) << c.text;
}

TEST(StringLiteralMask, MarksQuotedBytesIncludingTheQuotes) {
  EXPECT_EQ(string_literal_mask("a\"b\"c"), (std::vector<std::uint8_t>{1, 0, 0, 0, 1}));
  EXPECT_EQ(string_literal_mask("x'y"), (std::vector<std::uint8_t>{1, 0, 0}));
}

TEST(InterpolatedReference, AcceptsOnlyASimpleName) {
  EXPECT_EQ(interpolated_reference("$kotlinVersion"), "kotlinVersion");
  EXPECT_EQ(interpolated_reference("${agp_version}"), "agp_version");
  EXPECT_EQ(interpolated_reference("$n\xc3\xa9"), "n\xc3\xa9");
  for (const char* bad : {"", "${}", "$", "${", "$1abc", "${a.b}", "1.0.0", "x$y"})
    EXPECT_EQ(interpolated_reference(bad), std::nullopt) << bad;
}

}  // namespace
