// The HTTP client of every request the tool makes: HTTPS GETs over libcurl's multi interface,
// driven by the async runtime. Clients come only from `build_client`, so that every request
// carries the same user agent, time-out, TLS floor, proxy and certificate settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/task.hpp"
#include "core/version.hpp"

namespace quillrake::core {

// Header entries as (name, value) pairs, one pair per value.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class RedirectPolicy : std::uint8_t {
  None,  // a 3xx answer is the response
  // Follow at most kMaxRedirects redirects, each to an allowed URL as curl reads it: https (plain
  // http only from a plain-http request, to a loopback host), without user information.
  Follow,
};

// Which hosts a followed redirect may lead to.
enum class RedirectScope : std::uint8_t {
  AnyHost,   // any URL the client's rules allow
  SameSite,  // only the first URL's host or a host of its registrable domain (see site.hpp)
};

inline constexpr int kMaxRedirects = 10;
inline constexpr std::uint64_t kDefaultBodyLimit = 32ull * 1024 * 1024;
inline constexpr std::string_view kSizeLimitMessage = "response exceeds size limit";
inline constexpr std::string_view kOffSiteRedirectMessage = "redirect to another site refused";

struct ClientOptions {
  // Total per request, from connecting until the last byte of the body, across redirects.
  std::chrono::milliseconds timeout{30'000};
  // Also allow plain http, but only to "localhost", "127.0.0.1" and "::1" (a local container
  // registry, tests). Every other URL must be https, and a redirect never leads from https to http.
  bool allow_loopback_http = false;
};

// The process environment as the client reads it when built. libcurl itself ignores some of
// these (upper-case HTTP_PROXY, SSL_CERT_FILE, SSL_CERT_DIR), so the client passes them all.
struct ClientEnvironment {
  std::string https_proxy;  // https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY: first non-empty
  std::string http_proxy;   // http_proxy, HTTP_PROXY, all_proxy, ALL_PROXY: first non-empty
  std::string no_proxy;     // no_proxy, NO_PROXY
  std::string ca_file;      // SSL_CERT_FILE; empty: the system's bundle
  std::string ca_dir;       // SSL_CERT_DIR; empty: the system's directory

  static ClientEnvironment from_process();
};

struct HttpRequest {
  std::string url;
  HeaderList headers;  // sent as given
  // Bodies above this fail with kSizeLimitMessage: a declared length at once, a streamed body as
  // soon as the bytes collected would pass it. A compressed body (gzip, deflate, br) is decoded as
  // it arrives, and the limit holds for the decoded bytes as well as for the bytes received. A
  // compressed stream that is corrupt, stops short or has bytes after its end fails the request.
  std::uint64_t max_body_bytes = kDefaultBodyLimit;
  // A final status outside 200-299 fails with HttpError::Kind::Status before the body is read.
  bool fail_on_error_status = false;
  // With SameSite, a redirect off the site fails with kOffSiteRedirectMessage: for a request whose
  // answer we trust because of where it comes from (a token, a file whose hash we pin).
  RedirectScope redirect_scope = RedirectScope::AnyHost;
};

struct HttpResponse {
  int status = 0;
  HeaderList headers;  // of the final answer; names in lower case
  std::string body;
  std::string url;  // the URL that answered, after redirects

  // The first value of a header (name in lower case).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind : std::uint8_t {
    Transport,  // connection, TLS, time-out, redirect, URL, read or decode failure
    Status,     // "HTTP 404 Not Found" (only with fail_on_error_status)
    TooLarge,   // kSizeLimitMessage
  };
  Kind kind = Kind::Transport;
  int status = 0;
  std::string message;  // never contains the request URL
};

namespace detail {
struct ClientImpl;
}

// A cheaply copyable handle; copies share one configuration. Requests run on the runtime of the
// thread that awaits them; connections are pooled per runtime.
class HttpClient {
 public:
  async::Task<std::expected<HttpResponse, HttpError>> get(HttpRequest request) const;

  const ClientEnvironment& environment() const;

 private:
  friend HttpClient build_client(RedirectPolicy, ClientOptions);
  explicit HttpClient(std::shared_ptr<const detail::ClientImpl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const detail::ClientImpl> impl_;
};

// A build failure is a broken invariant: "failed to create HTTP client", exit status 101.
HttpClient build_client(RedirectPolicy policy, ClientOptions options = {});
HttpClient build_redirecting_client(ClientOptions options = {});

}  // namespace quillrake::core
