// Reading whole files as the program's inputs: one reader, which takes only regular files, never
// waits on a FIFO, stops one byte past a size limit and, where the caller says so, refuses a
// symbolic link at the file's name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "core/error.hpp"
#include "core/file_handle.hpp"

namespace quillrake::core {

inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

struct ReadOptions {
  // False: a symbolic link at the file's name fails with ELOOP (links on the way to it still count).
  bool follow_links = true;
  // A longer file fails with EFBIG.
  std::uint64_t max_bytes = kNoSizeLimit;
};

// Opens a file for reading without waiting for a FIFO's writer and without taking a terminal as the
// controlling one. Errors are the system's (system category).
[[nodiscard]] std::expected<FileHandle, std::error_code> open_for_reading(const std::filesystem::path& path,
                                                                          bool follow_links = true);
// The same for `name` in the open directory `dir_fd`.
[[nodiscard]] std::expected<FileHandle, std::error_code> open_for_reading_at(int dir_fd, const char* name,
                                                                             bool follow_links = true);

// The rest of the open file: EISDIR for a directory and EINVAL for anything else that is not a regular
// file (nothing is read from it), EFBIG for a file longer than `max_bytes` (nothing is read past one
// byte beyond it, however the file grows), else the system's error.
[[nodiscard]] std::expected<std::string, std::error_code> read_open_file(
    const FileHandle& file, std::uint64_t max_bytes = kNoSizeLimit);

// open_for_reading and read_open_file together.
[[nodiscard]] std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                                    ReadOptions options = {});

// The whole regular file as UTF-8 text. Any failure (missing, not a regular file, unreadable, not
// UTF-8) is CoreError::Io for the path, whose detail says why: the system's reason, or
// not_utf8_detail. A FIFO in the file's place fails instead of blocking.
[[nodiscard]] std::expected<std::string, CoreError> read_utf8_file(const std::filesystem::path& path);

// Where a text stops being UTF-8, for a reader who opens the file in an editor: "not UTF-8: byte
// 0xE9 at line 2, column 5 (byte offset 17)". Lines count from 1 at each line feed; columns count
// bytes from 1. `offset` is a position inside `text`.
std::string not_utf8_detail(std::string_view text, std::size_t offset);

}  // namespace quillrake::core
