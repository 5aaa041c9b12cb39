#include "ecosystems/docker/image_tags.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qd = quillrake::docker;
namespace qe = quillrake::ecosystems;
using quillrake::core::TargetLevel;

namespace {

using Tags = std::vector<std::string>;
using Opt = std::optional<std::string>;

qe::VersionLookup choose(const Tags& tags, std::string_view current, TargetLevel level) {
  return qd::select_image_tag(qd::index_image_tags(tags), current, level);
}

}  // namespace

TEST(ImageTagIndex, FamiliesBySuffixWithSpellings) {
  auto index = qd::index_image_tags(Tags{"1.2", "1.2.0", "v1.3", "1.2.3-rc1", "1.25-alpine", "latest",
                                         "0123abc", "1.2.3.4", "01.2", "1.10", "1.9", "1.08"});
  ASSERT_EQ(index.size(), 3u);
  const auto& plain = index.at("");
  std::vector<std::string> versions;
  for (const auto& v : plain.versions) versions.push_back(v.to_string());
  // 1.2, 1.2.0 and 01.2 are one version with three spellings; four components do not parse.
  EXPECT_EQ(versions, (Tags{"1.2.0", "1.3.0", "1.8.0", "1.9.0", "1.10.0"}));
  EXPECT_EQ(plain.spellings,
            (std::set<std::string, std::less<>>{"01.2", "1.08", "1.10", "1.2", "1.2.0", "1.3", "1.9"}));
  EXPECT_EQ(plain.with_v, (std::set<std::string, std::less<>>{"1.3"}));
  EXPECT_EQ(plain.without_v.size(), plain.spellings.size() - 1);
  // A pre-release marker is a family of its own.
  EXPECT_EQ(index.at("-rc1").versions.size(), 1u);
  EXPECT_EQ(index.at("-alpine").spellings, (std::set<std::string, std::less<>>{"1.25"}));
}

TEST(ImageTagChoice, LevelsWithinTheFamily) {
  struct Case {
    Tags tags;
    const char* current;
    TargetLevel level;
    Opt latest;
    Opt selected;
  };
  const Tags nginx = {"1.25", "1.25.3", "1.26", "1.26.1", "1.27.0", "latest"};
  const Tags ubuntu = {"20.04", "22.04", "22.10", "24.04", "24.04.1", "noble", "latest"};
  const Case cases[] = {
      // The current tag already covers the patch level; no 1.27 tag exists, so the next longer
      // precision is used.
      {nginx, "1.25", TargetLevel::Patch, "1.27.0", "1.25"},
      {nginx, "1.25", TargetLevel::Minor, "1.27.0", "1.27.0"},
      {nginx, "1.25", TargetLevel::Latest, "1.27.0", "1.27.0"},
      {nginx, "1.25.0", TargetLevel::Patch, "1.27.0", "1.25.3"},
      {nginx, "1.26.1", TargetLevel::Greatest, "1.27.0", "1.27.0"},
      {nginx, "2.0", TargetLevel::Minor, "1.27.0", std::nullopt},  // nothing in major 2
      {{"16", "16.2", "17", "17.1"}, "16", TargetLevel::Latest, "17", "17"},
      {{"16", "16.2", "17.1"}, "16", TargetLevel::Latest, "17.1", "17.1"},
      {{"16", "16.2", "17.1"}, "16.1", TargetLevel::Minor, "17.1", "16.2"},
      {{"1.25-alpine", "1.26-alpine", "1.26-alpine3.19", "1.27"},
       "1.25-alpine",
       TargetLevel::Latest,
       "1.26-alpine",
       "1.26-alpine"},
      // Tags are written as the registry lists them, with or without a leading "v"; a spelling
      // listed both ways keeps the current tag's form, and so does a version the current tag covers.
      {{"v2.10", "v2.11.1", "v2.11"}, "v2.10", TargetLevel::Latest, "v2.11", "v2.11"},
      {{"v20.11", "v20.12", "20.18.1", "22.12.0"}, "v20.11", TargetLevel::Latest, "22.12.0", "22.12.0"},
      {{"v20.11", "v20.12", "20.18.1", "22.12.0"}, "v20.11", TargetLevel::Minor, "22.12.0", "20.18.1"},
      {{"v20.11", "v20.12"}, "20.11", TargetLevel::Latest, "v20.12", "v20.12"},
      {{"v20.11", "v20.12"}, "20.11", TargetLevel::Patch, "v20.12", "20.11"},
      {{"v1.3", "1.3", "v1.2"}, "1.2", TargetLevel::Latest, "1.3", "1.3"},
      {{"v1.3", "1.3", "v1.2"}, "v1.2", TargetLevel::Latest, "v1.3", "v1.3"},
      {{"v1.3-alpine", "1.4"}, "1.2-alpine", TargetLevel::Latest, "v1.3-alpine", "v1.3-alpine"},
      {{"v24.04", "22.04"}, "v25.04", TargetLevel::Latest, "v24.04", "v25.04"},
      {{"3.11-slim", "3.12-slim", "3.12.4-slim", "3.13"},
       "3.11-slim",
       TargetLevel::Newest,
       "3.12-slim",
       "3.12-slim"},
      // Numbers with leading zeros compare by their value and are written as the registry spells
      // them, at the current precision.
      {ubuntu, "22.04", TargetLevel::Patch, "24.04", "22.04"},
      {ubuntu, "22.04", TargetLevel::Minor, "24.04", "22.10"},
      {ubuntu, "22.04", TargetLevel::Latest, "24.04", "24.04"},
      {ubuntu, "22.04.1", TargetLevel::Latest, "24.04.1", "24.04.1"},
      {ubuntu, "20.04", TargetLevel::Newest, "24.04", "24.04"},
      {{"2023.01.05", "2023.02.10", "2023.10.01", "2024.01.02"},
       "2023.01.05",
       TargetLevel::Minor,
       "2024.01.02",
       "2023.10.01"},
      {{"2023.01.05-alpine", "2023.09.05-alpine"},
       "2023.01.05-alpine",
       TargetLevel::Patch,
       "2023.09.05-alpine",
       "2023.01.05-alpine"},
      // A current tag beyond every published one is kept, not answered with an older tag, when the
      // update decision could not compare the two.
      {ubuntu, "25.04", TargetLevel::Latest, "24.04", "25.04"},
      {ubuntu, "24.09", TargetLevel::Minor, "24.04", "24.09"},
      // A strict current tag is left to the update decision, which compares it itself.
      {ubuntu, "22.11", TargetLevel::Minor, "24.04", "22.10"},
      // Words, hashes and unknown families choose nothing.
      {nginx, "latest", TargetLevel::Latest, std::nullopt, std::nullopt},
      {nginx, "stable", TargetLevel::Latest, std::nullopt, std::nullopt},
      {nginx, "0123456789abcdef0123456789abcdef01234567", TargetLevel::Latest, std::nullopt, std::nullopt},
      {nginx, "1.25-bookworm", TargetLevel::Latest, std::nullopt, std::nullopt},
      // A numeric part that does not parse: nothing for patch and minor, the greatest otherwise.
      {{"1.0", "2.0"}, "1.2.3.4", TargetLevel::Patch, "2.0", std::nullopt},
      {{"1.0", "2.0"}, "1.2.3.4", TargetLevel::Minor, "2.0", std::nullopt},
      {{"1.0", "2.0"}, "1.2.3.4", TargetLevel::Latest, "2.0", "2.0"},
  };
  for (const auto& c : cases) {
    auto r = choose(c.tags, c.current, c.level);
    EXPECT_EQ(r.latest, c.latest) << c.current << " " << static_cast<int>(c.level);
    EXPECT_EQ(r.selected, c.selected) << c.current << " " << static_cast<int>(c.level);
  }
}

TEST(ImageTagChoice, RenderKeepsThePrecisionTheRegistryPublishes) {
  using Set = std::set<std::string, std::less<>>;
  EXPECT_EQ(qd::render_tag_like_current("1.25.3", "1.25", Set{}), "1.25");  // already covered
  EXPECT_EQ(qd::render_tag_like_current("1.27.0", "1.25", Set{"1.27", "1.27.0"}), "1.27");
  EXPECT_EQ(qd::render_tag_like_current("1.27.0", "1.25", Set{"1.27.0"}), "1.27.0");
  EXPECT_EQ(qd::render_tag_like_current("1.27.0", "1.25", Set{"1"}), "1");  // shorter as a last resort
  EXPECT_EQ(qd::render_tag_like_current("1.27.0", "1.25", Set{}), "1.27.0");
  EXPECT_EQ(qd::render_tag_like_current("17.0.0", "16", Set{"17"}), "17");
  // Leading zeros: the user's text when it covers the version, the registry's spelling otherwise.
  EXPECT_EQ(qd::render_tag_like_current("22.4.0", "22.04", Set{"22.04"}), "22.04");
  EXPECT_EQ(qd::render_tag_like_current("24.4.0", "22.04", Set{"24.04", "24.04.0"}), "24.04");
  EXPECT_EQ(qd::render_tag_like_current("24.4.1", "22.04", Set{"24.04.1"}), "24.04.1");
  EXPECT_EQ(qd::render_tag_like_current("24.4.0", "22.4", Set{"24.4", "24.04"}), "24.4");
  // A current text without components counts as precision 1.
  EXPECT_EQ(qd::render_tag_like_current("2.0.0", "", Set{"2"}), "2");
}
