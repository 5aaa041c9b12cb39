/*
 * Tests the npm workspace reader at three levels. It pulls patterns from package.json's
 * "workspaces" (an array or an object with "packages") and from pnpm-workspace.yaml's top-level
 * "packages". It matches directories against those patterns, including negations. It also checks
 * WorkspaceIndex::packages_of, which maps any manifest to the named packages of the workspace that
 * lists it. Each table case prints its input on failure.
 */
#include "ecosystems/npm/workspace.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/temp_tree.hpp"

namespace npm = quillrake::npm;
using quillrake::test::TempTree;
using Strings = std::vector<std::string>;

// A missing list, a string instead of an array, a "workspaces" key nested in another object, and
// JSON that does not parse all give nullopt. An empty array gives an empty list, which is distinct
// from nullopt.
TEST(NpmWorkspace, PatternsOfPackageJsonAndPnpmWorkspaceFiles) {
  struct Case {
    const char* text;
    std::optional<Strings> patterns;
  };
  const Case npm_cases[] = {
      {R"({"workspaces": ["packages/*", "apps/web"]})", Strings{"packages/*", "apps/web"}},
      {R"({"workspaces": {"packages": ["packages/*"], "nohoist": ["**/x"]}})", Strings{"packages/*"}},
      {R"({"workspaces": []})", Strings{}},
      {R"({"workspaces": "packages/*"})", std::nullopt},
      {R"({"name": "x", "dependencies": {"workspaces": "^1.0.0"}})", std::nullopt},
      {R"({"dependencies": {}})", std::nullopt},
      {R"({"workspaces": ["a"])", std::nullopt},
  };
  for (const Case& c : npm_cases) EXPECT_EQ(npm::read_npm_workspace_patterns(c.text), c.patterns) << c.text;

  // Quotes are stripped, comments and blank lines are skipped, and flow lists may span lines. CRLF
  // endings read like LF. A "packages" key nested under another key, or no "packages" key at all,
  // gives nullopt.
  const Case pnpm_cases[] = {
      {"packages:\n  - 'packages/*'\n  - \"apps/**\"\n  - '!**/test/**'\n",
       Strings{"packages/*", "apps/**", "!**/test/**"}},
      {"# a workspace\npackages:\n- packages/* # every package\n\n- tools\ncatalog:\n  react: ^18\n",
       Strings{"packages/*", "tools"}},
      {"packages: ['packages/*', \"apps/*\"]\n", Strings{"packages/*", "apps/*"}},
      {"packages: [\n  'a',\n  'b'\n]\n", Strings{"a", "b"}},
      {"packages:\r\n  - 'a'\r\n", Strings{"a"}},
      {"catalog:\n  packages: 1\n", std::nullopt},
      {"onlyBuiltDependencies:\n  - esbuild\n", std::nullopt},
  };
  for (const Case& c : pnpm_cases) EXPECT_EQ(npm::read_pnpm_workspace_packages(c.text), c.patterns) << c.text;
}

TEST(NpmWorkspace, PatternsMatchDirectoriesAsTheToolsGlobThem) {
  struct Case {
    Strings patterns;
    const char* directory;
    bool member;
  } cases[] = {
      {{"packages/*"}, "packages/app", true},
      {{"packages/*"}, "packages/app/nested", false},
      {{"packages/*"}, "packages", false},
      {{"./packages/*/"}, "packages/app", true},
      {{"packages/**"}, "packages/a/b", true},
      {{"packages/**"}, "packages", true},
      {{"apps/web"}, "apps/web", true},
      {{"apps/web"}, "apps/webx", false},
      {{"packages/*", "!packages/old"}, "packages/old", false},
      {{"packages/*", "!packages/old"}, "packages/new", true},
      {{"**", "!**/test/**"}, "a/test/b", false},
      {{"**"}, "", true},
      {{"."}, "", true},
      {{"packages/*"}, "", false},
      {{"packages/[ab]*"}, "packages/app", true},
      {{"packages/[ab]*"}, "packages/core", false},
  };
  for (const auto& c : cases) {
    // Only the first pattern is printed, which is enough to tell the cases apart alongside the
    // directory.
    EXPECT_EQ(npm::workspace_patterns_match(c.patterns, c.directory), c.member)
        << c.patterns[0] << " " << c.directory;
  }
}

// The workspace is found from any of its packages, by its manifest's path, with or without the run
// starting above it; a directory its patterns do not list belongs to none, and node_modules holds no
// workspace package.
TEST(NpmWorkspace, PackagesOfTheWorkspaceAManifestBelongsTo) {
  TempTree t;
  t.file("package.json", R"({"name": "root", "workspaces": ["packages/*", "!packages/old"]})");
  t.file("packages/debug/package.json", R"({"name": "debug", "version": "1.0.0"})");
  t.file("packages/app/package.json", R"({"dependencies": {"debug": "^1.0.0"}})");
  t.file("packages/old/package.json", R"({"name": "old"})");
  // A manifest without a name is left out of the map even though a pattern lists its directory, as
  // is the manifest under node_modules.
  t.file("packages/nameless/package.json", R"({"version": "1.0.0"})");
  t.file("packages/app/node_modules/cached/package.json", R"({"name": "cached"})");
  t.file("tools/package.json", R"({"name": "tools", "dependencies": {"debug": "^1.0.0"}})");
  t.file("pn/pnpm-workspace.yaml", "packages:\n  - 'libs/**'\n");
  t.file("pn/package.json", R"({"name": "pn-root"})");
  t.file("pn/libs/a/package.json", R"({"name": "@pn/a"})");
  t.file("pn/libs/group/b/package.json", R"({"name": "@pn/b"})");
  t.file("pn/other/package.json", R"({"name": "@pn/other"})");
  t.file("yarnish/package.json", R"({"workspaces": {"packages": ["p/*"]}})");
  t.file("yarnish/p/one/package.json", R"({"name": "one"})");

  // One index answers every lookup across the three workspaces, so results for one root must not
  // leak into another's.
  npm::WorkspaceIndex index;
  using Packages = std::map<std::string, std::string, std::less<>>;
  // Maps package names to directories relative to the workspace root. The root's own name never
  // appears, since no pattern lists the root.
  const Packages npm_packages{{"debug", "packages/debug"}};
  EXPECT_EQ(index.packages_of(t / "packages/app/package.json"), npm_packages);
  EXPECT_EQ(index.packages_of(t / "package.json"), npm_packages);
  EXPECT_EQ(index.packages_of(t / "packages/debug/package.json"), npm_packages);
  // Listed by no pattern: no workspace of its own either.
  EXPECT_TRUE(index.packages_of(t / "packages/old/package.json").empty());
  EXPECT_TRUE(index.packages_of(t / "tools/package.json").empty());
  // A relative path from another directory names the same manifest.
  EXPECT_EQ(index.packages_of(t / "packages/app/../app/./package.json"), npm_packages);

  const Packages pnpm_packages{{"@pn/a", "libs/a"}, {"@pn/b", "libs/group/b"}};
  EXPECT_EQ(index.packages_of(t / "pn/libs/group/b/package.json"), pnpm_packages);
  EXPECT_EQ(index.packages_of(t / "pn/package.json"), pnpm_packages);
  EXPECT_TRUE(index.packages_of(t / "pn/other/package.json").empty());

  // The yarn object form {"packages": […]} gives the same kind of result.
  EXPECT_EQ(index.packages_of(t / "yarnish/p/one/package.json"), (Packages{{"one", "p/one"}}));
}
