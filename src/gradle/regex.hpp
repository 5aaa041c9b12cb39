// The fixed patterns of the Gradle-side scanners, on PCRE2 with Unicode classes (`\w`, `\s`, `\b`)
// and the JIT. A pattern that does not compile is a bug of this program, never of the input.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillrake::gradle {

// One match: the byte range of every group, group 0 being the whole match; absent when the group
// took no part.
struct RegexMatch {
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;

  bool has(std::size_t group) const { return group < groups.size() && groups[group].has_value(); }
  std::size_t start(std::size_t group = 0) const { return groups[group]->first; }
  std::size_t end(std::size_t group = 0) const { return groups[group]->second; }
  std::string_view text(std::string_view subject, std::size_t group) const {
    if (!has(group)) return {};
    return subject.substr(groups[group]->first, groups[group]->second - groups[group]->first);
  }
};

class Regex {
 public:
  // Compiles or stops the process with "static parser regex".
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Every non-overlapping match from left to right. A subject that is not valid UTF-8 has none:
  // the engine may not look at it in Unicode mode.
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  std::optional<RegexMatch> find_first(std::string_view subject) const;
  // True when the whole subject matches.
  bool full_match(std::string_view subject) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A literal text as a pattern: every ASCII punctuation character gets a backslash.
std::string escape_regex_literal(std::string_view text);

}  // namespace quillrake::gradle
