/*
 * Screens files before an update or a recovery touches them. current_process_identity gathers the
 * effective user, its groups and whether CAP_CHOWN is in effect. update_refusal uses that identity
 * to tell whether a replacement could keep the file's owner and group. recheck_target and
 * check_displaced share one byte comparison and differ only in the path their texts name.
 * check_recovery_path confines a receipt's path to the root and ends with the hard-link check.
 */
#include "apply/target_checks.hpp"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "apply/file_ops.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"

namespace quillrake::apply {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kNotRegular = "not a regular, non-symlink file";
constexpr std::string_view kHardLinked = "hard-linked update target is unsupported";
}  // namespace

ProcessIdentity current_process_identity() {
  ProcessIdentity who;
  who.uid = ::geteuid();
  who.groups.push_back(::getegid());
  // Called first with zero to learn the count; the second call may return fewer if the list
  // changed, so only that many are kept.
  int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> more(static_cast<std::size_t>(count));
    count = ::getgroups(count, more.data());
    if (count > 0) who.groups.insert(who.groups.end(), more.begin(), more.begin() + count);
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Version 3 spreads capabilities over two 32-bit words, and CAP_CHOWN lies in the first; if
  // capget fails, can_chown stays false.
  if (::syscall(SYS_capget, &header, data) == 0) who.can_chown = (data[0].effective & (1u << CAP_CHOWN)) != 0;
  return who;
}

std::optional<std::string> update_refusal(const fs::path& path, const ProcessIdentity& who) {
  struct stat st {};
  // lstat judges a symbolic link itself, so a link is refused as not regular; a file that cannot
  // be examined gives no refusal here.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return std::string(kNotRegular);
  if (st.st_nlink > 1) return std::string(kHardLinked);
  // An owner may give a file only to himself, and only to a group he is in; a new file in a
  // set-group-ID directory has the directory's group already.
  bool own_group = std::find(who.groups.begin(), who.groups.end(), st.st_gid) != who.groups.end();
  struct stat dir {};
  // A bare name such as "a.txt" has an empty parent, so its directory is taken as the current one.
  if (!own_group && ::stat(path.parent_path().empty() ? "." : path.parent_path().c_str(), &dir) == 0)
    own_group = (dir.st_mode & S_ISGID) != 0 && dir.st_gid == st.st_gid;
  // Example: a file with uid 1000 and gid 50, and a process with uid 1000 in groups {100}, is
  // refused unless the parent is set-group-ID with gid 50.
  if (!who.can_chown && (st.st_uid != who.uid || !own_group))
    return "cannot preserve Unix owner/group (uid " + std::to_string(st.st_uid) + ", gid " +
           std::to_string(st.st_gid) + ")";
  return std::nullopt;
}

Outcome refuse_hard_link(const fs::path& path) {
  struct stat st {};
  // stat follows a symbolic link, so the count is that of the file the link leads to.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(system_text_at(errno, path));
  if (st.st_nlink > 1)
    return std::unexpected("hard-linked update target is unsupported: " + core::display_path(path));
  return {};
}

namespace {

// The file at `at` is a regular file holding exactly `expected`; the texts name `shown`.
Outcome check_holds(const fs::path& at, const fs::path& shown, std::string_view expected) {
  struct stat st {};
  if (::lstat(at.c_str(), &st) != 0) return std::unexpected(system_text_at(errno, at));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(core::display_path(shown) + " is not a regular, non-symlink file");
  auto same = file_holds_bytes(at, expected);
  if (!same) return std::unexpected(system_text_at(same.error(), at));
  if (!*same)
    return std::unexpected(core::display_path(shown) + " changed since scanning; refused to overwrite");
  return {};
}

}  // namespace

Outcome recheck_target(const fs::path& path, std::string_view expected) {
  return check_holds(path, path, expected);
}

Outcome check_displaced(const fs::path& displaced, const fs::path& target, std::string_view expected) {
  return check_holds(displaced, target, expected);
}

Outcome check_recovery_path(const fs::path& root, const fs::path& path) {
  auto parent = path.parent_path();
  if (parent.empty() || !path.has_filename())
    return std::unexpected(at_path("recovery path has no parent", path));
  constexpr std::string_view kEscapes = "transaction path escapes the working directory";
  if (!path.is_absolute()) return std::unexpected(at_path(std::string(kEscapes), path));
  std::error_code ec;
  // Only the parent is canonicalized, so a symbolic link as the last component is not followed
  // into the root check; the lstat below refuses it.
  auto canonical_parent = fs::canonical(parent, ec);
  if (ec) return std::unexpected(system_text_at(ec, parent));
  if (!core::path_within(canonical_parent, root))
    return std::unexpected(at_path(std::string(kEscapes), path));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(system_text_at(errno, path));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(at_path("transaction path is not a regular non-symlink file", path));
  return refuse_hard_link(path);
}

}  // namespace quillrake::apply
