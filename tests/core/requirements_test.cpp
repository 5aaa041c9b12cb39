#include "core/requirements.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/requirement_syntax.hpp"

namespace quillrake::core {
namespace {

struct Case {
  const char* requirement;
  const char* version;
  std::optional<bool> admitted;
};

// Each case is also asked with the other versions of its run of cases with the same requirement, in
// one reading: a reading asked about many versions answers each as if it were the only one.
void check(RequirementGrammar grammar, std::initializer_list<Case> cases) {
  for (auto run = cases.begin(); run != cases.end();) {
    auto end = run;
    std::vector<std::string> versions;
    for (; end != cases.end() && std::string_view(end->requirement) == run->requirement; ++end)
      versions.emplace_back(end->version);
    const std::vector<std::optional<bool>> together =
        requirement_admits_each(run->requirement, versions, grammar);
    ASSERT_EQ(together.size(), versions.size());
    for (std::size_t i = 0; run != end; ++run, ++i) {
      EXPECT_EQ(requirement_admits(run->requirement, run->version, grammar), run->admitted)
          << "'" << run->requirement << "' admits " << run->version;
      EXPECT_EQ(together[i], run->admitted)
          << "'" << run->requirement << "' read once, admits " << run->version;
    }
  }
}

TEST(RequirementAdmitsTest, NpmRanges) {
  check(RequirementGrammar::Npm,
        {
            // Alternatives, hyphen ranges, space-separated bounds.
            {"^3.2.1 || ^4", "4.1.0", true},
            {"^3.2.1 || ^4", "5.0.0", false},
            {"^3.2.1 || ^4", "3.2.0", false},
            {"1.2 - 2.3", "2.3.9", true},
            {"1.2 - 2.3", "2.4.0", false},
            {"1.2.3 - 2.3.4", "2.3.4", true},
            {">=1.2.0 <2", "1.9.9", true},
            {">=1.2.0 <2", "2.0.0", false},
            {">= 1.2", "9.0.0", true},
            // Wildcards and partial versions: a bare version is exact in npm.
            {"4.x.x", "4.9.0", true},
            {"4.x.x", "5.1.0", false},
            {"1.2.*", "1.3.0", false},
            {"1.2", "1.2.7", true},
            {"1.2.3", "1.2.4", false},
            {"*", "7.0.0", true},
            // Caret and tilde on zero majors.
            {"^0.2.3", "0.3.0", false},
            {"^0.0.3", "0.0.4", false},
            {"^0.0", "0.0.9", true},
            {"~1.2", "1.3.0", false},
            {"~1", "1.9.0", true},
            // Comparison operators.
            {"<2", "2.0.0", false},
            {"<2", "1.99.0", true},
            {"<=1.5", "1.5.9", true},
            {">1.2", "1.2.9", false},
            {">1.2", "1.3.0", true},
            // A pre-release needs a comparator of its own numbers with a pre-release.
            {">=1.0.0", "2.0.0-rc.1", false},
            {"^2.0.0-rc.0", "2.0.0-rc.1", true},
            {"^2.0.0-rc.0", "2.1.0-rc.1", false},
            {"<2.0.0", "2.0.0-rc.1", false},
            {">=1.2.3-beta.1 <2", "1.2.3-beta.2", true},
            {"1.2.3-beta - 2", "2.9.0", true},
            {"<=1.2.3-rc.1", "1.2.3-rc.0", true},
            // Spellings npm accepts.
            {"x", "1.0.0", true},
            {"", "1.0.0", true},
            {"1 || 2 || >=4.1", "4.0.0", false},
            {"~> 1.4", "1.6.2", false},
            {">v1.2", "1.3.0", true},
            // Texts that are no range or no version: nothing is claimed.
            {"next", "1.0.0", std::nullopt},
            {"^1.2.3", "canary", std::nullopt},
            {"1.2.3abc", "1.2.3", std::nullopt},
        });
}

// As npm's semver package answers: a run of blanks (a tab, a no-break, ideographic or line
// separator space) parts comparators as one space does; a build tag is no part of a comparator; after
// a caret, a tilde or in a hyphen range the numbers after a wildcard are read and dropped, while a
// plain comparator does not read them at all.
TEST(RequirementAdmitsTest, NpmBlankRunsBuildTagsAndNumbersAfterAWildcard) {
  check(RequirementGrammar::Npm, {
                                     {">=1.0.0  <2", "1.5.0", true},
                                     {">=1.0.0  <2", "2.0.0", false},
                                     {">=1.0.0\t<2", "2.0.0", false},
                                     {">=1.0.0\xC2\xA0<2", "1.9.0", true},
                                     {">=1.0.0\xC2\xA0<2", "2.0.0", false},
                                     {"^1.0.0  <3", "2.0.0", false},
                                     {">=2.0.0  <2", "2.0.0", false},
                                     {"1.2.3\xE3\x80\x80-\xE3\x80\x80"
                                      "2",
                                      "1.9.0", true},
                                     {"^1.2 \xE2\x80\xA8|| ^3", "3.1.0", true},
                                     {"2.2.3 v9.3.0+b1", "10.0.0", false},
                                     {"2.2.3 v9.3.0+b1", "2.2.3", false},
                                     {"7.1.2+a.b - 0.7.X", "10.0.0", false},
                                     {"~1.x.3", "1.9.0", true},
                                     {"~1.x.3", "2.0.0", false},
                                     {"^1.x.3", "1.0.0", true},
                                     {"~>1.x.3", "2.0.0", false},
                                     {"~1.x.3-beta", "1.5.0", true},
                                     {"^x.1.2", "7.0.0", true},
                                     {"3.X.6 - 2", "2.5.0", false},
                                     {"3.X.6 - 2", "3.0.0", false},
                                     {"1.X.6 - 2", "2.9.0", true},
                                     {"1.2 - 2.x.4", "2.9.0", true},
                                     {"1.x.3", "1.5.0", std::nullopt},
                                     {">1.x.3", "1.5.0", std::nullopt},
                                     {"^1.x.03", "1.5.0", std::nullopt},
                                     {"^1.x-beta", "1.5.0", std::nullopt},
                                 });
}

TEST(RequirementAdmitsTest, CargoRequirements) {
  check(RequirementGrammar::Cargo, {
                                       // A bare version is a caret requirement.
                                       {"1.2", "1.9.0", true},
                                       {"1.2", "2.0.0", false},
                                       {"0.3", "0.4.0", false},
                                       {">=1.2, <1.5", "1.4.9", true},
                                       {">=1.2, <1.5", "1.5.0", false},
                                       {"1.2.*", "1.2.9", true},
                                       {"1.*", "2.0.0", false},
                                       // A bare series is that series alone; with an operator
                                       // the wildcard is a missing part.
                                       {"1.0.*", "1.0.5", true},
                                       {"1.0.*", "1.2.0", false},
                                       {"1.0.x", "1.2.0", false},
                                       {"1.0.X", "1.0.0", true},
                                       {"1.*", "1.9.0", true},
                                       {"1.*.*", "2.0.0", false},
                                       {"^1.0.*", "1.2.0", true},
                                       {"=1.0.*", "1.2.0", false},
                                       {">1.0.*", "1.1.0", true},
                                       {">1.0.*", "1.0.9", false},
                                       {"=1.2.3", "1.2.4", false},
                                       {"~1.2", "1.2.8", true},
                                       {"<2", "2.0.0", false},
                                       {"*", "2.0.0-alpha.1", false},
                                       // Alternatives and hyphen ranges are npm's, not Cargo's.
                                       {"1 || 2", "1.0.0", std::nullopt},
                                       {"1.0 - 2.0", "1.5.0", std::nullopt},
                                       {"", "1.0.0", std::nullopt},
                                   });
}

TEST(RequirementAdmitsTest, Pep440Specifiers) {
  check(RequirementGrammar::Pep440, {
                                        {"==1.4", "2.0.3", false},
                                        {"==1.4", "1.4.0", true},
                                        {"==1.4.*", "1.4.7", true},
                                        {"==1.4.*", "1.5", false},
                                        {"!=1.5", "1.5.0", false},
                                        {"!=1.5", "2.0", true},
                                        {"~=1.4", "1.9", true},
                                        {"~=1.4", "2.0", false},
                                        {"~=1.4.2", "1.5.0", false},
                                        {">=1.0,<2", "1.9.9", true},
                                        {">=1.0, <2", "2.0", false},
                                        {"<=1.5", "1.5.3", false},
                                        {"<2", "2.0rc1", false},
                                        {">1.0", "1.0.post1", false},
                                        {">=1.0", "2.0rc1", false},
                                        {">=2.0rc1", "2.0rc2", true},
                                        {"===1.0", "1.0", true},
                                        {"1.2", "1.3", std::nullopt},
                                        // A development release lies below its release.
                                        {">=2.0.0", "2.0.0.dev1", false},
                                        {">=2.0.0.dev1", "2.0.0.dev1", true},
                                        {"~=1.0.5.dev2", "1.0.5.dev2", true},
                                        {"~=1.0.5", "1.0.5.dev2", false},
                                        {"==1.0.0.post1", "1.0.0", false},
                                    });
}

TEST(RequirementAdmitsTest, PoetryCaretAndTilde) {
  check(RequirementGrammar::Pep440, {
                                        {"^1.2", "1.3", true},
                                        {"^1.2", "2.0", false},
                                        {"^1.2.3", "1.2.2", false},
                                        {"^0.2.3", "0.2.9", true},
                                        {"^0.2.3", "0.3.0", false},
                                        {"^0.0.3", "0.0.4", false},
                                        {"^0", "0.9", true},
                                        {"^0", "1.0", false},
                                        {"~1.2.3", "1.2.9", true},
                                        {"~1.2.3", "1.3.0", false},
                                        {"~1", "1.9", true},
                                        {"~1", "2.0", false},
                                        // Pre-releases as in PEP 440: admitted only when named.
                                        {"^1.0.0", "1.3.0.dev1", false},
                                        {"^1.3.0.dev1", "1.3.0.dev1", true},
                                        {"^1.3.0.dev1", "2.0.0.dev1", false},
                                        {"~=1.4", "1.9", true},
                                        {"^1!1.0", "1!1.5", true},
                                        {"^1!1.0", "1.5", false},
                                    });
}

TEST(RequirementAdmitsTest, PoetryConstraints) {
  check(RequirementGrammar::Poetry, {
                                        // A bare version pins exactly, as "==" does.
                                        {"1.1", "1.1", true},
                                        {"1.1", "1.1.0", true},
                                        {"1.1", "1.2.5", false},
                                        {"1.0", "1.0.post1", false},
                                        {"1.0", "1.0+cpu", true},
                                        {"v1.1", "1.1", true},
                                        {"=1.1", "1.1.0", true},
                                        {"=1.1", "1.1.5", false},
                                        // Clauses separated by blanks or commas, an operator
                                        // standing alone belonging to the version after it.
                                        {">=1.0.0 <2.0.0", "1.2.3", true},
                                        {">=1.0.0 <2.0.0", "2.0.0", false},
                                        {">= 1.0.0, < 2.0.0", "1.9", true},
                                        {">= 1.0.0 < 2.0.0", "2.1", false},
                                        // A series, with or without "==".
                                        {"1.0.*", "1.0.7", true},
                                        {"1.0.*", "1.1.0", false},
                                        {"1.x", "1.9", true},
                                        {"1.x.x", "2.0", false},
                                        {"==1.0.*", "1.0.2", true},
                                        {"!=1.0.*", "1.0.2", false},
                                        {"*", "3.0", true},
                                        {"1.0.", "1.0", std::nullopt},
                                        {"1.*.3", "1.0.3", std::nullopt},
                                        // Alternatives.
                                        {"^1.0.0 || ^2.0.0", "2.4", true},
                                        {"^1.0.0 || ^2.0.0", "3.0", false},
                                        {"^1.0 | ^3.0", "3.1", true},
                                        {"^1.0 ||", "1.1", std::nullopt},
                                        // Pre-releases only through an alternative that names one.
                                        {"^1.0 || >=2.0rc1", "2.0rc2", true},
                                        {"^1.0 || >=2.0rc1", "1.5rc1", false},
                                        {"^1.0 || >=2.0rc1", "1.5", true},
                                        {"^1.0 || >=2.0rc1", "x", std::nullopt},
                                        {"^1.0 || >=2.0", "2.0rc2", false},
                                        // A local label under "^" or "~" starts the range there.
                                        {"~2.0.0+cpu", "2.0.5", true},
                                        {"~2.0.0+cpu", "2.1.0", false},
                                        {"~2.0.0+cpu", "2.0.0", false},
                                        {"^2.0.0+cpu", "2.9", true},
                                        // A local label after any other operator bounds the
                                        // range at that build.
                                        {"~=2.0.0+cpu", "2.0.3", true},
                                        {"~=2.0.0+cpu", "2.1.0", false},
                                        {"~=2.0.0+cpu", "2.0.0", false},
                                        {"<=2.0.0+cpu", "2.0.0", true},
                                        {"<=2.0.0+cpu", "2.0.0+cpu", true},
                                        {"<=2.0.0+cpu", "2.1.0", false},
                                        {">=2.0.0+cpu <3", "2.1.0", true},
                                        {">=2.0.0+cpu <3", "2.0.0", false},
                                        {">=2.0.0+cpu <3", "3.0.0", false},
                                        {"abc", "1.0", std::nullopt},
                                        {">=", "1.0", std::nullopt},
                                    });
  // The same local labels read in PEP 508 strings too, where "^" and "~" are read as Poetry's.
  check(RequirementGrammar::Pep440, {
                                        {"~2.0.0+cpu", "2.1.0", false},
                                        // PEP 440 has local labels after "==" and "!=" only.
                                        {"<=2.0.0+cpu", "2.1.0", std::nullopt},
                                        {"1.1", "1.1", std::nullopt},
                                        {">=1.0 <2.0", "1.5", std::nullopt},
                                    });
}

// Poetry's "~=" (one part to four), alternatives parted by one bar or two, and clauses beside them,
// against the releases poetry-core admits for them (tests/fixtures/versions/gen_poetry.py). Final
// releases only: pre-releases are admitted as PEP 440 admits them, only where a clause names one.
TEST(RequirementAdmitsTest, PoetryConstraintsAsPoetryCoreReadsThem) {
  std::ifstream in(std::string(QR_FIXTURES) + "/versions/poetry_constraints.json", std::ios::binary);
  ASSERT_TRUE(in);
  const nlohmann::json table = nlohmann::json::parse(in);
  ASSERT_GT(table["constraints"].size(), 300u);
  std::vector<std::string> bad;
  for (const auto& row : table["constraints"]) {
    const std::string constraint = row["constraint"];
    if (!is_readable_requirement(constraint, RequirementGrammar::Poetry)) {
      bad.push_back(constraint + ": does not read");
      continue;
    }
    const auto& admitted = row["admits"];
    const auto& unsettled = row["unsettled"];
    const std::vector<std::string> releases = table["releases"];
    const auto answers = requirement_admits_each(constraint, releases, RequirementGrammar::Poetry);
    for (std::size_t i = 0; i < releases.size(); ++i) {
      const std::string& version = releases[i];
      // poetry-core answers this release unlike the same release written with four parts.
      if (std::find(unsettled.begin(), unsettled.end(), version) != unsettled.end()) continue;
      const bool expected = std::find(admitted.begin(), admitted.end(), version) != admitted.end();
      if (answers[i] != expected)
        bad.push_back(constraint + (expected ? " admits " : " keeps out ") + version);
    }
  }
  std::string shown;
  for (std::size_t i = 0; i < bad.size() && i < 25; ++i) shown += "\n  " + bad[i];
  EXPECT_TRUE(bad.empty()) << bad.size() << " disagreements:" << shown;
}

}  // namespace
}  // namespace quillrake::core

namespace quillrake::core {
namespace {

// Long requirements of distinct clauses, each written twice (the second time beyond the texts a
// reading remembers), answer as their few telling clauses do.
TEST(RequirementAdmitsTest, LongClauseListsAnswerAsTheirClauses) {
  auto joined = [](const char* head, const char* pattern, const char* separator, const char* tail) {
    std::string text = head;
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < 3000; ++i) {
        char clause[32];
        std::snprintf(clause, sizeof clause, pattern, i, i);
        text.append(clause).append(separator);
      }
    return text + tail;
  };
  struct LongCase {
    std::string requirement;
    RequirementGrammar grammar;
    std::vector<std::string> versions;
    std::vector<std::optional<bool>> admitted;
  };
  const std::vector<LongCase> cases = {
      {joined("", "5.0.%d", " || ", "9.0.0"),
       RequirementGrammar::Npm,
       {"5.0.2999", "5.0.3000", "9.0.0", "5.0.7-rc.1", "x"},
       {true, false, true, false, std::nullopt}},
      {joined("", "1.0.%d - 1.0.%d", " || ", "2.0.0"),
       RequirementGrammar::Npm,
       {"1.0.17", "1.0.3000", "2.0.0"},
       {true, false, true}},
      {joined(">=1.0.0 ", ">=0.%d.0", " ", "<3.0.0"),
       RequirementGrammar::Npm,
       {"1.0.5", "0.5.0", "3.0.0"},
       {true, false, false}},
      {joined("", ">=0.%d.0", ", ", "<2.0.0"),
       RequirementGrammar::Cargo,
       {"0.2998.0", "0.3000.0", "1.5.0", "2.0.0"},
       {false, true, true, false}},
      {joined("", "!=1.0.%d", ",", ">=1.0"),
       RequirementGrammar::Pep440,
       {"1.0.5", "1.0.3000", "0.9", "1.1rc1"},
       {false, true, false, false}},
      {joined("", ">=1.%d", ",", "<9"),
       RequirementGrammar::Poetry,
       {"1.2998", "1.3000", "9.0"},
       {false, true, false}},
      {joined("", "^1.%d.0", " || ", "^7.0.0"),
       RequirementGrammar::Poetry,
       {"1.2999.5", "7.1", "0.9"},
       {true, true, false}},
      {joined("", "!=1.0.%d", ",", "!!"), RequirementGrammar::Pep440, {"1.0.5"}, {std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(requirement_admits_each(c.requirement, c.versions, c.grammar), c.admitted)
        << c.requirement.substr(0, 40);
    EXPECT_EQ(requirement_admits(c.requirement, c.versions.front(), c.grammar), c.admitted.front());
  }
}

}  // namespace
}  // namespace quillrake::core
