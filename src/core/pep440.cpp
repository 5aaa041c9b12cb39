#include "core/pep440.hpp"

#include <array>
#include <utility>

#include "core/ascii.hpp"

namespace quillrake::core {

namespace {

bool is_separator(char c) {
  return c == '-' || c == '_' || c == '.';
}
// Python's notion of blank, which the reference reading strips around a version: ASCII blanks, the
// four information separators, and the Unicode spaces (here in their UTF-8 form).
bool is_ascii_blank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

constexpr std::array<std::string_view, 19> unicode_blanks{
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

std::string_view trim_blanks(std::string_view s) {
  auto blank_prefix = [](std::string_view t) -> std::size_t {
    if (is_ascii_blank(t.front())) return 1;
    for (std::string_view b : unicode_blanks)
      if (t.starts_with(b)) return b.size();
    return 0;
  };
  auto blank_suffix = [](std::string_view t) -> std::size_t {
    if (is_ascii_blank(t.back())) return 1;
    for (std::string_view b : unicode_blanks)
      if (t.ends_with(b)) return b.size();
    return 0;
  };
  for (std::size_t n = 0; !s.empty() && (n = blank_prefix(s)) != 0;) s.remove_prefix(n);
  for (std::size_t n = 0; !s.empty() && (n = blank_suffix(s)) != 0;) s.remove_suffix(n);
  return s;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  [[nodiscard]] std::expected<Pep440Version, std::string> version() {
    s_ = trim_blanks(s_);
    if (s_.empty()) return std::unexpected(std::string("empty version"));
    if (ascii_lower(s_[0]) == 'v') ++pos_;

    Pep440Version v;
    Natural first;
    if (!number(first)) return std::unexpected(failure("a release number"));
    if (peek() == '!') {
      ++pos_;
      v.epoch = first;
      if (!number(first)) return std::unexpected(failure("a release number after the epoch"));
    }
    // A release may have a million parts: its list is sized once, not regrown (and copied) as it fills.
    v.release.reserve(1 + release_parts_ahead());
    v.release.push_back(std::move(first));
    // The one loop that runs once per part of the release, over the text directly.
    const std::size_t size = s_.size();
    while (pos_ + 1 < size && s_[pos_] == '.' && is_digit(s_[pos_ + 1])) {
      const std::size_t start = ++pos_;
      while (pos_ < size && is_digit(s_[pos_])) ++pos_;
      v.release.push_back(Natural::from_digits(s_.substr(start, pos_ - start)));
    }

    // Each optional part consumes its leading separator only when its label follows. Taking the
    // longest spelling and all digits at once is never worse than a shorter choice: nothing that
    // may follow a part can begin with the letters or digits left behind.
    std::size_t save = pos_;
    skip_separator();
    if (auto kind = pre_label()) {
      skip_separator();
      v.pre = Pep440Version::Pre{*kind, optional_number()};
    } else {
      pos_ = save;
    }

    if (peek() == '-' && is_digit(peek(1))) {
      // The implicit post-release: "1.0-1" is 1.0.post1.
      ++pos_;
      v.post = optional_number();
    } else {
      save = pos_;
      skip_separator();
      if (word("post") || word("rev") || word("r")) {
        skip_separator();
        v.post = optional_number();
      } else {
        pos_ = save;
      }
    }

    save = pos_;
    skip_separator();
    if (word("dev")) {
      skip_separator();
      v.dev = optional_number();
    } else {
      pos_ = save;
    }

    if (peek() == '+') {
      ++pos_;
      if (!local_segment(v.local)) return std::unexpected(failure("a local version label"));
      while (is_separator(peek()) && is_ascii_alnum(peek(1))) {
        ++pos_;
        local_segment(v.local);
      }
    }
    if (pos_ != s_.size()) return std::unexpected(failure("the end of the version"));
    return v;
  }

 private:
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

  // The parts of the release that follow the current position: each "." before a digit, up to the first
  // character that belongs to no part.
  std::size_t release_parts_ahead() const {
    std::size_t parts = 0;
    for (std::size_t i = pos_; i + 1 < s_.size() && (s_[i] == '.' || is_digit(s_[i])); ++i)
      parts += s_[i] == '.' && is_digit(s_[i + 1]);
    return parts;
  }

  void skip_separator() {
    if (is_separator(peek())) ++pos_;
  }

  bool word(std::string_view w) {
    if (s_.size() - pos_ < w.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i)
      if (ascii_lower(s_[pos_ + i]) != w[i]) return false;
    pos_ += w.size();
    return true;
  }

  std::optional<Pep440Version::PreKind> pre_label() {
    using K = Pep440Version::PreKind;
    static constexpr std::array<std::pair<std::string_view, K>, 8> labels{{{"preview", K::Rc},
                                                                           {"alpha", K::Alpha},
                                                                           {"beta", K::Beta},
                                                                           {"pre", K::Rc},
                                                                           {"rc", K::Rc},
                                                                           {"a", K::Alpha},
                                                                           {"b", K::Beta},
                                                                           {"c", K::Rc}}};
    for (const auto& [text, kind] : labels)
      if (word(text)) return kind;
    return std::nullopt;
  }

  // Reads one or more digits; false when there are none.
  bool number(Natural& out) {
    if (!is_digit(peek())) return false;
    out = optional_number();
    return true;
  }

  // Reads any digits present; none reads as 0.
  Natural optional_number() {
    std::size_t start = pos_;
    while (is_digit(peek())) ++pos_;
    if (pos_ == start) return Natural();
    return Natural::from_digits(s_.substr(start, pos_ - start));
  }

  bool local_segment(std::vector<Pep440Version::LocalSegment>& out) {
    std::size_t start = pos_;
    bool numeric = true;
    while (is_ascii_alnum(peek())) {
      numeric = numeric && is_digit(peek());
      ++pos_;
    }
    if (pos_ == start) return false;
    Pep440Version::LocalSegment seg{numeric, {}};
    std::string_view raw = s_.substr(start, pos_ - start);
    if (numeric) {
      while (raw.size() > 1 && raw.front() == '0') raw.remove_prefix(1);
      seg.text = raw;
    } else {
      for (char c : raw) seg.text += ascii_lower(c);
    }
    out.push_back(std::move(seg));
    return true;
  }

  std::string failure(const char* expected) const {
    if (pos_ >= s_.size()) return std::string("expected ") + expected + " at the end of the version";
    return std::string("expected ") + expected + " at byte " + std::to_string(pos_ + 1);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// Ranks of the optional parts in the order PEP 440 gives them: a key (rank, number) per part.
using Key = std::pair<int, Natural>;

Key pre_key(const Pep440Version& v) {
  // A development release without pre- or post-release part sorts before every pre-release of the
  // same release (1.0.dev1 < 1.0a1); no pre-release at all sorts after them.
  if (!v.pre && !v.post && v.dev) return {-1, Natural()};
  if (!v.pre) return {3, Natural()};
  return {static_cast<int>(v.pre->kind), v.pre->number};
}
Key post_key(const Pep440Version& v) {
  return v.post ? Key{0, *v.post} : Key{-1, Natural()};
}
Key dev_key(const Pep440Version& v) {
  return v.dev ? Key{0, *v.dev} : Key{1, Natural()};
}

std::weak_ordering compare_local(const std::vector<Pep440Version::LocalSegment>& a,
                                 const std::vector<Pep440Version::LocalSegment>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    if (x.numeric != y.numeric) return x.numeric ? std::weak_ordering::greater : std::weak_ordering::less;
    std::strong_ordering c = std::strong_ordering::equal;
    // Numeric segments are stored without leading zeros: longer means greater.
    if (x.numeric) c = x.text.size() <=> y.text.size();
    if (c == 0) c = x.text.compare(y.text) <=> 0;
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::string Pep440Version::to_string() const {
  std::string out;
  if (!epoch.is_zero()) {
    epoch.append_to(out);
    out += '!';
  }
  for (std::size_t i = 0; i < release.size(); ++i) {
    if (i > 0) out += '.';
    release[i].append_to(out);
  }
  if (pre) {
    static constexpr std::array<std::string_view, 3> names{"a", "b", "rc"};
    out += names[static_cast<std::size_t>(pre->kind)];
    pre->number.append_to(out);
  }
  if (post) {
    out += ".post";
    post->append_to(out);
  }
  if (dev) {
    out += ".dev";
    dev->append_to(out);
  }
  for (std::size_t i = 0; i < local.size(); ++i) {
    out += i == 0 ? '+' : '.';
    out += local[i].text;
  }
  return out;
}

std::weak_ordering operator<=>(const Pep440Version& a, const Pep440Version& b) {
  if (auto c = a.epoch <=> b.epoch; c != 0) return c;
  static const Natural zero;
  std::size_t n = std::max(a.release.size(), b.release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Natural& x = i < a.release.size() ? a.release[i] : zero;
    const Natural& y = i < b.release.size() ? b.release[i] : zero;
    if (auto c = x <=> y; c != 0) return c;
  }
  if (auto c = pre_key(a) <=> pre_key(b); c != 0) return c;
  if (auto c = post_key(a) <=> post_key(b); c != 0) return c;
  if (auto c = dev_key(a) <=> dev_key(b); c != 0) return c;
  return compare_local(a.local, b.local);
}

std::expected<Pep440Version, std::string> parse_pep440(std::string_view text) {
  return Reader(text).version();
}

}  // namespace quillrake::core
