// The npm registry client: a package's document, read through the run's shared metadata fetcher,
// its dist-tags, and the version each target level selects among its published versions.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/task.hpp"
#include "core/error.hpp"
#include "core/http/metadata.hpp"
#include "core/semver.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"
#include "ecosystems/registry_client.hpp"
#include "ecosystems/registry_records.hpp"

namespace quillrake::npm {

using NpmLookupResult = std::expected<ecosystems::VersionLookup, core::CoreError>;
// (position in the list given to lookup_npm_packages, its result).
using NpmLookupEntry = std::pair<std::size_t, NpmLookupResult>;

// The Accept header values: the abbreviated install document carries everything but `time`, which
// only the complete document has.
inline constexpr std::string_view kNpmAbbreviatedAccept =
    "application/vnd.npm.install-v1+json; q=1.0, application/json; q=0.8, */*";
inline constexpr std::string_view kNpmFullAccept = "application/json";

// One per owner and run, shared by all its lookups.
class NpmClient : public ecosystems::RegistryClient {
 public:
  using RegistryClient::RegistryClient;
};

// `base` is the registry (by default "https://registry.npmjs.org"). Cannot fail.
NpmClient new_npm_client(std::string_view base, core::MetadataClient metadata);

// Whether `name` is a name the npm registry can hold: "name" or "@scope/name", each part made of
// the characters that stay as they are in a URL component (ASCII letters, digits, and - _ . ! ~ * '
// ( )), at most 214 characters, not starting with "." or "_". Upper-case letters are allowed: old
// packages have them.
bool is_valid_npm_package_name(std::string_view name);

// A scoped name has its first "/" written as "%2F" ("@types/node" -> "@types%2Fnode"); any other
// name is returned unchanged.
std::string escape_npm_name(std::string_view name);

// The version keys that parse as npm versions, ascending; the others are dropped.
std::vector<core::SemVer> npm_versions_sorted(std::span<const std::string> keys);

// The candidate with the greatest publish time (texts compared byte by byte; on equal times the
// higher version), in canonical text. Without any publish time: the greatest candidate; without
// candidates: nothing.
std::optional<std::string> newest_npm_version(const ecosystems::NpmPackageInfo& info,
                                              std::span<const core::SemVer> candidates);

// Never fails as a whole: every failure is the declaration's RegistryLookup error, whose package is
// the declaration's `name`.
//  - A name that is not a valid npm package name fails without a request.
//  - Otherwise "{base}/{escaped name}", fetched and decoded by fetch_registry_record. "newest" asks
//    for the complete document (it needs `time`); every other level for the abbreviated one.
//  - "latest" with a current that is not a pre-release selects dist-tags.latest as sent.
// The declaration is read, not copied: it must outlive the lookup.
core::async::Task<NpmLookupResult> lookup_npm_versions(NpmClient client,
                                                       const ecosystems::DependencyDeclaration& declaration,
                                                       core::TargetLevel level);

// Starts one lookup per declaration, all at once, and returns one entry per declaration in input
// order. The declarations must outlive the lookups.
core::async::Task<std::vector<NpmLookupEntry>> lookup_npm_packages(
    NpmClient client, std::vector<const ecosystems::DependencyDeclaration*> declarations,
    core::TargetLevel level);

}  // namespace quillrake::npm
