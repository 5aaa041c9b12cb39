// The file-level building blocks of the update transaction and of recovery: hashes, directory
// flushes, advisory locks, sibling temporary files that carry a target's metadata, and the checks
// that a target is still the file that was read. Every failure is a text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file_handle.hpp"

namespace quillrake::apply {

inline constexpr std::string_view kStagePrefix = ".qrk-stage-";
inline constexpr std::string_view kBackupPrefix = ".qrk-backup-";
inline constexpr std::string_view kTempSuffix = ".tmp";
// The receipt and the markers are written under these temporary names before they are published.
inline constexpr std::string_view kReceiptTempPrefix = ".qrk-receipt-";
inline constexpr std::string_view kMarkerTempPrefix = ".qrk-marker-";
inline constexpr std::string_view kLockPrefix = ".qrk-lock-";

using Outcome = std::expected<void, std::string>;

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Six characters drawn uniformly from A-Z, a-z and 0-9 by the system's random source.
std::string random_name_part();

// The text of a failed system call: "No such file or directory (os error 2)".
std::string system_text(const std::error_code& ec);
std::string system_text(int errno_value);
// `text` + " at path " + the quoted path.
std::string at_path(std::string text, const std::filesystem::path& path);
// A failed system call and the file it concerns: "Permission denied (os error 13) at path \"/p/x\"".
// The bare text does not tell a user which of the many files of an update to look at.
std::string system_text_at(const std::error_code& ec, const std::filesystem::path& path);
std::string system_text_at(int errno_value, const std::filesystem::path& path);

// Opens the directory, flushes it to stable storage and closes it.
Outcome sync_directory(const std::filesystem::path& directory);

// The whole file, read without following a symbolic link at its name.
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// The rest of the open receipt or marker at `path`: EFBIG when it is longer than `max_bytes`.
std::expected<std::string, std::error_code> read_open_work_file(const core::FileHandle& file,
                                                                const std::filesystem::path& path,
                                                                std::uint64_t max_bytes);

// Deletes a file (not a directory); absence counts as an error.
std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);

// A descriptor holding an exclusive advisory lock on its whole file; unlocked and closed when dropped.
class LockedFile {
 public:
  explicit LockedFile(core::FileHandle handle) : handle_(std::move(handle)) {}
  ~LockedFile();
  LockedFile(LockedFile&&) noexcept = default;
  LockedFile& operator=(LockedFile&&) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

 private:
  core::FileHandle handle_;
};

// The locks of one transaction or recovery, released in reverse order when dropped. Lock files stay.
struct TargetLockSet {
  std::vector<LockedFile> locks;
};

// Sorts component by component and drops equal paths.
void sort_unique_paths(std::vector<std::filesystem::path>& paths);

// Canonical forms in path order without duplicates: locks are always taken in this order.
std::expected<std::vector<std::filesystem::path>, std::string> canonical_sorted(
    std::span<const std::filesystem::path> paths);

// Locks the sibling lock file of every target (".qrk-lock-" + sha256_hex(file name)), in sorted
// canonical order, without waiting.
std::expected<TargetLockSet, std::string> lock_targets(std::span<const std::filesystem::path> targets);

// Takes exclusive locks on the directories themselves, without waiting, in sorted canonical order;
// the lock on the project root is the project's lock. Whoever creates or removes work files in a
// directory holds its lock, so the removal of leftovers never meets a running update's files. A
// held lock fails with "update target is busy: {}" naming the directory.
std::expected<TargetLockSet, std::string> lock_directories(
    std::span<const std::filesystem::path> directories);

// One directory's lock, or the system error (EWOULDBLOCK when another holder has it).
std::expected<LockedFile, std::error_code> lock_directory(const std::filesystem::path& directory);

// Takes the exclusive lock on `handle` without waiting; closes it on failure.
std::expected<LockedFile, std::error_code> lock_receipt(core::FileHandle handle);

// A path of a staged or backup file. Dropping the slot deletes the file unless it was kept; moving
// the file over its target empties the slot.
class TempSlot {
 public:
  TempSlot() = default;
  explicit TempSlot(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempSlot();
  TempSlot(TempSlot&& other) noexcept;
  TempSlot& operator=(TempSlot&& other) noexcept;
  TempSlot(const TempSlot&) = delete;
  TempSlot& operator=(const TempSlot&) = delete;

  const std::optional<std::filesystem::path>& path() const { return path_; }
  std::optional<std::filesystem::path> take() { return std::exchange(path_, std::nullopt); }
  void put(std::filesystem::path path) { path_ = std::move(path); }
  void keep() { keep_ = true; }

 private:
  std::optional<std::filesystem::path> path_;
  bool keep_ = false;
};

// Creates a new file named prefix + six random characters + ".tmp" in `directory`, with the
// target's owner, group and extended attributes, the given contents and permission bits, flushed
// and closed. The directory itself is not flushed.
std::expected<std::filesystem::path, std::string> create_sibling_temp(const std::filesystem::path& directory,
                                                                      std::string_view prefix,
                                                                      std::string_view contents, mode_t mode,
                                                                      const std::filesystem::path& target);

// Gives the temporary file the owner, group and exact set of extended attributes of the target.
Outcome copy_file_metadata(const std::filesystem::path& target, const std::filesystem::path& temp);

// Fails when the file has more than one link.
Outcome refuse_hard_link(const std::filesystem::path& path);

// Fails unless `path` is a regular file (not a symbolic link) holding exactly `expected`.
Outcome recheck_target(const std::filesystem::path& path, std::string_view expected);

// Renames the slot's file over the target and flushes the target's directory.
Outcome replace_target(TempSlot& slot, const std::filesystem::path& target);

// A path named in a receipt must be absolute, lie inside `root` (canonical) and be a regular file
// without further links.
Outcome check_recovery_path(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace quillrake::apply
