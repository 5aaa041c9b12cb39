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
