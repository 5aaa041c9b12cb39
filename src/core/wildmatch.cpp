#include "core/wildmatch.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/ascii.hpp"

namespace quillrake::core {

namespace {

constexpr int kMatch = 0;
constexpr int kNoMatch = 1;
constexpr int kAbortAll = -1;
constexpr int kAbortToStarStar = -2;

// Character classes are ASCII-only: a byte above 0x7f is in none of them.
bool in_class(std::string_view name, unsigned char c, bool& known) {
  known = true;
  bool ascii = c < 0x80;
  bool upper = c >= 'A' && c <= 'Z';
  bool lower = c >= 'a' && c <= 'z';
  bool digit = is_digit(c);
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
  if (name == "xdigit") return is_hex_digit(c);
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

}  // namespace

bool is_glob_special(unsigned char c) {
  return c == '*' || c == '?' || c == '[' || c == '\\';
}

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  return WildMatcher(pattern, text, pathname).match() == kMatch;
}

}  // namespace quillrake::core
