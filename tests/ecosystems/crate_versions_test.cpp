/*
 * Tests the cargo version logic without any network. Each test builds an answer with
 * cargo_versions_document, decodes it with parse_cargo_versions_response, and narrows it with
 * crate_candidates. It then asks choose_crate_versions to choose for one current requirement and
 * level. The candidates carry the total and yanked counts plus the sorted usable versions, and the
 * choice is given both the raw entries and those candidates. The last test checks the crate-name
 * rule that the client applies before building a request path.
 */
#include "ecosystems/cargo/crate_versions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecosystems/cargo_registry_support.hpp"

namespace cargo = quillrake::cargo;
namespace qe = quillrake::ecosystems;
using quillrake::core::TargetLevel;
using quillrake::test::cargo_versions_document;

namespace {

// A decode failure is recorded as a test failure and yields an empty list, so the calling test
// keeps running.
std::vector<qe::CrateVersion> decode(const std::string& body) {
  auto decoded = qe::parse_cargo_versions_response(body);
  if (!decoded) {
    ADD_FAILURE() << decoded.error().display();
    return {};
  }
  return decoded->versions;
}

std::vector<std::string> texts(const cargo::CrateCandidates& c) {
  std::vector<std::string> out;
  for (const auto& v : c.versions) out.push_back(v.to_string());
  return out;
}

}  // namespace

TEST(CrateVersions, CandidatesDropYankedAndIncompleteVersionsAndSortWithBuildAsTieBreak) {
  auto entries = decode(cargo_versions_document("demo", {
                                                            {"1.0.0+build.10"},
                                                            {"1.1.0", true},
                                                            {"1.2.0-beta.1"},
                                                            {"1.0"},
                                                            {"v1.3.0"},
                                                            {"1.0.0"},
                                                            {"1.0.0+build.9"},
                                                            {"1.2.0-alpha"},
                                                            {"0.9.0"},
                                                        }));
  // Of nine entries, the yanked 1.1.0 is counted and dropped. "1.0" and "v1.3.0" are dropped
  // because they do not read as full versions, which leaves six.
  auto c = cargo::crate_candidates(entries);
  EXPECT_EQ(c.total, 9u);
  EXPECT_EQ(c.yanked, 1u);
  // Build metadata breaks ties numerically: build.9 sorts before build.10, the reverse of a plain
  // text comparison.
  EXPECT_EQ(texts(c), (std::vector<std::string>{"0.9.0", "1.0.0", "1.0.0+build.9", "1.0.0+build.10",
                                                "1.2.0-alpha", "1.2.0-beta.1"}));
  // The greatest stable candidate is the one with the greatest build metadata among equals.
  auto lookup = cargo::choose_crate_versions(entries, c, "^1.0", TargetLevel::Latest);
  // 1.1.0 is yanked and 1.2.0 exists only as pre-releases, so the greatest stable candidate is a
  // 1.0.0 build.
  EXPECT_EQ(lookup.latest, "1.0.0+build.10");
  EXPECT_EQ(lookup.selected, "1.0.0+build.10");
}

TEST(CrateVersions, SelectionPerLevel) {
  auto entries = decode(cargo_versions_document("demo", {
                                                            {"1.0.0", false, "2023-01-01T00:00:00Z"},
                                                            {"1.0.1", false, "2023-02-01T00:00:00Z"},
                                                            {"1.1.0", false, "2023-03-01T00:00:00Z"},
                                                            {"2.0.0-rc.1", false, "2023-04-01T00:00:00Z"},
                                                            {"2.0.0-rc.2", false, "2023-05-01T00:00:00Z"},
                                                            {"1.1.1", false, "2023-06-01T00:00:00Z"},
                                                            {"1.2.0", true, "2023-07-01T00:00:00Z"},
                                                        }));
  auto c = cargo::crate_candidates(entries);
  struct Case {
    const char* current;
    TargetLevel level;
    std::optional<std::string> selected;
  };
  // Every row shares the latest 1.1.1, because 1.2.0 is yanked and 2.0.0 has only release
  // candidates. A pre-release current lets Latest move on to 2.0.0-rc.2, and Greatest reaches it
  // from 1.0.0 too. Under Minor, 3.0.0 finds no 3.x and selects nothing.
  const Case cases[] = {
      {"1.0.0", TargetLevel::Patch, "1.0.1"},
      {"^1.0.0", TargetLevel::Minor, "1.1.1"},
      {"1.0.0", TargetLevel::Latest, "1.1.1"},
      {"2.0.0-rc.1", TargetLevel::Latest, "2.0.0-rc.2"},
      {"1.0.0", TargetLevel::Greatest, "2.0.0-rc.2"},
      {"1.0.0", TargetLevel::Newest, "1.1.1"},  // published last, though not the greatest
      {"3.0.0", TargetLevel::Minor, std::nullopt},
      {"1", TargetLevel::Patch, "1.0.1"},           // a requirement's base is completed to three numbers
      {">=1.0, <2", TargetLevel::Latest, "1.1.1"},  // does not read: the latest stands in
      {">=1.0, <2", TargetLevel::Greatest, "2.0.0-rc.2"},
  };
  for (const Case& k : cases) {
    auto lookup = cargo::choose_crate_versions(entries, c, k.current, k.level);
    EXPECT_EQ(lookup.latest, "1.1.1");
    EXPECT_EQ(lookup.selected, k.selected) << k.current << " " << static_cast<int>(k.level);
  }
}

TEST(CrateVersions, NewestFollowsPublicationTime) {
  struct Case {
    std::string body;
    std::optional<std::string> newest;
  };
  // Each case is asked at Newest with current 1.0.0. The first case shows time beating size: 1.9.9
  // is chosen over 2.0.0.
  const Case cases[] = {
      {cargo_versions_document(
           "d", {{"2.0.0", false, "2024-01-01T00:00:00Z"}, {"1.9.9", false, "2024-03-01T00:00:00Z"}}),
       "1.9.9"},
      // Equal times: the later entry of the answer.
      {cargo_versions_document("d", {{"1.0.0", false, "2024-01-01T00:00:00Z"},
                                     {"0.9.0", false, "2024-01-01T00:00:00Z"},
                                     {"0.8.0", false, "2023-01-01T00:00:00Z"}}),
       "0.9.0"},
      // A longer text that extends an equal prefix is the later time.
      {cargo_versions_document(
           "d", {{"1.0.0", false, "2024-01-01T00:00:00.5Z"}, {"0.1.0", false, "2024-01-01T00:00:00"}}),
       "1.0.0"},
      // Yanked, undated and unparsable entries never win.
      {cargo_versions_document("d", {{"1.0.0", false, "2024-01-01T00:00:00Z"},
                                     {"3.0.0", true, "2025-01-01T00:00:00Z"},
                                     {"4.0.0", false},
                                     {"5.0", false, "2026-01-01T00:00:00Z"}}),
       "1.0.0"},
      // No dates at all: the greatest candidate, even a pre-release.
      {cargo_versions_document("d", {{"1.0.0"}, {"2.0.0-beta.1"}, {"1.5.0"}}), "2.0.0-beta.1"},
      {cargo_versions_document("d", {{"1.0.0", true, "2024-01-01T00:00:00Z"}}), std::nullopt},
      {cargo_versions_document("d", {}), std::nullopt},
  };
  for (const Case& k : cases) {
    auto entries = decode(k.body);
    auto lookup =
        cargo::choose_crate_versions(entries, cargo::crate_candidates(entries), "1.0.0", TargetLevel::Newest);
    EXPECT_EQ(lookup.selected, k.newest) << k.body;
  }
}

TEST(CrateVersions, NoUsableVersionsIsNotAFailure) {
  // The only stable version is yanked, so Latest finds nothing, yet a pre-release current still
  // finds 2.0.0-rc.1 at Patch.
  auto entries = decode(cargo_versions_document("d", {{"1.0.0", true}, {"2.0.0-rc.1"}}));
  auto c = cargo::crate_candidates(entries);
  auto latest = cargo::choose_crate_versions(entries, c, "1.0.0", TargetLevel::Latest);
  EXPECT_EQ(latest.latest, std::nullopt);
  EXPECT_EQ(latest.selected, std::nullopt);
  EXPECT_EQ(cargo::choose_crate_versions(entries, c, "2.0.0-beta.1", TargetLevel::Patch).selected,
            "2.0.0-rc.1");

  // An empty answer at Greatest gives the default VersionLookup, with nothing latest or selected.
  auto none = decode(cargo_versions_document("d", {}));
  EXPECT_EQ(cargo::choose_crate_versions(none, cargo::crate_candidates(none), "1", TargetLevel::Greatest),
            qe::VersionLookup{});
}

TEST(CrateVersions, ValidCrateNames) {
  // A name may start with a digit or an underscore, and mixed case is accepted.
  for (std::string_view ok : {"serde", "Serde_Json", "a", "tokio-util", "9lives", "_x"}) {
    EXPECT_TRUE(cargo::is_valid_crate_name(ok)) << ok;
  }
  EXPECT_TRUE(cargo::is_valid_crate_name(std::string(64, 'a')));
  // Refused: the empty name, dots, slashes, percent signs, spaces, other punctuation, line breaks,
  // and bytes outside ASCII.
  for (std::string_view bad :
       {"", "a/b", "..", "a b", "a?b", "a#b", "a%2Fb", "caf\xC3\xA9", "a.b", "x\n", "a@1"}) {
    EXPECT_FALSE(cargo::is_valid_crate_name(bad)) << bad;
  }
  // 64 characters pass and 65 fail, the same limit the client's refusal message states.
  EXPECT_FALSE(cargo::is_valid_crate_name(std::string(65, 'a')));
}
