#include "tools/tool_version_choice.hpp"

#include <gtest/gtest.h>

namespace quillrake::tools {
namespace {

using core::TargetLevel;
using ecosystems::VersionLookup;
using Strings = std::vector<std::string>;

TEST(SelectToolVersionTest, LevelsAndPublishedSpelling) {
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
      {{"8.9", "8.10", "8.10.1-rc-1"}, "8.9", TargetLevel::Greatest, "8.9", {"8.10", "8.10.1-rc-1"}},
      {{"1.2.2", "1.2.3-alpha.1", "1.2.4-rc.1"},
       "1.2.3-beta.1",
       TargetLevel::Patch,
       std::nullopt,
       {"1.2.2", "1.2.3-alpha.1"}},
      {{"1.2.2", "1.3.0-rc.1", "1.3.0"}, "1.3.0-beta", TargetLevel::Latest, std::nullopt, {"1.3.0", "1.3.0"}},
      {{"1.2.9", "1.3.0", "2.0.0"}, "1.2.0", TargetLevel::Patch, std::nullopt, {"2.0.0", "1.2.9"}},
      {{"1.2.9", "1.3.0", "2.0.0"}, "1.2.0", TargetLevel::Minor, std::nullopt, {"2.0.0", "1.3.0"}},
      {{"1.2.9"}, "3.0.0", TargetLevel::Minor, std::nullopt, {"1.2.9", std::nullopt}},
      {{"20.18.1", "22.12.0"}, "lts", TargetLevel::Patch, std::nullopt, {"22.12.0", std::nullopt}},
      {{"20.18.1", "22.12.0"}, "lts", TargetLevel::Minor, std::nullopt, {"22.12.0", std::nullopt}},
      {{"20.18.1", "22.12.0"}, "lts", TargetLevel::Latest, std::nullopt, {"22.12.0", "22.12.0"}},
      {{"20.18.1", "22.12.0"}, "lts", TargetLevel::Greatest, std::nullopt, {"22.12.0", "22.12.0"}},
      {{"21.0.5+11", "21.0.5+12"}, "21", TargetLevel::Latest, std::nullopt, {"21.0.5+12", "21.0.5+12"}},
      {{"1.80.0", "1.81.0", "2.0.0"}, "vv1.80.0", TargetLevel::Minor, std::nullopt, {"2.0.0", "1.81.0"}},
      // Only pre-releases: no latest, the level still selects.
      {{"2.0.0-rc.1", "2.0.0-rc.2"},
       "2.0.0-rc.1",
       TargetLevel::Patch,
       std::nullopt,
       {std::nullopt, "2.0.0-rc.2"}},
      // Unparsable entries are dropped without notice.
      {{"junk", "3", "v4"}, "3", TargetLevel::Greatest, std::nullopt, {"3", "3"}},
      // The entry published last is written as published, never respelled by an unrelated entry.
      {{"8.12", "8.13-preview_1", "8.11.1"}, "8.11", TargetLevel::Newest, "8.12", {"8.12", "8.12"}},
      {{"8.10.0", "8.10"}, "8.9", TargetLevel::Newest, "8.10", {"8.10.0", "8.10"}},
      // A rolling release newest by date is no version: "newest" takes the greatest instead.
      {{"canary", "1.1.38", "1.1.37"}, "1.1.30", TargetLevel::Newest, "canary", {"1.1.38", "1.1.38"}},
      // A calendar pin with fixed-width numbers is compared by its numbers and answered as listed.
      {{"2024.12.01", "2025.09.01", "2025.10.00", "2025.9.30"},
       "2025.09.01",
       TargetLevel::Latest,
       std::nullopt,
       {"2025.10.00", "2025.10.00"}},
      {{"2024.12.01", "2025.09.01", "2025.09.02", "2025.10.00"},
       "2025.09.01",
       TargetLevel::Patch,
       std::nullopt,
       {"2025.10.00", "2025.09.02"}},
      {{"2024.12.01", "2025.09.01", "2026.01.00"},
       "2025.09.01",
       TargetLevel::Minor,
       std::nullopt,
       {"2026.01.00", "2025.09.01"}},
      // Leading zeros stay unread for a pin written without them: 20030203.000550 is no release
      // newer than 2.16.1.
      {{"2.16.1", "20030203.000550"}, "2.16.0", TargetLevel::Latest, std::nullopt, {"2.16.1", "2.16.1"}},
  };
  for (const auto& c : cases) {
    auto got = select_tool_version(c.candidates, c.current, c.level, c.date_latest);
    ASSERT_TRUE(got.has_value()) << c.current;
    EXPECT_EQ(*got, c.expected) << c.current << " " << static_cast<int>(c.level);
  }
  for (const Strings& none : {Strings{"v1.2.3", "latest"}, Strings{}}) {
    auto got = select_tool_version(none, "1.0.0", TargetLevel::Latest, std::nullopt);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(),
              "registry lookup failed for package `metadata`: no supported published versions");
  }
}

TEST(SelectMavenVersionTest, MavensOrderWithinTheFlavourAsListed) {
  const Strings guava = {"31.0.1-android",     "31.0.1-jre",     "33.6.0-android", "33.6.0-jre",
                         "33.7.0-rc1-android", "33.7.0-android", "33.7.0-jre",     "33.8.0-SNAPSHOT-jre"};
  const Strings hibernate = {"6.4.4.Final", "6.5.0.CR1", "6.5.2.Final", "6.6.0.Alpha1", "7.0.0.Beta2"};
  const Strings vpre = {"v0.26.0", "1.0.0", "1.1.0"};
  const Strings jitpack = {"v0.26.0", "v0.27.0", "v0.27.1-rc1"};
  const Strings jetty = {"9.4.56.v20240826", "9.4.57.v20241219", "9.4.58.v20250814", "10.0.24", "10.0.26",
                         "11.0.26",          "12.0.25",          "12.1.0.beta3",     "12.1.0",  "12.1.1"};
  const Strings eap = {"1.5.0", "1.5.1-eap123", "1.6.0", "1.7.0-eap123"};
  const Strings compose = {"1.5.0", "1.6.0-dev1340", "1.6.0", "1.7.0-dev1500", "1.6.1"};
  const Strings spock = {"2.3-groovy-3.0", "2.3-groovy-4.0", "2.4-groovy-3.0", "2.4-groovy-4.0"};
  const Strings ojdbc = {"21.1.0.0", "23.6.0.24.10", "23.7.0.25.01", "23.8.0.25.04", "23.9.0.25.07"};
  const Strings collections = {"3.2.1",           "3.2.2",           "20030418.083655",
                               "20031027.000000", "20040102.233541", "20040616"};
  struct Case {
    Strings candidates;
    const char* current;
    TargetLevel level;
    VersionLookup expected;
  } cases[] = {
      // Flavours are releases of their own family, and stay in it at every level.
      {guava, "33.6.0-jre", TargetLevel::Latest, {"33.7.0-jre", "33.7.0-jre"}},
      {guava, "33.6.0-jre", TargetLevel::Patch, {"33.7.0-jre", "33.6.0-jre"}},
      {guava, "31.0.1-android", TargetLevel::Latest, {"33.7.0-android", "33.7.0-android"}},
      {guava, "31.0.1-android", TargetLevel::Minor, {"33.7.0-android", "31.0.1-android"}},
      {guava, "31.0.1-android", TargetLevel::Greatest, {"33.7.0-android", "33.7.0-android"}},
      {guava, "33.6.0-jre", TargetLevel::Greatest, {"33.7.0-jre", "33.8.0-SNAPSHOT-jre"}},
      {guava, "33.7.0-rc1-android", TargetLevel::Patch, {"33.7.0-android", "33.7.0-android"}},
      // Release words are the release, alphas, betas and candidates come before it.
      {hibernate, "6.4.4.Final", TargetLevel::Latest, {"6.5.2.Final", "6.5.2.Final"}},
      {hibernate, "6.4.4.Final", TargetLevel::Patch, {"6.5.2.Final", "6.4.4.Final"}},
      {hibernate, "6.4.4.Final", TargetLevel::Minor, {"6.5.2.Final", "6.5.2.Final"}},
      {hibernate, "6.4.4.Final", TargetLevel::Newest, {"6.5.2.Final", "7.0.0.Beta2"}},
      {hibernate, "6.5.0.CR1", TargetLevel::Latest, {"6.5.2.Final", "6.5.2.Final"}},
      // A "v" is a spelling: compared by the numbers, written as listed.
      {vpre, "v0.26.0", TargetLevel::Latest, {"1.1.0", "1.1.0"}},
      {vpre, "v0.26.0", TargetLevel::Patch, {"1.1.0", "v0.26.0"}},
      {jitpack, "v0.26.0", TargetLevel::Latest, {"v0.27.0", "v0.27.0"}},
      {jitpack, "0.26.0", TargetLevel::Greatest, {"v0.27.0", "v0.27.1-rc1"}},
      {{"2.0", "v2.0", "2.0.0"}, "v1.0", TargetLevel::Latest, {"v2.0", "v2.0"}},
      {{"2.0", "v2.0", "2.0.0"}, "1.0", TargetLevel::Latest, {"2.0", "2.0"}},
      // A kotlin-ksp pair is a release after its Kotlin release.
      {{"2.0.0-1.0.21", "2.0.0-1.0.24", "2.0.21-1.0.25", "2.1.0-RC-1.0.27"},
       "2.0.0-1.0.21",
       TargetLevel::Latest,
       {"2.0.21-1.0.25", "2.0.21-1.0.25"}},
      {{"2.0.0-1.0.21", "2.0.0-1.0.24", "2.0.21-1.0.25"},
       "2.0.0-1.0.21",
       TargetLevel::Patch,
       {"2.0.21-1.0.25", "2.0.21-1.0.25"}},
      // A build of a pre-release family (a word glued to its number) is never offered to a release,
      // and such a pin stays in its family.
      {eap, "1.5.0", TargetLevel::Latest, {"1.6.0", "1.6.0"}},
      {eap, "1.5.0", TargetLevel::Patch, {"1.6.0", "1.5.0"}},
      {eap, "1.5.0", TargetLevel::Minor, {"1.6.0", "1.6.0"}},
      {eap, "1.5.0", TargetLevel::Greatest, {"1.6.0", "1.6.0"}},
      {eap, "1.5.1-eap123", TargetLevel::Latest, {"1.7.0-eap123", "1.7.0-eap123"}},
      {compose, "1.6.0", TargetLevel::Latest, {"1.6.1", "1.6.1"}},
      {compose, "1.6.0", TargetLevel::Patch, {"1.6.1", "1.6.1"}},
      {compose, "1.6.1", TargetLevel::Greatest, {"1.6.1", "1.6.1"}},
      {{"1.6.0-dev1340", "1.6.0"}, "1.6.0", TargetLevel::Greatest, {"1.6.0", "1.6.0"}},
      {compose, "1.6.0-dev1340", TargetLevel::Latest, {"1.7.0-dev1500", "1.7.0-dev1500"}},
      {{"1.6.0", "1.7.0-dev2001", "1.7.0-nightly20250101", "1.7.0-preview123", "1.7.0-pre123",
        "1.7.0-build123"},
       "1.6.0",
       TargetLevel::Greatest,
       {"1.6.0", "1.6.0"}},
      // A flavour keeps its words and numbers: Groovy 3 builds stay on Groovy 3.
      {spock, "2.3-groovy-3.0", TargetLevel::Latest, {"2.4-groovy-3.0", "2.4-groovy-3.0"}},
      {spock, "2.3-groovy-3.0", TargetLevel::Patch, {"2.4-groovy-3.0", "2.3-groovy-3.0"}},
      {spock, "2.3-groovy-4.0", TargetLevel::Greatest, {"2.4-groovy-4.0", "2.4-groovy-4.0"}},
      // A date glued to a "v" after a part stamps the release: every release has one.
      {{"9.4.57.v20250101", "9.4.58.v20250814", "9.4.59.v20251001", "9.4.60.jre11"},
       "9.4.58.v20250814",
       TargetLevel::Latest,
       {"9.4.59.v20251001", "9.4.59.v20251001"}},
      // Nor does it hide the plain release lines above it.
      {jetty, "9.4.58.v20250814", TargetLevel::Latest, {"12.1.1", "12.1.1"}},
      {jetty, "9.4.58.v20250814", TargetLevel::Minor, {"12.1.1", "9.4.58.v20250814"}},
      {jetty, "9.4.58.v20250814", TargetLevel::Greatest, {"12.1.1", "12.1.1"}},
      {jetty, "9.4.57.v20241219", TargetLevel::Patch, {"12.1.1", "9.4.58.v20250814"}},
      {jetty, "12.0.25", TargetLevel::Minor, {"12.1.1", "12.1.1"}},
      // Calendar numbers, with or without leading zeros, are compared by their numbers.
      {{"2024.12.01", "2025.09.01", "2025.10.00", "2025.9.30"},
       "2025.09.01",
       TargetLevel::Latest,
       {"2025.10.00", "2025.10.00"}},
      // A leading zero hides no release: Maven orders 23.9.0.25.07 highest.
      {ojdbc, "23.6.0.24.10", TargetLevel::Latest, {"23.9.0.25.07", "23.9.0.25.07"}},
      {ojdbc, "23.6.0.24.10", TargetLevel::Patch, {"23.9.0.25.07", "23.6.0.24.10"}},
      {ojdbc, "21.1.0.0", TargetLevel::Latest, {"23.9.0.25.07", "23.9.0.25.07"}},
      // A dated artifact is offered only to a dated pin, dotted or not.
      {{"2.16.1", "20030203.000550"}, "2.16.0", TargetLevel::Latest, {"2.16.1", "2.16.1"}},
      {collections, "3.2.1", TargetLevel::Latest, {"3.2.2", "3.2.2"}},
      {collections, "3.2.1", TargetLevel::Greatest, {"3.2.2", "3.2.2"}},
      {collections, "20031027.000000", TargetLevel::Latest, {"20040616", "20040616"}},
      // No listed version of the pin's flavour: nothing to offer.
      {{"1.0.0", "2.0.0"}, "1.0.0-jre", TargetLevel::Latest, {std::nullopt, std::nullopt}},
      // A pin that does not read (kept as written elsewhere) is answered at latest and above only.
      {{"1.0.0", "2.0.0-beta"}, "1.+", TargetLevel::Minor, {"1.0.0", std::nullopt}},
      {{"1.0.0", "2.0.0-beta"}, "1.+", TargetLevel::Greatest, {"1.0.0", "2.0.0-beta"}},
  };
  for (const auto& c : cases) {
    auto got = select_maven_version(c.candidates, c.current, c.level, "g:a");
    ASSERT_TRUE(got.has_value()) << c.current;
    EXPECT_EQ(*got, c.expected) << c.current << " " << static_cast<int>(c.level);
  }
  // The failure names the package, not the word "metadata".
  for (const Strings& none : {Strings{"latest", "1.+"}, Strings{}}) {
    auto got = select_maven_version(none, "1.0.0", TargetLevel::Latest, "com.example:lib");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(),
              "registry lookup failed for package `com.example:lib`: no supported published versions");
  }
}

TEST(SelectToolVersionTest, PublishedSpellingMatchesWholeVersions) {
  EXPECT_EQ(published_spelling({"8.9", "8.10"}, "8.10.0"), "8.10");
  // Build metadata takes part in equality.
  EXPECT_EQ(published_spelling({"21.0.5+11"}, "21.0.5+12"), "21.0.5+12");
  // A text that is no version keeps its own spelling.
  EXPECT_EQ(published_spelling({"1.0", "beta", "gamma"}, "word"), "word");
  EXPECT_EQ(published_spelling({"8.13-preview_1", "8.12"}, "8.12"), "8.12");
  EXPECT_EQ(published_spelling({}, "1.0.0"), "1.0.0");
}

TEST(ToolVersionTextTest, ComponentsCountAndCut) {
  EXPECT_EQ(count_dot_components("21"), 1u);
  EXPECT_EQ(count_dot_components("21.0"), 2u);
  EXPECT_EQ(count_dot_components(""), 1u);
  EXPECT_EQ(count_dot_components("1..2."), 4u);
  // Only the numeric core is cut; a pre-release or an uncut build part is a published whole.
  struct Cut {
    const char* text;
    std::size_t count;
    const char* expected;
  } cuts[] = {
      {"22.12.0", 1, "22"},
      {"1.83.0", 2, "1.83"},
      {"1.83", 5, "1.83"},
      {"21.0.5+11.0.LTS", 3, "21.0.5+11.0.LTS"},
      {"21.0.5+11", 1, "21"},
      {"4.6.0-rc.1", 3, "4.6.0-rc.1"},
      {"4.6.0-rc.1", 2, "4.6.0-rc.1"},
      {"1.2.0-canary.5", 1, "1.2.0-canary.5"},
  };
  for (const auto& c : cuts)
    EXPECT_EQ(truncate_version_components(c.text, c.count), c.expected) << c.text << " " << c.count;
  // A pin is written at its own precision, with a build part only when it has one.
  struct Pin {
    const char* published;
    const char* pin;
    const char* expected;
  } pins[] = {
      {"25.0.1+8", "17.0.2", "25.0.1"},
      {"21.0.5+11.0.LTS", "17.0.2", "21.0.5"},
      {"21.0.5+11", "17", "21"},
      {"23.0.2", "v21.0", "23.0"},
      {"21.0.5+11.0.LTS", "21.0.4+7", "21.0.5+11.0.LTS"},
      {"21.0.6", "21.0.4+7", "21.0.6"},
  };
  for (const auto& p : pins)
    EXPECT_EQ(pin_version_text(p.published, p.pin), p.expected) << p.published << " " << p.pin;
  EXPECT_EQ(parse_padded_semver("vv20")->to_string(), "20.0.0");
  EXPECT_FALSE(parse_padded_semver("20.01").has_value());
  EXPECT_FALSE(parse_padded_semver("1.2.3.4").has_value());
  EXPECT_EQ(parse_version_list({"v1.0.0", "1.0", "01.0", "2"}).size(), 2u);
}

TEST(NormalizeToolVersionTest, BoundsLevelsAndPinPrecision) {
  auto v = [](const char* t) { return *parse_padded_semver(t); };
  gradle::GradleDeclaration jdk;
  jdk.declaration.name = "jdk";
  jdk.declaration.current = "21";
  jdk.declaration.section = core::DependencySection::Toolchain;
  gradle::GradleDeclaration gradle_pin = jdk;
  gradle_pin.declaration.name = "gradle";
  gradle::GradleDeclaration agp = jdk;
  agp.declaration.name = "com.android.application";
  agp.declaration.section = core::DependencySection::Plugins;

  auto kept = normalize_tool_version("21.0.5", jdk, v("21.0.0"), v("21.0.0"), TargetLevel::Latest);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->second, "21.0.5");
  EXPECT_EQ(kept->first, v("21.0.5"));
  // The release a pin without a build part was given stays a candidate in each of its builds.
  gradle::GradleDeclaration jdk_patch = jdk;
  jdk_patch.declaration.current = "17.0.2";
  for (const char* build : {"25.0.1+8", "25.0.1+9.0.LTS"}) {
    auto release = normalize_tool_version(build, jdk_patch, v("17.0.2"), v("25.0.1"), TargetLevel::Latest);
    ASSERT_TRUE(release.has_value()) << build;
    EXPECT_EQ(release->second, build);
  }
  EXPECT_FALSE(normalize_tool_version("25.0.2+1", jdk_patch, v("17.0.2"), v("25.0.1"), TargetLevel::Latest));
  // Compared whole for Gradle and for plugins.
  EXPECT_FALSE(normalize_tool_version("21.0.5", gradle_pin, v("21.0.0"), v("21.0.0"), TargetLevel::Latest));
  EXPECT_FALSE(normalize_tool_version("8.7.1", agp, v("8.5.0"), v("8.7.0"), TargetLevel::Latest));
  EXPECT_TRUE(normalize_tool_version("8.7.0", agp, v("8.5.0"), v("8.7.0"), TargetLevel::Latest));
  // Below the pin, pre-releases, unparsable texts.
  EXPECT_FALSE(normalize_tool_version("8.4.0", agp, v("8.5.0"), v("8.7.0"), TargetLevel::Latest));
  EXPECT_FALSE(normalize_tool_version("8.6.0-rc01", agp, v("8.5.0"), v("8.7.0"), TargetLevel::Latest));
  EXPECT_FALSE(normalize_tool_version("eight", agp, v("8.5.0"), v("8.7.0"), TargetLevel::Latest));
  // Levels bound the candidate to the pin's major (and minor).
  EXPECT_FALSE(normalize_tool_version("8.6.0", agp, v("8.5.0"), v("9.0.0"), TargetLevel::Patch));
  EXPECT_TRUE(normalize_tool_version("8.5.2", agp, v("8.5.0"), v("9.0.0"), TargetLevel::Patch));
  EXPECT_TRUE(normalize_tool_version("8.6.0", agp, v("8.5.0"), v("9.0.0"), TargetLevel::Minor));
  EXPECT_FALSE(normalize_tool_version("9.0.0", agp, v("8.5.0"), v("9.0.0"), TargetLevel::Minor));
  EXPECT_TRUE(normalize_tool_version("9.0.0", agp, v("8.5.0"), v("9.0.0"), TargetLevel::Greatest));
}

}  // namespace
}  // namespace quillrake::tools
