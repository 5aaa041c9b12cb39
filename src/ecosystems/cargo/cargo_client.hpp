// The Cargo registry client: the published versions of one crate, read through the run's shared
// metadata fetcher, and the version each target level selects among them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/error.hpp"
#include "core/http/metadata.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"
#include "ecosystems/cargo/crate_versions.hpp"
#include "ecosystems/registry_client.hpp"

namespace quillrake::cargo {

using CargoLookupResult = std::expected<ecosystems::VersionLookup, core::CoreError>;

// One per run, shared by all its lookups.
class CargoClient : public ecosystems::RegistryClient {
 public:
  using RegistryClient::RegistryClient;
};

// `base` is the registry's web API base (by default "https://crates.io/api/v1"). Cannot fail.
CargoClient new_cargo_client(std::string_view base, core::MetadataClient metadata);

// Never fails as a whole: every failure is the declaration's RegistryLookup error, whose package is
// the declaration's `name`.
//  - A path dependency is answered from its `path_version`, without a request.
//  - The crate asked for is the declaration's lookup_name() (the `package` of a renamed
//    dependency); a name that is not a valid crate name fails without a request.
//  - Otherwise "{base}/crates/{crate}/versions", fetched and decoded by fetch_registry_record.
core::async::Task<CargoLookupResult> lookup_crate_versions(CargoClient client,
                                                           ecosystems::DependencyDeclaration declaration,
                                                           core::TargetLevel level);
// The same, reading the declaration where the caller keeps it (it must outlive the task): a requirement
// of many megabytes is not copied into each lookup.
core::async::Task<CargoLookupResult> lookup_crate_versions(
    CargoClient client, const ecosystems::DependencyDeclaration* declaration, core::TargetLevel level);

}  // namespace quillrake::cargo
