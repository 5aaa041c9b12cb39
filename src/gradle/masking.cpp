/*
 * Blanks comments and finds the ends of quoted literals without moving any byte, so positions
 * found in the masked copy are positions in the original text. quote_end is the shared step:
 * mask_comments jumps over each literal with it, so comment markers inside quotes survive, and
 * string_literal_mask zeroes each span it reports.
 */
#include "gradle/masking.hpp"

#include "core/error.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace quillrake::gradle {

namespace {
bool is_quote(char c) {
  return c == '"' || c == '\'';
}
bool is_line_break(char c) {
  return c == '\n' || c == '\r';
}
}  // namespace

// `start` must be inside the text; whatever byte sits there is taken as the delimiter.
std::size_t quote_end(std::string_view text, std::size_t start) {
  const std::size_t n = text.size();
  const char q = text[start];
  if (start + 3 <= n && text[start + 1] == q && text[start + 2] == q) {
    for (std::size_t p = start + 3; p + 3 <= n; ++p) {
      if (text[p] == q && text[p + 1] == q && text[p + 2] == q) return p + 3;
    }
    return n;
  }
  std::size_t i = start + 1;
  while (i < n) {
    if (text[i] == q) return i + 1;
    // A backslash skips the byte after it: for 'a\'b' starting at 0, the scan steps to 2, jumps to
    // 4 and returns 6.
    if (text[i] == '\\') {
      i = std::min(i + 2, n);
    } else {
      ++i;
    }
  }
  return n;
}

std::vector<std::uint8_t> string_literal_mask(std::string_view text) {
  std::vector<std::uint8_t> mask(text.size(), 1);
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_quote(text[i])) {
      std::size_t end = quote_end(text, i);
      // An unclosed literal zeroes everything to the end of the text.
      for (std::size_t k = i; k < end; ++k) mask[k] = 0;
      i = end;
    } else {
      ++i;
    }
  }
  return mask;
}

std::string mask_comments(std::string_view text, bool script_mode) {
  std::string out(text);
  const std::size_t n = out.size();
  // Blanks to the end of the line but keeps the '\r' and the '\n', returning the index of the '\n'
  // (or the end), which the main loop then steps over as an ordinary byte.
  auto blank_line_rest = [&](std::size_t i) {
    while (i < n && out[i] != '\n') {
      if (out[i] != '\r') out[i] = ' ';
      ++i;
    }
    return i;
  };
  std::size_t i = 0;
  while (i < n) {
    char c = out[i];
    if (is_quote(c)) {
      i = quote_end(out, i);
      continue;
    }
    if (script_mode) {
      if (c == '/' && i + 1 < n && out[i + 1] == '*') {
        out[i] = out[i + 1] = ' ';
        int depth = 1;
        std::size_t k = i + 2;
        while (k < n && depth > 0) {
          if (is_line_break(out[k])) {
            ++k;
          } else if (out[k] == '*' && k + 1 < n && out[k + 1] == '/') {
            out[k] = out[k + 1] = ' ';
            --depth;
            k += 2;
          } else if (out[k] == '/' && k + 1 < n && out[k + 1] == '*') {
            out[k] = out[k + 1] = ' ';
            ++depth;
            k += 2;
          } else {
            out[k] = ' ';
            ++k;
          }
        }
        i = k;
        continue;
      }
      if (c == '/' && i + 1 < n && out[i + 1] == '/') {
        i = blank_line_rest(i);
        continue;
      }
      ++i;
      continue;
    }
    // A # or ! starts a comment anywhere outside quotes, not only at the start of a line.
    if (c == '#' || c == '!') {
      i = blank_line_rest(i);
      continue;
    }
    ++i;
  }
  // Only whole comment runs became spaces; a valid input stays valid.
  if (core::is_valid_utf8(text) && !core::is_valid_utf8(out))
    core::broken_invariant("comment masking preserves UTF-8");
  return out;
}

std::expected<std::optional<std::string>, core::RegexError> interpolated_reference(std::string_view version) {
  if (version.empty()) return std::nullopt;
  std::string_view candidate;
  // Both forms must hold a whole identifier: ${} leaves an empty candidate and ${a.b} fails on the
  // dot. An unclosed ${x falls to the $ form, where the brace fails the pattern, so each of these
  // returns nothing.
  if (version.size() >= 3 && version.starts_with("${") && version.ends_with('}')) {
    candidate = version.substr(2, version.size() - 3);
  } else if (version.front() == '$') {
    candidate = version.substr(1);
  } else {
    return std::nullopt;
  }
  static const core::Regex name("^[A-Za-z_]\\w*+$");
  auto is_name = name.full_match(candidate);
  if (!is_name) return std::unexpected(std::move(is_name.error()));
  if (!*is_name) return std::nullopt;
  return std::string(candidate);
}

}  // namespace quillrake::gradle
