#include "core/ignore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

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
int dowild(std::string_view pat, std::size_t p, std::string_view text, std::size_t t, bool pathname) {
  auto pc = [&](std::size_t i) -> unsigned char {
    return i < pat.size() ? static_cast<unsigned char>(pat[i]) : 0;
  };
  auto tc = [&](std::size_t i) -> unsigned char {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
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
        if (pathname && t_ch == '/') return kNoMatch;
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
            if (pc(p) == '/' && dowild(pat, p + 1, text, t, pathname) == kMatch) return kMatch;
            match_slash = true;
          } else {
            match_slash = false;
          }
        } else {
          match_slash = !pathname;
        }
        if (pc(p) == 0) {
          if (!match_slash && text.find('/', t) != std::string_view::npos) return kNoMatch;
          return kMatch;
        }
        if (!match_slash && pc(p) == '/') {
          auto slash = text.find('/', t);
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
              if (match_slash) return kAbortAll;
              break;
            }
          }
          int matched = dowild(pat, p, text, t, pathname);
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
            if (in_class(pat.substr(s, p - 1 - s), t_ch, known)) matched = true;
            if (!known) return kAbortAll;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        } while (prev_ch = p_ch, (p_ch = pc(++p)) != ']');
        if (matched == negated || (pathname && t_ch == '/')) return kNoMatch;
        continue;
      }
    }
  }
  return t < text.size() ? kNoMatch : kMatch;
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

std::expected<std::optional<IgnoreList>, std::error_code> read_open_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A directory, pipe or device of that name is not an ignore file we can read; opening a pipe
    // for reading would also block the walk forever.
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  std::string content;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(std::error_code(err, std::generic_category()));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return IgnoreList::parse(content);
}

std::expected<std::optional<IgnoreList>, std::error_code> open_failed(bool follow_links) {
  int err = errno;
  if (err == ELOOP && !follow_links) return std::optional<IgnoreList>{};
  // ENOTDIR: a parent component is a file, so the ignore file cannot exist either.
  if (err == ENOENT || err == ENOTDIR) return std::optional<IgnoreList>{};
  return std::unexpected(std::error_code(err, std::generic_category()));
}

std::optional<std::string> read_small_text(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

int open_flags(bool follow_links) {
  return O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  return dowild(pattern, 0, text, 0, pathname) == kMatch;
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
    pat.text = std::string(line);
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
      std::string_view text = pat.text;
      if (text.starts_with('/')) text.remove_prefix(1);  // anchored to the list's directory
      hit = wildmatch(text, relative_path, true);
    }
    if (hit) return pat.negative ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

std::expected<std::optional<IgnoreList>, std::error_code> read_ignore_file(const std::filesystem::path& path,
                                                                           bool follow_links) {
  int fd = ::open(path.c_str(), open_flags(follow_links));
  if (fd < 0) return open_failed(follow_links);
  return read_open_file(fd);
}

std::expected<std::optional<IgnoreList>, std::error_code> read_ignore_file_at(int dir_fd, const char* name,
                                                                              bool follow_links) {
  int fd = ::openat(dir_fd, name, open_flags(follow_links));
  if (fd < 0) return open_failed(follow_links);
  return read_open_file(fd);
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
