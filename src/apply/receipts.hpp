// Finding the work files that an unfinished update leaves behind.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace quillrake::apply {

// The prefix and suffix every receipt name carries; any name between them is a receipt, not only
// the one a transaction creates.
inline constexpr std::string_view kReceiptPrefix = ".qrk-transaction-";
inline constexpr std::string_view kReceiptSuffix = ".json";

// The regular files directly in `directory` whose names begin with ".qrk-transaction-" and end
// with ".json", sorted component by component. Symbolic links and directories of such a name are
// not receipts. An error while listing the directory or reading an entry ends the listing.
std::expected<std::vector<std::filesystem::path>, std::error_code> find_pending_receipts(
    const std::filesystem::path& directory);

// Stand-in for the scan of recovery markers beside the manifests: until the update transaction
// exists nothing writes markers, so there is never one to find. Takes the manifest paths in the
// run's order; returns the sorted, duplicate-free receipts that live markers name, or an error text.
std::expected<std::vector<std::filesystem::path>, std::string> scan_pending_markers_standin(
    std::span<const std::filesystem::path> manifest_paths);

}  // namespace quillrake::apply
