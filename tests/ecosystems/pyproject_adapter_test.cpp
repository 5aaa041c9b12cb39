/*
 * Checks the pyproject.toml adapter in both directions. parse_manifest turns PEP 621 dependency
 * arrays, optional dependencies, dependency groups and Poetry tables into DependencyDeclaration
 * rows, and apply_patches rewrites the specifier of the element each VersionPatch names. The parse
 * and render_patched helpers wrap both calls; each records any error as a non-fatal failure and
 * returns an empty result. Expected rows are built with decl, poetry or a local lambda and
 * compared whole, so every field must match. One test checks requirement strings against a JSON
 * table of what Python's packaging accepts and which releases each specifier admits.
 */
#include "ecosystems/pypi/pyproject_adapter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/requirement_syntax.hpp"
#include "core/requirements.hpp"
#include "core/text.hpp"

namespace qc = quillrake::core;
namespace qe = quillrake::ecosystems;
namespace pypi = quillrake::pypi;
using qe::DependencyDeclaration;
using qe::VersionPatch;
using S = qc::DependencySection;

namespace {

// Builds an expected row whose requirement reads as PEP 508 text. path_version and registry_name
// are left empty and every other field keeps its default, so a comparison with it also checks that
// the adapter left those fields alone.
DependencyDeclaration decl(std::string name, std::string current, S section) {
  return {.name = std::move(name),
          .current = std::move(current),
          .path_version = std::nullopt,
          .section = section,
          .registry_name = std::nullopt};
}

// An entry of a Poetry table: its text is read in Poetry's grammar.
DependencyDeclaration poetry(std::string name, std::string current, S section) {
  DependencyDeclaration d = decl(std::move(name), std::move(current), section);
  d.requirement_grammar = qc::RequirementGrammar::Poetry;
  return d;
}

// Parses under the fixed path "pyproject.toml". On an error the failure is recorded and an empty
// vector comes back, so a test that expects no rows still fails through the recorded message
// rather than passing silently.
std::vector<DependencyDeclaration> parse(std::string_view content) {
  auto parsed = pypi::PyprojectAdapter{}.parse_manifest(content, "pyproject.toml");
  if (!parsed) {
    ADD_FAILURE() << parsed.error().display() << ": " << parsed.error().detail();
    return {};
  }
  return parsed->dependencies;
}

// Gives apply_patches the same contract as parse: an error adds a failure and yields an empty
// string, which also mismatches any non-empty expected text.
std::string render_patched(std::string_view content, const std::vector<VersionPatch>& patches) {
  auto out = pypi::PyprojectAdapter{}.apply_patches(content, patches);
  if (!out) {
    ADD_FAILURE() << out.error().display() << ": " << out.error().detail();
    return {};
  }
  return *out;
}

// Puts a '\r' before each '\n', so "a\nb" becomes "a\r\nb". Text that already holds CRLF would
// gain a second '\r', so it is only given LF text.
std::string crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A project as such files are written: PEP 621 tables, a dependency group with an include, and the
// Poetry tables an older layout keeps next to them.
const std::string kProject = R"(# Build metadata
[build-system]
requires = ["hatchling>=1.18"]   # not a dependency of the project
build-backend = "hatchling.build"

[project]
name = "demo"
version = "0.1.0"
requires-python = ">=3.9"
dependencies = [
    "requests[socks, security] >= 2.28 ; python_version < \"3.8\"",  # extras and markers
    'Django ~= 4.2',
    "attrs==22.1.0",
    "numpy>=1.24,<2",
    "rich",                                  # no specifier
    "tomli; python_version < '3.11'",        # markers only
    "pip @ https://example.invalid/pip-23.0-py3-none-any.whl",
    "click==*",
    "six!=1.15",
    42,
    "typing_extensions>=4.0",
]

[project.optional-dependencies]
docs = [
  "sphinx>=7.0",
]
test = ["pytest >= 7.4", "coverage[toml]>=7.2"]

[dependency-groups]
dev = [{include-group = "lint"}, "ipython>=8.10"]
lint = ["ruff==0.1.5"]

[tool.poetry.dependencies]
python = "^3.9"
pendulum = "^2.1"
httpx = { version = "^0.24", extras = ["http2"] }
mylib = { git = "https://example.invalid/mylib.git" }
anything = "*"
ranged = [{ version = "<2", python = "<3.8" }, { version = ">=2", python = ">=3.8" }]

[tool.poetry.dev-dependencies]
black = "23.1.0"
)";

// These are the rows parse(kProject) must return. Elements with no usable specifier give no row:
// the bare "rich", the markers-only "tomli", the URL form of "pip", "click==*", the include-group
// table, Poetry's python key, the git entry, "*" and the ranged array. Build-system requires is
// not read at all. Rows follow a fixed table order rather than document order, so the dependency
// groups come last although their table precedes the Poetry ones. Inner blanks are kept, as ">=
// 2.28" shows, while extras and markers are dropped.
const std::vector<DependencyDeclaration> kDeclarations = {
    decl("requests", ">= 2.28", S::ProjectDependencies),
    decl("Django", "~= 4.2", S::ProjectDependencies),
    decl("attrs", "==22.1.0", S::ProjectDependencies),
    decl("numpy", ">=1.24,<2", S::ProjectDependencies),
    decl("six", "!=1.15", S::ProjectDependencies),
    [] {
      // A number is no requirement: its row says so, under the array's key.
      DependencyDeclaration d = decl("dependencies", "42", S::ProjectDependencies);
      // The reason ends in "; preserved" because the integer stays in the file untouched, as the
      // round-trip test checks.
      d.unsupported = "value is an integer, not a requirement string; preserved";
      return d;
    }(),
    decl("typing_extensions", ">=4.0", S::ProjectDependencies),
    decl("sphinx", ">=7.0", S::OptionalDependencies),
    decl("pytest", ">= 7.4", S::OptionalDependencies),
    decl("coverage", ">=7.2", S::OptionalDependencies),
    poetry("pendulum", "^2.1", S::Dependencies),
    poetry("httpx", "^0.24", S::Dependencies),
    poetry("black", "23.1.0", S::DevDependencies),
    decl("ipython", ">=8.10", S::DevDependencies),
    decl("ruff", "==0.1.5", S::DevDependencies),
};

}  // namespace

// CRLF line ends must not change any row, since no value spans a line. The factory for
// ManifestKind::PyprojectToml must give an adapter that reports the exact path it was handed,
// directories included.
TEST(PyprojectAdapter, ReadsEveryTableInTableOrder) {
  EXPECT_EQ(parse(kProject), kDeclarations);
  EXPECT_EQ(parse(crlf(kProject)), kDeclarations);

  auto adapter = qe::make_stateless_adapter(qc::ManifestKind::PyprojectToml);
  ASSERT_NE(adapter, nullptr);
  auto parsed = adapter->parse_manifest(kProject, "sub/dir/pyproject.toml");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->manifest.path, "sub/dir/pyproject.toml");
  EXPECT_EQ(parsed->manifest.kind, qc::ManifestKind::PyprojectToml);
}

TEST(PyprojectAdapter, RequirementStrings) {
  struct Case {
    std::string requirement;
    std::optional<std::pair<std::string, std::string>> declared;
    bool unreadable_around = false;  // the markers after ";" are no markers
  };
  using P = std::pair<std::string, std::string>;
  // declared holds the expected name and specifier, or nullopt when no row may appear. That covers
  // a bare name, markers alone, a direct URL, a wildcard or empty version, a missing name, and
  // empty or wildcard parentheses. Parentheses around a specifier are dropped from current. A
  // non-breaking space beside the specifier is tolerated but flags the row unreadable_around.
  const Case cases[] = {
      {"requests>=2.0", P{"requests", ">=2.0"}},
      {"  requests  ", std::nullopt},
      {"requests; python_version<'3.8'", std::nullopt},
      {"Django[argon2] ~= 4.2 ; python_version>='3.9'", P{"Django", "~= 4.2"}},
      {"pkg[a,b]==1.0", P{"pkg", "==1.0"}},
      {"pkg [a] >=1", P{"pkg", ">=1"}},
      {"pkg[a >=1", P{"pkg", "[a >=1"}},  // no closing bracket: nothing is taken for extras
      {"pkg @ https://example.invalid/pkg.tar.gz", std::nullopt},
      {"pkg[x] @ git+https://example.invalid/pkg", std::nullopt},
      {"pkg==*", std::nullopt},
      {"pkg>= *", std::nullopt},
      {"pkg==", std::nullopt},
      {"pkg!=1.5", P{"pkg", "!=1.5"}},
      {"pkg===1.0.post1", P{"pkg", "===1.0.post1"}},
      {"zope.interface>=5", P{"zope.interface", ">=5"}},
      {"Ünïcode_pkg>=1", P{"Ünïcode_pkg", ">=1"}},
      {">=1.0", std::nullopt},  // no name
      {"pkg (>=1.0, <2) ; os_name=='nt'", P{"pkg", ">=1.0, <2"}},
      {"pkg()", std::nullopt},
      {"pkg (==*)", std::nullopt},
      {"psep==1.0.150;x", P{"psep", "==1.0.150"}, true},
      {"psep==1.0.150 ; ", P{"psep", "==1.0.150"}, true},
      {"pkg[a]>=1;python_version<'3.8' or", P{"pkg", ">=1"}, true},
      {"pkg (>=1.0) ; extra == 'x'", P{"pkg", ">=1.0"}},
      {"pkg[a] \t>=1\t; extra == 'x'", P{"pkg", ">=1"}},
      // PEP 508's blanks are spaces and tabs.
      {"pkg\u00a0>=1", P{"pkg", ">=1"}, true},
      {"pkg[a]>=1\u00a0;extra=='x'", P{"pkg", ">=1"}, true},
  };
  for (const Case& c : cases) {
    // write_toml_string quotes the requirement, so quotes, tabs and non-ASCII text become one
    // valid TOML string element.
    std::string doc =
        "[project]\ndependencies = [" + std::string(qc::write_toml_string(c.requirement)) + "]\n";
    auto got = parse(doc);
    // When no row is expected, any row at all fails the case, not just a different one.
    if (!c.declared) {
      EXPECT_TRUE(got.empty()) << c.requirement;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.requirement;
    EXPECT_EQ(got[0].name, c.declared->first) << c.requirement;
    EXPECT_EQ(got[0].current, c.declared->second) << c.requirement;
    EXPECT_EQ(got[0].unreadable_around, c.unreadable_around) << c.requirement;
  }
}

// Python's `packaging` refuses a requirement that ends in any blank but spaces, tabs and one final
// line end, or whose extras are no comma-separated names; such a string is declared, and kept as
// written.
TEST(PyprojectAdapter, RequirementStringsPythonRefusesAreUnreadable) {
  struct Case {
    std::string requirement;
    // Records whether Python's packaging accepts the string. The adapter must flag
    // unreadable_around exactly when it does not.
    bool python_reads;
  };
  // Trailing spaces and tabs are accepted, with one final "\n" after them. Any other trailing
  // blank is refused, as are a CR, two line ends, and extras that are not comma-separated names.
  // Empty extras "[]" and the digit-only extra "1" are accepted.
  const Case cases[] = {
      {"pa==1.0\u00a0", false},
      {"pa==1.0\r", false},
      {"pa>=1.0\u2028", false},
      {"pa~=1.0\u3000", false},
      {"pa==1.0\u0085", false},
      {"pa==1.0\n\n", false},
      {"pa==1.0\r\n", false},
      {"pa==1.0; extra == 'x'\u00a0", false},
      {"pa (>=1.0)\u00a0", false},
      {"pa==1.0\n", true},
      {"pa==1.0 \n", true},
      {"pa==1.0\t", true},
      {"pa==1.0; extra == 'x' \n", true},
      {"pa[a b]>=1.0", false},
      {"pa[a\tb]>=1.0", false},
      {"pa[a,]>=1.0", false},
      {"pa[-a]>=1.0", false},
      {"pa[a.]>=1.0", false},
      {"pa[a\u00a0]>=1.0", false},
      {"pa[\u00e9]>=1.0", false},
      {"pa[a, b]>=1.0", true},
      {"pa[ a , b ]>=1.0", true},
      {"pa[]>=1.0", true},
      {"pa[a_]>=1.0", true},
      {"pa[a.b-c_d,1]>=1.0", true},
  };
  for (const Case& c : cases) {
    std::string doc =
        "[project]\ndependencies = [" + std::string(qc::write_toml_string(c.requirement)) + "]\n";
    auto got = parse(doc);
    // debug_quote keeps line ends and non-ASCII blanks visible in the failure message.
    ASSERT_EQ(got.size(), 1u) << qc::debug_quote(c.requirement);
    EXPECT_EQ(got[0].name, "pa");
    // A refused string still yields its row named "pa"; only the flag differs.
    EXPECT_EQ(got[0].unreadable_around, !c.python_reads) << qc::debug_quote(c.requirement);
  }
}

// Requirement strings with blanks of every kind beside their clauses, read as python3-packaging
// reads them (tests/fixtures/versions/gen_pep508.py): only spaces and tabs part a clause from a comma,
// the end or the markers, any blank Python knows may follow an operator; and where Python reads the
// string, the specifier admits the releases Python's admits.
TEST(PyprojectAdapter, RequirementStringsReadAsPackagingReadsThem) {
  // QR_FIXTURES names the fixture directory. The table holds "requirements" rows with input, valid
  // and admits, plus one shared "releases" list.
  std::ifstream in(std::string(QR_FIXTURES) + "/versions/pep508_requirements.json", std::ios::binary);
  ASSERT_TRUE(in);
  const nlohmann::json table = nlohmann::json::parse(in);
  // Guards against an empty or cut table, which would let the loop pass with nothing checked.
  ASSERT_GT(table["requirements"].size(), 1000u);
  std::vector<std::string> bad;
  for (const auto& row : table["requirements"]) {
    const std::string requirement = row["input"];
    const bool valid = row["valid"];
    auto got = parse("[project]\ndependencies = [" + std::string(qc::write_toml_string(requirement)) + "]\n");
    if (got.size() != 1) {
      bad.push_back(qc::debug_quote(requirement) + ": no declaration");
      continue;
    }
    const std::string& specifier = got[0].current;
    // The adapter counts as reading a string only when nothing around the specifier was unreadable
    // and the specifier parses as PEP 440. Together these must match Python's valid.
    const bool reads = !got[0].unreadable_around && qc::is_pep440_requirement(specifier);
    if (reads != valid) {
      bad.push_back(qc::debug_quote(requirement) + (valid ? ": refused" : ": read"));
      continue;
    }
    // Admitted releases are compared only where both sides read the string.
    if (!valid) continue;
    const auto& admitted = row["admits"];
    for (const auto& release : table["releases"]) {
      // A release is expected to be admitted exactly when it appears in the row's admits list.
      // Every release of the shared list is tried against the specifier under PEP 440 rules.
      const bool expected = std::find(admitted.begin(), admitted.end(), release) != admitted.end();
      if (qc::requirement_admits(specifier, release.get<std::string>(), qc::RequirementGrammar::Pep440) !=
          expected)
        bad.push_back(qc::debug_quote(requirement) + " and " + release.get<std::string>());
    }
  }
  std::string shown;
  // At most 25 disagreements are listed, while the count reports all of them, so a wide regression
  // still gives a short message.
  for (std::size_t i = 0; i < bad.size() && i < 25; ++i) shown += "\n  " + bad[i];
  EXPECT_TRUE(bad.empty()) << bad.size() << " disagreements:" << shown;
}

TEST(PyprojectAdapter, ShapesThatAreNotDependencyTablesAreIgnored) {
  // No row comes from dependency keys written as inline tables, a group holding only an include,
  // or Poetry entries that are python, a path or an array of tables. An empty document gives none
  // either.
  const char* docs[] = {
      "",
      "project = { dependencies = [\"a>=1\"] }\n",
      "[project]\noptional-dependencies = { x = [\"b>=1\"] }\n",
      "dependency-groups = { dev = [\"a>=1\"] }\n",
      // A group may include another group.
      "[dependency-groups]\ndev = [{ include-group = \"test\" }]\n",
      "[tool]\npoetry = { dependencies = { a = \"1.0\" } }\n",
      "[tool.poetry.dependencies]\npython = \"^3.9\"\nc = { path = \"../c\" }\nd = [{ version = \"1\" }]\n",
  };
  // An empty vector is also what parse returns after a TOML error; that case shows up only as the
  // added failure.
  for (const char* doc : docs) EXPECT_EQ(parse(doc), std::vector<DependencyDeclaration>{}) << doc;
}

// A value of a type no requirement has is named with what it is, never looked up or written.
TEST(PyprojectAdapter, ValuesOfAWrongTypeAreNamed) {
  // Builds the row for a value of the wrong type. "; preserved" is appended to the reason, and
  // only name, current and section are set.
  auto wrong = [](std::string name, std::string current, S section, std::string reason) {
    DependencyDeclaration d;
    d.name = std::move(name);
    d.current = std::move(current);
    d.section = section;
    d.unsupported = std::move(reason) + "; preserved";
    return d;
  };
  // A dependencies value that is a plain string becomes one row named after its key, with the
  // string as current.
  EXPECT_EQ(
      parse("[project]\ndependencies = \"pa>=1\"\n"),
      std::vector<DependencyDeclaration>{wrong("dependencies", "pa>=1", S::ProjectDependencies,
                                               "value is a string, not an array of requirement strings")});
  // Poetry's python key is skipped. A number or boolean, whether bare or as an inline table's
  // version, is shown as its TOML text, "5" or "true".
  EXPECT_EQ(parse("[tool.poetry.dependencies]\npython = \"^3.9\"\na = 5\nb = { version = 5 }\nc = true\n"),
            (std::vector<DependencyDeclaration>{
                wrong("a", "5", S::Dependencies, "value is an integer, not a version constraint string"),
                wrong("b", "5", S::Dependencies, "value is an integer, not a version constraint string"),
                wrong("c", "true", S::Dependencies, "value is a boolean, not a version constraint string")}));

  // A table or array of the wrong type, and an element that is no requirement string, are named by
  // their key; the elements beside them are read as ever.
  const std::string groups = "value is an array, not a table of arrays of requirement strings";
  const std::string poetry = "value is a string, not a table of package names and version constraints";
  const std::string element = "not a requirement string";
  const std::string array = "value is a string, not an array of requirement strings";
  struct Case {
    std::string doc;
    std::vector<DependencyDeclaration> expected;
  };
  // An array or table value is shown as "[...]" or "{...}" instead of its contents. Bad elements
  // take the array's key as their name and sit in order among the good rows. An include-group
  // table inside a dependency group is skipped with no row, whereas a table inside project
  // dependencies gets one.
  const Case cases[] = {
      {"[project]\noptional-dependencies = [\"pa>=1\"]\n",
       {wrong("optional-dependencies", "[...]", S::OptionalDependencies, groups)}},
      {"[project.optional-dependencies]\nx = \"pa>=1\"\n",
       {wrong("x", "pa>=1", S::OptionalDependencies, array)}},
      {"[dependency-groups]\ndev = \"pa>=1\"\n", {wrong("dev", "pa>=1", S::DevDependencies, array)}},
      {"dependency-groups = [\"pa>=1\"]\n",
       {wrong("dependency-groups", "[...]", S::DevDependencies, groups)}},
      {"[tool.poetry]\ndependencies = \"x\"\n", {wrong("dependencies", "x", S::Dependencies, poetry)}},
      {"[tool.poetry]\ndev-dependencies = \"x\"\n",
       {wrong("dev-dependencies", "x", S::DevDependencies, poetry)}},
      {"[project]\ndependencies = [\"pa>=1\", 3]\n",
       {decl("pa", ">=1", S::ProjectDependencies),
        wrong("dependencies", "3", S::ProjectDependencies, "value is an integer, " + element)}},
      {"[project]\ndependencies = [1, true, [\"a>=1\"], { name = \"a\" }]\n",
       {wrong("dependencies", "1", S::ProjectDependencies, "value is an integer, " + element),
        wrong("dependencies", "true", S::ProjectDependencies, "value is a boolean, " + element),
        wrong("dependencies", "[...]", S::ProjectDependencies, "value is an array, " + element),
        wrong("dependencies", "{...}", S::ProjectDependencies, "value is a table, " + element)}},
      {"[dependency-groups]\ndev = [\"pa>=1\", 2.5, { include-group = \"x\" }]\n",
       {decl("pa", ">=1", S::DevDependencies),
        wrong("dev", "2.5", S::DevDependencies, "value is a float, " + element)}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.doc), c.expected) << c.doc;
}

TEST(PyprojectAdapter, RoundTripKeepsEveryOtherByte) {
  // The same patches run on LF and CRLF text, and the output must keep the input's line ends.
  for (bool windows : {false, true}) {
    std::string source = windows ? crlf(kProject) : kProject;
    std::vector<VersionPatch> patches;
    // Fourteen new texts, one for each row of kDeclarations without an unsupported reason, in that
    // order.
    const char* news[] = {">=2.31", "~=5.0", "==23.1.0", ">=1.26,<2", "!=1.16", ">=4.9",  ">=7.2",
                          ">=8.0",  ">=7.4", "^3.0",     "^0.27",     "24.1.0", ">=8.20", "==0.3.0"};
    for (std::size_t i = 0, n = 0; i < kDeclarations.size(); ++i) {
      const auto& d = kDeclarations[i];
      // n advances only for supported rows, so after the integer row news[n] lags i by one. Each
      // patch carries the old text too, which the adapter matches against the element.
      if (!d.unsupported) patches.push_back({d.name, d.current, news[n++], d.section});
    }
    std::string expected = kProject;
    // Replaces the first occurrence in expected. The ASSERT returns only from the lambda, but its
    // failure still fails the test.
    auto swap = [&](std::string_view from, std::string_view to) {
      auto pos = expected.find(from);
      ASSERT_NE(pos, std::string::npos) << from;
      expected.replace(pos, from.size(), to);
    };
    // Only the specifier is replaced, and ">= 2.28" loses its inner blank. The element is written
    // out anew: escaped double quotes come back as a single-quoted literal string, while Django's
    // single-quoted string comes back double-quoted.
    swap(R"("requests[socks, security] >= 2.28 ; python_version < \"3.8\"")",
         R"('requests[socks, security] >=2.31 ; python_version < "3.8"')");
    swap("'Django ~= 4.2'", "\"Django ~=5.0\"");
    swap("\"attrs==22.1.0\"", "\"attrs==23.1.0\"");
    swap("\"numpy>=1.24,<2\"", "\"numpy>=1.26,<2\"");
    swap("\"six!=1.15\"", "\"six!=1.16\"");
    swap("\"typing_extensions>=4.0\"", "\"typing_extensions>=4.9\"");
    swap("\"sphinx>=7.0\"", "\"sphinx>=7.2\"");
    swap("\"pytest >= 7.4\"", "\"pytest >=8.0\"");
    swap("\"coverage[toml]>=7.2\"", "\"coverage[toml]>=7.4\"");
    swap("pendulum = \"^2.1\"", "pendulum = \"^3.0\"");
    // httpx's version sits in an inline table; only that value changes and its extras stay.
    swap("version = \"^0.24\"", "version = \"^0.27\"");
    swap("black = \"23.1.0\"", "black = \"24.1.0\"");
    swap("\"ipython>=8.10\"", "\"ipython>=8.20\"");
    swap("\"ruff==0.1.5\"", "\"ruff==0.3.0\"");
    // The swapped texts hold no line ends, so converting afterwards gives the CRLF form of the
    // expected text.
    if (windows) expected = crlf(expected);

    std::string rendered = render_patched(source, patches);
    EXPECT_EQ(rendered, expected);
    // Read again, every declaration carries its new text, in the same order.
    auto again = parse(rendered);
    ASSERT_EQ(again.size(), kDeclarations.size());
    // Rows with an unsupported reason keep their old text; the others take news in the order the
    // patches were built.
    for (std::size_t i = 0, n = 0; i < again.size(); ++i) {
      EXPECT_EQ(again[i].name, kDeclarations[i].name);
      EXPECT_EQ(again[i].current, kDeclarations[i].unsupported ? kDeclarations[i].current : news[n++]);
    }
    // No patch: the text comes back as it was.
    EXPECT_EQ(render_patched(source, {}), source);
  }
}

TEST(PyprojectAdapter, PatchesFindTheirOwnElement) {
  struct Case {
    std::string name;
    std::string source;
    std::vector<VersionPatch> patches;
    std::string expected;
  };
  // PEP 508 names match after normalisation, while Poetry keys must match byte for byte. Section
  // and old text choose among equal names. Two identical patches take two elements, a patch takes
  // the first match in document order, and a patch nothing matches leaves the text alone. A bare
  // name is never touched, a refused element is passed over even though its specifier reads alike,
  // and the Poetry number 5 is written back as a string.
  const Case cases[] = {
      {"normalised names match",
       "[project]\ndependencies = [\"My.Pkg>=1.0\"]\n",
       {{"my_pkg", ">=1.0", ">=2.0", S::ProjectDependencies}},
       "[project]\ndependencies = [\"My.Pkg>=2.0\"]\n"},
      {"Poetry keys match exactly",
       "[tool.poetry.dependencies]\nMy_Pkg = \"^1.0\"\n",
       {{"my-pkg", "^1.0", "^2.0", S::Dependencies}, {"My_Pkg", "^1.0", "^3.0", S::Dependencies}},
       "[tool.poetry.dependencies]\nMy_Pkg = \"^3.0\"\n"},
      {"same project in the dependencies and a group",
       "[project]\ndependencies = [\"attrs>=22\"]\n[dependency-groups]\ndev = [\"attrs>=23\"]\n",
       {{"attrs", ">=23", ">=24", S::DevDependencies}},
       "[project]\ndependencies = [\"attrs>=22\"]\n[dependency-groups]\ndev = [\"attrs>=24\"]\n"},
      {"two elements of one project, each patched",
       "[project]\ndependencies = [\"a>=1; os_name=='nt'\", \"a>=1; os_name!='nt'\"]\n",
       {{"a", ">=1", ">=2", S::ProjectDependencies}, {"a", ">=1", ">=2", S::ProjectDependencies}},
       "[project]\ndependencies = [\"a>=2; os_name=='nt'\", \"a>=2; os_name!='nt'\"]\n"},
      {"a bare name is never given an operator",
       "[project]\ndependencies = [\"requests\"]\n[tool.poetry.dependencies]\nrequests = \"^2.0\"\n",
       {{"requests", "^2.0", "^2.31", S::Dependencies}},
       "[project]\ndependencies = [\"requests\"]\n[tool.poetry.dependencies]\nrequests = \"^2.31\"\n"},
      {"an extra searched in document order",
       "[project.optional-dependencies]\nb = [\"x>=1\"]\na = [\"x>=1\"]\n",
       {{"x", ">=1", ">=2", S::OptionalDependencies}},
       "[project.optional-dependencies]\nb = [\"x>=2\"]\na = [\"x>=1\"]\n"},
      {"Poetry dev table after the groups",
       "[dependency-groups]\ndev = [\"pytest\"]\n[tool.poetry.dev-dependencies]\npytest = \"^7.0\"\n",
       {{"pytest", "^7.0", "^8.0", S::DevDependencies}},
       "[dependency-groups]\ndev = [\"pytest\"]\n[tool.poetry.dev-dependencies]\npytest = \"^8.0\"\n"},
      {"a number as Poetry version becomes a string",
       "[tool.poetry.dependencies]\nx = { version = 5, optional = true }\n",
       {{"x", "5", "6.0", S::Dependencies}},
       "[tool.poetry.dependencies]\nx = { version = \"6.0\", optional = true }\n"},
      {"Poetry table entry with a header",
       "[tool.poetry.dependencies.x]  # pinned\nversion = '1.2'   # keep\nextras = [\"a\"]\n",
       {{"x", "1.2", "1.3", S::Dependencies}},
       "[tool.poetry.dependencies.x]  # pinned\nversion = \"1.3\"   # keep\nextras = [\"a\"]\n"},
      {"no matching element changes nothing",
       "[project]\ndependencies = [\"a>=1\"]  # c\n",
       {{"b", ">=1", ">=2", S::ProjectDependencies}, {"a", ">=1", ">=2", S::Dependencies}},
       "[project]\ndependencies = [\"a>=1\"]  # c\n"},
      {"multi-line array keeps its comments and commas",
       "[project]\ndependencies = [\n  # web\n  \"flask >=2.0\" ,  # why\n  \"jinja2\",\n]\n",
       {{"flask", ">=2.0", ">=3.0", S::ProjectDependencies}},
       "[project]\ndependencies = [\n  # web\n  \"flask >=3.0\" ,  # why\n  \"jinja2\",\n]\n"},
      // Only the specifier changes: blanks, extras, parentheses and markers around it stay.
      {"extras after a blank are kept",
       "[project]\ndependencies = [\"pkg [a, b] >=1 ; os_name=='nt'\", \"other[x]  ==2\"]\n",
       {{"pkg", ">=1", ">=2", S::ProjectDependencies}, {"other", "==2", "==3", S::ProjectDependencies}},
       "[project]\ndependencies = [\"pkg [a, b] >=2 ; os_name=='nt'\", \"other[x]  ==3\"]\n"},
      {"parentheses around the specifier stay",
       "[project]\ndependencies = [\"pkg[a] (>=1.0) ; os_name=='nt'\", \"other ( ==1.0 )\", "
       "\"third(~=1.0)\"]\n",
       {{"pkg", ">=1.0", ">=2.0", S::ProjectDependencies},
        {"other", "==1.0", "==2.0", S::ProjectDependencies},
        {"third", "~=1.0", "~=2.0", S::ProjectDependencies}},
       "[project]\ndependencies = [\"pkg[a] (>=2.0) ; os_name=='nt'\", \"other ( ==2.0 )\", "
       "\"third(~=2.0)\"]\n"},
      {"an element Python refuses is not the patch's, though its specifier reads alike",
       "[project]\ndependencies = [\"a>=1\\u3000\", \"a>=1;x\", \"a[b c]>=1\", \"a>=1\"]\n",
       {{"a", ">=1", ">=2", S::ProjectDependencies}},
       "[project]\ndependencies = [\"a>=1\\u3000\", \"a>=1;x\", \"a[b c]>=1\", \"a>=2\"]\n"},
      {"a string that needs quoting stays valid TOML",
       "[project]\ndependencies = [\"a>=1; python_version<'3.8' and os_name==\\\"nt\\\"\"]\n",
       {{"a", ">=1", ">=2", S::ProjectDependencies}},
       "[project]\ndependencies = [\"a>=2; python_version<'3.8' and os_name==\\\"nt\\\"\"]\n"},
  };
  for (const Case& c : cases) {
    std::string out = render_patched(c.source, c.patches);
    EXPECT_EQ(out, c.expected) << c.name;
    // Every output must parse again as TOML, so a rewritten element never leaves broken quoting.
    EXPECT_TRUE(qc::TomlDocument::parse(out)) << c.name;
  }
}

TEST(PyprojectAdapter, InvalidTomlFailsBothOperations) {
  // The array is never closed, so the text is not TOML.
  const std::string bad = "[project]\ndependencies = [\"a>=1\"\n";
  auto parsed = pypi::PyprojectAdapter{}.parse_manifest(bad, "/p/pyproject.toml");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), qc::CoreError::Kind::ManifestParse);
  EXPECT_EQ(parsed.error().path(), "/p/pyproject.toml");
  EXPECT_TRUE(parsed.error().detail().starts_with("failed to parse pyproject.toml: "))
      << parsed.error().detail();

  // apply_patches parses first, so it fails even with no patches. Its error names "pyproject.toml"
  // and carries the same detail as the parse error.
  auto applied = pypi::PyprojectAdapter{}.apply_patches(bad, {});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), qc::CoreError::Kind::PatchFailed);
  EXPECT_EQ(applied.error().path(), "pyproject.toml");
  EXPECT_EQ(applied.error().detail(), parsed.error().detail());

  // Python's reader takes TOML 1.0, so a pyproject is read as 1.0: no inline table over two lines.
  auto newer = pypi::PyprojectAdapter{}.parse_manifest(
      "[tool.poetry.dependencies]\nrequests = {\n  version = \"^2.0\",\n}\n", "/p/pyproject.toml");
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().detail(),
            "failed to parse pyproject.toml: Error while parsing inline table: expected key or closing '}', "
            "saw '\\n' at line 2, column 13");

  // Bytes that are not UTF-8 are not TOML either.
  EXPECT_FALSE(pypi::PyprojectAdapter{}.parse_manifest("[project]\ndependencies = [\"a\xff>=1\"]\n", "x"));
}

TEST(PyprojectAdapter, NameHelpers) {
  // The name runs from the first non-blank character up to the first one that cannot belong to a
  // name, here the blank before "[x]". The rest keeps that blank but loses the trailing one. A
  // leading "@" gives an empty name.
  EXPECT_EQ(pypi::split_requirement_name("  Foo.Bar_baz-1 [x]>=1 "),
            (std::pair<std::string_view, std::string_view>{"Foo.Bar_baz-1", " [x]>=1"}));
  EXPECT_EQ(pypi::split_requirement_name("@x").first, "");
  // Normalisation lowercases letters, non-ASCII ones included, and maps each '.' and '-' to one
  // '_'.
  EXPECT_EQ(pypi::normalize_requirement_name("Foo.Bar"), "foo_bar");
  EXPECT_EQ(pypi::normalize_requirement_name("foo--bar"), "foo__bar");  // runs are not collapsed
  EXPECT_EQ(pypi::normalize_requirement_name("ÄB-c"), "äb_c");
}
