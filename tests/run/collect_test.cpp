/*
 * Tests the collection step. filter_dependencies narrows declarations by name substrings, and
 * collect_manifests loads a project root into manifests plus a project model. display_path_under
 * renders paths relative to a root. collect_manifests runs against temporary trees with default
 * options, and the tests check which manifests it loads, how their text is shared with the model's
 * scans, and the error it gives when nothing is found.
 */
#include "run/collect.hpp"

#include <gtest/gtest.h>

#include "core/temp_tree.hpp"

namespace run = quillrake::run;
namespace eco = quillrake::ecosystems;
using quillrake::core::DependencySection;

TEST(FilterDependencies, ContainmentOnNamesOnly) {
  std::vector<eco::DependencyDeclaration> decls = {
      {"react", "1", std::nullopt, DependencySection::Dependencies},
      {"react-dom", "1", std::nullopt, DependencySection::Dependencies},
      {"React", "1", std::nullopt, DependencySection::Dependencies}};
  auto names = [](const std::vector<eco::DependencyDeclaration>& v) {
    std::vector<std::string> out;
    for (const auto& d : v) out.push_back(d.name);
    return out;
  };
  // An include keeps any name that contains it, and matching is case-sensitive: "react" keeps
  // react and react-dom but not React.
  EXPECT_EQ(names(run::filter_dependencies(decls, {"react"}, {})),
            (std::vector<std::string>{"react", "react-dom"}));
  // An exclude drops names that contain it, here react-dom.
  EXPECT_EQ(names(run::filter_dependencies(decls, {"react"}, {"dom"})), (std::vector<std::string>{"react"}));
  // The empty string is contained in every name, so as an include it keeps all three and as an
  // exclude it drops all of them.
  EXPECT_EQ(names(run::filter_dependencies(decls, {""}, {})).size(), 3u);
  EXPECT_TRUE(run::filter_dependencies(decls, {}, {""}).empty());
}

// A file that the project model scans is read once: the manifest's text is the scan's, and its
// edits are made at offsets of that one text.
TEST(CollectManifests, AScannedFileIsHeldOnce) {
  quillrake::test::PrivateHome home;
  quillrake::test::TempTree t;
  t.file("Cargo.toml", "[dependencies]\nserde = \"1.0\"\n");
  t.file("package.json", R"({"dependencies": {"left-pad": "^1.0.0"}, "packageManager": "pnpm@8.15.0"})");
  auto collected = run::collect_manifests(quillrake::cli::Cli{}, t.root());
  ASSERT_TRUE(collected) << collected.error().display();
  ASSERT_EQ(collected->manifests.size(), 2u);
  const run::LoadedManifest& cargo = collected->manifests[0];
  const run::LoadedManifest& package_json = collected->manifests[1];
  // Cargo.toml has no project scan, so its text comes from its own content.
  EXPECT_EQ(cargo.project_scan, nullptr);
  EXPECT_EQ(cargo.text(), "[dependencies]\nserde = \"1.0\"\n");

  const quillrake::gradle::ProjectFileScan* scan = collected->model.find(t / "package.json");
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(package_json.project_scan.get(), scan);
  // package.json leaves its own content empty, and text() returns the scan's buffer itself, so
  // both share the same data pointer.
  EXPECT_TRUE(package_json.content.empty());
  EXPECT_EQ(package_json.text().data(), scan->content.data());
  std::vector<std::string> names;
  for (const auto& d : package_json.declarations) names.push_back(d.name + "@" + d.current);
  // The packageManager field is read as a declaration named pnpm with its version, listed after
  // the dependencies.
  EXPECT_EQ(names, (std::vector<std::string>{"left-pad@^1.0.0", "pnpm@8.15.0"}));
}

// What only the deep scan reads is named after "no manifest found", when a short walk finds it.
TEST(CollectManifests, NothingFoundShallowNamesWhatTheDeepScanFinds) {
  // Each case pairs a file that the default walk does not read with the name the error should
  // suggest, or null when the deep scan skips the file as well.
  const std::pair<const char*, const char*> cases[] = {
      {"api.Dockerfile", "api.Dockerfile"},
      {"sub/package.json", "sub/package.json"},
      {"node_modules/x/package.json", nullptr},  // where the deep scan does not look
  };
  for (auto [file, named] : cases) {
    quillrake::test::TempTree t;
    // README.md gives the root a file that is not a manifest.
    t.file("README.md");
    t.file(file);
    auto shallow = run::collect_manifests(quillrake::cli::Cli{}, t.root());
    ASSERT_FALSE(shallow.has_value()) << file;
    const std::string none = "no manifest found in " + t.root().native();
    EXPECT_EQ(shallow.error().display(),
              named ? none + "; -d (--deep) scans the whole tree and finds " + named : none);
  }
}

TEST(DisplayPathUnder, RelativeInsideTheRootElseWhole) {
  // A trailing slash on the root gives the same result, and a sibling that shares the prefix /p is
  // not treated as inside it.
  EXPECT_EQ(run::display_path_under("/p/sub/Cargo.toml", "/p"), "sub/Cargo.toml");
  EXPECT_EQ(run::display_path_under("/p/sub/Cargo.toml", "/p/"), "sub/Cargo.toml");
  EXPECT_EQ(run::display_path_under("/pq/Cargo.toml", "/p"), "/pq/Cargo.toml");
  // Under the filesystem root, the leading slash is dropped.
  EXPECT_EQ(run::display_path_under("/x/Cargo.toml", "/"), "x/Cargo.toml");
}
