/*
 * Checks the version-text helpers and target-version selection in quillrake::core against tables
 * of rows. A selection row names a grammar, a current requirement text, an ascending candidate
 * list, a target level, an optional fallback and the expected answer. run parses the candidate
 * texts as SemVer or Pep440Version values and calls the select_target_version function for that
 * grammar. check_selections compares each answer and runs a Both row a second time through npm.
 * The last suite calls lies_below_requirement and admits_none_of directly.
 */
#include "core/versions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qc = quillrake::core;
using L = qc::TargetLevel;

// A bare run of up to six digits counts as a version and seven or more do not ("123456" true,
// "1234567" and "20240131" false). Any dot or other tail after such a run makes it count again
// ("1234567.1", "1234567x"). A single lower-case v is allowed before the digits. An upper-case V,
// a doubled v, a bare v, a leading minus and a text without digits are all rejected.
TEST(VersionText, IsVersionLike) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"v1.2.3", true},      {"1", true},         {"123456", true},   {"1.0.0-rc.1", true},
      {"1234567", false},    {"20240131", false}, {"0a1b2c3", false}, {"v1234567", false},
      {"1234567.1", true},   {"1234567x", true},  {"V1.2", false},    {"v", false},
      {"latest", false},     {"", false},         {"vv1", false},     {"0123456789abcdefABCDEF", false},
      {"1234567\xff", true}, {"-1", false},
  };
  // Streaming the text into the expectation names the failing row in the test output.
  for (const auto& [text, like] : cases) EXPECT_EQ(qc::is_version_like(text), like) << text;
}

// The leading numeric part is padded with zero components up to three and the tail is kept after
// it ("3.11-slim" becomes "3.11.0-slim"). Four or more parts stay as they are. A text that does
// not start with a digit or dot, or has no digit at all ("v1.2", "latest", "..."), is returned
// unchanged. Empty components are dropped before padding, so "1..2" gives "1.2.0" and ".5rc1"
// gives "5.0.0rc1". Leading zeros survive ("01").
TEST(VersionText, PadToThree) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1", "1.0.0"},
      {"1.2", "1.2.0"},
      {"1-alpine", "1.0.0-alpine"},
      {"3.11-slim", "3.11.0-slim"},
      {"1.2.3", "1.2.3"},
      {"1.2.3.4", "1.2.3.4"},
      {"latest", "latest"},
      {"v1.2", "v1.2"},
      {"", ""},
      {"1..2", "1.2.0"},
      {"01", "01.0.0"},
      {"1.", "1.0.0"},
      {".5rc1", "5.0.0rc1"},
      {"...", "..."},
  };
  for (const auto& [text, padded] : cases) EXPECT_EQ(qc::pad_to_three(text), padded) << text;
}

// split_numeric_prefix cuts where the leading digits and dots end, and gives an empty prefix when
// the text starts with anything else. skip_to_first_digit drops everything before the first digit
// and returns empty when there is none. count_version_components counts only the non-empty
// components of that leading prefix. So "1..2." gives 2, and "1.2-rc.1" stops at the dash with 2.
TEST(VersionText, SplitSkipAndCount) {
  EXPECT_EQ(qc::split_numeric_prefix("1.2.3-alpine"),
            std::make_pair(std::string_view("1.2.3"), std::string_view("-alpine")));
  EXPECT_EQ(qc::split_numeric_prefix("v1.2"), std::make_pair(std::string_view(""), std::string_view("v1.2")));
  EXPECT_EQ(qc::skip_to_first_digit("^1.2.3"), "1.2.3");
  EXPECT_EQ(qc::skip_to_first_digit(">=1.0, <2"), "1.0, <2");
  EXPECT_EQ(qc::skip_to_first_digit("latest"), "");
  EXPECT_EQ(qc::count_version_components("1.2.3"), 3u);
  EXPECT_EQ(qc::count_version_components("1.2-rc.1"), 2u);
  EXPECT_EQ(qc::count_version_components("v1"), 0u);
  EXPECT_EQ(qc::count_version_components("1..2."), 2u);
}

// Each numeric component of the leading prefix loses its leading zeros, and an all-zero component
// keeps one zero ("00" gives "0"). Tails such as "-rc01", and texts that start with v, keep
// theirs.
TEST(VersionText, NumbersWithLeadingZeros) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"22.04", "22.4"},
      {"2025.09.01", "2025.9.1"},
      {"00", "0"},
      {"0.0.01", "0.0.1"},
      {"1.02.0-rc01", "1.2.0-rc01"},
      {"v01", "v01"},
      {"", ""},
      {"10.100", "10.100"},
  };
  for (const auto& [text, read] : cases) EXPECT_EQ(qc::without_leading_zeros(text), read) << text;
  // A three-part text keeps three parts once its zeros are stripped.
  EXPECT_EQ(qc::parse_numbered_version("2025.09.01")->to_string(), "2025.9.1");
  // A two-part text is padded to three after its zeros are stripped.
  EXPECT_EQ(qc::parse_numbered_version("22.04")->to_string(), "22.4.0");
  // A component that is not a number leaves the optional empty.
  EXPECT_FALSE(qc::parse_numbered_version("2025.09.+").has_value());
  // More than three components are not read as a numbered version.
  EXPECT_FALSE(qc::parse_numbered_version("1.02.03.04").has_value());
}

// "1!3rc1" carries an epoch and a one-part release. Asking for parts beyond the release gives
// zero, so the release reads as 3.0.0.
TEST(VersionText, Pep440Helpers) {
  auto v = qc::parse_pep440("1!3rc1");
  ASSERT_TRUE(v);
  EXPECT_TRUE(qc::pep440_any_prerelease(*v));
  EXPECT_EQ(qc::pep440_release_part(*v, 0), qc::Natural(3));
  EXPECT_EQ(qc::pep440_release_part(*v, 1), qc::Natural(0));
  EXPECT_EQ(qc::pep440_release_part(*v, 2), qc::Natural(0));

  // A single version may follow an operator such as "==". A dev release counts as a pre-release
  // and a post-release does not. A bare bound and a non-version word give false.
  EXPECT_TRUE(qc::is_pep440_prerelease("2.0rc1"));
  EXPECT_TRUE(qc::is_pep440_prerelease("==1.0.dev3"));
  EXPECT_FALSE(qc::is_pep440_prerelease(">=2.0"));
  EXPECT_FALSE(qc::is_pep440_prerelease("1.0.post1"));
  EXPECT_FALSE(qc::is_pep440_prerelease(">=1.0a1, <2"));  // does not read as one version
  EXPECT_FALSE(qc::is_pep440_prerelease("latest"));
}

namespace {

// Both: the row runs once with the cargo and once with the npm selection. Poetry: PEP 440 versions,
// the current text in Poetry's grammar.
enum class Grammar { Both, Cargo, Npm, Pep440, Poetry };

// One selection row. When expected is empty, the row expects no target at all.
struct SelectCase {
  const char* name;
  // Both rows also run a second time through check_selections with the npm selection.
  Grammar grammar;
  // The requirement text as written in the manifest, which may hold operators, ranges or
  // wildcards.
  std::string current;
  std::vector<std::string> candidates;  // ascending
  L level;
  // Passed through unchanged as the fallback argument. The rows show it is returned as given for
  // latest, and for patch or minor only when it stays within the level.
  std::optional<std::string> fallback;
  std::optional<std::string> expected;
};

// Parses every candidate with the parser for the row's grammar. .value() throws
// std::bad_optional_access on a text that does not parse, which fails the test rather than
// dropping the candidate.
std::optional<std::string> run(const SelectCase& c) {
  std::optional<std::string_view> fallback;
  // The view points into c.fallback, and c outlives the selection call.
  if (c.fallback) fallback = *c.fallback;
  if (c.grammar == Grammar::Pep440 || c.grammar == Grammar::Poetry) {
    std::vector<qc::Pep440Version> list;
    for (const auto& t : c.candidates) list.push_back(qc::parse_pep440(t).value());
    // Poetry rows pass RequirementGrammar::Poetry, so the current text is read with Poetry's
    // spellings. Pep440 rows use the function's default grammar argument.
    if (c.grammar == Grammar::Poetry)
      return qc::select_target_version_pep440(c.current, list, c.level, fallback,
                                              qc::RequirementGrammar::Poetry);
    return qc::select_target_version_pep440(c.current, list, c.level, fallback);
  }
  std::vector<qc::SemVer> list;
  // Cargo, npm and Both rows all parse candidates with parse_npm_version, so both selection
  // functions see the same SemVer values. The build-metadata rows show that only the text written
  // back differs.
  for (const auto& t : c.candidates) list.push_back(qc::parse_npm_version(t).value());
  if (c.grammar == Grammar::Npm) return qc::select_target_version_npm(c.current, list, c.level, fallback);
  // Cargo rows, and the first run of a Both row, reach this call.
  return qc::select_target_version_cargo(c.current, list, c.level, fallback);
}

// Each case, and a Both case once more with the npm selection.
void check_selections(const std::vector<SelectCase>& cases) {
  // A Both row is first run by run() with its own grammar, which takes the Cargo path, and then
  // with a copy switched to Npm. Both runs must give the same answer.
  for (const auto& c : cases) {
    EXPECT_EQ(run(c), c.expected) << c.name;
    if (c.grammar == Grammar::Both) {
      SelectCase npm = c;
      npm.grammar = Grammar::Npm;
      EXPECT_EQ(run(npm), c.expected) << c.name << " (npm)";
    }
  }
}

// Shared candidate lists in ascending order. Each mixes stable releases with pre-releases, so the
// rows can show when a pre-release is passed over.
const std::vector<std::string> kPatchList = {"1.2.4", "1.2.5-beta.1", "1.3.0"};
const std::vector<std::string> kMinorList = {"1.9.0", "2.0.0"};
const std::vector<std::string> kRcList = {"1.9.0", "2.0.0-rc.2", "2.1.0-beta.1"};
const std::vector<std::string> kPreTail = {"1.0.0", "1.1.0", "2.0.0-beta.1"};

}  // namespace

// From "1.2.3" at patch, 1.2.5-beta.1 is skipped because the current is stable and 1.3.0 leaves
// the minor, so the answer is 1.2.4 and the 9.9.9 fallback is unused. At latest with a stable
// current the fallback is the answer, even though a higher pre-release is listed. With an empty
// list, patch and minor take the fallback only when it is stable, readable and within the level.
TEST(SelectTargetVersion, LevelsOverSemanticVersions) {
  const std::optional<std::string> none;
  const std::vector<SelectCase> cases = {
      {"patch stays on major.minor", Grammar::Both, "1.2.3", kPatchList, L::Patch, "9.9.9", "1.2.4"},
      {"patch from a pre-release takes the same triple", Grammar::Both, "1.2.5-beta.0", kPatchList, L::Patch,
       none, "1.2.5-beta.1"},
      {"minor stays on major", Grammar::Both, "1.2.3", kMinorList, L::Minor, "2.0.0", "1.9.0"},
      {"minor finds nothing and does not fall back", Grammar::Both, "3.0.0", kMinorList, L::Minor, "2.0.0",
       none},
      {"latest with a stable current is the fallback", Grammar::Both, "1.0.0", kPreTail, L::Latest, "1.1.0",
       "1.1.0"},
      {"latest from a pre-release passes other triples", Grammar::Both, "2.0.0-rc.1", kRcList, L::Latest,
       "1.9.0", "2.0.0-rc.2"},
      {"greatest takes a trailing pre-release", Grammar::Both, "1.0.0", kPreTail, L::Greatest, "1.1.0",
       "2.0.0-beta.1"},
      {"newest takes the last candidate", Grammar::Both, "1.0.0", kPreTail, L::Newest, none, "2.0.0-beta.1"},
      {"range operators are skipped", Grammar::Both, "^1.2.3", kPatchList, L::Patch, none, "1.2.4"},
      {"a leading v is skipped", Grammar::Npm, "v1.2.3", kPatchList, L::Patch, none, "1.2.4"},
      // Empty candidate list.
      {"empty list, latest", Grammar::Both, "1.0.0", {}, L::Latest, "2.0.0", "2.0.0"},
      {"empty list, newest", Grammar::Both, "1.0.0", {}, L::Newest, "2.0.0", "2.0.0"},
      {"empty list, greatest, unreadable current", Grammar::Both, "*", {}, L::Greatest, "2.0.0", "2.0.0"},
      {"empty list without fallback", Grammar::Both, "1.0.0", {}, L::Latest, none, none},
      {"empty list, patch, fallback in level", Grammar::Both, "1.2.3", {}, L::Patch, "1.2.9", "1.2.9"},
      {"empty list, patch, fallback a new minor", Grammar::Both, "1.2.3", {}, L::Patch, "1.3.0", none},
      {"empty list, minor, fallback a new major", Grammar::Both, "1.2.3", {}, L::Minor, "2.0.0", none},
      {"empty list, minor, fallback in level", Grammar::Both, "1.2.3", {}, L::Minor, "1.7.0", "1.7.0"},
      {"empty list, minor, fallback a pre-release", Grammar::Both, "1.2.3", {}, L::Minor, "1.7.0-rc.1", none},
      {"empty list, patch, fallback unreadable", Grammar::Both, "1.2.3", {}, L::Patch, "next", none},
      {"empty list, patch, current unreadable", Grammar::Both, "*", {}, L::Patch, "1.2.9", none},
      // Current version that cannot be read.
      {"unreadable current, greatest", Grammar::Both, ">=1.0, <2", kMinorList, L::Greatest, "1.9.0", "2.0.0"},
      {"unreadable current, newest", Grammar::Both, "latest", kMinorList, L::Newest, none, "2.0.0"},
      {"unreadable current, latest", Grammar::Both, "*", kMinorList, L::Latest, "1.9.0", "1.9.0"},
      {"unreadable current, patch", Grammar::Both, "latest", kMinorList, L::Patch, "2.0.0", none},
      // A range or wildcard starts "patch" and "minor" from the highest candidate it admits.
      {"wildcard admits everything, patch", Grammar::Both, "*", kMinorList, L::Patch, "2.0.0", "2.0.0"},
      {"comma-separated bounds, minor", Grammar::Cargo, ">=1.0, <2", kMinorList, L::Minor, "2.0.0", "1.9.0"},
      {"comma is no npm syntax, minor", Grammar::Npm, ">=1.0, <2", kMinorList, L::Minor, "2.0.0", none},
      // Short current texts are completed before they are read.
      {"two-part current, patch",
       Grammar::Both,
       "^1.2",
       {"1.2.9", "1.3.0", "2.0.0"},
       L::Patch,
       "2.0.0",
       "1.2.9"},
      {"one-part current, minor",
       Grammar::Npm,
       "~1",
       {"1.2.9", "1.3.0", "2.0.0"},
       L::Minor,
       "2.0.0",
       "1.3.0"},
      {"two-part pre-release current, latest", Grammar::Npm, "2.0-rc.1", kRcList, L::Latest, "1.9.0",
       "2.0.0-rc.2"},
      // Texts written back.
      {"cargo keeps build metadata",
       Grammar::Cargo,
       "1.2.3",
       {"1.2.4+build.7"},
       L::Patch,
       none,
       "1.2.4+build.7"},
      {"npm drops build metadata", Grammar::Npm, "1.2.3", {"1.2.4+build.7"}, L::Patch, none, "1.2.4"},
      {"fallback is returned as given", Grammar::Npm, "1.2.3", kPatchList, L::Latest, "v2.0.0 ", "v2.0.0 "},
  };
  // Every row here except the npm-only ones runs through both the Cargo and npm selections.
  check_selections(cases);
}

// "4.x.x" admits 4.0.0, 4.46.0 and 4.47.0, so the base is 4.47.0, and minor and patch both stay at
// 4.47.0. ">=4.0.0 <4.46.1" has base 4.46.0, but minor moves to 4.47.0, beyond the range's end.
// "6.x" admits no listed release, so no target is found, and the fallback is ignored.
TEST(SelectTargetVersion, RangesAndWildcardsAtPatchAndMinor) {
  const std::optional<std::string> none;
  const std::vector<std::string> webpack = {"3.12.0", "4.0.0", "4.46.0", "4.47.0", "5.0.0", "5.97.1"};
  const std::vector<SelectCase> cases = {
      {"wildcard tail, minor", Grammar::Npm, "4.x.x", webpack, L::Minor, "5.97.1", "4.47.0"},
      {"wildcard tail, patch", Grammar::Npm, "4.x.x", webpack, L::Patch, "5.97.1", "4.47.0"},
      {"space-separated bounds", Grammar::Npm, ">= 3.1.1 <5.0.0", webpack, L::Minor, "5.97.1", "4.47.0"},
      {"alternatives", Grammar::Npm, "^3.2.1 || ^4", webpack, L::Minor, "5.97.1", "4.47.0"},
      {"cargo wildcard", Grammar::Cargo, "4.*", webpack, L::Minor, "5.97.1", "4.47.0"},
      // A series starts from its own highest release, in Cargo as in npm.
      {"cargo series, patch", Grammar::Cargo, "4.0.*", webpack, L::Patch, "5.97.1", "4.0.0"},
      {"cargo series x, patch", Grammar::Cargo, "4.46.x", webpack, L::Patch, "5.97.1", "4.46.0"},
      {"cargo series X, minor", Grammar::Cargo, "4.0.X", webpack, L::Minor, "5.97.1", "4.47.0"},
      {"npm series, patch", Grammar::Npm, "4.0.x", webpack, L::Patch, "5.97.1", "4.0.0"},
      // Cargo trims the blanks around a requirement: "1.0.0 " is "^1.0.0", never its whole range.
      {"cargo trailing blank, patch", Grammar::Cargo, "4.0.0 ", webpack, L::Patch, "5.97.1", "4.0.0"},
      {"cargo blanks, minor", Grammar::Cargo, " 4.0 ", webpack, L::Minor, "5.97.1", "4.47.0"},
      // The base is the highest admitted release; the level may lead past the range's end.
      {"base below the range's end", Grammar::Npm, ">=4.0.0 <4.46.1", webpack, L::Minor, "5.97.1", "4.47.0"},
      {"admits nothing published", Grammar::Npm, "6.x", webpack, L::Minor, "5.97.1", none},
      // Pre-releases need a comparator that names one.
      {"pre-release only under a pre-release range",
       Grammar::Npm,
       "^5.0.0-rc.0 || 4.x",
       {"4.1.0", "5.0.0-rc.1"},
       L::Patch,
       none,
       "5.0.0-rc.1"},
      {"latest is unchanged", Grammar::Npm, "4.x.x", webpack, L::Latest, "5.97.1", "5.97.1"},
  };
  // These rows carry no Both grammar, so each runs once.
  for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.name;
}

// A range of hundreds of thousands of characters is read once, not once for each of the hundreds of
// releases it is asked about, and starts patch and minor from the highest release it admits.
TEST(SelectTargetVersion, LongRangesAtPatchAndMinor) {
  // For i from 0 to 299, the minor is i / 10 and the patch is i % 10, so the list runs in
  // ascending order from 1.0.0 to 1.29.9.
  std::vector<std::string> releases;
  for (int i = 0; i < 300; ++i)
    releases.push_back("1." + std::to_string(i / 10) + "." + std::to_string(i % 10));
  // Builds n copies of unit followed by tail. rep("1.2.3 ", 40000, "1.2.3") is 6 × 40000 + 5 =
  // 240005 characters.
  auto rep = [](std::string_view unit, std::size_t n, std::string_view tail) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s += tail;
  };
  const std::optional<std::string> none;
  // Every exact clause admits only 1.2.3, so patch moves to 1.2.9 and minor to 1.29.9. The Poetry
  // text ends with a trailing blank, since its tail is empty.
  const std::vector<SelectCase> cases = {
      {"exact clauses, patch", Grammar::Npm, rep("1.2.3 ", 40000, "1.2.3"), releases, L::Patch, none,
       "1.2.9"},
      {"exact clauses, minor", Grammar::Npm, rep("1.2.3 ", 40000, "1.2.3"), releases, L::Minor, none,
       "1.29.9"},
      {"bounds admitting none", Grammar::Both, rep("<0.1.0 ", 40000, "<0.1.0"), releases, L::Minor, none,
       none},
      {"cargo bounds", Grammar::Cargo, rep(">=1.2.3, ", 30000, "<1.3.0"), releases, L::Patch, none, "1.2.9"},
      {"pep440 bounds admitting none", Grammar::Pep440, rep("<0.1, ", 40000, "<0.1"), releases, L::Patch,
       none, none},
      {"poetry clauses", Grammar::Poetry, rep(">=1.0 <1.3 ", 20000, ""), releases, L::Minor, none, "1.29.9"},
  };
  check_selections(cases);
}

// "<2" is where a requirement ends: patch and minor start from the highest release below it, in
// every grammar.
TEST(SelectTargetVersion, LoneUpperBoundsAtPatchAndMinor) {
  const std::optional<std::string> none;
  // The two lists hold the same texts. The row's grammar decides whether run parses them as SemVer
  // or PEP 440.
  const std::vector<std::string> semver = {"1.0.0", "1.2.3", "2.0.0", "2.1.0"};
  const std::vector<std::string> pep440 = {"1.0.0", "1.2.3", "2.0.0", "2.1.0"};
  // "<2" admits 1.0.0 and 1.2.3, so the base is 1.2.3 and patch stays at 1.2.3 rather than taking
  // the 2.1.0 fallback. Under "<21.0.0" the base is 20.4.7, and the post-release above the bound
  // is not taken at patch. "<1" admits nothing listed, so no target is found.
  const std::vector<SelectCase> cases = {
      {"below 2, minor", Grammar::Both, "<2", {"1.0.0", "1.2.3"}, L::Minor, "1.2.3", "1.2.3"},
      {"below 2, patch", Grammar::Both, "<2", semver, L::Patch, "2.1.0", "1.2.3"},
      {"below 2.0.0, patch", Grammar::Both, "<2.0.0", semver, L::Patch, "2.1.0", "1.2.3"},
      {"at most 1.2, minor",
       Grammar::Both,
       "<=1.2",
       {"1.0.0", "1.2.3", "1.3.0", "2.0.0"},
       L::Minor,
       none,
       "1.3.0"},
      {"spaced, v", Grammar::Npm, "< v2", semver, L::Patch, none, "1.2.3"},
      {"pep440, minor", Grammar::Pep440, "<2", {"1.0.0", "1.2.3"}, L::Minor, "1.2.3", "1.2.3"},
      {"pep440, patch", Grammar::Pep440, "<2", pep440, L::Patch, "2.1.0", "1.2.3"},
      {"post-release above the bound",
       Grammar::Pep440,
       "<21.0.0",
       {"20.0.0", "20.4.7", "21.0.0", "21.0.2.post1"},
       L::Patch,
       "21.0.2.post1",
       "20.4.7"},
      {"minor never reaches the bound",
       Grammar::Pep440,
       "<9",
       {"8.0.0", "8.1.3", "9.0.0"},
       L::Minor,
       "9.0.0",
       "8.1.3"},
      {"admits nothing published", Grammar::Both, "<1", semver, L::Minor, "2.1.0", none},
      // The other levels are unchanged.
      {"greatest", Grammar::Pep440, "<2", pep440, L::Greatest, "2.1.0", "2.1.0"},
      {"latest", Grammar::Both, "<2", semver, L::Latest, "2.1.0", "2.1.0"},
  };
  check_selections(cases);
}

// Poetry's own spellings of a range start patch and minor from the highest release they admit, as
// the comma form does; a bare version is the version pinned.
TEST(SelectTargetVersion, PoetryConstraintsAtPatchAndMinor) {
  // "1.0.*" has base 1.0.4, so patch gives 1.0.4 and minor gives 1.2.3. The alternatives admit up
  // to 2.1.0, which both levels keep. A bare "1.0" pins 1.0.0, so patch moves to 1.0.4.
  const std::optional<std::string> none;
  const std::vector<std::string> list = {"1.0.0", "1.0.4", "1.2.3", "2.0.0", "2.1.0", "3.0.0"};
  const auto Po = Grammar::Poetry;
  const std::vector<SelectCase> cases = {
      {"blank-separated bounds", Po, ">=1.0.0 <2.0.0", list, L::Minor, "3.0.0", "1.2.3"},
      {"comma-separated bounds", Po, ">=1.0.0,<2.0.0", list, L::Minor, "3.0.0", "1.2.3"},
      {"series", Po, "1.0.*", list, L::Minor, "3.0.0", "1.2.3"},
      {"series, patch", Po, "1.0.*", list, L::Patch, "3.0.0", "1.0.4"},
      {"alternatives", Po, "^1.0.0 || ^2.0.0", list, L::Minor, "3.0.0", "2.1.0"},
      {"alternatives, patch", Po, "^1.0.0 || ^2.0.0", list, L::Patch, "3.0.0", "2.1.0"},
      {"bare pin", Po, "1.0", list, L::Patch, "3.0.0", "1.0.4"},
      {"bare pin, minor", Po, "1.0.0", list, L::Minor, "3.0.0", "1.2.3"},
      {"bare pin, greatest", Po, "1.0", {"1.0", "1.0.post1"}, L::Greatest, "1.0.post1", "1.0.post1"},
      {"lone upper bound", Po, "<2", list, L::Patch, "3.0.0", "1.2.3"},
      // PEP 508 strings do not read Poetry's spellings.
      {"not PEP 440", Grammar::Pep440, ">=1.0.0 <2.0.0", list, L::Minor, "3.0.0", none},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.name;
}

// "0", "^0" and "~0" admit the whole of major 0, as "0.x" does, and name no minor to stay in: patch
// and minor start from the highest release they admit, in npm, Cargo and Poetry alike. A comparison
// (">=0") and Poetry's bare version (an exact pin) are no such series, and "^1" keeps its base 1.0.0.
TEST(SelectTargetVersion, MajorSeriesAtPatchAndMinor) {
  // "0" and its caret, tilde and equals forms admit 0.1.0 through 0.2.5. Patch and minor therefore
  // start from 0.2.5 and pass over the 1.0.0 fallback. "^0.1" keeps minor 0.1, so patch gives
  // 0.1.0. ">=0", Poetry's bare "0" and "==0" give no target.
  const std::optional<std::string> none;
  const std::vector<std::string> zero = {"0.1.0", "0.2.0", "0.2.5", "1.0.0"};
  const std::vector<std::string> one = {"1.0.0", "1.0.4", "1.2.0", "1.2.5", "2.0.0"};
  const auto Po = Grammar::Poetry;
  const std::vector<SelectCase> cases = {
      {"bare, patch", Grammar::Both, "0", zero, L::Patch, "1.0.0", "0.2.5"},
      {"caret, patch", Grammar::Both, "^0", zero, L::Patch, "1.0.0", "0.2.5"},
      {"tilde, patch", Grammar::Both, "~0", zero, L::Patch, "1.0.0", "0.2.5"},
      {"equals, patch", Grammar::Both, "=0", zero, L::Patch, "1.0.0", "0.2.5"},
      {"blanks, patch", Grammar::Both, " ^0 ", zero, L::Patch, "1.0.0", "0.2.5"},
      {"as 0.x reads", Grammar::Npm, "0.x", zero, L::Patch, "1.0.0", "0.2.5"},
      {"v, patch", Grammar::Npm, "v0", zero, L::Patch, "1.0.0", "0.2.5"},
      {"bare, minor", Grammar::Both, "0", zero, L::Minor, "1.0.0", "0.2.5"},
      {"another major keeps its base", Grammar::Both, "^1", one, L::Patch, "2.0.0", "1.0.4"},
      {"latest is unchanged", Grammar::Both, "0", zero, L::Latest, "1.0.0", "1.0.0"},
      {"two parts stay in their minor", Grammar::Both, "^0.1", zero, L::Patch, "1.0.0", "0.1.0"},
      {"comparison, patch", Grammar::Both, ">=0", zero, L::Patch, "1.0.0", none},
      {"admits nothing published", Grammar::Both, "^3", zero, L::Patch, "1.0.0", none},
      {"poetry caret, patch", Po, "^0", zero, L::Patch, "1.0.0", "0.2.5"},
      {"poetry tilde, patch", Po, "~0", zero, L::Patch, "1.0.0", "0.2.5"},
      {"poetry pin, patch", Po, "0", zero, L::Patch, "1.0.0", none},
      {"pep440 pin, patch", Grammar::Pep440, "==0", zero, L::Patch, "1.0.0", none},
  };
  check_selections(cases);
}

// "!=2019.12.17" names the one release it keeps out, not one it stands on: patch and minor start
// from the highest release it admits.
TEST(SelectTargetVersion, ExclusionsAtPatchAndMinor) {
  // "!=2019.12.17" admits 2027.0.0, so both levels return it. "!=2027.0.0" leaves 2020.1.1 as the
  // highest admitted release, and patch stays there.
  const std::vector<std::string> regex = {"2019.12.17", "2019.12.20", "2020.1.1", "2027.0.0"};
  const std::vector<SelectCase> cases = {
      {"patch", Grammar::Pep440, "!=2019.12.17", regex, L::Patch, "2027.0.0", "2027.0.0"},
      {"minor", Grammar::Pep440, "!=2019.12.17", regex, L::Minor, "2027.0.0", "2027.0.0"},
      {"spaced", Grammar::Pep440, "!= 2019.12.17", regex, L::Patch, "2027.0.0", "2027.0.0"},
      {"the newest kept out", Grammar::Pep440, "!=2027.0.0", regex, L::Patch, "2027.0.0", "2020.1.1"},
      {"poetry", Grammar::Poetry, "!=2019.12.17", regex, L::Minor, "2027.0.0", "2027.0.0"},
      {"latest is unchanged", Grammar::Pep440, "!=2019.12.17", regex, L::Latest, "2027.0.0", "2027.0.0"},
  };
  check_selections(cases);
}

// "3rc1" reads as 3.0.0rc1, so latest from that pre-release stays on the triple 3.0.0 and takes
// 3.0.0rc2 over 3.0.1rc1. The candidate "2.0.0-RC2" is written back in its canonical form,
// 2.0.0rc2. Patch and minor never cross into another epoch.
TEST(SelectTargetVersion, LevelsOverPep440Versions) {
  const std::optional<std::string> none;
  const auto P = Grammar::Pep440;
  const std::vector<SelectCase> cases = {
      {"patch over two-part current", P, "1.2", {"1.2.1", "1.2.2rc1", "1.3"}, L::Patch, "1.3", "1.2.1"},
      {"patch from a pre-release", P, "==1.2.2rc1", {"1.2.1", "1.2.2rc2", "1.3"}, L::Patch, none, "1.2.2rc2"},
      {"dev releases are pre-releases", P, "1.2", {"1.2.1", "1.2.2.dev1"}, L::Patch, none, "1.2.1"},
      {"post-releases are not", P, "1.2", {"1.2.1", "1.2.1.post1"}, L::Patch, none, "1.2.1.post1"},
      {"minor", P, ">=1.2", {"1.9", "2.0"}, L::Minor, "2.0", "1.9"},
      {"canonical text of the candidate",
       P,
       "2.0.0rc1",
       {"1.9", "2.0.0-RC2", "2.1b1"},
       L::Latest,
       "1.9",
       "2.0.0rc2"},
      {"release triple pads with zeros", P, "3rc1", {"3.0.0rc2", "3.0.1rc1"}, L::Latest, none, "3.0.0rc2"},
      {"epoch current reads without padding", P, "1!1.2", {"1!1.2.5", "1!1.3"}, L::Patch, none, "1!1.2.5"},
      {"doubled dot read after padding", P, "1..2", {"1.2.5", "1.3"}, L::Patch, none, "1.2.5"},
      {"latest fast answer", P, ">=1.0", {"1.0", "2.0b1"}, L::Latest, "1.0", "1.0"},
      {"empty list, patch, new major fallback", P, "1.2", {}, L::Patch, "2.0", none},
      {"empty list, patch, fallback in level", P, "1.2", {}, L::Patch, "1.2.7", "1.2.7"},
      {"bounds, patch", P, ">=1.0, <2", {"1.0", "1.1", "1.1.4", "2.0"}, L::Patch, "2.0", "1.1.4"},
      {"prefix match, minor", P, "==1.*", {"1.0", "1.9", "2.0"}, L::Minor, "2.0", "1.9"},
      {"bounds that admit nothing", P, ">=3.0, <4", {"1.0", "1.1"}, L::Patch, "1.1", none},
      {"patch stays in its epoch", P, "==1.0.0", {"1.0.0", "1.0.2", "1!1.0.5"}, L::Patch, "1!1.0.5", "1.0.2"},
      {"minor stays in its epoch", P, "1.0", {"1.0", "1.5", "1!1.9"}, L::Minor, none, "1.5"},
      {"a range stays in the epoch it admits",
       P,
       ">=1!1.0,<1!2",
       {"1.0", "2.0", "1!1.0", "1!1.1"},
       L::Minor,
       none,
       "1!1.1"},
      {"unreadable current, greatest", P, "*", {"1.0", "1.1rc1"}, L::Greatest, "1.0", "1.1rc1"},
      // Python reads numbers of any size: a release beyond 64 bits is one like any other.
      {"release beyond 64 bits, greatest",
       P,
       "1.0",
       {"1.0.0", "18446744073709551616.0", "99999999999999999999.0.0"},
       L::Greatest,
       "1.0.0",
       "99999999999999999999.0.0"},
      {"current beyond 64 bits, patch",
       P,
       "99999999999999999999.0",
       {"1.0", "99999999999999999999.0.3", "99999999999999999999.1"},
       L::Patch,
       none,
       "99999999999999999999.0.3"},
  };
  // Each PEP 440 row runs once, with its own grammar.
  for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.name;
}

// A requirement above the selection may still admit a listed release (the registry's latest lags
// behind it); only one that admits none of them lies above them all.
TEST(SelectTargetVersion, RequirementsAboveEveryListedRelease) {
  using G = qc::RequirementGrammar;
  // Dereferences each parse without checking it, so every text in these lists must parse.
  auto semver = [](std::initializer_list<const char*> texts) {
    std::vector<qc::SemVer> out;
    for (const char* t : texts) out.push_back(*qc::parse_semver(t));
    return out;
  };
  auto pep440 = [](std::initializer_list<const char*> texts) {
    std::vector<qc::Pep440Version> out;
    for (const char* t : texts) out.push_back(*qc::parse_pep440(t));
    return out;
  };
  // One row pairs a requirement with the selected version and expects two answers.
  const struct {
    const char* current;
    // The version the selection chose, compared against the requirement text.
    const char* selected;
    G grammar;
    // The expected result of lies_below_requirement.
    bool below;
    bool none;  // admits none of the list
  } cases[] = {
      {">=18446744073709551616", "2.1.0", G::Pep440, true, true},
      {"^18446744073709551616", "2.1.0", G::Poetry, true, true},
      {"==1.0.0.post1", "1.0.0", G::Pep440, true, false},
      {">=3", "2.1.0", G::Npm, true, true},
      {"2.0.0", "1.9.0", G::Npm, true, false},
      {"^3.0 ", "2.1.0", G::Cargo, true, true},
      {"^2.0", "2.1.0", G::Cargo, false, false},
      {"<2", "1.9.0", G::Npm, false, false},
      {"4.17.20abc", "2.1.0", G::Npm, false, false},
  };
  // A grammar that reads PEP 440 versions is checked against the second list. Every other grammar
  // is checked against the first.
  const auto semver_list = semver({"1.9.0", "2.0.0", "2.1.0"});
  const auto pep440_list = pep440({"1.0.0", "1.0.0.post1", "2.0.0", "2.1.0"});
  // ">=3" under npm lies below its selection and admits none of 1.9.0, 2.0.0 and 2.1.0. "2.0.0"
  // lies below 1.9.0 but still admits 2.0.0. "^2.0" admits 2.1.0 and is not below it. "4.17.20abc"
  // gives false for both.
  for (const auto& c : cases) {
    EXPECT_EQ(qc::lies_below_requirement(c.current, c.selected, c.grammar), c.below) << c.current;
    const bool none = qc::reads_pep440_versions(c.grammar)
                          ? qc::admits_none_of(c.current, pep440_list, c.grammar)
                          : qc::admits_none_of(c.current, semver_list, c.grammar);
    EXPECT_EQ(none, c.none) << c.current;
  }
}
