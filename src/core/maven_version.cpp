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
  auto add_word = [&](std::string_view word, bool followed_by_digit, std::size_t at) {
    Item item = qualifier_item(std::string(word), followed_by_digit);
    out.prerelease_ = out.prerelease_ || item.rank < kReleaseRank;
    if (item.rank == kWordRank) {
      // A short number glued to a flavour word is a platform level and belongs to the flavour: jre8
      // and jre11 are two families. A longer one makes the word a date or a build (Jetty's
      // 9.4.58.v20250814), which every release has its own of: no family, so that it never hides
      // the releases above it (Jetty 10, 11, 12 are plain).
      std::size_t end = at;
      while (followed_by_digit && end < lower.size() && is_digit(lower[end])) ++end;
      if (end - at <= kFlavourLevelDigits) {
        if (!out.flavour_.empty()) out.flavour_ += '-';
        out.flavour_ += item.word;
        out.flavour_ += lower.substr(at, end - at);
      }
    }
    list->push_back(std::move(item));
  };
  auto add_part = [&](bool digits, std::size_t from, std::size_t to) {
    std::string_view part = std::string_view(lower).substr(from, to - from);
    if (digits) {
      list->push_back(number_item(part));
    } else {
      add_word(part, false, to);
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
        add_word(std::string_view(lower).substr(start, i - start), true, i);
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

  for (std::string_view part : split(split_numeric_prefix(text).first, ".")) {
    if (part.empty()) continue;
    out.padded_ = out.padded_ || (part.size() > 1 && part.front() == '0');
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
