// Ignore files in git's pattern language (".gitignore", ".ignore", info/exclude, the global excludes
// file): their rules, parsed, and how a path meets them. Patterns and paths are bytes; matching is
// case-sensitive, as git does on Linux. The wildcard matcher is core/wildmatch.hpp; where the global
// excludes file is, core/git_config.hpp.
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
[[nodiscard]] std::expected<std::optional<IgnoreList>, std::error_code> read_ignore_file(
    const std::filesystem::path& path, bool follow_links = true);
// The same, relative to an open directory.
[[nodiscard]] std::expected<std::optional<IgnoreList>, std::error_code> read_ignore_file_at(
    int dir_fd, const char* name, bool follow_links = true);

}  // namespace quillrake::core
