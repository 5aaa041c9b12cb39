/*
 * Tests `edit_refusal`, which returns a reason when a proposed replacement text for a dependency
 * declaration must be refused, or nothing when the edit may stand. A hand-written table gives one
 * fault per row next to the matching correct edit, and checks the refusal and a part of its
 * reason. Two parameterized suites use fixed seeds to generate random versions and let
 * `decide_dependency_update` make the edit. They then require that edit to pass and the same edit
 * with one fault put in to be refused. The `refusal` helper wraps each text in a declaration named
 * "pkg", so the three tests share one path into the guard.
 */
#include "run/edit_guard.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/versions.hpp"
#include "run/decision.hpp"

namespace {

namespace qr = quillrake;
using qr::core::DependencySection;
using qr::core::RequirementGrammar;
using qr::core::TargetLevel;
using qr::ecosystems::DependencyDeclaration;
using qr::ecosystems::ListedTexts;
using qr::ecosystems::VersionLookup;
using qr::ecosystems::VersionPatch;
using qr::run::LookupOutcome;

// Short names for the sections, so each table row fits on a line.
constexpr auto Deps = DependencySection::Dependencies;
constexpr auto Py = DependencySection::ProjectDependencies;
constexpr auto Uses = DependencySection::Uses;
constexpr auto Image = DependencySection::Image;
constexpr auto Maven = DependencySection::Maven;
constexpr auto Tool = DependencySection::Toolchain;

// One table row: `current` is the declaration's text, `new_text` the proposed edit, and `selected`
// the version the lookup chose, which the new text must admit at the given target level.
struct Case {
  const char* label;
  DependencySection section;
  RequirementGrammar grammar;
  const char* current;
  const char* new_text;
  const char* selected;
  TargetLevel level;
  std::vector<std::string> listed;  // empty: the lookup handed no list on
  const char* refusal;              // a part of the reason, "*" for any reason, or "" when the edit passes
};

// Builds a declaration from `current` in `section` and hands it to the guard; `listed` defaults to
// null, meaning the lookup gave no listing, so texts are not checked against one.
std::optional<std::string> refusal(DependencySection section, RequirementGrammar grammar,
                                   std::string_view current, std::string_view new_text,
                                   std::string_view selected, TargetLevel level,
                                   const ListedTexts* listed = nullptr) {
  const DependencyDeclaration d{"pkg", std::string(current), std::nullopt, section};
  return qr::run::edit_refusal({.declaration = d,
                                .new_text = new_text,
                                .selected = selected,
                                .listed = listed,
                                .grammar = grammar,
                                .level = level});
}

// The faults real projects showed, one per line: each must be refused, with its reason, while the
// right edit next to it passes.
TEST(EditGuard, Table) {
  using G = RequirementGrammar;
  using L = TargetLevel;
  // The tag listing for the action rows: "v8" is listed but "v8.0.0" is not, so an edit to
  // "v8.0.0" is expected to be refused with "names no tag" even though it reads as the same
  // version.
  const std::vector<std::string> acme = {"v8", "v8.0.0-beta.1", "v7", "v7.1.0", "v4.6.0"};
  // Rows pair off, e.g. "==1.5" must pass for a selection of 1.5.0 (zero padded) but be refused as
  // not admitting 1.5.3.
  const Case cases[] = {
      // npm
      {"caret kept", Deps, G::Npm, "^1.2.3", "^1.5.0", "1.5.0", L::Minor, {}, ""},
      {"npm ~= keeps its one part", Deps, G::Npm, "~=1", "~=1.0", "1.5.0", L::Minor, {}, "*"},
      {"operator changed", Deps, G::Npm, "^1.2.3", "~1.5.0", "1.5.0", L::Minor, {}, "changes the operators"},
      {"part dropped", Deps, G::Npm, "^1.2.3", "^1.5", "1.5.0", L::Minor, {}, "version parts"},
      {"does not admit", Deps, G::Npm, "~1.2.3", "~1.4.0", "1.5.0", L::Minor, {}, "does not admit 1.5.0"},
      {"second clause", Deps, G::Npm, "^1.2.3", "^1.5.0 || ^2", "1.5.0", L::Minor, {}, "more than one"},
      {"unreadable", Deps, G::Npm, "^1.2.3", "^1.5.0abc", "1.5.0", L::Minor, {}, "does not read as an npm"},
      {"stable pin to pre-release",
       Deps,
       G::Npm,
       "^1.2.3",
       "^2.0.0-rc.1",
       "2.0.0-rc.1",
       L::Latest,
       {},
       "pre-release"},
      {"greatest may", Deps, G::Npm, "^1.2.3", "^2.0.0-rc.1", "2.0.0-rc.1", L::Greatest, {}, ""},
      {"pre-release pin to pre-release",
       Deps,
       G::Npm,
       "1.0.0-rc.1",
       "1.0.0-rc.2",
       "1.0.0-rc.2",
       L::Latest,
       {},
       ""},
      {"exact pin", Deps, G::Npm, "1.2.3", "1.5.0", "1.5.0", L::Minor, {}, ""},
      // Cargo
      {"cargo caret at two parts", Deps, G::Cargo, "1.2", "1.5", "1.5.3", L::Minor, {}, ""},
      {"cargo caret widened", Deps, G::Cargo, "1.2", "1.5.3", "1.5.3", L::Minor, {}, "version parts"},
      {"cargo exact", Deps, G::Cargo, "=1.2.3", "=1.5.3", "1.5.3", L::Minor, {}, ""},
      // PEP 508
      {"pep ~= keeps three parts", Py, G::Pep440, "~=1.0.5", "~=10.0.0", "10.0", L::Latest, {}, ""},
      {"pep ~= loses a part", Py, G::Pep440, "~=1.0.5", "~=10.0", "10.0", L::Latest, {}, "version parts"},
      {"pep == zero padded", Py, G::Pep440, "==1.4", "==1.5", "1.5.0", L::Minor, {}, ""},
      {"pep == other release", Py, G::Pep440, "==1.4", "==1.5", "1.5.3", L::Minor, {}, "does not admit"},
      {"pep >= whole selection", Py, G::Pep440, ">=1.4.0.0", ">=1.5.0", "1.5.0", L::Minor, {}, ""},
      {"pep floor kept", Py, G::Pep440, ">=1.2.post1", ">=1.2.5", "1.2.5", L::Patch, {}, ""},
      {"pep dev at latest", Py, G::Pep440, ">=1.0", ">=2.0.dev1", "2.0.dev1", L::Latest, {}, "pre-release"},
      {"pep refused tail", Py, G::Pep440, ">=1.0", ">=10.0\x1c", "10.0", L::Latest, {}, "*"},
      // Poetry
      {"poetry single bar",
       Py,
       G::Poetry,
       "^1.0 | ^2.0",
       "^2.2 | ^2.0",
       "2.2.3",
       L::Patch,
       {},
       "more than one"},
      {"poetry caret", Py, G::Poetry, "^1.0", "^2.2", "2.2.3", L::Latest, {}, ""},
      // GitHub actions
      {"action tag that exists", Uses, G::Npm, "v4.6.0", "v8", "8", L::Latest, acme, ""},
      {"action ref no tag has", Uses, G::Npm, "v4.6.0", "v8.0.0", "8.0.0", L::Latest, acme, "names no tag"},
      {"action ref gains its v", Uses, G::Npm, "4.6.0", "v8", "8", L::Latest, acme, "changes what stands"},
      {"action pre-release tag", Uses, G::Npm, "v4.6.0", "v8.0.0-beta.1", "8.0.0-beta.1", L::Minor, acme,
       "pre-release"},
      // Images
      {"image tag listed",
       Image,
       G::Npm,
       "3.12-slim",
       "3.13-slim",
       "3.13-slim",
       L::Latest,
       {"3.12-slim", "3.13-slim"},
       ""},
      {"image tag not listed",
       Image,
       G::Npm,
       "3.12-slim",
       "3.13-slim",
       "3.13-slim",
       L::Latest,
       {"3.12-slim"},
       "names no tag"},
      {"image release candidate",
       Image,
       G::Npm,
       "3.12-slim",
       "3.14.0rc1-slim",
       "3.14.0rc1-slim",
       L::Latest,
       {"3.14.0rc1-slim"},
       "pre-release"},
      {"image tag unreadable", Image, G::Npm, "3.12", "3.13 x", "3.13 x", L::Latest, {}, "an image tag"},
      // Maven and Gradle
      {"maven listed release",
       Maven,
       G::Npm,
       "1.5.0",
       "1.6.0",
       "1.6.0",
       L::Latest,
       {"1.5.0", "1.5.1-eap123", "1.6.0", "1.7.0-eap123"},
       ""},
      {"maven eap build over a release",
       Maven,
       G::Npm,
       "1.5.0",
       "1.7.0-eap123",
       "1.7.0-eap123",
       L::Latest,
       {"1.5.0", "1.7.0-eap123"},
       "pre-release"},
      {"maven dev build",
       Maven,
       G::Npm,
       "1.6.0",
       "1.6.0-dev1340",
       "1.6.0-dev1340",
       L::Patch,
       {"1.6.0", "1.6.0-dev1340"},
       "pre-release"},
      {"maven nightly",
       Maven,
       G::Npm,
       "1.6.0",
       "1.7.0-nightly20250101",
       "1.7.0-nightly20250101",
       L::Minor,
       {},
       "pre-release"},
      {"maven dated release stamp",
       Maven,
       G::Npm,
       "9.4.57.v20241219",
       "9.4.58.v20250814",
       "9.4.58.v20250814",
       L::Patch,
       {"9.4.57.v20241219", "9.4.58.v20250814"},
       ""},
      {"maven unlisted", Maven, G::Npm, "1.5.0", "1.6.0", "1.6.0", L::Latest, {"1.5.0"}, "names no version"},
      {"maven milestone at greatest", Maven, G::Npm, "1.5.0", "2.0.0-M1", "2.0.0-M1", L::Greatest, {}, ""},
      // Tool pins
      {"node pin", Tool, G::Npm, "v20", "v22", "22", L::Latest, {}, ""},
      {"gradle release candidate", Tool, G::Npm, "8.5", "8.6-rc-1", "8.6-rc-1", L::Latest, {}, "pre-release"},
      {"jdk vendor prefix",
       Tool,
       G::Npm,
       "temurin-21.0.2+13.0.LTS",
       "temurin-21.0.5+11.0.LTS",
       "21.0.5+11.0.LTS",
       L::Minor,
       {},
       ""},
      {"build metadata is no pre-release word",
       Tool,
       G::Npm,
       "9.0.0+sha512.0c1d",
       "9.1.0+sha512.3a1b",
       "9.1.0+sha512.3a1b",
       L::Latest,
       {},
       ""},
      {"pin with a blank", Tool, G::Npm, "20", "22\xc2\xa0", "22\xc2\xa0", L::Latest, {}, "does not read"},
  };
  for (const auto& c : cases) {
    // A fresh listing per row, built from that row's texts.
    const ListedTexts listed(c.listed.begin(), c.listed.end());
    // An empty vector is passed as null rather than as an empty listing, because an empty listing
    // would name nothing and refuse every listed-section edit.
    auto reason = refusal(c.section, c.grammar, c.current, c.new_text, c.selected, c.level,
                          c.listed.empty() ? nullptr : &listed);
    if (std::string_view(c.refusal).empty()) {
      // Googletest streams this message only when the expectation fails, which is only when
      // `reason` holds a value, so the dereference never reads an empty optional.
      EXPECT_FALSE(reason) << c.label << ": " << *reason;
    } else {
      // ASSERT ends the whole test at the first missing refusal, so the `find` below never runs on
      // an empty optional; later rows are then not checked.
      ASSERT_TRUE(reason) << c.label;
      if (std::string_view(c.refusal) != "*") {
        // A substring match, so the rows name only the telling words of a reason.
        EXPECT_NE(reason->find(c.refusal), std::string::npos) << c.label << ": " << *reason;
      }
    }
  }
}

// ---- generated edits ----
//
// Every ecosystem the same way: the edits the update decision makes for generated requirements must
// pass, and the same edits with one fault put in (an operator changed, a part added or dropped, a
// second clause, a version that no longer admits the selection, a pre-release at a level that
// selects none, a text the registry did not list) must be refused.

struct Grammar {
  // Names the instantiated test; `operators` are the prefixes the generator puts before a version,
  // with "" standing for a bare version.
  const char* name;
  DependencySection section;
  RequirementGrammar grammar;
  std::vector<std::string> operators;
};

// The first number is 1 to 13 and each later part is 0 to 12, e.g. three parts may give "5.0.12";
// the first is never 0.
std::string random_version(std::mt19937& rng, std::size_t parts) {
  std::uniform_int_distribution<int> number(0, 12);
  std::string v = std::to_string(number(rng) + 1);
  for (std::size_t i = 1; i < parts; ++i) v += "." + std::to_string(number(rng));
  return v;
}

std::string bumped(std::string_view version) {
  // The first number raised by 1: always above, with the same number of parts.
  std::size_t dot = version.find('.');
  // For "4.6.0" this takes "4" and gives "5.6.0"; with no dot `substr` takes the whole text, so
  // "9" gives "10".
  std::string first(version.substr(0, dot));
  std::string out = std::to_string(std::stoi(first) + 1);
  if (dot != std::string_view::npos) out += version.substr(dot);
  return out;
}

// Cuts or pads `version` to exactly `parts` parts: "1.5" with 3 gives "1.5.0" and "1.5.3" with 1
// gives "1". Once `start` passes the end, each further part is "0".
std::string with_part_count(std::string_view version, std::size_t parts) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < parts; ++i) {
    std::size_t dot = version.find('.', start);
    std::string_view part = start >= version.size()         ? std::string_view("0")
                            : dot == std::string_view::npos ? version.substr(start)
                                                            : version.substr(start, dot - start);
    if (i > 0) out += '.';
    out += part;
    start = dot == std::string_view::npos ? version.size() : dot + 1;
  }
  return out;
}

// A version of `parts` parts whose first number lies above that of `version`, the rest random.
std::string above(std::string_view version, std::mt19937& rng, std::size_t parts) {
  // Only the first number is bumped, once or, at random, twice, so from "4.6" the lead is "5" or
  // "6". Since it is strictly higher, any tail keeps the result above.
  std::string out = bumped(version.substr(0, version.find('.')));
  if (rng() % 2 == 0) out = bumped(out);
  std::string rest = random_version(rng, parts);
  std::size_t dot = rest.find('.');
  // The random version's own first number is dropped; only its dotted tail is kept, so the part
  // count is `parts`.
  if (dot != std::string::npos) out += rest.substr(dot);
  return out;
}

class GeneratedEdits : public ::testing::TestWithParam<Grammar> {};

TEST_P(GeneratedEdits, DecisionEditsPassAndFaultsAreRefused) {
  const Grammar& g = GetParam();
  // A fixed seed, so every run checks the same edits and a failure repeats.
  std::mt19937 rng(20261214);
  std::size_t checked = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string& op = g.operators[rng() % g.operators.size()];
    // PEP 440 allows "~=" only with at least two release parts, so that operator gets two or three
    // parts; the others get one to three.
    const std::size_t parts =
        g.grammar == RequirementGrammar::Pep440 && op == "~=" ? 2 + rng() % 2 : 1 + rng() % 3;
    const std::string old_version = random_version(rng, parts);
    const std::string current = op + old_version;
    // Three parts with a higher first number, so at Latest the decision has a raise to make.
    const std::string selected = above(old_version, rng, 3);
    const TargetLevel level = TargetLevel::Latest;
    const std::vector<DependencyDeclaration> decls{{"pkg", current, std::nullopt, g.section}};
    // Pairs declaration 0 with a lookup answering `selected`.
    const std::vector<LookupOutcome> outcomes{{0, VersionLookup{std::nullopt, selected}}};
    auto patches = qr::run::decide_dependency_update(decls, outcomes, g.grammar);
    // The decision may make no patch; such rounds are skipped and not counted, and the check at
    // the end needs more than 100 of the 400 rounds to have been used.
    if (patches.empty()) continue;
    const std::string& made = patches[0].new_version;
    ++checked;
    auto pass = refusal(g.section, g.grammar, current, made, selected, level);
    EXPECT_FALSE(pass) << g.name << ": " << current << " -> " << made << " for " << selected << ": " << *pass;

    // `made` begins with `op`, since the passing check above refuses a changed operator.
    const std::string new_version = made.substr(op.size());
    // Each fault is written well-formed in its grammar (Poetry's single bar, the PEP 440 "rc1" or
    // npm "-rc.1" spelling, padded to three parts), so the guard must refuse it for that fault and
    // not as unreadable text.
    std::vector<std::pair<std::string, std::string>> faults = {
        {"two clauses", made + (g.grammar == RequirementGrammar::Poetry ? " | " : " || ") + op + selected},
        {"a part more", op + new_version + ".0"},
        {"a pre-release", op + with_part_count(new_version, 3) +
                              (qr::core::reads_pep440_versions(g.grammar) ? "rc1" : "-rc.1")},
    };
    // Dropping a part is only possible with two or more parts; the text is cut to one.
    if (qr::core::count_version_components(new_version) > 1)
      faults.push_back({"a part less", op + with_part_count(new_version, 1)});
    // Only swaps between two written operators are tried; adding or removing an operator on a bare
    // version is left out.
    for (const std::string& other : g.operators) {
      if (other != op && !other.empty() && !op.empty())
        faults.push_back({"another operator", other + new_version});
    }
    for (const auto& [what, text] : faults) {
      auto reason = refusal(g.section, g.grammar, current, text, selected, level);
      EXPECT_TRUE(reason) << g.name << ", " << what << ": " << current << " -> " << text << " for "
                          << selected;
    }
  }
  EXPECT_GT(checked, 100u) << g.name;
}

INSTANTIATE_TEST_SUITE_P(
    Ecosystems, GeneratedEdits,
    ::testing::Values(Grammar{"npm", Deps, RequirementGrammar::Npm, {"^", "~", ">=", ""}},
                      Grammar{"cargo", Deps, RequirementGrammar::Cargo, {"^", "~", ">=", ""}},
                      Grammar{"pep508", Py, RequirementGrammar::Pep440, {"~=", ">=", "=="}},
                      Grammar{"poetry", Py, RequirementGrammar::Poetry, {"^", "~", ">=", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts written as a source lists them (action refs, image tags, Maven versions, tool pins): the
// decision's edit for a listed selection passes; an unlisted text, a pre-release over a stable pin,
// a changed "v" or a blank in the text is refused.
struct Written {
  const char* name;
  DependencySection section;
  const char* lead;   // what the current text carries before its version
  const char* pre;    // how the source spells a pre-release after the numbers
  bool lists = true;  // the lookup hands its listing on
};

class GeneratedWrittenEdits : public ::testing::TestWithParam<Written> {};

TEST_P(GeneratedWrittenEdits, DecisionEditsPassAndFaultsAreRefused) {
  const Written& w = GetParam();
  // A fixed seed of its own, so these rounds repeat too.
  std::mt19937 rng(1214);
  std::size_t checked = 0;
  for (int round = 0; round < 300; ++round) {
    const std::size_t parts = 1 + rng() % 3;
    const std::string old_version = random_version(rng, parts);
    // The same part count as the old version, so the written text keeps its shape.
    const std::string new_version = above(old_version, rng, parts);
    const std::string lead = w.lead;
    // Images and Maven versions are answered whole, as listed; refs and pins by their version.
    const bool whole = w.section == Image || w.section == Maven;
    const std::string selected = whole ? lead + new_version : new_version;
    const std::string current = lead + old_version;
    // The pre-release spelling is listed too, so the pre-release checks below are decided by the
    // level and not by absence from the listing.
    ListedTexts listed{current, lead + new_version, lead + new_version + w.pre};
    const std::vector<DependencyDeclaration> decls{{"acme/act", current, std::nullopt, w.section}};
    const std::vector<LookupOutcome> outcomes{{0, VersionLookup{std::nullopt, selected}}};
    auto patches = qr::run::decide_dependency_update(decls, outcomes);
    if (patches.empty()) continue;
    ++checked;
    const std::string& made = patches[0].new_version;
    const ListedTexts* given = w.lists ? &listed : nullptr;
    // The decision's edit must pass at every target level.
    for (TargetLevel level : qr::core::kTargetLevels) {
      auto pass = refusal(w.section, RequirementGrammar::Npm, current, made, selected, level, given);
      EXPECT_FALSE(pass) << w.name << ": " << current << " -> " << made << ": " << *pass;
    }
    const std::string pre_selected = selected + w.pre;
    // The same pre-release text is refused at Latest but passes at Greatest; only the level
    // differs between the two checks.
    EXPECT_TRUE(refusal(w.section, RequirementGrammar::Npm, current, lead + new_version + w.pre, pre_selected,
                        TargetLevel::Latest, given))
        << w.name << ": a pre-release over " << current;
    EXPECT_FALSE(refusal(w.section, RequirementGrammar::Npm, current, lead + new_version + w.pre,
                         pre_selected, TargetLevel::Greatest, given))
        << w.name << ": greatest may select " << new_version << w.pre;
    // For whole sections the selection carries the same extra bytes, and for the others the
    // selection's version does, so the refusal must come from the text's reading and not from
    // admission.
    const std::string blank = made + "\xe3\x80\x80";
    EXPECT_TRUE(refusal(w.section, RequirementGrammar::Npm, current, blank,
                        whole ? blank : selected + "\xe3\x80\x80", TargetLevel::Latest, given))
        << w.name << ": a blank after " << made;
    // Only with a listing can a text be unlisted; tool_pins hands none on.
    if (w.lists) {
      // Appending ".0" gives a text that is not in `listed`.
      const std::string unlisted = made + ".0";
      EXPECT_TRUE(refusal(w.section, RequirementGrammar::Npm, current, unlisted,
                          whole ? unlisted : selected + ".0", TargetLevel::Latest, given))
          << w.name << ": " << unlisted << " is not listed";
    }
    if (!whole) {
      // Flips the lead: a bare text gains "v", and a text with a lead loses it, e.g. "v5.1"
      // becomes "5.1".
      const std::string other_lead = lead.empty() ? "v" + made : made.substr(lead.size());
      EXPECT_TRUE(refusal(w.section, RequirementGrammar::Npm, current, other_lead, selected,
                          TargetLevel::Latest, given))
          << w.name << ": " << current << " -> " << other_lead;
    }
  }
  EXPECT_GT(checked, 100u) << w.name;
}

// Tool pins are instantiated with no listing, so that suite also checks the path where the guard
// receives null.
INSTANTIATE_TEST_SUITE_P(Ecosystems, GeneratedWrittenEdits,
                         ::testing::Values(Written{"actions", Uses, "v", "-beta.1"},
                                           Written{"images", Image, "", "-rc1"},
                                           Written{"maven", Maven, "", "-eap123"},
                                           Written{"tool_pins", Tool, "v", "-rc-1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
