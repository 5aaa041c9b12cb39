#include "apply/cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "apply/fault.hpp"
#include "core/error.hpp"
#include "core/file_handle.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace quillrake::apply {

namespace fs = std::filesystem;
using core::FileHandle;

namespace {

constexpr std::string_view kProgressTarget = "quillrake::cleanup_progress";

struct KindCandidates {
  core::ManifestKind kind;
  std::vector<std::string_view> lockfiles;
  std::vector<std::string_view> directories;
};

// One row for each kind core::is_package_manager_manifest names: the files and directories its
// package manager leaves beside it.
const std::array<KindCandidates, 3>& candidate_table() {
  static const std::array<KindCandidates, 3> table = {{
      {core::ManifestKind::PackageJson,
       {"bun.lock", "bun.lockb", "package-lock.json", "pnpm-lock.yaml", "yarn.lock"},
       {"node_modules"}},
      {core::ManifestKind::CargoToml, {"Cargo.lock"}, {"target"}},
      {core::ManifestKind::PyprojectToml,
       {"uv.lock", "poetry.lock", "Pipfile.lock"},
       {".venv", "venv", "__pypackages__", ".tox", ".nox"}},
  }};
  return table;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::error_code last_error() {
  return {errno, std::system_category()};
}

bool is_not_found(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory;
}

bool is_dot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The cleanup's own reasons for leaving something in place, where no system call failed.
enum class LeftReason {
  MountPoint = 1,
  ManifestDirectoryReplaced,
  DirectoryMoved,
};

class LeftReasonCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "cleanup"; }
  std::string message(int value) const override {
    switch (static_cast<LeftReason>(value)) {
      case LeftReason::MountPoint:
        return "mount point of another file system; not crossed";
      case LeftReason::ManifestDirectoryReplaced:
        return "the manifest's directory was replaced after it was read; not followed";
      case LeftReason::DirectoryMoved:
        return "directory moved or replaced during the cleanup; not followed";
    }
    return "cleanup error";
  }
};

std::error_code left_error(LeftReason reason) {
  static const LeftReasonCategory category;
  return {static_cast<int>(reason), category};
}

// What the cleanup needs to know of one entry, asked without following a link at its name.
struct EntryStat {
  mode_t mode = 0;
  std::uint64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
  // The mount the entry belongs to, where the system tells: a bind mount of a directory of the same
  // file system has the same device number, so the device alone does not show it.
  std::optional<std::uint64_t> mount_id;
  bool mount_root = false;

  DirectoryIdentity identity() const { return {device, inode}; }
};

// `name` in `dir_fd`, or `dir_fd` itself with an empty name.
std::error_code stat_entry(int dir_fd, const char* name, EntryStat& out) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == 0 ? AT_EMPTY_PATH : 0);
  struct statx sx {};
  if (::statx(dir_fd, name, flags, STATX_TYPE | STATX_SIZE | STATX_INO | STATX_MNT_ID, &sx) == 0) {
    out.mode = sx.stx_mode;
    out.size = sx.stx_size;
    out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.inode = sx.stx_ino;
    out.mount_id.reset();
    if (sx.stx_mask & STATX_MNT_ID) out.mount_id = sx.stx_mnt_id;
    out.mount_root =
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return {};
  }
  if (errno != ENOSYS) return last_error();
  // A system (or a sandbox) without statx: the device number is all there is to go by.
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, flags) != 0) return last_error();
  out = EntryStat{st.st_mode, static_cast<std::uint64_t>(st.st_size), st.st_dev, st.st_ino, std::nullopt,
                  false};
  return {};
}

// Whether a directory met below `base` lies on base's file system and is not a mount's root.
bool on_same_mount(const EntryStat& entry, const EntryStat& base) {
  if (entry.mount_root || entry.device != base.device) return false;
  return !entry.mount_id || !base.mount_id || *entry.mount_id == *base.mount_id;
}

[[nodiscard]] std::expected<FileHandle, std::error_code> open_directory_at(int dir_fd, const char* name) {
  FileHandle fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return fd;
}

// Opens `name` in `dir_fd` as the directory `expected` found there: anything else there by now (a
// link, another directory, a mount over it) is refused.
[[nodiscard]] std::expected<FileHandle, std::error_code> open_same_directory(int dir_fd, const char* name,
                                                                             const EntryStat& expected) {
  auto fd = open_directory_at(dir_fd, name);
  if (!fd) return fd;
  EntryStat st;
  if (auto ec = stat_entry(fd->get(), "", st)) return std::unexpected(ec);
  const bool other_mount = st.mount_id && expected.mount_id && *st.mount_id != *expected.mount_id;
  if (st.identity() != expected.identity() || st.mount_root != expected.mount_root || other_mount)
    return std::unexpected(left_error(LeftReason::DirectoryMoved));
  return fd;
}

// A depth-first walk below one open directory that holds at most `open_levels` descriptors (and one
// more for a moment while it steps down or back up) however deep the tree goes. A level that must give its
// descriptor up keeps the names it has still to visit and gets a descriptor back through ".." of the level
// below it, checked by device and inode, so the walk never goes by a path from the top again and a directory
// moved meanwhile is refused.
class TreeWalk {
 public:
  TreeWalk(FileHandle root, const EntryStat& root_stat, std::string root_name, std::size_t open_levels)
      : open_levels_(std::max<std::size_t>(open_levels, 1)) {
    DIR* dir = ::fdopendir(root.get());
    if (!dir) {
      error_ = last_error();
      return;
    }
    root.release();  // the directory stream owns it now
    frames_.push_back(Frame{dir, root_stat.identity(), std::move(root_name)});
  }
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;
  ~TreeWalk() {
    for (auto& frame : frames_)
      if (frame.dir) ::closedir(frame.dir);
  }

  // Set when the root could not be listed.
  std::error_code error() const { return error_; }
  bool done() const { return frames_.empty(); }
  int fd() const { return ::dirfd(frames_.back().dir); }
  // The name `next` found.
  const std::string& name() const { return name_; }

  // The next entry of the current directory ("." and ".." left out); false at its end.
  [[nodiscard]] std::expected<bool, std::error_code> next() {
    Frame& frame = frames_.back();
    if (frame.from_pending) {
      if (frame.pending.empty()) return false;
      name_ = std::move(frame.pending.back());
      frame.pending.pop_back();
      return true;
    }
    const dirent* entry = read_entry(frame.dir);
    if (!entry) {
      if (errno != 0) return std::unexpected(last_error());
      return false;
    }
    name_ = entry->d_name;
    return true;
  }

  // Some file systems skip entries when a directory changes while it is listed: the caller lists
  // the current directory again from its start.
  void list_again() {
    Frame& frame = frames_.back();
    frame.from_pending = false;
    frame.pending.clear();
    ::rewinddir(frame.dir);
  }

  // Goes down into `name` of the current directory, which must still be the directory `st` found.
  [[nodiscard]] std::error_code enter(const std::string& name, const EntryStat& st) {
    auto child = open_same_directory(fd(), name.c_str(), st);
    if (!child) return child.error();
    DIR* dir = ::fdopendir(child->get());
    if (!dir) return last_error();
    child->release();
    frames_.push_back(Frame{dir, st.identity(), name});
    if (frames_.size() - first_open_ > open_levels_) return shed(frames_[first_open_++]);
    return {};
  }

  // Goes back up from the current directory and returns its name; the walk is done when that was
  // the root. On failure the walk stays where it is.
  [[nodiscard]] std::expected<std::string, std::error_code> leave() {
    if (frames_.size() > 1 && !frames_[frames_.size() - 2].dir) {
      if (auto ec = reopen_parent(fd(), frames_[frames_.size() - 2])) return std::unexpected(ec);
      first_open_ = frames_.size() - 2;
    }
    Frame left = std::move(frames_.back());
    frames_.pop_back();
    ::closedir(left.dir);
    return std::move(left.name);
  }

  // The path of `name` in the current directory below the walk's parent ("node_modules/a/b").
  std::string path_of(std::string_view name) const {
    std::string out;
    for (const auto& frame : frames_) out += frame.name + "/";
    out += name;
    return out;
  }
  // The current directory's own path.
  std::string here() const {
    std::string out = path_of("");
    if (!out.empty()) out.pop_back();
    return out;
  }

 private:
  struct Frame {
    DIR* dir = nullptr;  // null while the level has given its descriptor up
    DirectoryIdentity identity;
    std::string name;  // in its parent
    // Names still to visit, read when the level gave its descriptor up; taken instead of the
    // listing while `from_pending` is set.
    std::vector<std::string> pending{};
    bool from_pending = false;
  };

  static const dirent* read_entry(DIR* dir) {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry || !is_dot(entry->d_name)) return entry;
    }
  }

  // Gives the level's descriptor up, first reading the rest of its listing.
  static std::error_code shed(Frame& frame) {
    if (!frame.from_pending) {
      while (const dirent* entry = read_entry(frame.dir)) frame.pending.emplace_back(entry->d_name);
      if (errno != 0) return last_error();
      // Taken from the back: keep the listing's order.
      std::reverse(frame.pending.begin(), frame.pending.end());
      frame.from_pending = true;
    }
    ::closedir(frame.dir);
    frame.dir = nullptr;
    return {};
  }

  static std::error_code reopen_parent(int child_fd, Frame& parent) {
    FileHandle fd(::openat(child_fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return last_error();
    EntryStat st;
    if (auto ec = stat_entry(fd.get(), "", st)) return ec;
    if (st.identity() != parent.identity) return left_error(LeftReason::DirectoryMoved);
    parent.dir = ::fdopendir(fd.get());
    if (!parent.dir) return last_error();
    fd.release();
    return {};
  }

  std::size_t open_levels_;
  std::vector<Frame> frames_;
  std::size_t first_open_ = 0;  // frames below it have given their descriptors up
  std::string name_;
  std::error_code error_;
};

// Where a walk stopped and why.
struct WalkFailure {
  std::error_code error;
  std::string entry;
};

// Hands the fault seam the entry's path below `parent` before `op` touches it.
std::error_code injected_at(FileOp op, const fs::path& parent, const TreeWalk& walk) {
  if (!fault_hook_installed()) return {};
  return injected_fault(op, parent / walk.path_of(walk.name()));
}

// Bytes of the regular files below the open directory `root` (found as `root_stat`, named
// `root_name` in `parent`), on its file system only. An entry that vanishes counts nothing.
std::expected<std::uint64_t, WalkFailure> measure_tree(FileHandle root, const EntryStat& root_stat,
                                                       const fs::path& parent, std::string root_name,
                                                       std::size_t open_levels) {
  TreeWalk walk(std::move(root), root_stat, std::move(root_name), open_levels);
  if (walk.error()) return std::unexpected(WalkFailure{walk.error(), walk.here()});
  std::uint64_t total = 0;
  EntryStat st;
  while (!walk.done()) {
    auto more = walk.next();
    if (!more) return std::unexpected(WalkFailure{more.error(), walk.here()});
    if (!*more) {
      if (auto left = walk.leave(); !left) return std::unexpected(WalkFailure{left.error(), walk.here()});
      continue;
    }
    const std::string& name = walk.name();
    std::error_code ec = injected_at(FileOp::Read, parent, walk);
    if (!ec) ec = stat_entry(walk.fd(), name.c_str(), st);
    if (is_not_found(ec)) continue;  // removed by someone else: nothing left to count
    if (ec) return std::unexpected(WalkFailure{ec, walk.path_of(name)});
    if (S_ISREG(st.mode)) {
      total = saturating_add(total, st.size);
    } else if (S_ISDIR(st.mode)) {
      if (!on_same_mount(st, root_stat)) {
        return std::unexpected(WalkFailure{left_error(LeftReason::MountPoint), walk.path_of(name)});
      }
      ec = walk.enter(name, st);
      if (is_not_found(ec)) continue;
      if (ec) return std::unexpected(WalkFailure{ec, walk.path_of(name)});
    }
  }
  return total;
}

constexpr unsigned kMaxPasses = 16;

// Removes everything below the open directory `root`, leaving the directory itself; `removed`
// tells whether anything went.
std::expected<void, WalkFailure> remove_tree(FileHandle root, const EntryStat& root_stat,
                                             const fs::path& parent, std::string root_name,
                                             std::size_t open_levels, bool& removed) {
  TreeWalk walk(std::move(root), root_stat, std::move(root_name), open_levels);
  if (walk.error()) return std::unexpected(WalkFailure{walk.error(), walk.here()});
  // Per open level: entries removed since its listing last started, and how often it started.
  struct Pass {
    bool removed = false;
    unsigned passes = 0;
  };
  std::vector<Pass> passes(1);
  EntryStat st;
  auto failed = [&](std::error_code ec, std::string entry) {
    return std::unexpected(WalkFailure{ec, std::move(entry)});
  };
  while (!walk.done()) {
    auto more = walk.next();
    if (!more) return failed(more.error(), walk.here());
    if (!*more) {
      // List again until a whole pass removes nothing (bounded, in case someone keeps adding).
      if (passes.back().removed && passes.back().passes < kMaxPasses) {
        passes.back().removed = false;
        ++passes.back().passes;
        walk.list_again();
        continue;
      }
      auto left = walk.leave();
      if (!left) return failed(left.error(), walk.here());
      passes.pop_back();
      if (walk.done()) break;
      if (::unlinkat(walk.fd(), left->c_str(), AT_REMOVEDIR) == 0) {
        passes.back().removed = removed = true;
      } else if (errno != ENOENT) {
        return failed(last_error(), walk.path_of(*left));
      }
      continue;
    }
    const std::string& name = walk.name();
    std::error_code ec = stat_entry(walk.fd(), name.c_str(), st);
    if (is_not_found(ec)) continue;  // another removal (a candidate nested in this one) got there first
    if (ec) return failed(ec, walk.path_of(name));
    if (S_ISDIR(st.mode)) {
      if (!on_same_mount(st, root_stat))
        return failed(left_error(LeftReason::MountPoint), walk.path_of(name));
      ec = walk.enter(name, st);
      if (is_not_found(ec)) continue;
      if (ec) return failed(ec, walk.path_of(name));
      passes.emplace_back();
      continue;
    }
    ec = injected_at(FileOp::Remove, parent, walk);
    if (!ec && ::unlinkat(walk.fd(), name.c_str(), 0) != 0) ec = last_error();
    if (!ec) {
      passes.back().removed = removed = true;
    } else if (!is_not_found(ec)) {
      return failed(ec, walk.path_of(name));
    }
  }
  return {};
}

RemovalOutcome from_error(const std::error_code& ec) {
  if (is_not_found(ec)) return RemovalSkipped{};
  return RemovalFailed{ec};
}

// A failure of a walk below the target; one at the target itself names no entry unless something
// was removed.
// A walk below the target that stopped. A directory vanishing on the way is only a failure while
// the target itself is still there: once it is gone, another removal (of a candidate around this
// one) took it.
RemovalOutcome walk_failed(WalkFailure failure, int dir_fd, const std::string& target_name, bool partial) {
  EntryStat st;
  if (is_not_found(failure.error) && is_not_found(stat_entry(dir_fd, target_name.c_str(), st)))
    return RemovalSkipped{};
  if (!partial && failure.entry == target_name) failure.entry.clear();
  return RemovalFailed{failure.error, std::move(failure.entry), partial};
}

fs::path directory_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

}  // namespace

std::vector<CleanupTarget> cleanup_targets(const core::ManifestFile& manifest, std::string_view display_path,
                                           bool lockfiles, bool installed) {
  std::vector<CleanupTarget> out;
  if (manifest.path.empty() || !manifest.path.has_filename()) return out;
  const fs::path dir = manifest.path.parent_path();
  for (const auto& entry : candidate_table()) {
    if (entry.kind != manifest.kind) continue;
    if (lockfiles) {
      for (auto name : entry.lockfiles)
        out.push_back({dir / name, std::string(display_path) + ":" + std::string(name), false});
    }
    if (installed) {
      for (auto name : entry.directories)
        out.push_back({dir / name, std::string(display_path) + ":" + std::string(name) + "/", true});
    }
  }
  return out;
}

std::optional<DirectoryIdentity> manifest_directory_identity(const fs::path& manifest) {
  struct stat st {};
  if (::stat(directory_of(manifest).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirectoryIdentity{st.st_dev, st.st_ino};
}

std::expected<std::uint64_t, std::error_code> disk_usage(const fs::path& path) {
  if (path.empty()) return std::unexpected(std::error_code(ENOENT, std::system_category()));
  EntryStat st;
  if (auto ec = stat_entry(AT_FDCWD, path.c_str(), st)) return std::unexpected(ec);
  if (S_ISREG(st.mode)) return st.size;
  if (!S_ISDIR(st.mode)) return 0;
  auto fd = open_same_directory(AT_FDCWD, path.c_str(), st);
  if (!fd) return std::unexpected(fd.error());
  auto bytes = measure_tree(std::move(*fd), st, directory_of(path), path.filename().native(), kMaxOpenLevels);
  if (!bytes) return std::unexpected(bytes.error().error);
  return *bytes;
}

RemovalOutcome remove_cleanup_target(const CleanupTarget& target, std::size_t open_levels) {
  const fs::path parent = directory_of(target.path);
  const std::string name = target.path.filename().native();
  // The manifest's directory is the one path walked by name; everything below it goes by
  // descriptor from here.
  FileHandle dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return from_error(last_error());
  EntryStat dir_stat;
  if (auto ec = stat_entry(dir.get(), "", dir_stat)) return from_error(ec);
  EntryStat st;
  if (auto ec = stat_entry(dir.get(), name.c_str(), st)) return from_error(ec);
  // Whatever is found there now belongs to another directory than the one the manifest was read
  // from (a link, or another project moved into its place).
  if (target.directory && *target.directory != dir_stat.identity())
    return RemovalFailed{left_error(LeftReason::ManifestDirectoryReplaced)};
  if (!target.is_directory || S_ISLNK(st.mode)) {
    // A lockfile goes as a single file, and so does a link at a directory's name (nothing it
    // points at is touched). A directory at a lockfile's name is an error, not something to empty.
    if (S_ISDIR(st.mode)) return RemovalFailed{std::error_code(EISDIR, std::system_category())};
    const std::uint64_t bytes = S_ISREG(st.mode) ? st.size : 0;
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return from_error(last_error());
    return RemovedTarget{target.label, bytes};
  }
  if (!S_ISDIR(st.mode)) return RemovalFailed{std::error_code(ENOTDIR, std::system_category())};
  // A volume mounted at the target's own name is not ours to empty either.
  if (!on_same_mount(st, dir_stat)) return RemovalFailed{left_error(LeftReason::MountPoint)};

  auto measured = open_same_directory(dir.get(), name.c_str(), st);
  if (!measured) return from_error(measured.error());
  auto bytes = measure_tree(std::move(*measured), st, parent, name, open_levels);
  if (!bytes) return walk_failed(std::move(bytes.error()), dir.get(), name, false);

  auto emptied = open_same_directory(dir.get(), name.c_str(), st);
  if (!emptied) return from_error(emptied.error());
  bool removed = false;
  if (auto done = remove_tree(std::move(*emptied), st, parent, name, open_levels, removed); !done)
    return walk_failed(std::move(done.error()), dir.get(), name, removed);
  if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0) {
    // Only the target's own absence means another removal took it.
    if (errno == ENOENT) return RemovalSkipped{};
    return walk_failed({last_error(), name}, dir.get(), name, removed);
  }
  return RemovedTarget{target.label, *bytes};
}

RemovalBudget removal_budget(std::size_t free_descriptors, std::size_t max_workers) {
  RemovalBudget budget;
  budget.workers = std::clamp<std::size_t>(free_descriptors / removal_descriptors(kMaxOpenLevels), 1,
                                           std::max<std::size_t>(max_workers, 1));
  const std::size_t each = free_descriptors / budget.workers;
  budget.open_levels = std::clamp<std::size_t>(
      each > removal_descriptors(0) ? each - removal_descriptors(0) : 1, 1, kMaxOpenLevels);
  return budget;
}

namespace {

// Descriptors kept back from the cleanup for the rest of the process while it runs (its output, a
// log line, whatever a library opens for a moment).
constexpr std::size_t kReservedDescriptors = 8;

// Descriptors open now, below `limit`.
std::size_t open_descriptors(std::size_t limit) {
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    std::size_t open = 0;
    while (const dirent* entry = ::readdir(dir)) {
      if (!is_dot(entry->d_name)) ++open;
    }
    ::closedir(dir);
    return open > 0 ? open - 1 : 0;  // the listing's own
  }
  // No /proc: ask each descriptor in turn, as far as it is cheap to.
  std::size_t open = 0;
  for (std::size_t fd = 0; fd < std::min<std::size_t>(limit, 1 << 16); ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
  }
  return open;
}

}  // namespace

std::size_t free_descriptors() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // Far more than all removals side by side could use: no need to count.
  constexpr std::size_t kPlenty = std::size_t{1} << 20;
  const std::size_t soft =
      limit.rlim_cur == RLIM_INFINITY ? kPlenty : std::min<std::size_t>(limit.rlim_cur, kPlenty);
  const std::size_t used = open_descriptors(soft) + kReservedDescriptors;
  return soft > used ? soft - used : 0;
}

std::string removal_failure_text(const RemovalFailed& failed) {
  const std::string error = core::display_io_error(failed.error);
  if (failed.partial) return "partly removed; stopped at " + failed.entry + ": " + error;
  if (!failed.entry.empty()) return failed.entry + ": " + error + "; nothing was removed";
  return error;
}

std::optional<std::string> cleanup_error_text(const FinishedRemoval& finished) {
  if (!finished.result) return finished.result.error().text;
  if (const auto* failed = std::get_if<RemovalFailed>(&*finished.result))
    return removal_failure_text(*failed);
  return std::nullopt;
}

std::optional<std::string> record_cleanup_outcome(const FinishedRemoval& finished,
                                                  std::vector<RemovedTarget>& removed, std::uint64_t& total) {
  if (!finished.result) {
    QR_LOG(kProgressTarget, Warn, "cleanup worker failed", core::log::path("path", finished.target.path),
           core::log::display("error", finished.result.error().text));
    return std::nullopt;
  }
  if (const auto* failed = std::get_if<RemovalFailed>(&*finished.result)) {
    QR_LOG(kProgressTarget, Warn, "failed to remove cleanup target",
           core::log::path("path", finished.target.path),
           core::log::display("error", removal_failure_text(*failed)));
    return std::nullopt;
  }
  const auto* done = std::get_if<RemovedTarget>(&*finished.result);
  if (!done) return std::nullopt;
  total = saturating_add(total, done->bytes);
  removed.push_back(*done);
  return "removed " + done->label + " (" + format_size(done->bytes) + ", total " + format_size(total) + ")";
}

std::string format_cleanup_summary(const std::vector<RemovedTarget>& removed, std::uint64_t total) {
  if (removed.empty()) return {};
  std::vector<const RemovedTarget*> sorted;
  sorted.reserve(removed.size());
  for (const auto& r : removed) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const RemovedTarget* a, const RemovedTarget* b) { return a->label < b->label; });
  std::string out;
  for (const auto* r : sorted)
    out += " Removed " + core::escape_control(r->label) + " (" + format_size(r->bytes) + ")\n";
  out += " Total removed " + format_size(total) + "\n";
  return out;
}

std::string format_size(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  if (bytes < kKiB) return std::to_string(bytes) + " B";
  std::uint64_t unit = kKiB;
  std::string_view name = "KiB";
  if (bytes >= kGiB) {
    unit = kGiB;
    name = "GiB";
  } else if (bytes >= kMiB) {
    unit = kMiB;
    name = "MiB";
  }
  std::uint64_t whole = bytes / unit;
  std::uint64_t hundredths = ((bytes % unit) * 100 + unit / 2) / unit;
  if (hundredths == 100) return std::to_string(whole + 1) + ".00 " + std::string(name);
  std::string frac = std::to_string(hundredths);
  if (frac.size() < 2) frac.insert(0, "0");
  return std::to_string(whole) + "." + frac + " " + std::string(name);
}

}  // namespace quillrake::apply
