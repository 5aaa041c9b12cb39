/*
 * Fetches maven-metadata.xml from each repository a Gradle declaration lists and gathers the
 * <version> texts for that declaration. The declaration is first mapped to a "group:artifact"
 * coordinate, and the coordinate is checked before any URL is built. Each repository is then sent
 * one of two ways: through the private client with an allowlist entry's headers, or through the
 * official fetcher if it is a built-in public repository. Any other repository is recorded as a
 * failure and never contacted. Failures and 404 answers are collected separately, and afterwards
 * they are folded into a single result.
 */
#include "tools/maven_metadata.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/http/metadata.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "gradle/maven_config.hpp"
#include "tools/xml_document.hpp"

namespace quillrake::tools {

namespace {

namespace async = core::async;
using core::CoreError;
using Versions = std::vector<std::string>;

std::string_view without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

bool is_coordinate_char(char c) {
  return core::is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
}

// A 404 counts only on a RegistryLookup error whose detail is exactly "HTTP 404" or starts with
// "HTTP 404 ". A detail such as "HTTP 4040" does not count.
bool is_not_found(const CoreError& error) {
  if (error.kind() != CoreError::Kind::RegistryLookup) return false;
  const std::string& d = error.detail();
  return d == "HTTP 404" || d.starts_with("HTTP 404 ");
}

// Walks the input one code point at a time with decode_utf8. Empty input counts as valid.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t len = 0;
    if (!core::decode_utf8(bytes, pos, len)) return false;
    pos += len;
  }
  return true;
}

// What one repository's failure adds to the declaration's error, which names the declaration once:
// the failure's own detail, without the package it was raised for (the same declaration).
std::string note_of(const CoreError& error) {
  // Errors of other kinds keep their full display text.
  return error.kind() == CoreError::Kind::RegistryLookup ? error.detail() : error.display();
}

// For example, {"a", "b"} becomes "a; b", and an empty list gives an empty string.
std::string join_notes(const std::vector<std::string>& notes) {
  std::string out;
  for (const auto& n : notes) {
    if (!out.empty()) out += "; ";
    out += n;
  }
  return out;
}

// Credentials of an allowlist entry go only through the fetcher that follows no redirect, and
// only to the repository the entry was configured for.
async::Task<std::expected<std::string, CoreError>> fetch_private_text(core::MetadataClient client,
                                                                      std::string url, std::string label,
                                                                      core::HeaderList headers) {
  // The body is read with the same size limit as official texts.
  std::expected<core::SharedBytes, CoreError> body = co_await core::fetch_shared_metadata(
      std::move(client), std::move(url), label, std::move(headers), kOfficialTextLimit);
  if (!body) co_return std::unexpected(body.error());
  // Bytes that are not UTF-8 are rejected before they are copied into a string.
  if (!is_valid_utf8(**body))
    co_return std::unexpected(CoreError::registry_lookup(label, "non-UTF-8 Maven metadata"));
  co_return std::string(**body);
}

}  // namespace

bool is_public_maven_repository(std::string_view url, std::span<const std::string_view> public_repositories) {
  std::string_view base = without_trailing_slashes(url);
  return std::any_of(public_repositories.begin(), public_repositories.end(),
                     [&](std::string_view p) { return p == base; });
}

std::string maven_coordinate_of(const gradle::GradleDeclaration& declaration) {
  const std::string& name = declaration.declaration.name;
  // A declaration that is not a plugin must already be written as "group:artifact".
  if (declaration.declaration.section != core::DependencySection::Plugins) return name;
  if (name == "com.android.application" || name == "com.android.library")
    return "com.android.tools.build:gradle";
  if (name == "org.jetbrains.kotlin.jvm" || name == "org.jetbrains.kotlin.android" ||
      name == "org.jetbrains.kotlin.multiplatform")
    return "org.jetbrains.kotlin:kotlin-gradle-plugin";
  // For example, plugin id "org.example.foo" becomes
  // "org.example.foo:org.example.foo.gradle.plugin".
  return name + ":" + name + ".gradle.plugin";
}

std::expected<std::pair<std::string, std::string>, CoreError> split_maven_coordinate(
    std::string_view coordinate, const std::string& label) {
  // The split happens at the first colon. "a:b:c" therefore gives artifact "b:c", which fails the
  // character check as unsupported.
  std::size_t colon = coordinate.find(':');
  if (colon == std::string_view::npos)
    return std::unexpected(CoreError::registry_lookup(label, "invalid Maven coordinate"));
  std::string_view group = coordinate.substr(0, colon);
  std::string_view artifact = coordinate.substr(colon + 1);
  if (!std::all_of(group.begin(), group.end(), is_coordinate_char) ||
      !std::all_of(artifact.begin(), artifact.end(), is_coordinate_char))
    return std::unexpected(CoreError::registry_lookup(label, "unsupported Maven coordinate"));
  return std::pair{std::string(group), std::string(artifact)};
}

std::expected<Versions, CoreError> parse_maven_metadata_versions(std::string_view text,
                                                                 const std::string& label) {
  // The regex below runs only on a document that passed the XML check.
  if (auto checked = check_xml_document(text, label); !checked) return std::unexpected(checked.error());
  // Surrounding whitespace is dropped, so "<version> 1.2 </version>" yields "1.2". A version with
  // inner whitespace or '<' is not matched.
  auto found = core::regex_find_all(R"(<version>\s*+([^<\s]++)\s*+</version>)", text);
  if (!found)
    return std::unexpected(
        CoreError::registry_lookup(label, "pattern matching failed: " + found.error().message));
  Versions out;
  for (const core::RegexMatch& m : *found) {
    const auto& g = m[1];
    // The group's offsets index into `text`, and the substring between them is copied out.
    out.emplace_back(text.substr(g->first, g->second - g->first));
  }
  return out;
}

async::Task<std::expected<Versions, CoreError>> resolve_maven_metadata_version(
    const ToolRegistry* registry, const gradle::GradleDeclaration* declaration) {
  return detail::resolve_maven_metadata_version(registry, declaration, kPublicMavenRepositories);
}

namespace detail {

async::Task<std::expected<Versions, CoreError>> resolve_maven_metadata_version(
    const ToolRegistry* registry, const gradle::GradleDeclaration* declaration,
    std::span<const std::string_view> public_repositories) {
  // A copy of the name, used as the label of every error and fetch below.
  const std::string name = declaration->declaration.name;
  auto coordinate = split_maven_coordinate(maven_coordinate_of(*declaration), name);
  if (!coordinate) co_return std::unexpected(coordinate.error());
  if (declaration->repositories.empty())
    co_return std::unexpected(
        CoreError::registry_lookup(name, "no statically declared supported repository"));
  std::string group_path = coordinate->first;
  // For example, "com.android.tools.build" becomes "com/android/tools/build".
  std::replace(group_path.begin(), group_path.end(), '.', '/');

  Versions versions;
  std::vector<std::string> failures;
  std::vector<std::string> not_found;
  // Repositories are handled one after another in declared order, which sets the order of the
  // returned versions.
  for (const std::string& repository : declaration->repositories) {
    const core::HeaderList* entry = nullptr;
    std::string_view base = without_trailing_slashes(repository);
    // Only a URL that validate_repository_url normalizes can match an allowlist key.
    if (auto normalized = gradle::validate_repository_url(repository)) {
      if (auto it = registry->maven_repositories.find(*normalized);
          it != registry->maven_repositories.end()) {
        entry = &it->second;
        // Headers of an entry go to exactly the URL that was configured, never to a spelling of
        // the declared text that a later parse might read differently.
        base = it->first;
      }
    }
    // This repository is neither allowlisted nor public, so it is never fetched and always counts
    // as a failure.
    if (!entry && !is_public_maven_repository(repository, public_repositories)) {
      // A repository the scan could not read as written is named by its reason: no allowlist entry
      // can authorize it.
      if (repository == gradle::kRepositoryContentFilters || repository == gradle::kRepositoryDynamicUrl) {
        failures.push_back(repository);
      } else {
        failures.emplace_back(kUnauthorizedRepositoryNote);
      }
      continue;
    }
    std::string url = std::string(base) + "/" + group_path + "/" + coordinate->second + "/maven-metadata.xml";
    std::expected<std::string, CoreError> text = std::unexpected(CoreError::registry_lookup(name, ""));
    if (entry) {
      // An allowlist entry requires the private client; reaching here without one breaks an
      // invariant.
      if (!registry->private_metadata) core::broken_invariant("configured private cache");
      // The headers are copied because the registry's entry must stay intact for other
      // declarations.
      core::HeaderList headers = *entry;
      text =
          co_await fetch_private_text(*registry->private_metadata, std::move(url), name, std::move(headers));
    } else {
      text = co_await fetch_official_text(*registry, std::move(url), name);
    }
    if (text) {
      auto found = parse_maven_metadata_versions(*text, name);
      if (found) {
        versions.insert(versions.end(), std::make_move_iterator(found->begin()),
                        std::make_move_iterator(found->end()));
        continue;
      }
      // A document that fails to parse is handled like a fetch error. Since it is not a 404, it
      // counts as a failure.
      text = std::unexpected(found.error());
    }
    if (is_not_found(text.error())) {
      not_found.push_back(note_of(text.error()));
    } else {
      failures.push_back(note_of(text.error()));
    }
  }
  // Any failure makes the whole result an error. When some repository did give versions, the 404
  // notes are left out; otherwise they follow the failures.
  if (!failures.empty()) {
    if (!versions.empty()) co_return std::unexpected(CoreError::registry_lookup(name, join_notes(failures)));
    failures.insert(failures.end(), not_found.begin(), not_found.end());
    co_return std::unexpected(CoreError::registry_lookup(name, join_notes(failures)));
  }
  // Versions are returned only when no repository failed.
  if (!versions.empty()) co_return versions;
  // Every repository answered with a document, and none of them lists a version.
  if (not_found.empty())
    co_return std::unexpected(CoreError::registry_lookup(name, "no version in Maven metadata"));
  // Every repository that gave no document answered 404, and their notes are joined.
  co_return std::unexpected(CoreError::registry_lookup(name, join_notes(not_found)));
}

}  // namespace detail

}  // namespace quillrake::tools
