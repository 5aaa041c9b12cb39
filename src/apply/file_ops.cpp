/*
 * Wraps the single-file steps of the update. Each one asks injected_fault with its FileOp before
 * touching the system, so a test can fail that exact step with a chosen error. Reading and writing
 * then delegate to the core file helpers. file_holds_bytes opens without following links and
 * compares the file against the expected bytes chunk by chunk. rename_noreplace falls back to a
 * hard link where the kernel or file system cannot rename without replacing.
 */
#include "apply/file_ops.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apply/fault.hpp"
#include "core/files.hpp"

namespace quillrake::apply {

namespace fs = std::filesystem;
using core::FileHandle;

Outcome sync_directory(const fs::path& directory) {
  if (auto fault = injected_fault(FileOp::SyncDirectory, directory))
    return std::unexpected(system_text_at(fault, directory));
  // FileHandle closes the descriptor on every return below, including after a failed fsync.
  FileHandle dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(system_text_at(errno, directory));
  if (::fsync(dir.get()) != 0) return std::unexpected(system_text_at(errno, directory));
  return {};
}

std::expected<std::string, std::error_code> read_file_bytes(const fs::path& path) {
  if (auto fault = injected_fault(FileOp::Read, path)) return std::unexpected(fault);
  return core::read_file(path, {.follow_links = false});
}

std::expected<bool, std::error_code> file_holds_bytes(const fs::path& path, std::string_view expected) {
  if (auto fault = injected_fault(FileOp::Read, path)) return std::unexpected(fault);
  auto file = core::open_for_reading(path, false);
  if (!file) return std::unexpected(file.error());
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  // A directory reports EISDIR; any other non-regular file reports EINVAL.
  if (!S_ISREG(st.st_mode))
    return std::unexpected(std::error_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::system_category()));
  // A size mismatch answers false without reading. For example, 10 bytes on disk against 12
  // expected.
  if (static_cast<std::uint64_t>(st.st_size) != expected.size()) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    // At end of file the bytes match only if everything expected was consumed. With expected
    // "abc", reading "ab" then end of file gives false.
    if (n == 0) return expected.empty();
    // The file may have grown or shrunk since its size was read: what it holds now decides.
    auto got = static_cast<std::size_t>(n);
    // Each chunk must be a prefix of what remains. A chunk longer than the remainder, or differing
    // in it, means the contents differ.
    if (got > expected.size() || std::memcmp(buffer, expected.data(), got) != 0) return false;
    expected.remove_prefix(got);
  }
}

std::expected<std::string, std::error_code> read_open_work_file(const FileHandle& file, const fs::path& path,
                                                                std::uint64_t max_bytes) {
  if (auto fault = injected_fault(FileOp::Read, path)) return std::unexpected(fault);
  return core::read_open_file(file, max_bytes);
}

std::expected<void, std::error_code> write_bytes(int fd, std::string_view bytes, const fs::path& path) {
  if (auto fault = injected_fault(FileOp::Write, path)) return std::unexpected(fault);
  return core::write_all(fd, bytes);
}

std::expected<void, std::error_code> remove_file(const fs::path& path) {
  if (auto fault = injected_fault(FileOp::Remove, path)) return std::unexpected(fault);
  // unlink refuses directories, and a missing file gives ENOENT.
  if (::unlink(path.c_str()) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

std::expected<OldName, std::error_code> rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return OldName::Gone;
  // Only EINVAL and ENOSYS, meaning the flag or call is not supported, lead to the fallback.
  // EEXIST and every other error are returned as they are.
  if (errno != EINVAL && errno != ENOSYS)
    return std::unexpected(std::error_code(errno, std::system_category()));
  // link fails with EEXIST when `to` exists, keeping the never-replace rule, and it leaves `from`
  // in place, hence Stands.
  if (::link(from.c_str(), to.c_str()) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  return OldName::Stands;
}

}  // namespace quillrake::apply
