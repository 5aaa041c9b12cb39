#include "core/http/metadata.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "core/ascii.hpp"
#include "core/async/semaphore.hpp"
#include "core/async/shared_task.hpp"

namespace quillrake::core {

namespace {

struct FetchedBody {
  SharedBytes body;
  bool retained = false;
};
// A failure is its text; every waiter names it with its own label.
using FetchOutcome = std::expected<FetchedBody, std::string>;

struct Entry {
  async::SharedTask<FetchOutcome> fetch;
  std::uint64_t id = 0;
};

// One document read one way: the fetch's key and the reader that decoded it.
struct RecordKey {
  MetadataKey fetch;
  detail::RecordDecoder decode = nullptr;
  friend bool operator==(const RecordKey&, const RecordKey&) = default;
};

struct RecordKeyHash {
  // Two readers of one document are rare enough to share a bucket.
  std::size_t operator()(const RecordKey& key) const noexcept { return MetadataKeyHash{}(key.fetch); }
};

}  // namespace

namespace detail {

struct MetadataState {
  explicit MetadataState(HttpClient c) : client(std::move(c)), permits(kMetadataPermits) {}

  HttpClient client;
  async::Semaphore permits;
  std::atomic<std::uint64_t> retained_bytes{0};
  std::mutex mutex;
  std::unordered_map<MetadataKey, Entry, MetadataKeyHash> entries;
  std::atomic<std::uint64_t> next_entry_id{0};
  // Never removed and not bounded by count: each holds the small record a reader kept of a
  // document, not its body.
  std::unordered_map<RecordKey, async::SharedTask<RecordOutcome>, RecordKeyHash> records;
};

}  // namespace detail

namespace {

// Adds `n` to the budget unless that would pass the cap; the counter never goes down in a run.
bool reserve_retained(std::atomic<std::uint64_t>& counter, std::uint64_t n) {
  std::uint64_t current = counter.load();
  for (;;) {
    if (n > kMetadataRetainedCap || current > kMetadataRetainedCap - n) return false;
    if (counter.compare_exchange_weak(current, current + n)) return true;
  }
}

async::Task<FetchOutcome> fetch_limited_body(std::shared_ptr<detail::MetadataState> state, std::string url,
                                             HeaderList headers, std::uint64_t max_bytes,
                                             RedirectScope redirect_scope, bool eligible) {
  // The permit is held until the whole body has been read.
  async::Semaphore::Permit permit = co_await state->permits.acquire();
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.max_body_bytes = max_bytes;
  request.fail_on_error_status = true;
  request.redirect_scope = redirect_scope;
  std::expected<HttpResponse, HttpError> response = co_await state->client.get(std::move(request));
  permit.release();
  if (!response) co_return std::unexpected(std::move(response.error().message));
  auto body = std::make_shared<const std::string>(std::move(response->body));
  bool retained = eligible && reserve_retained(state->retained_bytes, body->size());
  co_return FetchedBody{std::move(body), retained};
}

}  // namespace

MetadataKey MetadataKey::make(std::string url, const HeaderList& headers, std::uint64_t max_bytes,
                              RedirectScope redirect_scope) {
  MetadataKey key;
  key.url = std::move(url);
  key.headers.reserve(headers.size());
  for (const auto& [name, value] : headers) key.headers.emplace_back(ascii_lower(name), value);
  std::sort(key.headers.begin(), key.headers.end());
  key.max_bytes = max_bytes;
  key.redirect_scope = redirect_scope;
  return key;
}

std::size_t MetadataKeyHash::operator()(const MetadataKey& key) const noexcept {
  std::hash<std::string> h;
  std::size_t seed = h(key.url);
  auto mix = [&seed](std::size_t v) { seed ^= v + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  for (const auto& [name, value] : key.headers) {
    mix(h(name));
    mix(h(value));
  }
  mix(std::hash<std::uint64_t>{}(key.max_bytes));
  mix(static_cast<std::size_t>(key.redirect_scope));
  return seed;
}

const HttpClient& MetadataClient::client() const {
  return state_->client;
}

std::size_t MetadataClient::entry_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

std::size_t MetadataClient::record_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->records.size();
}

std::uint64_t MetadataClient::retained_bytes() const {
  return state_->retained_bytes.load();
}

std::size_t MetadataClient::available_permits() const {
  return state_->permits.available();
}

MetadataClient new_metadata_client(HttpClient client) {
  return MetadataClient(std::make_shared<detail::MetadataState>(std::move(client)));
}

MetadataClient new_metadata_client_no_redirects() {
  return new_metadata_client(build_client(RedirectPolicy::None));
}

MetadataClient new_metadata_client_follow_redirects() {
  return new_metadata_client(build_client(RedirectPolicy::Follow));
}

async::Task<std::expected<SharedBytes, CoreError>> fetch_shared_metadata(MetadataClient client,
                                                                         std::string url, std::string label,
                                                                         HeaderList headers,
                                                                         std::uint64_t max_bytes,
                                                                         RedirectScope redirect_scope) {
  std::shared_ptr<detail::MetadataState> state = client.state_;
  MetadataKey key = MetadataKey::make(url, headers, max_bytes, redirect_scope);
  async::SharedTask<FetchOutcome> fetch;
  std::uint64_t id = 0;
  {
    // Held only for the lookup and the insert, never across a wait, so no other fetch can
    // insert the same key in between.
    std::lock_guard lock(state->mutex);
    auto found = state->entries.find(key);
    if (found != state->entries.end()) {
      fetch = found->second.fetch;
      id = found->second.id;
    } else {
      id = state->next_entry_id.fetch_add(1);
      bool eligible = state->entries.size() < kMetadataMaxEntries;
      fetch = async::SharedTask<FetchOutcome>(
          fetch_limited_body(state, std::move(url), std::move(headers), max_bytes, redirect_scope, eligible));
      if (eligible) state->entries.emplace(key, Entry{fetch, id});
    }
  }
  FetchOutcome outcome = co_await fetch;
  if (!outcome)
    co_return std::unexpected(CoreError::registry_lookup(std::move(label), std::move(outcome.error())));
  if (!outcome->retained) {
    // Only this fetch's own entry goes: a newer one for the same key stays.
    std::lock_guard lock(state->mutex);
    auto found = state->entries.find(key);
    if (found != state->entries.end() && found->second.id == id) state->entries.erase(found);
  }
  co_return std::move(outcome->body);
}

namespace detail {

namespace {

async::Task<RecordOutcome> fetch_and_decode(MetadataClient client, std::string url, std::string label,
                                            HeaderList headers, std::uint64_t max_bytes,
                                            RecordDecoder decode) {
  std::expected<SharedBytes, CoreError> body = co_await fetch_shared_metadata(
      std::move(client), std::move(url), std::move(label), std::move(headers), max_bytes);
  if (!body) co_return std::unexpected(body.error().detail());
  co_return decode(**body);
}

}  // namespace

async::Task<std::expected<std::shared_ptr<const void>, CoreError>> fetch_shared_record(
    MetadataClient client, std::string url, std::string label, HeaderList headers, std::uint64_t max_bytes,
    RecordDecoder decode) {
  std::shared_ptr<MetadataState> state = client.state_;
  RecordKey key{MetadataKey::make(url, headers, max_bytes), decode};
  async::SharedTask<RecordOutcome> read;
  {
    // As for the bodies: the lock covers only the lookup and the insert, so the first caller's
    // entry is the one every later caller of the run awaits.
    std::lock_guard lock(state->mutex);
    auto [found, inserted] = state->records.try_emplace(std::move(key));
    if (inserted) {
      found->second = async::SharedTask<RecordOutcome>(
          fetch_and_decode(client, std::move(url), label, std::move(headers), max_bytes, decode));
    }
    read = found->second;
  }
  RecordOutcome outcome = co_await read;
  if (!outcome)
    co_return std::unexpected(CoreError::registry_lookup(std::move(label), std::move(outcome.error())));
  co_return std::move(*outcome);
}

}  // namespace detail

}  // namespace quillrake::core
