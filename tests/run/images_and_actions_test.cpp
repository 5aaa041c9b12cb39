/*
 * Tests the lookup step that handles container images and workflow actions together. It checks how
 * the two halves of outcomes are merged back into list positions, when a Docker registry client is
 * built, and how the image half resolves against a scripted registry. The last test builds the
 * list from manifests, supplies only a Docker client, and blocks on the asynchronous resolution.
 */
#include "run/images_and_actions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/async.hpp"
#include "core/support/scripted_server.hpp"
#include "run/resolve.hpp"

namespace qr = quillrake;
namespace qc = quillrake::core;
namespace qe = quillrake::ecosystems;
using qc::DependencySection;
using qr::run::LookupOutcome;
using quillrake::testing::ScopedEnv;
using quillrake::testing::ScriptedReply;
using quillrake::testing::ScriptedRequest;
using quillrake::testing::ScriptedServer;

namespace {

// Builds a declaration with no path version in the given section.
qe::DependencyDeclaration decl(std::string name, std::string current, DependencySection section) {
  return {.name = std::move(name),
          .current = std::move(current),
          .path_version = std::nullopt,
          .section = section};
}

// Builds a successful lookup at `index` whose two version fields both hold `version`, so either
// field can be checked against it.
LookupOutcome found(std::size_t index, std::string version) {
  return {index, qe::VersionLookup{version, version}};
}

// Projects outcomes onto their indexes so that order and gaps can be compared as one vector.
std::vector<std::size_t> indexes(const std::vector<LookupOutcome>& outcomes) {
  std::vector<std::size_t> out;
  for (const auto& o : outcomes) out.push_back(o.index);
  return out;
}

// Builds a loaded manifest of the given kind at path "x" holding the declarations. The resolution
// code only reads the kind and the declarations.
qr::run::LoadedManifest manifest(qc::ManifestKind kind, std::vector<qe::DependencyDeclaration> declarations) {
  qr::run::LoadedManifest m;
  m.file = {"x", kind};
  m.declarations = std::move(declarations);
  return m;
}

}  // namespace

// Each half's outcome index points into its own position list. Action outcome 0 lands at position
// 1 (a1) and action outcome 1 at position 2 (a2). Image outcomes 0, 1 and 2 land at positions 0, 3
// and 4. The merged result comes out sorted by list position whatever order the outcomes arrived
// in.
TEST(ImagesAndActions, MergedOutcomesFollowTheListWhateverTheKind) {
  // List: image, action, action, image, image.
  auto merged = qr::run::merge_lookup_results({found(1, "a2"), found(0, "a1")}, {1, 2},
                                              {found(0, "i0"), found(1, "i3"), found(2, "i4")}, {0, 3, 4});
  EXPECT_EQ(indexes(merged), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  // "a1" came second in the action half but has action index 0, so it lands at position 1.
  EXPECT_EQ(merged[1].result->selected, "a1");
  EXPECT_EQ(merged[2].result->selected, "a2");
  EXPECT_EQ(merged[3].result->selected, "i3");
  // A half without outcomes (no client) leaves gaps, never shifts the others.
  EXPECT_EQ(indexes(qr::run::merge_lookup_results({}, {1, 2}, {found(0, "x"), found(1, "y")}, {0, 3})),
            (std::vector<std::size_t>{0, 3}));
}

// A workflow `uses` declaration alone yields no Docker client. Adding a Dockerfile image
// declaration does.
TEST(ImagesAndActions, ClientOnlyWhenSomeDeclarationIsAnImage) {
  std::vector<qr::run::LoadedManifest> manifests;
  manifests.push_back(
      manifest(qc::ManifestKind::GithubWorkflow, {decl("actions/checkout", "v4", DependencySection::Uses)}));
  auto registry = qr::tools::default_tool_registry();
  EXPECT_FALSE(qr::run::build_registry_clients(manifests, registry).docker);
  manifests.push_back(
      manifest(qc::ManifestKind::Dockerfile, {decl("nginx", "1.25", DependencySection::Image)}));
  auto clients = qr::run::build_registry_clients(manifests, registry);
  ASSERT_TRUE(clients.docker);
  EXPECT_FALSE(clients.docker->base());  // no container-registry base by default
  // With no Cargo manifest among the inputs, no Cargo client is built.
  EXPECT_FALSE(clients.cargo);
}

TEST(ImagesAndActions, ImageHalfAnswersInListPositions) {
  // Proxy variables are cleared for this scope, so the client talks straight to the scripted
  // server.
  ScopedEnv env = ScopedEnv::without_proxies();
  // Only the tag list of `library/nginx` answers, so the bare name "nginx" is asked for under
  // `library/`. "team/none" gets a 404.
  ScriptedServer server([](const ScriptedRequest& r) {
    if (r.target == "/v2/library/nginx/tags/list") return ScriptedReply::ok(R"({"tags":["1.25","1.26"]})");
    return ScriptedReply::status_only(404);
  });
  std::vector<qr::run::LoadedManifest> manifests;
  manifests.push_back(
      manifest(qc::ManifestKind::GithubWorkflow, {decl("actions/checkout", "v4", DependencySection::Uses),
                                                  decl("nginx", "1.25", DependencySection::Image)}));
  manifests.push_back(
      manifest(qc::ManifestKind::Dockerfile, {decl("team/none", "1.0", DependencySection::Image)}));
  // The list holds the action and both images in manifest order: checkout, nginx, team/none.
  auto list = qr::run::build_image_action_list(manifests);
  ASSERT_EQ(list.size(), 3u);

  qr::run::RegistryClients clients;
  qc::ClientOptions options;
  options.timeout = quillrake::testing::kFaultOnlyTimeout;
  clients.docker = qr::docker::build_docker_registry_client(server.url(""), options);
  auto outcomes =
      qc::async::block_on(qr::run::resolve_images_and_actions(list, clients, qc::TargetLevel::Latest));
  // The action has no resolver here: positions 1 and 2 are the images.
  ASSERT_EQ(indexes(outcomes), (std::vector<std::size_t>{1, 2}));
  ASSERT_TRUE(outcomes[0].result);
  // Of the served tags 1.25 and 1.26, the Latest target level picks 1.26.
  EXPECT_EQ(outcomes[0].result->selected, "1.26");
  ASSERT_FALSE(outcomes[1].result);
  // The 404 becomes a lookup error that names the package it was for.
  EXPECT_EQ(outcomes[1].result.error().package(), "team/none");

  // Without a client the image half yields nothing.
  auto none = qc::async::block_on(
      qr::run::resolve_images_and_actions(list, qr::run::RegistryClients{}, qc::TargetLevel::Latest));
  EXPECT_TRUE(none.empty());
}
