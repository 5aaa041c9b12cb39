/*
 * Table-driven test of select_tool_version_standin. Each case gives candidates, a pin, a level and
 * a date-ordered latest, and expects a VersionLookup pair of the latest release and the version
 * chosen at that level. Pre-releases never become the latest. With no date_latest, Newest picks
 * the greatest candidate. A pin that does not read as a version, such as "lts", gets no answer at
 * Patch. A leading "v" is accepted on the pin but not on candidates, so a list with only
 * unreadable entries fails under the label "metadata".
 */
#include "tools/tool_source_standin.hpp"

#include <gtest/gtest.h>

namespace quillrake::tools {
namespace {

using core::TargetLevel;
using ecosystems::VersionLookup;
using Strings = std::vector<std::string>;

TEST(SelectToolVersionStandinTest, LevelsAndPublishedSpelling) {
  struct Case {
    Strings candidates;
    const char* current;
    TargetLevel level;
    std::optional<std::string> date_latest;
    VersionLookup expected;
  } cases[] = {
      {{"8.9", "8.10", "8.10.1-rc-1"}, "8.9", TargetLevel::Latest, std::nullopt, {"8.10", "8.10"}},
      {{"8.9", "8.10", "8.10.1-rc-1"}, "8.9", TargetLevel::Newest, "8.10", {"8.10", "8.10"}},
      {{"8.9", "8.10", "8.10.1-rc-1"}, "8.9", TargetLevel::Newest, std::nullopt, {"8.10", "8.10.1-rc-1"}},
      {{"1.2.2", "1.2.3-alpha.1", "1.2.4-rc.1"},
       "1.2.3-beta.1",
       TargetLevel::Patch,
       std::nullopt,
       {"1.2.2", "1.2.3-alpha.1"}},
      {{"20.18.1", "22.12.0"}, "lts", TargetLevel::Patch, std::nullopt, {"22.12.0", std::nullopt}},
      {{"20.18.1", "22.12.0"}, "lts", TargetLevel::Latest, std::nullopt, {"22.12.0", "22.12.0"}},
      {{"21.0.5+11", "21.0.5+12"}, "21", TargetLevel::Latest, std::nullopt, {"21.0.5+12", "21.0.5+12"}},
      {{"1.80.0", "1.81.0", "2.0.0"}, "v1.80.0", TargetLevel::Minor, std::nullopt, {"2.0.0", "1.81.0"}},
  };
  // Levels are printed as integers so a failing case can be identified.
  for (const auto& c : cases) {
    auto got = select_tool_version_standin(c.candidates, c.current, c.level, c.date_latest);
    ASSERT_TRUE(got.has_value()) << c.current;
    EXPECT_EQ(*got, c.expected) << c.current << " " << static_cast<int>(c.level);
  }
  // Neither "v1.2.3" nor "latest" reads as a candidate, so no version is left to choose from.
  auto none = select_tool_version_standin({"v1.2.3", "latest"}, "1.0.0", TargetLevel::Latest, std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(),
            "registry lookup failed for package `metadata`: no supported published versions");
}

}  // namespace
}  // namespace quillrake::tools
