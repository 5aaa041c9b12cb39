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

// Beside the control characters: what reorders a line (bidi embeddings, overrides, isolates, marks), what
// breaks it (line and paragraph separators), what draws nothing (zero-width and filler characters) and the
// noncharacters; their neighbours stay as written.
TEST(TextForTerminals, EscapesWhatReordersOrBreaksALine) {
  struct Case {
    const char* in;
    const char* escaped;
  };
  const Case cases[] = {
      {"\xE2\x80\xAA", "\\u{202a}"},
      {"\xE2\x80\xAE", "\\u{202e}"},
      {"\xE2\x81\xA6", "\\u{2066}"},
      {"\xE2\x81\xA9", "\\u{2069}"},
      {"\xE2\x80\xA8", "\\u{2028}"},
      {"\xE2\x80\xA9", "\\u{2029}"},
      {"\xEF\xB7\x90", "\\u{fdd0}"},
      {"\xEF\xB7\xAF", "\\u{fdef}"},
      {"\xEF\xBF\xBE", "\\u{fffe}"},
      {"\xEF\xBF\xBF", "\\u{ffff}"},
      {"\xF0\x9F\xBF\xBE", "\\u{1fffe}"},
      {"\xF4\x8F\xBF\xBF", "\\u{10ffff}"},
      {"\xE2\x81\xA7", "\\u{2067}"},
      {"\xD8\x9C", "\\u{61c}"},       // ARABIC LETTER MARK
      {"\xE2\x80\x8E", "\\u{200e}"},  // LEFT-TO-RIGHT MARK
      {"\xE2\x80\x8F", "\\u{200f}"},  // RIGHT-TO-LEFT MARK
      // What draws nothing and makes a look-alike name.
      {"\xE2\x80\x8B", "\\u{200b}"},  // ZERO WIDTH SPACE
      {"\xE2\x81\xA0", "\\u{2060}"},  // WORD JOINER
      {"\xEF\xBB\xBF", "\\u{feff}"},  // ZERO WIDTH NO-BREAK SPACE
      {"\xE2\x81\xAA", "\\u{206a}"},
      {"\xE2\x81\xAF", "\\u{206f}"},
      {"\xE1\xA0\x8E", "\\u{180e}"},  // MONGOLIAN VOWEL SEPARATOR
      {"\xE1\x85\x9F", "\\u{115f}"},  // HANGUL CHOSEONG FILLER
      {"\xE3\x85\xA4", "\\u{3164}"},  // HANGUL FILLER
      {"\xCD\x8F", "\\u{34f}"},       // COMBINING GRAPHEME JOINER
      // Every other format or default-ignorable character, known to be abused or not.
      {"\xE2\x80\x8C", "\\u{200c}"},       // ZERO WIDTH NON-JOINER
      {"\xE2\x80\x8D", "\\u{200d}"},       // ZERO WIDTH JOINER
      {"\xE2\x81\xA1", "\\u{2061}"},       // FUNCTION APPLICATION
      {"\xE2\x81\xA4", "\\u{2064}"},       // INVISIBLE PLUS
      {"\xE2\x81\xA5", "\\u{2065}"},       // unassigned, default-ignorable
      {"\xC2\xAD", "\\u{ad}"},             // SOFT HYPHEN
      {"\xEF\xB8\x80", "\\u{fe00}"},       // VARIATION SELECTOR-1
      {"\xEF\xB8\x8F", "\\u{fe0f}"},       // VARIATION SELECTOR-16
      {"\xEF\xBF\xB9", "\\u{fff9}"},       // INTERLINEAR ANNOTATION ANCHOR
      {"\xEF\xBF\xBB", "\\u{fffb}"},       // INTERLINEAR ANNOTATION TERMINATOR
      {"\xF0\x9D\x85\xB3", "\\u{1d173}"},  // MUSICAL SYMBOL BEGIN BEAM
      {"\xF3\xA0\x80\x80", "\\u{e0000}"},  // the tag block, assigned or not
      {"\xF3\xA0\x81\x81", "\\u{e0041}"},  // TAG LATIN CAPITAL LETTER A
      {"\xF3\xA0\x81\xBF", "\\u{e007f}"},  // CANCEL TAG
      {"\xF3\xA0\x84\x80", "\\u{e0100}"},  // VARIATION SELECTOR-17
      {"\xF3\xA0\x87\xAF", "\\u{e01ef}"},  // VARIATION SELECTOR-256
      {"\xF3\xA0\xBF\xBF", "\\u{e0fff}"},
      {"\xD8\x80", "\\u{600}"},  // ARABIC NUMBER SIGN (Cf)
      // Their neighbours, which draw something, stay.
      {"\xD8\x9B", "\xD8\x9B"},
      {"\xE2\x80\x90", "\xE2\x80\x90"},
      {"\xE2\x80\xAF", "\xE2\x80\xAF"},
      {"\xC2\xAC", "\xC2\xAC"},
      {"\xC2\xAE", "\xC2\xAE"},
      {"\xEF\xB8\x90", "\xEF\xB8\x90"},
      {"\xF0\x9D\x85\xBB", "\xF0\x9D\x85\xBB"},
      {"\xF3\xA1\x80\x80", "\xF3\xA1\x80\x80"},
      {"\xEF\xB7\x8F", "\xEF\xB7\x8F"},
      {"\xEF\xB7\xB0", "\xEF\xB7\xB0"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xF0\x9F\xBF\xBD", "\xF0\x9F\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("1.0.1") + c.in + "-x";
    EXPECT_EQ(qc::escape_control(text), std::string("1.0.1") + c.escaped + "-x") << c.escaped;
    EXPECT_EQ(qc::debug_quote(text), std::string("\"1.0.1") + c.escaped + "-x\"") << c.escaped;
  }
}

// A text shown bare doubles its backslashes, so a "\u{202e}" written in a file differs from the escape of
// a real U+202E; a message keeps the escapes of the texts quoted in it as they are.
TEST(TextForTerminals, BareTextTellsAWrittenEscapeFromAnEscapedCharacter) {
  const std::string written = "re\\u{202e}act";
  const std::string real =
      "re\xE2\x80\xAE"
      "act";
  EXPECT_EQ(qc::escape_bare(written), "re\\\\u{202e}act");
  EXPECT_EQ(qc::escape_bare(real), "re\\u{202e}act");
  EXPECT_EQ(qc::escape_bare("a\tb\\"), "a\\tb\\\\");
  const std::string message = "not a valid name: " + qc::quote_shown(real);
  EXPECT_EQ(qc::escape_control(message), "not a valid name: \"re\\u{202e}act\"");
}

TEST(TextForTerminals, OutsideTextIsShownByItsFirst200Characters) {
  auto repeat = [](std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  const std::string e_acute = "\xC3\xA9";
  EXPECT_EQ(qc::shown_text(""), "");
  EXPECT_EQ(qc::shown_text(repeat(e_acute, 200)), repeat(e_acute, 200));
  EXPECT_EQ(qc::shown_text(repeat(e_acute, 201)), repeat(e_acute, 200) + "\u2026");
  // An ill-formed byte is one character.
  EXPECT_EQ(qc::shown_text(repeat("\xff", 250)), repeat("\xff", 200) + "\u2026");
  const std::string megabyte(1 << 20, '1');
  EXPECT_EQ(qc::shown_text(megabyte), std::string(200, '1') + "\u2026");
  // Quoted, the ellipsis stands outside the quotes, and the quoted part is escaped.
  EXPECT_EQ(qc::quote_shown(std::string(200, 'a')), "\"" + std::string(200, 'a') + "\"");
  EXPECT_EQ(qc::quote_shown("\n" + megabyte), "\"\\n" + std::string(199, '1') + "\"\u2026");
  EXPECT_EQ(qc::debug_optional(megabyte), "Some(\"" + std::string(200, '1') + "\"\u2026)");
}
