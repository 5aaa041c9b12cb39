#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gradle/catalog_and_properties.hpp"
#include "gradle/shared_sources.hpp"
#include "scan_support.hpp"

namespace qr = quillrake;
using qr::core::DependencySection;
using qr::ecosystems::VersionPatch;
using qr::gradle::ProjectModel;

namespace {

ProjectModel model_of(std::initializer_list<std::pair<const char*, std::string_view>> files) {
  ProjectModel model;
  for (const auto& [path, text] : files) model.scans.emplace(path, qr::test::scan_text(path, text));
  return model;
}

std::optional<std::string> resolve(const ProjectModel& model, const char* consumer, const char* name) {
  auto found = qr::gradle::collect_shared_version_references(model, consumer, "/p", name);
  EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().display());
  if (!found || !*found) return std::nullopt;
  const auto& def = **found;
  return def.path.native() + ":" + def.name + "=" + def.value;
}

TEST(SharedVersionReferences, NearestStaticDefinitionWins) {
  auto model = model_of({
      {"/p/gradle.properties", "kotlinVersion=1.8.0\nkotlin.version=1.9.0\n"},
      {"/p/app/gradle.properties", "kotlinVersion=1.9.10\n"},
      {"/p/app/build.gradle.kts", "dependencies { implementation(\"a:b:$kotlinVersion\") }\n"},
      {"/p/lib/build.gradle.kts", "val kotlinVersion = \"1.9.0\"\n"},
      {"/p/dyn/build.gradle.kts", "val kotlinVersion = computeIt()\n"},
      {"/p/quoted/build.gradle.kts", "val s = \"kotlinVersion = 2\"\n// kotlinVersion = 3\n"},
      {"/p/alias/build.gradle.kts", "val kv = providers.gradleProperty(\"kotlin.version\").get()\n"},
      {"/p/twice/build.gradle.kts",
       "val kv = providers.gradleProperty(\"kotlin.version\").get()\nval kv = "
       "findProperty(\"kotlin.version\")\n"},
      {"/p/dots/build.gradle.kts", "val kotlinXversion = \"0.1\"\n"},
  });
  EXPECT_EQ(resolve(model, "/p/app/build.gradle.kts", "kotlinVersion"),
            "/p/app/gradle.properties:kotlinVersion=1.9.10");
  EXPECT_EQ(resolve(model, "/p/lib/build.gradle.kts", "kotlinVersion"),
            "/p/lib/build.gradle.kts:kotlinVersion=1.9.0");
  EXPECT_EQ(resolve(model, "/p/dyn/build.gradle.kts", "kotlinVersion"), std::nullopt);
  // Assignments inside literals and comments do not count.
  EXPECT_EQ(resolve(model, "/p/quoted/build.gradle.kts", "kotlinVersion"),
            "/p/gradle.properties:kotlinVersion=1.8.0");
  EXPECT_EQ(resolve(model, "/p/alias/build.gradle.kts", "kv"), "/p/gradle.properties:kotlin.version=1.9.0");
  EXPECT_EQ(resolve(model, "/p/twice/build.gradle.kts", "kv"), std::nullopt);
  // The dot of a property name is literal.
  EXPECT_EQ(resolve(model, "/p/dots/build.gradle.kts", "kotlin.version"),
            "/p/gradle.properties:kotlin.version=1.9.0");
  EXPECT_EQ(resolve(model, "/p/missing/build.gradle.kts", "kotlinVersion"), std::nullopt);
}

// `val x: String by rootProject.extra` reads the extra property that a build script above sets, as
// `by project` reads a Gradle property.
TEST(SharedVersionReferences, AnExtraPropertyOfABuildScriptAbove) {
  auto model = model_of({
      {"/p/build.gradle.kts",
       "val okVersion by extra(\"4.11.0\")\nextra[\"twice\"] = \"1.0\"\n"
       "val twice by extra(\"2.0\")\n"},
      {"/p/gradle.properties", "okioVersion=3.0.0\n"},
      {"/p/app/build.gradle.kts",
       "val okVersion: String by rootProject.extra\nval okioVersion: String by project\n"
       "val twice: String by rootProject.extra\nval absent: String by rootProject.extra\n"},
  });
  EXPECT_EQ(resolve(model, "/p/app/build.gradle.kts", "okVersion"), "/p/build.gradle.kts:okVersion=4.11.0");
  EXPECT_EQ(resolve(model, "/p/app/build.gradle.kts", "okioVersion"),
            "/p/gradle.properties:okioVersion=3.0.0");
  EXPECT_EQ(resolve(model, "/p/app/build.gradle.kts", "twice"), std::nullopt);
  EXPECT_EQ(resolve(model, "/p/app/build.gradle.kts", "absent"), std::nullopt);
}

TEST(SharedVersionReferences, ACommentedDuplicateInPropertiesStopsTheSearch) {
  auto model = model_of({
      {"/p/gradle.properties", "#kotlinVersion=1.8.0\nkotlinVersion=1.9.0\n"},
      {"/p/app/build.gradle.kts", "\n"},
  });
  EXPECT_EQ(resolve(model, "/p/app/build.gradle.kts", "kotlinVersion"), std::nullopt);
}

TEST(SharedVersionReferences, CatalogReferenceResolvesInTheCatalogItself) {
  auto model = model_of({
      {"/p/gradle/libs.versions.toml",
       "[versions]\nagp = \"8.5.0\"\n[plugins]\nandroid = { id = \"com.android.application\", version.ref = "
       "\"agp\" }\n"},
  });
  EXPECT_EQ(resolve(model, "/p/gradle/libs.versions.toml", "catalog:agp"),
            "/p/gradle/libs.versions.toml:catalog:agp=8.5.0");
}

TEST(SharedVersionReferences, CatalogVersionAccessorResolvesInTheNearestCatalog) {
  auto model = model_of({
      {"/p/gradle/libs.versions.toml",
       "[versions]\ncompileSdk = \"35\"\nandroid-targetSdk = \"34\"\nmin_sdk = \"21\"\nmin-sdk = \"23\"\n"},
      {"/p/app/build.gradle.kts", "\n"},
      {"/p/nested/gradle/libs.versions.toml", "[versions]\nagp = \"8.5.0\"\n"},
      {"/p/nested/lib/build.gradle.kts", "\n"},
  });
  // The model gives each catalog the versions that scripts read through accessors.
  for (auto& [path, scan] : model.scans) {
    if (path.extension() != ".toml") continue;
    ASSERT_TRUE(
        qr::gradle::add_catalog_version_sources(scan, {"compileSdk", "android.targetSdk", "min.sdk", "agp"}));
  }
  EXPECT_EQ(resolve(model, "/p/app/build.gradle.kts", "libs.versions.compileSdk"),
            "/p/gradle/libs.versions.toml:catalog:compileSdk=35");
  // The accessor reads "-" and "_" of a key as dots.
  EXPECT_EQ(resolve(model, "/p/app/build.gradle.kts", "libs.versions.android.targetSdk"),
            "/p/gradle/libs.versions.toml:catalog:android-targetSdk=34");
  // Two keys behind one accessor, a key the catalog lacks, and the key of a farther catalog name
  // nothing.
  EXPECT_EQ(resolve(model, "/p/app/build.gradle.kts", "libs.versions.min.sdk"), std::nullopt);
  EXPECT_EQ(resolve(model, "/p/app/build.gradle.kts", "libs.versions.agp"), std::nullopt);
  EXPECT_EQ(resolve(model, "/p/nested/lib/build.gradle.kts", "libs.versions.compileSdk"), std::nullopt);
  EXPECT_EQ(resolve(model, "/p/nested/lib/build.gradle.kts", "libs.versions.agp"),
            "/p/nested/gradle/libs.versions.toml:catalog:agp=8.5.0");
}

qr::gradle::GradleDeclaration shared(const char* name, bool eligible = true) {
  qr::gradle::GradleDeclaration d;
  d.span = qr::gradle::ByteRange{15, 20};
  d.declaration = {name, "1.9.0", std::nullopt, DependencySection::Maven};
  d.eligible = eligible;
  return d;
}

TEST(BlockConflictingSharedSources, ConsumersOfOneSpanMustAgree) {
  ProjectModel model;
  auto& props = model.scans["/p/gradle.properties"];
  props.path = "/p/gradle.properties";
  props.content = "kotlinVersion=1.9.0\n";
  props.version_sources = {{"kotlinVersion", "1.9.0", {15, 20}}};
  props.declarations = {shared("x:a"), shared("x:b")};
  // A declaration of its own span has nothing to do with the shared one.
  qr::gradle::GradleDeclaration own = shared("y:own");
  own.span = qr::gradle::ByteRange{30, 35};
  props.declarations.push_back(own);
  auto& other = model.scans["/p/other.gradle"];
  other.path = "/p/other.gradle";

  const std::string reason =
      "shared version source `kotlinVersion` has conflicting targets or filtered consumers; preserved";
  const VersionPatch own_patch{"y:own", "1.9.0", "2.0.0", DependencySection::Maven};
  struct Case {
    const char* label;
    std::vector<VersionPatch> patches;
    bool blocked;
  };
  const Case cases[] = {
      {"same target",
       {{"x:a", "1.9.0", "1.9.20", DependencySection::Maven},
        {"x:b", "1.9.0", "1.9.20", DependencySection::Maven}},
       false},
      {"different targets",
       {{"x:a", "1.9.0", "1.9.10", DependencySection::Maven},
        {"x:b", "1.9.0", "1.9.20", DependencySection::Maven}},
       true},
      {"one left behind", {{"x:a", "1.9.0", "1.9.20", DependencySection::Maven}}, true},
      {"nothing planned", {}, false},
  };
  for (const auto& c : cases) {
    qr::gradle::PlannedPatches plan;
    plan["/p/gradle.properties"] = c.patches;
    plan["/p/gradle.properties"].push_back(own_patch);
    plan["/p/other.gradle"] = {{"y", "1", "2", DependencySection::Maven}};
    auto reasons = qr::gradle::block_conflicting_shared_sources(model, plan);
    if (c.blocked) {
      EXPECT_EQ(plan["/p/gradle.properties"], std::vector<VersionPatch>{own_patch}) << c.label;
      // Both consumers of the shared text are held, and only they.
      const std::vector<qr::gradle::SharedSourceHold> held{{props.declarations[0].declaration, reason},
                                                           {props.declarations[1].declaration, reason}};
      ASSERT_EQ(reasons.size(), 1u) << c.label;
      EXPECT_EQ(reasons.begin()->second, held) << c.label;
      EXPECT_EQ(qr::gradle::shared_source_hold_reason(held, own.declaration), std::nullopt);
    } else {
      EXPECT_EQ(plan["/p/gradle.properties"].size(), c.patches.size() + 1) << c.label;
      EXPECT_TRUE(reasons.empty()) << c.label;
    }
    EXPECT_EQ(plan["/p/other.gradle"].size(), 1u) << c.label;
  }

  // A consumer that is not eligible leaves the value behind too.
  props.declarations[1].eligible = false;
  qr::gradle::PlannedPatches plan;
  plan["/p/gradle.properties"] = {{"x:a", "1.9.0", "1.9.20", DependencySection::Maven},
                                  {"x:b", "1.9.0", "1.9.20", DependencySection::Maven}};
  EXPECT_EQ(qr::gradle::block_conflicting_shared_sources(model, plan).size(), 1u);
  EXPECT_TRUE(plan["/p/gradle.properties"].empty());
}

// A disagreement removes every patch of its names, also one for a text of its own elsewhere (which
// then has nothing left to disagree about), keeping the rest of the plan in order; the holds come in
// the order found, each once.
TEST(BlockConflictingSharedSources, APatchOfTheSameNameElsewhereGoesWithTheGroup) {
  ProjectModel model;
  auto& props = model.scans["/p/gradle.properties"];
  props.path = "/p/gradle.properties";
  props.content = "kotlinVersion=1.9.0\n";
  props.version_sources = {{"kotlinVersion", "1.9.0", {15, 20}}};
  qr::gradle::GradleDeclaration elsewhere = shared("x:a");
  elsewhere.span = qr::gradle::ByteRange{30, 35};
  elsewhere.declaration.current = "2.0";
  qr::gradle::GradleDeclaration own = shared("y:c");
  own.span = qr::gradle::ByteRange{40, 45};
  props.declarations = {shared("x:a"), shared("x:b"), elsewhere, own};
  const VersionPatch own_patch{"y:c", "1.9.0", "2.0.0", DependencySection::Maven};
  qr::gradle::PlannedPatches plan;
  plan["/p/gradle.properties"] = {own_patch,
                                  {"x:a", "2.0", "3.0", DependencySection::Maven},
                                  {"x:a", "1.9.0", "1.9.10", DependencySection::Maven},
                                  {"x:b", "1.9.0", "1.9.20", DependencySection::Maven}};
  auto reasons = qr::gradle::block_conflicting_shared_sources(model, plan);
  EXPECT_EQ(plan["/p/gradle.properties"], std::vector<VersionPatch>{own_patch});
  const std::string reason =
      "shared version source `kotlinVersion` has conflicting targets or filtered consumers; preserved";
  const std::vector<qr::gradle::SharedSourceHold> held{{props.declarations[0].declaration, reason},
                                                       {props.declarations[1].declaration, reason},
                                                       {elsewhere.declaration, reason}};
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons.begin()->second, held);
}

TEST(BlockConflictingSharedSources, TheFirstCauseOfAHoldStays) {
  qr::gradle::SharedSourceReasons holds;
  const qr::ecosystems::DependencyDeclaration d{"x:a", "1.9.0", std::nullopt, DependencySection::Maven};
  qr::gradle::hold_shared_consumer(holds, "/p/gradle.properties", d, "lookup failed");
  qr::gradle::hold_shared_consumer(holds, "/p/gradle.properties", d, "conflicting targets");
  ASSERT_EQ(holds["/p/gradle.properties"].size(), 1u);
  EXPECT_EQ(qr::gradle::shared_source_hold_reason(holds["/p/gradle.properties"], d), "lookup failed");
}

// The indexed counter finds exactly what the plain pattern search finds, over random texts made of the
// pieces that decide a match: names and names glued to "by", types, "=" and "==", every kind of blank
// (NBSP and an em space among them, which the pattern reads as blanks), quotes and comments, letters
// outside ASCII next to a name, overlapping "x : x = 1" runs, and bytes that are no UTF-8. The first
// names of a text are counted by reading it, the later ones from its index: both ways are checked.
TEST(AssignmentCounter, CountsWhatThePatternSearchCounts) {
  const std::vector<std::string> pieces = {
      "v",  "ver",      "verby",    "by", "x",  "a.b", "a",    "b",        "_v",           "v1",
      "vé", "\xc3\xa9", " ",        "\t", "\n", "\v",  "\r\n", "\xc2\xa0", "\xe2\x80\x83", ":",
      "=",  "==",       ": String", "\"", "'",  "//",  "/*",   "*/",       "x : x = 1",    "1",
      "$",  "{",        "}",        ".",  "#"};
  const std::vector<std::string> names = {"v", "ver",      "x", "a.b", "by", "v1", "verby",
                                          "a", "\xc3\xa9", "",  "$v",  ".b", "_v", "catalog:v"};
  std::mt19937 random(20261213);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const std::size_t length = random() % 24;
    for (std::size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    if (round % 50 == 0) text += "\xff";
    qr::gradle::AssignmentCounter counter(text);
    // Each name twice, the second time from what the counter kept.
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& name : names) {
        auto expected = qr::gradle::count_assignments(text, name);
        auto counted = counter.count(name);
        ASSERT_TRUE(expected.has_value() && counted.has_value());
        ASSERT_EQ(*counted, *expected) << "name \"" << name << "\" in \"" << text << "\"";
      }
    }
  }
}

}  // namespace
