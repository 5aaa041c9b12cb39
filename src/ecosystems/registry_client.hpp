// The shape the package-registry clients (Cargo, PyPI, npm) share: one cheap handle on the
// configured base, the run's shared metadata fetcher and the client's own permits, and one way every
// lookup starts (check the name, take a permit, fetch, decode).
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/async/semaphore.hpp"
#include "core/async/task.hpp"
#include "core/error.hpp"
#include "core/http/metadata.hpp"
#include "ecosystems/registry.hpp"
#include "ecosystems/registry_records.hpp"

namespace quillrake::ecosystems {

// One per registry and run, shared by all its lookups. Copies share the fetcher, the permits and
// the base.
class RegistryClient {
 public:
  // Every trailing "/" of `base` is dropped; the client has kRegistryPermits permits.
  RegistryClient(std::string_view base, core::MetadataClient metadata);

  // The configured base without trailing "/".
  const std::string& base() const { return state_->base; }
  const core::MetadataClient& metadata() const { return state_->metadata; }
  // Permits of this client not held by a lookup.
  std::size_t available_permits() const { return state_->permits.available(); }
  // co_await yields a permit, held until it is released or destroyed.
  core::async::Semaphore::AcquireAwaiter acquire_permit() const { return state_->permits.acquire(); }

 private:
  struct State {
    State(core::MetadataClient m, std::string b) : metadata(std::move(m)), base(std::move(b)) {}
    core::MetadataClient metadata;
    core::async::Semaphore permits{kRegistryPermits};
    std::string base;
  };
  std::shared_ptr<State> state_;
};

// What a registry accepts as a name, and where it keeps a name's document.
struct RegistryNaming {
  std::string_view kind;  // "crate name": "invalid crate name: ..."
  std::string_view rule;  // the names accepted, in words, shown after a refused one
  bool (*accepts)(std::string_view name);
  // The document's path under "{base}/", for an accepted name.
  std::string (*document_path)(std::string_view name);
};

// The start of every lookup. The name comes from a manifest: anything the naming does not accept
// could change the request's path or query, so it fails without a request (invalid_name_error). Otherwise one
// permit is held while "{base}/{document path}" is read through the shared fetcher (32 MiB at most) with the
// reader `Decode`, and `log_request(url)` tells of the request once the permit is held. The record
// is kept for the run (core::fetch_record): every later lookup of the same document shares it
// without a request. Every other failure is a RegistryLookup error of `package` (the declaration's name).
template <auto Decode, class LogRequest>
core::async::Task<std::expected<core::SharedRecord<core::RecordOf<Decode>>, core::CoreError>>
fetch_registry_record(RegistryClient client, RegistryNaming naming, std::string package, std::string name,
                      core::HeaderList headers, LogRequest log_request) {
  if (!naming.accepts(name)) co_return std::unexpected(invalid_name_error(naming.kind, naming.rule, name));
  core::async::Semaphore::Permit permit = co_await client.acquire_permit();
  std::string url = client.base() + "/" + naming.document_path(name);
  log_request(url);
  std::expected<core::SharedRecord<core::RecordOf<Decode>>, core::CoreError> record =
      co_await core::fetch_record<Decode>(client.metadata(), std::move(url), std::move(package),
                                          std::move(headers), kRegistryResponseLimit);
  co_return record;
}

}  // namespace quillrake::ecosystems
