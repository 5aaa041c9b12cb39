/*
 * Creates, places and sets aside the work files an update keeps next to its targets. Names come
 * from random_name_part and are created exclusively. create_sibling_temp writes a synced copy
 * carrying the target's metadata. swap_into_place and put_guarded then exchange that copy with the
 * target, or rename it over the target where names cannot be swapped. When the displaced file no
 * longer holds the text the run read, put_edit_back and keep_aside restore it and move any other
 * text to a kept name. TempSlot removes its file on destruction unless it was taken or kept.
 */
#include "apply/work_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "apply/fault.hpp"
#include "apply/file_metadata.hpp"
#include "apply/file_ops.hpp"
#include "apply/target_checks.hpp"
#include "core/ascii.hpp"
#include "core/error.hpp"
#include "core/file_handle.hpp"

namespace quillrake::apply {

namespace fs = std::filesystem;
using core::FileHandle;

namespace {

// Bounds the name attempts in create_exclusive_temp and keep_aside; only a taken name (EEXIST)
// retries, so reaching it means that many random names were all in use.
constexpr int kMaxTempAttempts = 65536;

// What a file system that cannot swap two names answers (NFS, FUSE and older kernels among them).
bool exchange_unsupported(const std::error_code& ec) {
  return ec == std::errc::invalid_argument || ec == std::errc::function_not_supported ||
         ec == std::errc::operation_not_supported;
}

// Reads errno, so call it straight after the failing call, before anything else can change errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

}  // namespace

// Builds six characters from the 62 letters and digits, reading the kernel random source until
// enough bytes survive rejection. For example, byte 70 gives 70 % 62 = 8, which is 'I', and byte
// 250 is dropped. Any failure other than EINTR is a broken invariant.
std::string random_name_part() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  unsigned char buffer[32];
  while (out.size() < 6) {
    ssize_t got = ::getrandom(buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      core::broken_invariant("the system random source failed");
    }
    for (ssize_t i = 0; i < got && out.size() < 6; ++i) {
      // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
      if (buffer[i] < 248) out.push_back(kAlphabet[buffer[i] % 62]);
    }
  }
  return out;
}

// Removes the file only while the slot still holds a path and keep_ is unset; an error from the
// removal is ignored.
TempSlot::~TempSlot() {
  if (path_ && !keep_) (void)remove_file(*path_);
}

// The source is left without a path, so only one slot ever removes a given file.
TempSlot::TempSlot(TempSlot&& other) noexcept
    : path_(std::exchange(other.path_, std::nullopt)), keep_(other.keep_) {}

// The file this slot still owns is removed under the destructor's rule before the other slot's
// file is adopted.
TempSlot& TempSlot::operator=(TempSlot&& other) noexcept {
  if (this != &other) {
    if (path_ && !keep_) (void)remove_file(*path_);
    path_ = std::exchange(other.path_, std::nullopt);
    keep_ = other.keep_;
  }
  return *this;
}

// Tries random names in `directory` until open with O_CREAT | O_EXCL creates one, owner-only
// (0600). An injected Create fault, or any error other than the name existing, ends the search at
// once.
std::expected<ExclusiveTemp, std::string> create_exclusive_temp(const fs::path& directory,
                                                                std::string_view prefix) {
  ExclusiveTemp temp;
  for (int attempt = 0; attempt < kMaxTempAttempts && !temp.file; ++attempt) {
    temp.path = directory / (std::string(prefix) + random_name_part() + std::string(kTempSuffix));
    if (auto fault = injected_fault(FileOp::Create, temp.path))
      return std::unexpected(system_text_at(fault, temp.path));
    temp.file =
        FileHandle(::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!temp.file && errno != EEXIST) return std::unexpected(system_text_at(errno, temp.path));
  }
  // After kMaxTempAttempts collisions, the error names the directory, not the last name tried.
  if (!temp.file) return std::unexpected(at_path("too many temporary files exist", directory));
  return temp;
}

// Returns the path of a complete, synced copy of `contents` beside `target`; the caller then owns
// that file. On any failure the half-made file is removed.
std::expected<fs::path, std::string> create_sibling_temp(const fs::path& directory, std::string_view prefix,
                                                         std::string_view contents, mode_t mode,
                                                         const fs::path& target) {
  auto created = create_exclusive_temp(directory, prefix);
  if (!created) return std::unexpected(created.error());
  FileHandle file = std::move(created->file);
  fs::path path = std::move(created->path);

  TempSlot cleanup(path);  // removes the half-made file on every failure below
  // The target's metadata goes on before the contents, so the owner is already changed when fchmod
  // sets the mode bits.
  if (auto copied = copy_metadata_to_fd(target, file.get()); !copied) return std::unexpected(copied.error());
  if (auto written = write_bytes(file.get(), contents, path); !written)
    return std::unexpected(system_text_at(written.error(), path));
  // After the owner change: chown clears the set-user-ID and set-group-ID bits.
  if (::fchmod(file.get(), mode & 07777) != 0) return std::unexpected(system_text_at(errno, path));
  if (auto copied = copy_metadata_to_fd(target, file.get()); !copied) return std::unexpected(copied.error());
  if (auto fault = injected_fault(FileOp::Sync, path)) return std::unexpected(system_text_at(fault, path));
  // The data reaches the disk before the file can be swapped in, so a later swap never exposes
  // unsynced contents.
  if (::fsync(file.get()) != 0) return std::unexpected(system_text_at(errno, path));
  file.reset();
  // Closing first and then releasing the slot hands the file over to the caller instead of
  // removing it.
  cleanup.take();
  return path;
}

// RENAME_EXCHANGE swaps the two names atomically, so both files keep a name throughout. An
// injected Rename fault for `b` is returned without swapping.
std::error_code exchange_names(const fs::path& a, const fs::path& b) {
  if (auto fault = injected_fault(FileOp::Rename, b)) return fault;
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return last_error();
  return {};
}

// Swaps `edit` and `target` back, so the target again holds the file that had been displaced, then
// checks whether what came out at `edit` is our text `ours`. Anything else is another save and is
// moved to a kept name. If that read or that move fails, the other save stays at `edit` and `why`
// says where it is.
std::expected<PutBack, std::string> put_edit_back(const fs::path& edit, const fs::path& target,
                                                  std::string_view ours) {
  std::error_code error = exchange_names(edit, target);
  if (error && exchange_unsupported(error)) {
    // Without swaps only a rename is left, and only over our own text.
    if (auto same = recheck_target(target, ours); !same) return std::unexpected(same.error());
    if (::rename(edit.c_str(), target.c_str()) != 0) return std::unexpected(system_text(last_error()));
    // The rename replaced our text at the target, so nothing is left at `edit`.
    return PutBack{.displaced = Displaced::None, .kept = {}, .why = {}};
  }
  if (error) return std::unexpected(system_text(error));
  auto same = file_holds_bytes(edit, ours);
  if (!same) {
    return PutBack{.displaced = Displaced::Stays,
                   .kept = {},
                   .why = "cannot tell what stood there when its edit was put back: " +
                          system_text_at(same.error(), edit) + "; it is at " + core::display_path(edit)};
  }
  // Our own text came back out, so no other save was involved.
  if (*same) return PutBack{};
  auto kept = keep_aside(edit, target);
  if (!kept) {
    return PutBack{.displaced = Displaced::Stays,
                   .kept = {},
                   .why = "another save of it stays at " + core::display_path(edit) + ": " + kept.error()};
  }
  return PutBack{.displaced = Displaced::Kept, .kept = std::move(*kept), .why = {}};
}

// Moves `found` to an unused name beside `target` without replacing anything, first trying the
// name kept_name_of derives so the file keeps its random part. The device and inode recorded
// beforehand let a rename that reported failure but took effect be recognised.
std::expected<fs::path, std::string> keep_aside(const fs::path& found, const fs::path& target) {
  struct stat was {};
  const bool known = ::lstat(found.c_str(), &was) == 0;
  auto is_that_file = [&](const fs::path& path) {
    struct stat st {};
    return known && ::lstat(path.c_str(), &st) == 0 && st.st_dev == was.st_dev && st.st_ino == was.st_ino;
  };
  const std::string stem = target.filename().native() + std::string(kKeptInfix);
  const std::optional<fs::path> recorded = kept_name_of(found, target);
  for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
    fs::path kept = attempt == 0 && recorded ? *recorded : target.parent_path() / (stem + random_name_part());
    const std::error_code fault = injected_fault(FileOp::Rename, kept);
    auto renamed = fault ? std::expected<OldName, std::error_code>(std::unexpected(fault))
                         : rename_noreplace(found, kept);
    if (!renamed) {
      // The name was free, so the file found there now is the one moved: the move took effect.
      if (is_that_file(kept)) {
        // If the old name still leads to the same file, the move left two links and the old one is
        // dropped.
        if (is_that_file(found)) (void)::unlink(found.c_str());
        return kept;
      }
      // Only a taken name retries, and later attempts use fresh random parts, so a taken recorded
      // name is not tried again.
      if (renamed.error().value() == EEXIST) continue;
      return std::unexpected(system_text_at(renamed.error(), found));
    }
    // A file system that cannot rename without replacing: a second name first, then the first one goes.
    if (*renamed == OldName::Stands) (void)::unlink(found.c_str());
    return kept;
  }
  return std::unexpected(at_path("too many temporary files exist", target.parent_path()));
}

// Turns a stage or backup work file name (prefix, kKeptFileRandomLength letters or digits,
// kTempSuffix) into the target's name, kKeptInfix and the same random part, in the target's
// directory. Any other name, or a random part that is not alphanumeric, gives nullopt.
std::optional<fs::path> kept_name_of(const fs::path& artifact, const fs::path& target) {
  const std::string name = artifact.filename().native();
  for (std::string_view prefix : {kStagePrefix, kBackupPrefix}) {
    if (name.size() != prefix.size() + core::kKeptFileRandomLength + kTempSuffix.size() ||
        !name.starts_with(prefix) || !name.ends_with(kTempSuffix))
      continue;
    const std::string random = name.substr(prefix.size(), core::kKeptFileRandomLength);
    if (!std::all_of(random.begin(), random.end(), core::is_ascii_alnum)) return std::nullopt;
    return target.parent_path() / (target.filename().native() + std::string(kKeptInfix) + random);
  }
  return std::nullopt;
}

std::string kept_text(std::string_view what, const fs::path& target, const fs::path& kept) {
  return std::string(what) + " of " + core::display_path(target) + " is kept at " + core::display_path(kept);
}

// After an exchange, the old target sits at the slot's path and the slot still owns it. A plain
// rename uses up the staged name, so the slot lets go of it.
std::expected<Placement, std::error_code> swap_into_place(TempSlot& slot, const fs::path& target) {
  const auto& staged = slot.path();
  if (!staged) core::broken_invariant("swap_into_place called with an empty slot");
  std::error_code error = exchange_names(*staged, target);
  if (!error) return Placement::Exchanged;
  if (!exchange_unsupported(error)) return std::unexpected(error);
  if (::rename(staged->c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  slot.take();
  return Placement::Renamed;
}

// Places `incoming`, then checks that the displaced file still held `current`, the text the run
// read. If it did not, the edit is put back. The result is an error when the target cannot be read
// or still holds `current`. Otherwise it succeeds, with `edit` holding the mismatch and `back`
// recording where the other save went.
std::expected<Guarded, std::string> put_guarded(TempSlot& slot, const fs::path& target,
                                                std::string_view current, std::string_view incoming) {
  auto placed = swap_into_place(slot, target);
  if (!placed) return std::unexpected(system_text(placed.error()));
  Guarded done{.placement = *placed, .edit = {}, .back = {}};
  // A rename replaced the old target outright, so there is no displaced file to check.
  if (*placed != Placement::Exchanged) return done;
  const fs::path displaced = *slot.path();
  auto same = check_displaced(displaced, target, current);
  if (same) return done;
  auto back = put_edit_back(displaced, target, incoming);
  if (!back)
    return std::unexpected(same.error() + "; " + back.error() + "; its edited file is at " +
                           core::display_path(displaced));
  // Whatever no longer lies at the slot's path is not the slot's to remove.
  if (back->displaced == Displaced::Kept || back->displaced == Displaced::None) slot.take();
  // A comparison that could not read the displaced file proves no save: the target, which holds that
  // file again, tells.
  auto ours = file_holds_bytes(target, current);
  if (!ours || *ours) {
    std::string text = same.error() + "; it was put back";
    if (back->displaced == Displaced::Kept) text += "; " + kept_text("another save", target, back->kept);
    if (back->displaced == Displaced::Stays) text += "; " + back->why;
    return std::unexpected(std::move(text));
  }
  done.edit = same.error();
  done.back = std::move(*back);
  return done;
}

}  // namespace quillrake::apply
