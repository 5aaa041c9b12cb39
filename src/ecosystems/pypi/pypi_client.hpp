// The PyPI client: one project's JSON document, read through the run's shared metadata fetcher,
// and the version each target level selects among its releases.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/error.hpp"
#include "core/http/metadata.hpp"
#include "core/pep440.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"
#include "ecosystems/registry_client.hpp"
#include "ecosystems/registry_records.hpp"

namespace quillrake::pypi {

using PypiLookupResult = std::expected<ecosystems::VersionLookup, core::CoreError>;
using PypiReleases = decltype(ecosystems::PyPiResponse::releases);

// One per run, shared by all its lookups.
class PypiClient : public ecosystems::RegistryClient {
 public:
  using RegistryClient::RegistryClient;
};

// `base` is PyPI's JSON API base (by default "https://pypi.org/pypi"). Cannot fail.
PypiClient new_pypi_client(std::string_view base, core::MetadataClient metadata);

// Never fails as a whole: every failure is the declaration's RegistryLookup error, whose package is
// the declaration's `name`.
//  - A name that is not a valid Python project name (ASCII letters, digits, "-", "_" and ".",
//    beginning and ending with a letter or digit) fails without a request.
//  - Otherwise "{base}/{project}/json" (the name lower-cased, "_" turned into "-"), fetched and
//    decoded by fetch_registry_record.
//  - latest is the document's info.version; selected follows the target level (see the helpers).
core::async::Task<PypiLookupResult> lookup_pypi_versions(PypiClient client,
                                                         ecosystems::DependencyDeclaration declaration,
                                                         core::TargetLevel level);
// The same, reading the declaration where the caller keeps it (it must outlive the task): a requirement
// of many megabytes is not copied into each lookup.
core::async::Task<PypiLookupResult> lookup_pypi_versions(PypiClient client,
                                                         const ecosystems::DependencyDeclaration* declaration,
                                                         core::TargetLevel level);

// Only such a name is put into a request URL, so a manifest cannot steer the request to another
// path, query or host.
bool is_valid_project_name(std::string_view name);
// The project name as it is written into the URL: lower-cased, every "_" turned into "-".
std::string pypi_url_name(std::string_view name);

// At least one file of the release is not yanked (a release without files has none).
bool has_unyanked_file(const std::vector<ecosystems::PyPiFile>& files);
// The versions of the releases that count: an unyanked file and a key that reads as PEP 440.
// Unsorted.
std::vector<core::Pep440Version> collect_pypi_release_versions(const PypiReleases& releases);

struct TimedRelease {
  core::Pep440Version version;
  // The greatest upload time of all the release's files, yanked ones included, compared as bytes.
  std::string upload_time;
};
// The version and upload time of a release that counts; nothing for one that does not.
std::optional<TimedRelease> release_upload_time(std::string_view key,
                                                const std::vector<ecosystems::PyPiFile>& files);
// The release that counts with the greatest upload time, starting from `kept`; of two with equal
// times the later one in the walk wins.
std::optional<TimedRelease> fold_newest_release(const PypiReleases& releases,
                                                std::optional<TimedRelease> kept = std::nullopt);

// latest = info.version as sent. selected: for "latest" with a current that is not a pre-release,
// the registry's latest; for "newest", the most recently uploaded release in canonical form;
// otherwise the common selection rule over the sorted releases with the registry's latest as the
// fallback, `current` read in `grammar` (PEP 508's or Poetry's). The registry's latest is info.version when
// that is a release that counts (unyanked and listed), else the highest such release, a final one before any
// pre-release. Where info.version is offered it must read as a PEP 440 version: one written with other
// characters (blanks, a leading "v") is offered in canonical form, one that does not read is not offered.
ecosystems::VersionLookup choose_pypi_versions(
    const ecosystems::PyPiResponse& response, std::string_view current, core::TargetLevel level,
    core::RequirementGrammar grammar = core::RequirementGrammar::Pep440);

}  // namespace quillrake::pypi
