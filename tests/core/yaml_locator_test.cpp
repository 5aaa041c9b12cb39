#include "core/yaml_locator.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "core/white_space.hpp"

namespace qc = quillrake::core;

namespace {

// The located value as text, or "<none>".
std::string located(std::string_view line, std::string_view key) {
  auto span = qc::value_span(line, key);
  if (!span) return "<none>";
  return "[" + std::string(line.substr(span->start, span->size())) + "]@" + std::to_string(span->start);
}

}  // namespace

TEST(ValueSpan, FindsTheValueOfAKeyOnOneLine) {
  struct Case {
    const char* line;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"  - uses: org/action@v4 # pin", "uses:", "[org/action@v4]@10"},
      {"    image: 'nginx:1.25'", "image:", "[nginx:1.25]@12"},
      {"image: \"nginx:1.25\" # c", "image:", "[nginx:1.25]@8"},
      {"image: nginx:1.25#frozen", "image:", "[nginx:1.25]@7"},
      {"image: # none", "image:", "[]@7"},
      {"image: [a, b]", "image:", "[[a,]@7"},
      {"image:nginx", "image:", "[nginx]@6"},
      {"-image: x", "image:", "[x]@8"},
      {"  -   image: x\r", "image:", "[x]@13"},
      {"image: 'a\"b' tail", "image:", "[a\"b]@8"},
      {"image: x y", "image:", "[x]@7"},
      // Unicode white space ends a plain value and may indent the key.
      {"image: n\xE3\x80\x80# x", "image:", "[n]@7"},
      {"\xC2\xA0image:\xE2\x80\x83v1\xC2\x85", "image:", "[v1]@11"},
      // Only the first occurrence counts.
      {"name: image: x", "image:", "<none>"},
      {"image: image: x", "image:", "[image:]@7"},
      {"# image: nginx:1.25", "image:", "<none>"},
      {"- - image: x", "image:", "<none>"},
      {"image:", "image:", "<none>"},
      {"image:   \t", "image:", "<none>"},
      {"image: 'nginx", "image:", "<none>"},
      {"image: \"nginx'", "image:", "<none>"},
      {"services:", "image:", "<none>"},
      {"\xFFimage: x", "image:", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(located(c.line, c.key), c.expected) << c.line;
}

TEST(FindScalarEnd, StopsAtWhiteSpaceOrHash) {
  struct Case {
    const char* text;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"nginx:1.25", std::nullopt},
      {"", std::nullopt},
      {"a#b", 1},
      {"#", 0},
      {"ab c", 2},
      {"ab\tc", 2},
      {"\xC3\xA9\xE2\x80\xA8", 2},      // é then LINE SEPARATOR
      {"x\xE1\x9A\x80", 1},             // OGHAM SPACE MARK
      {"x\xE2\x80\x8B", std::nullopt},  // ZERO WIDTH SPACE is not White_Space
      {"\xFF\xFE x", 2},                // ill-formed bytes are not white space
  };
  for (const Case& c : cases) EXPECT_EQ(qc::find_scalar_end(c.text), c.expected) << c.text;
}

TEST(UnicodeWhiteSpace, MatchesTheWhiteSpaceProperty) {
  for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028,
                      0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(qc::is_unicode_white_space(cp)) << static_cast<unsigned>(cp);
  }
  for (char32_t cp : {0x08, 0x1C, 0x1F, 0x200B, 0x180E, 0xFEFF, 0x41, 0x2060}) {
    EXPECT_FALSE(qc::is_unicode_white_space(cp)) << static_cast<unsigned>(cp);
  }
  EXPECT_EQ(qc::trim_unicode_white_space("\xE3\x80\x80 a b\t\xC2\xA0"), "a b");
  EXPECT_EQ(qc::trim_unicode_white_space(" \xFF "), "\xFF");
  EXPECT_EQ(qc::trim_unicode_white_space(" \r\n"), "");
}

// The end is found from the back; a reading from the front, character by character, is the oracle:
// every short text of whole, partial and stray pieces of white-space characters trims alike.
TEST(UnicodeWhiteSpace, TrimFromTheEndAgreesWithAReadingFromTheFront) {
  auto trimmed_from_front = [](std::string_view text) {
    std::size_t start = 0;
    while (std::size_t len = qc::white_space_length_at(text, start)) start += len;
    std::size_t end = start;
    for (std::size_t pos = start; pos < text.size();) {
      if (std::size_t ws = qc::white_space_length_at(text, pos)) {
        pos += ws;
        continue;
      }
      std::size_t len = 0;
      (void)qc::decode_utf8(text, pos, len);
      pos += len;
      end = pos;
    }
    return text.substr(start, end - start);
  };
  // Pieces of NO-BREAK SPACE (C2 A0), EN QUAD (E2 80 80) and IDEOGRAPHIC SPACE (E3 80 80).
  constexpr std::string_view alphabet = "a \xC2\xA0\xE2\x80\xE3";
  std::string text;
  auto all_of_length = [&](auto& self, std::size_t left) -> void {
    ASSERT_EQ(qc::trim_unicode_white_space(text), trimmed_from_front(text)) << ::testing::PrintToString(text);
    if (left == 0) return;
    for (char c : alphabet) {
      text.push_back(c);
      self(self, left - 1);
      text.pop_back();
    }
  };
  all_of_length(all_of_length, 6);
}
