// Container image reference texts (name[:tag][@digest], the name possibly led by a registry host with
// a port): splitting them, finding the registry and repository that serve them, and turning the
// version-tagged ones found in a manifest into declarations of the section `Image`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ecosystems/adapter.hpp"

namespace quillrake::docker {

// Serves every name that does not begin with a registry host; one-component names on it live in
// the "library" namespace.
inline constexpr std::string_view kDefaultRegistryHost = "registry-1.docker.io";

// One version-tagged image found in a manifest text.
struct ImageOccurrence {
  // The name part exactly as written (registry host and port included), without the tag.
  std::string name;
  // The tag exactly as written, a leading "v" included.
  std::string tag;
  // Byte span of the tag in the whole manifest text (end exclusive); it ends where the token ends.
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const ImageOccurrence&, const ImageOccurrence&) = default;
};

// The registry and repository that serve an image name; tag and digest are not part of it.
struct ImageReference {
  std::string registry;  // host, with port when written
  std::string repository;

  friend bool operator==(const ImageReference&, const ImageReference&) = default;
};

struct SplitImageReference {
  std::string_view name;
  std::optional<std::string_view> tag;
  std::optional<std::string_view> digest;

  friend bool operator==(const SplitImageReference&, const SplitImageReference&) = default;
};

// (name, tag, digest) as slices of `text`; nothing when the name part is empty. A ":" before the
// last "/" (a registry port) never starts a tag.
std::optional<SplitImageReference> split_image_reference(std::string_view text);

// The host names written for Docker Hub: the default registry host, docker.io and index.docker.io.
bool is_docker_hub_alias(std::string_view host);

// (registry, repository) of an image name. The first component is a registry host when it is exactly
// "localhost" or holds "." or ":"; otherwise the default registry serves the name, and a name of one
// component gets the "library/" namespace. A Docker Hub host name written in front is read as the
// default registry: "docker.io/nginx" is "library/nginx" there.
std::pair<std::string, std::string> canonical_image_repository(std::string_view name);

std::optional<ImageReference> parse_image_reference(std::string_view text);

// What the reference grammar of container images accepts, checked before anything is requested: a
// registry host is "::1" or dot-separated labels of ASCII letters, digits and inner "-", with an
// optional port of 1 to 65535; a repository path is "/"-separated components of lower-case letters
// and digits joined by ".", "_", "__" or runs of "-". A host may be written in capitals; a
// repository may not.
bool is_valid_registry_host(std::string_view registry);
bool is_valid_repository_path(std::string_view repository);
// A tag is 1 to 128 ASCII letters, digits, "_", "." and "-", beginning with a letter, digit or "_".
bool is_valid_image_tag(std::string_view tag);
// The reasons shown for a reference that fails them: its name, or its tag.
inline constexpr std::string_view kImageReferenceRule =
    "a registry host with an optional port up to 65535, then a repository path of lower-case letters and "
    "digits, its components joined by `.`, `_`, `__` or `-`";
inline constexpr std::string_view kImageTagRule =
    "a tag of at most 128 letters, digits, `_`, `.` and `-`, not beginning with `.` or `-`";

// "registry/repository": identifies one tag listing.
std::string image_repository_key(std::string_view registry, std::string_view repository);
inline std::string image_repository_key(const ImageReference& reference) {
  return image_repository_key(reference.registry, reference.repository);
}

// The occurrence of one image token that starts at `token_offset` of the manifest text. Nothing for
// tokens holding a variable ("$"), digest-pinned references, and tags that are missing, empty, words
// or commit hashes.
std::optional<ImageOccurrence> image_tag_declaration(std::string_view token, std::size_t token_offset);

// One declaration per occurrence, in order: name, current = tag, section `Image`.
std::vector<ecosystems::DependencyDeclaration> image_occurrences_to_declarations(
    std::vector<ImageOccurrence> occurrences);

}  // namespace quillrake::docker
