// Byte-oriented text helpers. Text from outside is never trusted to be valid UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillrake::core {

bool is_valid_utf8(std::string_view bytes);

// The bytes of a UTF-8 byte-order mark at the start of `text` (3 or 0). Editors on Windows like to
// write one; the tools that read our manifests skip it, and a file we rewrite keeps it.
constexpr std::size_t utf8_bom_length(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
}

// Decodes one code point at `pos`; returns nothing for an ill-formed sequence. `len` gets the
// number of bytes consumed (1 for an ill-formed byte).
std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t pos, std::size_t& len);
void append_utf8(std::string& out, char32_t cp);

// Valid UTF-8 unchanged; every maximal ill-formed subpart becomes U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Full Unicode lower-casing of (lossily decoded) text.
std::string unicode_lower(std::string_view text);

// Double-quoted debug form: backslash escapes for quotes, backslashes and control characters.
std::string debug_quote(std::string_view text);

// An optional text in its debug form, as events show it: Some("...") or None.
std::string debug_optional(const std::optional<std::string>& value);

// Text from outside on its way to a terminal: control characters (C0, DEL, C1) are escaped, so a
// manifest or registry answer cannot move the cursor or change colours. Invalid UTF-8 is shown lossily.
std::string escape_control(std::string_view text);

}  // namespace quillrake::core
