// A natural number of any size, held as its decimal digits. Some version grammars set no limit on
// their numbers (PEP 440 reads 99999999999999999999.0 as readily as 1.0), so such a number is
// compared by its digits and never squeezed into a machine word that could overflow.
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

  // The decimal digits without leading zeros ("0" for zero).
  const std::string& text() const { return digits_; }
  bool is_zero() const { return digits_ == "0"; }
  // This number plus one.
  Natural next() const;

  friend bool operator==(const Natural&, const Natural&) = default;
  // By value: more digits is greater, then digit by digit.
  friend std::strong_ordering operator<=>(const Natural& a, const Natural& b);

 private:
  std::string digits_ = "0";
};

}  // namespace quillrake::core
