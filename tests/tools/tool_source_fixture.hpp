// A tool registry whose every endpoint, and a private fetcher, point at one scripted server.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/http/client.hpp"
#include "core/http/metadata.hpp"
#include "core/support/scripted_server.hpp"
#include "gradle/project_model.hpp"
#include "tools/tool_registry.hpp"

namespace quillrake::tools::testing {

// The caller chooses the redirect policy; the timeout and loopback permission match those used in
// tool_registry_test.cpp.
inline core::HttpClient loopback_client(core::RedirectPolicy policy) {
  core::ClientOptions options;
  options.timeout = quillrake::testing::kFaultOnlyTimeout;
  options.allow_loopback_http = true;
  return core::build_client(policy, options);
}

// Moves eight endpoints onto one server, each under its own path prefix so the server can route by
// path. The other sources keep their official values.
inline ToolRegistry registry_on(const quillrake::testing::ScriptedServer& server) {
  OfficialSources s = official_sources();
  s.gradle_versions_url = server.url("/gradle/versions/all");
  s.node_index_url = server.url("/node/dist/index.json");
  s.rust_channel_url = server.url("/rust/dist/channel-rust-stable.toml");
  s.github_api_url = server.url("/gh");
  s.android_repository_url = server.url("/android/repository2-1.xml");
  s.adoptium_releases_url = server.url("/adoptium/v3/info/release_versions?image_type=jdk");
  s.npm_registry_url = server.url("/npm");
  s.yarn_tags_url = server.url("/yarn/tags");
  // The shared fetcher follows redirects, while the private one set below does not.
  ToolRegistry r =
      build_tool_registry(s, core::new_metadata_client(loopback_client(core::RedirectPolicy::Follow)));
  // Sets private_metadata directly without install_maven_allowlist, so maven_repositories stays
  // empty.
  r.private_metadata = core::new_metadata_client(loopback_client(core::RedirectPolicy::None));
  return r;
}

// Declarations default to the Toolchain section with no reason.
inline gradle::GradleDeclaration tool_declaration(
    std::string name, std::string current,
    core::DependencySection section = core::DependencySection::Toolchain,
    std::optional<std::string> reason = {}) {
  gradle::GradleDeclaration d;
  d.declaration.name = std::move(name);
  d.declaration.current = std::move(current);
  d.declaration.section = section;
  d.reason = std::move(reason);
  return d;
}

// The latest and release elements are fixed at 9.9.9 whatever versions are listed.
inline std::string maven_metadata(std::initializer_list<const char*> versions) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <groupId>g</groupId>\n  "
      "<artifactId>a</artifactId>\n"
      "  <versioning>\n    <latest>9.9.9</latest>\n    <release>9.9.9</release>\n    <versions>\n";
  for (const char* v : versions) doc += std::string("      <version>") + v + "</version>\n";
  doc += "    </versions>\n    <lastUpdated>20241120164719</lastUpdated>\n  </versioning>\n</metadata>\n";
  return doc;
}

}  // namespace quillrake::tools::testing
