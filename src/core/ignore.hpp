// Ignore files in git's pattern language (".gitignore", ".ignore", info/exclude, the global excludes
// file). Patterns and paths are bytes; matching is case-sensitive, as git does on Linux.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillrake::core {

// git's wildmatch. With `pathname`, "*", "?" and classes never match "/", and "**" between slashes
// (or at either end) spans directories.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

enum class IgnoreMatch : std::uint8_t { None, Ignore, Whitelist };

class IgnoreList {
 public:
  // One pattern per line; never fails: a malformed pattern simply matches nothing, as in git.
  static IgnoreList parse(std::string_view content);

  // `relative_path` is relative to the directory the list belongs to, "/"-separated, without a
  // leading "/". The last matching pattern decides.
  IgnoreMatch match(std::string_view relative_path, bool is_dir) const;

  bool empty() const { return patterns_.empty(); }

 private:
  struct Pattern {
    std::string text;                // without the leading "!", the trailing "/" and an anchoring leading "/"
    std::size_t literal_prefix = 0;  // bytes of `text` before its first wildcard
    std::string wild_rest;           // with a "/": `text` after the literal prefix, "**" runs merged
    bool negative = false;
    bool must_be_dir = false;
    bool basename_only = false;  // no "/" in the pattern: matched against the last component
    bool ends_with = false;      // "*literal": a suffix test is enough
  };
  std::vector<Pattern> patterns_;
};

// Reads an ignore file. Nothing when it does not exist, or when it is a symbolic link and
// `follow_links` is off (git does not read a ".gitignore" through a link); an error when it exists
// but cannot be read as a regular file (a directory or a pipe of that name included).
std::expected<std::optional<IgnoreList>, std::error_code> read_ignore_file(const std::filesystem::path& path,
                                                                           bool follow_links = true);
// The same, relative to an open directory.
std::expected<std::optional<IgnoreList>, std::error_code> read_ignore_file_at(int dir_fd, const char* name,
                                                                              bool follow_links = true);

// The value of core.excludesFile in git's config syntax, as the last assignment in the text gives
// it (quotes and escapes resolved, "~/" not yet expanded). Nothing when the text does not set it.
std::optional<std::string> git_config_excludes_file(std::string_view config_text);

// The user's global excludes file as git chooses it: core.excludesFile from
// $XDG_CONFIG_HOME/git/config (or ~/.config/git/config) and ~/.gitconfig, the latter winning; else
// $XDG_CONFIG_HOME/git/ignore; else ~/.config/git/ignore. Nothing when none can be named.
std::optional<std::filesystem::path> global_excludes_path();

}  // namespace quillrake::core
