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

struct Project : e2e::Project {
  Project() : e2e::Project(e2e::Files{{"pyproject.toml", kManifest}}) {}
};

e2e::Scenario pypi_scenario() {
  return e2e::recorded("pypi-basic");
}

std::multiset<std::string> request_targets(const e2e::FakeInternet& net) {
  return e2e::request_targets(net, "pypi.org");
}

std::multiset<std::string> project_urls(std::initializer_list<const char*> projects, int runs = 1) {
  std::multiset<std::string> out;
  for (int i = 0; i < runs; ++i) {
    for (const char* p : projects) out.insert(std::string("/pypi/") + p + "/json");
  }
  return out;
}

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
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const Item& i : items) {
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
  nlohmann::ordered_json report = {
      {"schemaVersion", 2},
      {"summary", {{"manifests", 1}, {"checked", 7}, {"updates", 6}, {"updated", 0}, {"incomplete", 0}}},
      {"items", rows},
      {"diagnostics", nlohmann::ordered_json::array()},
      {"applyOutcome", "not-requested"},
      {"compatibilityRules", nlohmann::ordered_json::array()}};
  return report.dump(2) + "\n";
}

const char* kNameRule =
    " (only ASCII letters, digits, `-`, `_` and `.`, beginning and ending with a letter or digit)";

}  // namespace

TEST(PypiRun, TableReportAndRequests) {
  Project p;
  e2e::FakeInternet net(pypi_scenario());
  auto r = p.check(net);
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out, kTable);
  EXPECT_EQ(r.err, "");

  // Every project once, under its normalised name; the bare name and the direct reference never.
  EXPECT_EQ(request_targets(net),
            project_urls({"requests", "django", "attrs", "numpy", "typing-extensions", "pytest", "ruff"}));
}

TEST(PypiRun, JsonReport) {
  Project p;
  e2e::FakeInternet net(pypi_scenario());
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

TEST(PypiRun, SpecifierShapesAndLevels) {
  e2e::TempDir dir;
  dir.write("pyproject.toml",
            "[project]\n"
            "dependencies = [\"Django==4.2\", \"attrs==22.1\", \"requests~=2.28\", \"ruff===0.1.5\", "
            "\"pytest>7.4\"]\n"
            "[tool.poetry.dependencies]\n"
            "python = \"^3.9\"\n"
            "typing-extensions = { version = \"^4.0\", optional = true }\n");
  e2e::FakeInternet net(pypi_scenario());
  struct Case {
    const char* target;
    std::vector<std::string> to;  // "-" for a row left as it is
    std::vector<std::string> selected;
  };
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
    auto r = e2e::run_quillrake({"--format", "json", "-t", c.target}, {.cwd = dir.path(), .net = &net});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    auto rows = nlohmann::json::parse(r.out);
    std::vector<std::string> to, selected;
    for (const auto& row : rows) {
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

TEST(PypiRun, FailuresStayWithTheirRow) {
  e2e::TempDir dir;
  dir.write("pyproject.toml",
            "[project]\n"
            "dependencies = [\"attrs==22.1.0\", \"gone>=1\", \"broken>=1\", \"\xC3\x9Cnicode>=1\"]\n"
            "[tool.poetry.dev-dependencies]\n"
            "\"../../admin\" = \"^1.0\"\n");
  e2e::Scenario s = pypi_scenario();
  s.routes.push_back({.host = "pypi.org", .path = "/pypi/broken/json", .body = "{\"info\":{}}"});
  e2e::FakeInternet net(s);
  auto r = e2e::run_quillrake({"--format", "json"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0]["status"], "update");
  const std::string reasons[] = {
      "registry lookup failed for package `gone`: HTTP 404 Not Found",
      "registry lookup failed for package `broken`: failed to parse response: missing field `version` at "
      "line 1 "
      "column 10",
      "registry lookup failed for package `\xC3\x9Cnicode`: not a valid Python project name: "
      "\"\xC3\x9Cnicode\"" +
          std::string(kNameRule),
      "registry lookup failed for package `../../admin`: not a valid Python project name: \"../../admin\"" +
          std::string(kNameRule),
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i + 1]["status"], "failed");
    EXPECT_EQ(rows[i + 1]["reason"], reasons[i]);
  }
  // Names that are not project names are never asked for.
  EXPECT_EQ(request_targets(net), project_urls({"attrs", "gone", "broken"}));
}

TEST(PypiRun, TwoManifestsShareOneFetchPerProject) {
  Project p;
  p.dir.write("member/pyproject.toml",
              "[project]\nname = \"member\"\ndependencies = [\"django>=4.2\", \"Attrs==22.1.0\"]\n");
  e2e::FakeInternet net(pypi_scenario());
  auto r = p.check(net, {"--deep", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 9u);
  std::vector<std::string> member;
  for (const auto& row : rows) {
    if (row["manifest"] == "member/pyproject.toml") {
      member.push_back(row["name"].get<std::string>() + " " + row["to"].get<std::string>());
    }
  }
  EXPECT_EQ(member, (std::vector<std::string>{"django >=5.1", "Attrs ==24.2.0"}));
  EXPECT_EQ(request_targets(net),
            project_urls({"requests", "django", "attrs", "numpy", "typing-extensions", "pytest", "ruff"}));
}

TEST(PypiRun, BrokenManifestEndsTheRun) {
  e2e::TempDir dir;
  dir.write("pyproject.toml", "[project]\ndependencies = [\"requests>=2\"\n");
  auto r = e2e::run_quillrake({}, {.cwd = dir.path()});
  EXPECT_TRUE(r.exited(1)) << r.describe();
  EXPECT_EQ(r.err, "Error: failed to parse manifest at " + (dir.path() / "pyproject.toml").string() + "\n");
  EXPECT_EQ(r.out, "");
}
