// The shared fetcher of registry and release-index documents: it bounds the requests in flight
// and the size of each answer, lets concurrent fetches of one document share one request, and
// keeps finished documents (within a byte budget) and failures for the rest of the run. What a
// registry client decodes from a document is kept for the run too, whatever the document weighed.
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
#include "core/json/decode.hpp"
#include "core/json/document.hpp"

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

class MetadataClient;

namespace detail {
struct MetadataState;

// A decoded record with its type erased, or the failure's detail text.
using RecordOutcome = std::expected<std::shared_ptr<const void>, std::string>;
using RecordDecoder = RecordOutcome (*)(std::string_view body);

// fetch_record without the record's type; `decode` is also the record's identity beside the fetch's key.
async::Task<std::expected<std::shared_ptr<const void>, CoreError>> fetch_shared_record(
    MetadataClient client, std::string url, std::string label, HeaderList headers, std::uint64_t max_bytes,
    RecordDecoder decode);
}  // namespace detail

// A cheaply copyable shared handle; every copy uses the same client, permits, table and budget.
class MetadataClient {
 public:
  const HttpClient& client() const;
  // Observations for tests and logs.
  std::size_t entry_count() const;
  std::size_t record_count() const;
  std::uint64_t retained_bytes() const;
  std::size_t available_permits() const;

 private:
  friend MetadataClient new_metadata_client(HttpClient client);
  friend async::Task<std::expected<SharedBytes, CoreError>> fetch_shared_metadata(MetadataClient, std::string,
                                                                                  std::string, HeaderList,
                                                                                  std::uint64_t,
                                                                                  RedirectScope);
  friend async::Task<std::expected<std::shared_ptr<const void>, CoreError>> detail::fetch_shared_record(
      MetadataClient, std::string, std::string, HeaderList, std::uint64_t, detail::RecordDecoder);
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
std::expected<T, std::string> decode_json(std::string_view body) {
  if constexpr (requires { decode_json_body(body, std::type_identity<T>{}); }) {
    return decode_json_body(body, std::type_identity<T>{});
  } else {
    try {
      nlohmann::json doc = nlohmann::json::parse(body.begin(), body.end());
      if (auto trailing = json::trailing_nul(body)) return std::unexpected(std::move(*trailing));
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

// A record decoded from a fetched document, shared by every caller that reads that document the
// same way.
template <class Record>
using SharedRecord = std::shared_ptr<const Record>;

// The record a reader `Decode` (body -> json::Decoded<Record>) yields.
template <auto Decode>
using RecordOf = typename std::invoke_result_t<decltype(Decode), std::string_view>::value_type;

namespace detail {

template <auto Decode>
RecordOutcome decode_erased(std::string_view body) {
  json::Decoded<RecordOf<Decode>> decoded = Decode(body);
  if (!decoded) return std::unexpected("failed to parse response: " + decoded.error().display());
  return std::shared_ptr<const void>(std::make_shared<const RecordOf<Decode>>(std::move(*decoded)));
}

}  // namespace detail

// fetch_shared_metadata, then `Decode` (a strict reader: body -> json::Decoded<Record>); the record
// is kept for the rest of the run under the fetch's key and the reader. The body budget bounds only
// raw bodies, and a large document would otherwise be requested again by every later lookup: this
// way a document is requested and decoded once per run whatever its size, and the memory kept is
// the records'. Concurrent callers share one fetch and one decoding. Failures are kept the same way:
// the fetch's text, or "failed to parse response: {reader's message}", each caller's label as the
// RegistryLookup's package.
template <auto Decode>
async::Task<std::expected<SharedRecord<RecordOf<Decode>>, CoreError>> fetch_record(
    MetadataClient client, std::string url, std::string label, HeaderList headers, std::uint64_t max_bytes) {
  std::expected<std::shared_ptr<const void>, CoreError> erased =
      co_await detail::fetch_shared_record(std::move(client), std::move(url), std::move(label),
                                           std::move(headers), max_bytes, &detail::decode_erased<Decode>);
  if (!erased) co_return std::unexpected(std::move(erased.error()));
  co_return std::static_pointer_cast<const RecordOf<Decode>>(std::move(*erased));
}

}  // namespace quillrake::core
