#include "apply/file_ops.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>

#include "apply/fault.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/vocabulary.hpp"

namespace quillrake::apply {

namespace fs = std::filesystem;
using core::FileHandle;

namespace {

constexpr int kMaxTempAttempts = 65536;

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Attribute names as the kernel lists them: NUL-separated. A file system without extended
// attributes has none, which is not a reason to refuse an update.
enum class XattrList { Ok, Unsupported, Failed };

XattrList list_attributes(const std::function<ssize_t(char*, size_t)>& list,
                          std::vector<std::string>& names) {
  names.clear();
  for (;;) {
    ssize_t size = list(nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? XattrList::Unsupported : XattrList::Failed;
    std::string buffer(static_cast<size_t>(size), '\0');
    ssize_t got = size == 0 ? 0 : list(buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == ERANGE) continue;  // the list grew between the two calls
      return errno == ENOTSUP ? XattrList::Unsupported : XattrList::Failed;
    }
    buffer.resize(static_cast<size_t>(got));
    size_t start = 0;
    while (start < buffer.size()) {
      size_t end = buffer.find('\0', start);
      if (end == std::string::npos) end = buffer.size();
      if (end > start) names.push_back(buffer.substr(start, end - start));
      start = end + 1;
    }
    return XattrList::Ok;
  }
}

Outcome copy_metadata_to_fd(const fs::path& target, int temp_fd) {
  struct stat target_stat {};
  if (::stat(target.c_str(), &target_stat) != 0) return std::unexpected(system_text_at(errno, target));
  struct stat temp_stat {};
  if (::fstat(temp_fd, &temp_stat) != 0) return std::unexpected(system_text(errno));
  if (target_stat.st_uid != temp_stat.st_uid || target_stat.st_gid != temp_stat.st_gid) {
    if (::fchown(temp_fd, target_stat.st_uid, target_stat.st_gid) != 0)
      return std::unexpected("cannot preserve Unix owner/group; update refused");
  }

  std::vector<std::string> wanted;
  auto listed = list_attributes(
      [&](char* buf, size_t size) { return ::llistxattr(target.c_str(), buf, size); }, wanted);
  if (listed == XattrList::Failed) return std::unexpected("cannot read extended metadata; update refused");
  std::vector<std::string> present;
  auto inspected =
      list_attributes([&](char* buf, size_t size) { return ::flistxattr(temp_fd, buf, size); }, present);
  if (inspected == XattrList::Failed) return std::unexpected("cannot inspect staged metadata");

  std::set<std::string> wanted_set(wanted.begin(), wanted.end());
  for (const auto& name : present) {
    if (wanted_set.contains(name)) continue;
    if (::fremovexattr(temp_fd, name.c_str()) != 0 && errno != ENODATA)
      return std::unexpected("cannot preserve extended metadata");
  }
  for (const auto& name : wanted) {
    std::string value;
    bool vanished = false;
    for (;;) {
      ssize_t size = ::lgetxattr(target.c_str(), name.c_str(), nullptr, 0);
      if (size < 0) {
        if (errno == ENODATA) {
          vanished = true;
          break;
        }
        return std::unexpected("cannot read extended metadata");
      }
      value.assign(static_cast<size_t>(size), '\0');
      ssize_t got = size == 0 ? 0 : ::lgetxattr(target.c_str(), name.c_str(), value.data(), value.size());
      if (got < 0) {
        if (errno == ERANGE) continue;
        if (errno == ENODATA) {
          vanished = true;
          break;
        }
        return std::unexpected("cannot read extended metadata");
      }
      value.resize(static_cast<size_t>(got));
      break;
    }
    if (vanished) continue;
    if (::fsetxattr(temp_fd, name.c_str(), value.data(), value.size(), 0) != 0)
      return std::unexpected("cannot preserve extended metadata; update refused");
  }
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes, const fs::path& path) {
  if (auto fault = injected_fault(FileOp::Write, path)) return std::unexpected(fault);
  return core::write_all(fd, bytes);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
    core::broken_invariant("SHA-256 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

std::string random_name_part() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  unsigned char buffer[32];
  while (out.size() < 6) {
    ssize_t got = ::getrandom(buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      core::broken_invariant("the system random source failed");
    }
    for (ssize_t i = 0; i < got && out.size() < 6; ++i) {
      // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
      if (buffer[i] < 248) out.push_back(kAlphabet[buffer[i] % 62]);
    }
  }
  return out;
}

std::string system_text(const std::error_code& ec) {
  return core::display_io_error(ec);
}
std::string system_text(int errno_value) {
  return system_text(std::error_code(errno_value, std::system_category()));
}

std::string at_path(std::string text, const fs::path& path) {
  return std::move(text) + " at path " + core::debug_quote(core::display_path(path));
}

std::string system_text_at(const std::error_code& ec, const fs::path& path) {
  return at_path(system_text(ec), path);
}
std::string system_text_at(int errno_value, const fs::path& path) {
  return at_path(system_text(errno_value), path);
}

Outcome sync_directory(const fs::path& directory) {
  if (auto fault = injected_fault(FileOp::SyncDirectory, directory))
    return std::unexpected(system_text_at(fault, directory));
  FileHandle dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(system_text_at(errno, directory));
  if (::fsync(dir.get()) != 0) return std::unexpected(system_text_at(errno, directory));
  return {};
}

std::expected<std::string, std::error_code> read_file_bytes(const fs::path& path) {
  if (auto fault = injected_fault(FileOp::Read, path)) return std::unexpected(fault);
  return core::read_file(path, {.follow_links = false});
}

std::expected<std::string, std::error_code> read_open_work_file(const FileHandle& file, const fs::path& path,
                                                                std::uint64_t max_bytes) {
  if (auto fault = injected_fault(FileOp::Read, path)) return std::unexpected(fault);
  return core::read_open_file(file, max_bytes);
}

std::expected<void, std::error_code> remove_file(const fs::path& path) {
  if (auto fault = injected_fault(FileOp::Remove, path)) return std::unexpected(fault);
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

LockedFile::~LockedFile() {
  if (handle_) ::flock(handle_.get(), LOCK_UN);
}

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
    if (ec) return std::unexpected(system_text_at(ec, path));
    canonical.push_back(std::move(resolved));
  }
  sort_unique_paths(canonical);
  return canonical;
}

void sort_unique_paths(std::vector<fs::path>& paths) {
  std::sort(paths.begin(), paths.end(),
            [](const fs::path& a, const fs::path& b) { return core::compare_paths(a, b) < 0; });
  paths.erase(
      std::unique(paths.begin(), paths.end(),
                  [](const fs::path& a, const fs::path& b) { return core::compare_paths(a, b) == 0; }),
      paths.end());
}

std::expected<TargetLockSet, std::string> lock_targets(std::span<const fs::path> targets) {
  auto canonical = canonical_sorted(targets);
  if (!canonical) return std::unexpected(canonical.error());

  TargetLockSet set;
  for (const auto& path : *canonical) {
    auto name = path.filename();
    if (name.empty()) return std::unexpected("invalid lock target");
    fs::path lock_path = path.parent_path() / (std::string(kLockPrefix) + sha256_hex(name.native()));
    struct stat st {};
    if (::lstat(lock_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return std::unexpected("unsafe sibling lock file");
    if (auto fault = injected_fault(FileOp::Create, lock_path))
      return std::unexpected(system_text_at(fault, lock_path));
    // O_NOFOLLOW: a link planted after the check above must not redirect the lock file.
    FileHandle handle(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!handle) return std::unexpected(system_text_at(errno, lock_path));
    if (injected_fault(FileOp::Lock, lock_path) || ::flock(handle.get(), LOCK_EX | LOCK_NB) != 0)
      return std::unexpected("update target is busy: " + core::display_path(path));
    set.locks.emplace_back(std::move(handle));
  }
  return set;
}

std::expected<LockedFile, std::error_code> lock_directory(const fs::path& directory) {
  if (auto fault = injected_fault(FileOp::Lock, directory)) return std::unexpected(fault);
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
      if (locked.error() == std::errc::operation_would_block)
        return std::unexpected("update target is busy: " + core::display_path(directory));
      return std::unexpected(system_text_at(locked.error(), directory));
    }
    set.locks.push_back(std::move(*locked));
  }
  return set;
}

std::expected<LockedFile, std::error_code> lock_receipt(FileHandle handle) {
  if (auto fault = injected_fault(FileOp::Lock, {})) return std::unexpected(fault);
  if (::flock(handle.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(last_error());
  return LockedFile(std::move(handle));
}

TempSlot::~TempSlot() {
  if (path_ && !keep_) (void)remove_file(*path_);
}

TempSlot::TempSlot(TempSlot&& other) noexcept
    : path_(std::exchange(other.path_, std::nullopt)), keep_(other.keep_) {}

TempSlot& TempSlot::operator=(TempSlot&& other) noexcept {
  if (this != &other) {
    if (path_ && !keep_) (void)remove_file(*path_);
    path_ = std::exchange(other.path_, std::nullopt);
    keep_ = other.keep_;
  }
  return *this;
}

std::expected<fs::path, std::string> create_sibling_temp(const fs::path& directory, std::string_view prefix,
                                                         std::string_view contents, mode_t mode,
                                                         const fs::path& target) {
  FileHandle file;
  fs::path path;
  for (int attempt = 0; attempt < kMaxTempAttempts && !file; ++attempt) {
    path = directory / (std::string(prefix) + random_name_part() + std::string(kTempSuffix));
    if (auto fault = injected_fault(FileOp::Create, path))
      return std::unexpected(system_text_at(fault, path));
    file = FileHandle(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file && errno != EEXIST) return std::unexpected(system_text_at(errno, path));
  }
  if (!file) return std::unexpected(at_path("too many temporary files exist", directory));

  TempSlot cleanup(path);  // removes the half-made file on every failure below
  if (auto copied = copy_metadata_to_fd(target, file.get()); !copied) return std::unexpected(copied.error());
  if (auto written = write_all(file.get(), contents, path); !written)
    return std::unexpected(system_text_at(written.error(), path));
  // After the owner change: chown clears the set-user-ID and set-group-ID bits.
  if (::fchmod(file.get(), mode & 07777) != 0) return std::unexpected(system_text_at(errno, path));
  if (auto copied = copy_metadata_to_fd(target, file.get()); !copied) return std::unexpected(copied.error());
  if (auto fault = injected_fault(FileOp::Sync, path)) return std::unexpected(system_text_at(fault, path));
  if (::fsync(file.get()) != 0) return std::unexpected(system_text_at(errno, path));
  file.reset();
  cleanup.take();
  return path;
}

Outcome copy_file_metadata(const fs::path& target, const fs::path& temp) {
  FileHandle file(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return std::unexpected(system_text_at(errno, temp));
  return copy_metadata_to_fd(target, file.get());
}

Outcome refuse_hard_link(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(system_text_at(errno, path));
  if (st.st_nlink > 1)
    return std::unexpected("hard-linked update target is unsupported: " + core::display_path(path));
  return {};
}

Outcome recheck_target(const fs::path& path, std::string_view expected) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(system_text_at(errno, path));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(core::display_path(path) + " is not a regular, non-symlink file");
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(system_text_at(bytes.error(), path));
  if (*bytes != expected)
    return std::unexpected(core::display_path(path) + " changed since scanning; refused to overwrite");
  return {};
}

Outcome replace_target(TempSlot& slot, const fs::path& target) {
  auto taken = slot.take();
  if (!taken) core::broken_invariant("replace_target called with an empty slot");
  std::error_code fault = injected_fault(FileOp::Rename, target);
  if (fault || ::rename(taken->c_str(), target.c_str()) != 0) {
    if (!fault) fault = last_error();
    slot.put(std::move(*taken));
    return std::unexpected(system_text(fault));
  }
  auto parent = target.parent_path();
  if (parent.empty()) return std::unexpected("replacement has no parent");
  return sync_directory(parent);
}

Outcome check_recovery_path(const fs::path& root, const fs::path& path) {
  auto parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) return std::unexpected("recovery path has no parent");
  if (!path.is_absolute()) return std::unexpected("transaction path escapes the working directory");
  std::error_code ec;
  auto canonical_parent = fs::canonical(parent, ec);
  if (ec) return std::unexpected(system_text_at(ec, parent));
  if (!core::path_within(canonical_parent, root))
    return std::unexpected("transaction path escapes the working directory");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(system_text_at(errno, path));
  if (!S_ISREG(st.st_mode)) return std::unexpected("transaction path is not a regular non-symlink file");
  return refuse_hard_link(path);
}

}  // namespace quillrake::apply
