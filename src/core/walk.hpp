// A directory walker that honours ignore files the way git and ".ignore" users expect, never follows
// symbolic links and never opens a directory that its filter or an ignore rule excludes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.hpp"

namespace quillrake::core {

// The entry's own type: a symbolic link is a Symlink whatever it points to.
enum class EntryType : std::uint8_t { File, Directory, Symlink, Other };

struct WalkEntry {
  // The walk's root joined with the path below it, valid for the length of the call it is handed
  // to. Text rather than a path object: building one splits every component, which over a deep
  // chain would cost the square of its depth.
  std::string_view path;
  std::size_t depth = 0;  // 0 for the root itself
  EntryType type = EntryType::Other;
};

struct WalkOptions {
  // Called for every entry below the root; false prunes it (a directory is then not entered). The
  // root itself is never filtered. Empty: everything passes.
  std::function<bool(const WalkEntry&)> filter;
  // A directory below the root that this process has no permission to open (another user's data
  // volume, say), with the system's error: true passes over it and the walk goes on; false, or no
  // function, ends the walk as any other error does.
  std::function<bool(std::string_view path, std::error_code error)> skip_unreadable;
};

// A seam for tests, which run as root and so can open every directory: while one stands, opening the
// directory whose path (as WalkEntry spells it) is `path` fails with `error`.
class ScopedDirectoryOpenFault {
 public:
  ScopedDirectoryOpenFault(std::string path, std::error_code error);
  ~ScopedDirectoryOpenFault();
  ScopedDirectoryOpenFault(const ScopedDirectoryOpenFault&) = delete;
  ScopedDirectoryOpenFault& operator=(const ScopedDirectoryOpenFault&) = delete;
};

// Walks the tree below `root` depth first and hands every entry that passes the filter and the
// ignore rules to `visit` (the root first). Ignore rules, in order of precedence:
//   ".ignore" files of the entry's directory and every directory above it, the innermost first;
//   inside a git repository (".git" in the directory or above), ".gitignore" files from the entry's
//   directory up to the repository's root, then the repository's info/exclude, then the user's
//   global excludes file.
// Within one file the last matching pattern decides; a "!" pattern re-includes. An excluded
// directory is not entered, so nothing below it can be re-included.
//
// Errors: a directory that cannot be listed ends the walk with Io carrying the root, unless it is one
// below the root that skip_unreadable passes over; a directory
// whose path is too long for the system (PATH_MAX) ends it with Io carrying that directory; an
// ignore file that exists but cannot be read ends it with Io carrying the directory that holds it
// (the root for the files of the root's ancestors). Each step down opens one name from the open
// parent directory, so the walk's system calls grow linearly with the depth of the tree.
[[nodiscard]] std::expected<void, CoreError> walk_tree(const std::filesystem::path& root,
                                                       const WalkOptions& options,
                                                       const std::function<void(const WalkEntry&)>& visit);

}  // namespace quillrake::core
