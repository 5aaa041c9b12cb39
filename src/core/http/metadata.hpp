// The shared fetcher of registry and release-index documents: it bounds the requests in flight
// and the size of each answer, lets concurrent fetches of one document share one request, and
// keeps finished documents (within a byte budget) and failures for the rest of the run.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/async/task.hpp"
#include "core/error.hpp"
#include "core/http/client.hpp"

namespace quillrake::core {

// The identity of one fetch. Header names are lower-cased and the pairs sorted by name, then
// value, both as bytes. The label a caller passes is not part of it; the redirect scope is, so that
// a fetch kept to its site never shares the answer of one that was not.
struct MetadataKey {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t max_bytes = 0;
  RedirectScope redirect_scope = RedirectScope::AnyHost;

  static MetadataKey make(std::string url, const HeaderList& headers, std::uint64_t max_bytes,
                          RedirectScope redirect_scope = RedirectScope::AnyHost);
  friend bool operator==(const MetadataKey&, const MetadataKey&) = default;
};

struct MetadataKeyHash {
  std::size_t operator()(const MetadataKey& key) const noexcept;
};

// An immutable body, shared by every waiter and by the table without copying.
using SharedBytes = std::shared_ptr<const std::string>;

inline constexpr std::size_t kMetadataPermits = 10;
inline constexpr std::size_t kMetadataMaxEntries = 512;
inline constexpr std::uint64_t kMetadataRetainedCap = 64ull * 1024 * 1024;
// The limit for registry and release-index documents; archives for integrity values use 50 MiB.
inline constexpr std::uint64_t kMetadataDocumentLimit = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kArchiveLimit = 50ull * 1024 * 1024;

namespace detail {
struct MetadataState;
}

// A cheaply copyable shared handle; every copy uses the same client, permits, table and budget.
class MetadataClient {
 public:
  const HttpClient& client() const;
  // Observations for tests and logs.
  std::size_t entry_count() const;
  std::uint64_t retained_bytes() const;
  std::size_t available_permits() const;

 private:
  friend MetadataClient new_metadata_client(HttpClient client);
  friend async::Task<std::expected<SharedBytes, CoreError>> fetch_shared_metadata(MetadataClient, std::string,
                                                                                  std::string, HeaderList,
                                                                                  std::uint64_t,
                                                                                  RedirectScope);
  explicit MetadataClient(std::shared_ptr<detail::MetadataState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::MetadataState> state_;
};

MetadataClient new_metadata_client(HttpClient client);
MetadataClient new_metadata_client_no_redirects();
MetadataClient new_metadata_client_follow_redirects();

// The body, or RegistryLookup {label, failure text}. Failures are kept too: a later fetch of the
// same key in the run fails the same way without a request. `redirect_scope` as in HttpRequest.
async::Task<std::expected<SharedBytes, CoreError>> fetch_shared_metadata(
    MetadataClient client, std::string url, std::string label, HeaderList headers, std::uint64_t max_bytes,
    RedirectScope redirect_scope = RedirectScope::AnyHost);

// Decoding of a fetched body into T, found in this order:
//   - a function `decode_json_body(std::string_view, std::type_identity<T>)` found by argument-
//     dependent lookup, returning std::expected<T, std::string> (strict record readers);
//   - T = nlohmann::json: the parsed document;
//   - otherwise nlohmann's `get<T>()` over the parsed document.
// The error text is the JSON reader's message.
template <class T>
[[nodiscard]] std::expected<T, std::string> decode_json(std::string_view body) {
  if constexpr (requires { decode_json_body(body, std::type_identity<T>{}); }) {
    return decode_json_body(body, std::type_identity<T>{});
  } else {
    try {
      nlohmann::json doc = nlohmann::json::parse(body.begin(), body.end());
      if constexpr (std::is_same_v<T, nlohmann::json>) {
        return doc;
      } else {
        return doc.get<T>();
      }
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }
}

// fetch_shared_metadata, then decoding; a decoding failure is RegistryLookup {label,
// "failed to parse response: {reader's message}"}.
template <class T>
async::Task<std::expected<T, CoreError>> fetch_json(MetadataClient client, std::string url, std::string label,
                                                    HeaderList headers, std::uint64_t max_bytes) {
  std::expected<SharedBytes, CoreError> body =
      co_await fetch_shared_metadata(std::move(client), std::move(url), label, std::move(headers), max_bytes);
  if (!body) co_return std::unexpected(body.error());
  std::expected<T, std::string> decoded = decode_json<T>(**body);
  if (!decoded) {
    co_return std::unexpected(
        CoreError::registry_lookup(std::move(label), "failed to parse response: " + decoded.error()));
  }
  co_return std::move(*decoded);
}

}  // namespace quillrake::core
