/*
 * Finds a key's value on one YAML line by bytes alone: value_span checks what stands before the
 * first occurrence of the key, skips white space after it, then takes either a quoted run up to
 * the next identical quotation mark or an unquoted run ended by find_scalar_end. find_scalar_end
 * walks decoded characters, so a multi-byte white-space character ends a value as a space does.
 */
#include "core/yaml_locator.hpp"

#include "core/text.hpp"
#include "core/white_space.hpp"

namespace quillrake::core {

namespace {

// Steps over one character, or one byte of an ill-formed sequence.
std::size_t char_length_at(std::string_view text, std::size_t pos) {
  std::size_t len = 0;
  decode_utf8(text, pos, len);
  return len;
}

}  // namespace

std::optional<std::size_t> find_scalar_end(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == '#' || white_space_length_at(text, pos) != 0) return pos;
    pos += char_length_at(text, pos);
  }
  return std::nullopt;
}

std::optional<ByteSpan> value_span(std::string_view line, std::string_view key) {
  std::size_t at = line.find(key);
  if (at == std::string_view::npos || key.empty()) return std::nullopt;

  // Before the key: indentation and at most one list-item marker, so comments and "name: image:" fail.
  bool dash = false;
  for (std::size_t pos = 0; pos < at;) {
    if (line[pos] == '-') {
      if (dash) return std::nullopt;
      dash = true;
      ++pos;
    } else if (std::size_t ws = white_space_length_at(line, pos)) {
      pos += ws;
    } else {
      return std::nullopt;
    }
  }

  std::size_t pos = at + key.size();
  while (std::size_t ws = white_space_length_at(line, pos)) pos += ws;
  if (pos >= line.size()) return std::nullopt;

  char first = line[pos];
  if (first == '"' || first == '\'') {
    std::size_t close = line.find(first, pos + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // For `image: "a b"` the span covers `a b` alone: it starts one byte past the opening quote
    // and stops at the closing one.
    return ByteSpan{pos + 1, close};
  }
  std::optional<std::size_t> end = find_scalar_end(line.substr(pos));
  // For "  image: nginx:1.25 # pinned" and key "image:", the value starts at byte 9,
  // find_scalar_end on the rest returns 10, so the span is 9 to 19; with no white space or "#" the
  // value runs to the end of the line.
  return ByteSpan{pos, end ? pos + *end : line.size()};
}

}  // namespace quillrake::core
