/*
 * Implements the byte-wise ASCII helpers: case folding, decimal parsing that refuses overflow,
 * trimming, longest-prefix choice, and a lazy splitter whose iterator keeps only the unread rest
 * of the text.
 */
#include "core/ascii.hpp"

namespace quillrake::core {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Refuses when value * 10 + digit would pass UINT64_MAX. At value 1844674407370955161, digit 5
    // gives exactly UINT64_MAX and is kept, but for digit 6 the bound (UINT64_MAX - 6) / 10 is
    // 1844674407370955160, so it is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_start(std::string_view text, std::string_view chars) {
  std::size_t first = text.find_first_not_of(chars);
  // A text made only of chars leaves npos, which yields an empty view at its end.
  return text.substr(first == std::string_view::npos ? text.size() : first);
}

std::string_view trim_end(std::string_view text, std::string_view chars) {
  std::size_t last = text.find_last_not_of(chars);
  // npos here means every character is in chars, so the result is empty.
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string_view trim(std::string_view text, std::string_view chars) {
  return trim_end(trim_start(text, chars), chars);
}

std::string_view strip_leading_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

std::string_view longest_prefix(std::string_view text, std::span<const std::string_view> candidates) {
  std::string_view best;
  for (std::string_view candidate : candidates) {
    // The strict comparison keeps the earliest of equally long matches, and an empty candidate
    // never replaces the empty start.
    if (text.starts_with(candidate) && candidate.size() > best.size()) best = candidate;
  }
  return best;
}

void SplitPieces::iterator::next() {
  // Takes the piece up to the next separator. With no separator left, the piece is the whole rest
  // and is marked last.
  const std::size_t at = rest_.find(separator_);
  piece_ = rest_.substr(0, at);
  if (at == std::string_view::npos) {
    last_ = true;
  } else {
    rest_.remove_prefix(at + separator_.size());
  }
}

SplitPieces::iterator& SplitPieces::iterator::operator++() {
  // After the last piece has been read, one more step ends the iteration, so "" still yields its
  // single empty piece.
  if (last_) {
    done_ = true;
  } else {
    next();
  }
  return *this;
}

SplitPieces::iterator SplitPieces::begin() const {
  iterator it;
  it.rest_ = text_;
  it.separator_ = separator_;
  // Reads the first piece at once, so dereferencing begin is valid even for empty text.
  it.next();
  return it;
}

SplitPieces split(std::string_view text, std::string_view separator) {
  return SplitPieces(text, separator);
}

}  // namespace quillrake::core
