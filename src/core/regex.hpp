// The one wrapper of PCRE2 for the fixed patterns of this program: UTF with Unicode classes
// (`\w`, `\s`, `\b`), the JIT, and byte offsets into the subject. A pattern that does not compile
// is a bug of this program, never of the input, and stops the process. A search the engine gives up
// on (match limit, JIT stack, memory) is an error the caller must report: the matches after that
// point are unknown, and dropping them silently would lose declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillrake::core {

// Byte range [first, second) of the whole match (index 0) and of each capture group; empty when
// the group took no part.
using RegexGroups = std::vector<std::optional<std::pair<std::size_t, std::size_t>>>;

struct RegexMatch {
  RegexGroups groups;

  const std::optional<std::pair<std::size_t, std::size_t>>& operator[](std::size_t group) const {
    return groups[group];
  }
  bool has(std::size_t group) const { return group < groups.size() && groups[group].has_value(); }
  std::size_t start(std::size_t group = 0) const { return groups[group]->first; }
  std::size_t end(std::size_t group = 0) const { return groups[group]->second; }
  // The bytes of a group; empty when it took no part.
  std::string_view text(std::string_view subject, std::size_t group) const {
    if (!has(group)) return {};
    return subject.substr(groups[group]->first, groups[group]->second - groups[group]->first);
  }
};

// The engine stopped a search; `message` is its own text ("match limit exceeded", ...).
struct RegexError {
  int code = 0;
  std::string message;
  friend bool operator==(const RegexError&, const RegexError&) = default;
};

struct RegexOptions {
  // `$` outside `(?m)` matches only at the very end, never before a final newline.
  bool dollar_end_only = false;
};

class Regex {
 public:
  // Compiles or stops the process with "static parser regex" and the reason.
  explicit Regex(std::string_view pattern, RegexOptions options = {});
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Every non-overlapping match from left to right. A subject that is not valid UTF-8 has none:
  // the engine may not look at it in Unicode mode. Safe to call from several threads at once.
  [[nodiscard]] std::expected<std::vector<RegexMatch>, RegexError> find_all(std::string_view subject) const;
  [[nodiscard]] std::expected<std::optional<RegexMatch>, RegexError> find_first(
      std::string_view subject) const;
  // True when the whole subject matches.
  [[nodiscard]] std::expected<bool, RegexError> full_match(std::string_view subject) const;
  // The match that starts exactly at `offset`, the one a left-to-right search finds there (`\b` and
  // look-behinds still see the text before it). For many offsets of one text: `subject` must be
  // valid UTF-8, checked once by the caller (`is_valid_utf8`), and `offset` a character boundary.
  [[nodiscard]] std::expected<std::optional<RegexMatch>, RegexError> match_at_in_valid_utf8(
      std::string_view subject, std::size_t offset) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Compiles `pattern` for this one call; with `first_only`, at most one match.
[[nodiscard]] std::expected<std::vector<RegexMatch>, RegexError> regex_find_all(std::string_view pattern,
                                                                                std::string_view subject,
                                                                                bool first_only = false);

// Lowers the engine's match limit for the searches of this thread while it lives, so that a test can
// make the engine give up on an ordinary text and follow the error to where it is reported.
class ScopedRegexMatchLimit {
 public:
  explicit ScopedRegexMatchLimit(std::uint32_t limit);
  ~ScopedRegexMatchLimit();
  ScopedRegexMatchLimit(const ScopedRegexMatchLimit&) = delete;
  ScopedRegexMatchLimit& operator=(const ScopedRegexMatchLimit&) = delete;

 private:
  std::uint32_t previous_;
};

// A literal text as a pattern: every ASCII punctuation character gets a backslash.
std::string escape_regex_literal(std::string_view text);

}  // namespace quillrake::core
