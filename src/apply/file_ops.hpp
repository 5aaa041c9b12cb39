// The single-file operations of the update transaction and of recovery, each of which asks the fault
// seam (apply/fault.hpp) first: reading, writing, removing, flushing a directory. rename_noreplace
// alone leaves that to its callers, which ask it each as the operation they stand for.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "apply/outcome.hpp"
#include "core/file_handle.hpp"

namespace quillrake::apply {

// Opens the directory, flushes it to stable storage and closes it.
[[nodiscard]] Outcome sync_directory(const std::filesystem::path& directory);

// The whole file, read without following a symbolic link at its name.
[[nodiscard]] std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// Whether the file holds exactly `expected`, read without following a symbolic link at its name. It
// is compared piece by piece as it is read: a target can be hundreds of megabytes, and the update
// already holds its old and its new bytes.
[[nodiscard]] std::expected<bool, std::error_code> file_holds_bytes(const std::filesystem::path& path,
                                                                    std::string_view expected);

// The rest of the open receipt or marker at `path`: EFBIG when it is longer than `max_bytes`.
[[nodiscard]] std::expected<std::string, std::error_code> read_open_work_file(
    const core::FileHandle& file, const std::filesystem::path& path, std::uint64_t max_bytes);

// Writes all of `bytes` into the open work file at `path`.
[[nodiscard]] std::expected<void, std::error_code> write_bytes(int fd, std::string_view bytes,
                                                               const std::filesystem::path& path);

// Deletes a file (not a directory); absence counts as an error.
[[nodiscard]] std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);

// Gives the file at `from` the name `to`, never over an existing file (EEXIST when one stands there).
// A file system that cannot rename without replacing gets a second name instead, a hard link, and
// the old name still stands: the caller removes it or leaves it.
enum class OldName { Gone, Stands };
[[nodiscard]] std::expected<OldName, std::error_code> rename_noreplace(const std::filesystem::path& from,
                                                                       const std::filesystem::path& to);

}  // namespace quillrake::apply
