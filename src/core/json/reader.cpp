/*
 * A pull reader over one byte text. peek() classifies the next value by its first byte.
 * begin_object/begin_array with next_key/next_element walk containers, and `depth_` counts the
 * open ones against kMaxDepth. The read_ and skip_ methods consume scalars, and skip_value walks
 * any value with its own stack. Every error throws a Failure holding a byte offset and an
 * end-of-text flag, which position_of turns into a line and column. Strings come back as views
 * into the text unless an escape forces decoding into `scratch_`. Such a view lasts only until the
 * next scan into that buffer.
 */
#include "core/json/reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/ascii.hpp"
#include "core/text.hpp"

namespace quillrake::core::json {

namespace {

using core::is_digit;

// Byte classes inside a string: 0 ordinary, 1 closing quote, 2 backslash, 3 control character,
// 4 byte outside ASCII (only where the text is to be validated).
enum : std::uint8_t { kPlain = 0, kQuote = 1, kEscape = 2, kControl = 3, kHigh = 4 };

// The read table flags bytes from 0x80 up, so a validated string learns it needs a UTF-8 check.
// The skip table leaves them plain.
constexpr std::array<std::uint8_t, 256> make_string_table(bool mark_high) {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = kControl;
  table['"'] = kQuote;
  table['\\'] = kEscape;
  if (mark_high) {
    for (int c = 0x80; c < 0x100; ++c) table[c] = kHigh;
  }
  return table;
}

constexpr auto kReadTable = make_string_table(true);
constexpr auto kSkipTable = make_string_table(false);

// Byte-broadcast constants for testing eight bytes at once in one 64-bit word.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// True when some byte of the word is a quote, a backslash or a control character.
inline bool word_needs_attention(std::uint64_t w) {
  // (x - 0x01…) & ~x & 0x80… is nonzero exactly when some byte of x is zero. XOR with a broadcast
  // quote or backslash zeroes the bytes equal to it.
  auto has_zero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  // The same trick with 0x20 subtracted from each byte flags any byte below 0x20. Bytes from 0x80
  // up are never flagged, since ~w clears their high bit.
  bool below_space = ((w - kOnes * 0x20) & ~w & kHighs) != 0;
  return below_space || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\'));
}

// Callers treat a negative result as an invalid escape.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The shown part of a string in a type error; a registry may answer with a whole page in one
// string, which has no place in a one-line message.
constexpr std::size_t kShownStringBytes = 64;

// The cut steps back over UTF-8 continuation bytes (10xxxxxx), so the prefix ends before a
// character's lead byte. If byte 64 continues a three-byte character that starts at 63, the cut is
// 63.
std::string shown_string(std::string_view text) {
  if (text.size() <= kShownStringBytes) return core::debug_quote(text);
  std::size_t cut = kShownStringBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return core::debug_quote(text.substr(0, cut)) + "...";
}

// A number's digits are as unbounded as a string's.
std::string shown_number(std::string_view literal) {
  // Number literals are ASCII, so any cut point is a character boundary.
  if (literal.size() <= kShownStringBytes) return std::string(literal);
  return std::string(literal.substr(0, kShownStringBytes)) + "...";
}

}  // namespace

// Only the four JSON white-space bytes are skipped.
void Reader::skip_ws() {
  const std::size_t n = text_.size();
  while (pos_ < n) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
    ++pos_;
  }
}

// Only the first byte is inspected and nothing is consumed beyond white space, so "tx" reads as
// True here and fails later in expect_literal.
ValueKind Reader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return ValueKind::End;
  switch (text_[pos_]) {
    case '{':
      return ValueKind::Object;
    case '[':
      return ValueKind::Array;
    case '"':
      return ValueKind::String;
    case 't':
      return ValueKind::True;
    case 'f':
      return ValueKind::False;
    case 'n':
      return ValueKind::Null;
    case '-':
      return ValueKind::Number;
    default:
      return is_digit(text_[pos_]) ? ValueKind::Number : ValueKind::Invalid;
  }
}

// A failure at a byte: its column counts that byte.
void Reader::fail(std::string message, std::size_t offset) const {
  throw Failure{std::move(message), offset, false};
}

// A failure past the last byte: the offset is the text size and the column is not advanced onto a
// byte.
void Reader::fail_at_end(std::string message) const {
  throw Failure{std::move(message), text_.size(), true};
}

void Reader::fail_eof_in(int container) const {
  fail_at_end(container == '{' ? "EOF while parsing an object" : "EOF while parsing a list");
}

// `depth_` rises for every opener and falls in step() at the closer. Going past kMaxDepth fails at
// the opener's offset.
void Reader::enter(std::size_t offset) {
  if (++depth_ > kMaxDepth) fail("recursion limit exceeded", offset);
}

// Requires `pos_` on the '{' that peek() reported, and consumes it.
void Reader::begin_object() {
  enter(pos_);
  ++pos_;
}

void Reader::begin_array() {
  enter(pos_);
  ++pos_;
}

// With `first` set, a member or the closer may follow at once; otherwise a comma must come first.
// A comma directly before the closer is refused: in "[1,]" the trailing comma fails at offset 3.
// On true, `pos_` sits on the next member's first byte.
bool Reader::step(char container, bool first) {
  const char closer = container == '{' ? '}' : ']';
  skip_ws();
  if (pos_ >= text_.size()) fail_eof_in(container);
  if (text_[pos_] == closer) {
    close_offset_ = pos_++;
    --depth_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') fail(container == '{' ? "expected `,` or `}`" : "expected `,` or `]`", pos_);
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) fail_eof_in(container);
    if (text_[pos_] == closer) fail("trailing comma", pos_);
  }
  return true;
}

void Reader::expect_colon() {
  skip_ws();
  if (pos_ >= text_.size()) fail_eof_in('{');
  if (text_[pos_] != ':') fail("expected `:`", pos_);
  ++pos_;
}

// `first` is in/out and false after the first call. `key` may point into `scratch_` and must be
// copied before another string is scanned into it.
bool Reader::next_key(bool& first, std::string_view& key) {
  const bool more = step('{', first);
  first = false;
  if (!more) return false;
  if (text_[pos_] != '"') fail("key must be a string", pos_);
  key_offset_ = pos_;
  key = scan_string(scratch_, true);
  expect_colon();
  return true;
}

bool Reader::next_element(bool& first) {
  const bool more = step('[', first);
  first = false;
  return more;
}

void Reader::skip_key() {
  if (text_[pos_] != '"') fail("key must be a string", pos_);
  skip_string();
  expect_colon();
}

// Requires `pos_` on the opening quote. Without escapes the result is a view of the text. At the
// first backslash the run before it is copied into `out`, and from then on every run and decoded
// escape is appended.
std::string_view Reader::scan_string(std::string& out, bool validate) {
  const auto& table = validate ? kReadTable : kSkipTable;
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  // Unsigned bytes index the 256-entry table, so bytes from 0x80 land in entries 128 to 255.
  const std::size_t n = text_.size();
  const std::size_t open = pos_;
  const std::size_t start = pos_ + 1;
  std::size_t i = start;
  bool high = false;
  bool escaped = false;
  for (;;) {
    const std::size_t run = i;
    while (i < n && table[s[i]] == kPlain) ++i;
    // Plain runs need copying only once decoding into `out` has begun.
    if (escaped) out.append(text_.substr(run, i - run));
    if (i >= n) {
      pos_ = n;
      fail_at_end("EOF while parsing a string");
    }
    std::uint8_t cls = table[s[i]];
    // Only reached with the read table: raw bytes from 0x80 up are kept and noted for the UTF-8
    // check at the end.
    if (cls == kHigh) {
      high = true;
      if (escaped) out.push_back(static_cast<char>(s[i]));
      ++i;
      continue;
    }
    if (cls == kQuote) break;
    if (cls == kControl) fail("control character (\\u0000-\\u001F) found while parsing a string", i);
    // A backslash: from here on the text is decoded into `out`.
    if (!escaped) {
      escaped = true;
      out.assign(text_.substr(start, i - start));
    }
    ++i;
    if (i >= n) fail_at_end("EOF while parsing a string");
    char e = static_cast<char>(s[i]);
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out.push_back(e);
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto read_hex4 = [&](std::size_t at) -> char32_t {
          if (at + 4 > n) fail_at_end("EOF while parsing a string");
          char32_t v = 0;
          for (std::size_t k = 0; k < 4; ++k) {
            int h = hex_value(static_cast<char>(s[at + k]));
            if (h < 0) fail("invalid escape", at + k);
            v = (v << 4) | static_cast<char32_t>(h);
          }
          return v;
        };
        char32_t cp = read_hex4(i + 1);
        std::size_t escape_start = i - 1;
        // `i` now rests on the last hex digit, and the loop's ++i moves past it.
        i += 4;
        // A low surrogate may only follow a high one.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone surrogate in hex escape", escape_start);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 2 >= n || s[i + 1] != '\\' || s[i + 2] != 'u') {
            if (i + 2 >= n) fail_at_end("EOF while parsing a string");
            fail("lone surrogate in hex escape", escape_start);
          }
          char32_t low = read_hex4(i + 3);
          if (low < 0xDC00 || low > 0xDFFF) fail("lone surrogate in hex escape", escape_start);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          // This skips the backslash, the 'u' and three of the second escape's four hex digits;
          // the loop's ++i passes the fourth.
          i += 6;
        }
        core::append_utf8(out, cp);
        break;
      }
      default:
        fail("invalid escape", i);
    }
    ++i;
  }
  pos_ = i + 1;
  std::string_view result = escaped ? std::string_view(out) : text_.substr(start, i - start);
  // Escapes always yield valid UTF-8, so only raw high bytes can fail this check. The failure is
  // reported at the opening quote.
  if (validate && high && !core::is_valid_utf8(result)) fail("invalid UTF-8 in string", open);
  return result;
}

// Checks the string's syntax and finds its end without decoding or checking UTF-8, and leaves
// `pos_` after the closing quote.
void Reader::skip_string() {
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  std::size_t i = pos_ + 1;
  for (;;) {
    // Eight bytes at a time while none of them ends the string or needs a look.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (word_needs_attention(w)) break;
      i += 8;
    }
    while (i < n && kSkipTable[s[i]] == kPlain) ++i;
    if (i >= n) fail_at_end("EOF while parsing a string");
    std::uint8_t cls = kSkipTable[s[i]];
    if (cls == kQuote) break;
    if (cls == kControl) fail("control character (\\u0000-\\u001F) found while parsing a string", i);
    ++i;
    if (i >= n) fail_at_end("EOF while parsing a string");
    switch (s[i]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++i;
        break;
      case 'u':
        // The four hex digits are checked but not decoded.
        for (std::size_t k = 1; k <= 4; ++k) {
          if (i + k >= n) fail_at_end("EOF while parsing a string");
          if (hex_value(static_cast<char>(s[i + k])) < 0) fail("invalid escape", i + k);
        }
        // Moves from the 'u' past the four digits.
        i += 5;
        break;
      default:
        fail("invalid escape", i);
    }
  }
  pos_ = i + 1;
}

// Consumes one JSON number and returns whether it has neither fraction nor exponent, so "-12.5e3"
// gives false. After a leading '0' no more digits are taken: in "01" the '1' is left for the
// caller, which sees trailing characters or a missing comma.
bool Reader::skip_number() {
  const std::size_t n = text_.size();
  auto digits = [&] {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  };
  auto need_digit = [&] {
    if (pos_ >= n) fail_at_end("EOF while parsing a value");
    if (!is_digit(text_[pos_])) fail("invalid number", pos_);
  };
  bool integer = true;
  if (text_[pos_] == '-') ++pos_;
  need_digit();
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    digits();
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    need_digit();
    digits();
    integer = false;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    need_digit();
    digits();
    integer = false;
  }
  return integer;
}

// A short text such as "tru" fails at its end; "trve" fails at the 'v'.
void Reader::expect_literal(std::string_view word) {
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (pos_ + k >= text_.size()) fail_at_end("EOF while parsing a value");
    if (text_[pos_ + k] != word[k]) fail("invalid literal", pos_ + k);
  }
  pos_ += word.size();
}

// Copied, since the scanned view may live in `scratch_`.
std::string Reader::read_string() {
  if (peek() != ValueKind::String) invalid_type("a string");
  return std::string(scan_string(scratch_, true));
}

bool Reader::read_bool() {
  switch (peek()) {
    case ValueKind::True:
      expect_literal("true");
      return true;
    case ValueKind::False:
      expect_literal("false");
      return false;
    default:
      // invalid_type throws after describing the value found.
      invalid_type("a boolean");
  }
}

void Reader::read_null() {
  if (peek() != ValueKind::Null) invalid_type("null");
  expect_literal("null");
}

// Walks a value iteratively with its own stack of open brackets. enter() fails before `depth_`
// passes kMaxDepth, and `depth_` counts at least the containers on this stack, so `top` stays
// within `open`. For "[[]]": the outer array is pushed and the inner one pushed and closed at
// once. The closing loop then pops the outer one and returns.
void Reader::skip_value() {
  std::array<char, kMaxDepth + 1> open{};
  int top = 0;
  for (;;) {
    switch (peek()) {
      case ValueKind::Object:
        begin_object();
        open[top++] = '{';
        // A non-empty object begins with a key and colon, and the loop then reads that member's
        // value.
        if (step('{', true)) {
          skip_key();
          continue;
        }
        // An empty container was already closed by step().
        --top;
        break;
      case ValueKind::Array:
        begin_array();
        open[top++] = '[';
        if (step('[', true)) continue;
        --top;
        break;
      case ValueKind::String:
        skip_string();
        break;
      case ValueKind::Number:
        skip_number();
        break;
      case ValueKind::True:
        expect_literal("true");
        break;
      case ValueKind::False:
        expect_literal("false");
        break;
      case ValueKind::Null:
        expect_literal("null");
        break;
      case ValueKind::End:
        fail_at_end("EOF while parsing a value");
      case ValueKind::Invalid:
        fail("expected value", pos_);
    }
    // A value is complete: close containers until one asks for another value.
    while (top > 0 && !step(open[top - 1], false)) --top;
    if (top == 0) return;
    // Another member of an object: its key and colon come before the value the loop reads next.
    if (open[top - 1] == '{') skip_key();
  }
}

// Builds a tree recursively, with nesting bounded by enter().
template <class Json>
Json Reader::read_any() {
  switch (peek()) {
    case ValueKind::Object: {
      begin_object();
      Json object = Json::object();
      bool first = true;
      std::string_view key;
      while (next_key(first, key)) {
        // The key's view may point into the scratch buffer, which the value can reuse.
        std::string owned(key);
        // nlohmann's operator[] assigns, so a key repeated in one object keeps its last value.
        object[owned] = read_any<Json>();
      }
      return object;
    }
    case ValueKind::Array: {
      begin_array();
      Json array = Json::array();
      bool first = true;
      while (next_element(first)) array.push_back(read_any<Json>());
      return array;
    }
    case ValueKind::String:
      return read_string();
    case ValueKind::Number: {
      const std::size_t start = pos_;
      const bool integer = skip_number();
      const std::string_view literal = text_.substr(start, pos_ - start);
      const char* first = literal.data();
      const char* last = literal.data() + literal.size();
      // Negative integers go to int64 and the rest to uint64. 18446744073709551615 stays an
      // integer, while one more falls through to double.
      if (integer && literal[0] == '-') {
        std::int64_t v;
        if (std::from_chars(first, last, v).ec == std::errc()) return v;
      } else if (integer) {
        std::uint64_t v;
        if (std::from_chars(first, last, v).ec == std::errc()) return v;
      }
      // Too large for an integer, or written with a fraction or exponent.
      std::string copy(literal);
      // The copy gives strtod a NUL-terminated string, which the view of the text is not.
      double d = std::strtod(copy.c_str(), nullptr);
      // Only overflow such as "1e400" fails here; an underflow to zero is accepted.
      if (std::isinf(d)) fail("number out of range", start);
      return d;
    }
    case ValueKind::True:
      expect_literal("true");
      return true;
    case ValueKind::False:
      expect_literal("false");
      return false;
    case ValueKind::Null:
      expect_literal("null");
      return nullptr;
    case ValueKind::End:
      fail_at_end("EOF while parsing a value");
    case ValueKind::Invalid:
      break;
  }
  fail("expected value", pos_);
}

// The template is defined here, so both JSON types used elsewhere are instantiated explicitly.
template nlohmann::json Reader::read_any<nlohmann::json>();
template nlohmann::ordered_json Reader::read_any<nlohmann::ordered_json>();

// Names the next value for a type error and consumes it, except a map or sequence, which is only
// peeked. A string is scanned without UTF-8 checking, so a wrongly typed string with bad bytes is
// still described.
std::string Reader::describe_value() {
  switch (peek()) {
    case ValueKind::Object:
      return "map";
    case ValueKind::Array:
      return "sequence";
    case ValueKind::String:
      return "string " + shown_string(scan_string(scratch_, false));
    case ValueKind::Number: {
      const std::size_t start = pos_;
      const bool integer = skip_number();
      std::string literal = shown_number(text_.substr(start, pos_ - start));
      return (integer ? "integer `" : "floating point `") + literal + "`";
    }
    case ValueKind::True:
      expect_literal("true");
      return "boolean `true`";
    case ValueKind::False:
      expect_literal("false");
      return "boolean `false`";
    case ValueKind::Null:
      expect_literal("null");
      return "null";
    case ValueKind::End:
      fail_at_end("EOF while parsing a value");
    case ValueKind::Invalid:
      break;
  }
  fail("expected value", pos_);
}

// Calling peek() first skips white space, so the error offset is the value's first byte. A typical
// message is "invalid type: integer `5`, expected a string".
void Reader::invalid_type(std::string_view expected) {
  peek();
  const std::size_t start = pos_;
  std::string what = describe_value();
  fail("invalid type: " + what + ", expected " + std::string(expected), start);
}

// Only white space may follow the document's value.
void Reader::finish() {
  skip_ws();
  if (pos_ < text_.size()) fail("trailing characters", pos_);
}

void Reader::position_of(const Failure& failure, std::size_t& line, std::size_t& column) const {
  const std::size_t offset = failure.offset < text_.size() ? failure.offset : text_.size();
  line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  column = offset - line_start + (failure.at_end ? 0 : 1);
}

}  // namespace quillrake::core::json
