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
  static Natural from_digits(std::string_view digits);

  Natural(const Natural& other);
  Natural(Natural&& other) noexcept : word_(other.word_) { other.word_ = kZero; }
  Natural& operator=(const Natural& other);
  Natural& operator=(Natural&& other) noexcept;
  ~Natural();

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

  std::uint64_t word_ = kZero;
};

}  // namespace quillrake::core
