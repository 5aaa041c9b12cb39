#include "ecosystems/adapter.hpp"

#include <gtest/gtest.h>

#include "ecosystems/registry.hpp"

namespace qe = quillrake::ecosystems;
using K = quillrake::core::ManifestKind;

TEST(AdapterTable, StatelessAdaptersServeOnlyTheKindsOfThisLayer) {
  struct Case {
    K kind;
    bool stateless;
  };
  const Case cases[] = {
      {K::PackageJson, true},       {K::CargoToml, true},
      {K::PyprojectToml, true},     {K::GithubWorkflow, true},
      {K::Dockerfile, true},        {K::DockerCompose, true},
      {K::Gradle, false},           {K::GradleVersionCatalog, false},
      {K::GradleProperties, false}, {K::GradleWrapper, false},
      {K::DevelopmentTools, false},
  };
  for (const auto& c : cases) {
    // The project model's adapter needs the file's scan, so this table never builds one.
    EXPECT_EQ(qe::make_stateless_adapter(c.kind) != nullptr, c.stateless) << static_cast<int>(c.kind);
  }
}

TEST(RegistryConventions, TrailingSlashesAreRemovedFromBases) {
  EXPECT_EQ(qe::trim_trailing_slashes("https://crates.io/api/v1"), "https://crates.io/api/v1");
  EXPECT_EQ(qe::trim_trailing_slashes("https://pypi.org/pypi///"), "https://pypi.org/pypi");
  EXPECT_EQ(qe::trim_trailing_slashes("https://registry.npmjs.org/"), "https://registry.npmjs.org");
  EXPECT_EQ(qe::trim_trailing_slashes("///"), "");
  EXPECT_EQ(qe::trim_trailing_slashes(""), "");
}

// Each patch takes the first site of its name and text that no patch before it took, in site order,
// however many sites write the same name; a patch beyond them, or of a text no site has, is dropped.
TEST(PatchSites, EachPatchTakesTheFirstFreeSiteOfItsNameAndText) {
  using quillrake::core::Patch;
  std::vector<qe::PatchSite> sites;
  for (std::size_t i = 0; i < 2000; ++i)
    sites.push_back({i % 2 ? "redis" : "nginx", "1.25", i * 10, i * 10 + 4});
  sites.push_back({"nginx", "1.24", 50000, 50004});
  const std::vector<qe::VersionPatch> patches = {
      {"redis", "1.25", "1.27"}, {"nginx", "1.24", "1.26"}, {"nginx", "1.25", "1.27"},
      {"redis", "1.25", "1.28"}, {"nginx", "1.23", "1.27"}, {"nginx", "1.25", "1.29"},
  };
  EXPECT_EQ(
      qe::edits_at_first_free_sites(sites, patches),
      (std::vector<Patch>{
          {"1.27", 10, 14}, {"1.26", 50000, 50004}, {"1.27", 0, 4}, {"1.28", 30, 34}, {"1.29", 20, 24}}));
  // One patch for every site of a name takes them all, in order, and no more.
  std::vector<qe::VersionPatch> all(1001, {"redis", "1.25", "2.0"});
  const auto edits = qe::edits_at_first_free_sites(sites, all);
  ASSERT_EQ(edits.size(), 1000u);
  for (std::size_t k = 0; k < edits.size(); ++k) EXPECT_EQ(edits[k].start, (2 * k + 1) * 10);
}
