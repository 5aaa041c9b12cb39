// Advisory locks: on the sibling lock file of each target, on directories (the project root's is the
// project's lock), and on a receipt. Locks are flock locks, taken without waiting.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file_handle.hpp"

namespace quillrake::apply {

inline constexpr std::string_view kLockPrefix = ".qrk-lock-";

// "update target is busy: {path}": a lock on the target or directory is held by another update or
// recovery.
std::string busy_text(const std::filesystem::path& path);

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

// Canonical forms in path order without duplicates: locks are always taken in this order.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> canonical_sorted(
    std::span<const std::filesystem::path> paths);

// Locks the sibling lock file of every target (".qrk-lock-" + sha256_hex(file name)), in sorted
// canonical order, without waiting.
[[nodiscard]] std::expected<TargetLockSet, std::string> lock_targets(
    std::span<const std::filesystem::path> targets);

// Takes exclusive locks on the directories themselves, without waiting, in sorted canonical order;
// the lock on the project root is the project's lock. Whoever creates or removes work files in a
// directory holds its lock, so the removal of leftovers never meets a running update's files. A
// held lock fails with "update target is busy: {}" naming the directory.
[[nodiscard]] std::expected<TargetLockSet, std::string> lock_directories(
    std::span<const std::filesystem::path> directories);

// One directory's lock, or the system error (EWOULDBLOCK when another holder has it).
[[nodiscard]] std::expected<LockedFile, std::error_code> lock_directory(
    const std::filesystem::path& directory);

// Takes the exclusive lock on `handle` without waiting; closes it on failure.
[[nodiscard]] std::expected<LockedFile, std::error_code> lock_receipt(core::FileHandle handle);

}  // namespace quillrake::apply
