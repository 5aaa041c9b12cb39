#include "apply/cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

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

// Open directories from the top of a tree down to the one being read, each with its name in its
// parent. Every directory is opened relative to its parent with O_NOFOLLOW, so a directory swapped
// for a symbolic link while we walk is refused instead of followed.
class DirStack {
 public:
  struct Frame {
    DIR* dir;
    std::string name;
    // Entries removed since the listing was last started, and how often it was restarted.
    bool removed = false;
    unsigned passes = 0;
  };
  DirStack() = default;
  DirStack(const DirStack&) = delete;
  DirStack& operator=(const DirStack&) = delete;
  ~DirStack() {
    while (!frames_.empty()) pop();
  }

  std::error_code push_fd(FileHandle fd, std::string name) {
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return last_error();
    fd.release();  // the directory stream owns it now
    frames_.push_back({dir, std::move(name), false, 0});
    return {};
  }
  std::error_code push_child(const char* name) {
    FileHandle fd(::openat(top_fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return last_error();
    return push_fd(std::move(fd), name);
  }
  bool empty() const { return frames_.empty(); }
  DIR* top() const { return frames_.back().dir; }
  int top_fd() const { return ::dirfd(frames_.back().dir); }
  Frame& top_frame() { return frames_.back(); }
  std::string pop() {
    std::string name = std::move(frames_.back().name);
    ::closedir(frames_.back().dir);
    frames_.pop_back();
    return name;
  }

 private:
  std::vector<Frame> frames_;
};

[[nodiscard]] std::expected<FileHandle, std::error_code> open_directory(const fs::path& path) {
  FileHandle fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return fd;
}

constexpr unsigned kMaxPasses = 16;

// Removes everything below the open directory `fd`, leaving the directory itself.
std::error_code remove_contents(FileHandle fd) {
  DirStack stack;
  if (auto ec = stack.push_fd(std::move(fd), {})) return ec;
  while (!stack.empty()) {
    errno = 0;
    const dirent* entry = ::readdir(stack.top());
    if (!entry) {
      if (errno != 0) return last_error();
      // Some file systems skip entries when a directory changes while it is listed: list again
      // until a whole pass removes nothing (bounded, in case someone keeps adding files).
      auto& frame = stack.top_frame();
      if (frame.removed && frame.passes < kMaxPasses) {
        frame.removed = false;
        ++frame.passes;
        ::rewinddir(frame.dir);
        continue;
      }
      std::string name = stack.pop();
      if (stack.empty()) break;
      if (::unlinkat(stack.top_fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return last_error();
      stack.top_frame().removed = true;
      continue;
    }
    if (is_dot(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(stack.top_fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Another removal (a candidate nested in this one) got there first.
      if (errno == ENOENT) continue;
      return last_error();
    }
    if (S_ISDIR(st.st_mode)) {
      if (auto ec = stack.push_child(entry->d_name)) {
        if (is_not_found(ec)) continue;
        return ec;
      }
    } else if (::unlinkat(stack.top_fd(), entry->d_name, 0) == 0) {
      stack.top_frame().removed = true;
    } else if (errno != ENOENT) {
      return last_error();
    }
  }
  return {};
}

RemovalOutcome from_error(const std::error_code& ec) {
  if (is_not_found(ec)) return RemovalSkipped{};
  return ec;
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

std::expected<std::uint64_t, std::error_code> disk_usage(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode)) return 0;
  auto fd = open_directory(path);
  if (!fd) return std::unexpected(fd.error());
  DirStack stack;
  if (auto ec = stack.push_fd(std::move(*fd), {})) return std::unexpected(ec);
  std::uint64_t total = 0;
  while (!stack.empty()) {
    errno = 0;
    const dirent* entry = ::readdir(stack.top());
    if (!entry) {
      if (errno != 0) return std::unexpected(last_error());
      stack.pop();
      continue;
    }
    if (is_dot(entry->d_name)) continue;
    if (::fstatat(stack.top_fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(last_error());
    if (S_ISREG(st.st_mode)) {
      total = saturating_add(total, static_cast<std::uint64_t>(st.st_size));
    } else if (S_ISDIR(st.st_mode)) {
      if (auto ec = stack.push_child(entry->d_name)) return std::unexpected(ec);
    }
  }
  return total;
}

RemovalOutcome remove_cleanup_target(const CleanupTarget& target) {
  auto bytes = disk_usage(target.path);
  if (!bytes) return from_error(bytes.error());
  const char* path = target.path.c_str();
  if (!target.is_directory) {
    // unlink refuses a directory, which is an error here, not something to recurse into.
    if (::unlink(path) != 0) return from_error(last_error());
    return RemovedTarget{target.label, *bytes};
  }
  struct stat st {};
  if (::lstat(path, &st) != 0) return from_error(last_error());
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(path) != 0) return from_error(last_error());
    return RemovedTarget{target.label, *bytes};
  }
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  auto fd = open_directory(target.path);
  if (!fd) return from_error(fd.error());
  if (auto ec = remove_contents(std::move(*fd))) return from_error(ec);
  if (::rmdir(path) != 0) return from_error(last_error());
  return RemovedTarget{target.label, *bytes};
}

std::optional<std::string> cleanup_error_text(const FinishedRemoval& finished) {
  if (!finished.result) return finished.result.error().text;
  if (const auto* ec = std::get_if<std::error_code>(&*finished.result)) return core::display_io_error(*ec);
  return std::nullopt;
}

std::optional<std::string> record_cleanup_outcome(const FinishedRemoval& finished,
                                                  std::vector<RemovedTarget>& removed, std::uint64_t& total) {
  if (!finished.result) {
    QR_LOG(kProgressTarget, Warn, "cleanup worker failed", core::log::path("path", finished.target.path),
           core::log::display("error", finished.result.error().text));
    return std::nullopt;
  }
  if (const auto* ec = std::get_if<std::error_code>(&*finished.result)) {
    QR_LOG(kProgressTarget, Warn, "failed to remove cleanup target",
           core::log::path("path", finished.target.path),
           core::log::display("error", core::display_io_error(*ec)));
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
