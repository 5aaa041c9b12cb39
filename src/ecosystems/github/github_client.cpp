/*
 * Holds a GitHub API client whose copies all share one state: the HTTP client, a semaphore of
 * request permits, the base URL and an optional token. Because of that sharing, every lookup made
 * through any copy is bounded by the same permits. lookup_github_tags validates the repository
 * key, waits for a permit, requests one page of tags, and maps each outcome to either a tag list
 * or an error text. The rate-limit helpers turn a reset time into the wording appended to a
 * rate-limit error.
 */
#include "ecosystems/github/github_client.hpp"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "core/ascii.hpp"
#include "core/http/status.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "ecosystems/registry.hpp"

namespace quillrake::github {

namespace log = core::log;

struct GithubClient::State {
  State(core::HttpClient c, std::string b, std::optional<std::string> t)
      : client(std::move(c)), base(std::move(b)), token(std::move(t)) {}
  core::HttpClient client;
  // There is one semaphore per state: copies of a client share it, but separate clients built by
  // new_github_client do not.
  core::async::Semaphore permits{ecosystems::kGithubPermits};
  std::string base;
  std::optional<std::string> token;
};

const std::string& GithubClient::base() const {
  return state_->base;
}
bool GithubClient::has_token() const {
  return state_->token.has_value();
}
std::size_t GithubClient::available_permits() const {
  return state_->permits.available();
}

namespace {

bool is_repository_part(std::string_view part) {
  // "." and ".." are refused because they would change the request path. "/" is not an allowed
  // character, so a valid key holds exactly one slash.
  if (part.empty() || part == "." || part == "..") return false;
  for (char c : part) {
    bool ok = core::is_ascii_alnum(c) || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// An account or organisation name: letters, digits, "-" and "_", never beginning with "-" (a name
// such as "-bad" is none GitHub hands out, so asking for it only costs a request and a 404).
bool is_owner_part(std::string_view part) {
  // The first character must be a letter or digit, so "_x" is refused as well as "-x".
  if (part.empty() || !core::is_ascii_alnum(part.front())) return false;
  for (char c : part) {
    if (!core::is_ascii_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

std::string rate_limit_text(const core::HttpResponse& response, bool has_token) {
  std::string text = "GitHub API rate limit exhausted.";
  if (auto reset_header = response.header("x-ratelimit-reset")) {
    // A reset header that does not parse, or a reset already past, adds nothing. The token hint is
    // added only when no token is set.
    if (auto reset = parse_rate_limit_reset(*reset_header)) text += rate_limit_reset_text(*reset);
  }
  if (!has_token) text += kTokenHint;
  return text;
}

}  // namespace

std::optional<std::string> github_token_from_environment() {
  const char* value = std::getenv("GITHUB_TOKEN");
  // GH_TOKEN is read only when GITHUB_TOKEN is unset or not valid UTF-8. A GITHUB_TOKEN set to the
  // empty string is not skipped, and the next line then yields no token at all.
  if (value == nullptr || !core::is_valid_utf8(value)) value = std::getenv("GH_TOKEN");
  if (value == nullptr || !core::is_valid_utf8(value) || *value == '\0') return std::nullopt;
  return std::string(value);
}

GithubClient new_github_client(std::string_view base, core::ClientOptions options) {
  // Trailing slashes are trimmed so that base + "/repos/" has a single slash; the token is read
  // once, here, when the client is built.
  return GithubClient(std::make_shared<GithubClient::State>(core::build_redirecting_client(options),
                                                            ecosystems::trim_trailing_slashes(base),
                                                            github_token_from_environment()));
}

bool is_valid_repository_key(std::string_view repo) {
  std::size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return false;
  // The key is split at the first slash, so "a/b/c" fails because its repository part holds a "/".
  return is_owner_part(repo.substr(0, slash)) && is_repository_part(repo.substr(slash + 1));
}

core::async::Task<GithubTagsResult> lookup_github_tags(GithubClient client, std::string repo) {
  // The key comes from a workflow file: anything but a plain owner/repo could climb out of the
  // request path or add to its query, so it never reaches a URL.
  if (!is_valid_repository_key(repo)) {
    std::string text = "not a valid GitHub repository: " + core::quote_shown(repo);
    co_return GithubTagsResult{.repo = std::move(repo), .tags = std::unexpected(std::move(text))};
  }

  GithubClient::State& state = *client.state_;
  core::async::Semaphore::Permit permit = co_await state.permits.acquire();
  // A single page is requested; no further pages are followed.
  std::string url = state.base + "/repos/" + repo + "/tags?per_page=" + std::to_string(kTagsPerPage);
  QR_LOG(ecosystems::kGithubRegistryTarget, Debug, "fetching tags", log::text("repo", repo),
         log::text("url", url));

  core::HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}};
  if (state.token) request.headers.emplace_back("Authorization", "Bearer " + *state.token);
  // A tag page is a few kilobytes; the cap only keeps a misbehaving server from filling memory.
  request.max_body_bytes = ecosystems::kRegistryResponseLimit;

  std::expected<core::HttpResponse, core::HttpError> response = co_await state.client.get(std::move(request));
  // The empty list is a placeholder that every branch below overwrites.
  GithubTagsResult result{.repo = std::move(repo), .tags = std::vector<ecosystems::Tag>{}};
  if (!response) {
    // An oversized body is reported with the "parse: " prefix, the same as a body that failed to
    // decode.
    if (response.error().kind == core::HttpError::Kind::TooLarge)
      result.tags = std::unexpected("parse: " + response.error().message);
    else
      result.tags = std::unexpected(response.error().message);
  } else if (response->status >= 200 && response->status <= 299) {
    auto tags = ecosystems::parse_tag_list(response->body);
    if (tags)
      result.tags = std::move(*tags);
    else
      result.tags = std::unexpected("parse: error decoding response body for url (" + response->url + ")");
  } else if (response->status == 403 && response->header("x-ratelimit-remaining") == "0") {
    result.tags = std::unexpected(rate_limit_text(*response, state.token.has_value()));
  } else {
    result.tags = std::unexpected("HTTP " + core::status_text(response->status));
  }
  // The permit is released only after the body has been parsed, just before the result is
  // returned.
  permit.release();
  co_return result;
}

std::string rate_limit_reset_text(std::uint64_t reset, std::uint64_t now) {
  if (reset <= now) return {};
  std::uint64_t remaining = reset - now;
  // Under a minute, the text counts seconds ("1 second", "45 seconds"). Otherwise it gives whole
  // minutes rounded down: 90 and 119 give "1 minute", and 120 gives "2 minutes".
  if (remaining < 60)
    return " Resets in " + std::to_string(remaining) + " second" + (remaining == 1 ? "" : "s") + ".";
  return " Resets in " + std::to_string(remaining / 60) + " minute" + (remaining >= 120 ? "s" : "") + ".";
}

std::string rate_limit_reset_text(std::uint64_t reset) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock reading before the epoch is taken as 0.
  return rate_limit_reset_text(reset, seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
}

std::optional<std::uint64_t> parse_rate_limit_reset(std::string_view text) {
  // One leading "+" is accepted before the decimal digits.
  if (text.starts_with('+')) text.remove_prefix(1);
  return core::parse_decimal(text);
}

}  // namespace quillrake::github
