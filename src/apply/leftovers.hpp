// The temporary files an update or a recovery leaves behind when the process dies before its
// receipt exists or after it is gone, and the markers that outlive their receipt: nothing live names
// them, so the next update or recovery removes them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

namespace quillrake::apply {

// A name of our own making: ".qrk-stage-", ".qrk-backup-", ".qrk-receipt-" or ".qrk-marker-", six
// letters or digits, ".tmp".
bool is_leftover_name(std::string_view name);

// Removes such files, and markers (".qrk-pending-<hex>.json") whose receipt no longer exists,
// directly in `root` and in each of `directories` that lies inside it, holding the project's lock
// (on `root`) and the lock of each directory. A directory whose lock another process holds, or that
// lies in or below a directory holding a receipt (or another entry of a receipt's name), is left
// alone: only an update that is over can have left the files there, and no live receipt can name
// them. A file that cannot be removed is logged with its path. Returns how many were removed; a root
// that cannot be locked removes nothing.
std::size_t remove_leftover_work_files(const std::filesystem::path& root,
                                       std::span<const std::filesystem::path> directories);

// The same, for a caller that already holds the locks of these (canonical) directories.
std::size_t remove_leftovers_in_locked(std::span<const std::filesystem::path> directories);

}  // namespace quillrake::apply
