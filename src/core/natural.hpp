// A natural number of any size. Some version grammars set no limit on their numbers (PEP 440 reads
// 99999999999999999999.0 as readily as 1.0), so such a number is never squeezed into a machine word
// that could overflow: one above 2^63 - 1 is held as its decimal digits.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillrake::core {

class Natural {
 public:
  Natural() = default;
  explicit Natural(std::uint64_t value);
  // `digits` is one or more ASCII digits; leading zeros are dropped ("007" is 7).
  static Natural from_digits(std::string_view digits) {
    // The common case, a few digits without a leading zero, is read here, where a release of a
    // million parts reads each of them.
    if (digits.size() <= kInlineDigits && !digits.empty() && (digits[0] != '0' || digits.size() == 1)) {
      std::uint64_t value = 0;
      for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
      Natural n;
      n.word_ = (value << 1) | 1;
      return n;
    }
    return from_other_digits(digits);
  }

  Natural(const Natural& other);
  Natural(Natural&& other) noexcept : word_(other.word_) { other.word_ = kZero; }
  Natural& operator=(const Natural& other);
  Natural& operator=(Natural&& other) noexcept;
  ~Natural() {
    if (!is_small()) drop_digits();
  }

  // The decimal digits without leading zeros ("0" for zero).
  std::string text() const;
  // Appends text() to `out`.
  void append_to(std::string& out) const;
  bool is_zero() const { return word_ == kZero; }
  // This number plus one.
  Natural next() const;

  friend bool operator==(const Natural& a, const Natural& b);
  // By value.
  friend std::strong_ordering operator<=>(const Natural& a, const Natural& b);

 private:
  // A release of a million parts holds a million numbers, nearly all of them small: one word each.
  // A value below 2^63 is held in the word as (value << 1) | 1; a larger one as a pointer to its
  // digits (never odd), which belong to this number.
  static constexpr std::uint64_t kZero = 1;
  static constexpr std::uint64_t kSmallLimit = std::uint64_t{1} << 63;

  bool is_small() const { return (word_ & 1) != 0; }
  std::uint64_t small() const { return word_ >> 1; }
  const std::string& digits() const { return *reinterpret_cast<const std::string*>(word_); }
  static Natural of_digits(std::string digits);
  static Natural from_other_digits(std::string_view digits);
  void drop_digits();
  // Digits that always read below 2^63.
  static constexpr std::size_t kInlineDigits = 18;

  std::uint64_t word_ = kZero;
};

}  // namespace quillrake::core
