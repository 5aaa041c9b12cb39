// The container registry client: the tag list of one image repository over the registry HTTP API
// (version 2), with one anonymous token exchange when the registry answers 401 with a Bearer
// challenge. It never sends credentials of its own.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/semaphore.hpp"
#include "core/async/task.hpp"
#include "core/http/client.hpp"
#include "ecosystems/docker/image_reference.hpp"
#include "ecosystems/registry.hpp"

namespace quillrake::docker {

// The usable part of a WWW-Authenticate header.
struct BearerChallenge {
  std::string realm;
  std::optional<std::string> service;
  std::optional<std::string> scope;

  friend bool operator==(const BearerChallenge&, const BearerChallenge&) = default;
};

struct DockerTagsLookup {
  std::string key;  // image_repository_key of the reference
  // The tags in the registry's order, unfiltered, or the failure text.
  std::expected<std::vector<std::string>, std::string> tags;
};

// One per run, shared by all its lookups. A cheap handle: copies share the HTTP client, the permits
// and the base.
class DockerRegistryClient {
 public:
  // When set, replaces the scheme and host of every request, whatever registry the image names.
  const std::optional<std::string>& base() const { return state_->base; }
  const core::HttpClient& http() const { return state_->client; }
  // Permits of this client not held by a lookup (of 10).
  std::size_t available_permits() const { return state_->permits.available(); }

 private:
  struct State {
    State(core::HttpClient c, std::optional<std::string> b) : client(std::move(c)), base(std::move(b)) {}
    core::HttpClient client;
    core::async::Semaphore permits{ecosystems::kRegistryPermits};
    std::optional<std::string> base;
  };
  friend DockerRegistryClient build_docker_registry_client(std::optional<std::string> base,
                                                           core::ClientOptions options);
  friend core::async::Task<DockerTagsLookup> lookup_docker_tags(DockerRegistryClient client,
                                                                ImageReference reference);
  explicit DockerRegistryClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// With a base: new_docker_registry_client_with_base; without: new_docker_registry_client_default.
DockerRegistryClient new_docker_registry_client(std::optional<std::string_view> base);
// Every trailing "/" of the base is removed.
DockerRegistryClient new_docker_registry_client_with_base(std::string_view base);
DockerRegistryClient new_docker_registry_client_default();
// A redirecting HTTP client (30-second total time-out, at most 10 redirects) that also speaks plain
// http to loopback registries, and 10 permits. Tests may shorten the time-out through `options`.
DockerRegistryClient build_docker_registry_client(std::optional<std::string> base,
                                                  core::ClientOptions options = {});

// The base of requests for `registry`: the client's base when set, otherwise scheme and host with
// its port. Plain http only for "localhost", "127.0.0.1" and "::1" (written "[::1]" in the URL).
std::string registry_base_url(const DockerRegistryClient& client, std::string_view registry);

std::optional<BearerChallenge> parse_bearer_challenge(std::string_view header);

// realm, "?" (or "&" when the realm has a query), "scope=" scope, then "&service=" service when given.
std::string token_request_url(std::string_view realm, std::string_view scope,
                              const std::optional<std::string>& service);

// The failure text of a tag-list answer outside 200-299.
std::string status_error_message(int status);

// Whether the token of `realm` may be requested for a tag list asked of `request_base` (a scheme and
// host, as registry_base_url gives it): the realm must be https (or plain http when the tag list itself
// went over plain http to a loopback host), and its host must be the request's host or a host of the
// same registrable domain, both read as libcurl reads them, and the realm may carry no user
// information. A challenge naming any other site, or an address for a named registry, is refused,
// so a registry cannot send requests of ours to a third party. The token request follows redirects
// only within the realm's site.
bool is_trusted_token_realm(std::string_view realm, std::string_view request_base);

// One tag listing; every failure becomes the failure text. A permit is held from before the first
// request until the end, across the token exchange and the retry.
core::async::Task<DockerTagsLookup> lookup_docker_tags(DockerRegistryClient client, ImageReference reference);

}  // namespace quillrake::docker
