// The recovery that finishes or rolls back an update transaction that was interrupted.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/vocabulary.hpp"

namespace quillrake::apply {

// Brings the update recorded by the one receipt in `working_directory` on to its new contents
// (RecoverMode::Finish) or back to its old ones (RecoverMode::Rollback), then removes its work files. False:
// there was no receipt and no project file was touched. Without a receipt here, files here whose markers name
// a receipt elsewhere (an update run from another directory) refuse with a text naming that receipt and the
// directory to recover from, as do an update's receipt in a directory above and a marker that cannot be read.
// A refusal or failure is the text; targets already brought to the wanted state stay so, and running it again
// continues. When no receipt is left, the temporary files and stale markers an earlier update or recovery
// left behind are removed too, in every directory an update of the working directory can write in;
// `leftovers_removed` receives how many.
//
// An edit of a file wins in either direction, whether the update caught it, recovery meets it as it
// writes the file, or it came after the update stopped: that file is left as edited (or the edit, which
// a swap had moved to an artifact's name, is put back), its backup and new text go, and the other files
// are finished or rolled back. So does any other change of a person's to a target: one removed or
// renamed (or its directory), replaced by a symbolic link or anything but a file, or given another hard
// link is left as it is, and its work files go. Each file is written as the update commits one: its
// artifact swapped in, and the file that displaces compared. `notes` receives a sentence for each
// edited or otherwise changed file, and for each file of someone's found at a work-file name and moved
// aside, whether this recovery moved it or an update or recovery cut short before it did (those also
// when recovery fails). A target changed while recovery writes stops it with a text that says running it
// again ends the update; so does a file that can no longer go the asked way, naming the other way.
[[nodiscard]] std::expected<bool, std::string> recover_transaction(
    const std::filesystem::path& working_directory, core::RecoverMode mode,
    std::size_t* leftovers_removed = nullptr, std::vector<std::string>* notes = nullptr);

}  // namespace quillrake::apply
