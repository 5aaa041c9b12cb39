#include "apply/transaction.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string_view>

#include "apply/fault.hpp"
#include "apply/file_ops.hpp"
#include "apply/locks.hpp"
#include "apply/outcome.hpp"
#include "apply/receipts.hpp"
#include "apply/sha256.hpp"
#include "apply/target_checks.hpp"
#include "apply/work_files.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/vocabulary.hpp"

namespace quillrake::apply {

namespace fs = std::filesystem;

namespace {

struct StagedTarget {
  ApplyTarget target;
  TempSlot staged;
  TempSlot backup;
  bool committed = false;
};

std::unexpected<TransactionError> refuse(std::string message) {
  return std::unexpected(TransactionError{.message = std::move(message)});
}

using Step = std::expected<void, TransactionError>;

// The targets' paths as given, in path order, and their canonical forms.
struct CheckedTargets {
  std::vector<fs::path> paths;
  std::set<fs::path, core::PathLess> canonical;
};

// Everything a transaction holds once it has created work files. Members are declared so that on an
// early return the markers and the receipt go before the staged files and backups they describe,
// and the receipt lock and then the target locks are released last.
struct Transaction {
  TargetLockSet target_locks;
  TargetLockSet directory_locks;  // the project's and those of the targets' directories
  PublishLock receipt_lock;
  std::vector<StagedTarget> staged;
  fs::path receipt_path;
  TempSlot receipt;
  MarkerFiles markers;

  // Leaves every work file on disk for `--recover`.
  void keep_for_recovery() {
    receipt.keep();
    markers.keep();
    for (auto& s : staged) {
      s.staged.keep();
      s.backup.keep();
    }
  }

  [[nodiscard]] Step lock(const fs::path& root, const CheckedTargets& checked);
  [[nodiscard]] Step stage(std::vector<ApplyTarget> targets);
  [[nodiscard]] Step publish_receipt(const fs::path& working_directory, const std::vector<fs::path>& paths);
  [[nodiscard]] Step recheck_all();
  std::unexpected<TransactionError> abandon(std::string message);
  [[nodiscard]] Step commit();
  [[nodiscard]] Step settle_exchange(std::size_t index);
  // `kept_note`: "; another save of {target} is kept at {path}", once a file found where an edit was put
  // back went aside; it follows the error.
  std::unexpected<TransactionError> roll_back(std::size_t failed, bool rename_attempted,
                                              const std::string& error, std::vector<std::string> notes = {},
                                              std::string_view kept_note = {});
  void restore_backup(StagedTarget& s, std::vector<std::string>& notes);
  std::unexpected<TransactionError> keep_all_for_recovery(const std::string& message,
                                                          const std::vector<std::string>& notes,
                                                          bool rolled_back);
  [[nodiscard]] Step finalize();
};

std::unexpected<TransactionError> Transaction::keep_all_for_recovery(const std::string& message,
                                                                     const std::vector<std::string>& notes,
                                                                     bool rolled_back) {
  keep_for_recovery();
  std::string joined;
  for (const auto& note : notes) joined += (joined.empty() ? "" : "; ") + note;
  return std::unexpected(
      TransactionError{.message = message + "; recovery required: " + joined +
                                  "; receipt and original backups: " + core::display_path(receipt_path),
                       .recovery_required = true,
                       .rolled_back = rolled_back,
                       .committed = false});
}

// A committed target gets its backup back the way it got its new text: checked, swapped in, and what
// that displaced compared. A file someone changed after we wrote it is theirs: restoring it would lose
// their edit, so it stays (put back, when the save landed at the swap) and recovery ends the update.
// Whatever stops it is noted.
void Transaction::restore_backup(StagedTarget& s, std::vector<std::string>& notes) {
  const fs::path& path = s.target.path;
  const std::string shown = core::display_path(path);
  if (auto same = recheck_target(path, s.target.replacement); !same) {
    notes.push_back(shown + ": " + same.error());
    return;
  }
  auto put = put_guarded(s.backup, path, s.target.replacement, s.target.content);
  if (!put) {
    notes.push_back(shown + ": " + put.error());
    return;
  }
  if (put->edit) {
    notes.push_back(shown + ": " + *put->edit);
    if (put->back.displaced == Displaced::Kept)
      notes.push_back(kept_text("another save", path, put->back.kept));
    if (put->back.displaced == Displaced::Stays) notes.push_back(shown + ": " + put->back.why);
  }
  // What the backup's name holds now is our own text (the new one, or the old one that the save put back
  // in place displaced): it goes, and with it the backup of an edit, as when the commit catches one. When
  // it cannot go now, the slot removes it with the rest.
  if (s.backup.path() && (!put->edit || put->back.displaced == Displaced::Ours)) {
    if (remove_file(*s.backup.path())) s.backup.take();
  }
  if (auto synced = sync_directory(path.parent_path()); !synced)
    notes.push_back(shown + ": " + synced.error());
}

std::unexpected<TransactionError> Transaction::roll_back(std::size_t failed, bool rename_attempted,
                                                         const std::string& error,
                                                         std::vector<std::string> notes,
                                                         std::string_view kept_note) {
  StagedTarget& broken = staged[failed];
  if (rename_attempted) {
    // The move may have happened although it reported failure, or the flush after it failed.
    auto now = read_file_bytes(broken.target.path);
    const auto& left = broken.staged.path();  // the staged name, unless a plain rename emptied it
    struct stat st {};
    const bool left_exists = left && ::lstat(left->c_str(), &st) == 0;
    bool certain = false;
    if (now && *now == broken.target.replacement) {
      // A swap that happened left the target's old file at the staged name: only when that is the
      // file that was checked may the backup stand for it.
      certain = !left_exists || check_displaced(*left, broken.target.path, broken.target.content);
      broken.committed = certain;
    } else if (now) {
      // Bytes of someone's own: the staged file still whole at its name shows that it never took the
      // target's place, and the save stands.
      certain = *now == broken.target.content ||
                (left_exists && file_holds_bytes(*left, broken.target.replacement).value_or(false));
    } else {
      // The target was removed after its check, and the staged file never moved.
      certain = now.error() == std::errc::no_such_file_or_directory && left_exists;
    }
    if (!certain)
      notes.push_back(core::display_path(broken.target.path) + " has uncertain replacement state");
  }
  const std::string message =
      "cannot replace " + core::display_path(broken.target.path) + ": " + error + std::string(kept_note);
  bool any_committed = false;
  for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
    if (!it->committed) continue;
    any_committed = true;
    restore_backup(*it, notes);
  }

  if (!notes.empty()) return keep_all_for_recovery(message, notes, any_committed);

  auto receipt_file = receipt.take();
  if (auto removed = remove_file(*receipt_file); !removed) {
    // The receipt still describes the update: keep what it refers to, so `--recover` can read it.
    receipt.put(std::move(*receipt_file));
    keep_for_recovery();
    return refuse(system_text_at(removed.error(), receipt_path) + std::string(kept_note));
  }
  if (auto synced = sync_directory(receipt_path.parent_path()); !synced) return refuse(synced.error());
  // Markers, staged files and backups go with the members.
  return std::unexpected(TransactionError{.message = message + "; all committed files rolled back",
                                          .rolled_back = any_committed});
}

Step Transaction::finalize() {
  auto committed_error = [](std::string message) {
    return std::unexpected(TransactionError{.message = std::move(message), .committed = true});
  };
  auto receipt_file = receipt.take();
  if (auto removed = remove_file(*receipt_file); !removed) {
    receipt.put(std::move(*receipt_file));
    keep_for_recovery();
    return std::unexpected(TransactionError{
        .message = "files committed but finalization failed: " + system_text(removed.error()) +
                   "; finish recovery at " + core::display_path(receipt_path),
        .recovery_required = true,
        .committed = true});
  }
  std::optional<std::string> failure;
  if (auto synced = sync_directory(receipt_path.parent_path()); !synced) failure = synced.error();
  for (const auto& marker : markers.release()) {
    auto removed = remove_file(marker);
    if (!removed && !failure)
      failure =
          "files committed but target marker cleanup failed: " + system_text_at(removed.error(), marker);
  }
  for (auto& s : staged) {
    auto backup = s.backup.take();
    if (!backup) continue;
    if (auto removed = remove_file(*backup); !removed) {
      if (!failure)
        failure = "files committed but backup cleanup failed: " + system_text_at(removed.error(), *backup);
      continue;
    }
    if (auto synced = sync_directory(s.target.path.parent_path()); !synced && !failure)
      failure = synced.error();
  }
  if (failure) return committed_error(std::move(*failure));
  return {};
}

// Another update's receipt in the working directory stops this one before it starts: while that
// update still runs the project is busy, afterwards its receipt waits for `--recover`.
[[nodiscard]] Step refuse_while_pending(const fs::path& working_directory) {
  auto pending = find_receipts_for_update(working_directory);
  if (!pending) return refuse(pending.error());
  auto states = sort_receipts_by_state(*pending);
  if (!states.live.empty()) return refuse(busy_text(working_directory));
  if (!states.unfinished.empty())
    return refuse("pending update receipt exists; inspect its backups before another -u");
  return {};
}

// Every target still holds what the run read, has one link, lies inside the root and comes once.
[[nodiscard]] std::expected<CheckedTargets, TransactionError> check_targets(
    std::span<const ApplyTarget> targets, const fs::path& root) {
  CheckedTargets checked;
  for (const auto& target : targets) {
    if (auto same = recheck_target(target.path, target.content); !same) return refuse(same.error());
    if (auto single = refuse_hard_link(target.path); !single) return refuse(single.error());
    std::error_code ec;
    auto canonical = fs::canonical(target.path, ec);
    if (ec) return refuse(system_text_at(ec, target.path));
    if (!core::path_within(canonical, root))
      return refuse("update target escapes the working directory; run from its project root");
    if (!checked.canonical.insert(canonical).second)
      return refuse("duplicate update target: " + core::display_path(target.path));
    checked.paths.push_back(target.path);
  }
  return checked;
}

// A target marked by a receipt that still exists belongs to an unfinished update elsewhere; so does
// one that a receipt records whose update was cut short before it marked its targets.
[[nodiscard]] Step refuse_marked_targets(const std::vector<fs::path>& paths) {
  std::set<fs::path, core::PathLess> live;
  for (const auto& path : paths) {
    auto marker = target_marker_path(path);
    if (!marker) return refuse(marker.error());
    auto named = live_receipt_of_marker(*marker);
    if (!named) return refuse(named.error());
    if (*named) live.insert(**named);
  }
  for (auto& receipt : receipts_recording(paths)) live.insert(std::move(receipt));
  if (!live.empty())
    return refuse("pending update receipt " + core::display_path(*live.begin()) +
                  "; recover from its directory");
  return {};
}

Step Transaction::lock(const fs::path& root, const CheckedTargets& checked) {
  auto locks = lock_targets(checked.paths);
  if (!locks) return refuse(locks.error());
  target_locks = std::move(*locks);
  // Held to the end, so that no removal of leftovers meets the staged files and backups made here.
  std::vector<fs::path> directories{root};
  for (const auto& canonical : checked.canonical) directories.push_back(canonical.parent_path());
  auto locked = lock_directories(directories);
  if (!locked) return refuse(locked.error());
  directory_locks = std::move(*locked);
  return {};
}

// Beside each target, its replacement staged and its content backed up, with the target's mode.
Step Transaction::stage(std::vector<ApplyTarget> targets) {
  staged.reserve(targets.size());
  for (auto& target : targets) {
    fs::path parent = target.path.parent_path();
    if (parent.empty()) return refuse("target has no parent");
    struct stat st {};
    if (::stat(target.path.c_str(), &st) != 0) return refuse(system_text_at(errno, target.path));
    StagedTarget& s = staged.emplace_back();
    s.target = std::move(target);
    auto staged_file =
        create_sibling_temp(parent, kStagePrefix, s.target.replacement, st.st_mode, s.target.path);
    if (!staged_file) return refuse(staged_file.error());
    s.staged.put(std::move(*staged_file));
    auto backup = create_sibling_temp(parent, kBackupPrefix, s.target.content, st.st_mode, s.target.path);
    if (!backup) return refuse(backup.error());
    s.backup.put(std::move(*backup));
    if (auto synced = sync_directory(parent); !synced) return refuse(synced.error());
  }
  return {};
}

// The receipt in the working directory, then a marker beside every target naming it.
Step Transaction::publish_receipt(const fs::path& working_directory, const std::vector<fs::path>& paths) {
  Receipt document_receipt;
  for (const auto& s : staged) {
    document_receipt.files.push_back({s.target.path, *s.staged.path(), *s.backup.path(),
                                      sha256_hex(s.target.content), sha256_hex(s.target.replacement)});
  }
  auto document = format_receipt(document_receipt);
  if (!document) return refuse(document.error());
  std::error_code ec;
  receipt_path = fs::absolute(working_directory, ec) / kActiveReceiptName;
  if (ec) return refuse(system_text_at(ec, working_directory));
  // The receipt appears complete and flushed under its name, already locked, or not at all: a crash
  // while writing it must not leave a torn receipt that recovery cannot read.
  if (auto published = publish_exclusive(receipt_path, kReceiptTempPrefix, *document, &receipt_lock);
      !published) {
    const auto& failure = published.error();
    if (!failure.left_behind) return refuse(failure.message);
    // The receipt stands although publishing it failed, and it names the staged files and backups:
    // they stay with it, and `--recover` finds no target replaced yet.
    receipt.put(receipt_path);
    return keep_all_for_recovery(failure.message, {*failure.left_behind}, false);
  }
  receipt.put(receipt_path);

  auto written = write_target_markers(receipt_path, paths);
  if (!written) return abandon(written.error());
  markers = std::move(*written);
  return {};
}

Step Transaction::recheck_all() {
  for (const auto& s : staged) {
    if (auto same = recheck_target(s.target.path, s.target.content); !same) return abandon(same.error());
  }
  return {};
}

// A failure once the receipt exists and before any target is replaced. The receipt goes first, as
// the staged files and backups it names go only after it; when it cannot go, they all stay for
// `--recover`, which finds no target replaced.
std::unexpected<TransactionError> Transaction::abandon(std::string message) {
  auto receipt_file = receipt.take();
  if (auto removed = remove_file(*receipt_file); !removed) {
    receipt.put(std::move(*receipt_file));
    return keep_all_for_recovery(message, {system_text_at(removed.error(), receipt_path)}, false);
  }
  (void)sync_directory(receipt_path.parent_path());
  return refuse(std::move(message));
}

// Each target checked once more and swapped in; the first failure rolls back what went before.
Step Transaction::commit() {
  for (std::size_t i = 0; i < staged.size(); ++i) {
    StagedTarget& s = staged[i];
    if (auto same = recheck_target(s.target.path, s.target.content); !same)
      return roll_back(i, false, same.error());
    auto placed = swap_into_place(s.staged, s.target.path);
    if (!placed) return roll_back(i, true, system_text(placed.error()));
    if (*placed == Placement::Exchanged) {
      if (auto settled = settle_exchange(i); !settled) return settled;
    }
    if (auto synced = sync_directory(s.target.path.parent_path()); !synced)
      return roll_back(i, true, synced.error());
    s.committed = true;
  }
  return {};
}

// The swap left the target's old file at the staged name. When it is the file that was checked,
// it goes: the backup holds the same bytes. When someone wrote the target after its last check, the
// swap is undone, so that their file stands again, and the update fails as that check would have.
Step Transaction::settle_exchange(std::size_t index) {
  StagedTarget& s = staged[index];
  const fs::path displaced = *s.staged.path();
  auto same = check_displaced(displaced, s.target.path, s.target.content);
  if (same) {
    // When it cannot go now, the slot removes it with the other work files.
    if (remove_file(displaced)) s.staged.take();
    return {};
  }
  // The edit, not the backup, is what this file goes back to. The backup goes first, flushed: a recovery
  // after a crash from here on tells this edit, which wins, from one made to a file the update had
  // written, by the missing backup.
  if (auto backup = s.backup.take()) {
    if (remove_file(*backup)) {
      (void)sync_directory(s.target.path.parent_path());
    } else {
      s.backup.put(std::move(*backup));
    }
  }
  const std::string shown = core::display_path(s.target.path);
  auto back = put_edit_back(displaced, s.target.path, s.target.replacement);
  if (!back) {
    // Their file is still at the staged name: it is kept with everything else for `--recover`,
    // which puts it back.
    return roll_back(
        index, false, same.error(),
        {shown + ": " + back.error() + "; its edited file is at " + core::display_path(displaced)});
  }
  std::vector<std::string> notes;
  std::string kept;
  switch (back->displaced) {
    case Displaced::Ours:
      break;  // the slot removes our text with the other work files
    case Displaced::Kept:
      s.staged.take();
      kept = "; " + kept_text("another save", s.target.path, back->kept);
      break;
    case Displaced::Stays:
      // Kept with everything else for `--recover`, which moves it aside.
      notes.push_back(shown + ": " + back->why);
      break;
    case Displaced::None:
      s.staged.take();
      break;
  }
  if (auto synced = sync_directory(s.target.path.parent_path()); !synced)
    notes.push_back(shown + ": " + synced.error());
  return roll_back(index, false, same.error(), std::move(notes), kept);
}

}  // namespace

std::expected<void, TransactionError> check_update_targets(const fs::path& working_directory,
                                                           std::span<const ApplyTarget> targets) {
  std::error_code ec;
  auto root = fs::canonical(working_directory, ec);
  if (ec) return refuse(system_text_at(ec, working_directory));
  auto checked = check_targets(targets, root);
  if (!checked) return std::unexpected(checked.error());
  return {};
}

std::expected<void, TransactionError> apply_transaction(const fs::path& working_directory,
                                                        std::vector<ApplyTarget> targets) {
  if (auto ok = refuse_while_pending(working_directory); !ok) return ok;
  if (targets.empty()) return {};
  std::stable_sort(targets.begin(), targets.end(), [](const ApplyTarget& a, const ApplyTarget& b) {
    return core::compare_paths(a.path, b.path) < 0;
  });
  std::error_code ec;
  auto root = fs::canonical(working_directory, ec);
  if (ec) return refuse(system_text_at(ec, working_directory));
  auto checked = check_targets(targets, root);
  if (!checked) return std::unexpected(checked.error());

  Transaction tx;
  if (auto ok = tx.lock(root, *checked); !ok) return ok;
  if (auto ok = refuse_marked_targets(checked->paths); !ok) return ok;
  if (auto ok = tx.stage(std::move(targets)); !ok) return ok;
  if (auto ok = tx.publish_receipt(working_directory, checked->paths); !ok) return ok;
  if (auto ok = tx.recheck_all(); !ok) return ok;
  if (auto ok = tx.commit(); !ok) return ok;
  return tx.finalize();
}

}  // namespace quillrake::apply
