/*
 * Table-driven tests of is_readable_requirement under the Npm, Cargo, Pep440 and Poetry grammars,
 * and of is_pep508_marker. Each test builds a fixed array of rows, each pairing a text (and
 * grammar) with the expected answer. It checks every row on its own, with the text streamed into
 * the failure message. The tests cover single clauses and clause lists, tails appended after an
 * otherwise readable version, blanks each grammar trims, PEP 508 markers, and texts about one
 * hundred thousand bytes long built by repetition. No state is shared between tests or rows.
 */
#include "core/requirement_syntax.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace qc = quillrake::core;
using qc::RequirementGrammar;

// npm and Cargo are checked against their reference readings (version_golden_test). PEP 508 strings
// are read as python3-packaging reads them (every row below is its answer, but for "===", which
// compares any text there); Poetry clause by clause, leniently: a text is refused only when its
// version is no PEP 440 version.
TEST(RequirementSyntax, Pep440AndPoetryClauses) {
  // One row: the text, the grammar it is read in, and whether is_readable_requirement must accept
  // it.
  struct Case {
    const char* text;
    RequirementGrammar grammar;
    bool readable;
  } cases[] = {
      {"==1.4.0", RequirementGrammar::Pep440, true},
      {">= 2.28.0", RequirementGrammar::Pep440, true},
      {"~=1.4, !=1.4.2", RequirementGrammar::Pep440, true},
      {"==1.2.*", RequirementGrammar::Pep440, true},
      {"==2.0.0+cpu", RequirementGrammar::Pep440, true},
      {"===0.1.5", RequirementGrammar::Pep440, true},
      {"==v1.0", RequirementGrammar::Pep440, true},
      {">=99999999999999999999.0", RequirementGrammar::Pep440, true},
      {"^1.2", RequirementGrammar::Pep440, false},
      {"~1.2", RequirementGrammar::Pep440, false},
      {"=1.2", RequirementGrammar::Pep440, false},
      {"<>1.2", RequirementGrammar::Pep440, false},
      {"1.2", RequirementGrammar::Pep440, false},
      {">=1.0 <2", RequirementGrammar::Pep440, false},
      // A local label and a prefix match only after "==" and "!=", the match right after the release.
      {"!=2.0.0+cpu", RequirementGrammar::Pep440, true},
      {">=2.0.0+cpu", RequirementGrammar::Pep440, false},
      {"<=2.0.0+cpu", RequirementGrammar::Pep440, false},
      {"~=2.0.0+cpu", RequirementGrammar::Pep440, false},
      {"==1.0+cpu.*", RequirementGrammar::Pep440, false},
      {"==1.0a1.*", RequirementGrammar::Pep440, false},
      {"==1.0 .*", RequirementGrammar::Pep440, false},
      {"!=1.0.*", RequirementGrammar::Pep440, true},
      {">=1.0.*", RequirementGrammar::Pep440, false},
      {"~=1.0.post1.dev2", RequirementGrammar::Pep440, true},
      {">=1!1.0RC1", RequirementGrammar::Pep440, true},
      {">=1.0, ", RequirementGrammar::Pep440, true},
      {">=1.0,,<3", RequirementGrammar::Pep440, false},
      {",>=1.0", RequirementGrammar::Pep440, false},
      {"===1.0, !=1.2", RequirementGrammar::Pep440, false},
      {"==1.4.0abc", RequirementGrammar::Pep440, false},
      {">=1.0.0abc", RequirementGrammar::Pep440, false},
      {"===1.4.0abc", RequirementGrammar::Pep440, false},
      {"==1.4.0,", RequirementGrammar::Pep440, true},
      // "~=" needs two release parts in PEP 440; Poetry reads one.
      {"~=1", RequirementGrammar::Pep440, false},
      {"~=1.0", RequirementGrammar::Pep440, true},
      {">=1.0, ~=2", RequirementGrammar::Pep440, false},
      {"~=1", RequirementGrammar::Poetry, true},
      {"tinycss2>=1.1.0<1.2", RequirementGrammar::Pep440, false},
      {">=1.1.0<1.2", RequirementGrammar::Pep440, false},
      {",", RequirementGrammar::Pep440, false},
      {"1.1", RequirementGrammar::Poetry, true},
      {">=1.0.0 <2.0.0", RequirementGrammar::Poetry, true},
      {">= 1.0, < 2", RequirementGrammar::Poetry, true},
      {"^1.0.0 || ^2.0.0", RequirementGrammar::Poetry, true},
      {"1.0.* | 2.x", RequirementGrammar::Poetry, true},
      {"*", RequirementGrammar::Poetry, true},
      {"<>1.0", RequirementGrammar::Poetry, true},
      {">=2.0.0+cpu <3", RequirementGrammar::Poetry, true},
      {"===1.0", RequirementGrammar::Poetry, false},
      {"1.4.0abc", RequirementGrammar::Poetry, false},
      {"^1.0 ||", RequirementGrammar::Poetry, false},
      {">=", RequirementGrammar::Poetry, false},
      {"1.*.2", RequirementGrammar::Poetry, false},
  };
  // Rows are independent, so one wrong answer does not hide the others; streaming c.text names the
  // failing row, since EXPECT_EQ alone shows only the two booleans.
  for (const Case& c : cases) EXPECT_EQ(qc::is_readable_requirement(c.text, c.grammar), c.readable) << c.text;
}

// What follows a version belongs to the text: a tail no grammar reads makes the whole text
// unreadable, in every grammar, while the blanks each grammar trims are read.
TEST(RequirementSyntax, TailsAfterTheVersionAreReadWithIt) {
  using enum RequirementGrammar;
  // Two bases per grammar, one a plain version and one with an operator, so a tail is tried both
  // after a bare version and after a clause.
  const struct {
    RequirementGrammar grammar;
    const char* base;
  } bases[] = {{Npm, "4.17.20"},      {Npm, "^4.17.20"}, {Cargo, "1.0.150"},   {Cargo, "~1.0"},
               {Pep440, "==1.0.150"}, {Pep440, ">=1.0"}, {Poetry, "^1.0.150"}, {Poetry, "1.0"}};
  // Fifteen tails: separators, quotes and brackets, operators followed by letters, non-ASCII byte
  // sequences, control bytes and a leading-blank word. The NUL tail is built as std::string(1,
  // '\0') because a string literal converted from const char* would stop at the NUL and give an
  // empty tail.
  const std::string unreadable[] = {"~",
                                    ";x",
                                    "@x",
                                    "#x",
                                    "\xC3\xA9",
                                    "\"",
                                    "<x",
                                    "=x",
                                    std::string(1, '\0'),
                                    "\x1b",
                                    "\xE2\x80\x8B",
                                    "\xE2\x80\xAE",
                                    "\x1b[31mRED",
                                    ")",
                                    " foo"};
  // 8 bases times 15 tails gives 120 expected refusals per run, plus 8 expected acceptances.
  for (const auto& b : bases) {
    // Checking the base alone first shows that a refusal on the next line comes from the tail, not
    // from the base.
    EXPECT_TRUE(qc::is_readable_requirement(b.base, b.grammar)) << b.base;
    // const char* plus std::string yields a std::string that keeps the tail's bytes, including the
    // embedded NUL, because its length is stored rather than found by scanning.
    for (const std::string& tail : unreadable)
      EXPECT_FALSE(qc::is_readable_requirement(b.base + tail, b.grammar)) << b.base << tail;
  }
  // Blanks at either end: Npm and Poetry read a tab and the \xC2\xA0 bytes as blanks, while Cargo
  // trims plain spaces but refuses a trailing tab or \xC2\xA0.
  const struct {
    RequirementGrammar grammar;
    const char* text;
    bool readable;
  } blanks[] = {
      {Npm, " 4.17.20 ", true}, {Npm, "4.17.20\t", true}, {Npm, "4.17.20\xC2\xA0", true},
      {Cargo, " 1.0.0 ", true}, {Cargo, "1.0\t", false},  {Cargo, "1.0\xC2\xA0", false},
      {Poetry, " ^1.0 ", true}, {Poetry, "^1.0\t", true}, {Poetry, "\xC2\xA0^1.0", true},
  };
  // Same per-row check as above, against the blank-handling table.
  for (const auto& c : blanks)
    EXPECT_EQ(qc::is_readable_requirement(c.text, c.grammar), c.readable) << c.text;
}

// Environment markers as Python's `packaging` reads them.
TEST(RequirementSyntax, Pep508Markers) {
  // std::string rather than const char* so the last row keeps the bytes after its embedded NUL;
  // std::string("...") + '\0' + "'" appends the NUL as a character.
  const std::pair<std::string, bool> cases[] = {
      {"python_version < '3.8'", true},
      {" python_version>='3.9' ", true},
      {"extra == \"socks\" and (os_name == 'nt' or sys.platform != 'linux')", true},
      {"((extra=='a'))", true},
      {"'linux' in sys_platform", true},
      {"'a' not in extra", true},
      {"'a'not\tin'b'", true},
      {"implementation_name == 'cpython' or platform.python_implementation=='PyPy'", true},
      {"python_version == '3.1\\x41'", true},
      {"x", false},
      {"", false},
      {"python_version", false},
      {"python_version = '3'", false},
      {"python_version < 3.8", false},
      {"python_version < '3.8", false},
      {"python_versions < '3'", false},
      {"Python_version < '3'", false},
      {"extra == 'a' and", false},
      {"extra == 'a' andextra == 'b'", false},
      {"(extra == 'a'", false},
      {"extra == 'a')", false},
      {"()", false},
      {"'a' notin 'b'", false},
      {"extra == 'a' \xC2\xA0", false},
      // A quoted string is a Python string literal.
      {"extra == 'a\\'", false},
      {"extra == 'a\\x4'", false},
      {"extra == 'line\nend'", false},
      {std::string("extra == 'nul") + '\0' + "'", false},
  };
  // Only marker syntax is tested here; no version or grammar is involved.
  for (const auto& [text, readable] : cases) EXPECT_EQ(qc::is_pep508_marker(text), readable) << text;
}

// Texts of hundreds of thousands of characters: runs of digits, operators, blanks, clauses and
// identifiers, read whole as the short ones are. The npm answers are those of npm's semver package
// (validRange) on the same texts; each reading is one pass over the text, so even the sanitizer
// build answers at once.
TEST(RequirementSyntax, LongTextsAreReadWhole) {
  // Scale of the long texts; divisors keep each text near k bytes, e.g. rep(">= ", k / 3) is 33333
  // copies of three bytes, 99999 bytes, plus "1.2.3" for 100004 in all.
  const std::size_t k = 100000;
  // Repeats unit n times; n of 0 gives an empty string.
  auto rep = [](std::string_view unit, std::size_t n) {
    std::string s;
    // Reserving the full size once lets the loop append without reallocating.
    s.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  // Texts are built at run time by rep, so the row holds an owning std::string.
  struct Case {
    RequirementGrammar grammar;
    std::string text;
    bool readable;
  };
  // Units of 8, 6, 10, 11 and 7 bytes use k / 8, k / 6, k / 10, k / 11 and k / 7 to stay near k.
  // Rows for one grammar mix readable and unreadable answers, so one fixed answer for every long
  // text would fail.
  const Case cases[] = {
      {RequirementGrammar::Npm, rep("0", k), false},
      {RequirementGrammar::Npm, rep("1", k), false},
      {RequirementGrammar::Npm, rep("x", k), false},
      {RequirementGrammar::Npm, rep("|", k), true},
      {RequirementGrammar::Npm, "1" + rep(".", k), false},
      {RequirementGrammar::Npm, rep("v", k) + "1 - 2", true},
      {RequirementGrammar::Npm, rep("=", k) + "1.2.3 - 2", false},
      {RequirementGrammar::Npm, "1.2.3" + rep(" ", k) + "- 2", true},
      {RequirementGrammar::Npm, rep("1.2.3 - ", k / 8) + "1.2.3", false},
      {RequirementGrammar::Npm, rep("1.2.3 ", k / 6) + "1.2.3", true},
      {RequirementGrammar::Npm, rep(">= ", k / 3) + "1.2.3", false},
      {RequirementGrammar::Npm, rep("~> ", k / 3) + "1.2", false},
      {RequirementGrammar::Npm, rep("* ", k / 2) + "1.2.3", true},
      {RequirementGrammar::Npm, rep("^1.2.3 || ", k / 10) + "^1.2.3", true},
      {RequirementGrammar::Npm, "1.2.3-" + rep("a.", k / 2) + "a", false},
      {RequirementGrammar::Npm, "1.2.3+" + rep("b.", k / 2) + "b", true},
      {RequirementGrammar::Cargo, rep("1", k), false},
      {RequirementGrammar::Cargo, rep("0", k), false},
      {RequirementGrammar::Cargo, "1.2.3-" + rep("a.", k / 2) + "a", true},
      {RequirementGrammar::Cargo, "1.2.3+" + rep("b.", k / 2) + "b", true},
      {RequirementGrammar::Cargo, rep("^1.2.3, ", k / 8) + "^1.2.3", false},
      {RequirementGrammar::Pep440, "==" + rep("1", k), true},
      {RequirementGrammar::Pep440, "==1" + rep(".0", k / 2), true},
      {RequirementGrammar::Pep440, "==1.0+" + rep("a.", k / 2) + "a", true},
      {RequirementGrammar::Pep440, rep("==1.0, ", k / 7) + "==1.0", true},
      {RequirementGrammar::Pep440, "==" + rep("1.", k / 2) + "x", false},
      {RequirementGrammar::Poetry, rep(">= ", k / 3) + "1.0", false},
      {RequirementGrammar::Poetry, rep("^1.0 || ", k / 8) + "^1.0", true},
      {RequirementGrammar::Poetry, rep(">=1.0 <2.0 ", k / 11), true},
      {RequirementGrammar::Poetry, rep("1.0.* | ", k / 8) + "2.x", true},
  };
  for (const Case& c : cases) {
    // Only the first 40 bytes and the size are printed, keeping a failure message short. The
    // grammar is streamed as its number through static_cast<int>.
    EXPECT_EQ(qc::is_readable_requirement(c.text, c.grammar), c.readable)
        << static_cast<int>(c.grammar) << ": " << c.text.substr(0, 40) << "... (" << c.text.size()
        << " bytes)";
  }
}
