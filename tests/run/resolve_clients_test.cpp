/*
 * Checks that build_registry_clients creates a PyPI or Cargo client only when a manifest of that
 * kind has at least one declaration. It also checks that the registry's configured PyPI URL
 * becomes the client's base.
 */
#include <gtest/gtest.h>

#include "run/output_fixtures.hpp"
#include "run/resolve.hpp"

namespace qc = quillrake::core;
namespace run = quillrake::run;
namespace tools = quillrake::tools;
using quillrake::test::loaded;
using K = qc::ManifestKind;

TEST(RegistryClients, BuiltOnlyForKindsWithDeclarations) {
  tools::ToolRegistry registry = tools::default_tool_registry();
  registry.sources.pypi_url = "https://pypi.example.test/pypi/";

  std::vector<run::LoadedManifest> none;
  none.push_back(loaded("/p/pyproject.toml", K::PyprojectToml, "pyproject.toml", {}));
  none.push_back(loaded("/p/Cargo.toml", K::CargoToml, "Cargo.toml", {}));
  run::RegistryClients empty = run::build_registry_clients(none, registry);
  EXPECT_FALSE(empty.pypi);
  EXPECT_FALSE(empty.cargo);

  std::vector<run::LoadedManifest> python;
  python.push_back(loaded("/p/Cargo.toml", K::CargoToml, "Cargo.toml", {}));
  // Only this manifest has a declaration, so PyPI gets a client while the empty Cargo manifest
  // still gets none.
  python.push_back(loaded("/p/a/pyproject.toml", K::PyprojectToml, "a/pyproject.toml", {"requests"}));
  run::RegistryClients clients = run::build_registry_clients(python, registry);
  ASSERT_TRUE(clients.pypi);
  EXPECT_EQ(clients.pypi->base(), "https://pypi.example.test/pypi");
  EXPECT_FALSE(clients.cargo);
}
