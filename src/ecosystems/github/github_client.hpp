// The GitHub tags client: one page of a repository's tags from the REST API, through an HTTP client
// of its own that follows redirects, authenticated with a token from the environment when one is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/semaphore.hpp"
#include "core/async/task.hpp"
#include "core/http/client.hpp"
#include "ecosystems/registry_records.hpp"

namespace quillrake::github {

// The tags of one repository, or the failure text of its fetch.
struct GithubTagsResult {
  std::string repo;
  std::expected<std::vector<ecosystems::Tag>, std::string> tags;
};

// Tags asked for per request; only this first page is read.
inline constexpr int kTagsPerPage = 100;

inline constexpr std::string_view kTokenHint =
    " Set the GITHUB_TOKEN (or GH_TOKEN) environment variable to raise the limit from 60 to 5000 "
    "requests/hour.";

// One per run, shared by all its tag lookups. A cheap handle: copies share the HTTP client, the
// permits, the base and the token.
class GithubClient {
 public:
  const std::string& base() const;
  bool has_token() const;
  // Permits of this client not held by a lookup (of 5).
  std::size_t available_permits() const;

 private:
  struct State;
  friend GithubClient new_github_client(std::string_view base, core::ClientOptions options);
  friend core::async::Task<GithubTagsResult> lookup_github_tags(GithubClient client, std::string repo);
  explicit GithubClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The token of the environment: GITHUB_TOKEN, or GH_TOKEN only when GITHUB_TOKEN is unset or not
// valid UTF-8. An empty value of the variable read last means no token. Never trimmed.
std::optional<std::string> github_token_from_environment();

// `base` is the API base (by default "https://api.github.com"); trailing "/" are dropped. Cannot
// fail; an HTTP client that cannot be built stops the process. The options are for tests that talk
// to a local server.
GithubClient new_github_client(std::string_view base, core::ClientOptions options = {});

// Whether `repo` is a plain "owner/repo" that can go into a request path as it is: exactly one "/";
// the owner ASCII letters, digits, "-" and "_", beginning with a letter or digit; the repository
// ASCII letters, digits, "-", "_" and ".", neither empty, "." nor "..".
bool is_valid_repository_key(std::string_view repo);
// The reason shown for an action whose repository fails it.
inline constexpr std::string_view kRepositoryKeyRule =
    "an owner of ASCII letters, digits, `-` and `_` beginning with a letter or digit, `/`, and a repository "
    "name of ASCII letters, digits, `-`, `_` and `.`";

// GET "{base}/repos/{repo}/tags?per_page=100" with one of the client's 5 permits held until the
// answer is decoded. Never fails as a whole: every failure is the text of the result ("HTTP 404 Not
// Found", the rate-limit text, "parse: ...", or the transport's own description). The token is sent
// in the Authorization header and appears in no log line and no failure text.
core::async::Task<GithubTagsResult> lookup_github_tags(GithubClient client, std::string repo);

// " Resets in 3 minutes." and the like for a reset instant (seconds since the UNIX epoch) ahead of
// `now`; empty when it is not ahead.
std::string rate_limit_reset_text(std::uint64_t reset, std::uint64_t now);
// The same against the system clock (a clock before the epoch counts as 0).
std::string rate_limit_reset_text(std::uint64_t reset);

// An unsigned 64-bit decimal: ASCII digits with an optional leading "+", nothing else.
std::optional<std::uint64_t> parse_rate_limit_reset(std::string_view text);

}  // namespace quillrake::github
