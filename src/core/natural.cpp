/*
 * Holds a natural number in one 64-bit word. Values below 2^63 sit in the word itself, shifted
 * left with the low bit set as a tag. Larger values are kept as a heap string of decimal digits,
 * owned by the number, whose pointer fills the word. Copying duplicates that string. Moving swaps
 * or clears the word, so each string has exactly one owner, and the destructor frees it.
 * Comparison relies on one rule: every number held as digits is larger than every number held in
 * the word.
 */
#include "core/natural.hpp"

#include <charconv>
#include <utility>

namespace quillrake::core {

Natural::Natural(std::uint64_t value) {
  if (value < kSmallLimit) {
    word_ = (value << 1) | 1;
  } else {
    *this = of_digits(std::to_string(value));
  }
}

Natural Natural::of_digits(std::string digits) {
  Natural n;
  n.word_ = reinterpret_cast<std::uint64_t>(new std::string(std::move(digits)));
  return n;
}

Natural Natural::from_other_digits(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Zeros are stripped down to one digit, so "000" reads as 0 and only an empty view reaches this
  // line.
  if (digits.empty()) return Natural();
  if (digits.size() <= kInlineDigits + 1) {
    std::uint64_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Nineteen digits stay within 64 bits; only those at or above 2^63 are held as digits.
    if (value < kSmallLimit) {
      Natural n;
      n.word_ = (value << 1) | 1;
      return n;
    }
  }
  return of_digits(std::string(digits));
}

Natural::Natural(const Natural& other) : word_(other.word_) {
  if (!other.is_small()) word_ = reinterpret_cast<std::uint64_t>(new std::string(other.digits()));
}

Natural& Natural::operator=(const Natural& other) {
  // Copies into a temporary, then move-assigns, which swaps words: the old digits pass to the
  // temporary and are freed when it dies.
  if (this != &other) *this = Natural(other);
  return *this;
}

Natural& Natural::operator=(Natural&& other) noexcept {
  std::swap(word_, other.word_);
  return *this;
}

void Natural::drop_digits() {
  delete reinterpret_cast<std::string*>(word_);
}

std::string Natural::text() const {
  std::string out;
  append_to(out);
  return out;
}

void Natural::append_to(std::string& out) const {
  if (!is_small()) {
    out += digits();
    return;
  }
  // Twenty bytes hold any 64-bit value, and small() is below 2^63, so it has at most 19 digits.
  char buffer[20];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, small()).ptr;
  out.append(buffer, end);
}

Natural Natural::next() const {
  // At 2^63 - 1 the sum would not fit the word, so it falls through to the digits:
  // "9223372036854775807" becomes "9223372036854775808".
  if (is_small() && small() + 1 < kSmallLimit) return Natural(small() + 1);
  std::string d = text();
  std::size_t i = d.size();
  while (i > 0 && d[i - 1] == '9') d[--i] = '0';
  if (i == 0) {
    d.insert(d.begin(), '1');
  } else {
    ++d[i - 1];
  }
  return of_digits(std::move(d));
}

bool operator==(const Natural& a, const Natural& b) {
  // A tagged word is odd and a pointer never is, so a small number is never equal to a digits
  // number, and comparing the words settles it.
  if (a.is_small() || b.is_small()) return a.word_ == b.word_;
  return a.digits() == b.digits();
}

std::strong_ordering operator<=>(const Natural& a, const Natural& b) {
  // Every number held as digits lies above every number held in the word.
  if (a.is_small() && b.is_small()) return a.small() <=> b.small();
  if (a.is_small() != b.is_small())
    return a.is_small() ? std::strong_ordering::less : std::strong_ordering::greater;
  const std::string& x = a.digits();
  const std::string& y = b.digits();
  // Digit strings have no leading zeros, so the longer string is the larger number, and equal
  // lengths compare by their bytes.
  if (auto c = x.size() <=> y.size(); c != 0) return c;
  return x.compare(y) <=> 0;
}

}  // namespace quillrake::core
