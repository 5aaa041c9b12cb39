#include <gtest/gtest.h>

#include <algorithm>

#include "ecosystems/github/workflow_adapter.hpp"

namespace eco = quillrake::ecosystems;
using quillrake::core::DependencySection;

TEST(WorkflowImages, JobContainersAndServicesAreImageDeclarations) {
  const std::string text =
      "jobs:\n"
      "  test:\n"
      "    runs-on: ubuntu-latest\n"
      "    container:\n"
      "      image: node:18.1\n"
      "    services:\n"
      "      db:\n"
      "        image: \"postgres:15.2-alpine\"\n"
      "    steps:\n"
      "      - uses: actions/checkout@v3\n";
  quillrake::github::WorkflowAdapter adapter;
  auto parsed = adapter.parse_manifest(text, ".github/workflows/ci.yml");
  ASSERT_TRUE(parsed) << parsed.error().display();
  std::vector<std::pair<std::string, DependencySection>> got;
  for (const auto& d : parsed->dependencies) got.emplace_back(d.name + "@" + d.current, d.section);
  EXPECT_NE(
      std::find(got.begin(), got.end(),
                std::pair<std::string, DependencySection>{"actions/checkout@v3", DependencySection::Uses}),
      got.end());
  // Exactly two Image entries are expected: node from the container and postgres from the service,
  // whose quotes are not part of its tag.
  EXPECT_EQ(std::count_if(got.begin(), got.end(),
                          [](const auto& p) { return p.second == DependencySection::Image; }),
            2);

  std::vector<eco::VersionPatch> patches;
  // Selecting by tag picks only the postgres service. The positional initializer order is name,
  // current, new version, section.
  for (const auto& d : parsed->dependencies) {
    if (d.section == DependencySection::Image && d.current == "15.2-alpine")
      patches.push_back({d.name, d.current, "15.4-alpine", d.section});
  }
  ASSERT_EQ(patches.size(), 1u);
  auto patched = adapter.apply_patches(text, patches);
  ASSERT_TRUE(patched) << patched.error().display();
  std::string expected = text;
  // The expected text swaps those 11 characters in place, so the closing quote and every other
  // line must match byte for byte.
  expected.replace(expected.find("15.2-alpine"), 11, "15.4-alpine");
  EXPECT_EQ(*patched, expected);
}

TEST(WorkflowImages, ActionImageKeepsItsDockerScheme) {
  const std::string text =
      "name: tool\n"
      "runs:\n"
      "  using: docker\n"
      "  image: 'docker://ghcr.io/acme/tool:1.2.0'\n";
  quillrake::github::WorkflowAdapter adapter;
  auto parsed = adapter.parse_manifest(text, "action.yml");
  ASSERT_TRUE(parsed) << parsed.error().display();
  ASSERT_EQ(parsed->dependencies.size(), 1u);
  const auto& d = parsed->dependencies[0];
  EXPECT_EQ(d.name, "ghcr.io/acme/tool");
  EXPECT_EQ(d.current, "1.2.0");
  EXPECT_EQ(d.section, DependencySection::Image);

  std::vector<eco::VersionPatch> patches = {{d.name, d.current, "1.3.0", d.section}};
  auto patched = adapter.apply_patches(text, patches);
  ASSERT_TRUE(patched) << patched.error().display();
  // The scheme and the single quotes survive; only 1.2.0 becomes 1.3.0.
  EXPECT_EQ(*patched,
            "name: tool\n"
            "runs:\n"
            "  using: docker\n"
            "  image: 'docker://ghcr.io/acme/tool:1.3.0'\n");

  // Building from the action's own Dockerfile names no published image.
  auto local = adapter.parse_manifest("runs:\n  using: docker\n  image: Dockerfile\n", "action.yml");
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->dependencies.empty());
}
