// The regular expressions of the release-index readers and the version probe: PCRE2 with UTF and
// Unicode classes, compiled per call (the patterns are constants of this program).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quillrake::tools {

// Byte ranges [first, second) of the whole match (index 0) and of each capture group; a group
// that took no part is empty.
using RegexGroups = std::vector<std::optional<std::pair<std::size_t, std::size_t>>>;

// All non-overlapping matches from the start, left to right; with `first_only`, at most one.
// `subject` must be valid UTF-8. A pattern that does not compile is a broken internal invariant.
std::vector<RegexGroups> regex_find_all(std::string_view pattern, std::string_view subject,
                                        bool first_only = false);

}  // namespace quillrake::tools
