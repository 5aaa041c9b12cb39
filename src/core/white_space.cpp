#include "core/white_space.hpp"

#include "core/text.hpp"

namespace quillrake::core {

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::size_t white_space_length_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  std::size_t len = 0;
  auto cp = decode_utf8(text, pos, len);
  return cp && is_unicode_white_space(*cp) ? len : 0;
}

std::size_t python_blank_length_at(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] >= '\x1c' && text[pos] <= '\x1f') return 1;
  return white_space_length_at(text, pos);
}

bool ends_in_python_blank(std::string_view text) {
  // A blank is one to three bytes long; only the one that ends exactly at the end counts.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (python_blank_length_at(text, text.size() - length) == length) return true;
  }
  return false;
}

std::string_view trim_start_python_blanks(std::string_view text) {
  std::size_t start = 0;
  while (std::size_t len = python_blank_length_at(text, start)) start += len;
  return text.substr(start);
}

std::string_view trim_start_unicode_white_space(std::string_view text) {
  std::size_t start = 0;
  while (std::size_t len = white_space_length_at(text, start)) start += len;
  return text.substr(start);
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t start = 0;
  while (std::size_t len = white_space_length_at(text, start)) start += len;
  // Trailing white space is looked for from the end, so a long text costs only its blanks. A
  // forward reading starts a character at every byte that is no continuation byte (80-BF), and
  // every white-space character begins with such a byte: the character ending at `end` is the one
  // that begins at the last of them, at most two continuation bytes back, and is white space
  // exactly when a forward reading would find it so.
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 3 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    if (white_space_length_at(text, lead) != end - lead) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

}  // namespace quillrake::core
