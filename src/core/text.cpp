#include "core/text.hpp"

#include <algorithm>
#include <iterator>

namespace quillrake::core {

// pos must be below s.size(), since s[pos] is read unchecked. Leads C0, C1 and F5 upward are
// refused. lo and hi narrow only the first continuation byte: A0-BF after E0, 80-9F after ED,
// 90-BF after F0, 80-8F after F4. These are the standard limits against overlong forms, surrogates
// and values above U+10FFFF.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t pos, std::size_t& len) {
  auto b0 = static_cast<unsigned char>(s[pos]);
  len = 1;
  if (b0 < 0x80) return b0;
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) return std::nullopt;
    auto b = static_cast<unsigned char>(s[pos + i]);
    if (b < lo || b > hi) return std::nullopt;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    // len grows with each accepted continuation. On failure it covers the lead and the valid bytes
    // before the bad one: for E2 82 41 the result is nothing with len 2, and the next read starts
    // at 41.
    len = i + 1;
  }
  return cp;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII is skipped without a call; only multi-byte leads and stray bytes are decoded.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    if (!decode_utf8(s, i, len)) return i;
    i += len;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view s) {
  return !first_invalid_utf8(s);
}

// Writes 1 to 4 bytes by the range of cp, e.g. U+00E9 gives 0xC0 | 0x3 and 0x80 | 0x29, that is C3
// A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_utf8_lossy(std::string_view s) {
  // Valid input is copied whole. Otherwise each step copies a full sequence or writes one
  // replacement character for the len bytes it spanned, so a maximal ill-formed subpart becomes
  // one U+FFFD, not one per byte.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    if (auto cp = decode_utf8(s, i, len)) {
      out.append(s.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += len;
  }
  return out;
}

namespace {

#include "core/lowercase_table.inc"

// lower_bound needs kLowercasePairs sorted by its first column; a code point not found maps to
// itself. ASCII skips the search, and 'A'..'Z' add 32.
char32_t lower_one(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  auto* end = std::end(kLowercasePairs);
  auto* it = std::lower_bound(std::begin(kLowercasePairs), end, cp,
                              [](const char32_t(&pair)[2], char32_t value) { return pair[0] < value; });
  return (it != end && (*it)[0] == cp) ? (*it)[1] : cp;
}

// Cased letters, as far as the final-sigma rule needs them: anything with a case mapping either way.
bool is_cased(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  if (lower_one(cp) != cp) return true;
  // Also true for a code point that appears only as a lowercase result, found by a linear scan of
  // the whole table.
  for (const auto& pair : kLowercasePairs) {
    if (pair[1] == cp) return true;
  }
  return false;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  // Repairing first means the decode below always succeeds; value_or only keeps the code total.
  std::string s = to_utf8_lossy(text);
  std::u32string cps;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    cps.push_back(decode_utf8(s, i, len).value_or(0xFFFD));
    i += len;
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t cp = cps[i];
    if (cp == 0x130) {  // capital I with dot above lowers to i + combining dot
      out += "i\xCC\x87";
    } else if (cp == 0x3A3) {  // capital sigma: final form at the end of a word
      // Only the immediate neighbours are looked at. In "ΟΔΟΣ" the last Σ has a cased letter
      // before it and nothing after, so it becomes ς; in "ΣΑ" nothing cased precedes it, so σ.
      bool before = i > 0 && is_cased(cps[i - 1]);
      bool after = i + 1 < cps.size() && is_cased(cps[i + 1]);
      append_utf8(out, before && !after ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, lower_one(cp));
    }
  }
  return out;
}

namespace {

#include "core/invisible_table.inc"

bool is_invisible(char32_t cp) {
  // Besides answering early, this guard keeps upper_bound from returning the first range, so
  // std::prev below is valid. The ranges must be sorted by start.
  if (cp < kInvisibleRanges[0][0]) return false;
  // The last range that starts at or before cp.
  auto* it = std::upper_bound(std::begin(kInvisibleRanges), std::end(kInvisibleRanges), cp,
                              [](char32_t value, const char32_t(&range)[2]) { return value < range[0]; });
  return cp <= (*std::prev(it))[1];
}

}  // namespace

// The noncharacter test (cp & 0xFFFE) == 0xFFFE matches U+xxFFFE and U+xxFFFF in any plane, e.g.
// U+1FFFF.
bool is_unsafe_for_terminal(char32_t cp) {
  // Tab, line feed and carriage return are included, so callers that write them as \t, \n or \r
  // test for them first.
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return true;
  if (cp == 0x2028 || cp == 0x2029) return true;
  // Every format character and every code point that renderers ignore, from a generated table: a
  // list of the ones known to be abused (bidi overrides, zero-width spaces) always misses the next
  // one (tag characters, variation selectors, invisible operators) that makes "lodash" of another name.
  if (is_invisible(cp)) return true;
  // Noncharacters: U+FDD0-U+FDEF and the last two code points of every plane.
  return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

namespace {
const char kHex[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, char32_t cp) {
  out += "\\u{";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kHex[cp & 0xF];
    cp >>= 4;
  } while (cp);
  while (n) out += buf[--n];
  out += '}';
}
}  // namespace

// NUL, backspace and form feed give nothing in the style that lacks them, and the caller falls
// back to its general escape.
std::optional<std::string_view> short_escape(char32_t c, QuoteStyle style) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\0':
      if (style == QuoteStyle::Debug) return "\\0";
      return std::nullopt;
    case '\b':
      if (style == QuoteStyle::Toml) return "\\b";
      return std::nullopt;
    case '\f':
      if (style == QuoteStyle::Toml) return "\\f";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    auto cp = decode_utf8(text, i, len);
    if (!cp) {
      out += "\xEF\xBF\xBD";
    } else if (auto escape = short_escape(*cp, QuoteStyle::Debug)) {
      out += *escape;
    } else if (is_unsafe_for_terminal(*cp)) {
      append_unicode_escape(out, *cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string debug_optional(const std::optional<std::string>& value) {
  return value ? "Some(" + quote_shown(*value) + ")" : std::string("None");
}

namespace {

// The length in bytes of the first kShownCharacters characters, or nothing when the text has no
// more than that; only that start of the text is looked at.
std::optional<std::size_t> shown_prefix(std::string_view text) {
  // Each decode advances by len, so an ill-formed run counts as one character. A text of exactly
  // kShownCharacters characters ends the loop with pos at its end and gets nothing, so it is shown
  // whole with no ellipsis; one more character and pos is returned.
  std::size_t pos = 0;
  for (std::size_t characters = 0; characters < kShownCharacters; ++characters) {
    if (pos >= text.size()) return std::nullopt;
    std::size_t len;
    decode_utf8(text, pos, len);
    pos += len;
  }
  if (pos >= text.size()) return std::nullopt;
  return pos;
}

constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

std::string shown_text(std::string_view text) {
  auto cut = shown_prefix(text);
  if (!cut) return std::string(text);
  return std::string(text.substr(0, *cut)) + std::string(kEllipsis);
}

std::string quote_shown(std::string_view text) {
  auto cut = shown_prefix(text);
  if (!cut) return debug_quote(text);
  return debug_quote(text.substr(0, *cut)) + std::string(kEllipsis);
}

namespace {

std::string escape_for_terminal(std::string_view text, bool bare) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    auto cp = decode_utf8(text, i, len);
    if (!cp) {
      out += "\xEF\xBF\xBD";
    } else if (bare && *cp == '\\') {
      out += "\\\\";
    } else if (*cp == '\t') {
      out += "\\t";
    } else if (*cp == '\n') {
      out += "\\n";
    } else if (*cp == '\r') {
      out += "\\r";
    } else if (is_unsafe_for_terminal(*cp)) {
      append_unicode_escape(out, *cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string escape_control(std::string_view text) {
  return escape_for_terminal(text, false);
}

std::string escape_bare(std::string_view text) {
  return escape_for_terminal(text, true);
}

}  // namespace quillrake::core
