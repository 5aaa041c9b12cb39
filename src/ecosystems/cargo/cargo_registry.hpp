// The Cargo registry client: the published versions of one crate, read through the run's shared
// metadata fetcher, and the version each target level selects among them.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/async/semaphore.hpp"
#include "core/async/task.hpp"
#include "core/error.hpp"
#include "core/http/metadata.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"
#include "ecosystems/cargo/crate_versions.hpp"

namespace quillrake::cargo {

using CrateLookupResult = std::expected<ecosystems::VersionLookup, core::CoreError>;

// One per run, shared by all its lookups. A cheap handle: copies share the fetcher, the permits
// and the base.
class CargoRegistryClient {
 public:
  // The configured base without trailing "/".
  const std::string& base() const { return state_->base; }
  const core::MetadataClient& metadata() const { return state_->metadata; }
  // Permits of this client not held by a lookup (of 10).
  std::size_t available_permits() const { return state_->permits.available(); }

 private:
  struct State {
    State(core::MetadataClient m, std::string b) : metadata(std::move(m)), base(std::move(b)) {}
    core::MetadataClient metadata;
    core::async::Semaphore permits{10};
    std::string base;
  };
  friend CargoRegistryClient new_cargo_registry_client(std::string_view base, core::MetadataClient metadata);
  friend core::async::Task<CrateLookupResult> lookup_crate_versions(
      CargoRegistryClient client, ecosystems::DependencyDeclaration declaration, core::TargetLevel level);
  explicit CargoRegistryClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// `base` is the registry's web API base (by default "https://crates.io/api/v1"). Cannot fail.
CargoRegistryClient new_cargo_registry_client(std::string_view base, core::MetadataClient metadata);

// Never fails as a whole: every failure is the declaration's RegistryLookup error, whose package is
// the declaration's `name`.
//  - A path dependency is answered from its `path_version`, without a request.
//  - The crate asked for is the declaration's lookup_name() (the `package` of a renamed
//    dependency); a name that is not a valid crate name fails without a request.
//  - Otherwise "{base}/crates/{crate}/versions" through the shared fetcher (32 MiB at most), with
//    one of the client's permits held from the request to the end of decoding.
core::async::Task<CrateLookupResult> lookup_crate_versions(CargoRegistryClient client,
                                                           ecosystems::DependencyDeclaration declaration,
                                                           core::TargetLevel level);

}  // namespace quillrake::cargo
