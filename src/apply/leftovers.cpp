#include "apply/leftovers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "apply/file_ops.hpp"
#include "apply/locks.hpp"
#include "apply/outcome.hpp"
#include "apply/receipts.hpp"
#include "apply/work_files.hpp"
#include "core/ascii.hpp"
#include "core/discovery.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/vocabulary.hpp"
#include "core/walk.hpp"

namespace quillrake::apply {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillrake::run";

bool is_name_char(char c) {
  return core::is_ascii_alnum(c);
}

// A receipt in the directory or any directory above it may name files here: every update keeps its
// targets inside the directory of its receipt. A directory whose listing fails might hold one, except
// a parent we may not list at all (such as a shared /home of mode 0711): an update lists its own root
// before it writes a receipt there, so no update of ours has one in such a directory.
//
// One sweep lists each directory above once, however many directories below it are swept: an update
// that starts meanwhile takes the lock of every directory it writes in before it writes there, as the
// sweep does before it removes anything, so an answer stays good for the length of the sweep.
class PendingReceipts {
 public:
  bool in_or_above(const fs::path& directory) {
    if (holds_receipt(directory, false)) return true;
    return directory != directory.parent_path() && above(directory.parent_path());
  }

 private:
  // A receipt name holding something else is no proof that no update is pending.
  static bool holds_receipt(const fs::path& at, bool as_parent) {
    auto receipts = list_receipt_names(at);
    if (receipts) return !receipts->receipts.empty() || !receipts->invalid.empty();
    const bool unlistable = receipts.error() == std::errc::permission_denied ||
                            receipts.error() == std::errc::operation_not_permitted;
    return !(as_parent && unlistable);
  }

  // Whether `at` or a directory above it holds a receipt, each answered from the top down.
  bool above(fs::path at) {
    std::vector<fs::path> unknown;
    bool pending = false;
    for (;; at = at.parent_path()) {
      if (auto known = above_.find(at.native()); known != above_.end()) {
        pending = known->second;
        break;
      }
      unknown.push_back(at);
      if (at == at.parent_path()) break;
    }
    for (auto it = unknown.rbegin(); it != unknown.rend(); ++it) {
      pending = pending || holds_receipt(*it, true);
      above_.emplace(it->native(), pending);
    }
    return pending;
  }

  std::unordered_map<std::string, bool> above_;
};

// A marker whose receipt is gone: the update or recovery that wrote it was killed after removing
// the receipt and before the markers. One we cannot read names nothing we can judge, and stays.
bool is_stale_marker(const fs::path& path) {
  if (!is_marker_name(path.filename().native())) return false;
  auto named = read_target_marker(path);
  if (!named || !*named) return false;
  auto exists = receipt_exists(**named);
  return exists && !*exists;
}

std::size_t remove_in(const fs::path& directory, PendingReceipts& pending) {
  if (pending.in_or_above(directory)) {
    QR_LOG(kTarget, Debug, "leftover work files kept: an update is pending",
           core::log::path("dir", directory));
    return 0;
  }
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    // A link or directory of such a name is not a file we made.
    if (!fs::is_regular_file(it->symlink_status(status_ec)) || status_ec) continue;
    if (is_leftover_name(it->path().filename().native()) || is_stale_marker(it->path()))
      found.push_back(it->path());
  }
  if (ec) {
    QR_LOG(kTarget, Warn, "cannot look for leftover work files", core::log::path("dir", directory),
           core::log::display("error", system_text(ec)));
  }
  std::size_t removed = 0;
  for (const auto& path : found) {
    if (auto gone = remove_file(path); !gone) {
      QR_LOG(kTarget, Warn, "cannot remove leftover work file", core::log::path("path", path),
             core::log::display("error", system_text(gone.error())));
      continue;
    }
    ++removed;
  }
  if (removed > 0) {
    if (auto synced = sync_directory(directory); !synced)
      QR_LOG(kTarget, Warn, "cannot flush directory", core::log::display("error", synced.error()));
  }
  return removed;
}

}  // namespace

bool is_leftover_name(std::string_view name) {
  if (!name.ends_with(kTempSuffix)) return false;
  for (std::string_view prefix : {kStagePrefix, kBackupPrefix, kReceiptTempPrefix, kMarkerTempPrefix}) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6 + kTempSuffix.size()) continue;
    std::string_view random = name.substr(prefix.size(), 6);
    return std::all_of(random.begin(), random.end(), is_name_char);
  }
  return false;
}

namespace {

// The directories inside `canonical_root` other than the root itself, canonical, each once: outside
// the project, another project's update may own what lies there.
std::vector<fs::path> inside_root(const fs::path& canonical_root, std::span<const fs::path> directories) {
  std::vector<fs::path> inside;
  for (const auto& directory : directories) {
    std::error_code ec;
    auto canonical = fs::canonical(directory, ec);
    if (!ec && core::compare_paths(canonical, canonical_root) != 0 &&
        core::path_within(canonical, canonical_root))
      inside.push_back(std::move(canonical));
  }
  core::sort_unique_paths(inside);
  return inside;
}

std::size_t remove_in_each_locking(std::span<const fs::path> directories, PendingReceipts& pending) {
  std::size_t removed = 0;
  for (const auto& directory : directories) {
    // A directory another update works in is its business until that update ends.
    auto held = lock_directory(directory);
    if (!held) continue;
    removed += remove_in(directory, pending);
  }
  return removed;
}

}  // namespace

std::size_t remove_leftovers_in_locked(const fs::path& root, std::span<const fs::path> locked,
                                       std::span<const fs::path> others) {
  PendingReceipts pending;
  std::size_t removed = 0;
  for (const auto& directory : locked) removed += remove_in(directory, pending);
  auto rest = inside_root(root, others);
  std::erase_if(rest, [&](const fs::path& directory) {
    return std::any_of(locked.begin(), locked.end(),
                       [&](const fs::path& held) { return core::compare_paths(held, directory) == 0; });
  });
  return removed + remove_in_each_locking(rest, pending);
}

std::size_t remove_leftover_work_files(const fs::path& root, std::span<const fs::path> directories) {
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return 0;
  auto project_lock = lock_directory(canonical_root);
  if (!project_lock) {
    QR_LOG(kTarget, Debug, "leftover work files kept: the project is busy", core::log::path("dir", root));
    return 0;
  }
  auto others = inside_root(canonical_root, directories);
  PendingReceipts pending;
  std::size_t removed = remove_in(canonical_root, pending);
  return removed + remove_in_each_locking(others, pending);
}

std::vector<fs::path> update_directories(const fs::path& root) {
  std::vector<fs::path> found;
  core::WalkOptions options;
  options.filter = [](const core::WalkEntry& entry) { return core::deep_scan_entry_filter(nullptr, entry); };
  auto walked = core::walk_tree(root, options, [&](const core::WalkEntry& entry) {
    if (entry.type == core::EntryType::Directory) found.emplace_back(entry.path);
  });
  if (!walked) {
    QR_LOG(kTarget, Warn, "cannot look for leftover work files below every directory",
           core::log::path("dir", root), core::log::display("error", walked.error().display()));
  }
  return found;
}

}  // namespace quillrake::apply
