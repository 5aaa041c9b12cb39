/*
 * Checks the core vocabulary: how a path is classified as a manifest kind, how a target level is
 * read from text, the display names of enum values, how ManifestFile values are ordered, and the
 * text a CoreError shows. Each test compares results against fixed expected values.
 */
#include "core/vocabulary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/error.hpp"

namespace qc = quillrake::core;
using K = qc::ManifestKind;

// Matching is case-sensitive and looks at the file name and its directories. "Dockerfile" matches
// on its own, with a dotted suffix or with a dotted prefix, but "Dockerfile-dev" does not. A
// workflow needs a .github/workflows directory, yet a compose name there is classified as compose.
// libs.versions.toml counts only inside a gradle directory.
TEST(ManifestKindFromPath, ClassifiesByName) {
  struct Case {
    const char* path;
    std::optional<K> kind;
  };
  const Case cases[] = {
      {"package.json", K::PackageJson},
      {"a/b/Cargo.toml", K::CargoToml},
      {"pyproject.toml", K::PyprojectToml},
      {"Dockerfile", K::Dockerfile},
      {"Dockerfile.dev", K::Dockerfile},
      {"api.Dockerfile", K::Dockerfile},
      {".Dockerfile", K::Dockerfile},
      {"Dockerfile.yml", K::Dockerfile},
      {"dockerfile", std::nullopt},
      {"Dockerfile-dev", std::nullopt},
      {"Containerfile", std::nullopt},
      {".github/workflows/ci.yml", K::GithubWorkflow},
      {"/x/.github/workflows/ci.yaml", K::GithubWorkflow},
      {"ci/workflows/ci.yml", std::nullopt},
      {".github/ci.yml", std::nullopt},
      {".github/workflows/compose.yml", K::DockerCompose},
      {".github/workflows/ci.YML", std::nullopt},
      {"compose.override.yaml", K::DockerCompose},
      {"docker-compose.prod.yml", K::DockerCompose},
      {"compose.yml", K::DockerCompose},
      {"docker-compose.yaml", K::DockerCompose},
      {"compose-dev.yml", std::nullopt},
      {"my-compose.yml", std::nullopt},
      {"action.yml", K::GithubWorkflow},
      {"sub/action.yaml", K::GithubWorkflow},
      {"gradle/libs.versions.toml", K::GradleVersionCatalog},
      {"libs.versions.toml", std::nullopt},
      {"conf/libs.versions.toml", std::nullopt},
      {"gradle-wrapper.properties", K::GradleWrapper},
      {"x/gradle-wrapper.properties", K::GradleWrapper},
      {"build.gradle.kts", K::Gradle},
      {"settings.gradle", K::Gradle},
      {"gradle.properties", K::GradleProperties},
      {".nvmrc", K::DevelopmentTools},
      {".node-version", K::DevelopmentTools},
      {"rust-toolchain", K::DevelopmentTools},
      {"rust-toolchain.toml", K::DevelopmentTools},
      {".tool-versions", K::DevelopmentTools},
      {"mise.toml", K::DevelopmentTools},
      {".mise.toml", K::DevelopmentTools},
      {"..", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {".yml", std::nullopt},
      {"Cargo.toml\xff", std::nullopt},
      // The program's own files: work files begin with ".qrk-"; a save an update moved aside is the
      // file's name, ".qrk-kept-" and six letters or digits, and nothing else of that shape is.
      {"Dockerfile.qrk-kept-G8GoLu", std::nullopt},
      {"sub/Dockerfile.dev.qrk-kept-0aZ9xY", std::nullopt},
      {".github/workflows/.qrk-ci.yml", std::nullopt},
      {"Dockerfile.qrk-kept-G8GoL", K::Dockerfile},
      {"Dockerfile.qrk-kept-G8GoL_", K::Dockerfile},
      {"Dockerfile.qrk-kept-G8GoLuu", K::Dockerfile},
  };
  // The kept-file rows show the shape is exact. With five characters, an underscore or seven
  // characters, the name is classified as a plain Dockerfile again.
  for (const auto& c : cases) {
    EXPECT_EQ(qc::manifest_kind_from_path(c.path), c.kind) << c.path;
  }
}

// The text is lower-cased before matching, and the error repeats the lowered text. "latest " keeps
// its trailing blank in the error, so no trimming happens before the match.
TEST(ParseTargetLevel, LowerCasesAndReportsTheLoweredText) {
  EXPECT_EQ(qc::parse_target_level("PATCH"), qc::TargetLevel::Patch);
  EXPECT_EQ(qc::parse_target_level("Greatest"), qc::TargetLevel::Greatest);
  EXPECT_EQ(qc::parse_target_level("Foo").error(), "unknown target level: foo");
  EXPECT_EQ(qc::parse_target_level("latest ").error(), "unknown target level: latest ");
  EXPECT_EQ(qc::parse_target_level("\xC3\x89T").error(), "unknown target level: \xC3\xA9t");
}

TEST(DisplayNames, FollowTheEnumOrder) {
  EXPECT_EQ(qc::display_manifest_kind(K::GithubWorkflow), "GitHub workflow");
  EXPECT_EQ(qc::display_manifest_kind(K::DevelopmentTools), "Development tools");
  EXPECT_EQ(qc::display_dependency_section(qc::DependencySection::WorkspaceDependencies),
            "workspace.dependencies");
  EXPECT_EQ(qc::display_dependency_section(qc::DependencySection::Toolchain), "toolchain");
  EXPECT_EQ(qc::display_target_level(qc::TargetLevel::Newest), "newest");
}

// Paths compare one component at a time: "a" sorts before "a-c", so "a/b/Cargo.toml" comes first.
// A whole-string comparison would put "a-c/..." first, since '-' sorts below '/'.
TEST(ManifestFileOrder, ComparesComponentWise) {
  std::vector<qc::ManifestFile> files = {{"a-c/Cargo.toml", K::CargoToml}, {"a/b/Cargo.toml", K::CargoToml}};
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files[0].path, "a/b/Cargo.toml");
}

// display shows the detail only for a registry lookup and a general failure. io, manifest_parse
// and patch_failed show just the path. debug lists the fields with embedded quotes escaped, and a
// no-manifest hint is appended after a semicolon.
TEST(CoreErrorDisplay, ShowsOnlyThePublicFields) {
  EXPECT_EQ(qc::CoreError::registry_lookup("demo-lib", "HTTP 404").display(),
            "registry lookup failed for package `demo-lib`: HTTP 404");
  EXPECT_EQ(qc::CoreError::io(".", std::make_error_code(std::errc::no_such_file_or_directory)).display(),
            "failed to read manifest at .");
  EXPECT_EQ(qc::CoreError::manifest_parse("x/Cargo.toml", "bad").display(),
            "failed to parse manifest at x/Cargo.toml");
  EXPECT_EQ(qc::CoreError::patch_failed("Cargo.toml", "bad").display(),
            "failed to apply patch to Cargo.toml");
  EXPECT_EQ(qc::CoreError::no_manifest("/p\xff").display(), "no manifest found in /p\xEF\xBF\xBD");
  EXPECT_EQ(qc::CoreError::manifest_parse("a", "d\"").debug(),
            "ManifestParse { path: \"a\", detail: \"d\\\"\" }");
  // A hint of where a manifest would be found follows the message; without one it is as it was.
  EXPECT_EQ(qc::CoreError::no_manifest("/p", "run with -d").display(),
            "no manifest found in /p; run with -d");
  EXPECT_EQ(qc::CoreError::no_manifest("/p").debug(), "NoManifest { path: \"/p\" }");
  // What is neither a manifest nor a lookup says what failed, and why.
  EXPECT_EQ(qc::CoreError::failure("failed to write standard output", "Broken pipe (os error 32)").display(),
            "failed to write standard output: Broken pipe (os error 32)");
  EXPECT_EQ(qc::CoreError::failure("recovery failed", "x").debug(),
            "Failure { subject: \"recovery failed\", detail: \"x\" }");
}
