/*
 * Gives FileHandle its move assignment and reset, and provides write_all, which calls write
 * repeatedly until every byte is taken or a real error occurs.
 */
#include "core/file_handle.hpp"

#include <unistd.h>

#include <cerrno>

namespace quillrake::core {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this check, reset would close the descriptor and then take -1 from itself.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileHandle::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (n == 0) return std::unexpected(std::error_code(EIO, std::system_category()));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace quillrake::core
