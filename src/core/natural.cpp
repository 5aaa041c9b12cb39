#include "core/natural.hpp"

namespace quillrake::core {

Natural::Natural(std::uint64_t value) : digits_(std::to_string(value)) {}

Natural Natural::from_digits(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  Natural n;
  if (!digits.empty()) n.digits_.assign(digits);
  return n;
}

Natural Natural::next() const {
  Natural n = *this;
  std::string& d = n.digits_;
  std::size_t i = d.size();
  while (i > 0 && d[i - 1] == '9') d[--i] = '0';
  if (i == 0) {
    d.insert(d.begin(), '1');
  } else {
    ++d[i - 1];
  }
  return n;
}

std::strong_ordering operator<=>(const Natural& a, const Natural& b) {
  if (auto c = a.digits_.size() <=> b.digits_.size(); c != 0) return c;
  return a.digits_.compare(b.digits_) <=> 0;
}

}  // namespace quillrake::core
