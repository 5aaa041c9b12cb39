// Removal of lockfiles and installed-dependency directories beside manifests, and the texts that
// report it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "core/vocabulary.hpp"

namespace quillrake::apply {

// Which directory a manifest was read from: the cleanup removes beside that directory only, even
// when its path has come to lead somewhere else since.
struct DirectoryIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

// The directory that holds `manifest`, as its path resolves now; nothing when it cannot be asked.
std::optional<DirectoryIdentity> manifest_directory_identity(const std::filesystem::path& manifest);

struct CleanupTarget {
  std::filesystem::path path;
  // "{display path}:{name}" for a lockfile, "{display path}:{name}/" for a directory.
  std::string label;
  bool is_directory = false;
  // The manifest's directory as it was when the manifest was read; a directory found at the path
  // now that is another one is left alone. Without it the path's directory is taken as it is.
  std::optional<DirectoryIdentity> directory{};

  friend bool operator==(const CleanupTarget&, const CleanupTarget&) = default;
};

struct RemovedTarget {
  std::string label;
  std::uint64_t bytes = 0;

  friend bool operator==(const RemovedTarget&, const RemovedTarget&) = default;
};

// The target itself did not exist, or vanished while it was measured or removed.
struct RemovalSkipped {
  friend bool operator==(const RemovalSkipped&, const RemovalSkipped&) = default;
};

// Why a target was left in place, in whole or in part.
struct RemovalFailed {
  // The system's error, or the cleanup's own reason (a mount point it does not cross, a directory
  // replaced under it).
  std::error_code error;
  // Where it stopped: the entry's path below the manifest's directory ("node_modules/a/b"); empty
  // when it is the target itself and nothing was removed.
  std::string entry{};
  // Some of the target had been removed when it stopped.
  bool partial = false;

  friend bool operator==(const RemovalFailed&, const RemovalFailed&) = default;
};

using RemovalOutcome = std::variant<RemovedTarget, RemovalSkipped, RemovalFailed>;

// The worker that was to remove a target ended without a result.
struct WorkerFailure {
  std::string text;
};

// One finished removal as the run receives it.
struct FinishedRemoval {
  CleanupTarget target;
  std::expected<RemovalOutcome, WorkerFailure> result;
};

// The candidates beside one manifest: its kind's lockfiles (when `lockfiles`), then its kind's
// installed-dependency directories (when `installed`), whether or not they exist. Kinds other than
// package.json, Cargo.toml and pyproject.toml have none. `display_path` is the manifest's path as
// the run shows it.
std::vector<CleanupTarget> cleanup_targets(const core::ManifestFile& manifest, std::string_view display_path,
                                           bool lockfiles, bool installed);

// Bytes of the regular files at or below `path`, never following a symbolic link (a link counts 0)
// and never entering another file system. The first error met ends the measurement; an entry below
// `path` that vanishes meanwhile counts nothing. Blocking.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> disk_usage(const std::filesystem::path& path);

// Directories one removal keeps open at most, however deep its tree: a deeper tree is still walked,
// a level that gave its descriptor up getting one back through "..".
inline constexpr std::size_t kMaxOpenLevels = 16;

// Descriptors one removal holds at most while it keeps `open_levels` directories open: those, the
// manifest's directory, and one more for a moment while it steps down or back up.
constexpr std::size_t removal_descriptors(std::size_t open_levels) {
  return open_levels + 2;
}

// How many removals run side by side, and how many directories each keeps open, so that all of them
// together hold no more than `free_descriptors`: as many removals as that allows with kMaxOpenLevels
// each, up to `max_workers`; with too few for one such removal, a single one keeping fewer open (at
// least one, which a removal cannot do without).
struct RemovalBudget {
  std::size_t workers = 1;
  std::size_t open_levels = kMaxOpenLevels;

  friend bool operator==(const RemovalBudget&, const RemovalBudget&) = default;
};
RemovalBudget removal_budget(std::size_t free_descriptors, std::size_t max_workers);

// Descriptors this process may still open: its soft open-file limit less the descriptors open now,
// and less a few kept back for whatever else the process does meanwhile. 0 when none are left.
std::size_t free_descriptors();

// Measures, then removes one candidate, working from the manifest's directory (checked against
// `target.directory`) downwards by descriptor, so no path is walked by name again. A directory
// target goes with everything below it; a symbolic link at its name is removed itself and nothing
// it points at is touched, and no link met below it is followed. Nothing is removed from a target
// that is, or holds, a mount point: the cleanup stays on the file system of the manifest's
// directory. However deep the tree, it holds no more than removal_descriptors(open_levels)
// descriptors (`open_levels` is at least 1). A lockfile target is removed as a single file. Blocking.
RemovalOutcome remove_cleanup_target(const CleanupTarget& target, std::size_t open_levels = kMaxOpenLevels);

// "{error}" for the target itself, "{entry}: {error}; nothing was removed" for an entry below it,
// "partly removed; stopped at {entry}: {error}" once something was removed.
std::string removal_failure_text(const RemovalFailed& failed);

// The text of a removal failure or a worker failure; nothing for removed and skipped targets.
std::optional<std::string> cleanup_error_text(const FinishedRemoval& finished);

// Adds a removed target to `removed` and its size to `total` (saturating) and returns the progress
// message "removed {} ({}, total {})"; logs a warning for a failure; nothing else returns a message.
std::optional<std::string> record_cleanup_outcome(const FinishedRemoval& finished,
                                                  std::vector<RemovedTarget>& removed, std::uint64_t& total);

// " Removed {label} ({size})" per target in label order, then " Total removed {size}"; empty when
// nothing was removed. Labels are escaped for the terminal.
std::string format_cleanup_summary(const std::vector<RemovedTarget>& removed, std::uint64_t total);

// "512 B", "1.50 KiB", "1024.00 KiB", "3.20 GiB": 1024-based, hundredths rounded half up, and the
// unit never promoted by the rounding.
std::string format_size(std::uint64_t bytes);

}  // namespace quillrake::apply
