#include "core/ignore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "core/ascii.hpp"
#include "core/files.hpp"

namespace quillrake::core {

namespace {

constexpr int kMatch = 0;
constexpr int kNoMatch = 1;
constexpr int kAbortAll = -1;
constexpr int kAbortToStarStar = -2;

bool is_glob_special(unsigned char c) {
  return c == '*' || c == '?' || c == '[' || c == '\\';
}

// Character classes are ASCII-only: a byte above 0x7f is in none of them.
bool in_class(std::string_view name, unsigned char c, bool& known) {
  known = true;
  bool ascii = c < 0x80;
  bool upper = c >= 'A' && c <= 'Z';
  bool lower = c >= 'a' && c <= 'z';
  bool digit = c >= '0' && c <= '9';
  bool print = c >= 0x20 && c <= 0x7e;
  bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
  if (name == "alnum") return upper || lower || digit;
  if (name == "alpha") return upper || lower;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return ascii && (c < 0x20 || c == 0x7f);
  if (name == "digit") return digit;
  if (name == "graph") return print && c != ' ';
  if (name == "lower") return lower;
  if (name == "print") return print;
  if (name == "punct") return print && c != ' ' && !upper && !lower && !digit;
  if (name == "space") return space;
  if (name == "upper") return upper;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  known = false;
  return false;
}

// A transcription of git's matcher, including its early exits: kAbortAll stops every enclosing
// "*" from retrying, kAbortToStarStar stops the "*"s up to the nearest "**".
//
// Each call depends only on the pattern and text positions it starts from, so the results of the
// calls that stars make are remembered: without that, a line of many "**/" (or of stars split by
// slashes) against a deep path tries every way of sharing the directories among them, which grows
// exponentially. With it every (pattern position, text position) pair is worked out once.
class WildMatcher {
 public:
  WildMatcher(std::string_view pat, std::string_view text, bool pathname)
      : pat_(pat), text_(text), pathname_(pathname) {
    // A single run of stars never revisits a position pair; only nested stars need the memo.
    std::size_t runs = 0;
    for (std::size_t i = 0; i < pat_.size(); ++i)
      if (pat_[i] == '*' && (i == 0 || pat_[i - 1] != '*')) ++runs;
    remember_ = runs >= 2;
  }

  int match() { return dowild(0, 0); }

 private:
  // A table of every position pair while it stays small, else only the pairs met.
  static constexpr std::size_t kDenseCells = 1u << 16;

  unsigned char pc(std::size_t i) const { return i < pat_.size() ? static_cast<unsigned char>(pat_[i]) : 0; }
  unsigned char tc(std::size_t i) const {
    return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0;
  }

  // A call made for a star: looked up before it is worked out. Results are -2..1, stored plus 3
  // so that 0 means "not yet". Neither table moves a slot once made (the dense one is sized once,
  // and the elements of an unordered map stay put when it grows), so the slot outlives the call.
  int remembered(std::size_t p, std::size_t t) {
    if (!remember_) return dowild(p, t);
    const std::size_t width = text_.size() + 1;
    const std::size_t cells = (pat_.size() + 1) * width;
    std::uint8_t* slot;
    if (cells <= kDenseCells) {
      if (dense_.empty()) dense_.assign(cells, 0);
      slot = &dense_[p * width + t];
    } else {
      slot = &sparse_[static_cast<std::uint64_t>(p) << 32 | t];
    }
    if (*slot == 0) *slot = static_cast<std::uint8_t>(dowild(p, t) + 3);
    return *slot - 3;
  }

  int dowild(std::size_t p, std::size_t t) {
    for (; pc(p) != 0; ++t, ++p) {
      unsigned char p_ch = pc(p);
      unsigned char t_ch = tc(t);
      if (t_ch == 0 && p_ch != '*') return kAbortAll;
      switch (p_ch) {
        case '\\':
          p_ch = pc(++p);
          [[fallthrough]];
        default:
          if (t_ch != p_ch) return kNoMatch;
          continue;
        case '?':
          if (pathname_ && t_ch == '/') return kNoMatch;
          continue;
        case '*': {
          bool match_slash;
          if (pc(++p) == '*') {
            std::size_t first_star = p - 1;
            while (pc(++p) == '*') {
            }
            if ((first_star == 0 || pc(first_star - 1) == '/') &&
                (pc(p) == 0 || pc(p) == '/' || (pc(p) == '\\' && pc(p + 1) == '/'))) {
              // "**/" may match no directory at all: "a/**/b" matches "a/b".
              if (pc(p) == '/' && remembered(p + 1, t) == kMatch) return kMatch;
              match_slash = true;
            } else {
              match_slash = false;
            }
          } else {
            match_slash = !pathname_;
          }
          if (pc(p) == 0) {
            if (!match_slash && text_.find('/', t) != std::string_view::npos) return kNoMatch;
            return kMatch;
          }
          if (!match_slash && pc(p) == '/') {
            auto slash = text_.find('/', t);
            if (slash == std::string_view::npos) return kNoMatch;
            t = slash;
            break;  // the loop step consumes the slash in both
          }
          while (true) {
            if (t_ch == 0) break;
            if (!is_glob_special(pc(p))) {
              // A literal follows the star: skip ahead to its next occurrence.
              p_ch = pc(p);
              while ((t_ch = tc(t)) != 0 && (match_slash || t_ch != '/')) {
                if (t_ch == p_ch) break;
                ++t;
              }
              if (t_ch != p_ch) {
                if (match_slash || t_ch == 0) return kAbortAll;
                // The literal is not in this directory's name, but an enclosing "**" may still
                // find the rest of the pattern in a deeper one.
                return kAbortToStarStar;
              }
            }
            int matched = remembered(p, t);
            if (matched != kNoMatch) {
              if (!match_slash || matched != kAbortToStarStar) return matched;
            } else if (!match_slash && t_ch == '/') {
              return kAbortToStarStar;
            }
            t_ch = tc(++t);
          }
          return kAbortAll;
        }
        case '[': {
          p_ch = pc(++p);
          if (p_ch == '^') p_ch = '!';
          bool negated = p_ch == '!';
          if (negated) p_ch = pc(++p);
          unsigned char prev_ch = 0;
          bool matched = false;
          do {
            if (p_ch == 0) return kAbortAll;
            if (p_ch == '\\') {
              p_ch = pc(++p);
              if (p_ch == 0) return kAbortAll;
              if (t_ch == p_ch) matched = true;
            } else if (p_ch == '-' && prev_ch != 0 && pc(p + 1) != 0 && pc(p + 1) != ']') {
              p_ch = pc(++p);
              if (p_ch == '\\') {
                p_ch = pc(++p);
                if (p_ch == 0) return kAbortAll;
              }
              if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
              p_ch = 0;  // a range cannot start another range
            } else if (p_ch == '[' && pc(p + 1) == ':') {
              std::size_t s = p += 2;
              while ((p_ch = pc(p)) != 0 && p_ch != ']') ++p;
              if (p_ch == 0) return kAbortAll;
              if (p < s + 1 || pc(p - 1) != ':') {
                // No ":]": the "[" is an ordinary member of the set.
                p = s - 2;
                p_ch = '[';
                if (t_ch == p_ch) matched = true;
                continue;
              }
              bool known = false;
              if (in_class(pat_.substr(s, p - 1 - s), t_ch, known)) matched = true;
              if (!known) return kAbortAll;
              p_ch = 0;
            } else if (t_ch == p_ch) {
              matched = true;
            }
          } while (prev_ch = p_ch, (p_ch = pc(++p)) != ']');
          if (matched == negated || (pathname_ && t_ch == '/')) return kNoMatch;
          continue;
        }
      }
    }
    return t < text_.size() ? kNoMatch : kMatch;
  }

  std::string_view pat_;
  std::string_view text_;
  bool pathname_;
  bool remember_ = false;
  std::vector<std::uint8_t> dense_;
  std::unordered_map<std::uint64_t, std::uint8_t> sparse_;
};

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
std::expected<std::optional<IgnoreList>, std::error_code> read_opened(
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

std::optional<std::string> read_small_text(const std::filesystem::path& path) {
  auto content = read_file(path);
  if (!content) return std::nullopt;
  return std::move(*content);
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  return WildMatcher(pattern, text, pathname).match() == kMatch;
}

IgnoreList IgnoreList::parse(std::string_view content) {
  IgnoreList list;
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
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

std::optional<std::string> git_config_excludes_file(std::string_view text) {
  std::optional<std::string> result;
  std::string section;  // lower-cased; "core" only when there is no subsection
  std::size_t i = 0;
  auto at = [&](std::size_t k) -> char { return k < text.size() ? text[k] : '\n'; };
  auto skip_to_eol = [&] {
    while (i < text.size() && text[i] != '\n') ++i;
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c == '#' || c == ';') {
      skip_to_eol();
      continue;
    }
    if (c == '[') {
      ++i;
      std::string name;
      bool sub = false;
      while (i < text.size() && text[i] != ']' && text[i] != '\n') {
        if (text[i] == '"' || text[i] == ' ' || text[i] == '\t' || text[i] == '.') sub = true;
        name += text[i];
        ++i;
      }
      if (at(i) != ']') {
        section.clear();
        skip_to_eol();
        continue;
      }
      ++i;
      section = sub ? std::string("\x01") : name;
      for (auto& ch : section) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      continue;  // a key may follow on the same line
    }
    // key [= value]
    std::string key;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-')) {
      key += text[i];
      ++i;
    }
    if (key.empty()) {
      skip_to_eol();
      continue;
    }
    while (at(i) == ' ' || at(i) == '\t') ++i;
    if (at(i) != '=') {
      // A key without a value (or a malformed line): no path can come of it.
      skip_to_eol();
      continue;
    }
    ++i;
    std::string value;
    std::size_t trailing_ws = 0;  // unquoted trailing blanks, dropped at the end
    bool quoted = false;
    bool started = false;
    while (i < text.size()) {
      char ch = text[i];
      if (ch == '\n') break;
      if (!quoted && (ch == '#' || ch == ';')) {
        skip_to_eol();
        break;
      }
      if (!quoted && (ch == ' ' || ch == '\t')) {
        if (started) {
          value += ch;
          ++trailing_ws;
        }
        ++i;
        continue;
      }
      if (ch == '\r' && at(i + 1) == '\n') {
        ++i;
        continue;
      }
      trailing_ws = 0;
      started = true;
      if (ch == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      if (ch == '\\') {
        char e = at(i + 1);
        i += 2;
        if (e == '\n') continue;  // line continuation
        if (e == '\r' && at(i) == '\n') {
          ++i;
          continue;
        }
        switch (e) {
          case 'n':
            value += '\n';
            break;
          case 't':
            value += '\t';
            break;
          case 'b':
            if (!value.empty()) value.pop_back();
            break;
          case '\\':
          case '"':
            value += e;
            break;
          default:
            value += e;
            break;  // git rejects these; keep the character
        }
        continue;
      }
      value += ch;
      ++i;
    }
    value.resize(value.size() - std::min(trailing_ws, value.size()));
    if (section == "core" && ascii_iequals(key, "excludesfile")) result = value;
  }
  return result;
}

std::optional<std::filesystem::path> global_excludes_path() {
  auto home = env("HOME");
  auto xdg = env("XDG_CONFIG_HOME");
  std::optional<std::filesystem::path> xdg_git;
  if (xdg) {
    xdg_git = std::filesystem::path(*xdg) / "git";
  } else if (home) {
    xdg_git = std::filesystem::path(*home) / ".config" / "git";
  }
  std::optional<std::string> configured;
  std::vector<std::filesystem::path> configs;
  if (xdg_git) configs.push_back(*xdg_git / "config");
  if (home) configs.push_back(std::filesystem::path(*home) / ".gitconfig");
  for (const auto& file : configs) {
    if (auto text = read_small_text(file)) {
      if (auto v = git_config_excludes_file(*text)) configured = std::move(v);
    }
  }
  if (configured) {
    if (configured->empty()) return std::nullopt;
    if (*configured == "~" || configured->starts_with("~/")) {
      if (!home) return std::nullopt;
      return std::filesystem::path(*home + configured->substr(1));
    }
    return std::filesystem::path(*configured);
  }
  if (xdg_git) return *xdg_git / "ignore";
  return std::nullopt;
}

}  // namespace quillrake::core
