/*
 * Tests the GitHub workflow reader. parse_workflow_uses finds each `uses:` ref together with its
 * byte span. WorkflowAdapter, used directly or obtained from make_stateless_adapter, turns those
 * refs into Uses declarations, and apply_patches rewrites only the ref bytes. One realistic
 * workflow, kWorkflow, drives parsing and a parse, patch and reparse round trip. Smaller texts
 * cover CRLF line ends, a missing final newline, non-UTF-8 bytes and how patches are matched to
 * repeated occurrences.
 */
#include "ecosystems/github/workflow_adapter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecosystems/adapter.hpp"

namespace gh = quillrake::github;
namespace qc = quillrake::core;
namespace qe = quillrake::ecosystems;
using qc::DependencySection;

namespace {

const char* kWorkflow = R"(name: CI   # uses: not/this@v1 in a comment after a key
on: [push]
jobs:
  build:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - uses: actions/setup-node@v4.0.2 # pinned
        with:
          node-version: 20
      - name: Build
        uses: "docker/build-push-action@v5"
      - uses: 'github/codeql-action/init@v3.25'
      - uses: ./.github/actions/local
      - uses: docker://alpine:3.19
      - uses: actions/cache@main
      - uses: actions/upload-artifact@b4b15b8c7c6ac21ea08fcf65892d2ee8f75cf882 # v4.4.3
      # - uses: actions/checkout@v3
      - uses: owner@v1
      - uses: actions/setup-go@${{ env.REF }}
      - uses: a/b@v1@v2
      - uses: six/digits@123456
      - uses: seven/digits@1234567
  call:
    uses: octo-org/shared/.github/workflows/build.yml@v1
)";

// A name and ref the parser must report, listed in the order they appear in kWorkflow.
struct Expected {
  std::string name;
  std::string ref;
};

// Wraps one Uses-section patch in a vector, the shape apply_patches takes.
std::vector<qe::VersionPatch> ref_patch(std::string name, std::string current, std::string to) {
  return {{.name = std::move(name),
           .current = std::move(current),
           .new_version = std::move(to),
           .section = DependencySection::Uses}};
}

}  // namespace

TEST(WorkflowUses, RealShapedWorkflow) {
  std::string text = kWorkflow;
  auto found = gh::parse_workflow_uses(text);
  // Quoted values come back without their quotes, and the reusable workflow named directly under a
  // job counts like a step.
  const std::vector<Expected> expected = {
      {"actions/checkout", "v4"},
      {"actions/setup-node", "v4.0.2"},
      {"docker/build-push-action", "v5"},
      {"github/codeql-action/init", "v3.25"},
      {"a/b", "v1@v2"},
      {"six/digits", "123456"},
      {"octo-org/shared/.github/workflows/build.yml", "v1"},
  };
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].name, expected[i].name);
    EXPECT_EQ(found[i].ref, expected[i].ref);
    // The span addresses exactly the ref in the whole text.
    EXPECT_EQ(text.substr(found[i].start, found[i].end - found[i].start), expected[i].ref) << i;
  }
}

TEST(WorkflowUses, LineEndsAndMissingFinalNewline) {
  // No newline follows the last ref, so its span must stop at the end of the text: found[1].end
  // equals crlf.size().
  std::string crlf = "steps:\r\n  - uses: actions/checkout@v4\r\n  - uses: actions/cache@v3";
  auto found = gh::parse_workflow_uses(crlf);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].ref, "v4");  // the carriage return ends the bare value
  EXPECT_EQ(found[1].ref, "v3");
  EXPECT_EQ(found[1].end, crlf.size());
  // Only the cache ref changes; every \r\n pair stays as it was.
  auto out = gh::patch_workflow_refs(crlf, ref_patch("actions/cache", "v3", "v4"));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "steps:\r\n  - uses: actions/checkout@v4\r\n  - uses: actions/cache@v4");

  // Bytes that are not UTF-8 elsewhere in the file do not disturb the offsets.
  std::string odd = "# \xff\xfe\n- uses: a/b@v1\n";
  auto odd_found = gh::parse_workflow_uses(odd);
  ASSERT_EQ(odd_found.size(), 1u);
  // start is a byte offset, so the two bytes from it are exactly v1 even after the two odd bytes
  // in the comment line.
  EXPECT_EQ(odd.substr(odd_found[0].start, 2), "v1");
}

TEST(WorkflowAdapter, ParseGivesUsesDeclarationsInTextOrder) {
  auto adapter = qe::make_stateless_adapter(qc::ManifestKind::GithubWorkflow);
  ASSERT_NE(adapter, nullptr);
  auto parsed = adapter->parse_manifest(kWorkflow, ".github/workflows/ci.yml");
  ASSERT_TRUE(parsed.has_value());
  // The path given to parse_manifest comes back unchanged on the manifest.
  EXPECT_EQ(parsed->manifest.path, ".github/workflows/ci.yml");
  EXPECT_EQ(parsed->manifest.kind, qc::ManifestKind::GithubWorkflow);
  // Through the generic factory the result must match what parse_workflow_uses found: seven
  // entries, all Uses, none with a path version.
  ASSERT_EQ(parsed->dependencies.size(), 7u);
  for (const auto& d : parsed->dependencies) {
    EXPECT_EQ(d.section, DependencySection::Uses);
    EXPECT_FALSE(d.path_version.has_value());
  }
  EXPECT_EQ(parsed->dependencies[0], (qe::DependencyDeclaration{.name = "actions/checkout",
                                                                .current = "v4",
                                                                .path_version = std::nullopt,
                                                                .section = DependencySection::Uses}));
}

TEST(WorkflowAdapter, RoundTripChangesOnlyTheRefs) {
  gh::WorkflowAdapter adapter;
  auto parsed = adapter.parse_manifest(kWorkflow, "ci.yml");
  ASSERT_TRUE(parsed.has_value());
  std::vector<qe::VersionPatch> patches;
  for (const auto& d : parsed->dependencies)
    patches.push_back(
        {.name = d.name, .current = d.current, .new_version = d.current + ".9", .section = d.section});
  auto out = adapter.apply_patches(kWorkflow, patches);
  ASSERT_TRUE(out.has_value()) << out.error().display();

  // Reparsing the output must find the same names in the same order, each now carrying its new
  // ref.
  auto again = adapter.parse_manifest(*out, "ci.yml");
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->dependencies.size(), parsed->dependencies.size());
  for (std::size_t i = 0; i < parsed->dependencies.size(); ++i) {
    EXPECT_EQ(again->dependencies[i].name, parsed->dependencies[i].name);
    EXPECT_EQ(again->dependencies[i].current, parsed->dependencies[i].current + ".9");
  }
  // Quotes and comments stay; every other line is byte-identical.
  EXPECT_NE(out->find("uses: \"docker/build-push-action@v5.9\"\n"), std::string::npos);
  EXPECT_NE(out->find("uses: 'github/codeql-action/init@v3.25.9'\n"), std::string::npos);
  EXPECT_NE(out->find("@v4.0.2.9 # pinned\n"), std::string::npos);
  // The commented-out step stays untouched even though it names the same action as a patched step.
  EXPECT_NE(out->find("# - uses: actions/checkout@v3\n"), std::string::npos);
  // The 40-hex ref was never declared, so it and its trailing comment stay byte for byte.
  EXPECT_NE(out->find("@b4b15b8c7c6ac21ea08fcf65892d2ee8f75cf882 # v4.4.3\n"), std::string::npos);
}

TEST(WorkflowAdapter, PatchesTakeOccurrencesInTextOrder) {
  const std::string text = "- uses: actions/checkout@v3\n- uses: actions/checkout@v3\n";
  struct Case {
    std::vector<qe::VersionPatch> patches;
    std::string expected;
  };
  auto p = [](std::string current, std::string to) { return ref_patch("actions/checkout", current, to)[0]; };
  // Patches with the same name and current are used up one per occurrence, first to last. One
  // patch changes only the first line; two patches change both lines.
  const Case cases[] = {
      {{p("v3", "v4")}, "- uses: actions/checkout@v4\n- uses: actions/checkout@v3\n"},
      {{p("v3", "v4"), p("v3", "v5")}, "- uses: actions/checkout@v4\n- uses: actions/checkout@v5\n"},
      {{p("v2", "v4")}, text},  // no longer in the file: dropped
      {{}, text},
      // A section other than Image is a ref patch; a name that differs matches nothing.
      {{{.name = "actions/checkout",
         .current = "v3",
         .new_version = "v6",
         .section = DependencySection::Dependencies},
        {.name = "Actions/Checkout",
         .current = "v3",
         .new_version = "v7",
         .section = DependencySection::Uses}},
       "- uses: actions/checkout@v6\n- uses: actions/checkout@v3\n"},
  };
  gh::WorkflowAdapter adapter;
  for (const auto& c : cases) {
    // A patch whose current is not in the file is dropped, and an empty list returns the text as
    // it is. Neither case is an error, so out has a value in every case.
    auto out = adapter.apply_patches(text, c.patches);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.expected);
  }
}
