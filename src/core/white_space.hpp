// The Unicode White_Space property, for text that is only bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillrake::core {

// Tab, line feed, vertical tab, form feed, carriage return, space, next line, no-break space, ogham
// space mark, U+2000 to U+200A, line and paragraph separator, narrow no-break space, medium mathematical
// space, ideographic space.
bool is_unicode_white_space(char32_t cp);

// Length in bytes of the white-space character at `pos`, or 0 when there is none (an ill-formed byte
// is never white space).
std::size_t white_space_length_at(std::string_view text, std::size_t pos);

// Length in bytes of the character at `pos` when Python's `str.isspace` holds for it (what `\s`
// matches in Python's patterns over text): White_Space, and the separators U+001C to U+001F; else 0.
std::size_t python_blank_length_at(std::string_view text, std::size_t pos);
// Whether the last character of `text` is such a blank.
bool ends_in_python_blank(std::string_view text);
// `text` without its leading such blanks.
std::string_view trim_start_python_blanks(std::string_view text);

// `text` without leading and trailing White_Space characters.
std::string_view trim_unicode_white_space(std::string_view text);
// `text` without leading White_Space characters.
std::string_view trim_start_unicode_white_space(std::string_view text);

}  // namespace quillrake::core
