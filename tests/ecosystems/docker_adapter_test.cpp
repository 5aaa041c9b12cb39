/*
 * Tests how Dockerfiles and compose files are scanned for version-tagged images and rewritten.
 * parse_dockerfile and parse_compose_images return ImageOccurrence values whose start and end
 * address the tag within the whole text. The adapters wrap those scans as manifests of a given
 * kind, and apply_patches replaces the tag spans, matching patches to occurrences in text order.
 * make_stateless_adapter picks the adapter for a ManifestKind, and image_patch_failure turns a
 * patch error into a CoreError tied to a path.
 */
#include "ecosystems/docker/docker_adapter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qd = quillrake::docker;
namespace qc = quillrake::core;
namespace qe = quillrake::ecosystems;

namespace {

// Renders each occurrence as "name tag" for comparison. end is exclusive, so o.end - o.start is
// the tag's length.
std::vector<std::string> describe(const std::vector<qd::ImageOccurrence>& occurrences,
                                  std::string_view text) {
  std::vector<std::string> out;
  for (const auto& o : occurrences) {
    // The span must address the tag in the whole text.
    EXPECT_EQ(text.substr(o.start, o.end - o.start), o.tag) << o.name;
    out.push_back(o.name + " " + o.tag);
  }
  return out;
}

// The section is always Image, matching the declarations the Docker scans produce.
qe::VersionPatch patch(std::string name, std::string current, std::string new_version) {
  return {std::move(name), std::move(current), std::move(new_version), qc::DependencySection::Image};
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(DockerfileScan, FromLinesOnly) {
  const std::string text =
      "# syntax=docker/dockerfile:1\n"
      "ARG BASE=ubuntu:22.04\n"
      "FROM --platform=$BUILDPLATFORM golang:1.22-alpine AS build\n"
      "  from node:v20.11 as web\n"
      "From python:3.12-slim\n"
      "FROM --platform $P golang:1.22\n"  // the first non-option word is "$P"
      "FROM scratch\n"
      "FROM ubuntu\n"
      "FROM ubuntu:latest\n"
      "FROM ubuntu@sha256:abc\n"
      "FROM ${BASE}:1.0\n"
      "FROM build AS final\n"
      "# FROM alpine:3.19\n"
      "FROMx alpine:3.19\n"
      "RUN echo \\\n"
      "  from alpine:3.18 \\\n"  // continues the RUN command: not an image
      "# a comment keeps the command going \\\n"
      "  from alpine:3.17\n"
      "FROM \\\n"
      "  nginx:1.25\n"  // the FROM line holds only the keyword
      "FROM\n"
      "FROM --platform=linux/amd64\n"
      "FROM\tregistry.test:5000/team/app:2.0.1\r\n"
      "FROM ubuntu:22.04";  // no final newline
  auto found = qd::parse_dockerfile(text);
  // Only FROM lines whose first non-option word carries a version tag are found. Skipped are
  // untagged, latest, digest and variable references, stage names, comments, FROMx, continued RUN
  // lines, and a FROM whose image sits on the next line. The tab, the CRLF ending and the missing
  // final newline do not disturb the last two entries.
  EXPECT_EQ(describe(found, text), (Lines{"golang 1.22-alpine", "node v20.11", "python 3.12-slim",
                                          "registry.test:5000/team/app 2.0.1", "ubuntu 22.04"}));
}

TEST(DockerfileScan, EscapeDirectiveSetsTheContinuationCharacter) {
  // Windows images: paths end in "\", lines are continued with "`".
  const std::string text =
      "# syntax=docker/dockerfile:1\n"
      "# escape=`\n"
      "\n"
      "FROM mcr.microsoft.com/windows/servercore:10.0.20348.2402\n"
      "WORKDIR C:\\\n"
      "FROM mcr.microsoft.com/dotnet/runtime:8.0 AS run\n"
      "RUN echo `\n"
      "  from ltsc:1.0\n";
  EXPECT_EQ(describe(qd::parse_dockerfile(text), text),
            (Lines{"mcr.microsoft.com/windows/servercore 10.0.20348.2402",
                   "mcr.microsoft.com/dotnet/runtime 8.0"}));
  // A comment after the first instruction is no directive.
  const std::string late = "FROM a:1.0\n# escape=`\nRUN x \\\nfrom b:2.0\n";
  // Here the backslash still continues RUN, so from b:2.0 is not an image.
  EXPECT_EQ(describe(qd::parse_dockerfile(late), late), (Lines{"a 1.0"}));
}

TEST(DockerfileScan, UnicodeWhiteSpaceBeforeTheKeyword) {
  // A no-break space (U+00A0) before FROM is stripped like a blank.
  const std::string text =
      "\xC2\xA0"
      "FROM nginx:1.25\n";
  EXPECT_EQ(describe(qd::parse_dockerfile(text), text), (Lines{"nginx 1.25"}));
}

TEST(ComposeScan, ImageValuesAnywhere) {
  const std::string text =
      "x-base: &base\n"
      "  image: \"postgres:16.2\" # pinned\n"
      "services:\n"
      "  db:\n"
      "    <<: *base\n"
      "  cache:\n"
      "    image: redis:7.2\n"
      "  cache2:\n"
      "    image: 'redis:7.2'\n"
      "  list:\n"
      "    - image: redis:7\n"
      "    # image: redis:6\n"
      "  web:\n"
      "    build:\n"
      "      image: nginx:1.25#frozen\n"
      "    image: nginx:latest\n"
      "    labels: {image: memcached:1.6}\n"
      "  odd: image: nope:1.0\n"
      "  crlf:\n"
      "    image: traefik:v3.0\r\n"
      "  unquoted-end:\n"
      "    image: 'caddy:2.7\n"
      "  last:\n"
      "    image: host.test:5000/team/app:2.0.1";
  auto found = qd::parse_compose_images(text);
  // The anchor merge <<: *base is not expanded, so postgres counts once, and a list item's image
  // key is found. Commented, flow-mapping, mid-line and unterminated-quote values are not found.
  // #frozen ends the nginx tag and latest is skipped, while the CRLF line and the final line
  // without a newline keep their tags.
  EXPECT_EQ(describe(found, text), (Lines{"postgres 16.2", "redis 7.2", "redis 7.2", "redis 7", "nginx 1.25",
                                          "traefik v3.0", "host.test:5000/team/app 2.0.1"}));
  auto declarations = qd::scan_yaml_image_declarations(text);
  // The declaration scan gives one declaration per occurrence found above.
  ASSERT_EQ(declarations.size(), 7u);
  EXPECT_EQ(declarations[0].name, "postgres");
  EXPECT_EQ(declarations[0].current, "16.2");
  EXPECT_EQ(declarations[0].section, qc::DependencySection::Image);
}

TEST(DockerAdapters, ParseCarriesPathAndKind) {
  qd::DockerfileAdapter dockerfile;
  auto parsed = dockerfile.parse_manifest("FROM nginx:1.25\n", "sub/Dockerfile.dev");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->manifest.path, std::filesystem::path("sub/Dockerfile.dev"));
  EXPECT_EQ(parsed->manifest.kind, qc::ManifestKind::Dockerfile);
  ASSERT_EQ(parsed->dependencies.size(), 1u);

  qd::ComposeAdapter compose;
  auto composed = compose.parse_manifest("services:\n  a:\n    image: nginx:1.25\n", "compose.yaml");
  ASSERT_TRUE(composed);
  EXPECT_EQ(composed->manifest.kind, qc::ManifestKind::DockerCompose);
  // The same image in either kind of file yields equal dependency lists.
  EXPECT_EQ(composed->dependencies, parsed->dependencies);

  // Dispatch is by kind.
  auto by_kind = qe::make_stateless_adapter(qc::ManifestKind::DockerCompose);
  ASSERT_NE(by_kind, nullptr);
  EXPECT_NE(dynamic_cast<qd::ComposeAdapter*>(by_kind.get()), nullptr);
  EXPECT_NE(
      dynamic_cast<qd::DockerfileAdapter*>(qe::make_stateless_adapter(qc::ManifestKind::Dockerfile).get()),
      nullptr);
}

TEST(DockerAdapters, DockerfileRoundTripRewritesOnlyTags) {
  const std::string text =
      "ARG GO=1.22\n"
      "FROM --platform=$BUILDPLATFORM golang:1.22-alpine AS build\n"
      "RUN go build ./...\n"
      "FROM gcr.io/distroless/static:1.0 AS run\n"
      "FROM golang:1.22-alpine AS test";
  qd::DockerfileAdapter adapter;
  auto parsed = adapter.parse_manifest(text, "Dockerfile");
  ASSERT_TRUE(parsed);
  std::vector<qe::VersionPatch> patches;
  // Each patch appends .9 to the current tag, so every rewritten tag can be told apart.
  for (const auto& d : parsed->dependencies) patches.push_back(patch(d.name, d.current, d.current + ".9"));
  auto out = adapter.apply_patches(text, patches);
  ASSERT_TRUE(out);
  // Only tag spans change: ARG GO=1.22 and the stage names keep their text. Both
  // golang:1.22-alpine lines change because there is one patch for each.
  EXPECT_EQ(*out,
            "ARG GO=1.22\n"
            "FROM --platform=$BUILDPLATFORM golang:1.22-alpine.9 AS build\n"
            "RUN go build ./...\n"
            "FROM gcr.io/distroless/static:1.0.9 AS run\n"
            "FROM golang:1.22-alpine.9 AS test");
  // Parsing the output again returns the new tags in the original order, which shows that later
  // spans stayed aligned after earlier tags grew.
  auto again = adapter.parse_manifest(*out, "Dockerfile");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->dependencies.size(), parsed->dependencies.size());
  for (std::size_t i = 0; i < patches.size(); ++i)
    EXPECT_EQ(again->dependencies[i].current, patches[i].new_version);
}

TEST(DockerAdapters, ComposePatchesMatchOccurrencesInTextOrder) {
  const std::string text =
      "services:\n"
      "  a:\n"
      "    image: \"redis:7.2\" # keep this comment\n"
      "  b:\n"
      "    image: redis:7.2\n"
      "  c:\n"
      "    image: redis:7.2\r\n";
  qd::ComposeAdapter adapter;
  // One patch changes only the first line.
  auto one = adapter.apply_patches(text, std::vector{patch("redis", "7.2", "7.4")});
  ASSERT_TRUE(one);
  // The quotes, the trailing comment and the CRLF ending of the last line survive the rewrite.
  EXPECT_EQ(*one,
            "services:\n  a:\n    image: \"redis:7.4\" # keep this comment\n  b:\n    image: redis:7.2\n"
            "  c:\n    image: redis:7.2\r\n");
  // Two equal patches change the first two; a patch whose current is gone changes nothing.
  auto two = adapter.apply_patches(text, std::vector{patch("redis", "7.2", "7.4"),
                                                     patch("redis", "7.2", "7.4"), patch("redis", "6", "7")});
  ASSERT_TRUE(two);
  EXPECT_EQ(*two,
            "services:\n  a:\n    image: \"redis:7.4\" # keep this comment\n  b:\n    image: redis:7.4\n"
            "  c:\n    image: redis:7.2\r\n");
  // No occurrence has tag 7.0, so nothing changes and no failure is reported.
  auto none = adapter.apply_patches(text, std::vector{patch("redis", "7.0", "7.4")});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, text);
  auto empty = adapter.apply_patches(text, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, text);
}

// Editors on Windows start files with a byte-order mark; the first line behind it is read like any
// other, and a rewrite keeps the mark.
TEST(DockerAdapters, ByteOrderMarkBeforeTheFirstLine) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    qc::ManifestKind kind;
    std::string text;
    std::string after;
  };
  const Case cases[] = {
      {qc::ManifestKind::Dockerfile, bom + "FROM nginx:1.25\nFROM redis:7.2\n",
       bom + "FROM nginx:1.27\nFROM redis:7.4\n"},
      // The escape directive is found behind the mark too.
      {qc::ManifestKind::Dockerfile, bom + "# escape=`\nRUN a \\\nFROM nginx:1.25\nFROM redis:7.2\n",
       bom + "# escape=`\nRUN a \\\nFROM nginx:1.27\nFROM redis:7.4\n"},
      {qc::ManifestKind::DockerCompose, bom + "image: nginx:1.25\nx:\n  image: redis:7.2\n",
       bom + "image: nginx:1.27\nx:\n  image: redis:7.4\n"},
  };
  for (const Case& c : cases) {
    auto adapter = qe::make_stateless_adapter(c.kind);
    auto parsed = adapter->parse_manifest(c.text, "f");
    ASSERT_TRUE(parsed);
    // The mark does not hide the first line, which gives the first of the two dependencies.
    ASSERT_EQ(parsed->dependencies.size(), 2u) << c.text;
    EXPECT_EQ(parsed->dependencies[0].name, "nginx");
    EXPECT_EQ(parsed->dependencies[0].current, "1.25");
    auto out = adapter->apply_patches(
        c.text, std::vector{patch("nginx", "1.25", "1.27"), patch("redis", "7.2", "7.4")});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.after);
  }
}

TEST(DockerAdapters, PatchFailureIsPatchFailedWithTheKindsFileName) {
  // Occurrences never overlap when they come from a scan; hand-made ones show the mapping.
  std::vector<qd::ImageOccurrence> occurrences = {{"a", "1", 2, 5}, {"a", "1", 3, 6}};
  auto r = qd::patch_image_tags("0123456789", occurrences,
                                std::vector{patch("a", "1", "2"), patch("a", "1", "3")});
  ASSERT_FALSE(r);
  // The wrapper keeps the error's detail and adds the PatchFailed kind and the given file name as
  // the path.
  auto error = qd::image_patch_failure("Dockerfile", r.error());
  EXPECT_EQ(error.kind(), qc::CoreError::Kind::PatchFailed);
  EXPECT_EQ(error.path(), std::filesystem::path("Dockerfile"));
  EXPECT_EQ(error.detail(), "image tag patches never overlap");
}
