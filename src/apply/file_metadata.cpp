/*
 * Makes a staged file's owner, group and extended attributes match its target's before the staged
 * file replaces it. Owner and group are changed only where they differ. Then the attribute names
 * of both files are listed. Attributes on the staged file that the target lacks are removed, and
 * every attribute of the target is copied over. Each value is fetched by first asking its size and
 * then reading it. Any failure returns a text, except a file system reporting ENOTSUP for listing,
 * which is treated as having no attributes.
 */
#include "apply/file_metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quillrake::apply {

namespace fs = std::filesystem;

namespace {

// Attribute names as the kernel lists them: NUL-separated. A file system without extended
// attributes has none, which is not a reason to refuse an update.
enum class XattrList { Ok, Unsupported, Failed };

// Asks the list's size with a null buffer, then fills a buffer of that size, skipping the second
// call when the size is 0. ERANGE on the fill restarts the loop. The returned bytes are split at
// NULs: "user.a\0user.b\0" (14 bytes) gives "user.a" and "user.b", and empty pieces are dropped.
XattrList list_attributes(const std::function<ssize_t(char*, size_t)>& list,
                          std::vector<std::string>& names) {
  names.clear();
  for (;;) {
    ssize_t size = list(nullptr, 0);
    // Either way `names` stays empty from the clear above.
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

}  // namespace

Outcome copy_metadata_to_fd(const fs::path& target, int temp_fd) {
  struct stat target_stat {};
  if (::stat(target.c_str(), &target_stat) != 0) return std::unexpected(system_text_at(errno, target));
  struct stat temp_stat {};
  if (::fstat(temp_fd, &temp_stat) != 0) return std::unexpected(system_text(errno));
  // fchown is called only on a difference, and a refusal ends the whole update rather than staging
  // a file with other ownership.
  if (target_stat.st_uid != temp_stat.st_uid || target_stat.st_gid != temp_stat.st_gid) {
    if (::fchown(temp_fd, target_stat.st_uid, target_stat.st_gid) != 0)
      return std::unexpected("cannot preserve Unix owner/group of " + core::display_path(target) +
                             "; update refused");
  }

  std::vector<std::string> wanted;
  auto listed = list_attributes(
      [&](char* buf, size_t size) { return ::llistxattr(target.c_str(), buf, size); }, wanted);
  // An Unsupported target leaves `wanted` empty, so the loop below strips every attribute the
  // staged file carries.
  if (listed == XattrList::Failed) return std::unexpected("cannot read extended metadata; update refused");
  std::vector<std::string> present;
  auto inspected =
      list_attributes([&](char* buf, size_t size) { return ::flistxattr(temp_fd, buf, size); }, present);
  if (inspected == XattrList::Failed) return std::unexpected("cannot inspect staged metadata");

  std::set<std::string> wanted_set(wanted.begin(), wanted.end());
  for (const auto& name : present) {
    if (wanted_set.contains(name)) continue;
    // ENODATA is tolerated: the attribute may already be gone since it was listed.
    if (::fremovexattr(temp_fd, name.c_str()) != 0 && errno != ENODATA)
      return std::unexpected("cannot preserve extended metadata");
  }
  for (const auto& name : wanted) {
    std::string value;
    bool vanished = false;
    // Same size-then-read pattern as list_attributes. ERANGE means the value grew between the
    // calls, so it retries. ENODATA means the attribute was removed since listing, and it is
    // skipped rather than failing.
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
    // Flags 0 let fsetxattr create the attribute or replace an existing value.
    if (::fsetxattr(temp_fd, name.c_str(), value.data(), value.size(), 0) != 0)
      return std::unexpected("cannot preserve extended metadata; update refused");
  }
  return {};
}

}  // namespace quillrake::apply
