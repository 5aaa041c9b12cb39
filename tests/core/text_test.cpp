#include "core/text.hpp"

#include <gtest/gtest.h>

namespace qc = quillrake::core;

TEST(UnicodeLower, UsesBuiltInTablesNotTheHostLocale) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"PATCH", "patch"},
      {"\xC3\x89T", "\xC3\xA9t"},                                // ÉT
      {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},  // ПРИ
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ lowers to i + combining dot
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},                  // ΟΣ: final sigma
      {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF"},                  // ΣΟ: medial sigma
      {"a\xff", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(qc::unicode_lower(c.in), c.out) << c.in;
}

TEST(TextForTerminals, EscapesControlsAndRepairsUtf8) {
  EXPECT_EQ(qc::escape_control("ok \x1b[31mred\x7f\n"), "ok \\u{1b}[31mred\\u{7f}\\n");
  EXPECT_EQ(qc::escape_control("caf\xC3\xA9 \xC2\x9B"), "caf\xC3\xA9 \\u{9b}");
  EXPECT_EQ(qc::to_utf8_lossy("a\xE2\x82z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(qc::debug_quote("a\"b\\c\td"), "\"a\\\"b\\\\c\\td\"");
  EXPECT_TRUE(qc::is_valid_utf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(qc::is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(qc::is_valid_utf8("\xC0\xAF"));      // overlong
}
