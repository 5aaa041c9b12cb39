#include "core/requirement_syntax.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ascii.hpp"
#include "core/natural.hpp"
#include "core/pep440.hpp"
#include "core/semver.hpp"
#include "core/white_space.hpp"

namespace quillrake::core {

namespace {

// ---- npm -------------------------------------------------------------------------------------
//
// npm's semver package reads a range by rewriting it step by step (hyphen ranges, blanks after
// operators, carets, tildes, x-ranges, stars) into plain comparators and then reading each of those
// as an operator and a version. The steps below follow it one by one, on the same texts, so that
// every odd corner of that reading ("vv1.2", "^ 1.2", "~> 1.2", "1.2+build") comes out alike.

constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;
// npm refuses a version longer than this, and no regular expression of it reads a longer run.
constexpr std::size_t kMaxLength = 256;
constexpr std::size_t kMaxBuildLength = kMaxLength - 6;

bool is_identifier_char(char c) {
  return is_ascii_alnum(c) || c == '-';
}

bool is_x(std::string_view part) {
  return part.empty() || part == "x" || part == "X" || part == "*";
}

std::string_view trim_spaces(std::string_view text) {
  return trim(text, " ");
}

// A range's text as the reading steps rewrite it. It starts as a view of the text it reads; a step
// that changes nothing leaves it so, a step that only drops bytes copies it the first time and then
// works in that copy, and a step that writes a new text replaces it. A range that fills a whole
// manifest is thus read without a copy, or held once beside its source, never once per step.
class WorkingText {
 public:
  explicit WorkingText(std::string_view text) : view_(text) {}
  WorkingText(const WorkingText&) = delete;
  WorkingText& operator=(const WorkingText&) = delete;

  std::string_view view() const { return view_; }

  // `part` is a piece of view().
  void narrow(std::string_view part) {
    if (writable_ != nullptr) writable_ += part.data() - view_.data();
    view_ = part;
  }

  void replace(std::string text) {
    owned_ = std::move(text);
    view_ = owned_;
    writable_ = owned_.data();
  }

  // `step(text, keep)` calls `keep(from, to)` for each run of bytes of `text` that stays, in order and
  // without overlap, and reads no byte before `to` once it has called it: the runs are moved down in
  // place.
  template <class Step>
  void drop(Step step) {
    const std::string_view source = view_;
    std::size_t size = 0;
    bool copied = false;
    step(source, [&](std::size_t from, std::size_t to) {
      if (from == to) return;
      if (from == size && !copied) {
        size = to;
        return;
      }
      if (writable_ == nullptr && !copied) {
        owned_.reserve(source.size());
        owned_.assign(source.substr(0, size));
        copied = true;
      }
      if (copied) {
        owned_.append(source.substr(from, to - from));
      } else {
        std::char_traits<char>::move(writable_ + size, source.data() + from, to - from);
      }
      size += to - from;
    });
    if (copied) {
      view_ = owned_;
      writable_ = owned_.data();
    } else {
      view_ = std::string_view(view_.data(), size);
    }
  }

 private:
  std::string owned_;
  std::string_view view_;
  // The first byte of view_ where those bytes are ours to overwrite.
  char* writable_ = nullptr;
};

// A number plus one, as JavaScript computes "+M + 1": exact below 2^53, and beyond it a number the
// version reading refuses anyway.
std::string plus_one(std::string_view digits) {
  return Natural::from_digits(digits).next().text();
}

// The run of "v", "=" and blanks that may lead a version.
bool is_version_prefix(char c) {
  return c == 'v' || c == '=' || c == ' ';
}

// "1", "1.2", "1.x", "1.2.3-rc.1+b": the x-range of npm's strict grammar, matched as a whole.
struct XRange {
  std::string_view major, minor, patch, pre;
  bool has_patch = false;
};

// One x-range part ("0", a number without leading zero, "x", "X" or "*") at `i`; its end, or
// nothing.
std::optional<std::size_t> x_part(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::nullopt;
  char c = s[i];
  if (c == 'x' || c == 'X' || c == '*' || c == '0') return i + 1;
  if (c < '1' || c > '9') return std::nullopt;
  std::size_t end = i + 1;
  while (end < s.size() && is_digit(s[end]) && end - i <= kMaxLength) ++end;
  return end;
}

// Dot-separated identifiers up to the end of `s` (no other byte may follow), each non-empty;
// pre-release ones that are all digits have no leading zero.
bool identifier_list(std::string_view s, bool pre) {
  for (std::string_view id : split(s, ".")) {
    if (id.empty() || id.size() > kMaxBuildLength) return false;
    bool numeric = true;
    for (char c : id) {
      if (!is_identifier_char(c)) return false;
      numeric = numeric && is_digit(c);
    }
    if (pre && numeric && id.size() > 1 && id.front() == '0') return false;
  }
  return true;
}

// The pre-release and build parts from `i` to the end: "-pre", "+build", both, or nothing.
bool pre_and_build(std::string_view s, std::size_t i, std::string_view& pre) {
  std::size_t plus = s.find('+', i);
  std::string_view before = s.substr(i, plus == std::string_view::npos ? plus : plus - i);
  if (!before.empty()) {
    if (before.front() != '-' || !identifier_list(before.substr(1), true)) return false;
    pre = before.substr(1);
  }
  return plus == std::string_view::npos || identifier_list(s.substr(plus + 1), false);
}

// The whole of `s` as an x-range, after a run of "v", "=" and blanks where `prefixed`.
std::optional<XRange> match_x_range(std::string_view s, bool prefixed = true) {
  std::size_t i = 0;
  while (prefixed && i < s.size() && is_version_prefix(s[i])) ++i;
  XRange r;
  auto end = x_part(s, i);
  if (!end) return std::nullopt;
  r.major = s.substr(i, *end - i);
  i = *end;
  if (i == s.size()) return r;
  if (s[i] != '.' || !(end = x_part(s, i + 1))) return std::nullopt;
  r.minor = s.substr(i + 1, *end - i - 1);
  i = *end;
  if (i == s.size()) return r;
  if (s[i] != '.' || !(end = x_part(s, i + 1))) return std::nullopt;
  r.has_patch = true;
  r.patch = s.substr(i + 1, *end - i - 1);
  if (!pre_and_build(s, *end, r.pre)) return std::nullopt;
  return r;
}

// "[<>]?=?": the operator of a comparator, as long as it is.
std::string_view leading_gtlt(std::string_view s) {
  std::size_t n = 0;
  if (n < s.size() && (s[n] == '<' || s[n] == '>')) ++n;
  if (n < s.size() && s[n] == '=') ++n;
  return s.substr(0, n);
}

void append(std::string& out, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) out += p;
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  append(out, parts);
  return out;
}

// Build metadata anywhere in the text carries no meaning in a range: npm drops it first.
template <class Keep>
void strip_build_metadata(std::string_view s, Keep keep) {
  std::size_t copy_from = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '+' || i + 1 >= s.size() || !is_identifier_char(s[i + 1])) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < s.size() && is_identifier_char(s[j])) ++j;
    while (j + 1 < s.size() && s[j] == '.' && is_identifier_char(s[j + 1])) {
      ++j;
      while (j < s.size() && is_identifier_char(s[j])) ++j;
    }
    keep(copy_from, i);
    copy_from = i = j;
  }
  keep(copy_from, s.size());
}

// "1.2.3 - 2.3": both ends inclusive, a partial upper end covering its line.
std::optional<std::string> hyphen_range(std::string_view s) {
  // The lower end is all the text before the " - ". Past its run of "v", "=" and blanks an x-range
  // holds no blank, so the first blank after that run is the only place where a " - " can follow a
  // whole lower end: trying every " - " in turn would read the text again for each of them.
  std::size_t lead = 0;
  while (lead < s.size() && is_version_prefix(s[lead])) ++lead;
  const std::size_t at = s.find(' ', lead);
  if (at == std::string_view::npos || s.substr(at, 3) != " - ") return std::nullopt;
  std::string_view from_text = s.substr(0, at), to_text = s.substr(at + 3);
  auto from = match_x_range(from_text);
  auto to = match_x_range(to_text);
  if (!from || !to) return std::nullopt;
  // Both ends go straight into the one text they make: each may be as long as the range.
  std::string out;
  out.reserve(s.size() + 8);
  if (is_x(from->major)) {
  } else if (is_x(from->minor)) {
    append(out, {">=", from->major, ".0.0"});
  } else if (is_x(from->patch)) {
    append(out, {">=", from->major, ".", from->minor, ".0"});
  } else {
    append(out, {">=", from_text});
  }
  out += ' ';
  if (is_x(to->major)) {
  } else if (is_x(to->minor)) {
    append(out, {"<", plus_one(to->major), ".0.0-0"});
  } else if (is_x(to->patch)) {
    append(out, {"<", to->major, ".", plus_one(to->minor), ".0-0"});
  } else if (!to->pre.empty()) {
    append(out, {"<=", to->major, ".", to->minor, ".", to->patch, "-", to->pre});
  } else {
    append(out, {"<=", to_text});
  }
  const std::string_view kept = trim_spaces(out);
  const std::size_t first = kept.data() - out.data(), size = kept.size();
  out.erase(first + size);
  out.erase(0, first);
  return out;
}

// ---- the blank after an operator ("> 1.2.3" is ">1.2.3"), exactly where npm removes it ----------

bool is_version_start(char c) {
  return is_digit(c) || c == 'x' || c == 'X' || c == '*';
}

// The end of the run of digits at `start`, read no further than `limit` digits: a scan that went to
// the end of a long run each time would make the whole reading quadratic in it.
std::size_t digits_end(std::string_view s, std::size_t start, std::size_t limit) {
  std::size_t end = start;
  const std::size_t stop = std::min(s.size(), start + limit);
  while (end < stop && is_digit(s[end])) ++end;
  return end;
}

std::size_t number_end(std::string_view s, std::size_t start, bool loose) {
  if (start >= s.size() || !is_digit(s[start])) return start;
  if (!loose && s[start] == '0') return start + 1;
  return digits_end(s, start, loose ? kMaxLength : kMaxLength + 1);
}

std::size_t pre_identifier_end(std::string_view s, std::size_t start, bool loose) {
  std::size_t digits = digits_end(s, start, kMaxLength);
  if (digits < s.size() && (is_ascii_alpha(s[digits]) || s[digits] == '-')) {
    std::size_t end = digits + 1;
    std::size_t limit = end + kMaxBuildLength;
    while (end < limit && end < s.size() && is_identifier_char(s[end])) ++end;
    return end;
  }
  return number_end(s, start, loose);
}

std::size_t pre_end(std::string_view s, std::size_t start, bool loose) {
  bool hyphen = start < s.size() && s[start] == '-';
  if (!loose && !hyphen) return start;
  std::size_t id_start = start + (hyphen ? 1 : 0);
  std::size_t end = pre_identifier_end(s, id_start, loose);
  if (end == id_start) {
    if (!loose || !hyphen) return start;
    end = pre_identifier_end(s, start, loose);
  }
  while (end < s.size() && s[end] == '.') {
    std::size_t next = pre_identifier_end(s, end + 1, loose);
    if (next == end + 1) break;
    end = next;
  }
  return end;
}

std::size_t build_identifier_end(std::string_view s, std::size_t start) {
  std::size_t end = start;
  while (end - start < kMaxBuildLength && end < s.size() && is_identifier_char(s[end])) ++end;
  return end;
}

std::size_t build_end(std::string_view s, std::size_t start) {
  if (start >= s.size() || s[start] != '+') return start;
  std::size_t end = build_identifier_end(s, start + 1);
  if (end == start + 1) return start;
  while (end < s.size() && s[end] == '.') {
    std::size_t next = build_identifier_end(s, end + 1);
    if (next == end + 1) break;
    end = next;
  }
  return end;
}

std::size_t loose_full_version_end(std::string_view s, std::size_t start) {
  std::size_t end = start;
  for (int component = 0; component < 3; ++component) {
    std::size_t next = number_end(s, end, true);
    if (next == end) return start;
    end = next;
    if (component < 2) {
      if (end >= s.size() || s[end] != '.') return start;
      ++end;
    }
  }
  return build_end(s, pre_end(s, end, true));
}

std::size_t partial_component_end(std::string_view s, std::size_t start) {
  if (start < s.size() && is_digit(s[start])) return number_end(s, start, false);
  return start < s.size() && is_version_start(s[start]) ? start + 1 : start;
}

std::size_t partial_version_end(std::string_view s, std::size_t start) {
  std::size_t end = partial_component_end(s, start);
  for (int component = 0; component < 2; ++component) {
    if (end >= s.size() || s[end] != '.') return end;
    std::size_t next = partial_component_end(s, end + 1);
    if (next == end + 1) return end;
    end = next;
  }
  return build_end(s, pre_end(s, end, false));
}

std::size_t version_end(std::string_view s, std::size_t start) {
  std::size_t full = loose_full_version_end(s, start);
  return full != start ? full : partial_version_end(s, start);
}

template <class Keep>
void trim_comparator_blanks(std::string_view s, Keep keep) {
  std::size_t copy_from = 0;
  std::size_t cursor = 0;
  while (cursor < s.size()) {
    const std::size_t match_start = cursor;
    if (s[cursor] == '<' || s[cursor] == '>') {
      ++cursor;
    } else if (!is_version_prefix(s[cursor]) && !is_version_start(s[cursor])) {
      ++cursor;
      continue;
    }
    while (cursor < s.size() && is_version_prefix(s[cursor])) ++cursor;
    if (cursor >= s.size() || !is_version_start(s[cursor])) continue;

    std::size_t position = match_start;
    if (position < s.size() && s[position] == ' ') ++position;
    if (position < s.size() && (s[position] == '<' || s[position] == '>')) ++position;
    if (position < s.size() && s[position] == '=') ++position;
    if (position < s.size() && s[position] == ' ') {
      // The blank lies before `cursor`, where the reading goes on.
      keep(copy_from, position);
      copy_from = position + 1;
    }
    cursor = version_end(s, cursor);
  }
  keep(copy_from, s.size());
}

// "~ 1.2" and "~> 1.2" are "~1.2" (the ">" goes too); "^ 1.2" is "^1.2".
template <class Keep>
void join_lone_operators(std::string_view s, Keep keep) {
  std::size_t copy_from = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t drop = 0;
    if (s[i] == '~' && i + 2 < s.size() && s[i + 1] == '>' && s[i + 2] == ' ') {
      drop = 2;
    } else if ((s[i] == '~' || s[i] == '^') && i + 1 < s.size() && s[i + 1] == ' ') {
      drop = 1;
    }
    if (drop == 0) {
      ++i;
      continue;
    }
    keep(copy_from, i + 1);
    copy_from = i + 1 + drop;
    i = copy_from;
  }
  keep(copy_from, s.size());
}

// ---- one comparator at a time -----------------------------------------------------------------

// Each word of the text through `f`, which gives nothing for a word it leaves as it is: a text whose
// words all stay is not copied.
template <class F>
void map_words(WorkingText& text, F f) {
  const std::string_view s = trim_spaces(text.view());
  std::optional<std::string> out;
  for (std::string_view w : split(s, " ")) {
    std::optional<std::string> mapped = f(w);
    if (out) {
      *out += ' ';
    } else if (mapped) {
      // The words before this one stay, with the blank after them.
      out.emplace(s.substr(0, w.data() - s.data()));
    } else {
      continue;
    }
    *out += mapped ? std::string_view(*mapped) : w;
  }
  if (out) {
    text.replace(std::move(*out));
  } else {
    text.narrow(s);
  }
}

std::optional<std::string> caret(std::string_view word) {
  if (!word.starts_with('^')) return std::nullopt;
  auto r = match_x_range(word.substr(1));
  if (!r) return std::nullopt;
  const std::string_view M = r->major, m = r->minor, p = r->patch;
  const std::string pre = r->pre.empty() ? std::string() : join({"-", r->pre});
  if (is_x(M)) return std::string();
  if (is_x(m)) return join({">=", M, ".0.0 <", plus_one(M), ".0.0-0"});
  if (is_x(p)) {
    if (M == "0") return join({">=", M, ".", m, ".0 <", M, ".", plus_one(m), ".0-0"});
    return join({">=", M, ".", m, ".0 <", plus_one(M), ".0.0-0"});
  }
  std::string low = join({">=", M, ".", m, ".", p, pre});
  if (M == "0") {
    if (m == "0") return join({low, " <", M, ".", m, ".", plus_one(p), "-0"});
    return join({low, " <", M, ".", plus_one(m), ".0-0"});
  }
  return join({low, " <", plus_one(M), ".0.0-0"});
}

std::optional<std::string> tilde(std::string_view word) {
  if (!word.starts_with('~')) return std::nullopt;
  std::string_view rest = word.substr(1);
  if (rest.starts_with('>')) rest.remove_prefix(1);
  auto r = match_x_range(rest);
  if (!r) return std::nullopt;
  const std::string_view M = r->major, m = r->minor, p = r->patch;
  if (is_x(M)) return std::string();
  if (is_x(m)) return join({">=", M, ".0.0 <", plus_one(M), ".0.0-0"});
  if (is_x(p)) return join({">=", M, ".", m, ".0 <", M, ".", plus_one(m), ".0-0"});
  std::string pre = r->pre.empty() ? std::string() : join({"-", r->pre});
  return join({">=", M, ".", m, ".", p, pre, " <", M, ".", plus_one(m), ".0-0"});
}

std::optional<std::string> x_range(std::string_view word) {
  std::string_view gtlt_text = leading_gtlt(word);
  std::string_view rest = word.substr(gtlt_text.size());
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  auto r = match_x_range(rest);
  if (!r) return std::nullopt;
  std::string M(r->major), m(r->minor), p(r->patch);
  if ((is_x(M) && !is_x(m)) || (is_x(m) && r->has_patch && !is_x(p))) return std::nullopt;
  const bool xM = is_x(M);
  const bool xm = xM || is_x(m);
  const bool any_x = xm || is_x(p);
  std::string gtlt(gtlt_text);
  if (gtlt == "=" && any_x) gtlt.clear();
  if (xM) return std::string(gtlt == ">" || gtlt == "<" ? "<0.0.0-0" : "*");
  if (!gtlt.empty() && any_x) {
    if (xm) m = "0";
    p = "0";
    if (gtlt == ">") {
      gtlt = ">=";
      if (xm) {
        M = plus_one(M);
        m = "0";
      } else {
        m = plus_one(m);
      }
    } else if (gtlt == "<=") {
      gtlt = "<";
      if (xm) {
        M = plus_one(M);
      } else {
        m = plus_one(m);
      }
    }
    return join({gtlt, M, ".", m, ".", p, gtlt == "<" ? "-0" : ""});
  }
  if (xm) return join({">=", M, ".0.0 <", plus_one(M), ".0.0-0"});
  if (any_x) return join({">=", M, ".", m, ".0 <", M, ".", plus_one(m), ".0-0"});
  return std::nullopt;
}

bool within_safe_integer(std::string_view digits) {
  if (digits.size() > 16) return false;
  std::uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value <= kMaxSafeInteger;
}

// The last step: an operator and a complete version, or nothing at all.
bool is_comparator(std::string_view comparator) {
  comparator = trim_spaces(comparator);
  if (comparator.empty()) return true;
  std::string_view version = comparator.substr(leading_gtlt(comparator).size());
  if (version.starts_with(' ')) version.remove_prefix(1);
  if (version.size() > kMaxLength) return false;
  std::string_view full = version.starts_with('v') ? version.substr(1) : version;
  auto r = match_x_range(full, false);
  if (!r || !r->has_patch) return false;
  for (std::string_view part : {r->major, r->minor, r->patch}) {
    if (is_x(part) || !within_safe_integer(part)) return false;
  }
  return true;
}

// The first "*" (with an operator and a blank before it) goes: a star admits anything.
template <class Keep>
void without_first_star(std::string_view s, Keep keep) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::size_t j = i;
    if (j < s.size() && (s[j] == '<' || s[j] == '>')) ++j;
    if (j < s.size() && s[j] == '=') ++j;
    if (j < s.size() && s[j] == ' ') ++j;
    if (j < s.size() && s[j] == '*') {
      keep(0, i);
      keep(j + 1, s.size());
      return;
    }
  }
  keep(0, s.size());
}

// Whether one word of a range stands for comparators that each read whole, once its carets, tildes,
// x-ranges and first star are rewritten; `sink(comparator)` hears each of them as it is read, and
// refuses it by returning false.
template <class Sink>
bool read_comparator_word(std::string_view word, Sink& sink) {
  WorkingText text(word);
  map_words(text, caret);
  map_words(text, tilde);
  map_words(text, x_range);
  text.narrow(trim_spaces(text.view()));
  text.drop([](std::string_view s, auto keep) { without_first_star(s, keep); });
  for (std::string_view comparator : split(text.view(), " ")) {
    if (!is_comparator(comparator)) return false;
    if (!sink(trim_spaces(comparator))) return false;
  }
  return true;
}

template <class Sink>
bool read_npm_comparator_set(std::string_view set, Sink& sink) {
  // One step at a time on one working text, and each word's comparators checked as they are made.
  WorkingText text(set);
  text.drop([](std::string_view s, auto keep) { strip_build_metadata(s, keep); });
  if (auto hyphen = hyphen_range(text.view())) text.replace(std::move(*hyphen));
  text.drop([](std::string_view s, auto keep) { trim_comparator_blanks(s, keep); });
  text.drop([](std::string_view s, auto keep) { join_lone_operators(s, keep); });
  for (std::string_view word : split(text.view(), " ")) {
    if (!read_comparator_word(word, sink)) return false;
  }
  return true;
}

// Each alternative of a range through `read_set(set)`, blanks collapsed as npm collapses them.
template <class ReadSet>
bool read_npm_range(std::string_view text, ReadSet read_set) {
  std::string collapsed;
  if (has_npm_blanks_to_collapse(text)) {
    collapsed = collapse_npm_blanks(text);
    text = collapsed;
  }
  for (std::string_view set : split(text, "||")) {
    if (!read_set(trim_spaces(set))) return false;
  }
  return true;
}

// ---- Cargo -----------------------------------------------------------------------------------

struct CargoReader {
  std::string_view s;
  std::size_t i = 0;

  char peek() const { return i < s.size() ? s[i] : '\0'; }
  void skip_spaces() {
    while (peek() == ' ') ++i;
  }
  bool wildcard() {
    if (peek() == '*' || peek() == 'x' || peek() == 'X') {
      ++i;
      return true;
    }
    return false;
  }
  // Digits without a leading zero, within 64 bits.
  bool number() {
    std::size_t start = i;
    std::uint64_t value = 0;
    while (is_digit(peek())) {
      if (value == 0 && i > start) return false;
      auto d = static_cast<std::uint64_t>(peek() - '0');
      if (value > (UINT64_MAX - d) / 10) return false;
      value = value * 10 + d;
      ++i;
    }
    return i > start;
  }
  bool identifiers(bool pre) {
    std::size_t start = i;
    while (is_identifier_char(peek()) || peek() == '.') ++i;
    return identifier_list(s.substr(start, i - start), pre);
  }
  bool comparator() {
    if (peek() == '>' || peek() == '<') {
      ++i;
      if (peek() == '=') ++i;
    } else if (peek() == '=' || peek() == '~' || peek() == '^') {
      ++i;
    }
    skip_spaces();
    if (!number()) return false;
    bool has_wildcard = false, has_patch = false;
    if (peek() == '.') {
      ++i;
      has_wildcard = wildcard();
      if (!has_wildcard && !number()) return false;
    }
    if (peek() == '.') {
      ++i;
      if (!wildcard()) {
        if (has_wildcard || !number()) return false;
        has_patch = true;
      }
    }
    if (has_patch && peek() == '-') {
      ++i;
      if (!identifiers(true)) return false;
    }
    if (has_patch && peek() == '+') {
      ++i;
      if (!identifiers(false)) return false;
    }
    skip_spaces();
    return true;
  }
};

// ---- PEP 440 ---------------------------------------------------------------------------------

// The operators of PEP 440 specifiers, which PEP 508 markers compare with too.
constexpr std::array<std::string_view, 8> kPep440Operators = {"===", "~=", "==", "!=", "<=", ">=", "<", ">"};

// "^", "~", "=" and "<>" are Poetry's. PEP 440's "===" is none of Poetry's.
constexpr std::array<std::string_view, 11> kPoetryOperators = {"~=", "==", "!=", "<=", ">=", "<>",
                                                               "<",  ">",  "^",  "~",  "="};

// A clause of a Poetry constraint: any of its operators, or none, before a PEP 440 version; "==" and
// "!=" also before a version ending in ".*". Poetry reads "~=1" and a local label after any operator.
bool is_poetry_clause(std::string_view clause) {
  clause = trim(clause);
  const std::string_view op = longest_prefix(clause, kPoetryOperators);
  std::string_view version = trim(clause.substr(op.size()));
  if ((op == "==" || op == "!=") && version.ends_with(".*")) version.remove_suffix(2);
  return parse_pep440(version).has_value();
}

// A clause of a PEP 508 string, as Python's `packaging` reads it: one of its eight operators before
// a clause as requirement_admits reads it. Between the operator and the version any blank Python
// knows may stand; around the clause (before a comma, after one, at the ends) only spaces and tabs,
// and none before ".*": "pa>=1.0\u00a0,<3" and "pa>=1.0\u001c" are no requirements. "===" compares
// any text in Python; here it must name a version, so that a string-equality pin to a text that is
// no version is never moved.
bool is_pep508_clause(std::string_view clause) {
  clause = trim(clause, " \t");
  if (ends_in_python_blank(clause)) return false;
  const std::string_view op = longest_prefix(clause, kPep440Operators);
  if (op.empty()) return false;
  const std::string_view version = trim(clause.substr(op.size()));
  if (op == "===") return parse_pep440(version).has_value();
  if (version.ends_with(".*") && trim(version.substr(0, version.size() - 2)).size() != version.size() - 2)
    return false;
  return reads_as_pep440_clause(clause);
}

// Poetry's series and wildcards: "*", "x", "1.*", "1.2.x", "==1.*", "!=1.2.*".
bool is_poetry_series(std::string_view clause) {
  if (clause.starts_with("==") || clause.starts_with("!=")) clause.remove_prefix(2);
  clause = trim(clause);
  if (clause.starts_with('v')) clause.remove_prefix(1);
  bool wild = false;
  for (std::string_view part : split(clause, ".")) {
    bool star = part == "*" || part == "x" || part == "X";
    if (part.empty() || (wild && !star)) return false;
    if (!star && !std::ranges::all_of(part, is_digit)) return false;
    wild = wild || star;
  }
  return wild;
}

// ---- PEP 508 environment markers ---------------------------------------------------------
//
// As Python's `packaging` reads the text after ";": atoms ("var op var", or a marker in
// parentheses) joined by "and" / "or", blanks being spaces and tabs. A quoted string is then
// evaluated as a Python string literal, which refuses what the tokens alone would let through.

constexpr std::array<std::string_view, 18> kMarkerVariables = {"python_version",
                                                               "python_full_version",
                                                               "os_name",
                                                               "os.name",
                                                               "sys_platform",
                                                               "sys.platform",
                                                               "platform_release",
                                                               "platform_system",
                                                               "platform_version",
                                                               "platform.version",
                                                               "platform_machine",
                                                               "platform.machine",
                                                               "python_implementation",
                                                               "platform_python_implementation",
                                                               "platform.python_implementation",
                                                               "implementation_name",
                                                               "implementation_version",
                                                               "extra"};

// Word characters as Python's "\b" sees them; any byte of a multi-byte character counts, since no
// character beyond ASCII may stand next to a marker's words anyway.
bool is_marker_word_char(char c) {
  return is_ascii_alnum(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool has_hex_digits(std::string_view s, std::size_t at, std::size_t count) {
  if (s.size() - at < count) return false;
  return std::ranges::all_of(s.substr(at, count), is_hex_digit);
}

// The inside of a quoted string as a Python string literal: no NUL, no line end but after a
// backslash, every escape complete, and no backslash before the closing quote.
bool is_python_string_body(std::string_view body) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\0' || c == '\n' || c == '\r') return false;
    if (c != '\\') continue;
    if (++i == body.size()) return false;
    const char e = body[i];
    if (e == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
      ++i;
    } else if (e == 'x' || e == 'u') {
      const std::size_t n = e == 'x' ? 2 : 4;
      if (!has_hex_digits(body, i + 1, n)) return false;
      i += n;
    } else if (e == 'U') {
      std::uint32_t code = 0;
      if (!has_hex_digits(body, i + 1, 8)) return false;
      std::from_chars(body.data() + i + 1, body.data() + i + 9, code, 16);
      if (code > 0x10FFFF) return false;
      i += 8;
    } else if (e == 'N') {
      if (i + 1 >= body.size() || body[i + 1] != '{') return false;
      const std::size_t close = body.find('}', i + 2);
      if (close == std::string_view::npos || close == i + 2) return false;
      i = close;
    } else if (e == '\0') {
      return false;
    }
  }
  return true;
}

struct MarkerReader {
  std::string_view s;
  std::size_t i = 0;

  void skip_blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  std::string_view word() {
    std::size_t start = i;
    while (i < s.size() && (is_marker_word_char(s[i]) || s[i] == '.')) ++i;
    return s.substr(start, i - start);
  }
  // A variable or a quoted string.
  bool value() {
    if (i < s.size() && (s[i] == '\'' || s[i] == '"')) {
      const std::size_t close = s.find(s[i], i + 1);
      if (close == std::string_view::npos || !is_python_string_body(s.substr(i + 1, close - i - 1)))
        return false;
      i = close + 1;
      return true;
    }
    return std::ranges::find(kMarkerVariables, word()) != kMarkerVariables.end();
  }
  bool op() {
    if (const std::string_view o = longest_prefix(s.substr(i), kPep440Operators); !o.empty()) {
      i += o.size();
      return true;
    }
    const std::string_view w = word();
    if (w == "in") return true;
    if (w != "not" || i >= s.size() || (s[i] != ' ' && s[i] != '\t')) return false;
    skip_blanks();
    return word() == "in";
  }
  bool item() {
    if (!value()) return false;
    skip_blanks();
    if (!op()) return false;
    skip_blanks();
    return value();
  }
};

}  // namespace

bool is_npm_range(std::string_view text) {
  return read_npm_range(text, [](std::string_view set) {
    auto take = [](std::string_view) { return true; };
    return read_npm_comparator_set(set, take);
  });
}

bool read_npm_range_comparators(std::string_view text, NpmComparatorReader& reader) {
  return read_npm_range(text, [&](std::string_view set) {
    if (!reader.begin_set(set)) return true;
    auto hear = [&](std::string_view comparator) { return reader.comparator(comparator); };
    if (!read_npm_comparator_set(set, hear)) return false;
    reader.end_set();
    return true;
  });
}

bool is_cargo_requirement(std::string_view text) {
  CargoReader r{text};
  r.skip_spaces();
  if (r.wildcard()) {
    r.skip_spaces();
    return r.i == text.size();
  }
  // Cargo's reader stops at 32 comparators.
  for (int count = 1; count <= 32; ++count) {
    if (!r.comparator()) return false;
    if (r.i == text.size()) return true;
    if (r.peek() != ',') return false;
    ++r.i;
    r.skip_spaces();
  }
  return false;
}

bool is_pep440_requirement(std::string_view text) {
  // Python reads everything after "===" up to a blank as the text it compares, commas included.
  if (text.find(',') != std::string_view::npos && text.find("===") != std::string_view::npos) return false;
  bool first = true;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view clause = text.substr(0, comma);
    const bool last = comma == std::string_view::npos;
    // Python's reading takes one comma after the last clause ("==1.4.0,"), and no other empty one.
    if (last && !first && trim(clause).empty()) return true;
    if (!is_pep508_clause(clause)) return false;
    if (last) return true;
    text.remove_prefix(comma + 1);
    first = false;
  }
}

// An operator standing alone (">= 1.2") belongs to the version after it.
bool is_poetry_constraint(std::string_view text) {
  for (std::string_view bars : split(text, "||")) {
    for (std::string_view alternative : split(bars, "|")) {
      std::string pending;
      bool any = false;
      for (std::string_view comma : split(alternative, ",")) {
        for (std::string_view token : split(trim(comma), " ")) {
          if (token.empty()) continue;
          pending += token;
          // What is pending holds operators alone, so the token decides whether more are to come.
          if (token.find_first_not_of("<>=!~^") == std::string_view::npos) continue;
          if (!is_poetry_clause(pending) && !is_poetry_series(pending)) return false;
          pending.clear();
          any = true;
        }
      }
      if (!pending.empty() || !any) return false;
    }
  }
  return true;
}

// Atoms and joins alternate; parentheses only count, so that nesting costs no stack.
bool is_pep508_marker(std::string_view text) {
  MarkerReader r{text};
  std::size_t open = 0;
  for (;;) {
    r.skip_blanks();
    if (r.i < text.size() && text[r.i] == '(') {
      ++open;
      ++r.i;
      continue;
    }
    if (!r.item()) return false;
    for (;;) {
      r.skip_blanks();
      if (r.i == text.size()) return open == 0;
      if (text[r.i] != ')' || open == 0) break;
      --open;
      ++r.i;
    }
    const std::string_view join = r.word();
    if (join != "and" && join != "or") return false;
  }
}

bool is_readable_requirement(std::string_view text, RequirementGrammar grammar) {
  switch (grammar) {
    case RequirementGrammar::Npm:
      return is_npm_range(text);
    case RequirementGrammar::Cargo:
      return is_cargo_requirement(text);
    case RequirementGrammar::Pep440:
      return is_pep440_requirement(text);
    case RequirementGrammar::Poetry:
      // Poetry strips the whole constraint as Python strips a string.
      return is_poetry_constraint(trim_unicode_white_space(text));
  }
  return false;
}

}  // namespace quillrake::core
