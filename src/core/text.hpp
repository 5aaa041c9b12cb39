// Byte-oriented text helpers. Text from outside is never trusted to be valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillrake::core {

bool is_valid_utf8(std::string_view bytes);

// The offset of the first byte that begins no well-formed UTF-8 sequence, or nothing when every
// byte is part of one.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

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

// Code points that never reach a terminal as they are: control characters (C0, DEL, C1), which
// move the cursor or change colours; the line and paragraph separators (U+2028, U+2029), which some
// terminals and viewers break lines at; every format character (general category Cf: the
// bidirectional controls and marks, which reorder the text around them, zero-width spaces and
// joiners, invisible operators, tag characters) and every default-ignorable code point (variation
// selectors, fillers, the soft hyphen), which draw nothing and make look-alike names; and the
// noncharacters, which no text of substance holds.
bool is_unsafe_for_terminal(char32_t cp);

// How a quoted text writes a character with a short escape ("\\n" for a line feed). Both forms have
// the quotation mark, the backslash, line feed, carriage return and tab; the debug form also NUL
// ("\\0"), TOML's (which is JSON's) backspace and form feed ("\\b", "\\f").
enum class QuoteStyle : std::uint8_t { Debug, Toml };

// The short escape of `c` in `style`, or nothing when it has none there.
std::optional<std::string_view> short_escape(char32_t c, QuoteStyle style);

// Double-quoted debug form: backslash escapes for quotes, backslashes and the code points above.
std::string debug_quote(std::string_view text);

// How much of a text from outside a message shows. A registry answer or a pin file may hold
// megabytes where a version belongs; a line that names it needs only its start.
inline constexpr std::size_t kShownCharacters = 200;

// The first kShownCharacters characters of a text, with an ellipsis ("…") when there were more.
// An ill-formed byte counts as one character.
std::string shown_text(std::string_view text);

// debug_quote of shown_text's part, the ellipsis after the closing quote: `"1111"…` cannot be
// taken for a text that ends in an ellipsis of its own.
std::string quote_shown(std::string_view text);

// An optional text in its debug form, as events show it: Some("...") or None; cut as quote_shown.
std::string debug_optional(const std::optional<std::string>& value);

// Text from outside on its way to a terminal: the code points of is_unsafe_for_terminal are escaped,
// so a manifest or registry answer can neither drive the terminal nor reorder or break a line.
// Invalid UTF-8 is shown lossily.
std::string escape_control(std::string_view text);

// escape_control for a text from outside shown bare, not quoted (a name or a version in a table):
// its backslashes are doubled too, so that "\u{202e}" written in a file reads otherwise than an
// escaped U+202E. Messages keep escape_control: the texts quoted in them have their escapes already.
std::string escape_bare(std::string_view text);

}  // namespace quillrake::core
