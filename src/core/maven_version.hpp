// Maven versions, read and ordered as Maven orders them. They are no semantic versions: 33.7.0-jre is
// a release of the "jre" flavour, 6.4.4.Final the release 6.4.4, 1.0.0.RC1 a candidate before 1.0.0,
// and 2.0.0-1.0.21 a release after 2.0.0.
//
// Maven reads any text; this program reads only the texts it may write back: a digit first, then
// ASCII letters, digits and "_" in parts separated by single "." or "-". Within that grammar the
// order is Maven's: numbers by value, then the qualifiers alpha < beta < milestone < rc (= cr) <
// snapshot < the release (= ga = final = release) < sp < any other word (those by their letters);
// a single a, b or m followed by a digit is alpha, beta or milestone; trailing zeros and release
// words do not count (1 = 1.0 = 1.0.0 = 1.0.GA).
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/natural.hpp"

namespace quillrake::core {

// One part of a parsed version: a number, a qualifier, or a nested list (what follows a "-", or a
// switch between digits and letters).
struct MavenItem {
  enum class Kind : unsigned char { Number, Qualifier, List };
  Kind kind = Kind::Number;
  Natural number;
  // Qualifiers: Maven's rank (alpha 0 ... the release 5, sp 6, any other word 7) and, for rank 7, the
  // word in lower case.
  int rank = 0;
  std::string word;
  std::vector<MavenItem> items;
};

class MavenVersion {
 public:
  // Longer texts are not read: nobody publishes such a version, and every part nests one level deeper.
  static constexpr std::size_t kMaxLength = 256;

  // Nothing for a text outside the grammar above (no leading "v" either: callers strip it).
  static std::optional<MavenVersion> parse(std::string_view text);

  // Maven orders it before its release: an alpha, beta, milestone, rc/cr or snapshot qualifier.
  bool is_prerelease() const { return prerelease_; }
  // The words Maven orders after a release but that name another build of it, with the numbers
  // that belong to them ("jre", "android", "jre11", "groovy-3.0", "dev" for dev1340; a "v" and a
  // date after a part stamp the release itself and are left out), lower case, joined by "-"; empty
  // for a plain release. Versions of one flavour are compared with each other only, as image tags
  // keep "-alpine": a build such as 1.7.0-eap123 is never offered to a release.
  const std::string& flavour() const { return flavour_; }
  // The i-th of the leading numbers ("6.4.4.Final": 6, 4, 4); zero where there is none.
  Natural number(std::size_t i) const { return i < numbers_.size() ? numbers_[i] : Natural(); }
  // The first number is a date (20040616, 20030203.000550): an artifact dated rather than numbered.
  bool starts_with_date() const { return dated_; }

  friend std::strong_ordering operator<=>(const MavenVersion& a, const MavenVersion& b);
  // Equal as Maven compares them: 1.0 == 1.0.0 == 1.0.Final.
  friend bool operator==(const MavenVersion& a, const MavenVersion& b) { return (a <=> b) == 0; }

 private:
  std::vector<MavenItem> items_;
  std::vector<Natural> numbers_;
  std::string flavour_;
  bool prerelease_ = false;
  bool dated_ = false;
};

}  // namespace quillrake::core
