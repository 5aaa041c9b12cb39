/*
 * Parses, prints and orders semantic versions. A Reader walks the text once with a forward-only
 * cursor: major, minor and patch numbers separated by dots, then optional '-' pre-release and '+'
 * build identifiers, returning the first error as text. parse_semver runs it on the exact text.
 * parse_npm_version first bounds the length in UTF-16 units, trims JavaScript blanks and one
 * leading 'v', and caps each number at 2^53 - 1. Ordering compares the three numbers, then
 * pre-release lists through compare_identifier_lists; operator<=> then breaks ties on build
 * metadata the same way.
 */
#include "core/semver.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/ascii.hpp"

namespace quillrake::core {

namespace {

// Letters, digits and the hyphen only, so a dot or a '+' ends a run; that is how identifiers()
// finds the end of each segment and of the whole pre-release part.
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// An empty text counts as not numeric, so it takes the byte comparison in
// compare_identifier_lists.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// Shows one offending byte; text from outside may be anything, so non-printing bytes go in hex.
std::string describe_char(char c) {
  // Printable ASCII other than the space is shown quoted. A space, a control byte or any byte of
  // 0x80 and above is shown as two lowercase hex digits, e.g. a tab gives "byte 0x09".
  auto b = static_cast<unsigned char>(c);
  if (b >= 0x21 && b <= 0x7E) return std::string("'") + c + "'";
  static constexpr char hex[] = "0123456789abcdef";
  return std::string("byte 0x") + hex[b >> 4] + hex[b & 0xF];
}

// Decimal digits with leading zeros removed, compared by length and then bytewise, give numeric
// order without any limit on the size of the number.
std::strong_ordering compare_numeric_text(std::string_view a, std::string_view b) {
  // Stops one short of the end, so at least the last digit stays: "000" strips to "0", not to
  // empty, and then compares equal to "0".
  auto strip = [](std::string_view s) {
    std::size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
  };
  std::string_view sa = strip(a), sb = strip(b);
  // A longer stripped text is the larger number: "007" against "10" compares "7" with "10", and
  // length 1 < 2 gives less. Equal lengths fall to a bytewise compare, which for digits is numeric
  // order.
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  if (auto c = sa.compare(sb); c != 0) return c <=> 0;
  return std::strong_ordering::equal;
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  return a.compare(b) <=> 0;
}

// Numeric identifiers sort by value and before alphanumeric ones; a list that is a prefix of the
// other sorts first. Equal values written differently (only build metadata may have leading zeros)
// are told apart by length, so that the order agrees with ==.
std::strong_ordering compare_identifier_lists(const std::vector<std::string>& a,
                                              const std::vector<std::string>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a[i];
    const std::string& y = b[i];
    bool xn = all_digits(x), yn = all_digits(y);
    std::strong_ordering c = std::strong_ordering::equal;
    if (xn && yn) {
      c = compare_numeric_text(x, y);
      // Reached only when both are numeric and equal in value. The shorter spelling sorts first,
      // so "1" < "01", and two different strings never compare equal.
      if (c == 0) c = x.size() <=> y.size();
    } else if (xn != yn) {
      // A numeric identifier against an alphanumeric one: the numeric side is less whichever
      // argument it is.
      c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = compare_bytes(x, y);
    }
    if (c != 0) return c;
  }
  // All shared positions are equal, so the shorter list sorts first, e.g. [alpha] < [alpha, 1];
  // equal lengths give equal.
  return a.size() <=> b.size();
}

// Single-use reader: pos_ only moves forward, and each step returns an empty string on success or
// the message, so version() stops at the first failure. Only a view of the text is kept, so the
// text must outlive the Reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  [[nodiscard]] std::expected<SemVer, std::string> version() {
    if (text_.empty()) return std::unexpected(std::string("empty string, expected a semantic version"));
    SemVer v;
    if (auto e = number("major", v.major); !e.empty()) return std::unexpected(e);
    if (auto e = dot("major"); !e.empty()) return std::unexpected(e);
    if (auto e = number("minor", v.minor); !e.empty()) return std::unexpected(e);
    if (auto e = dot("minor"); !e.empty()) return std::unexpected(e);
    if (auto e = number("patch", v.patch); !e.empty()) return std::unexpected(e);
    // A '-' after the patch starts the pre-release, whose numeric identifiers may not have leading
    // zeros. A '+' may follow either the patch or the pre-release, and build identifiers keep
    // leading zeros.
    if (pos_ < text_.size() && text_[pos_] == '-') {
      ++pos_;
      if (auto e = identifiers("pre-release", true, v.pre); !e.empty()) return std::unexpected(e);
    }
    if (pos_ < text_.size() && text_[pos_] == '+') {
      ++pos_;
      if (auto e = identifiers("build metadata", false, v.build); !e.empty()) return std::unexpected(e);
    }
    // Any byte left over is named after the part read last, e.g. "1.2.3 " reports byte 0x20 after
    // the patch version number.
    if (pos_ < text_.size()) {
      std::string after = v.build.empty()
                              ? (v.pre.empty() ? "patch version number" : "pre-release identifier")
                              : "build metadata";
      return std::unexpected("unexpected character " + describe_char(text_[pos_]) + " after " + after);
    }
    return v;
  }

 private:
  // Reads a maximal run of digits. An empty run is reported as end of input or as the character
  // found there; "0" alone passes, "01" fails.
  std::string number(const char* what, std::uint64_t& out) {
    std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    std::string_view digits = text_.substr(start, pos_ - start);
    if (digits.empty()) {
      if (start == text_.size())
        return std::string("unexpected end of input while parsing ") + what + " version number";
      return "unexpected character " + describe_char(text_[start]) + " while parsing " + what +
             " version number";
    }
    if (digits.size() > 1 && digits[0] == '0')
      return std::string("invalid leading zero in ") + what + " version number";
    std::uint64_t value = 0;
    for (char c : digits) {
      auto d = static_cast<std::uint64_t>(c - '0');
      // Rejects before multiplying: for "18446744073709551616" the last step has value
      // 1844674407370955161 and d = 6, and (max - 6) / 10 = 1844674407370955160 is smaller, so it
      // fails; with d = 5 the result is exactly the maximum.
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
        return std::string("value of ") + what + " version number exceeds 64 bits";
      value = value * 10 + d;
    }
    // out is written only on success, so a failed number leaves the field as it was.
    out = value;
    return {};
  }

  std::string dot(const char* after) {
    if (pos_ >= text_.size())
      return std::string("unexpected end of input after ") + after + " version number";
    if (text_[pos_] != '.')
      return "unexpected character " + describe_char(text_[pos_]) + " after " + after + " version number";
    ++pos_;
    return {};
  }

  // Reads dot-separated identifiers until a byte outside the identifier set. A doubled or trailing
  // dot leaves an empty segment, so "1.2.3-a..b" and "1.2.3-a." both fail. Identifiers are
  // appended to out as they are read.
  std::string identifiers(const char* what, bool numeric_without_leading_zero,
                          std::vector<std::string>& out) {
    for (;;) {
      std::size_t start = pos_;
      while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
      std::string_view id = text_.substr(start, pos_ - start);
      if (id.empty()) return std::string("empty identifier segment in ") + what;
      // all_digits keeps "0a" valid: only purely numeric identifiers are held to having no leading
      // zero.
      if (numeric_without_leading_zero && id.size() > 1 && id[0] == '0' && all_digits(id))
        return std::string("invalid leading zero in ") + what + " identifier";
      out.emplace_back(id);
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        continue;
      }
      return {};
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// An empty list writes nothing, not even its lead, so a plain release prints with no stray '-' or
// '+'.
void append_identifiers(std::string& out, char lead, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  out += lead;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += '.';
    out += ids[i];
  }
}

// What JavaScript's trim() removes, as npm reads versions through it: ASCII blanks and line ends, and
// the Unicode spaces, line separators and byte-order mark (here in their UTF-8 form).
constexpr std::string_view npm_ascii_blanks = " \t\n\v\f\r";
constexpr std::array<std::string_view, 18> npm_unicode_blanks{
    "\u00a0", "\ufeff", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f"};
constexpr std::string_view ideographic_space = "\u3000";

// The end-of-text mirror of npm_blank_length. back() is read first, so t must not be empty;
// callers check that. A multi-byte blank is matched by its whole UTF-8 suffix.
std::size_t npm_blank_suffix(std::string_view t) {
  if (npm_ascii_blanks.find(t.back()) != std::string_view::npos) return 1;
  if (t.ends_with(ideographic_space)) return ideographic_space.size();
  for (std::string_view b : npm_unicode_blanks)
    if (t.ends_with(b)) return b.size();
  return 0;
}

// npm measures a version in UTF-16 code units: one per code point, two above U+FFFF.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80 || b >= 0xC0) ++units;
    if (b >= 0xF0) ++units;
  }
  return units;
}

}  // namespace

// Returns the byte length of the match, so callers can remove_prefix it directly.
std::size_t npm_blank_length(std::string_view t) {
  if (t.empty()) return 0;
  if (npm_ascii_blanks.find(t.front()) != std::string_view::npos) return 1;
  // Every other blank is a multi-byte character: the common ASCII byte is answered at once.
  if (static_cast<unsigned char>(t.front()) < 0x80) return 0;
  if (t.starts_with(ideographic_space)) return ideographic_space.size();
  for (std::string_view b : npm_unicode_blanks)
    if (t.starts_with(b)) return b.size();
  return 0;
}

// Leading blanks are dropped because out is still empty, trailing ones because no non-blank
// follows them: "  a \t b  " becomes "a b".
std::string collapse_npm_blanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  while (!text.empty()) {
    if (std::size_t n = npm_blank_length(text); n != 0) {
      blank = true;
      text.remove_prefix(n);
      continue;
    }
    // A pending space is written only before the next non-blank byte and never at the start of
    // out.
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += text.front();
    text.remove_prefix(1);
  }
  return out;
}

std::string SemVer::to_string_without_build() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  append_identifiers(out, '-', pre);
  return out;
}

std::string SemVer::to_string() const {
  std::string out = to_string_without_build();
  append_identifiers(out, '+', build);
  return out;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  return Reader(text).version();
}

std::expected<SemVer, std::string> parse_npm_version(std::string_view text) {
  // npm refuses long texts before looking at them.
  constexpr std::size_t max_length = 256;
  constexpr std::uint64_t max_safe_integer = (std::uint64_t{1} << 53) - 1;
  // Measured before trimming, so a short version padded with hundreds of spaces still fails.
  if (utf16_length(text) > max_length)
    return std::unexpected(std::string("version is longer than 256 characters"));
  for (std::size_t n = 0; !text.empty() && (n = npm_blank_length(text)) != 0;) text.remove_prefix(n);
  for (std::size_t n = 0; !text.empty() && (n = npm_blank_suffix(text)) != 0;) text.remove_suffix(n);
  // One lowercase 'v', after trimming: "v1.2.3" parses, "vv1.2.3" and "V1.2.3" do not.
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  auto v = parse_semver(text);
  if (!v) return v;
  // parse_semver has accepted up to 64 bits. Above 2^53 - 1 (9007199254740991) a JavaScript number
  // no longer holds every integer, so npm's limit is applied here.
  if (v->major > max_safe_integer || v->minor > max_safe_integer || v->patch > max_safe_integer)
    return std::unexpected(std::string("version number exceeds 2^53 - 1"));
  return v;
}

std::strong_ordering compare_semver_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release sorts below the release of the same numbers.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  return compare_identifier_lists(a.pre, b.pre);
}

std::strong_ordering compare_semver_build(const SemVer& a, const SemVer& b) {
  return compare_identifier_lists(a.build, b.build);
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  // Build metadata is compared only when precedence ties, so 1.0.0+a < 1.0.0+b here, while
  // compare_semver_precedence calls them equal.
  if (auto c = compare_semver_precedence(a, b); c != 0) return c;
  return compare_semver_build(a, b);
}

}  // namespace quillrake::core
