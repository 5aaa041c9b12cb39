// Finds the value of a key on one line of a YAML file, for writers that patch version texts in place
// without parsing the document.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/patch.hpp"

namespace quillrake::core {

// The byte range of the value of `key` (passed with its colon, such as "image:") on `line`, quotes
// excluded. Only the first occurrence of the key counts, and only when nothing but white space and at
// most one list-item "-" stands before it. A quoted value runs to the next identical quotation mark
// (escapes are not interpreted); an unquoted one up to the first white space or "#". Nothing when the
// key is absent or disqualified, has no value on the line, or a quotation is not closed.
std::optional<ByteSpan> value_span(std::string_view line, std::string_view key);

// Byte index of the first Unicode white-space character or "#" in `text`, or nothing.
std::optional<std::size_t> find_scalar_end(std::string_view text);

}  // namespace quillrake::core
