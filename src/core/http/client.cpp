#include "core/http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/ascii.hpp"
#include "core/async/runtime.hpp"
#include "core/error.hpp"
#include "core/http/decoding.hpp"
#include "core/http/site.hpp"
#include "core/http/status.hpp"
#include "core/url.hpp"

namespace quillrake::core {

namespace detail {

struct ClientImpl {
  RedirectPolicy policy = RedirectPolicy::None;
  ClientOptions options;
  ClientEnvironment env;
  // Requests start as copies of this handle, which carries every fixed setting.
  CURL* prototype = nullptr;
  mutable std::mutex prototype_mutex;

  ~ClientImpl() {
    if (prototype != nullptr) curl_easy_cleanup(prototype);
  }
};

}  // namespace detail

namespace {

using async::Clock;
using Result = std::expected<HttpResponse, HttpError>;

// The bodies of answers that are not kept (a redirect's, an error answer's) are read and dropped up
// to this much, so that their connection serves the next request; past it the connection is dropped.
constexpr std::uint64_t kDiscardedBodyCap = 64 * 1024;
// An error answer's body follows its head at once; one that has not come by then costs its
// connection, so that a failure never waits on a stalled body for long.
constexpr Clock::duration kErrorBodyGrace = std::chrono::seconds(1);
// Header blocks larger than this are refused, so a server cannot grow memory through them.
constexpr std::size_t kHeaderBytesCap = 256 * 1024;
constexpr std::string_view kHeadersTooLarge = "response headers exceed size limit";
constexpr std::string_view kConflictingLengths = "response with conflicting Content-Length headers";
constexpr std::string_view kInvalidLength = "response with an invalid Content-Length header";
// A declared length reserves at most this much up front; the rest grows as bytes arrive.
constexpr std::uint64_t kReserveCap = 4 * 1024 * 1024;
// Past this size a body grows in pieces of this size instead of by doubling (see BodyBuffer).
constexpr std::size_t kBodyPiece = 1024 * 1024;

std::string first_env(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

// A header line's text: blanks stripped in front, and the line end too behind.
std::string_view trim_header(std::string_view s) {
  return trim_end(trim_start(s, " \t"), " \t\r\n");
}

// Error texts name no URL: it may carry credentials or tokens in its query.
std::string without(std::string message, std::string_view url) {
  if (url.empty()) return message;
  for (std::size_t pos = message.find(url); pos != std::string::npos; pos = message.find(url, pos)) {
    message.erase(pos, url.size());
  }
  return message;
}

// libcurl names a proxy it cannot use as the variable spells it ("Unsupported proxy syntax in
// '...'"), password included.
std::string with_proxies_redacted(std::string message, const ClientEnvironment& env) {
  for (const std::string* proxy : {&env.https_proxy, &env.http_proxy}) {
    if (proxy->empty()) continue;
    const std::string shown = redact_user_info(*proxy);
    if (shown == *proxy) continue;
    for (std::size_t pos = message.find(*proxy); pos != std::string::npos;
         pos = message.find(*proxy, pos + shown.size())) {
      message.replace(pos, proxy->size(), shown);
    }
  }
  return message;
}

HttpError transport_error(std::string message) {
  return HttpError{HttpError::Kind::Transport, 0, std::move(message)};
}
HttpError too_large() {
  return HttpError{HttpError::Kind::TooLarge, 0, std::string(kSizeLimitMessage)};
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

[[nodiscard]] std::optional<HttpError> check_url_allowed(const detail::ClientImpl& impl,
                                                         const UrlReading& url) {
  if (url.scheme == "https") return std::nullopt;
  if (url.scheme == "http" && impl.options.allow_loopback_http && is_loopback_host(url.host))
    return std::nullopt;
  return transport_error(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
}

// The bytes of a body as they arrive. A string that doubles holds its old and its new buffer at
// once, up to three times the body at the moment it grows; a large compressed document, whose
// size is known only once it is decoded, would pay that every time. Past kBodyPiece the bytes go
// into pieces of that size instead, joined once at the end: at most the body and one copy.
class BodyBuffer {
 public:
  void reserve(std::size_t n) { tail_.reserve(n); }
  std::size_t size() const { return size_; }

  void append(const char* data, std::size_t n) {
    size_ += n;
    while (n > 0) {
      if (tail_.capacity() >= kBodyPiece && tail_.size() == tail_.capacity()) {
        pieces_.push_back(std::move(tail_));
        tail_ = std::string();
        tail_.reserve(kBodyPiece);
      }
      // Below a piece's size the string grows as strings do.
      std::size_t room = tail_.capacity() >= kBodyPiece ? tail_.capacity() - tail_.size() : n;
      std::size_t part = std::min(n, room);
      tail_.append(data, part);
      data += part;
      n -= part;
    }
  }

  std::string take() {
    if (pieces_.empty()) return std::move(tail_);
    // The full pieces and the tail hold the body exactly, before the one copy is made.
    tail_.shrink_to_fit();
    std::string out;
    out.reserve(size_);
    for (std::string& piece : pieces_) {
      out += piece;
      std::string().swap(piece);
    }
    out += tail_;
    pieces_.clear();
    tail_ = std::string();
    return out;
  }

 private:
  std::vector<std::string> pieces_;
  std::string tail_;
  std::size_t size_ = 0;
};

bool valid_header_part(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// One request-response exchange on one easy handle; redirects are separate exchanges.
struct Exchange {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  async::TransferWaiter waiter;
  async::Runtime* runtime = nullptr;
  bool added = false;

  std::uint64_t limit = 0;
  bool fail_on_error_status = false;
  bool follow = false;

  // The header block being read.
  int block_status = 0;
  HeaderList block;
  std::optional<std::uint64_t> content_length;
  std::size_t header_bytes = 0;

  // The final answer, once its header block has ended.
  bool final_seen = false;
  bool redirect = false;
  // An error answer whose failure is decided: its body is only read, until `error_body_until`, to
  // free the connection.
  bool error_answer = false;
  Clock::time_point error_body_until;
  int status = 0;
  HeaderList headers;
  BodyBuffer body;
  std::uint64_t received = 0;  // body bytes as they came, before decoding
  std::uint64_t discarded = 0;
  std::optional<BodyDecoder> decoder;  // of the final answer
  std::optional<HttpError> failure;
  // Decoded bytes: what a small compressed answer can grow into.
  DecodedSink keep = [this](std::string_view decoded) {
    if (decoded.size() > limit - body.size()) {
      failure = too_large();
      return false;
    }
    body.append(decoded.data(), decoded.size());
    return true;
  };

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  ~Exchange() {
    // A task dropped while its transfer runs takes the transfer off the loop.
    if (added && !waiter.finished) runtime->remove_transfer(easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }

  bool end_of_block() {
    if (block_status >= 100 && block_status < 200) return true;  // interim answer: another block follows
    final_seen = true;
    status = block_status;
    headers = std::move(block);
    block.clear();
    bool has_location =
        std::any_of(headers.begin(), headers.end(), [](auto& h) { return h.first == "location"; });
    bool redirect_status = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (follow && redirect_status && has_location) {
      redirect = true;
      return true;
    }
    if (fail_on_error_status && (status < 200 || status > 299)) {
      failure = HttpError{HttpError::Kind::Status, status, "HTTP " + status_text(status)};
      // Stopping here would close the connection: a registry that answers 404 for every unknown
      // name would cost a TLS handshake per lookup. A short body is read to its end instead.
      error_answer = !content_length || *content_length <= kDiscardedBodyCap;
      error_body_until = Clock::now() + kErrorBodyGrace;
      return error_answer;
    }
    if (content_length && *content_length > limit) {
      failure = too_large();
      return false;
    }
    if (content_length) body.reserve(static_cast<std::size_t>(std::min(*content_length, kReserveCap)));
    std::vector<std::string_view> content_encodings;
    std::vector<std::string_view> transfer_encodings;
    for (const auto& [name, value] : headers) {
      if (name == "content-encoding") content_encodings.push_back(value);
      if (name == "transfer-encoding") transfer_encodings.push_back(value);
    }
    decoder.emplace(content_encodings, transfer_encodings);
    return true;
  }

  enum class LengthCheck : std::uint8_t { Ok, Conflicting, Invalid };

  // Two lengths that differ leave no way to tell where the body ends: read by either one, the
  // document would be cut short or run into what follows (RFC 9112, section 6.3). One value said
  // again, in one line or several, is one length. A length is decimal digits and nothing else: a sign,
  // a second number after a blank or any other text is no length, and reading the number at its
  // front would frame the body by a guess (the same section makes it an unrecoverable error).
  LengthCheck add_content_length(std::string_view value) {
    bool any = false;
    for (std::size_t start = 0; start <= value.size();) {
      std::size_t comma = value.find(',', start);
      if (comma == std::string_view::npos) comma = value.size();
      std::string_view item = trim_header(value.substr(start, comma - start));
      start = comma + 1;
      if (item.empty()) continue;  // an empty element of a list is no element
      if (!std::all_of(item.begin(), item.end(), is_digit)) return LengthCheck::Invalid;
      any = true;
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
      if (ec == std::errc::result_out_of_range) n = UINT64_MAX;
      if (content_length && *content_length != n) return LengthCheck::Conflicting;
      content_length = n;
    }
    return any ? LengthCheck::Ok : LengthCheck::Invalid;
  }

  bool on_header_line(std::string_view line) {
    // After the final header block only trailers of a chunked body can come; they are not headers.
    if (final_seen) return true;
    header_bytes += line.size();
    if (header_bytes > kHeaderBytesCap) {
      failure = transport_error(std::string(kHeadersTooLarge));
      return false;
    }
    if (line.starts_with("HTTP/")) {
      block.clear();
      content_length.reset();
      header_bytes = line.size();
      block_status = 0;
      std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view code = line.substr(sp + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), block_status);
      }
      if (block_status == 0) {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        block_status = static_cast<int>(code);
      }
      return true;
    }
    if (trim_header(line).empty()) return end_of_block();
    if ((line.front() == ' ' || line.front() == '\t') && !block.empty()) {
      // A length folded onto a second line is no single number either.
      if (block.back().first == "content-length") {
        failure = transport_error(std::string(kInvalidLength));
        return false;
      }
      block.back().second += ' ';
      block.back().second += trim_header(line);
      return true;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    std::string name = ascii_lower(trim_header(line.substr(0, colon)));
    std::string_view value = trim_header(line.substr(colon + 1));
    if (name == "content-length") {
      LengthCheck check = add_content_length(value);
      if (check != LengthCheck::Ok) {
        failure = transport_error(
            std::string(check == LengthCheck::Conflicting ? kConflictingLengths : kInvalidLength));
        return false;
      }
    }
    block.emplace_back(std::move(name), std::string(value));
    return true;
  }

  // Bytes as received; the limit holds for them too, so a stream that decodes to little or nothing
  // is bounded as well.
  bool on_body(const char* data, std::size_t n) {
    if (redirect || error_answer) {
      discarded += n;
      return discarded <= kDiscardedBodyCap;  // past it, the connection is dropped instead
    }
    received += n;
    if (received > limit) {
      failure = too_large();
      return false;
    }
    std::string_view bytes(data, n);
    if (!decoder) return keep(bytes);
    if (decoder->write(bytes, keep)) return true;
    if (!failure) failure = transport_error(decoder->error());
    return false;
  }

  // Called by libcurl as the transfer goes on, and about once a second while it waits.
  bool keep_going() const { return !error_answer || Clock::now() < error_body_until; }

  // The end of the body: a compressed stream that began must have ended.
  bool on_end() {
    if (redirect || !decoder || decoder->finish()) return true;
    failure = transport_error(decoder->error());
    return false;
  }
};

std::size_t header_callback(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  return ex->on_header_line(std::string_view(data, len)) ? len : 0;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  return ex->on_body(data, len) ? len : 0;
}

int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Exchange*>(user)->keep_going() ? 0 : 1;
}

struct TransferAwaiter {
  Exchange* ex;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const {
    ex->waiter.handle = h;
    ex->runtime = &async::Runtime::current();
    ex->added = true;
    ex->runtime->add_transfer(ex->easy, &ex->waiter);
  }
  void await_resume() const noexcept {}
};

[[nodiscard]] std::optional<HttpError> prepare(const detail::ClientImpl& impl, Exchange& ex,
                                               const std::string& target, const UrlReading& url,
                                               const HeaderList& headers, const HttpRequest& request,
                                               long timeout_ms) {
  {
    std::lock_guard lock(impl.prototype_mutex);
    ex.easy = curl_easy_duphandle(impl.prototype);
  }
  if (ex.easy == nullptr) return transport_error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  ex.limit = request.max_body_bytes;
  ex.fail_on_error_status = request.fail_on_error_status;
  ex.follow = impl.policy == RedirectPolicy::Follow;
  for (const auto& [name, value] : headers) {
    std::string line = name;
    // libcurl drops a header given as "Name:"; "Name;" sends it with an empty value.
    line += value.empty() ? ";" : ": " + value;
    curl_slist* next = curl_slist_append(ex.header_list, line.c_str());
    if (next == nullptr) return transport_error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    ex.header_list = next;
  }
  const std::string& proxy = url.scheme == "https" ? impl.env.https_proxy : impl.env.http_proxy;
  CURL* e = ex.easy;
  bool ok = curl_easy_setopt(e, CURLOPT_URL, target.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, ex.header_list) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_ERRORBUFFER, ex.errbuf.data()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &header_callback) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERDATA, static_cast<void*>(&ex)) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_callback) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEDATA, static_cast<void*>(&ex)) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &progress_callback) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_XFERINFODATA, static_cast<void*>(&ex)) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
            // An empty proxy keeps libcurl from consulting the environment on its own.
            curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK;
  if (!ok) return transport_error(curl_easy_strerror(CURLE_FAILED_INIT));
  return std::nullopt;
}

// Credentials meant for one origin are not handed to another one that a redirect names.
void drop_credentials(HeaderList& headers) {
  std::erase_if(headers, [](const auto& h) {
    std::string name = ascii_lower(h.first);
    return name == "authorization" || name == "proxy-authorization" || name == "cookie";
  });
}

// A text's scheme as RFC 3986 spells one ("ftp:", "javascript:"), in lower case; nothing when it
// begins with none. curl refuses some such URLs outright, and a redirect to one still says where it led.
std::optional<std::string> scheme_of(std::string_view text) {
  constexpr std::size_t kLongestScheme = 40;
  std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon > kLongestScheme || !is_ascii_alpha(text[0]))
    return std::nullopt;
  for (char c : text.substr(0, colon))
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return ascii_lower(text.substr(0, colon));
}

HttpError redirect_to_scheme(const std::string& scheme) {
  return transport_error("redirect to " + scheme + ": URL refused");
}

// Where a redirect may lead, judged in curl's reading of it: https, or plain http when the request
// itself is plain http (the next hop's own check allows only loopback hosts there); no user
// information; and within the site of the request's first URL when the request asks so.
[[nodiscard]] std::expected<UrlReading, HttpError> follow_redirect(const std::string& location,
                                                                   const UrlReading& from,
                                                                   const UrlReading& first,
                                                                   RedirectScope scope) {
  std::optional<UrlReading> next = read_url(location, &from.url);
  if (!next) {
    std::optional<std::string> scheme = scheme_of(location);
    if (scheme && *scheme != "https" && *scheme != "http")
      return std::unexpected(redirect_to_scheme(*scheme));
    return std::unexpected(transport_error(curl_easy_strerror(CURLE_URL_MALFORMAT)));
  }
  if (next->scheme != "https" && next->scheme != "http")
    return std::unexpected(redirect_to_scheme(next->scheme));
  // Plain http is only ever a request's own choice (a local registry): an https answer cannot
  // send us to a local service in the clear and have its answer taken for the registry's.
  if (from.scheme == "https" && next->scheme == "http")
    return std::unexpected(transport_error("redirect from https to plain http refused"));
  if (next->has_user_info)
    return std::unexpected(transport_error("redirect to a URL with user information refused"));
  if (scope == RedirectScope::SameSite && !is_same_site(next->host, first.host))
    return std::unexpected(transport_error(std::string(kOffSiteRedirectMessage)));
  return std::move(*next);
}

// libcurl refuses a header line longer than it buffers (100 KiB), and a trailer line of a chunked
// body longer than 4 KiB, as if memory had run out: both are answers too large, not our memory.
bool is_header_line_over_limit(const Exchange& ex, CURLcode code) {
  std::string_view said(ex.errbuf.data());
  if (code == CURLE_OUT_OF_MEMORY) return !ex.final_seen && said.empty();
  return code == CURLE_RECV_ERROR && said == "Out of memory in chunked-encoding";
}

async::Task<Result> perform_get(std::shared_ptr<const detail::ClientImpl> impl, HttpRequest request) {
  const auto deadline = Clock::now() + impl->options.timeout;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !valid_header_part(name) || !valid_header_part(value) ||
        name.find(':') != std::string::npos) {
      co_return std::unexpected(transport_error("invalid request header"));
    }
  }
  std::optional<UrlReading> url = read_url(request.url);
  if (!url) co_return std::unexpected(transport_error(curl_easy_strerror(CURLE_URL_MALFORMAT)));
  const UrlReading first = *url;
  HeaderList headers = request.headers;
  // The first request goes to the URL exactly as given; redirect targets in curl's resolved form.
  std::string target = request.url;
  for (int hop = 0;; ++hop) {
    if (auto refused = check_url_allowed(*impl, *url)) {
      // Past the first hop only a plain-http loopback request gets here, sent on to plain http
      // elsewhere: a redirect refused like the others, and said so.
      if (hop > 0) co_return std::unexpected(redirect_to_scheme(url->scheme));
      co_return std::unexpected(*refused);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) co_return std::unexpected(transport_error(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));

    Exchange ex;
    if (auto bad = prepare(*impl, ex, target, *url, headers, request, static_cast<long>(left))) {
      co_return std::unexpected(*bad);
    }
    TransferAwaiter transfer{&ex};
    co_await transfer;

    auto code = static_cast<CURLcode>(ex.waiter.code);
    if (ex.failure) co_return std::unexpected(*ex.failure);
    if (ex.redirect) {
      if (hop >= kMaxRedirects) {
        co_return std::unexpected(
            transport_error("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed"));
      }
      std::string location;
      for (const auto& [name, value] : ex.headers) {
        if (name == "location") {
          location = value;
          break;
        }
      }
      std::expected<UrlReading, HttpError> next =
          follow_redirect(location, *url, first, request.redirect_scope);
      if (!next) co_return std::unexpected(std::move(next.error()));
      if (next->scheme != url->scheme || next->host != url->host || next->port != url->port) {
        drop_credentials(headers);
      }
      url = std::move(*next);
      target = url->url;
      continue;
    }
    if (code != CURLE_OK) {
      if (is_header_line_over_limit(ex, code))
        co_return std::unexpected(transport_error(std::string(kHeadersTooLarge)));
      std::string message = ex.errbuf[0] != '\0' ? std::string(ex.errbuf.data()) : curl_easy_strerror(code);
      message = without(without(std::move(message), url->url), request.url);
      message = with_proxies_redacted(std::move(message), impl->env);
      co_return std::unexpected(transport_error(std::move(message)));
    }
    if (!ex.on_end()) co_return std::unexpected(*ex.failure);
    int status = ex.status;
    if (!ex.final_seen) {
      long c = 0;
      curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &c);
      status = static_cast<int>(c);
      if (request.fail_on_error_status && (status < 200 || status > 299)) {
        co_return std::unexpected(HttpError{HttpError::Kind::Status, status, "HTTP " + status_text(status)});
      }
    }
    HttpResponse response;
    response.status = status;
    response.headers = std::move(ex.headers);
    response.body = ex.body.take();
    response.url = target;
    co_return response;
  }
}

template <class V>
void must_set(CURL* e, CURLoption option, V value) {
  if (curl_easy_setopt(e, option, value) != CURLE_OK) broken_invariant("failed to create HTTP client");
}

}  // namespace

ClientEnvironment ClientEnvironment::from_process() {
  ClientEnvironment env;
  env.https_proxy = first_env({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  env.http_proxy = first_env({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  env.no_proxy = first_env({"no_proxy", "NO_PROXY"});
  env.ca_file = first_env({"SSL_CERT_FILE"});
  env.ca_dir = first_env({"SSL_CERT_DIR"});
  return env;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

async::Task<std::expected<HttpResponse, HttpError>> HttpClient::get(HttpRequest request) const {
  return perform_get(impl_, std::move(request));
}

const ClientEnvironment& HttpClient::environment() const {
  return impl_->env;
}

HttpClient build_client(RedirectPolicy policy, ClientOptions options) {
  static std::once_flag once;
  static CURLcode init = CURLE_OK;
  std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) broken_invariant("failed to create HTTP client");

  auto impl = std::make_shared<detail::ClientImpl>();
  impl->policy = policy;
  impl->options = options;
  impl->env = ClientEnvironment::from_process();
  CURL* e = curl_easy_init();
  if (e == nullptr) broken_invariant("failed to create HTTP client");
  impl->prototype = e;
  const std::string agent(kUserAgent);
  must_set(e, CURLOPT_NOSIGNAL, 1L);
  must_set(e, CURLOPT_HTTPGET, 1L);
  must_set(e, CURLOPT_USERAGENT, agent.c_str());
  must_set(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  must_set(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  must_set(e, CURLOPT_SSL_VERIFYPEER, 1L);
  must_set(e, CURLOPT_SSL_VERIFYHOST, 2L);
  must_set(e, CURLOPT_PROTOCOLS_STR, options.allow_loopback_http ? "http,https" : "https");
  // Redirects are followed here, one checked exchange at a time, never by libcurl itself.
  must_set(e, CURLOPT_FOLLOWLOCATION, 0L);
  must_set(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  must_set(e, CURLOPT_NOPROXY, impl->env.no_proxy.c_str());
  // A proxy's answer to CONNECT is not the server's answer.
  must_set(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Registry documents shrink to a fraction compressed. We decode them ourselves as they arrive
  // (BodyDecoder), and the body limit holds for the decoded bytes as well as for the received ones.
  static const std::string encodings(kAcceptedEncodings);
  must_set(e, CURLOPT_ACCEPT_ENCODING, encodings.c_str());
  must_set(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (!impl->env.ca_file.empty()) {
    must_set(e, CURLOPT_CAINFO, impl->env.ca_file.c_str());
    must_set(e, CURLOPT_PROXY_CAINFO, impl->env.ca_file.c_str());
  }
  if (!impl->env.ca_dir.empty()) {
    must_set(e, CURLOPT_CAPATH, impl->env.ca_dir.c_str());
    must_set(e, CURLOPT_PROXY_CAPATH, impl->env.ca_dir.c_str());
  }
  return HttpClient(std::move(impl));
}

HttpClient build_redirecting_client(ClientOptions options) {
  return build_client(RedirectPolicy::Follow, options);
}

}  // namespace quillrake::core
