/*
 * Lists the tags of one image repository from a container registry, turning a 401 Bearer challenge
 * into one anonymous token exchange and a single retry. lookup_docker_tags checks the reference,
 * builds the URL from registry_base_url and sends a first request without credentials. On 401 it
 * parses the challenge, vets its realm with is_trusted_token_realm, builds the token URL and
 * awaits exchange_token, then repeats the request with the token. Copies of a client share one
 * State: the HTTP client, the optional base and the permit semaphore that bounds concurrent
 * lookups. Each failure ends up as text in DockerTagsLookup::tags, not as an error of the
 * coroutine.
 */
#include "ecosystems/docker/docker_registry.hpp"

#include <utility>

#include "core/ascii.hpp"
#include "core/http/site.hpp"
#include "core/http/status.hpp"
#include "core/log.hpp"
#include "core/url.hpp"
#include "core/white_space.hpp"
#include "ecosystems/registry.hpp"
#include "ecosystems/registry_records.hpp"

namespace quillrake::docker {

namespace log = core::log;
using core::ascii_lower;
using ecosystems::kDockerRegistryTarget;

namespace {

// Used when the header is absent, holds bytes outside printable ASCII and tab, or parses to no
// challenge with a realm.
constexpr std::string_view kNoUsableChallenge =
    "HTTP 401 without a usable Bearer challenge — the registry requires credentials this tool cannot supply "
    "anonymously.";
constexpr std::string_view kUntrustedRealm =
    "HTTP 401 with a Bearer challenge whose token realm is not an https address on the registry's own site — "
    "no token is requested from another site.";
constexpr std::string_view kDecodeFailure = "error decoding response body";

// Only tab and 0x20 to 0x7e pass, so a header with control or non-ASCII bytes is never parsed and
// ends as kNoUsableChallenge.
bool is_visible_ascii(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return false;
  }
  return true;
}

// Skipped between parameters, so runs such as ", ," or a leading space before a key are consumed.
bool is_challenge_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ',';
}

// The first 401 challenge turned into a token, or the failure text.
core::async::Task<std::expected<std::string, std::string>> exchange_token(DockerRegistryClient client,
                                                                          std::string token_url) {
  // The client arrives by value, so its shared state stays alive while this coroutine is
  // suspended.
  core::HttpRequest request;
  request.url = std::move(token_url);
  // The realm was judged by its site; a redirect must not take the request off it.
  request.redirect_scope = core::RedirectScope::SameSite;
  auto response = co_await client.http().get(std::move(request));
  if (!response) {
    // An oversized token body is reported like a decoding failure, under the "token parse:"
    // prefix.
    if (response.error().kind == core::HttpError::Kind::TooLarge)
      co_return std::unexpected("token parse: " + response.error().message);
    co_return std::unexpected(response.error().message);
  }
  if (response->status < 200 || response->status > 299)
    co_return std::unexpected("token request failed: HTTP " + core::status_text(response->status));
  auto decoded = ecosystems::parse_token_response(response->body);
  if (!decoded) co_return std::unexpected("token parse: " + std::string(kDecodeFailure));
  // When both fields are present, `token` wins over `access_token`.
  if (decoded->token) co_return std::move(*decoded->token);
  if (decoded->access_token) co_return std::move(*decoded->access_token);
  co_return std::unexpected(std::string("token response carried neither `token` nor `access_token`"));
}

}  // namespace

DockerRegistryClient new_docker_registry_client(std::optional<std::string_view> base) {
  return base ? new_docker_registry_client_with_base(*base) : new_docker_registry_client_default();
}

DockerRegistryClient new_docker_registry_client_with_base(std::string_view base) {
  return build_docker_registry_client(ecosystems::trim_trailing_slashes(base));
}

DockerRegistryClient new_docker_registry_client_default() {
  return build_docker_registry_client(std::nullopt);
}

DockerRegistryClient build_docker_registry_client(std::optional<std::string> base,
                                                  core::ClientOptions options) {
  // Local registries are reached over plain http; the HTTP client allows that for loopback hosts only.
  options.allow_loopback_http = true;
  core::HttpClient http = core::build_redirecting_client(options);
  // Created once here; every copy of the returned client points at this one State.
  return DockerRegistryClient(
      std::make_shared<DockerRegistryClient::State>(std::move(http), std::move(base)));
}

std::string registry_base_url(const DockerRegistryClient& client, std::string_view registry) {
  if (client.base()) return *client.base();
  // The bare IPv6 loopback cannot be split at ':' for a port, and a URL needs it bracketed.
  if (registry == "::1") return "http://[::1]";
  std::string_view host = registry.substr(0, registry.find(':'));
  bool plain = host == "localhost" || host == "127.0.0.1";
  return std::string(plain ? "http://" : "https://") + std::string(registry);
}

std::optional<BearerChallenge> parse_bearer_challenge(std::string_view header) {
  std::string_view params;
  // Otherwise the scheme is the text before the first white space, compared case-insensitively:
  // "bearer\trealm=x" is accepted, while "Basic realm=x" or a header with no white space gives
  // nothing.
  if (header.starts_with("Bearer ")) {
    params = header.substr(7);
  } else {
    std::size_t i = 0;
    std::size_t ws = 0;
    while (i < header.size() && (ws = core::white_space_length_at(header, i)) == 0) ++i;
    if (i == header.size() || ascii_lower(header.substr(0, i)) != "bearer") return std::nullopt;
    params = header.substr(i + ws);
  }

  BearerChallenge challenge;
  bool has_realm = false;
  std::size_t pos = 0;
  while (true) {
    while (pos < params.size() && is_challenge_separator(params[pos])) ++pos;
    if (pos >= params.size()) break;
    std::size_t eq = params.find('=', pos);
    std::size_t comma = params.find(',', pos);
    // Parsing stops, keeping the keys already read, when no '=' remains or a comma comes before
    // the next '=', i.e. at a parameter without a value.
    if (eq == std::string_view::npos || (comma != std::string_view::npos && comma < eq)) break;
    std::string_view key = core::trim_unicode_white_space(params.substr(pos, eq - pos));
    std::string value;
    std::size_t v = eq + 1;
    // A quoted value runs to the next '"'; without a closing quote it takes the rest of the header
    // and ends the loop.
    if (v < params.size() && params[v] == '"') {
      std::size_t close = params.find('"', v + 1);
      if (close == std::string_view::npos) {
        value = params.substr(v + 1);
        pos = params.size();
      } else {
        value = params.substr(v + 1, close - v - 1);
        pos = close + 1;
      }
    } else {
      // An unquoted value ends at the next comma and is trimmed.
      std::size_t end = params.find(',', v);
      if (end == std::string_view::npos) end = params.size();
      value = core::trim_unicode_white_space(params.substr(v, end - v));
      pos = end;
    }
    // Other keys are ignored, and a repeated key keeps its last value.
    if (key == "realm") {
      challenge.realm = std::move(value);
      has_realm = true;
    } else if (key == "service") {
      challenge.service = std::move(value);
    } else if (key == "scope") {
      challenge.scope = std::move(value);
    }
  }
  // A challenge without realm gives no token URL, so it counts as no challenge.
  if (!has_realm) return std::nullopt;
  return challenge;
}

std::string token_request_url(std::string_view realm, std::string_view scope,
                              const std::optional<std::string>& service) {
  std::string url(realm);
  url += realm.find('?') != std::string_view::npos ? "&" : "?";
  url += "scope=";
  url += scope;
  if (service) {
    url += "&service=";
    url += *service;
  }
  return url;
}

std::string status_error_message(int status) {
  // Only 404 and 429 get an explanation; every other status reads like "HTTP " plus its status
  // text.
  switch (status) {
    case 404:
      return "repository not found — private registries and locally built images cannot be resolved "
             "anonymously.";
    case 429:
      return "registry rate limit exceeded — retry later, or authenticate with the registry to raise the "
             "anonymous quota.";
    default:
      return "HTTP " + core::status_text(status);
  }
}

bool is_trusted_token_realm(std::string_view realm, std::string_view request_base) {
  // Both read as libcurl reads them when it makes the requests: a host that only another reading
  // sees (one that stops the authority at a backslash, say) is not where the token would come from.
  auto token = core::read_url(std::string(realm));
  auto request = core::read_url(std::string(request_base));
  // A realm carrying user information is refused outright, as is any URL that does not read.
  if (!token || !request || token->has_user_info) return false;
  // Plain http is allowed for the realm only when the tag request itself went over plain http.
  bool scheme_ok = token->scheme == "https" || (token->scheme == "http" && request->scheme == "http");
  if (!scheme_ok) return false;
  // Registries commonly hand out tokens from a sibling host: registry-1.docker.io from auth.docker.io,
  // registry.gitlab.com from gitlab.com.
  return core::is_same_site(token->host, request->host);
}

core::async::Task<DockerTagsLookup> lookup_docker_tags(DockerRegistryClient client,
                                                       ImageReference reference) {
  // The key is set first, so every early return still names the repository.
  DockerTagsLookup result{image_repository_key(reference), {}};
  // Held across the first request, the token exchange and the retry, so each lookup counts once
  // against the client's permits.
  core::async::Semaphore::Permit permit = co_await client.state_->permits.acquire();

  // The registry and repository come from a manifest and end up in the request URL: only what the
  // reference grammar accepts is sent, which can change neither the URL's host nor its path
  // structure or query. (The image resolution refuses such references before they get here.)
  if ((!client.base() && !is_valid_registry_host(reference.registry)) ||
      !is_valid_repository_path(reference.repository)) {
    // Without a base the registry becomes the URL host and must be a valid host; with a base it is
    // not used in the URL, so only the repository is checked.
    result.tags = std::unexpected(std::string("not a valid image reference"));
    co_return result;
  }

  std::string request_base = registry_base_url(client, reference.registry);
  std::string url = request_base + "/v2/" + reference.repository + "/tags/list";
  QR_LOG(kDockerRegistryTarget, Debug, "fetching tags", log::text("host", reference.registry),
         log::text("repository", reference.repository), log::text("url", url));

  core::HttpRequest first;
  first.url = url;
  auto response = co_await client.http().get(std::move(first));
  // Only a 401 leads to the token exchange; transport errors and other statuses fall through to
  // the checks below.
  if (response && response->status == 401) {
    std::optional<std::string_view> header = response->header("www-authenticate");
    std::optional<BearerChallenge> challenge;
    if (header && is_visible_ascii(*header)) challenge = parse_bearer_challenge(*header);
    if (!challenge) {
      result.tags = std::unexpected(std::string(kNoUsableChallenge));
      co_return result;
    }
    if (!is_trusted_token_realm(challenge->realm, request_base)) {
      QR_LOG(kDockerRegistryTarget, Debug, "refusing token realm of another site",
             log::text("realm", core::redact_user_info(challenge->realm)), log::text("url", url));
      result.tags = std::unexpected(std::string(kUntrustedRealm));
      co_return result;
    }
    // What follows the realm is a query: it cannot move the request to another host.
    std::string scope = challenge->scope ? *challenge->scope : "repository:" + reference.repository + ":pull";
    // When the challenge names no scope, the pull scope of this repository is asked for, e.g.
    // "repository:o/app:pull".
    std::string token_url = token_request_url(challenge->realm, scope, challenge->service);
    QR_LOG(kDockerRegistryTarget, Trace, "exchanging bearer challenge for a token",
           log::text("url", token_url));
    auto token = co_await exchange_token(client, std::move(token_url));
    if (!token) {
      result.tags = std::unexpected(std::move(token.error()));
      co_return result;
    }
    // One retry only: a second 401 is not exchanged again and ends as "HTTP 401" through
    // status_error_message.
    core::HttpRequest retry;
    retry.url = url;
    retry.headers.emplace_back("Authorization", "Bearer " + *token);
    response = co_await client.http().get(std::move(retry));
  }
  if (!response) {
    // An oversized tag list is reported as a parse failure.
    if (response.error().kind == core::HttpError::Kind::TooLarge)
      result.tags = std::unexpected("parse: " + response.error().message);
    else
      result.tags = std::unexpected(std::move(response.error().message));
    co_return result;
  }
  if (response->status < 200 || response->status > 299) {
    result.tags = std::unexpected(status_error_message(response->status));
    co_return result;
  }
  auto decoded = ecosystems::parse_tags_response(response->body);
  if (!decoded) {
    result.tags = std::unexpected("parse: " + std::string(kDecodeFailure));
    co_return result;
  }
  // A body without a tags field counts as an empty list, not as a failure.
  result.tags = decoded->tags ? std::move(*decoded->tags) : std::vector<std::string>{};
  permit.release();
  co_return result;
}

}  // namespace quillrake::docker
