// Finding the work files that an unfinished update leaves behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "apply/locks.hpp"

namespace quillrake::apply {

// The prefix and suffix every receipt name carries; any name between them is a receipt, not only
// the one a transaction creates.
inline constexpr std::string_view kReceiptPrefix = ".qrk-transaction-";
inline constexpr std::string_view kReceiptSuffix = ".json";

// What `directory` holds under receipt names (beginning with ".qrk-transaction-" and ending with
// ".json"), each list sorted component by component: the regular files are the receipts; a symbolic
// link, directory, FIFO or device of such a name is no receipt, yet no absence of one either. An
// entry removed while the directory is read is left out; any other error ends the listing.
struct ReceiptListing {
  std::vector<std::filesystem::path> receipts;
  std::vector<std::filesystem::path> invalid;
};
[[nodiscard]] std::expected<ReceiptListing, std::error_code> list_receipt_names(
    const std::filesystem::path& directory);

// The receipts of `directory`: the regular files of list_receipt_names.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::error_code> find_pending_receipts(
    const std::filesystem::path& directory);

// What a person can do about a receipt that recovery cannot use, after the text that says why:
// "; inspect it, and remove it when no update is running".
inline constexpr std::string_view kUnusableReceiptAdvice =
    "; inspect it, and remove it when no update is running";

// "invalid recovery receipt {path}" and kUnusableReceiptAdvice.
std::string invalid_receipt_text(const std::filesystem::path& path);

// The receipts of `directory` for an update or recovery about to work there: a receipt name that
// holds anything but a regular file refuses with invalid_receipt_text; a listing error gives the
// system error's text.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> find_receipts_for_update(
    const std::filesystem::path& directory);

// Whether the receipt at `path` (following symbolic links) exists; an error other than its absence
// is that error's text.
[[nodiscard]] std::expected<bool, std::string> receipt_exists(const std::filesystem::path& path);

// A receipt listed a moment ago, as an update about to start must judge it: removed since (it
// counts as none), locked by an update or recovery running now, or left by one that is over. A
// receipt that cannot be opened to tell is taken as unfinished.
enum class ReceiptState { Gone, Live, Unfinished };
ReceiptState receipt_state(const std::filesystem::path& receipt);

// Receipts sorted by their state, each list in the order given; gone ones are dropped.
struct ReceiptStates {
  std::vector<std::filesystem::path> live;
  std::vector<std::filesystem::path> unfinished;
};
ReceiptStates sort_receipts_by_state(std::span<const std::filesystem::path> receipts);

inline constexpr std::string_view kActiveReceiptName = ".qrk-transaction-active.json";
inline constexpr std::string_view kMarkerPrefix = ".qrk-pending-";
inline constexpr std::uint64_t kMaxReceiptBytes = 4 * 1024 * 1024;
inline constexpr std::uint64_t kMaxMarkerBytes = 16 * 1024;
inline constexpr std::size_t kMaxReceiptEntries = 4096;

// One target of a transaction as the receipt records it.
struct RecoveryEntry {
  std::filesystem::path path;
  std::filesystem::path staged;
  std::filesystem::path backup;
  std::string original_sha256;
  std::string replacement_sha256;

  friend bool operator==(const RecoveryEntry&, const RecoveryEntry&) = default;
};

struct Receipt {
  std::uint32_t schema_version = 1;
  std::vector<RecoveryEntry> files;

  friend bool operator==(const Receipt&, const Receipt&) = default;
};

// Paths in receipts and markers. A path is bytes, and JSON text is Unicode: a path that is UTF-8 is
// written as it is, so that such documents read the same in every version of this program; any other
// is written as "bytes:" followed by its bytes, with "%", control bytes and every byte that is not
// part of a UTF-8 character as "%" and two upper-case hexadecimal digits. No absolute path begins
// with "bytes:", so a reader that does not know the form refuses the document rather than act on
// another path. Reading takes back exactly the bytes written, and refuses the form for a UTF-8 path.
inline constexpr std::string_view kPathBytesPrefix = "bytes:";
std::string recorded_path_text(const std::filesystem::path& path);
std::optional<std::filesystem::path> read_recorded_path(std::string_view text);

// The receipt document: two-space indentation, keys in record order, no final newline.
[[nodiscard]] std::expected<std::string, std::string> format_receipt(const Receipt& receipt);

// Strict reading: every key required and unique, no other key, and every path absolute and plain (no
// NUL, ".", ".." or empty component). Fails with "invalid recovery receipt". The schema version and
// entry count are the caller's to judge.
[[nodiscard]] std::expected<Receipt, std::string> parse_receipt(std::string_view bytes);

// The marker beside a target: ".qrk-pending-" + sha256_hex(file name) + ".json" next to its canonical path.
// is_marker_name tells exactly that shape: the prefix, 64 lower-case hexadecimal digits, ".json".
bool is_marker_name(std::string_view name);
[[nodiscard]] std::expected<std::filesystem::path, std::string> target_marker_path(
    const std::filesystem::path& target);

// The receipt a marker names; nothing when there is no marker. A marker that is not one we wrote is
// refused with a text that names it.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> read_target_marker(
    const std::filesystem::path& marker);

// The receipt a marker names when that receipt still exists; nothing when there is no marker or its
// receipt is gone. The error is read_target_marker's or receipt_exists's text.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> live_receipt_of_marker(
    const std::filesystem::path& marker);

// What the markers directly in each of `directories` say: the receipts they name that exist now
// (sorted, each once), and the texts of those that cannot be read. Each directory is listed, not
// walked; one that cannot be listed is passed over.
struct MarkedReceipts {
  std::vector<std::filesystem::path> receipts;
  std::vector<std::string> unreadable;
};
MarkedReceipts receipts_named_by_markers(std::span<const std::filesystem::path> directories);

// An update keeps its receipt in the directory it was started from, which holds all its targets, and
// publishes it before the markers beside them: cut short in between, it leaves its targets unmarked.
// These look for the receipt an update writes (".qrk-transaction-active.json", a regular file) where
// such an update can have been started from, one name per directory, up to the root of the file
// system: the deep scan crosses mount points, so an update started above one can hold files below it.
//
// The receipts in the directories above `directory` (canonical), the nearest first.
std::vector<std::filesystem::path> receipts_above(const std::filesystem::path& directory);

// The receipts in each target's directory or above it that record one of `targets` (compared by their
// canonical paths): sorted, each once. A receipt that cannot be read or is no receipt records nothing
// recovery could act on, and is passed over.
std::vector<std::filesystem::path> receipts_recording(std::span<const std::filesystem::path> targets);

// Markers written by one transaction. Dropping the list deletes them unless it was kept.
class MarkerFiles {
 public:
  MarkerFiles() = default;
  ~MarkerFiles();
  MarkerFiles(MarkerFiles&& other) noexcept;
  MarkerFiles& operator=(MarkerFiles&& other) noexcept;
  MarkerFiles(const MarkerFiles&) = delete;
  MarkerFiles& operator=(const MarkerFiles&) = delete;

  const std::vector<std::filesystem::path>& paths() const { return paths_; }
  void add(std::filesystem::path path) { paths_.push_back(std::move(path)); }
  void keep() { keep_ = true; }
  // Hands the paths over; the list then deletes nothing.
  std::vector<std::filesystem::path> release() { return std::exchange(paths_, {}); }

 private:
  void remove_all();
  std::vector<std::filesystem::path> paths_;
  bool keep_ = false;
};

// Writes one marker per target naming the canonical receipt path. A marker naming a receipt that
// exists refuses the update; one naming a missing receipt, or the receipt just created by this
// transaction (which did not exist when the live markers were checked), is stale and replaced.
[[nodiscard]] std::expected<MarkerFiles, std::string> write_target_markers(
    const std::filesystem::path& receipt, std::span<const std::filesystem::path> targets);

// The receipts that markers beside these manifests name and that still exist: sorted and
// duplicate-free. Markers whose receipt is gone are passed over.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> scan_pending_markers(
    std::span<const std::filesystem::path> manifest_paths);

// Writes `bytes` under a temporary name in `final_path`'s directory, flushes it, then links it to
// `final_path`, which must not exist yet, and flushes the directory. A crash leaves either no file
// at `final_path` or the complete document, never a torn one. When `lock` is given it receives a
// locked handle on the new file, taken before the file becomes visible under its final name.
//
// A rename that reports failure may still have taken effect (NFS and FUSE do this): on failure the
// document is taken away from `final_path` again when it stands there. `left_behind` says why it may
// still stand: it could not be removed, or the name could not be read to tell.
struct PublishLock {
  std::optional<LockedFile> held;
};
struct PublishFailure {
  std::string message;
  std::optional<std::string> left_behind;
};
[[nodiscard]] std::expected<void, PublishFailure> publish_exclusive(const std::filesystem::path& final_path,
                                                                    std::string_view temp_prefix,
                                                                    std::string_view bytes,
                                                                    PublishLock* lock = nullptr);

}  // namespace quillrake::apply
