/*
 * Tests the image-reference helpers that the Docker scans rely on. split_image_reference cuts a
 * reference into name, tag and digest. parse_image_reference adds the registry and repository, and
 * image_repository_key joins them into one key. The is_valid_* checks apply the reference grammar
 * before any request. image_tag_declaration keeps only tokens with a version-like tag, offsetting
 * their span by a given position, and image_occurrences_to_declarations turns the results into
 * Image rows.
 */
#include "ecosystems/docker/image_reference.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qd = quillrake::docker;
namespace qc = quillrake::core;

namespace {

// An absent expectation means the text is refused as a reference.
struct SplitCase {
  const char* text;
  std::optional<qd::SplitImageReference> expected;
};

}  // namespace

TEST(ImageReference, SplitsNameTagAndDigest) {
  using S = qd::SplitImageReference;
  // A tag or a digest may be present but empty, as in nginx: and nginx@. A reference with nothing
  // before : or @, or with no text at all, is refused.
  const SplitCase cases[] = {
      {"nginx", S{"nginx", std::nullopt, std::nullopt}},
      {"nginx:1.25", S{"nginx", "1.25", std::nullopt}},
      {"nginx:", S{"nginx", "", std::nullopt}},
      {"python:3.12-slim", S{"python", "3.12-slim", std::nullopt}},
      // A port before the last "/" never starts a tag.
      {"host.test:5000/team/app", S{"host.test:5000/team/app", std::nullopt, std::nullopt}},
      {"host.test:5000/team/app:2.0.1", S{"host.test:5000/team/app", "2.0.1", std::nullopt}},
      {"nginx@sha256:0123", S{"nginx", std::nullopt, "sha256:0123"}},
      {"nginx:1.25@sha256:0123", S{"nginx", "1.25", "sha256:0123"}},
      {"nginx@", S{"nginx", std::nullopt, ""}},
      // The first ":" after the last "/" starts the tag; the rest belongs to it.
      {"a/b:1:2", S{"a/b", "1:2", std::nullopt}},
      {":1.0", std::nullopt},
      {"@sha256:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qd::split_image_reference(c.text), c.expected) << c.text;
}

TEST(ImageReference, RegistryAndRepository) {
  struct Case {
    const char* text;
    const char* registry;
    const char* repository;
  };
  // A reference without a host goes to registry-1.docker.io, and a one-part name gets the library
  // namespace. An empty first part, as in /app:1, is not a host and stays in the repository.
  const Case cases[] = {
      {"nginx:1.25", "registry-1.docker.io", "library/nginx"},
      {"library/nginx:1.24", "registry-1.docker.io", "library/nginx"},
      {"team/redis:7.2.4", "registry-1.docker.io", "team/redis"},
      {"host.test:5000/team/app:2.0.1", "host.test:5000", "team/app"},
      {"ghcr.io/owner/tool:v1.2", "ghcr.io", "owner/tool"},
      {"localhost/app:1", "localhost", "app"},
      {"localhost:5000/team/app", "localhost:5000", "team/app"},
      {"127.0.0.1:5000/app", "127.0.0.1:5000", "app"},
      // Only the exact lower-case word counts as a host without "." or ":".
      {"LOCALHOST/app:1", "registry-1.docker.io", "LOCALHOST/app"},
      {"/app:1", "registry-1.docker.io", "/app"},
      // Docker Hub's own host names are read as the default registry, with the library namespace for
      // one-part names, so that every spelling of one repository has one key.
      {"docker.io/library/postgres:15.3", "registry-1.docker.io", "library/postgres"},
      {"docker.io/nginx:1.25", "registry-1.docker.io", "library/nginx"},
      {"index.docker.io/library/redis:7.0", "registry-1.docker.io", "library/redis"},
      {"registry-1.docker.io/team/app:1", "registry-1.docker.io", "team/app"},
      {"docker.io/ghcr.io/app:1", "registry-1.docker.io", "ghcr.io/app"},
  };
  for (const auto& c : cases) {
    auto ref = qd::parse_image_reference(c.text);
    ASSERT_TRUE(ref) << c.text;
    EXPECT_EQ(ref->registry, c.registry) << c.text;
    EXPECT_EQ(ref->repository, c.repository) << c.text;
  }
  // Without a name there is nothing to place, so the parse fails.
  EXPECT_FALSE(qd::parse_image_reference(":1.0"));
  // The key is the registry and the repository joined by a slash.
  EXPECT_EQ(qd::image_repository_key("registry-1.docker.io", "library/nginx"),
            "registry-1.docker.io/library/nginx");
}

// The reference grammar, judged before any request: capitals only in the host, ports that exist, and
// path components joined by single separators (or "__", or runs of "-").
TEST(ImageReference, WhatTheReferenceGrammarAccepts) {
  // Capitals and ports up to 65535 are accepted, as is the bare ::1.
  for (const char* host : {"registry-1.docker.io", "localhost", "localhost:5000", "Registry.Example.test:443",
                           "127.0.0.1:65535", "::1", "a-b.c"})
    EXPECT_TRUE(qd::is_valid_registry_host(host)) << host;
  // A port must be digits from 1 to 65535. Labels cannot be empty or start or end with a hyphen,
  // and underscores, spaces, brackets and @ are refused.
  for (const char* host :
       {"", "localhost:99999", "localhost:0", "localhost:", "localhost:50a", "[node", "a b", "-a.test",
        "a-.test", "a..test", ".test", "evil.test@127.0.0.1", "a_b.test"})
    EXPECT_FALSE(qd::is_valid_registry_host(host)) << host;
  // Digits alone may form a component, as 0/9 shows.
  for (const char* path : {"library/nginx", "team/app", "a/b/c", "a.b", "a_b", "a__b", "a-b", "a---b", "0/9"})
    EXPECT_TRUE(qd::is_valid_repository_path(path)) << path;
  // Refused: capitals anywhere in the path, empty components, .., query or percent characters,
  // three underscores, mixed separators, and separators at either end.
  for (const char* path : {"", "UPPER/Node", "library/Nginx", "library/[node", "team//app", "team/../admin",
                           "team/app?x=1", "a___b", "a._b", "-a", "a-", "a.", "_a", "a b", "team/a%2fb"})
    EXPECT_FALSE(qd::is_valid_repository_path(path)) << path;
  // 128 characters is the longest tag accepted; 129 is refused below.
  const std::string longest(128, 'a');
  // A tag may start with an underscore and may contain capitals, dots, hyphens and underscores.
  for (const std::string& tag :
       {std::string("20"), std::string("_x"), std::string("1.25.3-alpine_3.19"), std::string("V1"), longest})
    EXPECT_TRUE(qd::is_valid_image_tag(tag)) << tag;
  // A tag cannot start with . or -, and cannot hold !, \, +, spaces or bytes outside ASCII.
  for (const std::string& tag :
       {std::string(""), std::string("20!"), std::string("20\\x"), std::string(".1"), std::string("-1"),
        std::string("1+2"), std::string("1 2"), std::string("1\xc3\xa9"), longest + "a"})
    EXPECT_FALSE(qd::is_valid_image_tag(tag)) << tag;
}

TEST(ImageReference, OnlyVersionTaggedTokensAreDeclared) {
  struct Case {
    const char* token;
    std::optional<qd::ImageOccurrence> expected;
  };
  // The span covers only the tag: in nginx:1.25 it starts after the colon at 6 and ends at 10.
  // Floating words, empty tags, digest pins and variables are refused.
  const Case cases[] = {
      {"nginx:1.25", qd::ImageOccurrence{"nginx", "1.25", 6, 10}},
      {"node:v20.11", qd::ImageOccurrence{"node", "v20.11", 5, 11}},
      {"python:3.12-slim", qd::ImageOccurrence{"python", "3.12-slim", 7, 16}},
      {"host.test:5000/team/app:2.0.1", qd::ImageOccurrence{"host.test:5000/team/app", "2.0.1", 24, 29}},
      {"nginx", std::nullopt},
      {"nginx:latest", std::nullopt},
      {"nginx:stable", std::nullopt},
      {"nginx:", std::nullopt},
      {"node:1234567", std::nullopt},  // commit-hash shape
      {"nginx:1.25@sha256:0123", std::nullopt},
      {"nginx@sha256:0123", std::nullopt},
      {"nginx:1.25@", std::nullopt},
      {"${REGISTRY}/app:1.0", std::nullopt},
      {"node:${NODE_VERSION}", std::nullopt},
      {":1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qd::image_tag_declaration(c.token, 0), c.expected) << c.token;

  // The span is counted in the whole text.
  EXPECT_EQ(qd::image_tag_declaration("python:3.12-slim", 100),
            (qd::ImageOccurrence{"python", "3.12-slim", 107, 116}));
}

TEST(ImageReference, OccurrencesBecomeImageDeclarationsInOrder) {
  // Order is kept and the repeated nginx entry stays, giving three declarations.
  auto declarations = qd::image_occurrences_to_declarations(
      {{"nginx", "1.25", 6, 10}, {"ghcr.io/o/t", "v2", 30, 32}, {"nginx", "1.25", 50, 54}});
  ASSERT_EQ(declarations.size(), 3u);
  EXPECT_EQ(declarations[1].name, "ghcr.io/o/t");
  EXPECT_EQ(declarations[1].current, "v2");
  for (const auto& d : declarations) {
    EXPECT_EQ(d.section, qc::DependencySection::Image);
    // No declaration carries a path version.
    EXPECT_FALSE(d.path_version);
  }
}
