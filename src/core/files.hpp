// Reading whole files as the program's inputs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace quillrake::core {

// The whole regular file as UTF-8 text. Any failure (missing, not a regular file, unreadable, not
// UTF-8) is CoreError::Io for the path. A FIFO in the file's place fails instead of blocking.
std::expected<std::string, CoreError> read_utf8_file(const std::filesystem::path& path);

}  // namespace quillrake::core
