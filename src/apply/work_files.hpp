// The work files of an update beside its targets: their names, the slot that deletes one unless it is
// kept, and the creation of a staged file or backup that carries its target's metadata.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "apply/outcome.hpp"
#include "core/file_handle.hpp"

namespace quillrake::apply {

inline constexpr std::string_view kStagePrefix = ".qrk-stage-";
inline constexpr std::string_view kBackupPrefix = ".qrk-backup-";
inline constexpr std::string_view kTempSuffix = ".tmp";
// The receipt and the markers are written under these temporary names before they are published.
inline constexpr std::string_view kReceiptTempPrefix = ".qrk-receipt-";
inline constexpr std::string_view kMarkerTempPrefix = ".qrk-marker-";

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

// Renames the slot's file over the target and flushes the target's directory.
[[nodiscard]] Outcome replace_target(TempSlot& slot, const std::filesystem::path& target);

}  // namespace quillrake::apply
