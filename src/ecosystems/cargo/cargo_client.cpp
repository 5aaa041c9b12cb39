/*
 * Answers a Cargo declaration with a latest and a selected version. A path dependency is answered
 * from its local version. Any other crate's version list is fetched through fetch_registry_record
 * with kCrateNaming, filtered by crate_candidates and chosen by choose_crate_versions. The
 * by-value overload only keeps the declaration alive and hands it to the pointer overload, which
 * does all the work.
 */
#include "ecosystems/cargo/cargo_client.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/semver.hpp"
#include "core/text.hpp"
#include "ecosystems/registry.hpp"

namespace quillrake::cargo {

namespace log = core::log;
using core::CoreError;
using core::debug_optional;
using ecosystems::kCargoRegistryTarget;
using ecosystems::VersionLookup;

namespace {

// Builds the registry-relative path of a crate's version list, e.g. "serde" gives
// "crates/serde/versions"; it adds no leading slash and checks nothing itself.
std::string crate_versions_path(std::string_view crate) {
  return "crates/" + std::string(crate) + "/versions";
}

// Hands the shared fetch what it needs to name a crate: the noun, the text of the rule, the name
// check and the path builder above.
constexpr ecosystems::RegistryNaming kCrateNaming{
    "crate name", "only ASCII letters, digits, `-` and `_`, at most 64 characters", is_valid_crate_name,
    crate_versions_path};

}  // namespace

CargoClient new_cargo_client(std::string_view base, core::MetadataClient metadata) {
  return CargoClient(base, std::move(metadata));
}

core::async::Task<CargoLookupResult> lookup_crate_versions(CargoClient client,
                                                           ecosystems::DependencyDeclaration declaration,
                                                           core::TargetLevel level) {
  // The copy lives in this coroutine's frame, and the inner task is awaited before returning, so
  // the pointer stays valid for as long as it is read.
  auto lookup = lookup_crate_versions(std::move(client), &declaration, level);
  co_return co_await lookup;
}

core::async::Task<CargoLookupResult> lookup_crate_versions(CargoClient client,
                                                           const ecosystems::DependencyDeclaration* read,
                                                           core::TargetLevel level) {
  const ecosystems::DependencyDeclaration& declaration = *read;
  if (declaration.path_version) {
    // The local crate's version is written into this manifest: an empty or malformed one is
    // reported, never written.
    if (!core::parse_semver(*declaration.path_version)) {
      co_return std::unexpected(CoreError::registry_lookup(
          declaration.name, "the local crate's version is not a semantic version: " +
                                core::quote_shown(*declaration.path_version)));
    }
    co_return VersionLookup{.latest = declaration.path_version, .selected = declaration.path_version};
  }
  // The registry name, which differs from `name` for a renamed dependency; the errors built here
  // and passed below still report `name`.
  const std::string crate = declaration.lookup_name();
  auto log_request = [&](const std::string& url) {
    QR_LOG(kCargoRegistryTarget, Debug, "fetching crate versions", log::text("crate_name", crate),
           log::text("url", url));
  };
  core::HeaderList headers;
  std::expected<core::SharedRecord<ecosystems::CargoVersionsResponse>, CoreError> record =
      co_await ecosystems::fetch_registry_record<ecosystems::parse_cargo_versions_response>(
          client, kCrateNaming, declaration.name, crate, std::move(headers), log_request);
  if (!record) co_return std::unexpected(std::move(record.error()));
  // The first dereference unwraps the expected, the second the shared record that holds the
  // decoded response.
  const ecosystems::CargoVersionsResponse& response = **record;

  CrateCandidates candidates = crate_candidates(response.versions);
  QR_LOG(kCargoRegistryTarget, Trace, "fetched version list", log::text("crate_name", crate),
         log::num("total", candidates.total), log::num("yanked", candidates.yanked),
         log::num("available", candidates.versions.size()));
  VersionLookup lookup = choose_crate_versions(response.versions, candidates, declaration.current, level);
  QR_LOG(kCargoRegistryTarget, Debug, "resolved version", log::text("crate_name", crate),
         log::text("current", declaration.current), log::raw("selected", debug_optional(lookup.selected)),
         log::display("target", core::display_target_level(level)));
  co_return lookup;
}

}  // namespace quillrake::cargo
