#include "run/collect.hpp"

#include <gtest/gtest.h>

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
  EXPECT_EQ(names(run::filter_dependencies(decls, {"react"}, {})),
            (std::vector<std::string>{"react", "react-dom"}));
  EXPECT_EQ(names(run::filter_dependencies(decls, {"react"}, {"dom"})), (std::vector<std::string>{"react"}));
  EXPECT_EQ(names(run::filter_dependencies(decls, {""}, {})).size(), 3u);
  EXPECT_TRUE(run::filter_dependencies(decls, {}, {""}).empty());
}

TEST(CheckUnchangedSinceScan, AFileThatChangedBetweenReadsEndsTheRun) {
  quillrake::gradle::ProjectFileScan scan;
  scan.path = "/p/package.json";
  scan.content = "{\"packageManager\": \"pnpm@8.15.0\"}";
  EXPECT_TRUE(run::check_unchanged_since_scan(nullptr, "anything", scan.path));
  EXPECT_TRUE(run::check_unchanged_since_scan(&scan, scan.content, scan.path));
  auto changed = run::check_unchanged_since_scan(&scan, "{\"packageManager\": \"pnpm@9.0.0\"}", scan.path);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().display(), "failed to parse manifest at /p/package.json");
  EXPECT_EQ(changed.error().detail(), "the file changed while it was being read");
}

TEST(DisplayPathUnder, RelativeInsideTheRootElseWhole) {
  EXPECT_EQ(run::display_path_under("/p/sub/Cargo.toml", "/p"), "sub/Cargo.toml");
  EXPECT_EQ(run::display_path_under("/p/sub/Cargo.toml", "/p/"), "sub/Cargo.toml");
  EXPECT_EQ(run::display_path_under("/pq/Cargo.toml", "/p"), "/pq/Cargo.toml");
  EXPECT_EQ(run::display_path_under("/x/Cargo.toml", "/"), "x/Cargo.toml");
}
