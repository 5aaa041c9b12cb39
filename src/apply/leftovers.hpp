// The temporary files an update or a recovery leaves behind when the process dies before its
// receipt exists or after it is gone, and the markers that outlive their receipt: nothing live names
// them, so the next update or recovery removes them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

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

// The same, for a caller that already holds the project's lock on `root` (canonical) and the locks of
// `locked` (canonical directories, the root among them); each of `others` that lies inside the root
// is taken as remove_leftover_work_files takes it.
std::size_t remove_leftovers_in_locked(const std::filesystem::path& root,
                                       std::span<const std::filesystem::path> locked,
                                       std::span<const std::filesystem::path> others);

// Every directory an update of `root` can write in: the root and each directory that the deep scan
// of manifests enters below it (the same names skipped, the same ignore files honoured). A walk cut
// short by a directory that cannot be listed gives the directories it reached, and logs why.
std::vector<std::filesystem::path> update_directories(const std::filesystem::path& root);

}  // namespace quillrake::apply
