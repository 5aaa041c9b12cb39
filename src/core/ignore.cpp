#include "core/ignore.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/wildmatch.hpp"

namespace quillrake::core {

namespace {

// A run of "**" segments means no more than one of them: "a/**/**/b" is "a/**/b", "**/**" is "**".
// Only segments made of stars alone are merged (git reads exactly those as "**"), so the result
// is the same for every path, and the matcher never has to share directories among a run.
std::string collapse_double_star_runs(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  bool previous_was_double_star = false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = pattern.find('/', start);
    std::string_view segment =
        pattern.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    bool double_star = segment.size() >= 2 && segment.find_first_not_of('*') == std::string_view::npos;
    if (!(double_star && previous_was_double_star)) {
      if (start > 0) out += '/';
      out += segment;
    }
    previous_was_double_star = double_star;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Trailing spaces go unless the last one is escaped with a backslash; tabs stay.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t keep = line.size();
  std::optional<std::size_t> last_space;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ') {
      if (!last_space) last_space = i;
    } else if (c == '\\') {
      ++i;
      if (i >= line.size()) return line;
      last_space.reset();
    } else {
      last_space.reset();
    }
  }
  if (last_space) keep = *last_space;
  return line.substr(0, keep);
}

// The ignore file opened by the caller: a missing one is no list, and a directory, pipe or device of
// its name is not an ignore file we can read (the shared reader refuses it without blocking).
[[nodiscard]] std::expected<std::optional<IgnoreList>, std::error_code> read_opened(
    std::expected<FileHandle, std::error_code> file, bool follow_links) {
  // The walk's errors are in the generic category, as its callers compare them.
  auto generic = [](const std::error_code& ec) {
    return std::error_code(ec.value(), std::generic_category());
  };
  if (!file) {
    int err = file.error().value();
    if (err == ELOOP && !follow_links) return std::optional<IgnoreList>{};
    // ENOTDIR: a parent component is a file, so the ignore file cannot exist either.
    if (err == ENOENT || err == ENOTDIR) return std::optional<IgnoreList>{};
    return std::unexpected(generic(file.error()));
  }
  auto content = read_open_file(*file);
  if (!content) return std::unexpected(generic(content.error()));
  return IgnoreList::parse(*content);
}

}  // namespace

IgnoreList IgnoreList::parse(std::string_view content) {
  IgnoreList list;
  content.remove_prefix(utf8_bom_length(content));
  while (!content.empty()) {
    auto nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view{} : content.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // git keeps patterns as C strings: a NUL byte ends the line.
    if (auto nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
    if (line.empty() || line.front() == '#') continue;
    line = trim_trailing_spaces(line);
    Pattern pat;
    if (line.starts_with('!')) {
      pat.negative = true;
      line.remove_prefix(1);
    }
    std::size_t literal = 0;
    while (literal < line.size() && !is_glob_special(static_cast<unsigned char>(line[literal]))) ++literal;
    pat.ends_with = line.starts_with('*') && line.find_first_of("*?[\\", 1) == std::string_view::npos;
    if (line.ends_with('/')) {
      pat.must_be_dir = true;
      line.remove_suffix(1);
    }
    pat.basename_only = line.find('/') == std::string_view::npos;
    pat.literal_prefix = std::min(literal, line.size());
    if (!pat.basename_only && line.starts_with('/')) {
      // Anchored to the list's directory: the slash only says so.
      line.remove_prefix(1);
      --pat.literal_prefix;
    }
    pat.text = std::string(line);
    if (!pat.basename_only) pat.wild_rest = collapse_double_star_runs(line.substr(pat.literal_prefix));
    list.patterns_.push_back(std::move(pat));
  }
  return list;
}

IgnoreMatch IgnoreList::match(std::string_view relative_path, bool is_dir) const {
  std::string_view basename = relative_path;
  if (auto slash = relative_path.rfind('/'); slash != std::string_view::npos) {
    basename = relative_path.substr(slash + 1);
  }
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    const Pattern& pat = *it;
    if (pat.must_be_dir && !is_dir) continue;
    bool hit;
    if (pat.basename_only) {
      if (pat.literal_prefix == pat.text.size()) {
        hit = basename == pat.text;
      } else if (pat.ends_with) {
        hit = basename.ends_with(std::string_view(pat.text).substr(1));
      } else {
        hit = wildmatch(pat.text, basename, false);
      }
    } else {
      // As git does: the literal head is compared as it is and only the rest goes to the matcher,
      // which therefore reads a "**" right after the head as a "**" of its own ("c**/a" matches "ca").
      std::string_view head = std::string_view(pat.text).substr(0, pat.literal_prefix);
      hit = relative_path.starts_with(head) &&
            wildmatch(pat.wild_rest, relative_path.substr(head.size()), true);
    }
    if (hit) return pat.negative ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

std::expected<std::optional<IgnoreList>, std::error_code> read_ignore_file(const std::filesystem::path& path,
                                                                           bool follow_links) {
  return read_opened(open_for_reading(path, follow_links), follow_links);
}

std::expected<std::optional<IgnoreList>, std::error_code> read_ignore_file_at(int dir_fd, const char* name,
                                                                              bool follow_links) {
  return read_opened(open_for_reading_at(dir_fd, name, follow_links), follow_links);
}

}  // namespace quillrake::core
