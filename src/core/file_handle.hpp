// An owned file descriptor, and the write loop every writer to a descriptor needs.
#pragma once

#include <expected>
#include <string_view>
#include <system_error>
#include <utility>

namespace quillrake::core {

// Closes its descriptor when dropped; moves, never copies.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { reset(); }
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();
  // Hands the descriptor to a new owner (such as a directory stream) without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, going on after an interrupted or short write. A write that takes nothing
// fails (EIO) rather than being tried forever.
[[nodiscard]] std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

}  // namespace quillrake::core
