// What `-u` writes into a value: the new version in place of the old one, and every byte around it
// as it was, whatever the manifest kind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

e2e::Scenario registries() {
  return e2e::Scenario{.documents = {"recorded/npm-basic", "recorded/cargo-basic", "recorded/pypi-basic"}};
}

const char* kPackageBefore =
    R"x({"dependencies": {"lodash": "4.17.20 foo", "react": "^18.2.0)", "typescript": "~5.3.3\n"}})x";
const char* kPackageAfter =
    R"x({"dependencies": {"lodash": "4.17.21 foo", "react": "^18.3.1)", "typescript": "~5.4.5\n"}})x";

}  // namespace

// Text after the version (a word, a stray bracket, an escaped line end) stays in the value; so do
// the blanks, parentheses and markers around a PEP 508 specifier.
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
       "serde = \"1.0.200 foo\"\ncc = \"1.0.98)\"\nrand = \"0.8.5\\n\"\n"},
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
  for (const auto& row : rows) {
    EXPECT_EQ(row["status"], "update") << row.dump();
    if (row["name"] == "lodash") {
      EXPECT_EQ(row["to"], "4.17.21 foo");
    }
  }

  auto up = p.run(net, {"-u"});
  ASSERT_TRUE(up.exited(0)) << up.describe();
  for (const File& f : files) EXPECT_EQ(p.dir.read(f.name), f.after) << f.name;
}
