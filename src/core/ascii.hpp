// ASCII character classes and case folding, for text that is only bytes: a byte outside ASCII is never
// a digit, a letter or blank here, and case folding leaves it as it is.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillrake::core {

// The six ASCII white-space characters: space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_ascii_alnum(char c) {
  return is_digit(c) || is_ascii_alpha(c);
}

constexpr bool is_ascii_space(char c) {
  return kAsciiSpace.find(c) != std::string_view::npos;
}

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text);

// The number a text of ASCII decimal digits writes ("0042" is 42); nothing when the text is empty, holds
// any other character, or writes a number beyond 64 bits (which never wraps around). Signs and leading
// zeros are each caller's own grammar.
std::optional<std::uint64_t> parse_decimal(std::string_view digits);

// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// `text` without the leading, trailing or both runs of the characters in `chars` (ASCII white space unless
// said otherwise). Unicode white space is core::trim_unicode_white_space.
std::string_view trim_start(std::string_view text, std::string_view chars = kAsciiSpace);
std::string_view trim_end(std::string_view text, std::string_view chars = kAsciiSpace);
std::string_view trim(std::string_view text, std::string_view chars = kAsciiSpace);

// The pieces of `text` between the occurrences of `separator`, empty ones included ("a,,b" gives
// "a", "", "b"; "" gives one empty piece), found one at a time as a loop reads them: a text of a
// million pieces holds no list of them.
class SplitPieces {
 public:
  class iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    std::string_view operator*() const { return piece_; }
    iterator& operator++();
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    friend class SplitPieces;
    void next();
    std::string_view rest_;
    std::string_view separator_;
    std::string_view piece_;
    bool last_ = false;
    bool done_ = false;
  };

  SplitPieces(std::string_view text, std::string_view separator) : text_(text), separator_(separator) {}
  iterator begin() const;
  std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view text_;
  std::string_view separator_;
};

SplitPieces split(std::string_view text, std::string_view separator);

// The longest of `candidates` that `text` starts with; empty when none.
std::string_view longest_prefix(std::string_view text, std::span<const std::string_view> candidates);

// A version text without its leading "v"s ("vv1.2" is "1.2"), as tool pins and tags spell them.
std::string_view strip_leading_v(std::string_view text);

}  // namespace quillrake::core
