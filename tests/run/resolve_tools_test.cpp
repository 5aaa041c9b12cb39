/*
 * Checks how run::resolve_all and run::resolve_tool answer the declarations of a development-tools
 * manifest through the source declarations that its project scan found. A scripted server serves a
 * small node release index after a hold. tool_manifest builds a .tool-versions manifest, taking
 * its declarations and its scanned sources as separate lists. The first test checks that an entry
 * of another section gets no outcome, that identical pins each use up one distinct eligible
 * source, and that overlapping lookups share one fetch. The second test checks that without a scan
 * the lookup fails because no source is found.
 */
#include <gtest/gtest.h>

#include "core/async/async.hpp"
#include "run/output_fixtures.hpp"
#include "run/resolve.hpp"
#include "tools/tool_source_fixture.hpp"

namespace qc = quillrake::core;
namespace qg = quillrake::gradle;
namespace run = quillrake::run;
namespace tools = quillrake::tools;
using quillrake::testing::ScopedEnv;
using quillrake::testing::ScriptedReply;
using quillrake::testing::ScriptedRequest;
using quillrake::testing::ScriptedServer;
using quillrake::tools::testing::registry_on;
using quillrake::tools::testing::tool_declaration;
using K = qc::ManifestKind;
using S = qc::DependencySection;

namespace {

ScriptedReply node_index(const ScriptedRequest& req) {
  // Only the index path is served; every other target gets a 404.
  if (req.target != "/node/dist/index.json") return ScriptedReply::status_only(404);
  ScriptedReply r = ScriptedReply::ok(R"([
      {"version": "v22.12.0", "date": "2024-12-03", "files": [], "npm": "10.9.0", "lts": "Jod", "security": false},
      {"version": "v20.18.1", "date": "2024-11-20", "files": [], "npm": "10.8.2", "lts": "Iron", "security": false}])");
  // Held, so that the lookups overlap and must share the fetch in flight.
  r.delay = std::chrono::milliseconds(100);
  return r;
}

qc::DependencySection section_of(const std::string& name) {
  // A name starting with android. falls in AndroidSdk; every other name, here node and deno, is
  // Toolchain.
  return name.starts_with("android.") ? S::AndroidSdk : S::Toolchain;
}

run::LoadedManifest tool_manifest(std::vector<std::pair<std::string, std::string>> declarations,
                                  std::vector<qg::GradleDeclaration> scanned) {
  run::LoadedManifest m =
      quillrake::test::loaded("/p/.tool-versions", K::DevelopmentTools, ".tool-versions", {});
  // Declarations keep the order given, each with no path version and the section that section_of
  // picks for its name.
  for (auto& [name, current] : declarations) {
    auto section = section_of(name);
    m.declarations.push_back({name, current, std::nullopt, section});
  }
  qg::ProjectFileScan scan;
  scan.path = "/p/.tool-versions";
  scan.declarations = std::move(scanned);
  // The scan is held as a shared const object; resetting it, as the second test does, leaves the
  // manifest with no sources at all.
  m.project_scan = std::make_shared<const qg::ProjectFileScan>(std::move(scan));
  return m;
}

}  // namespace

TEST(ResolveTools, EachToolDeclarationThroughItsSourceDeclaration) {
  ScopedEnv env = ScopedEnv::without_proxies();
  ScriptedServer server(node_index);
  tools::ToolRegistry registry = registry_on(server);

  // Same name and pin as the fourth declaration, but marked not eligible, so the lookup may not
  // use it as a source.
  qg::GradleDeclaration ineligible = tool_declaration("node", "18");
  ineligible.eligible = false;
  std::vector<run::LoadedManifest> manifests;
  // Six tool declarations meet five scanned sources: three node 20 pins share two eligible node 20
  // sources, and node 18 has only the ineligible one.
  manifests.push_back(tool_manifest(
      {{"node", "20"}, {"node", "20"}, {"node", "20"}, {"node", "18"}, {"deno", "2"}, {"node", "lts/*"}},
      {tool_declaration("node", "20"), ineligible, tool_declaration("node", "20"),
       tool_declaration("deno", "2"),
       tool_declaration("node", "lts/*", S::Toolchain,
                        "channel preserved; moving channel is not a project pin")}));
  // A declaration of another section gets no tool lookup.
  manifests.back().declarations.insert(manifests.back().declarations.begin() + 1,
                                       {"node", "20", std::nullopt, S::Dependencies});

  run::Resolution r = qc::async::block_on(run::resolve_all(&manifests, &registry, qc::TargetLevel::Latest));
  ASSERT_EQ(r.groups.size(), 1u);
  const auto& outcomes = r.groups[0].second;
  ASSERT_EQ(outcomes.size(), 6u);
  std::vector<std::size_t> indexes;
  for (const auto& o : outcomes) indexes.push_back(o.index);
  // Index 1 is the Dependencies entry inserted above and has no outcome; every other declaration
  // moved up by one and keeps its outcome.
  EXPECT_EQ(indexes, (std::vector<std::size_t>{0, 2, 3, 4, 5, 6}));

  using quillrake::ecosystems::VersionLookup;
  // The first field is the newest entry of the index, v22.12.0, without its leading v.
  EXPECT_EQ(outcomes[0].result, (VersionLookup{"22.12.0", "22"}));
  EXPECT_EQ(outcomes[1].result, (VersionLookup{"22.12.0", "22"}));
  // The third identical pin has no third source; the ineligible one is not a source either.
  ASSERT_FALSE(outcomes[2].result.has_value());
  EXPECT_EQ(outcomes[2].result.error().display(),
            "registry lookup failed for package `node`: source declaration not found");
  ASSERT_FALSE(outcomes[3].result.has_value());
  // node 18 matches only the ineligible scanned source, so it fails the same way as a pin with no
  // source at all.
  EXPECT_EQ(outcomes[3].result.error().detail(), "source declaration not found");
  ASSERT_FALSE(outcomes[4].result.has_value());
  // deno has an eligible source, but no tool lookup handles it.
  EXPECT_EQ(outcomes[4].result.error().detail(), "unsupported development tool");
  EXPECT_EQ(outcomes[5].result, (VersionLookup{"22.12.0", std::nullopt}));

  // All lookups ran together and shared one fetch.
  EXPECT_EQ(server.requests(), 1u);
}

TEST(ResolveTools, ManifestWithoutScanFindsNoSource) {
  tools::ToolRegistry registry = tools::default_tool_registry();
  run::LoadedManifest m = tool_manifest({{"node", "20"}}, {});
  m.project_scan.reset();
  // resolve_tool is called directly for declaration 0, outside resolve_all, and must still return
  // the index it was given.
  run::LookupOutcome o = qc::async::block_on(run::resolve_tool(&m, 0, &registry, qc::TargetLevel::Latest));
  EXPECT_EQ(o.index, 0u);
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error().display(),
            "registry lookup failed for package `node`: source declaration not found");
}
