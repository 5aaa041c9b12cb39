/*
 * Tests how a selected registry version becomes an edit of a requirement text, or a logged reason
 * to leave the text alone. decide_dependency_update takes declarations, outcomes that point at
 * them by index, a manifest grammar and an optional list of kept requirements, and returns
 * VersionPatch values in outcome order. is_plain_numeric_version and truncate_to_precision are
 * tested alongside it. The parametrised Decision suite fixes the single edit and log event for
 * each spelling across npm, Cargo, PEP 440, Poetry, image tags, action refs and Maven. The table
 * tests cover kept requirements, texts a grammar cannot read, Poetry bare pins and post-release
 * floors.
 */
#include "run/decision.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/support/log_capture.hpp"

namespace {

namespace qr = quillrake;
using qr::core::CoreError;
using qr::core::DependencySection;
using qr::ecosystems::DependencyDeclaration;
using qr::ecosystems::VersionLookup;
using qr::ecosystems::VersionPatch;
using qr::run::LookupOutcome;

// Section names used by the case tables. The Decision suite treats Py as a pyproject section and
// so decides it under PEP 440.
constexpr auto Deps = DependencySection::Dependencies;
constexpr auto Py = DependencySection::ProjectDependencies;
constexpr auto Image = DependencySection::Image;
constexpr auto Uses = DependencySection::Uses;
constexpr auto Maven = DependencySection::Maven;
constexpr auto Plugins = DependencySection::Plugins;

// An outcome for the declaration at index whose lookup succeeded. A nullopt version means the
// registry selected nothing, which decide_dependency_update only logs at debug level.
LookupOutcome selected(std::size_t index, std::optional<std::string> version) {
  return {index, VersionLookup{std::nullopt, std::move(version)}};
}

// A plain numeric version is dot-separated digit runs with an optional build tag after a +.
// Leading zeros pass (10.0.01); a pre-release, an empty part, a leading v, a leading + or a
// trailing blank fails.
TEST(PlainNumericVersion, Table) {
  struct Case {
    const char* text;
    bool plain;
  } cases[] = {
      {"1.4.0", true},       {"2", true},     {"1.4.0+build.7", true}, {"10.0.01", true},
      {"2.0.0-rc.1", false}, {"1..2", false}, {"1.", false},           {".1", false},
      {"", false},           {"+7", false},   {"v1.2", false},         {"1.2 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qr::run::is_plain_numeric_version(c.text), c.plain) << c.text;
}

// Truncation keeps the first n dot-separated parts of a release and drops build metadata, so
// 1.5.0+build.3 gives 1.5.0 both at 0 and at 3. A pre-release, development or post-release tail is
// never cut and comes back whole, and asking for more parts than exist returns the text unchanged.
TEST(TruncateToPrecision, Table) {
  struct Case {
    const char* text;
    std::size_t n;
    const char* out;
  } cases[] = {
      {"1.5.3", 2, "1.5"},
      {"2.0.0", 1, "2"},
      {"1.3.0-beta.2", 3, "1.3.0-beta.2"},  // not more parts than asked: pre-release kept
      {"1.2.3-rc.1", 2, "1.2.3-rc.1"},      // a pre-release is never cut to its release
      {"1.0.0.dev3", 3, "1.0.0.dev3"},      // nor a development or post-release
      {"1.2.3.4.post1", 3, "1.2.3.4.post1"},
      {"1.2.3.9.1", 4, "1.2.3.9"},
      {"1.5.0+build.3", 0, "1.5.0"},
      {"1.5.0+build.3", 3, "1.5.0"},
      {"1..2.3", 2, "1."},  // empty parts count
      {"1.2", 3, "1.2"},
      {"", 2, ""},
  };
  for (const auto& c : cases) {
    std::string_view in = c.text;
    std::string_view out = qr::run::truncate_to_precision(in, c.n);
    EXPECT_EQ(out, c.out) << c.text << " / " << c.n;
    // The result must point into the input's own buffer, so it is valid only as long as the input
    // is.
    EXPECT_EQ(out.data(), in.data()) << "a truncation is a prefix of its input";
  }
}

// One row of the Decision suite: a single declaration named pkg with its section, text, optional
// path version and grammar, the registry's selection, and the expected edit and log event.
struct DecisionCase {
  const char* label;
  DependencySection section;
  const char* current;
  // Set only for path dependencies: the version found at the path, which the declaration follows
  // up or down.
  std::optional<std::string> path_version;
  const char* selected;
  std::optional<std::string> new_version;                    // nullopt: no edit
  const char* event;                                         // the one event expected, "" for none
  std::optional<qr::core::RequirementGrammar> grammar = {};  // the declaration's own, as Poetry's are
};

// Lets gtest print a failing parameter by its label.
void PrintTo(const DecisionCase& c, std::ostream* os) {
  *os << c.label;
}

class Decision : public ::testing::TestWithParam<DecisionCase> {};

// Each row runs one declaration through decide_dependency_update with a single outcome. The
// manifest grammar is PEP 440 for the Py section and npm otherwise, so only a row's own grammar
// field makes it a Poetry case. An edit must match every field of the patch.
TEST_P(Decision, EditAndEvent) {
  const DecisionCase& c = GetParam();
  std::vector<DependencyDeclaration> decls{
      {"pkg", c.current, c.path_version, c.section, std::nullopt, c.grammar}};
  std::vector<LookupOutcome> outcomes{selected(0, c.selected)};
  qr_test::LogCapture capture;
  // The project.dependencies cases stand for pyproject manifests, whose requirements are PEP 440.
  auto grammar = c.section == Py ? qr::core::RequirementGrammar::Pep440 : qr::core::RequirementGrammar::Npm;
  auto patches = qr::run::decide_dependency_update(decls, outcomes, grammar);
  if (c.new_version) {
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0], (VersionPatch{"pkg", c.current, *c.new_version, c.section}));
  } else {
    // The streamed message is evaluated only when the check fails, that is when patches is not
    // empty, so patches[0] exists there; the same holds for events()[0] below.
    EXPECT_TRUE(patches.empty()) << patches[0].new_version;
  }
  if (std::string_view(c.event).empty()) {
    EXPECT_TRUE(capture.events().empty()) << capture.events()[0];
  } else {
    ASSERT_EQ(capture.events().size(), 1u);
    // The event constants are prefixes searched for anywhere in the event, so trailing fields such
    // as the package and versions are not compared here.
    EXPECT_NE(capture.events()[0].find(c.event), std::string::npos) << capture.events()[0];
    // Every event carries the pipeline target between its level and its message.
    EXPECT_TRUE(capture.events()[0].find(" quillrake::pipeline ") != std::string::npos);
  }
}

// Compound texts are left as written: commas, clauses parted by blanks (a run of spaces, a tab or
// a no-break space), hyphen ranges and bars, including Poetry's single bar.
constexpr const char* kCompound = "TRACE quillrake::pipeline skipping: compound version range";
constexpr const char* kNotNewer =
    "TRACE quillrake::pipeline skipping: selected version is not newer than current";
// The text 1.2 with 2.0.0-rc.1 gives this event, since a two-part text can only hold a cut version
// and a pre-release is never cut. The full text 1.2.0 is simply replaced by 2.0.0-rc.1.
constexpr const char* kNoTruncate =
    "TRACE quillrake::pipeline skipping: selected version cannot be safely truncated";
// The selection, cut to the text's precision, already reads as written: ^1.2 with 1.2.7 cuts to
// 1.2, so no edit is made.
constexpr const char* kUpToDate = "TRACE quillrake::pipeline already up to date package=\"pkg\" version=";
// Tails of *, x, X or a Maven + mark a series and are left alone. Build metadata such as +b1 in an
// image tag is not a wildcard.
constexpr const char* kWildcard = "TRACE quillrake::pipeline skipping: wildcard version requirement";
// Logged when the rewrite would shut out the selection or narrow a range. In these rows that
// covers <, > and !=, and PEP 440 <= and == only when the cut drops non-zero parts. So <=1.2 with
// 1.5.0 gives <=1.5, but <= 1.2 with 1.5.3 is kept.
constexpr const char* kOperator = "TRACE quillrake::pipeline skipping: requirement operator";
// Path dependencies move to the path's version, cut to the text's precision unless it is a
// pre-release, with build metadata dropped: =0.3.1 becomes =0.5.0 for 0.5.0+meta.
constexpr const char* kPathSync = "DEBUG quillrake::pipeline path dep sync name=\"pkg\"";
// ^0.5 already covers 0.5.9, and * holds no digits to move, so neither text is written.
constexpr const char* kPathInSync = "TRACE quillrake::pipeline path dep already in sync package=\"pkg\"";
// Text the grammar cannot read, such as a word or a bracket after the version, is never written,
// even when the selection is not newer.
constexpr const char* kUnreadable =
    "TRACE quillrake::pipeline skipping: not a version or requirement its ecosystem reads";
// ==2.0.0+cpu with 2.1.0 logs this event instead of an edit; with 2.0.0 itself the outcome is not
// newer.
constexpr const char* kLocalLabel = "TRACE quillrake::pipeline skipping: local version label";

// Test names come from the labels, so each must be unique and made only of letters, digits and
// underscores. Rows to trace: ^1.2 with 1.3.0 cuts to two parts, giving ^1.3. ~=1.4.0 with 2rc1
// pads with zeros to the written three parts, giving ~=2.0.0rc1. Blanks around the version
// survive, so " ^4.3.1 " becomes " ^4.3.4 ". Image tags and Maven versions are replaced whole by
// the listed text. *, latest and workspace:* produce neither an edit nor an event.
INSTANTIATE_TEST_SUITE_P(
    Rules, Decision,
    ::testing::Values(
        DecisionCase{"caret_same_minor", Deps, "^1.2", {}, "1.2.7", {}, kUpToDate},
        DecisionCase{"caret_new_minor", Deps, "^1.2", {}, "1.3.0", "^1.3", ""},
        DecisionCase{"tilde_major", Deps, "~1", {}, "2.0.0", "~2", ""},
        DecisionCase{"short_prerelease", Deps, "1.2", {}, "2.0.0-rc.1", {}, kNoTruncate},
        DecisionCase{"full_prerelease", Deps, "1.2.0", {}, "2.0.0-rc.1", "2.0.0-rc.1", ""},
        DecisionCase{"not_newer", Deps, "1.4.0", {}, "1.3.9", {}, kNotNewer},
        DecisionCase{"equal_is_not_newer", Deps, "^1.4.0", {}, "1.4.0", {}, kNotNewer},
        DecisionCase{"release_newer_than_prerelease", Deps, "1.4.0-rc.1", {}, "1.4.0", "1.4.0", ""},
        DecisionCase{"comma_bounds", Py, ">=1.2, <2.0", {}, "2.1.0", {}, kCompound},
        DecisionCase{"space_bounds", Deps, ">=1.2 <2.0", {}, "2.1.0", {}, kCompound},
        DecisionCase{"hyphen_range", Deps, "1.2 - 2.0", {}, "2.1.0", {}, kCompound},
        DecisionCase{"two_bars", Deps, "^1.2 || ^2.0", {}, "2.1.0", {}, kCompound},
        // A run of blanks parts clauses as one space does, and so does a blank after a build tag
        // or before a "v": the version before it is never moved alone.
        DecisionCase{"two_spaces", Deps, ">=1.0.0  <2", {}, "2.0.0", {}, kCompound},
        DecisionCase{"tab", Deps, ">=1.0.0\t<2", {}, "2.0.0", {}, kCompound},
        DecisionCase{"no_break_space", Deps, ">=1.0.0\xC2\xA0<2", {}, "2.0.0", {}, kCompound},
        DecisionCase{"caret_two_spaces", Deps, "^1.0.0  <3", {}, "2.0.0", {}, kCompound},
        DecisionCase{"v_after_blank", Deps, "2.2.3 v9.3.0+b1", {}, "10.0.0", {}, kCompound},
        DecisionCase{"hyphen_after_build", Deps, "7.1.2+a.b - 0.7.X", {}, "10.0.0", {}, kCompound},
        // Poetry reads one bar as two: the union stays as written.
        DecisionCase{"poetry_one_bar",
                     Deps,
                     "^1.0 | ^2.0",
                     {},
                     "2.2.3",
                     {},
                     kCompound,
                     qr::core::RequirementGrammar::Poetry},
        DecisionCase{"poetry_one_bar_pins",
                     Deps,
                     "1.0 | 2.0",
                     {},
                     "10.0",
                     {},
                     kCompound,
                     qr::core::RequirementGrammar::Poetry},
        DecisionCase{"poetry_one_bar_tildes",
                     Deps,
                     "~1.0 | ~2.0",
                     {},
                     "2.0.5",
                     {},
                     kCompound,
                     qr::core::RequirementGrammar::Poetry},
        DecisionCase{"poetry_one_bar_unspaced",
                     Deps,
                     "^1.0|^2.0",
                     {},
                     "10.0",
                     {},
                     kCompound,
                     qr::core::RequirementGrammar::Poetry},
        DecisionCase{"poetry_two_spaces",
                     Deps,
                     ">=1.0  <2",
                     {},
                     "2.0",
                     {},
                     kCompound,
                     qr::core::RequirementGrammar::Poetry},
        DecisionCase{
            "trailing_no_break_space", Deps, " 4.17.20\xC2\xA0", {}, "4.17.21", " 4.17.21\xC2\xA0", ""},
        DecisionCase{"spaced_operator", Deps, ">= 1.2", {}, "1.5.0", ">= 1.5", ""},
        // npm reads "~=" as "~": the text keeps its precision like any tilde range.
        DecisionCase{"npm_tilde_equals_same_major", Deps, "~=1", {}, "1.5.0", {}, kUpToDate},
        DecisionCase{"npm_tilde_equals_major", Deps, "~=1", {}, "10.0.0", "~=10", ""},
        DecisionCase{"npm_tilde_equals_minor", Deps, "~=1.2", {}, "1.5.3", "~=1.5", ""},
        DecisionCase{"npm_tilde_equals_patch", Deps, "~=1.2.3", {}, "1.2.9", "~=1.2.9", ""},
        DecisionCase{"npm_tilde_equals_v", Deps, "~=v1", {}, "2.0.0", "~=v2", ""},
        // A build tag means nothing in an npm range: the text already says what the edit would.
        DecisionCase{"npm_build_tag_up_to_date", Deps, "<=1.2+b", {}, "1.2.3", {}, kUpToDate},
        DecisionCase{"npm_build_tag_edit", Deps, "<=1.2+b", {}, "1.5.0", "<=1.5", ""},
        DecisionCase{"pessimistic_spaced", Deps, "~> 1.4", {}, "1.6.2", "~> 1.6", ""},
        DecisionCase{"build_dropped_in_package", Deps, "1.2.0", {}, "1.5.0+build.3", "1.5.0", ""},
        DecisionCase{"build_kept_outside", Image, "1.2.0", {}, "1.5.0+build.3", "1.5.0+build.3", ""},
        DecisionCase{"four_parts", Py, ">=1.2.3.4", {}, "1.2.3.9.1", ">=1.2.3.9", ""},
        DecisionCase{"image_tag_suffix", Image, "3.12-slim", {}, "3.13-slim", "3.13-slim", ""},
        DecisionCase{"action_ref", Uses, "v4", {}, "5", "v5", ""},
        DecisionCase{"pep440_pin", Py, "==2.31.0", {}, "2.32.3", "==2.32.3", ""},
        DecisionCase{"lone_star", Deps, "*", {}, "2.0.0", {}, ""},
        DecisionCase{"word", Deps, "latest", {}, "2.0.0", {}, ""},
        DecisionCase{"workspace_star", Deps, "workspace:*", {}, "2.0.0", {}, ""},
        // Path dependencies follow the crate at their path, up or down.
        DecisionCase{"path_down", Deps, "1.4.0", "1.3.9", "1.3.9", "1.3.9", kPathSync},
        DecisionCase{"path_short", Deps, "0.3", "0.5.2", "0.5.2", "0.5", kPathSync},
        DecisionCase{"path_short_prerelease", Deps, "0.3", "0.5.0-dev", "0.5.0-dev", "0.5.0-dev", kPathSync},
        DecisionCase{"path_build_cut", Deps, "=0.3.1", "0.5.0+meta", "0.5.0+meta", "=0.5.0", kPathSync},
        DecisionCase{"path_no_digit", Deps, "*", "0.5.0", "0.5.0", {}, kPathInSync},
        DecisionCase{"path_in_sync", Deps, "^0.5", "0.5.9", "0.5.9", {}, kPathInSync},
        // An update never yields a requirement that excludes the selected version, and never
        // narrows a range to a pin.
        DecisionCase{"less_than", Deps, "<1.2", {}, "1.5.3", {}, kOperator},
        DecisionCase{"less_than_full", Py, "< 1.2.0", {}, "1.5.0", {}, kOperator},
        DecisionCase{"greater_than", Deps, ">1.2.0", {}, "1.5.0", {}, kOperator},
        DecisionCase{"not_equal", Py, "!=1.2", {}, "1.5.3", {}, kOperator},
        DecisionCase{"at_most_partial", Deps, "<=1.2", {}, "1.5.3", "<=1.5", ""},
        DecisionCase{"at_most_pep440_dropped", Py, "<= 1.2", {}, "1.5.3", {}, kOperator},
        DecisionCase{"at_most_pep440_zeros", Py, "<=1.2", {}, "1.5.0", "<=1.5", ""},
        DecisionCase{"exact_pep440_dropped", Py, "==1.2", {}, "1.5.3", {}, kOperator},
        DecisionCase{"exact_pep440_zeros", Py, "==1.2", {}, "1.5.0", "==1.5", ""},
        DecisionCase{"arbitrary_equal", Py, "===1.2.3", {}, "1.5.3", "===1.5.3", ""},
        DecisionCase{"arbitrary_equal_short", Py, "===1.2", {}, "1.5.3", {}, kOperator},
        // String equality compares the text as written: "===v1.5.3" would match no release.
        DecisionCase{"arbitrary_equal_v", Py, "===v1.0", {}, "10.0", {}, kOperator},
        DecisionCase{"arbitrary_equal_blank", Py, "=== 1.0", {}, "10.0", "=== 10.0", ""},
        DecisionCase{"compatible_release", Py, "~=1.2", {}, "1.5.3", "~=1.5", ""},
        DecisionCase{"at_least_pep440", Py, ">=1.2", {}, "1.5.3", ">=1.5", ""},
        // PEP 440 rewrites keep what makes the selection itself, and stay valid specifiers.
        DecisionCase{"dev_target", Py, ">=1.0.0.dev1", {}, "1.0.0.dev3", ">=1.0.0.dev3", ""},
        DecisionCase{"dev_selection", Py, ">=1.0.0", {}, "2.0.0.dev1", ">=2.0.0.dev1", ""},
        DecisionCase{"compatible_dev", Py, "~=1.0.0", {}, "1.0.5.dev2", "~=1.0.5.dev2", ""},
        DecisionCase{"poetry_caret_dev",
                     Py,
                     "^1.0.0",
                     {},
                     "1.3.0.dev1",
                     "^1.3.0.dev1",
                     "",
                     qr::core::RequirementGrammar::Poetry},
        DecisionCase{"compatible_one_part", Py, "~=1.4", {}, "2", "~=2.0", ""},
        // "~=" keeps the number of parts it was written with: zeros fill a shorter selection.
        DecisionCase{"compatible_one_part_pre", Py, "~=1.4.0", {}, "2rc1", "~=2.0.0rc1", ""},
        DecisionCase{"compatible_one_part_epoch", Py, "~=1.4.0", {}, "1!2", "~=1!2.0.0", ""},
        DecisionCase{"compatible_three_parts_latest", Py, "~=1.0.5", {}, "10.0", "~=10.0.0", ""},
        DecisionCase{"compatible_three_parts_minor", Py, "~=1.0.5", {}, "1.5", "~=1.5.0", ""},
        DecisionCase{"compatible_three_parts_cut", Py, "~=4.2.0", {}, "5.2.1.3", "~=5.2.1", ""},
        DecisionCase{"compatible_django", Py, "~=4.2.0", {}, "5.0", "~=5.0.0", ""},
        DecisionCase{"compatible_four_parts", Py, "~=1.0.5.2", {}, "1.2", "~=1.2.0.0", ""},
        DecisionCase{"poetry_compatible_three_parts",
                     Deps,
                     "~=1.0.5",
                     {},
                     "10.0",
                     "~=10.0.0",
                     "",
                     qr::core::RequirementGrammar::Poetry},
        // Poetry orders 10.0 below 10.0.0.0: a pin of four parts is not padded to hold it.
        DecisionCase{"poetry_compatible_four_parts",
                     Deps,
                     "~=1.0.5.0",
                     {},
                     "10.0",
                     {},
                     kOperator,
                     qr::core::RequirementGrammar::Poetry},
        DecisionCase{"poetry_compatible_four_parts_listed",
                     Deps,
                     "~=1.0.5.0",
                     {},
                     "1.0.7.1",
                     "~=1.0.7.1",
                     "",
                     qr::core::RequirementGrammar::Poetry},
        // Poetry reads "~=1" as 1.0.x: written with one part it stays so.
        DecisionCase{"poetry_compatible_one_part",
                     Deps,
                     "~=1",
                     {},
                     "10.0.3",
                     "~=10",
                     "",
                     qr::core::RequirementGrammar::Poetry},
        DecisionCase{"poetry_compatible_one_part_outside",
                     Deps,
                     "~=1",
                     {},
                     "10.2.0",
                     {},
                     kOperator,
                     qr::core::RequirementGrammar::Poetry},
        DecisionCase{"compatible_up_to_date", Py, "~=2.0", {}, "2.0.5", {}, kUpToDate},
        DecisionCase{"post_release_is_newer", Py, "==1.0.0.post1", {}, "1.0.0", {}, kNotNewer},
        DecisionCase{"post_release_moves_on", Py, "==1.0.0.post1", {}, "1.0.0.post2", "==1.0.0.post2", ""},
        DecisionCase{"local_label_kept", Py, "==2.0.0+cpu", {}, "2.1.0", {}, kLocalLabel},
        DecisionCase{"local_label_not_older", Py, "==2.0.0+cpu", {}, "2.0.0", {}, kNotNewer},
        DecisionCase{"star_tail", Deps, "1.2.*", {}, "1.5.3", {}, kWildcard},
        DecisionCase{"exact_star_tail", Py, "==1.2.*", {}, "1.5.3", {}, kWildcard},
        DecisionCase{"x_tail", Deps, "1.x", {}, "2.0.0", {}, kWildcard},
        DecisionCase{"upper_x_tail", Deps, "^1.2.X", {}, "1.5.0", {}, kWildcard},
        DecisionCase{"dynamic_plus", Maven, "1.2.+", {}, "1.5.0", {}, kWildcard},
        // Calendar versions from Maven are ordered by their numbers and written as listed.
        DecisionCase{"calendar_newer", Maven, "2025.09.01", {}, "2025.10.00", "2025.10.00", ""},
        DecisionCase{"calendar_older", Maven, "2025.09.01", {}, "2025.09.00", {}, kNotNewer},
        // Maven versions are ordered as Maven orders them, and replaced whole by the version as the
        // metadata lists it: a "v" of the current text is never put in front of another version.
        DecisionCase{"maven_v_not_added", Maven, "v0.26.0", {}, "1.1.0", "1.1.0", ""},
        DecisionCase{"maven_v_as_listed", Maven, "v0.26.0", {}, "v0.27.0", "v0.27.0", ""},
        DecisionCase{"maven_v_not_newer", Maven, "v1.1.0", {}, "1.1.0", {}, kNotNewer},
        DecisionCase{"maven_flavour", Maven, "33.6.0-jre", {}, "33.7.0-jre", "33.7.0-jre", ""},
        DecisionCase{"maven_release_word", Maven, "6.4.4.Final", {}, "6.5.2.Final", "6.5.2.Final", ""},
        DecisionCase{"maven_release_word_equal", Maven, "6.4.4", {}, "6.4.4.Final", {}, kNotNewer},
        DecisionCase{"maven_candidate_older", Maven, "6.5.0", {}, "6.5.0.CR1", {}, kNotNewer},
        DecisionCase{"maven_ksp_pair", Plugins, "2.0.0-1.0.21", {}, "2.0.21-1.0.25", "2.0.21-1.0.25", ""},
        DecisionCase{"maven_four_parts", Maven, "1.2.3.4", {}, "1.2.3.10", "1.2.3.10", ""},
        DecisionCase{"build_metadata_is_no_wildcard", Image, "1.2.0+b1", {}, "1.5.0+b2", "1.5.0+b2", ""},
        DecisionCase{"path_less_than", Deps, "<0.3", "0.5.0", "0.5.0", {}, kOperator},
        DecisionCase{"path_star_tail", Deps, "0.3.*", "0.5.0", "0.5.0", {}, kWildcard},
        // Blanks inside the value stay where they were.
        DecisionCase{"blanks_kept", Deps, " ^4.3.1 ", {}, "4.3.4", " ^4.3.4 ", ""},
        DecisionCase{"blanks_up_to_date", Deps, "^1.2\t", {}, "1.2.7", {}, kUpToDate},
        DecisionCase{"path_blanks_kept", Deps, "0.3 ", "0.5.2", "0.5.2", "0.5 ", kPathSync},
        DecisionCase{"newline_after_kept", Deps, "^4.17.20\n", {}, "4.17.21", "^4.17.21\n", ""},
        // Any other text after the version makes the whole no requirement: nothing is written.
        DecisionCase{"word_after", Deps, "4.17.20 foo", {}, "4.17.21", {}, kUnreadable},
        DecisionCase{"bracket_after", Deps, "4.17.20)", {}, "4.17.21", {}, kUnreadable},
        DecisionCase{"text_after_not_newer", Deps, "4.17.21 foo", {}, "4.17.21", {}, kUnreadable},
        DecisionCase{"path_text_after", Deps, "0.3)", "0.5.2", "0.5.2", {}, kUnreadable},
        DecisionCase{"pep440_text_after", Py, ">=1.0 foo", {}, "1.2.0", {}, kUnreadable},
        // An image tag is replaced whole by the tag as the registry lists it.
        DecisionCase{"image_v_dropped", Image, "v20.11", {}, "22.12.0", "22.12.0", ""},
        DecisionCase{"image_v_added", Image, "20.11", {}, "v20.12", "v20.12", ""},
        DecisionCase{"image_v_kept", Image, "v2.10", {}, "v2.11", "v2.11", ""},
        DecisionCase{"image_v_not_newer", Image, "20.11", {}, "v20.11", {}, kNotNewer},
        DecisionCase{"image_same_tag", Image, "22.04", {}, "22.04", {}, kUpToDate}),
    [](const auto& info) { return std::string(info.param.label); });

// Without outcomes there is nothing to decide, whatever the declarations say.
TEST(DecideDependencyUpdate, EmptyOutcomesGiveNoEdits) {
  std::vector<DependencyDeclaration> decls{{"a", "1.0.0", std::nullopt, Deps}};
  EXPECT_TRUE(qr::run::decide_dependency_update(decls, {}).empty());
}

// Edits come in outcome order, not declaration order, so d precedes a: ~4.1 with 4.3.1 becomes
// ~4.3, and ^1.0 with 1.9.0 becomes ^1.9.
TEST(DecideDependencyUpdate, EditsFollowOutcomeOrderAndFailuresOnlyLog) {
  std::vector<DependencyDeclaration> decls{
      {"a", "^1.0", std::nullopt, Deps},
      {"b", "2.0.0", std::nullopt, Deps},
      {"c", "3.0.0", std::nullopt, Deps},
      {"d", "~4.1", std::nullopt, DependencySection::DevDependencies},
  };
  std::vector<LookupOutcome> outcomes;
  outcomes.push_back(selected(3, "4.3.1"));
  // A failed lookup yields no edit, only a warning carrying the error's display text.
  outcomes.push_back({1, std::unexpected(CoreError::registry_lookup("b", "HTTP 500"))});
  // A lookup that selected nothing yields no edit, only a debug event.
  outcomes.push_back(selected(2, std::nullopt));
  outcomes.push_back(selected(0, "1.9.0"));
  qr_test::LogCapture capture;
  auto patches = qr::run::decide_dependency_update(decls, outcomes);
  EXPECT_EQ(patches, (std::vector<VersionPatch>{{"d", "~4.1", "~4.3", DependencySection::DevDependencies},
                                                {"a", "^1.0", "^1.9", Deps}}));
  // These two events are the only ones captured; the two edits add none.
  EXPECT_EQ(
      capture.events(),
      (std::vector<std::string>{"WARN quillrake::pipeline registry lookup failed for package `b`: HTTP 500",
                                "DEBUG quillrake::pipeline no version selected by registry package=\"c\""}));
}

// A declaration left as written is listed when its requirement does not admit the selection, or
// when the lookup reported that it admits no release. pkg sits at index 1 behind zero while its
// outcome is first, so the listed index is the declaration's own.
TEST(DecideDependencyUpdate, KeptRequirementsListedWhenTheyDoNotAdmitTheSelection) {
  using qr::core::RequirementGrammar;
  struct Case {
    const char* current;
    std::optional<std::string> path_version;
    const char* selected;
    DependencySection section;
    RequirementGrammar grammar;
    bool listed;
    bool admits_no_release = false;  // as the registry client found it
  } cases[] = {
      {"^3.2.1 || ^4", {}, "5.0.0", Deps, RequirementGrammar::Npm, true},
      {"^3.2.1 || ^4", {}, "4.2.0", Deps, RequirementGrammar::Npm, false},
      {"4.x.x", {}, "5.1.0", Deps, RequirementGrammar::Npm, true},
      {"1.2.*", {}, "1.2.9", Deps, RequirementGrammar::Cargo, false},
      {"<2", {}, "2.1.0", Deps, RequirementGrammar::Npm, true},
      {"<3.5", {}, "3.6.0", Deps, RequirementGrammar::Npm, true},
      // Up to date by its text, yet "==1.4" does not admit 1.4.3.
      {"==1.4", {}, "1.4.3", Py, RequirementGrammar::Pep440, true},
      {">1.0", {}, "2.1.0", Deps, RequirementGrammar::Npm, false},
      {"!=1.5", {}, "2.0.3", Py, RequirementGrammar::Pep440, false},
      {"==1.4", {}, "2.0.3", Py, RequirementGrammar::Pep440, true},
      {">=1.2, <1.5", {}, "1.6.0", Deps, RequirementGrammar::Cargo, true},
      {"1.2", {}, "2.0.0-rc.1", Deps, RequirementGrammar::Npm, true},
      {"<0.3", "0.5.0", "0.5.0", Deps, RequirementGrammar::Cargo, true},
      // The selection is the version named, and the requirement keeps it out.
      {"!=2.0.3", {}, "2.0.3", Py, RequirementGrammar::Pep440, true},
      {">2.0.3", {}, "2.0.3", Deps, RequirementGrammar::Npm, true},
      {"==2.0.0+cpu", {}, "2.1.0", Py, RequirementGrammar::Pep440, true},
      {"==2.0.0+cpu", {}, "2.0.0+cpu", Py, RequirementGrammar::Pep440, false},
      {"~=1.2", {}, "2.0.0rc1", Py, RequirementGrammar::Pep440, true},
      // Edits, up-to-date and not-newer declarations are not kept requirements.
      {"^1.2", {}, "1.9.0", Deps, RequirementGrammar::Npm, false},
      {"^1.2", {}, "1.2.7", Deps, RequirementGrammar::Npm, false},
      {"<0.5", "0.5.2", "0.5.2", Deps, RequirementGrammar::Cargo, true},
      {"2.0.0", {}, "1.9.0", Deps, RequirementGrammar::Npm, false},
      // Not newer, and admitting no listed release at all.
      {">=18446744073709551616", {}, "2.1.0", Py, RequirementGrammar::Pep440, true, true},
      {"^18446744073709551616", {}, "2.1.0", Deps, RequirementGrammar::Poetry, true, true},
      {"^3.0.0", {}, "2.1.0", Deps, RequirementGrammar::Cargo, true, true},
      // A series is kept; it says so when the selection lies beyond it, in Cargo as in npm.
      {"1.0.*", {}, "1.1.0", Deps, RequirementGrammar::Cargo, true},
      {"1.0.x", {}, "1.1.0", Deps, RequirementGrammar::Cargo, true},
      {"1.0.X ", {}, "1.0.200", Deps, RequirementGrammar::Cargo, false},
      {"1.0.x", {}, "1.1.0", Deps, RequirementGrammar::Npm, true},
      // Poetry's local labels bound a range after every operator.
      {"~=2.0.0+cpu", {}, "2.1.0", Deps, RequirementGrammar::Poetry, true},
      {"<=2.0.0+cpu", {}, "2.1.0", Deps, RequirementGrammar::Poetry, true},
      {"<=2.0.0+cpu", {}, "2.0.0", Deps, RequirementGrammar::Poetry, false},
      {">=2.0.0+cpu <3", {}, "3.0.0", Deps, RequirementGrammar::Poetry, true},
      {">=2.0.0+cpu <3", {}, "2.1.0", Deps, RequirementGrammar::Poetry, false},
      // Blank runs part clauses; npm reads the numbers after a wildcard in a tilde or a hyphen range
      // and drops them.
      {">=1.0.0  <2", {}, "2.0.0", Deps, RequirementGrammar::Npm, true},
      {">=1.0.0\xC2\xA0<2", {}, "2.0.0", Deps, RequirementGrammar::Npm, true},
      {"~1.x.3", {}, "2.0.0", Deps, RequirementGrammar::Npm, true},
      {"~1.x.3", {}, "1.9.0", Deps, RequirementGrammar::Npm, false},
      {"3.X.6 - 2", {}, "4.0.0", Deps, RequirementGrammar::Npm, true},
      {"===v1.0", {}, "10.0", Py, RequirementGrammar::Pep440, true},
      // Every spelling npm reads is judged as npm judges it: operators written together, a "v"
      // after them, build tags on partial versions, a wildcard after "<".
      {"~=1", {}, "1.5.0", Deps, RequirementGrammar::Npm, false},
      {"^=1.2", {}, "2.0.0", Deps, RequirementGrammar::Npm, true},
      {"^=1.2", {}, "1.9.0", Deps, RequirementGrammar::Npm, false},
      {"~>=v1.2", {}, "1.5.0", Deps, RequirementGrammar::Npm, true},
      {"12.*+b", {}, "13.0.0", Deps, RequirementGrammar::Npm, true},
      {"12.*+b", {}, "12.5.0", Deps, RequirementGrammar::Npm, false},
      {"9 - 3.5+a.b", {}, "10.0.0", Deps, RequirementGrammar::Npm, true},
      {"<X", {}, "10.0.0", Deps, RequirementGrammar::Npm, true},
      {">=x", {}, "10.0.0", Deps, RequirementGrammar::Npm, false},
      {"next", {}, "10.0.0", Deps, RequirementGrammar::Npm, false},
      // Poetry's one bar and its one-part "~=" (1.0.x) are read as Poetry reads them.
      {"^1.0 | ^2.0", {}, "10.0", Deps, RequirementGrammar::Poetry, true},
      {"^1.0 | ^2.0", {}, "2.2.3", Deps, RequirementGrammar::Poetry, false},
      {"~=1, <3.10", {}, "3.9", Deps, RequirementGrammar::Poetry, true},
      {"~=1, <3.10", {}, "1.0.9", Deps, RequirementGrammar::Poetry, false},
      {"~=1.0.5.2, <3", {}, "1.0.9", Deps, RequirementGrammar::Poetry, false},
      // Only package requirements: tags and tool pins are no ranges.
      {"1.2.+", {}, "1.5.0", Maven, RequirementGrammar::Npm, false},
  };
  // Rows to trace: ^3.2.1 || ^4 is kept as compound and listed for 5.0.0, but not for 4.2.0, which
  // ^4 admits. <0.5 on a path at 0.5.2 is listed because it shuts out the path version. 1.2.+
  // under Maven is not a package range and is never listed.
  for (const auto& c : cases) {
    std::vector<DependencyDeclaration> decls{{"zero", "1.0.0", std::nullopt, Deps},
                                             {"pkg", c.current, c.path_version, c.section}};
    // The third field carries admits_no_release. Its rows pair it with texts whose selection is
    // not newer, such as ^3.0.0 with 2.1.0.
    std::vector<LookupOutcome> outcomes{{1, VersionLookup{std::nullopt, c.selected, c.admits_no_release}}};
    std::vector<qr::run::KeptRequirement> kept;
    // Only kept is checked here; the returned edits are ignored.
    qr::run::decide_dependency_update(decls, outcomes, c.grammar, &kept);
    if (!c.listed) {
      EXPECT_TRUE(kept.empty()) << c.current;
      continue;
    }
    ASSERT_EQ(kept.size(), 1u) << c.current;
    EXPECT_EQ(kept[0].index, 1u);
    EXPECT_EQ(kept[0].selected, c.selected);
  }
}

// A text its ecosystem does not read as a version or requirement stays as written, whatever the
// registry offers and at every target level (where "patch" and "minor" select nothing at all).
TEST(DecideDependencyUpdate, TextsTheirEcosystemDoesNotReadAreKeptAtEveryLevel) {
  using qr::core::RequirementGrammar;
  // Short names for the grammars the rows pair with each text.
  constexpr auto Npm = RequirementGrammar::Npm;
  constexpr auto Cargo = RequirementGrammar::Cargo;
  constexpr auto Pep440 = RequirementGrammar::Pep440;
  constexpr auto Poetry = RequirementGrammar::Poetry;
  // Each text is judged whole under its grammar. Oversized numbers, leading zeros, trailing
  // letters or symbols, bytes after the version, and (for PEP 440) separators other than spaces
  // and tabs around a comma make it unreadable. The readable rows mark each limit:
  // 9007199254740991.0.0 passes npm while 9007199254740992 fails, and 18446744073709551615 passes
  // Cargo while the next number fails.
  struct Case {
    const char* current;
    DependencySection section;
    RequirementGrammar grammar;
    bool readable;
  } cases[] = {
      {"18446744073709551616", Deps, Npm, false},
      {"^4.17.18446744073709551616", Deps, Npm, false},
      {"4.99999999999999999999.0", Deps, Npm, false},
      {"9007199254740992", Deps, Npm, false},  // npm's numbers stop below 2^53
      {"4.17.20abc", Deps, Npm, false},
      {"4.17.20-", Deps, Npm, false},
      {"4.17.20+", Deps, Npm, false},
      {"4.17.20.", Deps, Npm, false},
      {"4.17.20_", Deps, Npm, false},
      {"4.17.20.0", Deps, Npm, false},
      {"04.17.20", Deps, Npm, false},
      {"4.017.20", Deps, Npm, false},
      {"beta2", Deps, Npm, false},
      {"18446744073709551616", Deps, Cargo, false},
      {"1.0.190abc", Deps, Cargo, false},
      {"v1.0", Deps, Cargo, false},
      {"01.0", Deps, Cargo, false},
      {"~>1.2", Deps, Cargo, false},
      {"==1.4.0abc", Py, Pep440, false},
      {"===1.4.0abc", Py, Pep440, false},
      {">=1.0.0abc", Py, Pep440, false},
      {"1.4.0abc", Deps, Poetry, false},
      {"^1.4.0abc", Deps, Poetry, false},
      {"===1.4.0", Deps, Poetry, false},
      {"1.18446744073709551641", Image, Npm, false},
      // The whole text is read, tail included, as decoded from its file.
      {"4.17.20~", Deps, Npm, false},
      {"4.17.20 foo", Deps, Npm, false},
      {"4.17.20)", Deps, Npm, false},
      {"^4.17.20\xE2\x80\x8B", Deps, Npm, false},
      {"1.0\xE2\x80\xAE", Deps, Cargo, false},
      {"1.0.150\x1b[31mRED", Deps, Cargo, false},
      {"1.0\t", Deps, Cargo, false},
      {"1.0\xC2\xA0", Deps, Cargo, false},
      {"1.0.150;x", Deps, Cargo, false},
      {">=1.1.0<1.2", Py, Pep440, false},
      // Python parts a clause from a comma or the end by spaces and tabs only.
      {">=1.0\x1c", Py, Pep440, false},
      {">=1.0\x1f", Py, Pep440, false},
      {">=1.0\xC2\xA0,<3", Py, Pep440, false},
      {">=1.0\xE3\x80\x80,<3", Py, Pep440, false},
      {">=1.0\xE2\x80\xA8,<3", Py, Pep440, false},
      {">=1.0\xC2\x85,<3", Py, Pep440, false},
      {">=1.0\x0b,<3", Py, Pep440, false},
      {">=1.0,\xC2\xA0<3", Py, Pep440, false},
      {"===1.0\x1c", Py, Pep440, false},
      {">=1.0 \t,\t <3", Py, Pep440, true},
      {">=\u00a01.0", Py, Pep440, true},
      // A PEP 508 specifier without a digit names no version, and no dist-tag either.
      {"~=a", Py, Pep440, false},
      {">=x", Py, Pep440, false},
      {"==*.*", Py, Pep440, false},
      {"next", Deps, Npm, true},
      {"~=1", Py, Pep440, false},
      // Poetry's operators and labels are no PEP 508 ones.
      {"^1.4", Py, Pep440, false},
      {"=1.4", Py, Pep440, false},
      {">=1.4+cpu", Py, Pep440, false},
      {"==1.0.150#x", Py, Pep440, false},
      {"^1.0.150@x", Deps, Poetry, false},
      {"1.0 foo", Deps, Poetry, false},
      // Wildcards and compound ranges are read whole too.
      {"1.2.x~", Deps, Npm, false},
      {"^3.2.1 || ^4=x", Deps, Npm, false},
      {"1.0.*<x", Deps, Cargo, false},
      {">=1.2, <2;x", Deps, Cargo, false},
      // What the grammars do read.
      {"4.17.20", Deps, Npm, true},
      {"v4.17.20", Deps, Npm, true},
      {"=4.17.20", Deps, Npm, true},
      {"^ 4.17", Deps, Npm, true},
      {"~> 4.17", Deps, Npm, true},
      {" 4.17.20\xC2\xA0", Deps, Npm, true},
      {"^3.2.1 || ^4", Deps, Npm, true},
      {"1.0.0 ", Deps, Cargo, true},
      {" 1.0.*", Deps, Cargo, true},
      {">=1.2, <2", Deps, Cargo, true},
      {"~=1.0", Py, Pep440, true},
      {" ^1.0 ", Deps, Poetry, true},
      {"9007199254740991.0.0", Deps, Npm, true},
      {"18446744073709551615", Deps, Cargo, true},
      {"=1.0", Deps, Cargo, true},
      {">= 1.0", Deps, Cargo, true},
      {"~1", Deps, Cargo, true},
      {"==1.4.0", Py, Pep440, true},
      {"==99999999999999999999.0", Py, Pep440, true},
      {"1.1", Deps, Poetry, true},
      {"=1.1", Deps, Poetry, true},
      {"~1.1", Deps, Poetry, true},
      {"1.25-alpine", Image, Npm, true},
      {"18446744073709551615.1", Image, Npm, true},
  };
  for (const auto& c : cases) {
    // Each text is tried once with 5.0.0 selected and once with nothing selected. An unreadable
    // one must be listed as kept and unreadable either way, and never edited.
    for (std::optional<std::string> offered :
         {std::optional<std::string>("5.0.0"), std::optional<std::string>()}) {
      std::vector<DependencyDeclaration> decls{{"pkg", c.current, std::nullopt, c.section}};
      std::vector<LookupOutcome> outcomes{selected(0, offered)};
      std::vector<qr::run::KeptRequirement> kept;
      auto patches = qr::run::decide_dependency_update(decls, outcomes, c.grammar, &kept);
      // For readable texts only the flag is compared, so kept may hold an ordinary entry or be
      // empty.
      bool unreadable = kept.size() == 1 && kept[0].unreadable;
      EXPECT_EQ(unreadable, !c.readable) << c.current;
      if (!c.readable) {
        EXPECT_TRUE(patches.empty()) << c.current << " -> " << patches[0].new_version;
      }
    }
  }
}

// A PEP 508 string whose markers do not read is no requirement, though its specifier alone reads.
TEST(DecideDependencyUpdate, UnreadableTextAroundTheRequirementKeepsIt) {
  // The specifier ==1.0.150 reads on its own, but unreadable_around marks the surrounding text as
  // unreadable. So no edit is made, and the declaration is listed as an unreadable kept
  // requirement.
  std::vector<DependencyDeclaration> decls{{.name = "psep",
                                            .current = "==1.0.150",
                                            .path_version = std::nullopt,
                                            .section = Py,
                                            .registry_name = std::nullopt,
                                            .requirement_grammar = std::nullopt,
                                            .unreadable_around = true}};
  std::vector<LookupOutcome> outcomes{selected(0, "1.1.0")};
  std::vector<qr::run::KeptRequirement> kept;
  EXPECT_TRUE(qr::run::decide_dependency_update(decls, outcomes, qr::core::RequirementGrammar::Pep440, &kept)
                  .empty());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].unreadable);
}

// A skip event ends with the package, its current text and the selection as quoted fields. Here
// <2.0 with 2.1.0 is skipped for its operator.
TEST(DecideDependencyUpdate, SkipEventsCarryPackageCurrentAndSelected) {
  std::vector<DependencyDeclaration> decls{{"req", "<2.0", std::nullopt, Py}};
  std::vector<LookupOutcome> outcomes{selected(0, "2.1.0")};
  qr_test::LogCapture capture;
  EXPECT_TRUE(qr::run::decide_dependency_update(decls, outcomes).empty());
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_TRUE(capture.events()[0].ends_with(R"( package="req" current="<2.0" selected="2.1.0")"))
      << capture.events()[0];
}

}  // namespace

TEST(DecisionGrammar, Pep440AppliesToEverySectionOfAPyprojectManifest) {
  // optional-dependencies share their section with package.json; the manifest's grammar decides.
  std::vector<DependencyDeclaration> decls{
      {"pkg", "<=1.2", std::nullopt, DependencySection::OptionalDependencies}};
  std::vector<LookupOutcome> outcomes{selected(0, "1.5.3")};
  EXPECT_TRUE(
      qr::run::decide_dependency_update(decls, outcomes, qr::core::RequirementGrammar::Pep440).empty());
  auto npm = qr::run::decide_dependency_update(decls, outcomes, qr::core::RequirementGrammar::Npm);
  ASSERT_EQ(npm.size(), 1u);
  EXPECT_EQ(npm[0].new_version, "<=1.5");
}

// Poetry's bare version is an exact pin: it decides exactly as "==" in a PEP 508 string does.
TEST(DecisionGrammar, PoetryBareVersionDecidesAsAnExactPin) {
  using qr::core::RequirementGrammar;
  // Each row decides a Poetry bare version and its == twin side by side. It expects the same
  // result for both: both edited (the twin with == in front) or neither, and both listed as kept
  // or neither.
  struct Case {
    const char* version;
    const char* selected;
    std::optional<std::string> new_version;  // without the operator
    bool listed;
  } cases[] = {
      {"1.1", "1.2.5", std::nullopt, true},  // "1.2" would pin a version that is not the selection
      {"1.1", "1.2.0", "1.2", false},
      {"1.0", "1.0.post1", std::nullopt, true},
      {"1.1.0", "1.2.5", "1.2.5", false},
      {"1.1", "1.1.0", std::nullopt, false},
      {"2.0.0+cpu", "2.1.0", std::nullopt, true},
  };
  // Traces: 1.1 with 1.2.0 cuts to 1.2, which pins exactly the selection. 1.1 with 1.2.5 would cut
  // to 1.2, a different version, so both are kept and listed. 1.1.0 with 1.2.5 has room for all
  // three parts. 1.1 with 1.1.0 is up to date and not listed.
  for (const auto& c : cases) {
    const std::string pep508 = std::string("==") + c.version;
    std::vector<DependencyDeclaration> decls{{.name = "poetrybare",
                                              .current = c.version,
                                              .path_version = std::nullopt,
                                              .section = Deps,
                                              .registry_name = std::nullopt,
                                              .requirement_grammar = RequirementGrammar::Poetry},
                                             {"pinned", pep508, std::nullopt, Py}};
    std::vector<LookupOutcome> outcomes{selected(0, c.selected), selected(1, c.selected)};
    std::vector<qr::run::KeptRequirement> kept;
    // The first declaration carries its own Poetry grammar; the PEP 440 passed here is the
    // manifest grammar for the second.
    auto patches = qr::run::decide_dependency_update(decls, outcomes, RequirementGrammar::Pep440, &kept);
    std::vector<VersionPatch> expected;
    if (c.new_version) {
      expected = {{"poetrybare", c.version, *c.new_version, Deps},
                  {"pinned", pep508, "==" + *c.new_version, Py}};
    }
    EXPECT_EQ(patches, expected) << c.version << " with " << c.selected;
    std::vector<std::size_t> listed;
    for (const auto& k : kept) listed.push_back(k.index);
    const std::vector<std::size_t> both = {0, 1};
    EXPECT_EQ(listed, c.listed ? both : std::vector<std::size_t>()) << c.version << " with " << c.selected;
  }
}

// A rewrite never admits a release the requirement kept out below: a post-release floor cut to its
// precision would be its own release, which lies below it. Every operator with every spelling of a
// post-release that PEP 440 reads.
TEST(DecisionGrammar, PostReleaseFloorsAreNeverLowered) {
  using qr::core::RequirementGrammar;
  // A floor made of 2, three hundred .0 parts and a final .1, to show that parts are added for as
  // long as it takes.
  const std::string many_zeros_then_one = [] {
    std::string text = "2";
    for (int i = 0; i < 300; ++i) text += ".0";
    return text + ".1";
  }();
  // Each row holds a floor, a selection and the expected text, or nullopt when the requirement
  // must stay as written.
  struct Case {
    const char* current;
    const char* selected;
    std::optional<std::string> new_version;  // nullopt: kept as written
    RequirementGrammar grammar = RequirementGrammar::Pep440;
  } cases[] = {
      {">=2.0.post1", "2.0.5", ">=2.0.5"},
      {">=2.0-post1", "2.0.5", ">=2.0.5"},
      {">=2.0post1", "2.0.5", ">=2.0.5"},
      {">=2.0_post1", "2.0.5", ">=2.0.5"},
      {">=2.0-1", "2.0.5", ">=2.0.5"},
      {">=2.0.rev1", "2.0.5", ">=2.0.5"},
      {">=2.0r1", "2.0.5", ">=2.0.5"},
      {">=2.0.post", "2.0.5", ">=2.0.5"},
      {">=2.0.post1.dev2", "2.0.5", ">=2.0.5"},
      {">= 2.0.POST1", "2.0.5", ">= 2.0.5"},
      {">=1-post2", "1.0.3", ">=1.0.3"},
      {">=1-post2", "1.4.0", ">=1.4"},
      {"^2-post2", "2.3.1", "^2.3", RequirementGrammar::Poetry},
      {"^2.0.post1", "2.0.5", "^2.0.5", RequirementGrammar::Poetry},
      {"^0.2.post1", "0.2.5", "^0.2.5", RequirementGrammar::Poetry},
      {"~2.0.post1", "2.0.5", "~2.0.5", RequirementGrammar::Poetry},
      // Where more parts would move the upper end, the requirement stays.
      {"^0.0.post1", "0.0.5", std::nullopt, RequirementGrammar::Poetry},
      {"^0-post1", "0.4.0", std::nullopt, RequirementGrammar::Poetry},
      {"~2-post1", "2.3.0", std::nullopt, RequirementGrammar::Poetry},
      {"~=2.0.post1", "2.0.5", std::nullopt},
      {"~=1.0-1", "1.0.5", std::nullopt},
      {"==2.0.post1", "2.0.5", std::nullopt},
      {"<=2.0.post1", "2.0.5", std::nullopt},
      {"2.0.post1", "2.0.5", std::nullopt, RequirementGrammar::Poetry},
      // A selection above the current release at the precision is cut as usual.
      {">=2.0.post1", "2.1.5", ">=2.1"},
      {"~=2.0.post1", "2.1.5", "~=2.1"},
      {"^2.post1", "3.0.1", "^3", RequirementGrammar::Poetry},
      // A pre-release or development floor lies below its release: the cut raises it.
      {">=2.0rc1", "2.0.5", ">=2.0"},
      {">=2.0.dev1", "2.0.5", ">=2.0"},
      {">=2.0.post1", "2.0.post3", std::nullopt},  // cannot be cut: kept
      // Parts are added until the text lies above the floor, however many that takes.
      {">=1.2.3.post1", "1.2.3.1", ">=1.2.3.1"},
      {">=2.0.post1", "2.0.0.0.1", ">=2.0.0.0.1"},
      {">=2.0.post1", "2.0.0.1.0.0", ">=2.0.0.1"},
      {">=2.0.post1", many_zeros_then_one.c_str(), ">=" + many_zeros_then_one},
  };
  // Traces: >=2.0.post1 with 2.0.5 would cut to >=2.0, below the floor, so parts are added until
  // the text lies above it, giving >=2.0.5. With 2.1.5 the cut >=2.1 already lies above. >=2.0rc1
  // lies below 2.0, so the cut >=2.0 raises it. Poetry's ^0.0.post1 stays, since more parts would
  // move the caret's upper end.
  for (const auto& c : cases) {
    std::vector<DependencyDeclaration> decls{{.name = "postbound",
                                              .current = c.current,
                                              .path_version = std::nullopt,
                                              .section = Deps,
                                              .registry_name = std::nullopt,
                                              .requirement_grammar = c.grammar}};
    std::vector<LookupOutcome> outcomes{selected(0, c.selected)};
    // Each declaration carries the row's grammar; the PEP 440 passed here is only the manifest's.
    auto patches = qr::run::decide_dependency_update(decls, outcomes, RequirementGrammar::Pep440);
    // A kept row prints the unexpected edit. patches[0] is read only when the check fails, which
    // means an edit exists.
    if (!c.new_version) {
      EXPECT_TRUE(patches.empty()) << c.current << " with " << c.selected << ": " << patches[0].new_version;
      continue;
    }
    ASSERT_EQ(patches.size(), 1u) << c.current << " with " << c.selected;
    EXPECT_EQ(patches[0].new_version, *c.new_version) << c.current << " with " << c.selected;
    // Below the selection, the new requirement admits nothing the old one kept out.
    for (const char* probe : {"0.0", "1.0", "1.0.post1", "2.0", "2.0.post1", "2.0.1", "2.0.4", "2.1"}) {
      // Any probe the new text admits must not be definitely rejected by the old one. Comparing
      // with == true and != false leaves an undecided answer from requirement_admits unflagged.
      if (qr::core::requirement_admits(patches[0].new_version, probe, c.grammar) == true) {
        EXPECT_NE(qr::core::requirement_admits(c.current, probe, c.grammar), false)
            << patches[0].new_version << " admits " << probe << " which " << c.current << " does not";
      }
    }
  }
}
