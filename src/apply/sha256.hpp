// The digest that names lock files and markers and that receipts record.
#pragma once

#include <string>
#include <string_view>

namespace quillrake::apply {

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace quillrake::apply
