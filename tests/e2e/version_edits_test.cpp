// What `-u` writes into a value: the new version in place of the old one, and every byte around it
// as it was, whatever the manifest kind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

e2e::Scenario registries() {
  return e2e::Scenario{.documents = {"recorded/npm-basic", "recorded/cargo-basic", "recorded/pypi-basic"}};
}

const char* kPackageBefore =
    R"x({"dependencies": {"lodash": "4.17.20 foo", "react": "^18.2.0)", "typescript": "~5.3.3\n"}})x";
const char* kPackageAfter =
    R"x({"dependencies": {"lodash": "4.17.20 foo", "react": "^18.2.0)", "typescript": "~5.4.5\n"}})x";

}  // namespace

// The blanks a grammar trims (an escaped line end for npm and PEP 508) stay in the value, and so do
// the blanks, parentheses and markers around a PEP 508 specifier. A word or a stray bracket after
// the version, or a line end Cargo does not trim, makes the value no requirement: it stays whole.
TEST(VersionEdits, TextAroundTheVersionStays) {
  struct File {
    const char* name;
    const char* before;
    const char* after;
  };
  const File files[] = {
      {"package.json", kPackageBefore, kPackageAfter},
      {"Cargo.toml",
       "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n\n[dependencies]\n"
       "serde = \"1.0.150 foo\"\ncc = \"1.0.79)\"\nrand = \"0.7.0\\n\"\n",
       "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n\n[dependencies]\n"
       "serde = \"1.0.150 foo\"\ncc = \"1.0.79)\"\nrand = \"0.7.0\\n\"\n"},
      {"pyproject.toml",
       "[project]\nname = \"demo\"\nversion = \"0.1\"\ndependencies = [\n"
       "  \"requests [socks] >= 2.0 ; python_version > '3.8'\",\n  \"attrs (>=20.1)\",\n"
       "  \"numpy==1.20.0\\n\",\n]\n",
       "[project]\nname = \"demo\"\nversion = \"0.1\"\ndependencies = [\n"
       "  \"requests [socks] >= 2.32 ; python_version > '3.8'\",\n  \"attrs (>=24.2)\",\n"
       "  \"numpy==2.1.3\\n\",\n]\n"},
  };
  e2e::Files tree;
  for (const File& f : files) tree[f.name] = f.before;
  e2e::Project p(tree);
  e2e::FakeInternet net(registries());

  auto plan = p.check(net, {"--format", "json"});
  ASSERT_TRUE(plan.exited(0)) << plan.describe();
  auto rows = nlohmann::json::parse(plan.out);
  ASSERT_EQ(rows.size(), 9u) << plan.out;
  const std::set<std::string> unreadable = {"lodash", "react", "serde", "cc", "rand"};
  for (const auto& row : rows) {
    const bool kept = unreadable.contains(row["name"].get<std::string>());
    EXPECT_EQ(row["status"], kept ? "unsupported" : "update") << row.dump();
    if (row["name"] == "typescript") {
      EXPECT_EQ(row["to"], "~5.4.5\n");
    }
  }

  auto up = p.run(net, {"-u"});
  ASSERT_TRUE(up.exited(0)) << up.describe();
  for (const File& f : files) EXPECT_EQ(p.dir.read(f.name), f.after) << f.name;
}
