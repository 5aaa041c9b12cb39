/*
 * Takes exclusive flock locks without waiting: on a hashed sibling lock file beside each target,
 * on directories opened as descriptors, and on an already open receipt handle. Both set functions
 * first canonicalise, sort and deduplicate their paths, so every set is locked in one order. Each
 * lock lives in a LockedFile, which unlocks before its handle goes; failures become texts from the
 * outcome helpers, or stay raw error codes for a single lock.
 */
#include "apply/locks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "apply/fault.hpp"
#include "apply/outcome.hpp"
#include "apply/sha256.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"

namespace quillrake::apply {

namespace fs = std::filesystem;
using core::FileHandle;

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

}  // namespace

std::string busy_text(const fs::path& path) {
  return "update target is busy: " + core::display_path(path);
}

LockedFile::~LockedFile() {
  if (handle_) ::flock(handle_.get(), LOCK_UN);
}

// The lock this object held is let go before it takes over the other's handle.
LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    if (handle_) ::flock(handle_.get(), LOCK_UN);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

std::expected<std::vector<fs::path>, std::string> canonical_sorted(std::span<const fs::path> paths) {
  std::vector<fs::path> canonical;
  canonical.reserve(paths.size());
  for (const auto& path : paths) {
    std::error_code ec;
    auto resolved = fs::canonical(path, ec);
    // One path that cannot be resolved fails the whole set, naming that path, before any lock is
    // taken.
    if (ec) return std::unexpected(system_text_at(ec, path));
    canonical.push_back(std::move(resolved));
  }
  core::sort_unique_paths(canonical);
  return canonical;
}

std::expected<TargetLockSet, std::string> lock_targets(std::span<const fs::path> targets) {
  auto canonical = canonical_sorted(targets);
  if (!canonical) return std::unexpected(canonical.error());

  TargetLockSet set;
  for (const auto& path : *canonical) {
    auto name = path.filename();
    // A canonical "/" has an empty file name, so there is no sibling name to derive.
    if (name.empty()) return std::unexpected("invalid lock target");
    // For /p/a.toml the lock file is /p/.qrk-lock- followed by sha256_hex of "a.toml", in the same
    // directory as the target.
    fs::path lock_path = path.parent_path() / (std::string(kLockPrefix) + sha256_hex(name.native()));
    struct stat st {};
    // An existing entry of that name that is a link, directory or other non-regular file is
    // refused rather than opened.
    if (::lstat(lock_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return std::unexpected("unsafe sibling lock file");
    if (auto fault = injected_fault(FileOp::Create, lock_path))
      return std::unexpected(system_text_at(fault, lock_path));
    // O_NOFOLLOW: a link planted after the check above must not redirect the lock file.
    FileHandle handle(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!handle) return std::unexpected(system_text_at(errno, lock_path));
    // Any flock failure, not only a held lock, is reported as busy; on this early return the locks
    // already in the set are dropped with it.
    if (injected_fault(FileOp::Lock, lock_path) || ::flock(handle.get(), LOCK_EX | LOCK_NB) != 0)
      return std::unexpected(busy_text(path));
    set.locks.emplace_back(std::move(handle));
  }
  return set;
}

std::expected<LockedFile, std::error_code> lock_directory(const fs::path& directory) {
  if (auto fault = injected_fault(FileOp::Lock, directory)) return std::unexpected(fault);
  // The directory itself is opened so the flock lands on it, not on a file inside it.
  FileHandle handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle) return std::unexpected(last_error());
  if (::flock(handle.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(last_error());
  return LockedFile(std::move(handle));
}

std::expected<TargetLockSet, std::string> lock_directories(std::span<const fs::path> directories) {
  auto canonical = canonical_sorted(directories);
  if (!canonical) return std::unexpected(canonical.error());
  TargetLockSet set;
  for (const auto& directory : *canonical) {
    auto locked = lock_directory(directory);
    if (!locked) {
      // Only EWOULDBLOCK means another holder; other errors keep their system text and path.
      if (locked.error() == std::errc::operation_would_block) return std::unexpected(busy_text(directory));
      return std::unexpected(system_text_at(locked.error(), directory));
    }
    set.locks.push_back(std::move(*locked));
  }
  return set;
}

std::expected<LockedFile, std::error_code> lock_receipt(FileHandle handle) {
  // The fault check gets an empty path because only a handle is known here.
  if (auto fault = injected_fault(FileOp::Lock, {})) return std::unexpected(fault);
  if (::flock(handle.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(last_error());
  return LockedFile(std::move(handle));
}

}  // namespace quillrake::apply
