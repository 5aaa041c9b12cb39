// The work files of an update beside its targets: their names, the slot that deletes one unless it is
// kept, and the creation of a staged file or backup that carries its target's metadata.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "apply/outcome.hpp"
#include "core/file_handle.hpp"
#include "core/vocabulary.hpp"

namespace quillrake::apply {

inline constexpr std::string_view kStagePrefix = ".qrk-stage-";
inline constexpr std::string_view kBackupPrefix = ".qrk-backup-";
inline constexpr std::string_view kTempSuffix = ".tmp";
// The receipt and the markers are written under these temporary names before they are published.
inline constexpr std::string_view kReceiptTempPrefix = ".qrk-receipt-";
inline constexpr std::string_view kMarkerTempPrefix = ".qrk-marker-";
// Between a target's name and six random characters: where someone's file found at a work-file name goes.
inline constexpr std::string_view kKeptInfix = core::kKeptFileInfix;

// Six characters drawn uniformly from A-Z, a-z and 0-9 by the system's random source.
std::string random_name_part();

// A path of a staged or backup file. Dropping the slot deletes the file unless it was kept; moving
// the file over its target empties the slot.
class TempSlot {
 public:
  TempSlot() = default;
  explicit TempSlot(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempSlot();
  TempSlot(TempSlot&& other) noexcept;
  TempSlot& operator=(TempSlot&& other) noexcept;
  TempSlot(const TempSlot&) = delete;
  TempSlot& operator=(const TempSlot&) = delete;

  const std::optional<std::filesystem::path>& path() const { return path_; }
  std::optional<std::filesystem::path> take() { return std::exchange(path_, std::nullopt); }
  void put(std::filesystem::path path) { path_ = std::move(path); }
  void keep() { keep_ = true; }

 private:
  std::optional<std::filesystem::path> path_;
  bool keep_ = false;
};

// A new, empty file named prefix + six random characters + ".tmp" in `directory`, created exclusively
// (never an existing name or a link), mode 0600, open for writing.
struct ExclusiveTemp {
  core::FileHandle file;
  std::filesystem::path path;
};
[[nodiscard]] std::expected<ExclusiveTemp, std::string> create_exclusive_temp(
    const std::filesystem::path& directory, std::string_view prefix);

// Creates a new file named prefix + six random characters + ".tmp" in `directory`, with the
// target's owner, group and extended attributes, the given contents and permission bits, flushed
// and closed. The directory itself is not flushed.
[[nodiscard]] std::expected<std::filesystem::path, std::string> create_sibling_temp(
    const std::filesystem::path& directory, std::string_view prefix, std::string_view contents, mode_t mode,
    const std::filesystem::path& target);

// How a staged file took its target's place.
enum class Placement {
  Exchanged,  // the two names were swapped: the slot's name now holds the target's old file
  Renamed,    // the file system cannot swap names: a plain rename, the old file is gone
};

// Puts the slot's file at the target in one step, where the file system allows by swapping the two
// names (so that the file it displaces can still be looked at), else by a plain rename. After an
// exchange the slot keeps its path, which now names the target's old file; after a rename it is
// empty; on failure it keeps its path. The directory is not flushed.
[[nodiscard]] std::expected<Placement, std::error_code> swap_into_place(TempSlot& slot,
                                                                        const std::filesystem::path& target);

// Swaps the files at two names in one step.
[[nodiscard]] std::error_code exchange_names(const std::filesystem::path& a, const std::filesystem::path& b);

// What stood at the target when an edit was put back there, now at the name the edit had.
enum class Displaced {
  Ours,   // exactly our own text: the caller removes it with its other work files
  Kept,   // someone's file (a save made meanwhile): moved aside to `kept`
  Stays,  // someone's file that could not be moved aside, or one that could not be read: still at the
          // edit's former name, and `why` says so
  None,   // the file system cannot swap names, and our own text was renamed over
};
struct PutBack {
  Displaced displaced = Displaced::Ours;
  std::filesystem::path kept;
  std::string why;
};

// Puts someone's edit of `target`, which a swap had moved to the work-file name `edit`, back at the target
// in one step, where `ours` should stand. What the target held then is someone's file until its bytes prove
// it ours: another save can land there meanwhile, and it is kept. Fails, with the edit still at `edit`, when
// the swap fails. The directory is not flushed.
[[nodiscard]] std::expected<PutBack, std::string> put_edit_back(const std::filesystem::path& edit,
                                                                const std::filesystem::path& target,
                                                                std::string_view ours);

// How put_guarded put a file in place.
struct Guarded {
  Placement placement = Placement::Exchanged;
  // Set when the file the swap displaced was not the one checked: someone saved the target just before.
  // Their save was put back in place, and `back` says what that swap displaced in turn. The text is
  // the comparison's.
  std::optional<std::string> edit;
  PutBack back;
};

// Puts the slot's file at `target`, where `current` was just checked to stand, as an update commits a
// staged file: swapped in where the file system allows, and the file that displaces compared with
// `current`. Ours stays at the slot's path for the caller; a save made in between wins, and goes back in
// place (put_edit_back, `incoming` being our text that it displaces). Fails when the swap fails (the slot
// keeps its path), when such a save cannot be put back (the text says where it is), or when the displaced
// file could not be read to compare: it is put back all the same, and the update is no further. The
// directory is not flushed.
[[nodiscard]] std::expected<Guarded, std::string> put_guarded(TempSlot& slot,
                                                              const std::filesystem::path& target,
                                                              std::string_view current,
                                                              std::string_view incoming);

// Moves someone's file found at one of our work-file names to a new name beside `target` that no sweep of
// work files removes: the target's name, ".qrk-kept-" and six letters or digits; never over an existing
// file. The directory is not flushed. Returns the new path; also when the move reports a failure although
// it took effect, as it can on network file systems.
//
// A file found at a staged file's or backup's name goes to the name kept_name_of gives, while that is
// free: the receipt records those names, so a recovery after a crash finds the file again and names it,
// though no record of the move itself survived. Only when that name is taken does a random one serve.
[[nodiscard]] std::expected<std::filesystem::path, std::string> keep_aside(
    const std::filesystem::path& found, const std::filesystem::path& target);

// Where keep_aside first moves someone's file found at the staged file or backup `artifact` of `target`:
// the target's name, ".qrk-kept-" and the six letters or digits of the artifact's own name. Nothing for
// a name of another shape.
std::optional<std::filesystem::path> kept_name_of(const std::filesystem::path& artifact,
                                                  const std::filesystem::path& target);

// "{what} of {target} is kept at {kept}": where a file of someone's that an update met went.
std::string kept_text(std::string_view what, const std::filesystem::path& target,
                      const std::filesystem::path& kept);

}  // namespace quillrake::apply
