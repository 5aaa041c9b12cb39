/*
 * Opens a path, or a name under a directory descriptor, with flags that neither block nor take a
 * terminal. It then reads from the handle after checking that it is a regular file within the size
 * limit. read_file joins the two steps. read_utf8_file adds the UTF-8 check and turns any failure
 * into CoreError::Io, with not_utf8_detail supplying the detail when the text itself is the
 * problem. Errors carry errno values in the system category throughout.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/text.hpp"

namespace quillrake::core {

namespace {

std::error_code system_error(int value) {
  return {value, std::system_category()};
}

// O_NONBLOCK so that a FIFO in place of the file cannot hang the run; the type check in
// read_open_file then turns it (and any device) away before a byte is read.
int read_flags(bool follow_links) {
  return O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
}

[[nodiscard]] std::expected<FileHandle, std::error_code> opened(int fd) {
  // errno is read right after open or openat, before anything else can overwrite it.
  if (fd < 0) return std::unexpected(system_error(errno));
  return FileHandle(fd);
}

}  // namespace

std::expected<FileHandle, std::error_code> open_for_reading(const std::filesystem::path& path,
                                                            bool follow_links) {
  return opened(::open(path.c_str(), read_flags(follow_links)));
}

std::expected<FileHandle, std::error_code> open_for_reading_at(int dir_fd, const char* name,
                                                               bool follow_links) {
  return opened(::openat(dir_fd, name, read_flags(follow_links)));
}

std::expected<std::string, std::error_code> read_open_file(const FileHandle& file, std::uint64_t max_bytes) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(system_error(errno));
  // The type is checked on the open descriptor rather than the path, so the thing read is the
  // thing checked.
  if (!S_ISREG(st.st_mode)) return std::unexpected(system_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A file already over the limit fails before any read; the loop below still guards against the
  // file growing after fstat.
  if (size > max_bytes) return std::unexpected(system_error(EFBIG));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  // One byte past the limit is enough to see that the file grew since its size was read.
  const std::uint64_t wanted = max_bytes == kNoSizeLimit ? kNoSizeLimit : max_bytes + 1;
  while (bytes.size() < wanted) {
    // Each read asks for no more than what remains up to wanted, so the total never goes past one
    // byte beyond the limit.
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, wanted - bytes.size()));
    ssize_t n = ::read(file.get(), buffer, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_error(errno));
    // At end of file the loop stops, so a file that shrank since fstat is returned at its new,
    // shorter length.
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > max_bytes) return std::unexpected(system_error(EFBIG));
  return bytes;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      ReadOptions options) {
  auto file = open_for_reading(path, options.follow_links);
  if (!file) return std::unexpected(file.error());
  return read_open_file(*file, options.max_bytes);
}

std::string not_utf8_detail(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const auto line_start = before.rfind('\n');
  const std::size_t column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // offset must be below text.size(); text[offset] is the first byte that breaks UTF-8.
  const auto byte = static_cast<unsigned char>(text[offset]);
  return std::string("not UTF-8: byte 0x") + kHex[byte >> 4] + kHex[byte & 0xF] + " at line " +
         std::to_string(line) + ", column " + std::to_string(column) + " (byte offset " +
         std::to_string(offset) + ")";
}

std::expected<std::string, CoreError> read_utf8_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  // The system's reason goes into detail because display shows an Io's detail but not its source.
  if (!text) return std::unexpected(CoreError::io(path, text.error(), display_io_error(text.error())));
  if (auto bad = first_invalid_utf8(*text))
    return std::unexpected(CoreError::io(path, system_error(EILSEQ), not_utf8_detail(*text, *bad)));
  return std::move(*text);
}

}  // namespace quillrake::core
