/*
 * Tests the run step that resolves GitHub Actions and image declarations, and the choice of which
 * registry clients to build for a run. A scripted loopback server answers tag listings for the
 * GitHub client. The first test checks each outcome's list position, its result or error, and how
 * many requests reach the server. The second test checks that build_registry_clients creates a
 * GitHub client only when some declaration sits in the Uses section.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/async/async.hpp"
#include "core/support/scripted_server.hpp"
#include "run/images_and_actions.hpp"
#include "run/resolve.hpp"

namespace qc = quillrake::core;
namespace qe = quillrake::ecosystems;
namespace run = quillrake::run;
namespace gh = quillrake::github;
namespace async = quillrake::core::async;
using qc::DependencySection;
using quillrake::testing::ScopedEnv;
using quillrake::testing::ScriptedReply;
using quillrake::testing::ScriptedRequest;
using quillrake::testing::ScriptedServer;
using namespace std::chrono_literals;

namespace {

// Builds a list entry for declaration k of manifest m, with no path version, so each test row
// stays on one line.
run::ImageActionEntry entry(std::size_t m, std::size_t k, std::string name, std::string current,
                            DependencySection section) {
  return {.manifest_index = m,
          .declaration_index = k,
          .declaration = {.name = std::move(name),
                          .current = std::move(current),
                          .path_version = std::nullopt,
                          .section = section}};
}

}  // namespace

TEST(ResolveImagesAndActions, ActionOutcomesComeBackAtTheirListPositions) {
  // Proxy and token variables are cleared for the test's scope, so the surrounding environment
  // cannot change how the client connects or authenticates.
  ScopedEnv env = ScopedEnv::without_proxies();
  ScopedEnv token{{"GITHUB_TOKEN", std::nullopt}, {"GH_TOKEN", std::nullopt}};
  ScriptedServer api([](const ScriptedRequest& r) {
    // The first repository answers last, so completion order differs from list order.
    if (r.target == "/repos/a/one/tags?per_page=100") {
      ScriptedReply reply = ScriptedReply::ok(R"([{"name":"v2"},{"name":"v1"}])");
      // The delay makes this reply finish after the b/two reply, although a/one comes first in the
      // list.
      reply.delay = 100ms;
      return reply;
    }
    if (r.target == "/repos/b/two/tags?per_page=100") return ScriptedReply::ok(R"([{"name":"v3.1.0"}])");
    // Any other repository, here c/missing, gets a bare 404 so the error path is exercised.
    return ScriptedReply::status_only(404);
  });
  qc::ClientOptions options;
  options.timeout = quillrake::testing::kFaultOnlyTimeout;
  // The scripted server's origin is plain HTTP on loopback, which the client must be told to
  // accept.
  options.allow_loopback_http = true;
  run::RegistryClients clients;
  clients.github = gh::new_github_client(api.origin(), options);

  const std::vector<run::ImageActionEntry> list = {
      entry(0, 0, "a/one", "v1", DependencySection::Uses),
      entry(0, 1, "nginx", "1.25", DependencySection::Image),
      entry(1, 0, "b/two", "v3.0.0", DependencySection::Uses),
      entry(1, 1, "c/missing", "v1", DependencySection::Uses),
  };
  auto outcomes = async::block_on(run::resolve_images_and_actions(list, clients, qc::TargetLevel::Latest));
  // The image entry has no resolver in this build, so it has no outcome; the rest keep list order.
  ASSERT_EQ(outcomes.size(), 3u);
  // The index is the entry's position in the list, not its manifest or declaration index; position
  // 1 (nginx) is skipped.
  EXPECT_EQ(outcomes[0].index, 0u);
  // Tags v2 and v1 with current v1 at Latest level: latest is reported as "2.0.0" while selected
  // is "2".
  EXPECT_EQ(outcomes[0].result, (qe::VersionLookup{.latest = "2.0.0", .selected = "2"}));
  EXPECT_EQ(outcomes[1].index, 2u);
  EXPECT_EQ(outcomes[1].result, (qe::VersionLookup{.latest = "3.1.0", .selected = "3.1.0"}));
  EXPECT_EQ(outcomes[2].index, 3u);
  ASSERT_FALSE(outcomes[2].result.has_value());
  // The 404 becomes a registry lookup error that names the declaration and the HTTP status text.
  EXPECT_EQ(outcomes[2].result.error(), qc::CoreError::registry_lookup("c/missing", "HTTP 404 Not Found"));

  // Without a GitHub client (no `Uses` declaration in the run) nothing is asked.
  auto none =
      async::block_on(run::resolve_images_and_actions(list, run::RegistryClients{}, qc::TargetLevel::Latest));
  // An empty RegistryClients leaves the Uses entries unresolved rather than failing.
  EXPECT_TRUE(none.empty());
  std::vector<run::ImageActionEntry> empty;
  EXPECT_TRUE(
      async::block_on(run::resolve_images_and_actions(empty, clients, qc::TargetLevel::Latest)).empty());
  // Only the three Uses entries from the first call reach the server; the later two calls add no
  // requests.
  EXPECT_EQ(api.requests(), 3u);
}

TEST(ResolveImagesAndActions, GithubClientOnlyWhenSomeDeclarationUsesAnAction) {
  auto registry = quillrake::tools::default_tool_registry();
  auto manifest = [](qc::ManifestKind kind, std::vector<qe::DependencyDeclaration> declarations) {
    run::LoadedManifest m;
    m.file = {.path = "x", .kind = kind};
    m.declarations = std::move(declarations);
    return m;
  };
  auto decl = [](DependencySection section) {
    return qe::DependencyDeclaration{
        .name = "o/r", .current = "v1", .path_version = std::nullopt, .section = section};
  };
  std::vector<run::LoadedManifest> without;
  without.push_back(manifest(qc::ManifestKind::GithubWorkflow, {}));
  without.push_back(manifest(qc::ManifestKind::GithubWorkflow, {decl(DependencySection::Image)}));
  // Neither a workflow with no declarations nor one with only an Image declaration is enough to
  // build a GitHub client.
  EXPECT_FALSE(run::build_registry_clients(without, registry).github.has_value());

  std::vector<run::LoadedManifest> with;
  with.push_back(manifest(qc::ManifestKind::GithubWorkflow,
                          {decl(DependencySection::Image), decl(DependencySection::Uses)}));
  auto clients = run::build_registry_clients(with, registry);
  ASSERT_TRUE(clients.github.has_value());
  // The client's base comes from the registry's configured GitHub API URL.
  EXPECT_EQ(clients.github->base(), registry.sources.github_api_url);
  // The built client starts with five permits available.
  EXPECT_EQ(clients.github->available_permits(), 5u);
}
