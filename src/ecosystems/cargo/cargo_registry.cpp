/*
 * Builds a registry handle over shared state and resolves one declaration against the crate's
 * published versions. A lookup answers a path dependency locally and rejects a name unfit for a
 * URL. Otherwise it holds one of the ten permits while it fetches and decodes the list, and
 * releases it before choosing versions from the candidates.
 */
#include "ecosystems/cargo/cargo_registry.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/semver.hpp"
#include "core/text.hpp"
#include "ecosystems/registry.hpp"
#include "ecosystems/registry_records.hpp"

namespace quillrake::cargo {

namespace log = core::log;
using core::CoreError;
using core::debug_optional;
using ecosystems::kCargoRegistryTarget;
using ecosystems::VersionLookup;

CargoRegistryClient new_cargo_registry_client(std::string_view base, core::MetadataClient metadata) {
  return CargoRegistryClient(std::make_shared<CargoRegistryClient::State>(
      std::move(metadata), ecosystems::trim_trailing_slashes(base)));
}

core::async::Task<CrateLookupResult> lookup_crate_versions(CargoRegistryClient client,
                                                           ecosystems::DependencyDeclaration declaration,
                                                           core::TargetLevel level) {
  if (declaration.path_version) {
    // The local crate's version is written into this manifest: an empty or malformed one is
    // reported, never written.
    if (!core::parse_semver(*declaration.path_version)) {
      co_return std::unexpected(CoreError::registry_lookup(
          declaration.name, "the local crate's version is not a semantic version: " +
                                core::debug_quote(*declaration.path_version)));
    }
    co_return VersionLookup{.latest = declaration.path_version, .selected = declaration.path_version};
  }
  const std::string crate = declaration.lookup_name();
  // The name comes from a manifest: anything but a crate name could change the request's path or
  // query, so it never reaches a URL.
  if (!is_valid_crate_name(crate)) {
    co_return std::unexpected(CoreError::registry_lookup(
        declaration.name, "not a valid crate name: " + core::debug_quote(crate) +
                              " (only ASCII letters, digits, `-` and `_`, at most 64 characters)"));
  }

  // The client copy in the coroutine frame owns a share of the state, so this reference stays
  // valid across every suspension below.
  CargoRegistryClient::State& state = *client.state_;
  // Limits requests and decodes in flight to ten across all copies of this client; the permit is
  // taken before the URL is built.
  core::async::Semaphore::Permit permit = co_await state.permits.acquire();
  std::string url = state.base + "/crates/" + crate + "/versions";
  QR_LOG(kCargoRegistryTarget, Debug, "fetching crate versions", log::text("crate_name", crate),
         log::text("url", url));
  core::HeaderList headers;
  std::expected<core::SharedBytes, CoreError> body =
      co_await core::fetch_shared_metadata(state.metadata, std::move(url), declaration.name,
                                           std::move(headers), ecosystems::kRegistryResponseLimit);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto response = ecosystems::parse_cargo_versions_response(**body);
  // Released once decoding is done, so the candidate filtering and selection below do not occupy
  // one of the ten slots.
  permit.release();
  // A decode failure is reported under the declaration's name, not under the crate that was
  // requested.
  if (!response)
    co_return std::unexpected(ecosystems::response_parse_error(declaration.name, response.error()));

  CrateCandidates candidates = crate_candidates(response->versions);
  QR_LOG(kCargoRegistryTarget, Trace, "fetched version list", log::text("crate_name", crate),
         log::num("total", candidates.total), log::num("yanked", candidates.yanked),
         log::num("available", candidates.versions.size()));
  VersionLookup lookup = choose_crate_versions(response->versions, candidates, declaration.current, level);
  QR_LOG(kCargoRegistryTarget, Debug, "resolved version", log::text("crate_name", crate),
         log::text("current", declaration.current), log::raw("selected", debug_optional(lookup.selected)),
         log::display("target", core::display_target_level(level)));
  co_return lookup;
}

}  // namespace quillrake::cargo
