#include "core/git_config.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "core/files.hpp"

namespace quillrake::core {

namespace {

// One pass over a config text, line by line: section headers, comments, and "key = value"
// assignments, read as git reads them, so far as a value's path can depend on it.
class ConfigScanner {
 public:
  explicit ConfigScanner(std::string_view text) : text_(text) {}

  std::optional<std::string> last_excludes_file() {
    std::optional<std::string> result;
    while (pos_ < text_.size()) {
      if (skip_blank_or_comment()) continue;
      if (text_[pos_] == '[') {
        read_section_header();
        continue;  // a key may follow on the same line
      }
      std::optional<std::string> key = read_key();
      if (!key) continue;
      std::string value = read_value();
      if (section_ == "core" && ascii_iequals(*key, "excludesfile")) result = std::move(value);
    }
    return result;
  }

 private:
  // The text as if it ended in a line break.
  char at(std::size_t k) const { return k < text_.size() ? text_[k] : '\n'; }

  void skip_to_line_end() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  }

  bool skip_blank_or_comment() {
    char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++pos_;
      return true;
    }
    if (c == '#' || c == ';') {
      skip_to_line_end();
      return true;
    }
    return false;
  }

  // "[name]" sets the section, lower-cased; a subsection ("[core \"x\"]", "[core.x]") is never
  // "core". An unclosed header ends every section.
  void read_section_header() {
    ++pos_;
    std::string name;
    bool subsection = false;
    while (pos_ < text_.size() && text_[pos_] != ']' && text_[pos_] != '\n') {
      char c = text_[pos_];
      if (c == '"' || c == ' ' || c == '\t' || c == '.') subsection = true;
      name += c;
      ++pos_;
    }
    if (at(pos_) != ']') {
      section_.clear();
      skip_to_line_end();
      return;
    }
    ++pos_;
    section_ = subsection ? std::string("\x01") : ascii_lower(name);
  }

  // The key and its "=", blanks between them allowed. A line that is no assignment (no key, or a
  // key without a value) is skipped: no path can come of it.
  std::optional<std::string> read_key() {
    std::string key;
    while (pos_ < text_.size() && (is_ascii_alnum(text_[pos_]) || text_[pos_] == '-')) key += text_[pos_++];
    if (!key.empty()) {
      while (at(pos_) == ' ' || at(pos_) == '\t') ++pos_;
      if (at(pos_) == '=') {
        ++pos_;
        return key;
      }
    }
    skip_to_line_end();
    return std::nullopt;
  }

  // The value up to its line's end or comment: quotes removed, escapes resolved, a backslash before
  // the line break continuing it, and blanks outside quotes dropped at both ends.
  std::string read_value() {
    std::string value;
    std::size_t trailing_blanks = 0;
    bool quoted = false;
    bool started = false;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') break;
      if (!quoted && (c == '#' || c == ';')) {
        skip_to_line_end();
        break;
      }
      if (!quoted && (c == ' ' || c == '\t')) {
        if (started) {
          value += c;
          ++trailing_blanks;
        }
        ++pos_;
        continue;
      }
      if (c == '\r' && at(pos_ + 1) == '\n') {
        ++pos_;
        continue;
      }
      trailing_blanks = 0;
      started = true;
      if (c == '"') {
        quoted = !quoted;
        ++pos_;
      } else if (c == '\\') {
        read_escape(value);
      } else {
        value += c;
        ++pos_;
      }
    }
    value.resize(value.size() - std::min(trailing_blanks, value.size()));
    return value;
  }

  // The backslash at the cursor and what it escapes.
  void read_escape(std::string& value) {
    char escaped = at(pos_ + 1);
    pos_ += 2;
    if (escaped == '\n') return;  // line continuation
    if (escaped == '\r' && at(pos_) == '\n') {
      ++pos_;
      return;
    }
    switch (escaped) {
      case 'n':
        value += '\n';
        break;
      case 't':
        value += '\t';
        break;
      case 'b':
        if (!value.empty()) value.pop_back();
        break;
      default:
        value += escaped;  // '\\' and '"'; git rejects the others, which keep their character here
        break;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string section_;  // lower-cased; "core" only when there is no subsection
};

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The last core.excludesFile of the config files that exist and can be read, in order.
std::optional<std::string> configured_excludes_file(const std::vector<std::filesystem::path>& configs) {
  std::optional<std::string> configured;
  for (const auto& file : configs) {
    if (auto text = read_file(file)) {
      if (auto v = git_config_excludes_file(*text)) configured = std::move(v);
    }
  }
  return configured;
}

}  // namespace

std::optional<std::string> git_config_excludes_file(std::string_view text) {
  return ConfigScanner(text).last_excludes_file();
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
  std::vector<std::filesystem::path> configs;
  if (xdg_git) configs.push_back(*xdg_git / "config");
  if (home) configs.push_back(std::filesystem::path(*home) / ".gitconfig");
  if (auto configured = configured_excludes_file(configs)) {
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
