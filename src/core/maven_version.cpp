#include "core/maven_version.hpp"

#include "core/ascii.hpp"
#include "core/versions.hpp"

namespace quillrake::core {

namespace {

using Item = MavenItem;
using Kind = MavenItem::Kind;

constexpr int kReleaseRank = 5;
constexpr int kWordRank = 7;
// Digits a platform level glued to a flavour word has at most (jre8, jdk17).
constexpr std::size_t kFlavourLevelDigits = 2;

bool is_separator(char c) {
  return c == '.' || c == '-';
}

// A digit first, then letters, digits and "_" in parts that single separators join.
bool in_grammar(std::string_view text) {
  if (text.empty() || text.size() > MavenVersion::kMaxLength || !is_digit(text.front()) ||
      is_separator(text.back()))
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_separator(c)) {
      if (is_separator(text[i - 1])) return false;
    } else if (!is_ascii_alnum(c) && c != '_') {
      return false;
    }
  }
  return true;
}

int qualifier_rank(std::string_view word) {
  static constexpr std::string_view kKnown[] = {"alpha", "beta", "milestone", "rc", "snapshot", "", "sp"};
  for (int i = 0; i < kWordRank; ++i)
    if (word == kKnown[i]) return i;
  return kWordRank;
}

Item qualifier_item(std::string word, bool followed_by_digit) {
  if (followed_by_digit && word.size() == 1) {
    if (word == "a") word = "alpha";
    if (word == "b") word = "beta";
    if (word == "m") word = "milestone";
  }
  if (word == "ga" || word == "final" || word == "release") word.clear();
  if (word == "cr") word = "rc";
  Item item;
  item.kind = Kind::Qualifier;
  item.rank = qualifier_rank(word);
  if (item.rank == kWordRank) item.word = std::move(word);
  return item;
}

Item number_item(std::string_view digits) {
  Item item;
  item.number = Natural::from_digits(digits);
  return item;
}

bool is_null(const Item& item) {
  switch (item.kind) {
    case Kind::Number:
      return item.number.is_zero();
    case Kind::Qualifier:
      return item.rank == kReleaseRank;
    case Kind::List:
      return item.items.empty();
  }
  return false;
}

// Trailing parts that say nothing (zeros, release words, empty lists) are dropped, innermost list
// first; a non-empty list does not stop the drop, so 1.0-1 reads as 1-1.
void normalize(std::vector<Item>& list) {
  for (Item& item : list)
    if (item.kind == Kind::List) normalize(item.items);
  for (std::size_t i = list.size(); i-- > 0;) {
    if (is_null(list[i])) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (list[i].kind != Kind::List) {
      break;
    }
  }
}

int sign(std::strong_ordering order) {
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int compare_lists(const std::vector<Item>& a, const std::vector<Item>& b);

// An item against a missing one: what a shorter version has in its place.
int compare_with_nothing(const Item& item) {
  switch (item.kind) {
    case Kind::Number:
      return item.number.is_zero() ? 0 : 1;
    case Kind::Qualifier:
      return item.rank < kReleaseRank ? -1 : item.rank > kReleaseRank ? 1 : 0;
    case Kind::List:
      for (const Item& inner : item.items)
        if (int r = compare_with_nothing(inner); r != 0) return r;
      return 0;
  }
  return 0;
}

// Numbers rank above lists, lists above qualifiers.
int kind_rank(Kind kind) {
  return kind == Kind::Number ? 2 : kind == Kind::List ? 1 : 0;
}

int compare_items(const Item& a, const Item& b) {
  if (a.kind != b.kind) return kind_rank(a.kind) < kind_rank(b.kind) ? -1 : 1;
  switch (a.kind) {
    case Kind::Number:
      return sign(a.number <=> b.number);
    case Kind::Qualifier:
      if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
      return sign(a.word <=> b.word);
    case Kind::List:
      return compare_lists(a.items, b.items);
  }
  return 0;
}

int compare_lists(const std::vector<Item>& a, const std::vector<Item>& b) {
  for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
    int r = 0;
    if (i >= a.size()) {
      r = -compare_with_nothing(b[i]);
    } else if (i >= b.size()) {
      r = compare_with_nothing(a[i]);
    } else {
      r = compare_items(a[i], b[i]);
    }
    if (r != 0) return r;
  }
  return 0;
}

// A run of digits that starts with a calendar date, YYYYMMDD (a time may follow): 20241219,
// 20030203, 201405211542.
bool is_date_stamp(std::string_view digits) {
  if (digits.size() < 8) return false;
  auto number = [&](std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (digits[i] - '0');
    return value;
  };
  const int century = number(0, 2), month = number(4, 2), day = number(6, 2);
  return (century == 19 || century == 20) && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// One piece of a version text: a run of digits or of other characters, and the separator before it
// ('.', '-', or none where letters and digits meet).
struct Token {
  std::string_view text;
  char separator = 0;
  bool digits = false;
};

std::vector<Token> tokens_of(std::string_view lower) {
  std::vector<Token> out;
  char separator = 0;
  for (std::size_t i = 0; i < lower.size();) {
    if (is_separator(lower[i])) {
      separator = lower[i++];
      continue;
    }
    const bool digits = is_digit(lower[i]);
    std::size_t end = i + 1;
    while (end < lower.size() && !is_separator(lower[end]) && is_digit(lower[end]) == digits) ++end;
    out.push_back({lower.substr(i, end - i), separator, digits});
    separator = 0;
    i = end;
  }
  return out;
}

// The family a version belongs to: the words after the release that Maven orders after it and that
// name another build of it, with the numbers that belong to them, joined by "-". A short number
// glued to the word is a platform level (jre8 and jre11 are two families), and so is a dotted
// version after it (groovy-3.0, kotlin1.9). A longer glued number is a build of that family
// (dev1340, eap123, nightly20250101), and a single number after the word a build counter (dev-123,
// robolectric-10818077): every build has its own, so they stay out. A "v" glued to a date right
// after a part (Jetty's 9.4.58.v20250814) stamps the release itself and names no family. Pre-release
// and release words (alpha ... snapshot, ga, final, sp) and their numbers are no family either.
std::string flavour_of(std::string_view lower) {
  const std::vector<Token> tokens = tokens_of(lower);
  std::size_t i = 0;
  while (i < tokens.size() && tokens[i].digits && (i == 0 || tokens[i].separator == '.')) ++i;
  std::string flavour;
  auto glued_number = [&](std::size_t at) {
    return at < tokens.size() && tokens[at].digits && tokens[at].separator == 0;
  };
  // The numbers from `at` on that a "." joins to the one before.
  auto dotted_run_end = [&](std::size_t at) {
    while (at < tokens.size() && tokens[at].digits && tokens[at].separator == '.') ++at;
    return at;
  };
  auto append_run = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (k > from) flavour += '.';
      flavour += tokens[k].text;
    }
  };
  while (i < tokens.size()) {
    const Token& word = tokens[i++];
    if (word.digits) continue;
    const bool followed_by_digit = glued_number(i);
    if (qualifier_item(std::string(word.text), followed_by_digit).rank != kWordRank) {
      while (i < tokens.size() && tokens[i].digits) ++i;
      continue;
    }
    if (word.text == "v" && word.separator != 0 && followed_by_digit && is_date_stamp(tokens[i].text)) {
      ++i;
      continue;
    }
    if (!flavour.empty()) flavour += '-';
    flavour += word.text;
    if (followed_by_digit) {
      const std::size_t end = dotted_run_end(i + 1);
      if (tokens[i].text.size() <= kFlavourLevelDigits) append_run(i, end);
      i = end;
    } else if (i < tokens.size() && tokens[i].digits) {
      const std::size_t end = dotted_run_end(i + 1);
      if (end > i + 1) {
        flavour += '-';
        append_run(i, end);
      }
      i = end;
    }
  }
  return flavour;
}

}  // namespace

std::optional<MavenVersion> MavenVersion::parse(std::string_view text) {
  if (!in_grammar(text)) return std::nullopt;
  MavenVersion out;
  const std::string lower = ascii_lower(text);
  std::vector<Item>* list = &out.items_;
  // Each nested list hangs off the last item of the one before, and items are only ever added to
  // the innermost one, so this pointer stays valid.
  auto descend = [&list] {
    Item nested;
    nested.kind = Kind::List;
    list->push_back(std::move(nested));
    list = &list->back().items;
  };
  auto add_word = [&](std::string_view word, bool followed_by_digit) {
    Item item = qualifier_item(std::string(word), followed_by_digit);
    out.prerelease_ = out.prerelease_ || item.rank < kReleaseRank;
    list->push_back(std::move(item));
  };
  auto add_part = [&](bool digits, std::size_t from, std::size_t to) {
    std::string_view part = std::string_view(lower).substr(from, to - from);
    if (digits) {
      list->push_back(number_item(part));
    } else {
      add_word(part, false);
    }
  };

  bool digits = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const char c = lower[i];
    if (is_separator(c)) {
      add_part(digits, start, i);
      start = i + 1;
      if (c == '-') descend();
    } else if (is_digit(c)) {
      if (!digits && i > start) {
        // A word after a "." starts a list as one after a "-" does: 1.0.RC1 is 1.0-RC1.
        if (!list->empty()) descend();
        add_word(std::string_view(lower).substr(start, i - start), true);
        start = i;
        descend();
      }
      digits = true;
    } else {
      if (digits && i > start) {
        add_part(true, start, i);
        start = i;
        descend();
      }
      digits = false;
    }
  }
  if (!digits && !list->empty()) descend();
  add_part(digits, start, lower.size());
  normalize(out.items_);

  out.flavour_ = flavour_of(lower);
  bool first = true;
  for (std::string_view part : split(split_numeric_prefix(text).first, ".")) {
    if (part.empty()) continue;
    if (first) out.dated_ = is_date_stamp(part);
    first = false;
    out.numbers_.push_back(Natural::from_digits(part));
  }
  return out;
}

std::strong_ordering operator<=>(const MavenVersion& a, const MavenVersion& b) {
  const int r = compare_lists(a.items_, b.items_);
  return r < 0   ? std::strong_ordering::less
         : r > 0 ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

}  // namespace quillrake::core
