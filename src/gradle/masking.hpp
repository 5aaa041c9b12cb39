// Text operations that let the scanners search scripts and property files with plain patterns:
// comments are blanked without moving a byte, and quoted literals can be told apart from code.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/regex.hpp"

namespace quillrake::gradle {

// A copy of `text` of the same length in which every comment byte is a space, line feeds and
// carriage returns excepted. Script mode: `//` line comments and nesting `/* */` block comments.
// Properties mode: `#` or `!` to the end of the line. Quoted literals are skipped in both.
std::string mask_comments(std::string_view text, bool script_mode);

// The index just after the literal that opens at `start` (a quote character), or the text's length
// when it is not closed. Tripled quotes open a literal in which a backslash means nothing.
std::size_t quote_end(std::string_view text, std::size_t start);

// 1 for a byte of code, 0 for a byte inside a quoted literal (its quotes included).
std::vector<std::uint8_t> string_literal_mask(std::string_view text);

// The property name of "$name" or "${name}", or nothing; an error when the pattern engine gives up.
[[nodiscard]] std::expected<std::optional<std::string>, core::RegexError> interpolated_reference(
    std::string_view version);

}  // namespace quillrake::gradle
