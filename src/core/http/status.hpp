// The one table of HTTP reason phrases. HTTP/2 answers carry no phrase and servers may send any
// text, so every message names a status through this table.
#pragma once

#include <string>
#include <string_view>

namespace quillrake::core {

// The standard phrase of `status`, or "<unknown status code>".
std::string_view reason_phrase(int status);

// "404 Not Found"; failures read "HTTP " followed by this.
std::string status_text(int status);

}  // namespace quillrake::core
