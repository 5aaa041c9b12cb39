// git's wildcard matcher (wildmatch), on bytes.
#pragma once

#include <string_view>

namespace quillrake::core {

// With `pathname`, "*", "?" and classes never match "/", and "**" between slashes (or at either end)
// spans directories.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

// The bytes that make a pattern more than a literal: "*", "?", "[" and the escaping backslash.
bool is_glob_special(unsigned char c);

}  // namespace quillrake::core
