// A whole run over a pyproject.toml project against the fake pypi.org.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

// Windows line ends, comments, a multi-line array, markers, extras, a bare name, a direct
// reference, a compound range, a name in another spelling, an extra and a dependency group.
const char* kManifest =
    "[build-system]\r\n"
    "requires = [\"hatchling>=1.18\"]\r\n"
    "build-backend = \"hatchling.build\"\r\n"
    "\r\n"
    "[project]\r\n"
    "name = \"demo\"\r\n"
    "version = \"0.1.0\"\r\n"
    "dependencies = [\r\n"
    "    \"requests[socks] >= 2.28.0 ; python_version >= '3.8'\",  # web\r\n"
    "    \"Django~=4.2\",\r\n"
    "    \"attrs==22.1.0\",\r\n"
    "    \"numpy>=1.24,<2\",\r\n"
    "    \"click\",\r\n"
    "    \"pip @ https://example.invalid/pip-23.0-py3-none-any.whl\",\r\n"
    "    \"Typing_Extensions>=4.0\",\r\n"
    "]\r\n"
    "\r\n"
    "[project.optional-dependencies]\r\n"
    "test = [\"pytest>=7.4.0\"]\r\n"
    "\r\n"
    "[dependency-groups]\r\n"
    "dev = [\"ruff==0.1.5\"]\r\n";

// Each test that uses this gets a fresh directory holding only kManifest as pyproject.toml, so a
// run that writes cannot affect another test.
struct Project : e2e::Project {
  Project() : e2e::Project(e2e::Files{{"pyproject.toml", kManifest}}) {}
};

// A new Scenario on each call, so a test that pushes extra routes onto it, as
// FailuresStayWithTheirRow does, changes only its own copy.
e2e::Scenario pypi_scenario() {
  return e2e::recorded("pypi-basic");
}

// Every logged request must be a GET to pypi.org with the expected user agent, or the shared
// helper fails the test. The targets come back as a multiset, so a project fetched twice shows up
// as two entries.
std::multiset<std::string> request_targets(const e2e::FakeInternet& net) {
  return e2e::request_targets(net, "pypi.org");
}

// Each /pypi/<name>/json target appears `runs` times. For example, six projects with runs = 4 give
// 24 entries, so comparing multisets catches a project fetched more or fewer times than once per
// run.
std::multiset<std::string> project_urls(std::initializer_list<const char*> projects, int runs = 1) {
  std::multiset<std::string> out;
  for (int i = 0; i < runs; ++i) {
    for (const char* p : projects) out.insert(std::string("/pypi/") + p + "/json");
  }
  return out;
}

// The expected table, byte for byte. Its one kept row comes first, with its reason, ahead of the
// edits. click (a bare name) and pip (a direct reference) have no line at all.
const char* kTable = R"(Checking pyproject.toml
 numpy [Current] current=>=1.24,<2 latest=2.1.3 requirement kept as written; it does not admit 2.1.3
 requests           >= 2.28.0  ->  >= 2.32.3
 Django                 ~=4.2  ->  ~=5.1
 attrs               ==22.1.0  ->  ==24.2.0
 Typing_Extensions      >=4.0  ->  >=4.12
 pytest               >=7.4.0  ->  >=8.3.3
 ruff                 ==0.1.5  ->  ==0.8.0

Run quillrake -u to upgrade pyproject.toml
)";

// One expected JSON row. A null `to` becomes JSON null, and `reason` defaults to null.
// expected_report copies `latest` into `selected`.
struct Item {
  const char* name;
  const char* section;
  const char* from;
  const char* to;  // nullptr: the row stays as it is
  const char* latest;
  const char* status;
  const char* reason = nullptr;
};

// The whole report, byte for byte: every field of every row, in the order the rows are written.
std::string expected_report(std::initializer_list<Item> items) {
  // ordered_json keeps the insertion order of keys, so the dump lists fields in the same order as
  // the binary's output and can be compared as a string.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const Item& i : items) {
    // In a check with the default target, `selected` equals `latest`. The compatibility fields are
    // always null, and `updated` is false because nothing is written.
    rows.push_back({{"manifest", "pyproject.toml"},
                    {"name", i.name},
                    {"section", i.section},
                    {"from", i.from},
                    {"to", i.to ? nlohmann::ordered_json(i.to) : nlohmann::ordered_json(nullptr)},
                    {"latest", i.latest},
                    {"selected", i.latest},
                    {"compatible", nullptr},
                    {"status", i.status},
                    {"reason", i.reason ? nlohmann::ordered_json(i.reason) : nlohmann::ordered_json(nullptr)},
                    {"compatibility", nullptr},
                    {"selectionPolicy", nullptr},
                    {"updated", false}});
  }
  // The summary is fixed: checked 7 is the row count and updates 6 is every row except numpy.
  // Callers must therefore pass exactly the seven rows of kManifest.
  nlohmann::ordered_json report = {
      {"schemaVersion", 2},
      {"summary", {{"manifests", 1}, {"checked", 7}, {"updates", 6}, {"updated", 0}, {"incomplete", 0}}},
      {"items", rows},
      {"diagnostics", nlohmann::ordered_json::array()},
      {"applyOutcome", "not-requested"},
      {"compatibilityRules", nlohmann::ordered_json::array()}};
  // Two-space indentation followed by a final newline, matching what the binary prints.
  return report.dump(2) + "\n";
}

// The binary appends this rule to an invalid project name in the reason, between the quoted name
// and "; preserved".
const char* kNameRule =
    " (only ASCII letters, digits, `-`, `_` and `.`, beginning and ending with a letter or digit)";

}  // namespace

// The default run: table format, target latest, no -u.
TEST(PypiRun, TableReportAndRequests) {
  Project p;
  e2e::FakeInternet net(pypi_scenario());
  // check() compares directory snapshots taken before and after the run, so this also proves a
  // plain run writes nothing.
  auto r = p.check(net);
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out, kTable);
  EXPECT_EQ(r.err, "");

  // Every project once, under its normalised name; the bare name and the direct reference never.
  EXPECT_EQ(request_targets(net),
            project_urls({"requests", "django", "attrs", "numpy", "typing-extensions", "pytest", "ruff"}));
}

// The same project in json-report form. Its rows follow manifest order, unlike the table, which
// lists the kept numpy row first.
TEST(PypiRun, JsonReport) {
  Project p;
  e2e::FakeInternet net(pypi_scenario());
  // The report goes to stdout. Nothing should reach stderr when every lookup succeeds.
  auto r = p.check(net, {"--format", "json-report"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out, expected_report({
                       {"requests", "project.dependencies", ">= 2.28.0", ">= 2.32.3", "2.32.3", "update"},
                       {"Django", "project.dependencies", "~=4.2", "~=5.1", "5.1.3", "update"},
                       {"attrs", "project.dependencies", "==22.1.0", "==24.2.0", "24.2.0", "update"},
                       // Kept as written, and said so: <2 does not admit the latest.
                       {"numpy", "project.dependencies", ">=1.24,<2", nullptr, "2.1.3", "current",
                        "requirement kept as written; it does not admit 2.1.3"},
                       {"Typing_Extensions", "project.dependencies", ">=4.0", ">=4.12", "4.12.2", "update"},
                       {"pytest", "optionalDependencies", ">=7.4.0", ">=8.3.3", "8.3.3", "update"},
                       {"ruff", "devDependencies", "==0.1.5", "==0.8.0", "0.8.0", "update"},
                   }));
  EXPECT_EQ(r.err, "");
}

// The six rows, in order, are Django, attrs, requests, ruff, pytest and typing-extensions. The
// Poetry `python` key yields no row. Each case lists what is written and what is selected per row.
TEST(PypiRun, SpecifierShapesAndLevels) {
  e2e::TempDir dir;
  dir.write("pyproject.toml",
            "[project]\n"
            "dependencies = [\"Django==4.2\", \"attrs==22.1\", \"requests~=2.28\", \"ruff===0.1.5\", "
            "\"pytest>7.4\"]\n"
            "[tool.poetry.dependencies]\n"
            "python = \"^3.9\"\n"
            "typing-extensions = { version = \"^4.0\", optional = true }\n");
  // One FakeInternet serves all four runs, so its request log accumulates. That is why the final
  // check expects each project four times.
  e2e::FakeInternet net(pypi_scenario());
  struct Case {
    const char* target;
    std::vector<std::string> to;  // "-" for a row left as it is
    std::vector<std::string> selected;
  };
  // Worked example: at patch, ruff===0.1.5 selects 0.1.6 and is rewritten as ===0.1.6, keeping the
  // string-equality operator. At the same level, attrs==22.1 selects 22.1.0 and its `to` stays
  // "-".
  const Case cases[] = {
      {"latest",
       {"-", "==24.2", "~=2.32", "===0.8.0", "-", "^4.12"},
       {"5.1.3", "24.2.0", "2.32.3", "0.8.0", "8.3.3", "4.12.2"}},
      {"minor",
       {"-", "==22.2", "~=2.32", "===0.8.0", "-", "^4.12"},
       {"4.2.16", "22.2.0", "2.32.3", "0.8.0", "7.4.4", "4.12.2"}},
      {"patch",
       {"-", "-", "-", "===0.1.6", "-", "-"},
       {"4.2.16", "22.1.0", "2.28.2", "0.1.6", "7.4.4", "4.0.0"}},
      // By upload time, pre-releases included.
      {"newest",
       {"-", "==24.2", "~=2.32", "===0.8.0", "-", "^4.12"},
       {"5.2a1", "24.2.0", "2.32.3", "0.8.0", "8.3.3", "4.12.2"}},
  };
  for (const Case& c : cases) {
    // run_quillrake is called directly rather than check(), since no -u is passed and the file
    // stays as written anyway.
    auto r = e2e::run_quillrake({"--format", "json", "-t", c.target}, {.cwd = dir.path(), .net = &net});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    // The json format prints a bare array of rows. Only the values are compared, so key order does
    // not matter here.
    auto rows = nlohmann::json::parse(r.out);
    std::vector<std::string> to, selected;
    for (const auto& row : rows) {
      // A null `to` becomes "-" so it can sit in a vector of strings next to the written forms.
      to.push_back(row["to"].is_null() ? "-" : row["to"].get<std::string>());
      selected.push_back(row["selected"].get<std::string>());
    }
    EXPECT_EQ(to, c.to) << c.target;
    EXPECT_EQ(selected, c.selected) << c.target;
  }
  // One document per project and run, whatever the level.
  EXPECT_EQ(request_targets(net),
            project_urls({"django", "attrs", "requests", "ruff", "pytest", "typing-extensions"}, 4));
}

// There are five rows: attrs, gone, broken, the non-ASCII name, and the Poetry dev-dependency
// "../../admin". Only attrs resolves.
TEST(PypiRun, FailuresStayWithTheirRow) {
  e2e::TempDir dir;
  dir.write("pyproject.toml",
            "[project]\n"
            "dependencies = [\"attrs==22.1.0\", \"gone>=1\", \"broken>=1\", \"\xC3\x9Cnicode>=1\"]\n"
            "[tool.poetry.dev-dependencies]\n"
            "\"../../admin\" = \"^1.0\"\n");
  // broken is answered with a document that has no info.version, so the lookup fails when the
  // response is parsed. gone is answered with HTTP 404, as its reason shows.
  e2e::Scenario s = pypi_scenario();
  s.routes.push_back({.host = "pypi.org", .path = "/pypi/broken/json", .body = "{\"info\":{}}"});
  e2e::FakeInternet net(s);
  auto r = e2e::run_quillrake({"--format", "json"}, {.cwd = dir.path(), .net = &net});
  // Failures of single rows do not fail the run. Without --fail-on-incomplete the exit code stays
  // 0.
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0]["status"], "update");
  const std::string reasons[] = {
      "registry lookup failed for package `gone`: HTTP 404 Not Found",
      "registry lookup failed for package `broken`: failed to parse response: missing field `version` at "
      "line 1 "
      "column 10",
      "invalid Python project name: \"\xC3\x9Cnicode\"" + std::string(kNameRule) + "; preserved",
      "invalid Python project name: \"../../admin\"" + std::string(kNameRule) + "; preserved",
  };
  // Row i + 1 pairs with reasons[i]. The two names that were looked up are "failed", and the two
  // that are not valid project names are "unsupported".
  for (std::size_t i = 0; i < 4; ++i) {
    // A name never asked for failed no lookup: it is kept as written.
    EXPECT_EQ(rows[i + 1]["status"], i < 2 ? "failed" : "unsupported");
    EXPECT_EQ(rows[i + 1]["reason"], reasons[i]);
  }
  // Names that are not project names are never asked for.
  EXPECT_EQ(request_targets(net), project_urls({"attrs", "gone", "broken"}));
}

// --deep also reads member/pyproject.toml, which repeats django and attrs in other spellings.
// After normalisation they share the root manifest's fetches.
TEST(PypiRun, TwoManifestsShareOneFetchPerProject) {
  Project p;
  p.dir.write("member/pyproject.toml",
              "[project]\nname = \"member\"\ndependencies = [\"django>=4.2\", \"Attrs==22.1.0\"]\n");
  e2e::FakeInternet net(pypi_scenario());
  auto r = p.check(net, {"--deep", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  // 9 rows: seven from the root manifest plus two from the member.
  ASSERT_EQ(rows.size(), 9u);
  std::vector<std::string> member;
  for (const auto& row : rows) {
    if (row["manifest"] == "member/pyproject.toml") {
      // Both member rows must be updates. get<std::string> on a null `to` would throw rather than
      // fail an expectation.
      member.push_back(row["name"].get<std::string>() + " " + row["to"].get<std::string>());
    }
  }
  // Each rewrite keeps the written number of parts. django>=4.2 becomes >=5.1, not >=5.1.3, and
  // Attrs==22.1.0 becomes ==24.2.0, each keeping its own spelling of the name.
  EXPECT_EQ(member, (std::vector<std::string>{"django >=5.1", "Attrs ==24.2.0"}));
  EXPECT_EQ(request_targets(net),
            project_urls({"requests", "django", "attrs", "numpy", "typing-extensions", "pytest", "ruff"}));
}

// An unterminated array is a whole-manifest error, not a row. The run ends with exit 1 and the
// parser's message, and no FakeInternet is supplied because no lookup is reached.
TEST(PypiRun, BrokenManifestEndsTheRun) {
  e2e::TempDir dir;
  dir.write("pyproject.toml", "[project]\ndependencies = [\"requests>=2\"\n");
  auto r = e2e::run_quillrake({}, {.cwd = dir.path()});
  EXPECT_TRUE(r.exited(1)) << r.describe();
  EXPECT_EQ(r.err,
            "Error: failed to parse manifest at " + (dir.path() / "pyproject.toml").string() +
                ": failed to parse pyproject.toml: Error while parsing array: encountered end-of-file at "
                "line 2, column 31\n");
  // A fatal parse error prints no partial table.
  EXPECT_EQ(r.out, "");
}

namespace {

// One entry in a project's release list. The key is the version string as PyPI lists it.
struct Release {
  const char* key;
  const char* uploaded;
  bool yanked = false;
};

// A PyPI project document with one file per release.
e2e::Route pypi_project(const std::string& name, const char* info_version,
                        std::initializer_list<Release> releases) {
  // The triple braces make each release an array holding one file object, with its upload time and
  // yanked flag. The target newest orders releases by that upload time.
  nlohmann::json listed = nlohmann::json::object();
  for (const Release& r : releases)
    listed[r.key] = {{{"upload_time_iso_8601", r.uploaded}, {"yanked", r.yanked}}};
  // info.version may name a version missing from `releases`. ghost claims 3.0 but lists only 1.0.0
  // and 2.0.0, and the expected rewrite is ghost>=2.0.
  return e2e::json_route("pypi.org", "/pypi/" + name + "/json",
                         {{"info", {{"version", info_version}}}, {"releases", listed}});
}

// The upload times t1 < t2 < t3 let newest differ from latest. newdev's 2.0.0.dev1 is its newest
// upload but not its info version.
e2e::Scenario installable_rewrites_scenario() {
  const char* t1 = "2020-01-01T00:00:00Z";
  const char* t2 = "2021-01-01T00:00:00Z";
  const char* t3 = "2022-01-01T00:00:00Z";
  return e2e::Scenario{
      .routes = {
          pypi_project("devcurlat", "0.9", {{"0.9", t1}, {"1.0.0.dev1", t2}, {"1.0.0.dev3", t3}}),
          pypi_project("newdev", "1.0.0", {{"1.0.0", t1}, {"2.0.0.dev1", t2}}),
          pypi_project("compat", "1.0.0", {{"1.0.0", t1}, {"1.0.5.dev2", t2}}),
          pypi_project("poet", "1.0.0", {{"1.0.0", t1}, {"1.3.0.dev1", t2}}),
          pypi_project("tildeone", "2", {{"1.4", t1}, {"2", t2}}),
          pypi_project("yanky", "1.2.0", {{"1.0.0", t1}, {"1.1.0", t2}, {"1.2.0", t3, true}}),
          pypi_project("ghost", "3.0", {{"1.0.0", t1}, {"2.0.0", t2}}),
          pypi_project("postpin", "1.0.0", {{"1.0.0", t1}, {"1.0.0.post1", t2}, {"1.0.0.post2", t3}}),
          pypi_project("epochal", "1!1.0.5", {{"1.0.0", t1}, {"1.0.3", t2}, {"1!1.0.5", t3}}),
          pypi_project("paren", "2.0", {{"1.0", t1}, {"2.0", t2}}),
          pypi_project("torchy", "2.1.0", {{"2.0.0", t1}, {"2.1.0", t2}}),
          pypi_project("noteq", "2.0.3", {{"2.0.2", t1}, {"2.0.3", t2}}),
          pypi_project("wild", "1.3.0", {{"1.2.0", t1}, {"1.2.9", t2}, {"1.3.0", t3}}),
          pypi_project("poetrybare", "1.2.5", {{"1.1", t1}, {"1.2.5", t2}}),
          pypi_project("poetrypost", "1.0.post1", {{"1.0", t1}, {"1.0.post1", t2}}),
          pypi_project("loc", "2.1.0", {{"2.0.0", t1}, {"2.0.0+cpu", t2}, {"2.1.0", t3}}),
          pypi_project("ltpkg", "2.1.0", {{"1.0.0", t1}, {"1.2.3", t1}, {"2.0.0", t2}, {"2.1.0", t3}}),
          pypi_project("ltonly", "1.2.3", {{"1.0.0", t1}, {"1.2.3", t2}}),
          pypi_project(
              "ranged", "3.0.0",
              {{"1.0.0", t1}, {"1.0.4", t1}, {"1.2.3", t2}, {"2.0.0", t2}, {"2.1.0", t3}, {"3.0.0", t3}}),
          pypi_project("postbound", "2.0.5", {{"2.0", t1}, {"2.0.post1", t2}, {"2.0.5", t3}}),
          pypi_project("arbv", "10.0", {{"1.0", t1}, {"10.0", t2}}),
          pypi_project("pd", "10.0", {{"1.0.5", t1}, {"1.0.7", t1}, {"1.5", t2}, {"10.0", t3}}),
          pypi_project("bar", "10.0",
                       {{"1.0", t1}, {"1.0.5", t1}, {"1.5.0", t2}, {"2.0", t2}, {"2.2.3", t2}, {"10.0", t3}}),
          pypi_project("regex", "2027.0.0", {{"2019.12.17", t1}, {"2020.1.1", t2}, {"2027.0.0", t3}}),
          pypi_project("py310", "3.9", {{"1.0", t1}, {"1.0.5", t2}, {"3.9", t3}}),
          pypi_project("zero", "1.0.0", {{"0.1.0", t1}, {"0.2.0", t2}, {"0.2.5", t2}, {"1.0.0", t3}}),
      }};
}

}  // namespace

// Every rewrite admits the version it was made for and keeps what makes it that version; a
// requirement that cannot be rewritten so is kept, and its row says why.
TEST(PypiRun, RewritesStayInstallable) {
  // A single FakeInternet serves every case. Request counts are not checked in this test.
  e2e::FakeInternet net(installable_rewrites_scenario());
  struct Case {
    const char* target;
    const char* written;   // as the manifest holds it
    const char* expected;  // after -u
    const char* status;
    const char* reason = nullptr;
  };
  // The reason prefix for a kept requirement. The case's `reason` field supplies the version it
  // does not admit.
  const char* kKept = "requirement kept as written; it does not admit ";
  // Worked examples: yanky's 1.2.0 is yanked, so latest selects 1.1.0. pd~=1.0.5 at latest becomes
  // ~=10.0.0, keeping three parts. newdev>=1.0.0 at newest becomes >=2.0.0.dev1.
  const Case cases[] = {
      {"latest", "devcurlat>=1.0.0.dev1", "devcurlat>=1.0.0.dev3", "update"},
      {"newest", "newdev>=1.0.0", "newdev>=2.0.0.dev1", "update"},
      {"greatest", "compat~=1.0.0", "compat~=1.0.5.dev2", "update"},
      {"greatest", "poet = \"^1.0.0\"", "poet = \"^1.3.0.dev1\"", "update"},
      {"latest", "tildeone~=1.4", "tildeone~=2.0", "update"},
      {"latest", "yanky==1.0.0", "yanky==1.1.0", "update"},
      {"latest", "ghost>=1.0", "ghost>=2.0", "update"},
      {"latest", "postpin==1.0.0.post1", "postpin==1.0.0.post1", "current"},
      {"patch", "postpin==1.0.0.post1", "postpin==1.0.0.post2", "update"},
      {"patch", "epochal==1.0.0", "epochal==1.0.3", "update"},
      {"minor", "epochal==1.0.0", "epochal==1.0.3", "update"},
      {"latest", "paren (>=1.0)", "paren (>=2.0)", "update"},
      {"latest", "torchy==2.0.0+cpu", "torchy==2.0.0+cpu", "current", "2.1.0"},
      {"latest", "noteq!=2.0.3", "noteq!=2.0.3", "current", "2.0.3"},
      // String equality compares the text: "===v10.0" would match no release.
      {"latest", "arbv===v1.0", "arbv===v1.0", "current", "10.0"},
      {"latest", "arbv===1.0", "arbv===10.0", "update"},
      {"patch", "wild==1.2.*", "wild==1.2.*", "current"},
      // Poetry's bare version pins as "==" does.
      {"latest", "poetrybare = \"1.1\"", "poetrybare = \"1.1\"", "current", "1.2.5"},
      {"latest", "poetrybare==1.1", "poetrybare==1.1", "current", "1.2.5"},
      {"greatest", "poetrypost = \"1.0\"", "poetrypost = \"1.0\"", "current", "1.0.post1"},
      {"greatest", "poetrypost==1.0", "poetrypost==1.0", "current", "1.0.post1"},
      {"latest", "loc = \"~2.0.0+cpu\"", "loc = \"~2.0.0+cpu\"", "current", "2.1.0"},
      // A lone upper bound, and Poetry's spellings of ranges, start from the highest release they
      // admit: nothing unverified, nothing beyond the bound.
      {"minor", "ltonly<2", "ltonly<2", "current"},
      {"patch", "ltpkg<2", "ltpkg<2", "current"},
      {"minor", "ltpkg<=1.5", "ltpkg<=1.5", "current"},
      {"minor", "ranged = \">=1.0.0 <2.0.0\"", "ranged = \">=1.0.0 <2.0.0\"", "current"},
      {"minor", "ranged = \"^1.0.0 || ^2.0.0\"", "ranged = \"^1.0.0 || ^2.0.0\"", "current"},
      {"patch", "ranged = \"1.0.*\"", "ranged = \"1.0.*\"", "current"},
      {"minor", "ranged = \"1.0.*\"", "ranged = \"1.0.*\"", "current", "1.2.3"},
      // "~=" keeps its number of parts, in PEP 508 strings and in Poetry's tables.
      {"latest", "pd~=1.0.5", "pd~=10.0.0", "update"},
      {"minor", "pd~=1.0.5", "pd~=1.5.0", "update"},
      {"patch", "pd~=1.0.5", "pd~=1.0.7", "update"},
      {"latest", "pd = \"~=1.0.5\"", "pd = \"~=10.0.0\"", "update"},
      // Poetry reads one bar as two: the union is kept, as a "||" one is.
      {"patch", "bar = \"^1.0 | ^2.0\"", "bar = \"^1.0 | ^2.0\"", "current"},
      {"latest", "bar = \"^1.0 | ^2.0\"", "bar = \"^1.0 | ^2.0\"", "current", "10.0"},
      {"latest", "bar = \"1.0 | 2.0\"", "bar = \"1.0 | 2.0\"", "current", "10.0"},
      {"patch", "bar = \"~1.0 | ~2.0\"", "bar = \"~1.0 | ~2.0\"", "current"},
      {"latest", "bar = \"~1.0 | ~2.0\"", "bar = \"~1.0 | ~2.0\"", "current", "10.0"},
      // An exclusion starts patch and minor from the highest release it admits.
      {"patch", "regex!=2019.12.17", "regex!=2019.12.17", "current"},
      {"minor", "regex!=2019.12.17", "regex!=2019.12.17", "current"},
      // Poetry reads "~=1" as 1.0.x.
      {"latest", "py310 = \"~=1, <3.10\"", "py310 = \"~=1, <3.10\"", "current", "3.9"},
      {"patch", "py310 = \"~=1, <3.10\"", "py310 = \"~=1, <3.10\"", "current"},
      // A whole major series starts from its highest release, as "0.x" does.
      {"patch", "zero = \"^0\"", "zero = \"^0\"", "current"},
      {"patch", "zero = \"~0\"", "zero = \"~0\"", "current"},
      {"patch", "zero = \"0.x\"", "zero = \"0.x\"", "current"},
      // A post-release floor is never lowered below itself.
      {"latest", "postbound>=2.0.post1", "postbound>=2.0.5", "update"},
      {"patch", "postbound = \"^2.0.post1\"", "postbound = \"^2.0.5\"", "update"},
  };
  for (const Case& c : cases) {
    const std::string written(c.written);
    // " = " appears only in the Poetry table spellings among these cases, so it decides which
    // section wraps the requirement.
    const bool poetry = written.find(" = ") != std::string::npos;
    // The same wrapper builds the written and the expected manifest, so the whole file is
    // compared, not just the requirement.
    auto manifest = [&](const std::string& requirement) {
      return poetry ? "[tool.poetry.dependencies]\n" + requirement + "\n"
                    : "[project]\ndependencies = [\"" + requirement + "\"]\n";
    };
    // A fresh project per case, because -u rewrites pyproject.toml.
    e2e::Project p(e2e::Files{{"pyproject.toml", manifest(written)}});
    // With --fail-on-incomplete, exit 0 also proves that no row ended unverified or failed.
    auto r = p.run(net, {"-u", "--fail-on-incomplete", "-t", c.target, "--format", "json"});
    ASSERT_TRUE(r.exited(0)) << c.written << " " << r.describe();
    EXPECT_EQ(p.dir.read("pyproject.toml"), manifest(c.expected)) << c.written << " at " << c.target;
    auto rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows[0]["status"], c.status) << c.written << " at " << c.target;
    // Only a kept requirement carries a reason. Every updated or plainly current row must have a
    // null reason.
    if (c.reason) {
      EXPECT_EQ(rows[0]["reason"], std::string(kKept) + c.reason) << c.written;
    } else {
      EXPECT_TRUE(rows[0]["reason"].is_null()) << c.written << " " << rows[0].dump();
    }
  }
}

// Python reads release numbers of any size: a release beyond 64 bits is listed, ordered and offered
// like any other. A specifier PEP 440 does not read is a row that says so and is never written.
TEST(PypiRun, LargeReleaseNumbersCountAndUnreadableSpecifiersStay) {
  // 99999999999999999999 is larger than the biggest unsigned 64-bit value, 18446744073709551615.
  const char* t1 = "2020-01-01T00:00:00Z";
  const char* t2 = "2021-01-01T00:00:00Z";
  // huge's info.version is 1.0.0, so only the target greatest, which orders by version, reaches
  // the big release.
  e2e::FakeInternet net(e2e::Scenario{
      .routes = {pypi_project("huge", "1.0.0", {{"1.0.0", t1}, {"99999999999999999999.0.0", t2}}),
                 pypi_project("glued", "2.0.3", {{"1.4.0", t1}, {"2.0.3", t2}})}});
  const std::string manifest = "[project]\ndependencies = [\"huge>=1.0\", \"glued==1.4.0abc\"]\n";
  e2e::Project p(e2e::Files{{"pyproject.toml", manifest}});
  // -u writes huge's new floor. glued's unreadable pin must survive the write unchanged.
  auto r = p.run(net, {"-u", "-t", "greatest", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  // Worked example: huge>=1.0 has two parts, so the 99999999999999999999.0.0 release is written as
  // >=99999999999999999999.0. glued's `to` prints as "-".
  EXPECT_EQ(
      e2e::row_lines(nlohmann::ordered_json::parse(r.out), {"name", "to", "selected", "status", "reason"}),
      (std::vector<std::string>{
          "huge >=99999999999999999999.0 99999999999999999999.0.0 update -",
          "glued - 2.0.3 unsupported unreadable version requirement; preserved",
      }));
  // The file is rewritten only at huge's requirement.
  EXPECT_EQ(p.dir.read("pyproject.toml"),
            "[project]\ndependencies = [\"huge>=99999999999999999999.0\", \"glued==1.4.0abc\"]\n");
}

// A requirement string is read whole: its specifier as PEP 440 reads it, and its markers. What
// does not read stays as written at every level and says so; what reads is written with its
// markers kept.
TEST(PypiRun, RequirementStringsReadWhole) {
  const char* t1 = "2020-01-01T00:00:00Z";
  const char* t2 = "2021-01-01T00:00:00Z";
  const char* t3 = "2022-01-01T00:00:00Z";
  const std::vector<std::string> written = {
      "psep==1.0.150;x",
      "tinycss2>=1.1.0<1.2",
      "tilde~=1",
      "glued==1.0.150~",
      "hashed==1.0.150#x",
      "bidi>=1.0.150\\u202e",  // a TOML escape
      // Operators, labels and commas of other grammars.
      "caret^1.0.150",
      "poetrytilde~1.0.150",
      "single=1.0.150",
      "bare 1.0.150",
      "lead,>=1.0.150",
      "label>=1.0.150+cpu",
      // Blanks Python refuses after a specifier (TOML escapes), extras without a comma, and
      // specifiers that name no version.
      "nbsp==1.0.150\\u00a0",
      "cr>=1.0.150\\r",
      "lsep~=1.0.150\\u2028",
      "ideo==1.0.150\\u3000",
      "nel==1.0.150; python_version >= '3.8'\\u0085",
      // Only spaces and tabs part a clause from a comma, a ";" or the end.
      "fs>=1.0.150\\u001c",
      "us>=1.0.150\\u001f; python_version >= '3.8'",
      "nbspcomma>=1.0.150\\u00a0,<3",
      "ideocomma>=1.0.150\\u3000,<3",
      "lsepcomma>=1.0.150\\u2028,<3",
      "nelcomma>=1.0.150\\u0085,<3",
      "vtcomma>=1.0.150\\u000b,<3",
      "extras[a b]>=1.0.150",
      "word~=a",
      "letter>=x",
      "stars==*.*",
      "marked==1.0.150 ; python_version >= '3.8'",
  };
  e2e::Scenario s;
  // Every project has the same release list. Its latest is 2.2.3, and 1.1.0 is the highest minor
  // above 1.0.150.
  for (const char* name :
       {"psep",   "tinycss2", "tilde",  "glued",     "hashed",    "bidi",      "caret",    "poetrytilde",
        "single", "bare",     "lead",   "label",     "nbsp",      "cr",        "lsep",     "ideo",
        "nel",    "fs",       "us",     "nbspcomma", "ideocomma", "lsepcomma", "nelcomma", "vtcomma",
        "extras", "word",     "letter", "stars",     "marked"})
    s.routes.push_back(
        pypi_project(name, "2.2.3", {{"1.0.150", t1}, {"1.0.200", t1}, {"1.1.0", t2}, {"2.2.3", t3}}));
  e2e::FakeInternet net(s);
  // Entries go one per line inside a multi-line array, each quoted exactly as written.
  std::string manifest = "[project]\ndependencies = [\n";
  for (const std::string& w : written) manifest += "  \"" + w + "\",\n";
  manifest += "]\n";
  e2e::Project p(e2e::Files{{"pyproject.toml", manifest}});
  // row_lines joins status and reason with a blank, so this is one row's expected line.
  const std::string kUnreadable = "unsupported unreadable version requirement; preserved";
  // Each level is run through check(), so none of these five runs may write the file.
  for (const char* level : {"patch", "minor", "latest", "newest", "greatest"}) {
    auto r = p.check(net, {"--format", "json", "-t", level});
    ASSERT_TRUE(r.exited(0)) << level << " " << r.describe();
    auto rows = e2e::row_lines(nlohmann::ordered_json::parse(r.out), {"status", "reason"});
    ASSERT_EQ(rows.size(), written.size()) << r.out;
    // The i + 1 bound skips the last entry, "marked", which is readable.
    for (std::size_t i = 0; i + 1 < written.size(); ++i)
      EXPECT_EQ(rows[i], kUnreadable) << level << " " << written[i];
    // "marked" is an update with a null reason, which row_lines prints as "-".
    EXPECT_EQ(rows.back(), "update -") << level;
  }
  // Only "marked" can change. At minor its 1.0.150 pin moves to 1.1.0.
  auto up = p.run(net, {"-u", "-t", "minor"});
  ASSERT_TRUE(up.exited(0)) << up.describe();
  std::string expected = manifest;
  // "marked==1.0.150" is 15 characters. Replacing just those leaves " ; python_version >= '3.8'"
  // after the new pin, so the marker must survive the rewrite.
  expected.replace(expected.find("marked==1.0.150 ;"), 15, "marked==1.1.0");
  EXPECT_EQ(p.dir.read("pyproject.toml"), expected);
}

// Poetry's local labels bound a range after every operator, and a floor above every release admits
// none: such a requirement is kept as written, and its row says what it does not admit.
TEST(PypiRun, RequirementsThatDoNotAdmitTheSelectionSaySo) {
  const char* t1 = "2020-01-01T00:00:00Z";
  const char* t2 = "2021-01-01T00:00:00Z";
  const char* t3 = "2022-01-01T00:00:00Z";
  e2e::Scenario s;
  for (const char* name : {"loctilde", "locle", "locrange", "pa", "pb"})
    s.routes.push_back(pypi_project(name, "2.1.0", {{"2.0.0", t1}, {"2.0.3", t2}, {"2.1.0", t3}}));
  e2e::FakeInternet net(s);
  // 18446744073709551616 is one more than the largest unsigned 64-bit value, a floor above every
  // listed release, given once as a PEP 508 string (pa) and once as a Poetry caret (pb).
  const std::string manifest =
      "[project]\ndependencies = [\"pa>=18446744073709551616\"]\n\n"
      "[tool.poetry.dependencies]\n"
      "loctilde = \"~=2.0.0+cpu\"\n"
      "locle = \"<=2.0.0+cpu\"\n"
      "locrange = \">=2.0.0+cpu <3\"\n"
      "pb = \"^18446744073709551616\"\n";
  e2e::Project p(e2e::Files{{"pyproject.toml", manifest}});
  // The status is part of the line because row_lines joins status and reason.
  const std::string kKept = "current requirement kept as written; it does not admit ";
  struct Case {
    const char* level;
    int exit;
    std::vector<std::string> rows;  // pa, loctilde, locle, locrange, pb: status and reason
  };
  // The Poetry labels are never unverified; the floors have no release at patch and minor.
  const std::string kNone = "unverified no candidate for requested target";
  // Columns follow the comment on `rows`. At patch and minor the floors of pa and pb have no
  // candidate, so --fail-on-incomplete makes those runs exit 2. At the other levels every row is
  // current and the run exits 0.
  const Case cases[] = {
      {"patch", 2, {kNone, "current -", kKept + "2.0.3", "current -", kNone}},
      {"minor", 2, {kNone, kKept + "2.1.0", kKept + "2.1.0", "current -", kNone}},
      {"latest", 0, {kKept + "2.1.0", kKept + "2.1.0", kKept + "2.1.0", "current -", kKept + "2.1.0"}},
      {"newest", 0, {kKept + "2.1.0", kKept + "2.1.0", kKept + "2.1.0", "current -", kKept + "2.1.0"}},
      {"greatest", 0, {kKept + "2.1.0", kKept + "2.1.0", kKept + "2.1.0", "current -", kKept + "2.1.0"}},
  };
  for (const Case& c : cases) {
    // check() also proves that these kept rows leave the manifest unwritten at every level.
    auto r = p.check(net, {"--format", "json", "--fail-on-incomplete", "-t", c.level});
    // The expected exit code differs by level: 2 at patch and minor, 0 elsewhere.
    ASSERT_TRUE(r.exited(c.exit)) << c.level << " " << r.describe();
    EXPECT_EQ(e2e::row_lines(nlohmann::ordered_json::parse(r.out), {"status", "reason"}), c.rows) << c.level;
  }
}
