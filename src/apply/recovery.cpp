#include "apply/recovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "apply/fault.hpp"
#include "apply/file_ops.hpp"
#include "apply/leftovers.hpp"
#include "apply/locks.hpp"
#include "apply/outcome.hpp"
#include "apply/receipts.hpp"
#include "apply/sha256.hpp"
#include "apply/target_checks.hpp"
#include "apply/work_files.hpp"
#include "core/ascii.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/vocabulary.hpp"

namespace quillrake::apply {

namespace fs = std::filesystem;
using core::FileHandle;

namespace {

// An edit of the target made while the update or a recovery was under way, or afterwards: the edit wins
// over the update in either direction.
enum class CaughtEdit {
  None,
  InPlace,     // the edit stands at the target: left alone
  SwappedOut,  // a swap moved the edit to an artifact's name and our text to the target: it goes back
  AtRecovery,  // a save that landed as this recovery swapped the target: put back, and left alone
  Reshaped,    // no regular file of one link stands at the target any more: left as it is
};

// What stands at a target's name. Anything but a regular file of one link is a change of the person's
// after the update began (nothing of ours removes, links or moves a target), and it wins as an edit
// does: writing there would undo it, or write through a link or split one.
enum class TargetShape {
  File,
  Missing,           // removed or renamed
  DirectoryMissing,  // its directory was removed or renamed
  SymbolicLink,
  NotAFile,  // a directory, FIFO or device
  HardLinked,
};

struct EntryPlan {
  const RecoveryEntry* entry = nullptr;
  TargetShape shape = TargetShape::File;
  std::string current;               // the target's bytes as validated
  std::optional<std::string> write;  // the source artifact's bytes, when the target needs them
  CaughtEdit caught = CaughtEdit::None;
  bool backup_gone = false;           // InPlace: the update caught the edit itself (it removes the backup)
  const fs::path* edit_at = nullptr;  // SwappedOut: the artifact that holds the edit
};

bool artifact_name_ok(const fs::path& artifact, std::string_view prefix) {
  const std::string name = artifact.filename().native();
  return !name.empty() && name.size() >= prefix.size() + kTempSuffix.size() && name.starts_with(prefix) &&
         name.ends_with(kTempSuffix);
}

bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool exists_itself(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_gone(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The receipt and what recovery holds while it works: the project's lock (a running update holds it
// from before its first work file to the end), the receipt open, and the receipt's own lock.
struct HeldReceipt {
  fs::path path;
  LockedFile project_lock;
  FileHandle file;
  LockedFile receipt_lock;
};

// The locks of the targets and of their directories other than the root, which the project's lock
// already covers.
struct TargetLocks {
  TargetLockSet targets;
  std::vector<fs::path> directories;
  TargetLockSet directory_locks;
};

constexpr std::string_view kBusy = "transaction is still active or recovery is already running";

// Each path after the text that names them: " a, b, c".
std::string listed_paths(std::span<const fs::path> paths) {
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) text += (i ? ", " : " ") + core::display_path(paths[i]);
  return text;
}

// The one receipt in the working directory; nothing when there is none.
[[nodiscard]] std::expected<std::optional<fs::path>, std::string> find_single_receipt(
    const fs::path& working_directory) {
  auto receipts = find_receipts_for_update(working_directory);
  if (!receipts) return std::unexpected(receipts.error());
  if (receipts->empty()) return std::optional<fs::path>{};
  if (receipts->size() > 1) {
    return std::unexpected("multiple recovery receipts; reconcile them individually:" +
                           listed_paths(*receipts));
  }
  return std::optional<fs::path>(receipts->front());
}

// No receipt here, yet files here may belong to an update run from another directory (its markers
// beside them name its receipt), which an update here refuses to touch, or an update run from a
// directory above may be unfinished: recovery says where that receipt is rather than that there is
// nothing to do. Recovery acts only on the receipt of the directory it runs in, so neither a marker
// nor a receipt above can send it to work on files elsewhere.
[[nodiscard]] Outcome refuse_update_elsewhere(const fs::path& working_directory,
                                              std::span<const fs::path> directories) {
  std::error_code ec;
  const fs::path root = fs::canonical(working_directory, ec);
  if (ec) return std::unexpected(system_text_at(ec, working_directory));
  auto marked = receipts_named_by_markers(directories);
  std::erase_if(marked.receipts, [&](const fs::path& receipt) {
    return core::compare_paths(receipt.parent_path(), root) == 0;
  });
  if (!marked.receipts.empty()) {
    std::string text = "no recovery receipt in " + core::display_path(root) +
                       "; files here belong to the unfinished update recorded in" +
                       listed_paths(marked.receipts) + ": run --recover from ";
    text += marked.receipts.size() == 1 ? core::display_path(marked.receipts.front().parent_path())
                                        : std::string("the directory of each");
    return std::unexpected(std::move(text));
  }
  // A marker we cannot read may stand for such an update too.
  if (!marked.unreadable.empty())
    return std::unexpected(marked.unreadable.front() + std::string(kUnusableReceiptAdvice));
  // An update started further up holds this directory too, whether or not it had files here.
  if (auto above = receipts_above(root); !above.empty()) {
    const std::string from = core::display_path(above.front().parent_path());
    return std::unexpected("no recovery receipt in " + core::display_path(root) + "; the update started in " +
                           from + " is not finished (its receipt is " + core::display_path(above.front()) +
                           "): run --recover from " + from);
  }
  return {};
}

[[nodiscard]] std::expected<HeldReceipt, std::string> hold_receipt(const fs::path& root,
                                                                   const fs::path& receipt_path) {
  if (auto ok = check_recovery_path(root, receipt_path); !ok) return std::unexpected(ok.error());
  auto project_lock = lock_directory(root);
  if (!project_lock) {
    if (project_lock.error() == std::errc::operation_would_block) return std::unexpected(std::string(kBusy));
    return std::unexpected(system_text_at(project_lock.error(), root));
  }
  FileHandle receipt_file(::open(receipt_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!receipt_file) return std::unexpected(system_text_at(errno, receipt_path));
  FileHandle duplicate(::fcntl(receipt_file.get(), F_DUPFD_CLOEXEC, 0));
  if (!duplicate) return std::unexpected(system_text_at(errno, receipt_path));
  auto receipt_lock = lock_receipt(std::move(duplicate));
  if (!receipt_lock) return std::unexpected(std::string(kBusy));
  return HeldReceipt{receipt_path, std::move(*project_lock), std::move(receipt_file),
                     std::move(*receipt_lock)};
}

// The form sha256_hex writes: 64 lower-case hexadecimal digits.
bool is_hash_text(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                          [](char c) { return core::is_digit(c) || (c >= 'a' && c <= 'f'); });
}

[[nodiscard]] std::expected<Receipt, std::string> read_held_receipt(const HeldReceipt& held) {
  auto bytes = read_open_work_file(held.file, held.path, kMaxReceiptBytes);
  if (!bytes) {
    if (bytes.error() == std::errc::file_too_large)
      return std::unexpected(at_path("receipt exceeds size limit", held.path) +
                             std::string(kUnusableReceiptAdvice));
    return std::unexpected(system_text_at(bytes.error(), held.path));
  }
  auto receipt = parse_receipt(*bytes);
  if (!receipt) return std::unexpected(invalid_receipt_text(held.path));
  // A hash that no file can match would make its target look edited, and recovery leaves edits alone.
  for (const auto& entry : receipt->files) {
    if (!is_hash_text(entry.original_sha256) || !is_hash_text(entry.replacement_sha256))
      return std::unexpected(invalid_receipt_text(held.path));
  }
  if (receipt->schema_version != 1 || receipt->files.empty() || receipt->files.size() > kMaxReceiptEntries)
    return std::unexpected(at_path("unsupported recovery receipt schema or file count", held.path) +
                           std::string(kUnusableReceiptAdvice));
  return receipt;
}

// Paths seen so far among the receipt's entries: no target and no artifact may come twice.
struct SeenPaths {
  std::set<fs::path, core::PathLess> targets;
  std::set<fs::path, core::PathLess> artifacts;
};

// The changes of a person's that recovery leaves as they are. Whatever else is wrong with the path (it
// escapes the root, it cannot be read) is check_recovery_path's to say, and it passes as a file here.
TargetShape shape_of(const fs::path& root, const fs::path& path) {
  if (!path.is_absolute()) return TargetShape::File;
  std::error_code ec;
  const fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
    // Only a directory inside the root counts: a path elsewhere is no target of this update.
    std::error_code weak_ec;
    const fs::path weak = fs::weakly_canonical(path.parent_path(), weak_ec);
    return !weak_ec && core::path_within(weak, root) ? TargetShape::DirectoryMissing : TargetShape::File;
  }
  if (ec || !core::path_within(parent, root)) return TargetShape::File;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? TargetShape::Missing : TargetShape::File;
  if (S_ISLNK(st.st_mode)) return TargetShape::SymbolicLink;
  if (!S_ISREG(st.st_mode)) return TargetShape::NotAFile;
  if (st.st_nlink > 1) return TargetShape::HardLinked;
  return TargetShape::File;
}

// The target by its own name in its canonical directory: what a target that is no file of its own any
// more is told apart by, without following a link it may be now. Its directory may be gone.
fs::path target_identity(const fs::path& target) {
  std::error_code ec;
  const fs::path parent = fs::canonical(target.parent_path(), ec);
  return ec ? target : parent / target.filename();
}

// The entry's target and its artifacts lie inside the root, beside the target, under work-file names.
// The target is a regular file of one link, or `shape` says what a person made of it.
[[nodiscard]] Outcome check_entry_paths(const fs::path& root, const RecoveryEntry& entry, SeenPaths& seen,
                                        TargetShape& shape) {
  shape = shape_of(root, entry.path);
  fs::path identity;
  if (shape == TargetShape::File) {
    if (auto ok = check_recovery_path(root, entry.path); !ok) return ok;
    std::error_code ec;
    identity = fs::canonical(entry.path, ec);
    if (ec) return std::unexpected(system_text_at(ec, entry.path));
  } else {
    identity = target_identity(entry.path);
  }
  if (!seen.targets.insert(identity).second)
    return std::unexpected(at_path("duplicate recovery target", entry.path));
  for (auto [artifact, prefix] :
       {std::pair{&entry.backup, kBackupPrefix}, std::pair{&entry.staged, kStagePrefix}}) {
    if (core::compare_paths(artifact->parent_path(), entry.path.parent_path()) != 0 ||
        !artifact_name_ok(*artifact, prefix) || !seen.artifacts.insert(*artifact).second)
      return std::unexpected(at_path("invalid recovery artifact path", *artifact));
    if (exists_following_links(*artifact)) {
      if (auto ok = check_recovery_path(root, *artifact); !ok) return ok;
    }
  }
  return {};
}

// Bytes that hash to neither recorded text were written by someone else.
bool either_recorded(const std::string& hash, const RecoveryEntry& entry) {
  return hash == entry.original_sha256 || hash == entry.replacement_sha256;
}

// Whether the file at `path` holds bytes of someone's rather than one of the entry's two texts.
[[nodiscard]] std::expected<bool, std::string> holds_neither(const fs::path& path,
                                                             const RecoveryEntry& entry) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(system_text_at(bytes.error(), path));
  return !either_recorded(sha256_hex(*bytes), entry);
}

// The target as it is, and the artifact's bytes when the target is not yet in the wanted state
// (Finish: the replacement; Rollback: the original). A target in neither state was edited by someone,
// whenever that was: the edit wins, and the target is left alone.
[[nodiscard]] std::expected<EntryPlan, std::string> plan_entry(const RecoveryEntry& entry,
                                                               core::RecoverMode mode, TargetShape shape) {
  const bool finish = mode == core::RecoverMode::Finish;
  EntryPlan plan;
  plan.entry = &entry;
  plan.shape = shape;
  if (shape != TargetShape::File) {
    plan.caught = CaughtEdit::Reshaped;
    return plan;
  }
  auto current = read_file_bytes(entry.path);
  if (!current) return std::unexpected(system_text_at(current.error(), entry.path));
  std::string hash = sha256_hex(*current);
  if (!either_recorded(hash, entry)) {
    plan.caught = CaughtEdit::InPlace;
    plan.backup_gone = is_gone(entry.backup);
    plan.current = std::move(*current);
    return plan;
  }
  // A swap of an artifact into the target (the staged file when committing or finishing, the backup
  // when rolling back) leaves the target's old file at the artifact's name, to be compared with what was
  // checked. Cut short in between, that file may hold an edit made at the last moment: it goes back in
  // place, whatever the direction. A backup is swapped in only where the staged file took the target's
  // place before, so a staged file still whole says its backup never moved, whatever it holds.
  const fs::path* swapped = nullptr;
  if (hash == entry.replacement_sha256 && hash != entry.original_sha256) {
    swapped = &entry.staged;
  } else if (hash == entry.original_sha256 && hash != entry.replacement_sha256) {
    swapped = &entry.backup;
    if (exists_itself(entry.staged)) {
      auto staged = read_file_bytes(entry.staged);
      if (staged && sha256_hex(*staged) == entry.replacement_sha256) swapped = nullptr;
    }
  }
  if (swapped && exists_following_links(*swapped)) {
    auto theirs = holds_neither(*swapped, entry);
    if (!theirs) return std::unexpected(theirs.error());
    if (*theirs) {
      plan.caught = CaughtEdit::SwappedOut;
      plan.edit_at = swapped;
      plan.current = std::move(*current);
      return plan;
    }
  }
  const std::string& wanted = finish ? entry.replacement_sha256 : entry.original_sha256;
  if (hash != wanted) {
    const fs::path& source = finish ? entry.staged : entry.backup;
    auto source_bytes = read_file_bytes(source);
    if (!source_bytes) {
      std::string text = "missing recovery artifact " + core::display_path(source);
      // The update rolled this file back itself before it stopped: its new text is gone for good, and
      // only the other direction can end the update.
      if (finish && hash == entry.original_sha256 && is_gone(source))
        text += ": " + core::display_path(entry.path) +
                " already holds its old text and cannot be finished; run quillrake --recover rollback to end "
                "the update";
      // And the other way round: a finish cut short removed this backup once the file held its new text.
      if (!finish && hash == entry.replacement_sha256 && is_gone(source))
        text +=
            ": " + core::display_path(entry.path) +
            " already holds its new text and cannot be rolled back; run quillrake --recover finish to end "
            "the update";
      return std::unexpected(text);
    }
    if (sha256_hex(*source_bytes) != wanted)
      return std::unexpected("corrupt recovery artifact " + core::display_path(source));
    plan.write = std::move(*source_bytes);
  }
  plan.current = std::move(*current);
  return plan;
}

[[nodiscard]] std::expected<std::vector<EntryPlan>, std::string> plan_entries(const fs::path& root,
                                                                              const Receipt& receipt,
                                                                              core::RecoverMode mode) {
  std::vector<EntryPlan> plans;
  plans.reserve(receipt.files.size());
  SeenPaths seen;
  for (const auto& entry : receipt.files) {
    TargetShape shape = TargetShape::File;
    if (auto ok = check_entry_paths(root, entry, seen, shape); !ok) return std::unexpected(ok.error());
    auto plan = plan_entry(entry, mode, shape);
    if (!plan) return std::unexpected(plan.error());
    plans.push_back(std::move(*plan));
  }
  return plans;
}

// The targets that are files recovery may write, and the directories where it removes work files: a
// target a person reshaped is not written, and one whose directory is gone has nothing left beside it.
[[nodiscard]] std::expected<TargetLocks, std::string> lock_receipt_targets(
    const fs::path& root, const std::vector<EntryPlan>& plans) {
  std::vector<fs::path> target_paths;
  std::vector<fs::path> parents;
  for (const auto& plan : plans) {
    if (plan.shape == TargetShape::File) target_paths.push_back(plan.entry->path);
    if (plan.shape != TargetShape::DirectoryMissing) parents.push_back(plan.entry->path.parent_path());
  }
  auto target_locks = lock_targets(target_paths);
  if (!target_locks) return std::unexpected(target_locks.error());
  auto directories = canonical_sorted(parents);
  if (!directories) return std::unexpected(directories.error());
  std::erase_if(*directories, [&](const fs::path& d) { return core::compare_paths(d, root) == 0; });
  auto directory_locks = lock_directories(*directories);
  if (!directory_locks) return std::unexpected(directory_locks.error());
  return TargetLocks{std::move(*target_locks), std::move(*directories), std::move(*directory_locks)};
}

// The targets' markers that name this receipt; a marker naming another receipt stops recovery.
[[nodiscard]] std::expected<std::vector<fs::path>, std::string> markers_of(
    const std::vector<EntryPlan>& plans, const fs::path& receipt_path) {
  std::error_code ec;
  auto canonical_receipt = fs::canonical(receipt_path, ec);
  if (ec) return std::unexpected(system_text_at(ec, receipt_path));
  std::vector<fs::path> markers;
  for (const auto& plan : plans) {
    const RecoveryEntry& entry = *plan.entry;
    // A marker left in a directory that was renamed went with it, and names a receipt that is gone
    // once recovery ends: the sweep of leftovers finds it there.
    if (plan.shape == TargetShape::DirectoryMissing) continue;
    // Beside the target's own name, not where a link it has become points.
    auto marker =
        plan.shape == TargetShape::File
            ? target_marker_path(entry.path)
            : std::expected<fs::path, std::string>(
                  target_identity(entry.path).parent_path() /
                  (std::string(kMarkerPrefix) + sha256_hex(entry.path.filename().native()) + ".json"));
    if (!marker) return std::unexpected(marker.error());
    auto named = read_target_marker(*marker);
    if (!named) return std::unexpected(named.error());
    if (!*named) continue;
    if (core::compare_paths(**named, canonical_receipt) != 0)
      return std::unexpected(at_path("target belongs to a different recovery receipt", entry.path) +
                             "; its marker names " + core::display_path(**named));
    markers.push_back(std::move(*marker));
  }
  return markers;
}

// What recovery says as it goes, and the kept files it has named, each once.
struct Notes {
  std::vector<std::string>& said;
  std::set<fs::path, core::PathLess> kept = {};
};

// A kept file is said as soon as it is kept, whether or not recovery gets to the end.
void note_kept(const fs::path& target, const fs::path& kept, Notes& notes) {
  if (notes.kept.insert(kept).second) notes.said.push_back(kept_text("Another save", target, kept) + ".");
}

// The saves that an update or a recovery cut short had already moved aside from the artifacts' names,
// where no record of the move itself survived: keep_aside puts them at names that the artifacts' own
// names give.
void note_kept_before(const std::vector<EntryPlan>& plans, Notes& notes) {
  for (const auto& plan : plans) {
    const RecoveryEntry& entry = *plan.entry;
    if (plan.shape == TargetShape::DirectoryMissing) continue;
    for (const fs::path* artifact : {&entry.staged, &entry.backup}) {
      auto kept = kept_name_of(*artifact, entry.path);
      struct stat st {};
      if (kept && ::lstat(kept->c_str(), &st) == 0 && S_ISREG(st.st_mode))
        note_kept(entry.path, *kept, notes);
    }
  }
}

// A target checked again just before it is written. One changed since it was read stops recovery;
// running it again finds the change, which wins, and ends the update: said so, so that the refusal is
// no dead end.
[[nodiscard]] Outcome recheck_planned(const EntryPlan& plan, core::RecoverMode mode) {
  const fs::path& path = plan.entry->path;
  auto same = recheck_target(path, plan.current);
  if (same) return same;
  struct stat st {};
  bool changed = false;
  if (::lstat(path.c_str(), &st) != 0) {
    changed = errno == ENOENT || errno == ENOTDIR;
  } else {
    changed = !S_ISREG(st.st_mode) || !file_holds_bytes(path, plan.current).value_or(true);
  }
  if (!changed) return same;
  return std::unexpected(same.error() + "; run quillrake --recover " +
                         (mode == core::RecoverMode::Finish ? "finish" : "rollback") +
                         " again to end the update, leaving that file as it is now");
}

// The edit that a swap moved to an artifact's name goes back in place. What that displaces is our text,
// which the artifact's name then holds until it is removed with the other artifacts, or another save,
// which is kept.
[[nodiscard]] Outcome put_caught_edit_back(const EntryPlan& plan, core::RecoverMode mode, Notes& notes) {
  const RecoveryEntry& entry = *plan.entry;
  if (auto same = recheck_planned(plan, mode); !same) return same;
  auto back = put_edit_back(*plan.edit_at, entry.path, plan.current);
  if (!back) return std::unexpected("cannot replace " + core::display_path(entry.path) + ": " + back.error());
  if (back->displaced == Displaced::Stays) {
    // The next recovery finds the edit in place and this file at the artifact's name, and moves it aside.
    return std::unexpected(core::display_path(entry.path) + ": " + back->why);
  }
  if (back->displaced == Displaced::Kept) note_kept(entry.path, back->kept, notes);
  return sync_directory(entry.path.parent_path());
}

// The artifact itself is swapped in, as the update commits: the target's old file then lies at a name
// the receipt records, where a recovery cut short finds it again, and is compared there. A save that
// landed meanwhile goes back in place and wins.
[[nodiscard]] Outcome write_target(EntryPlan& plan, core::RecoverMode mode, Notes& notes) {
  const RecoveryEntry& entry = *plan.entry;
  const fs::path& source = mode == core::RecoverMode::Finish ? entry.staged : entry.backup;
  if (auto same = recheck_planned(plan, mode); !same) return same;
  auto intact = file_holds_bytes(source, *plan.write);
  if (!intact) return std::unexpected(system_text_at(intact.error(), source));
  if (!*intact) return std::unexpected("corrupt recovery artifact " + core::display_path(source));
  TempSlot slot(source);
  slot.keep();  // the artifacts go, compared, once every target is done
  auto put = put_guarded(slot, entry.path, plan.current, *plan.write);
  if (!put) return std::unexpected("cannot replace " + core::display_path(entry.path) + ": " + put.error());
  if (put->edit) {
    plan.caught = CaughtEdit::AtRecovery;
    if (put->back.displaced == Displaced::Kept) note_kept(entry.path, put->back.kept, notes);
    if (put->back.displaced == Displaced::Stays)
      return std::unexpected(core::display_path(entry.path) + ": " + put->back.why);
  }
  return sync_directory(entry.path.parent_path());
}

// Every target checked unchanged first, then each one checked again and written, or, where a caught
// edit was swapped out to an artifact's name, that edit put back in place (put_caught_edit_back).
[[nodiscard]] Outcome restore_targets(std::vector<EntryPlan>& plans, core::RecoverMode mode, Notes& notes) {
  for (const auto& plan : plans) {
    if (plan.caught == CaughtEdit::Reshaped) continue;
    if (auto same = recheck_planned(plan, mode); !same) return same;
  }
  for (auto& plan : plans) {
    if (plan.caught == CaughtEdit::SwappedOut) {
      if (auto back = put_caught_edit_back(plan, mode, notes); !back) return back;
      continue;
    }
    if (!plan.write) continue;
    if (auto written = write_target(plan, mode, notes); !written) return written;
  }
  return {};
}

// The artifacts, then the receipt (its removal flushed: from here on there is nothing to recover),
// then the markers. An artifact that holds neither of the entry's texts is someone's file that a swap
// left there, and is moved aside, never removed.
[[nodiscard]] Outcome remove_recovery_files(const std::vector<EntryPlan>& plans, const fs::path& receipt_path,
                                            const fs::path& root, const std::vector<fs::path>& markers,
                                            Notes& notes) {
  for (const auto& plan : plans) {
    const RecoveryEntry& entry = *plan.entry;
    for (const fs::path* artifact : {&entry.backup, &entry.staged}) {
      if (!exists_itself(*artifact)) continue;
      auto theirs = holds_neither(*artifact, entry);
      if (!theirs) return std::unexpected(theirs.error());
      if (*theirs) {
        auto kept = keep_aside(*artifact, entry.path);
        if (!kept) return std::unexpected(kept.error());
        note_kept(entry.path, *kept, notes);
        if (auto synced = sync_directory(entry.path.parent_path()); !synced) return synced;
        continue;
      }
      if (auto removed = remove_file(*artifact); !removed)
        return std::unexpected(system_text_at(removed.error(), *artifact));
    }
  }
  if (auto removed = remove_file(receipt_path); !removed)
    return std::unexpected(system_text_at(removed.error(), receipt_path));
  if (auto synced = sync_directory(root); !synced) return synced;
  for (const auto& marker : markers) {
    if (auto removed = remove_file(marker); !removed)
      return std::unexpected(system_text_at(removed.error(), marker));
    if (auto synced = sync_directory(marker.parent_path()); !synced) return synced;
  }
  return {};
}

// "Left {target} ... after the update began": what a person made of a target that is no file of its
// own any more.
std::string reshaped_text(const EntryPlan& plan) {
  const std::string target = core::display_path(plan.entry->path);
  switch (plan.shape) {
    case TargetShape::Missing:
      return "Left " + target + " missing as it was removed or renamed after the update began";
    case TargetShape::DirectoryMissing:
      return "Left " + target + " missing as its directory was removed or renamed after the update began";
    case TargetShape::SymbolicLink:
      return "Left " + target + " as it was replaced by a symbolic link after the update began";
    case TargetShape::NotAFile:
      return "Left " + target + " as it was replaced by something other than a file after the update began";
    case TargetShape::HardLinked:
      return "Left " + target + " as it was given another hard link after the update began";
    case TargetShape::File:
      break;
  }
  return "Left " + target + " as it is";
}

// What recovery says of each target whose edit it kept.
std::vector<std::string> note_caught_edits(const std::vector<EntryPlan>& plans, core::RecoverMode mode) {
  std::vector<std::string> notes;
  const std::string_view over =
      mode == core::RecoverMode::Finish ? "the update's new text" : "the update's backup";
  const std::string wins = ": the edit wins over " + std::string(over) + ".";
  const std::string wins_change = ": the change wins over " + std::string(over) + ".";
  for (const auto& plan : plans) {
    const std::string target = core::display_path(plan.entry->path);
    switch (plan.caught) {
      case CaughtEdit::None:
        break;
      case CaughtEdit::InPlace:
        // Without its backup gone the edit may also have come after the update stopped.
        notes.push_back("Left " + target + " as it was edited " +
                        (plan.backup_gone ? "while the update ran" : "after the update began") + wins);
        break;
      case CaughtEdit::SwappedOut:
        notes.push_back("Put back " + target + " as it was edited while the update ran (from " +
                        core::display_path(*plan.edit_at) + ")" + wins);
        break;
      case CaughtEdit::AtRecovery:
        notes.push_back("Left " + target + " as it was edited while recovery ran" + wins);
        break;
      case CaughtEdit::Reshaped:
        notes.push_back(reshaped_text(plan) + wins_change);
        break;
    }
  }
  return notes;
}

}  // namespace

std::expected<bool, std::string> recover_transaction(const fs::path& working_directory,
                                                     core::RecoverMode mode, std::size_t* leftovers_removed,
                                                     std::vector<std::string>* notes) {
  std::size_t ignored = 0;
  std::size_t& leftovers = leftovers_removed ? *leftovers_removed : ignored;
  leftovers = 0;
  std::vector<std::string> unused;
  std::vector<std::string>& said = notes ? *notes : unused;
  said.clear();
  auto receipt_path = find_single_receipt(working_directory);
  if (!receipt_path) return std::unexpected(receipt_path.error());
  auto nothing_to_recover = [&]() -> std::expected<bool, std::string> {
    const auto directories = update_directories(working_directory);
    if (auto here = refuse_update_elsewhere(working_directory, directories); !here)
      return std::unexpected(here.error());
    leftovers = remove_leftover_work_files(working_directory, directories);
    return false;
  };
  if (!*receipt_path) return nothing_to_recover();
  std::error_code ec;
  const fs::path root = fs::canonical(working_directory, ec);
  if (ec) return std::unexpected(system_text_at(ec, working_directory));

  auto held = hold_receipt(root, **receipt_path);
  if (!held) {
    // The update that owned it ended, or another recovery finished, since it was listed.
    if (is_gone(**receipt_path)) return nothing_to_recover();
    return std::unexpected(held.error());
  }
  auto receipt = read_held_receipt(*held);
  if (!receipt) return std::unexpected(receipt.error());
  auto plans = plan_entries(root, *receipt, mode);
  if (!plans) return std::unexpected(plans.error());
  // Files moved aside are said whether or not recovery gets to the end.
  Notes noted{said};
  note_kept_before(*plans, noted);
  auto locks = lock_receipt_targets(root, *plans);
  if (!locks) return std::unexpected(locks.error());
  auto markers = markers_of(*plans, held->path);
  if (!markers) return std::unexpected(markers.error());
  if (auto restored = restore_targets(*plans, mode, noted); !restored)
    return std::unexpected(restored.error());
  if (auto removed = remove_recovery_files(*plans, held->path, root, *markers, noted); !removed)
    return std::unexpected(removed.error());
  // The caught edits are said before the files moved aside.
  auto caught = note_caught_edits(*plans, mode);
  said.insert(said.begin(), caught.begin(), caught.end());

  locks->directories.push_back(root);
  leftovers = remove_leftovers_in_locked(root, locks->directories, update_directories(root));
  return true;
}

}  // namespace quillrake::apply
