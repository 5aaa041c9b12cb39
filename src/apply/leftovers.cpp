#include "apply/leftovers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "apply/file_ops.hpp"
#include "apply/locks.hpp"
#include "apply/outcome.hpp"
#include "apply/receipts.hpp"
#include "apply/work_files.hpp"
#include "core/ascii.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/vocabulary.hpp"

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
bool receipt_in_or_above(const fs::path& directory) {
  for (fs::path at = directory;; at = at.parent_path()) {
    // A receipt name holding something else is no proof that no update is pending.
    auto receipts = list_receipt_names(at);
    if (receipts && (!receipts->receipts.empty() || !receipts->invalid.empty())) return true;
    if (!receipts) {
      const bool unlistable_parent =
          at != directory && (receipts.error() == std::errc::permission_denied ||
                              receipts.error() == std::errc::operation_not_permitted);
      if (!unlistable_parent) return true;
    }
    if (at == at.parent_path()) return false;
  }
}

// A marker whose receipt is gone: the update or recovery that wrote it was killed after removing
// the receipt and before the markers. One we cannot read names nothing we can judge, and stays.
bool is_stale_marker(const fs::path& path) {
  if (!is_marker_name(path.filename().native())) return false;
  auto named = read_target_marker(path);
  if (!named || !*named) return false;
  auto exists = receipt_exists(**named);
  return exists && !*exists;
}

std::size_t remove_in(const fs::path& directory) {
  if (receipt_in_or_above(directory)) {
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

std::size_t remove_leftovers_in_locked(std::span<const fs::path> directories) {
  std::size_t removed = 0;
  for (const auto& directory : directories) removed += remove_in(directory);
  return removed;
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
  std::vector<fs::path> others;
  for (const auto& directory : directories) {
    auto canonical = fs::canonical(directory, ec);
    // Outside the project, another project's update may own what lies there.
    if (!ec && core::compare_paths(canonical, canonical_root) != 0 &&
        core::path_within(canonical, canonical_root))
      others.push_back(std::move(canonical));
  }
  core::sort_unique_paths(others);

  std::size_t removed = remove_in(canonical_root);
  for (const auto& directory : others) {
    // A directory another update works in is its business until that update ends.
    auto held = lock_directory(directory);
    if (!held) continue;
    removed += remove_in(directory);
  }
  return removed;
}

}  // namespace quillrake::apply
