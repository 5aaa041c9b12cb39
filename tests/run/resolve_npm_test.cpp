// The package.json branch of the resolution: one npm batch per manifest, outcomes back at their
// declaration indexes, the packageManager pin answered by the tool lookups in its place.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/async/async.hpp"
#include "core/support/scripted_server.hpp"
#include "run/resolve.hpp"

namespace qc = quillrake::core;
namespace qe = quillrake::ecosystems;
namespace run = quillrake::run;
namespace async = quillrake::core::async;
using quillrake::testing::ScopedEnv;
using quillrake::testing::ScriptedReply;
using quillrake::testing::ScriptedRequest;
using quillrake::testing::ScriptedServer;
using S = qc::DependencySection;
using namespace std::chrono_literals;

namespace {

// Runs the package.json branch of run::resolve_all and run::build_registry_clients against a
// scripted npm registry. package_json and dep build in-memory manifests from plain declarations.
// The first test serves two package documents and answers any other path with 404. It then checks
// three things: each manifest with declarations yields one group whose outcomes sit at their
// declaration indexes, a Toolchain pin is answered by the tool lookup and never reaches the
// registry, and a package named in two manifests is fetched once. The second test checks that a
// manifest without declarations gets no npm client.
run::LoadedManifest package_json(std::vector<qe::DependencyDeclaration> declarations) {
  run::LoadedManifest m;
  m.file = {.path = "package.json", .kind = qc::ManifestKind::PackageJson};
  m.display_path = "package.json";
  m.declarations = std::move(declarations);
  return m;
}

// No declaration here has a path version, and the section defaults to Dependencies, so the pin and
// the dev and peer entries must pass their sections explicitly.
qe::DependencyDeclaration dep(std::string name, std::string current, S section = S::Dependencies) {
  return {.name = std::move(name),
          .current = std::move(current),
          .path_version = std::nullopt,
          .section = section};
}

}  // namespace

TEST(ResolveNpm, OneBatchPerManifestWithOutcomesAtTheirDeclarationIndexes) {
  // The environment is stripped of proxy settings for this scope, so requests are expected to go
  // straight to the scripted server.
  ScopedEnv env = ScopedEnv::without_proxies();
  const std::map<std::string, std::string> documents = {
      {"/npm/react", R"({"dist-tags":{"latest":"18.3.1"},"versions":{"18.3.1":{}}})"},
      {"/npm/lodash", R"({"dist-tags":{"latest":"4.17.21"},"versions":{"4.17.21":{}}})"},
  };
  // Any target missing from documents, such as /npm/missing, gets a bare 404, which becomes the
  // HTTP 404 Not Found error of the third declaration.
  ScriptedServer server([&](const ScriptedRequest& r) {
    auto it = documents.find(r.target);
    return it == documents.end() ? ScriptedReply::status_only(404) : ScriptedReply::ok(it->second);
  });
  qc::ClientOptions options;
  options.timeout = quillrake::testing::kFaultOnlyTimeout;
  // The scripted server is plain HTTP on loopback, which this option lets the client use.
  options.allow_loopback_http = true;
  quillrake::tools::ToolRegistry registry = quillrake::tools::build_tool_registry(
      quillrake::tools::official_sources(),
      qc::new_metadata_client(qc::build_client(qc::RedirectPolicy::None, options)));
  // The URL is given with a trailing slash, while the client base checked below is expected
  // without it.
  registry.sources.npm_registry_url = server.url("/npm/");

  std::vector<run::LoadedManifest> manifests;
  // The pin sits between two packages: its tool outcome keeps its place.
  manifests.push_back(package_json({dep("react", "^18.2.0"), dep("pnpm", "8.15.0", S::Toolchain),
                                    dep("missing", "^1.0.0", S::DevDependencies), dep("lodash", "4.17.20")}));
  manifests.push_back(package_json({}));
  manifests.push_back(package_json({dep("react", "^17.0.0", S::PeerDependencies)}));

  // Only package.json manifests are loaded, so an npm client is expected and no cargo client.
  auto clients = run::build_registry_clients(manifests, registry);
  ASSERT_TRUE(clients.npm.has_value());
  EXPECT_EQ(clients.npm->base(), server.url("/npm"));
  EXPECT_FALSE(clients.cargo.has_value());

  // With TargetLevel::Latest the expected selections are the latest dist-tags of the served
  // documents: 18.3.1 for react and 4.17.21 for lodash.
  auto resolution = async::block_on(run::resolve_all(&manifests, &registry, qc::TargetLevel::Latest));
  ASSERT_EQ(resolution.groups.size(), 2u);  // the manifest without declarations is not resolved
  const auto& [first_index, first] = resolution.groups[0];
  EXPECT_EQ(first_index, 0u);
  ASSERT_EQ(first.size(), 4u);
  // Outcome k answers declaration k, so the pin's outcome stays at index 1, between react and
  // lodash, rather than being appended after the registry results.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(first[k].index, k);
  ASSERT_TRUE(first[0].result);
  EXPECT_EQ(first[0].result->selected, "18.3.1");
  ASSERT_FALSE(first[1].result);
  // The pin fails as a tool lookup would, because this manifest carries no project scan in which
  // to find a source declaration.
  EXPECT_EQ(first[1].result.error().package(), "pnpm");
  EXPECT_EQ(first[1].result.error().detail(), "source declaration not found");
  ASSERT_FALSE(first[2].result);
  EXPECT_EQ(first[2].result.error().detail(), "HTTP 404 Not Found");
  ASSERT_TRUE(first[3].result);
  EXPECT_EQ(first[3].result->selected, "4.17.21");

  const auto& [second_index, second] = resolution.groups[1];
  // A group carries its manifest's position in manifests, so skipping the empty manifest leaves a
  // gap: the groups are 0 and then 2.
  EXPECT_EQ(second_index, 2u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].index, 0u);
  ASSERT_TRUE(second[0].result);
  // The pin is never asked of the registry, and react once for both manifests.
  EXPECT_EQ(server.count("/npm/react"), 1u);
  EXPECT_EQ(server.count("/npm/pnpm"), 0u);
  // Three requests in all: react once for both manifests, lodash once and missing once, with
  // nothing for the pin.
  EXPECT_EQ(server.requests(), 3u);
}

TEST(ResolveNpm, NoClientWithoutPackageDeclarations) {
  // No server is needed here, because no client should be built for a manifest that has no package
  // declarations.
  quillrake::tools::ToolRegistry registry = quillrake::tools::default_tool_registry();
  std::vector<run::LoadedManifest> manifests;
  manifests.push_back(package_json({}));
  EXPECT_FALSE(run::build_registry_clients(manifests, registry).npm.has_value());
}
