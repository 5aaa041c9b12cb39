/*
 * Tests the GitHub tag lookup that feeds action version updates. It covers how the token is read
 * from the environment, what request the client sends to a scripted local server, and how
 * statuses, rate-limit headers and bodies become tag lists or failure texts. It also checks which
 * repository keys are refused before any request, and how tag names become a version index from
 * which a ref is chosen at the current ref's precision. The helpers build tag lists and JSON tag
 * documents, and fetch runs one lookup to completion with block_on. Network tests set proxy and
 * token variables through ScopedEnv first, so the machine's own environment cannot change the
 * outcome.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/support/log_capture.hpp"
#include "ecosystems/github/action_tags.hpp"
#include "ecosystems/github/github_client.hpp"
#include "ecosystems/registry.hpp"
#include "ecosystems/registry_test_support.hpp"

namespace gh = quillrake::github;
using namespace quillrake::test;

namespace {

// Builds Tag values from bare names, both as expected results and as input to the indexing
// functions.
std::vector<qe::Tag> tags(std::initializer_list<const char*> names) {
  std::vector<qe::Tag> out;
  for (const char* n : names) out.push_back({n});
  return out;
}

// Builds the JSON array the scripted server returns. Every element gets the same commit and
// zipball fields, so only the names differ between documents; {"v1"} yields a one-element array.
std::string tag_document(std::initializer_list<const char*> names) {
  std::string body = "[";
  for (const char* n : names) {
    // A size above one means an element already follows the "[", so commas only ever separate
    // elements and never lead.
    if (body.size() > 1) body += ",";
    body += std::string(R"({"name":")") + n + R"(","commit":{"sha":"abc","url":"x"},"zipball_url":"z"})";
  }
  return body + "]";
}

// Clears the proxy variables and both token variables. Declaring one of these before the client is
// made lets the client see no token and no proxy for as long as the local lives.
struct NoToken {
  ScopedEnv proxies = ScopedEnv::without_proxies();
  ScopedEnv token{{"GITHUB_TOKEN", std::nullopt}, {"GH_TOKEN", std::nullopt}};
};

// Runs one asynchronous tag lookup to completion. The result carries the repository it was asked
// for and either the tags or a failure text.
gh::GithubTagsResult fetch(const gh::GithubClient& client, std::string repo) {
  return async::block_on(gh::lookup_github_tags(client, std::move(repo)));
}

// A 403 carrying the rate-limit message body, with headers chosen per case. The table below shows
// that only X-RateLimit-Remaining of "0" makes it the exhausted-limit text; with Remaining "1" or
// no headers it stays "HTTP 403 Forbidden".
ScriptedReply rate_limited(std::vector<std::pair<std::string, std::string>> headers) {
  ScriptedReply r = ScriptedReply::status_only(403);
  r.headers = std::move(headers);
  r.body = R"({"message":"API rate limit exceeded"})";
  return r;
}

}  // namespace

// ---- the token and the request ----

TEST(GithubToken, EnvironmentRules) {
  // A nullopt input leaves that variable unset, and a nullopt expectation means no token is found.
  struct Case {
    std::optional<std::string> github_token;
    std::optional<std::string> gh_token;
    std::optional<std::string> expected;
  };
  // The cases fix an order: GITHUB_TOKEN wins when set and usable; an unset one falls through to
  // GH_TOKEN; a set but empty GITHUB_TOKEN ends the search with no token rather than falling
  // through.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"ghp_one", "ghp_two", "ghp_one"},
      {std::nullopt, "ghp_two", "ghp_two"},
      {"", "ghp_two", std::nullopt},       // an empty GITHUB_TOKEN means no token at all
      {"\xff\xfe", "ghp_two", "ghp_two"},  // not UTF-8: GH_TOKEN is read instead
      {std::nullopt, "", std::nullopt},
      {" spaced ", std::nullopt, " spaced "},  // never trimmed
  };
  for (const auto& c : cases) {
    // Both variables are set anew for each case, so no case inherits the previous case's values.
    ScopedEnv env{{"GITHUB_TOKEN", c.github_token}, {"GH_TOKEN", c.gh_token}};
    EXPECT_EQ(gh::github_token_from_environment(), c.expected)
        << c.github_token.value_or("<unset>") << " / " << c.gh_token.value_or("<unset>");
  }
}

TEST(GithubClient, RequestShapeWithAndWithoutToken) {
  DocumentServer api(
      {{"/repos/actions/checkout/tags?per_page=100", ScriptedReply::ok(tag_document({"v4", "v4.1.0"}))}});
  ScopedEnv proxies = ScopedEnv::without_proxies();
  const std::string secret = "ghp_SECRETtoken123";
  // The same server is asked once without and once with a token. A new client is made on each
  // pass, so has_token reflects only that pass's environment.
  for (bool with_token : {false, true}) {
    ScopedEnv env{{"GITHUB_TOKEN", std::nullopt},
                  {"GH_TOKEN", with_token ? std::optional(secret) : std::nullopt}};
    qr_test::LogCapture capture;
    // The base is given with extra trailing slashes; the following check shows the client trims
    // them down to the bare origin.
    auto client = gh::new_github_client(api.server().url("/") + "//", loopback_options());
    EXPECT_EQ(client.base(), api.server().origin());
    EXPECT_EQ(client.has_token(), with_token);
    auto result = fetch(client, "actions/checkout");
    ASSERT_TRUE(result.tags.has_value()) << result.tags.error();
    EXPECT_EQ(result.repo, "actions/checkout");
    EXPECT_EQ(*result.tags, tags({"v4", "v4.1.0"}));

    // The last request received is the one this pass just sent.
    auto request = api.server().received().back();
    EXPECT_EQ(request.target, "/repos/actions/checkout/tags?per_page=100");
    EXPECT_EQ(request.header("accept"), "application/vnd.github+json");
    EXPECT_EQ(request.header("x-github-api-version"), "2022-11-28");
    EXPECT_EQ(request.header("user-agent"), "quillrake/0.3.0");
    if (with_token) {
      EXPECT_EQ(request.header("authorization"), "Bearer " + secret);
    } else {
      // Counting the headers proves the header is absent, not merely sent empty.
      EXPECT_EQ(request.header_count("authorization"), 0u);
    }
    // Every captured log line must lack the token text, and the debug fetching event must appear
    // for the repository that was asked.
    bool saw_fetch_event = false;
    for (const auto& line : capture.events()) {
      EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
      if (line.starts_with("DEBUG quillrake_github::registry fetching tags repo=\"actions/checkout\""))
        saw_fetch_event = true;
    }
    EXPECT_TRUE(saw_fetch_event);
  }
}

TEST(GithubClient, AnswersBecomeTagsOrFailureTexts) {
  const std::string hint = std::string(gh::kTokenHint);
  // Current wall-clock seconds, so the reset header can be placed 90 seconds ahead;
  // rate_limit_reset_text renders that as "1 minute" because minutes round down.
  auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  ScriptedReply html = ScriptedReply::ok("<html><body>Sign in</body></html>");
  ScriptedReply odd = ScriptedReply::status_only(599);
  // A permanent redirect to the renamed repository's path. The client follows it, so "old/name"
  // succeeds with the tags served at the new path.
  ScriptedReply moved = ScriptedReply::redirect(301, "/repos/new/name/tags?per_page=100");
  struct Case {
    std::string repo;
    ScriptedReply reply;
    std::optional<std::vector<qe::Tag>> tags;
    std::string failure;  // exact, or a prefix when it ends in "*"
  };
  // An empty array is a success with no tags; an HTML body fails to parse; an unlisted status such
  // as 599 prints "<unknown status code>". A reset header that does not parse, or that lies in the
  // past, drops the "Resets in" sentence while the token hint stays.
  std::vector<Case> cases = {
      {"o/empty", ScriptedReply::ok("[]"), std::vector<qe::Tag>{}, ""},
      {"o/html", html, std::nullopt, "parse: *"},
      {"o/missing", ScriptedReply::status_only(404), std::nullopt, "HTTP 404 Not Found"},
      {"o/many", ScriptedReply::status_only(429), std::nullopt, "HTTP 429 Too Many Requests"},
      {"o/odd", odd, std::nullopt, "HTTP 599 <unknown status code>"},
      {"o/limit",
       rate_limited({{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", std::to_string(now + 90)}}),
       std::nullopt, "GitHub API rate limit exhausted. Resets in 1 minute." + hint},
      {"o/limit-soon", rate_limited({{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "soon"}}),
       std::nullopt, "GitHub API rate limit exhausted." + hint},
      {"o/limit-past", rate_limited({{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1000"}}),
       std::nullopt, "GitHub API rate limit exhausted." + hint},
      {"o/forbidden", rate_limited({{"X-RateLimit-Remaining", "1"}}), std::nullopt, "HTTP 403 Forbidden"},
      {"o/forbidden2", rate_limited({}), std::nullopt, "HTTP 403 Forbidden"},
      {"old/name", moved, tags({"v1"}), ""},
  };
  std::map<std::string, ScriptedReply> answers;
  // Each case's repository maps to the path the client requests, so one server answers every case.
  for (const auto& c : cases) answers["/repos/" + c.repo + "/tags?per_page=100"] = c.reply;
  // This is the target of the redirect scripted for "old/name".
  answers["/repos/new/name/tags?per_page=100"] = ScriptedReply::ok(tag_document({"v1"}));
  DocumentServer api(std::move(answers));
  NoToken env;
  auto client = gh::new_github_client(api.server().origin(), loopback_options());
  for (const auto& c : cases) {
    auto result = fetch(client, c.repo);
    if (c.tags) {
      ASSERT_TRUE(result.tags.has_value()) << c.repo << ": " << result.tags.error();
      EXPECT_EQ(*result.tags, *c.tags) << c.repo;
    } else {
      ASSERT_FALSE(result.tags.has_value()) << c.repo;
      // A trailing "*" is stripped, and the remainder must begin the actual error text.
      if (c.failure.ends_with("*"))
        EXPECT_TRUE(result.tags.error().starts_with(c.failure.substr(0, c.failure.size() - 1)))
            << c.repo << ": " << result.tags.error();
      else
        EXPECT_EQ(result.tags.error(), c.failure) << c.repo;
    }
  }

  // With a token the hint goes; the reset part stays.
  ScopedEnv token{{"GITHUB_TOKEN", "t0ken"}};
  // A new client is made after the variable is set so that this client holds the token. Its
  // exhausted-limit text keeps the reset sentence but ends without the hint.
  auto with_token = gh::new_github_client(api.server().origin(), loopback_options());
  auto limited = fetch(with_token, "o/limit");
  ASSERT_FALSE(limited.tags.has_value());
  EXPECT_EQ(limited.tags.error(), "GitHub API rate limit exhausted. Resets in 1 minute.");
}

// Checks that a failed connection yields the client's own text rather than an HTTP status text.
TEST(GithubClient, TransportFailureIsTheClientsOwnText) {
  NoToken env;
  std::uint16_t port;
  {
    // The server exists only inside this block. Its port is kept after it is gone, so the later
    // request finds no scripted listener there.
    ScriptedServer gone([](const ScriptedRequest&) { return ScriptedReply::ok("[]"); });
    port = gone.port();
  }
  auto client = gh::new_github_client("http://127.0.0.1:" + std::to_string(port), loopback_options());
  auto result = fetch(client, "o/r");
  ASSERT_FALSE(result.tags.has_value());
  EXPECT_FALSE(result.tags.error().empty());
  // A non-empty text that does not begin with "HTTP " shows that the failure came from the
  // transport, not from a status.
  EXPECT_FALSE(result.tags.error().starts_with("HTTP "));
}

// Checks that keys which could change the request URL are refused without being sent.
TEST(GithubClient, RepositoryKeysThatCouldChangeTheUrlAreRefused) {
  DocumentServer api({});
  NoToken env;
  auto client = gh::new_github_client(api.server().origin(), loopback_options());
  // Covers dot segments, query and fragment marks, an encoded slash, a third segment, blanks,
  // empty parts, a backslash, a newline, and owners that start with "-" or "_" or contain a ".".
  for (const char* repo : {"../x", "o/..", "./r", "o/r?per_page=1", "o/r#x", "o/r%2F..", "o/r/extra", "o r/x",
                           "o/", "/r", "o\\r/x", "o/r\n",
                           // No account name begins with "-" or "_" or holds a ".": never asked for.
                           "-bad/repo", "_o/r", "o.x/r"}) {
    auto result = fetch(client, repo);
    ASSERT_FALSE(result.tags.has_value()) << repo;
    EXPECT_TRUE(result.tags.error().starts_with("not a valid GitHub repository: ")) << result.tags.error();
  }
  // Checked after every refused key, so not one of them reached the server.
  EXPECT_EQ(api.server().requests(), 0u);
  // Underscores inside an owner, dots in a repository name and a repository starting with "-" are
  // all accepted.
  for (const char* repo : {"actions/checkout", "octo-org/my_repo.js", "A1/b-2", "user_corp/-r"})
    EXPECT_TRUE(gh::is_valid_repository_key(repo)) << repo;
}

// Nine distinct repositories are served by a held server. A peak of exactly five in flight shows
// the resolver runs five lookups at once and no more, and all nine still finish.
TEST(GithubClient, AtMostFiveRequestsInFlight) {
  std::map<std::string, ScriptedReply> answers;
  std::vector<qe::DependencyDeclaration> declarations;
  for (int i = 0; i < 9; ++i) {
    std::string repo = "o/r" + std::to_string(i);
    answers["/repos/" + repo + "/tags?per_page=100"] = ScriptedReply::ok(tag_document({"v1"}));
    declarations.push_back(declared(repo, "v1", qc::DependencySection::Uses));
  }
  DocumentServer api(std::move(answers));
  NoToken env;
  api.server().hold();
  auto client = gh::new_github_client(api.server().origin(), loopback_options());
  auto results = at_the_limit(client, api.server(), 5,
                              gh::resolve_github_action_tags(declarations, client, TargetLevel::Latest));
  EXPECT_EQ(api.server().max_in_flight(), 5u);
  ASSERT_EQ(results.size(), 9u);
  for (const auto& r : results) EXPECT_TRUE(r.result.has_value());
}

// Checks the reset wording and the parsing of the reset header.
TEST(RateLimitText, ResetTexts) {
  struct Case {
    std::uint64_t ahead;
    std::string text;
  };
  const std::uint64_t now = 1'700'000'000;
  // Under a minute the text counts seconds, singular for one. From 60 seconds it counts whole
  // minutes rounded down, so 119 gives 1 and 120 gives 2, and an hour is still "60 minutes". Zero
  // seconds ahead gives no text.
  const Case cases[] = {{0, ""},
                        {1, " Resets in 1 second."},
                        {59, " Resets in 59 seconds."},
                        {60, " Resets in 1 minute."},
                        {90, " Resets in 1 minute."},
                        {119, " Resets in 1 minute."},
                        {120, " Resets in 2 minutes."},
                        {3600, " Resets in 60 minutes."}};
  for (const auto& c : cases) EXPECT_EQ(gh::rate_limit_reset_text(now + c.ahead, now), c.text) << c.ahead;
  // A reset already in the past also yields the empty text.
  EXPECT_EQ(gh::rate_limit_reset_text(now - 5, now), "");

  // Plain digits and one leading "+" are accepted across the whole 64-bit range. Empty text, a
  // lone sign, a minus, an exponent, surrounding blanks, a value one past the maximum, and a
  // doubled "+" are all refused.
  EXPECT_EQ(gh::parse_rate_limit_reset("1700000000"), 1'700'000'000u);
  EXPECT_EQ(gh::parse_rate_limit_reset("+42"), 42u);
  EXPECT_EQ(gh::parse_rate_limit_reset("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "+", "-1", "1.7e9", "soon", " 1", "1 ", "18446744073709551616", "++1"})
    EXPECT_FALSE(gh::parse_rate_limit_reset(bad).has_value()) << bad;
}

// ---- selection and resolution ----

TEST(ActionTags, RepositoryKey) {
  // A key of nullopt means the name has no non-empty owner and repository pair.
  struct Case {
    const char* name;
    std::optional<std::string_view> key;
  };
  // Only the first two segments form the key, so a subpath action or a workflow path maps to its
  // repository.
  const Case cases[] = {{"actions/checkout", "actions/checkout"},
                        {"github/codeql-action/init", "github/codeql-action"},
                        {"o/r/.github/workflows/x.yml", "o/r"},
                        {"owner//x", std::nullopt},
                        {"/checkout", std::nullopt},
                        {"owner/", std::nullopt},
                        {"owner", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(gh::github_repo_key(c.name), c.key) << c.name;
}

TEST(ActionTags, IndexOfTags) {
  // Only a lowercase "v" followed by one to three numeric parts, with an optional pre-release,
  // yields a version; "V1.0", "latest", a commit hash and four-part names are dropped. "v1"
  // becomes 1.0.0. The list is sorted ascending and keeps duplicates: both v2 and v2.0.0 give
  // 2.0.0.
  auto index = gh::github_tags_to_versions(
      tags({"v2.1.0", "v1", "latest", "v1.2", "v3.0.0-beta.1", "v1.2.3", "V1.0", "release-2024", "v2",
            "b4b15b8c7c6ac21ea08fcf65892d2ee8f75cf882", "v2.0.0", "v1.2.3.4"}));
  std::vector<std::string> texts;
  for (const auto& v : index.versions) texts.push_back(v.to_string());
  EXPECT_EQ(texts,
            (std::vector<std::string>{"1.0.0", "1.2.0", "1.2.3", "2.0.0", "2.0.0", "2.1.0", "3.0.0-beta.1"}));
  // latest is the greatest stable version, so the higher 3.0.0-beta.1 is passed over.
  EXPECT_EQ(index.latest, "2.1.0");
  EXPECT_EQ(index.tag_names,
            (gh::TagNames{"v1", "v1.2", "v1.2.3", "v2", "v2.0.0", "v2.1.0", "v3.0.0-beta.1"}));

  // With only pre-releases there is no stable version, so latest stays empty.
  auto pre_only = gh::github_tags_to_versions(tags({"v1.0.0-rc.1", "v2.0.0-alpha"}));
  EXPECT_FALSE(pre_only.latest.has_value());
}

namespace {

// What one declaration ends with: the index's latest and the ref chosen for it.
struct Resolved {
  std::optional<std::string> latest;
  std::optional<std::string> selected;
};

// What one declaration ends with: the index's latest and the target fitted to the tags.
Resolved resolve(std::vector<qe::Tag> tag_list, std::string_view current, TargetLevel level) {
  auto index = gh::github_tags_to_versions(tag_list);
  // Picks a version for the level, judged against the current ref and the index.
  auto selection = gh::select_action_version(index, current, level);
  Resolved r{.latest = selection.latest, .selected = std::nullopt};
  // The chosen version is mapped back to a ref text that an existing tag has; this step may still
  // end with nothing.
  if (selection.selected) r.selected = gh::resolve_action_ref(*selection.selected, current, index.tag_names);
  return r;
}

}  // namespace

TEST(ActionTags, SelectionKeepsThePrecisionOfTheRef) {
  // Examples: "v1" at latest picks 2.1.0 and cuts it to one part, "2", since tag v2 exists.
  // "v1.2.3" keeps three parts, "2.1.0". With only tag "v5.1", "v4.0.3" gets "5.1", since that is
  // the only form any tag spells.
  const auto mixed = tags({"v1", "v1.2", "v1.2.3", "v2", "v2.0.0", "v2.1.0", "v3.0.0-beta.1"});
  const auto acme = tags({"v8", "v8.0.0-beta.1", "v7", "v7.1.0", "v4.6.0"});
  struct Case {
    std::vector<qe::Tag> tags;
    const char* current;
    TargetLevel level;
    std::optional<std::string> selected;
  };
  const Case cases[] = {
      {mixed, "v1", TargetLevel::Latest, "2"},
      {mixed, "v1.2", TargetLevel::Minor, "1.2"},  // equals the current: planning makes no edit
      {mixed, "v1", TargetLevel::Greatest, "3.0.0-beta.1"},
      {mixed, "v1", TargetLevel::Newest, "3.0.0-beta.1"},
      {mixed, "v2", TargetLevel::Patch, "2"},
      {mixed, "v1.2.3", TargetLevel::Latest, "2.1.0"},
      {mixed, "v1.2.0", TargetLevel::Patch, "1.2.3"},
      {mixed, "main", TargetLevel::Latest, "2"},  // no current version: latest, at one part
      {mixed, "main", TargetLevel::Minor, std::nullopt},
      {mixed, "v3.0.0-alpha", TargetLevel::Latest, "3.0.0-beta.1"},  // same version's pre-release
      {tags({"v4.0.0", "v4.1.0"}), "v3", TargetLevel::Latest, "4.1.0"},
      {tags({"v5.1"}), "v4.0.3", TargetLevel::Latest, "5.1"},
      // Written "v1.2.3", which is no tag: the ref is kept.
      {tags({"1.2.3"}), "v1.2.0", TargetLevel::Latest, std::nullopt},
      {tags({"1.2.3"}), "1.2.0", TargetLevel::Latest, "1.2.3"},
      {mixed, "v1.2.3.4", TargetLevel::Patch, std::nullopt},
      {mixed, "v1.2.3.4", TargetLevel::Minor, std::nullopt},
      {mixed, "v1.2.3.4", TargetLevel::Latest, "2.1.0"},
      {mixed, "v1.2.3.4", TargetLevel::Greatest, "3.0.0-beta.1"},
      {tags({"v1.0.0-rc.1", "v2.0.0-rc.1"}), "v1", TargetLevel::Latest, std::nullopt},
      {tags({}), "v1", TargetLevel::Greatest, std::nullopt},
      // A tag whose prefix spells no version text: no ref is offered rather than one no tag has.
      {tags({"v1..2"}), "v0", TargetLevel::Latest, std::nullopt},
      // The release number of a pre-release tag is no tag: v8 for each precision, as no v8.0 or
      // v8.0.0 exists; the ref keeps its parts where a tag has them.
      {acme, "v4.6.0", TargetLevel::Latest, "8"},
      {acme, "v4.6", TargetLevel::Latest, "8"},
      {acme, "v4", TargetLevel::Latest, "8"},
      {acme, "v7", TargetLevel::Minor, "7"},  // v7.1.0 cut to the ref's one part: the ref itself
      {acme, "v7.0", TargetLevel::Minor, "7.1.0"},
      {acme, "v4.6.0", TargetLevel::Greatest, "8"},  // 8.0.0 (of v8) ranks above its beta
      {tags({"v7", "v8.0.0-beta.1"}), "v4.6.0", TargetLevel::Greatest, "8.0.0-beta.1"},
      {acme, "4.6.0", TargetLevel::Latest, std::nullopt},  // every tag has a "v"
      {tags({"v8", "v8.0", "v8.0.0"}), "v4.6", TargetLevel::Latest, "8.0"},
      {tags({"v3.0.0-rc.1"}), "3.0.0-alpha", TargetLevel::Greatest, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = resolve(c.tags, c.current, c.level);
    // The level is printed as a number so a failing case can be identified.
    EXPECT_EQ(r.selected, c.selected) << c.current << " at level " << static_cast<int>(c.level);
  }
  // latest is the index's greatest stable version whatever the precision of the ref.
  EXPECT_EQ(resolve(mixed, "v1", TargetLevel::Latest).latest, "2.1.0");
}

// A tag name that ends in a Unicode blank is not the tag without it: such a name gives no version.
TEST(ActionTags, TagsNotNamedPlainlyTakeNoPart) {
  // Each name below is "v9" followed by one of these byte sequences.
  for (const char* blank :
       {"\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe1\x9a\x80", "\xef\xbb\xbf"}) {
    const std::string odd = std::string("v9") + blank;
    auto index = gh::github_tags_to_versions(tags({"v8", odd.c_str()}));
    // The odd tag yields no version, so the index's latest stays 8.0.0 instead of 9.
    EXPECT_EQ(index.latest, "8.0.0") << "a tag not named plainly gives no version";
    EXPECT_FALSE(index.tag_names.contains(odd));
    auto r = resolve(tags({"v8", odd.c_str()}), "v7", TargetLevel::Latest);
    // Resolution from "v7" lands on the plain tag v8.
    EXPECT_EQ(r.selected, "8");
  }
}

// Resolves a batch of declarations through the API end to end.
TEST(ActionTags, ResolveOverTheApi) {
  NoToken env;
  ScriptedReply limited = rate_limited({{"X-RateLimit-Remaining", "0"}});
  DocumentServer api(
      {{"/repos/actions/checkout/tags?per_page=100", ScriptedReply::ok(tag_document({"v4.2.1", "v4", "v3"}))},
       {"/repos/Actions/Checkout/tags?per_page=100", ScriptedReply::ok(tag_document({"v4"}))},
       {"/repos/github/codeql-action/tags?per_page=100", ScriptedReply::ok(tag_document({"v3.1.0", "v3"}))},
       {"/repos/o/limited/tags?per_page=100", limited}});
  auto client = gh::new_github_client(api.server().origin(), loopback_options());
  auto use = [](std::string name, std::string current) {
    return declared(std::move(name), std::move(current), qc::DependencySection::Uses);
  };
  // The batch mixes a subpath action, an empty owner segment, repeated repositories, keys
  // differing only in case, a rate-limited repository, and keys no account could own.
  std::vector<qe::DependencyDeclaration> declarations = {
      use("actions/checkout", "v3"),
      use("o/limited", "v1"),
      use("github/codeql-action/init", "v2"),
      use("owner//x", "v1"),
      use("actions/checkout", "v4.1.0"),
      use("Actions/Checkout", "v3"),
      use("o/limited/sub", "v2"),
      use("o/bad?x/y", "v1"),
      use("-bad/repo", "v1"),
  };
  auto results = async::block_on(gh::resolve_github_action_tags(declarations, client, TargetLevel::Latest));
  ASSERT_EQ(results.size(), declarations.size());
  // Results come back in input order, and each one carries its position in the batch.
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].index, i);

  auto ok = [&](std::size_t i) { return results[i].result.value(); };
  auto err = [&](std::size_t i) { return results[i].result.error(); };
  // "v3" at latest picks 4.2.1, and the one-part ref becomes "4".
  EXPECT_EQ(ok(0), (qe::VersionLookup{.latest = "4.2.1", .selected = "4"}));
  EXPECT_EQ(ok(2), (qe::VersionLookup{.latest = "3.1.0", .selected = "3"}));
  // A three-part ref keeps three parts: "4.2.1".
  EXPECT_EQ(ok(4), (qe::VersionLookup{.latest = "4.2.1", .selected = "4.2.1"}));
  // The case-distinct repository has only tag v4, so its latest is 4.0.0 and its selection is "4".
  EXPECT_EQ(ok(5), (qe::VersionLookup{.latest = "4.0.0", .selected = "4"}));
  const std::string limit_text = "GitHub API rate limit exhausted." + std::string(gh::kTokenHint);
  EXPECT_EQ(err(1), qc::CoreError::registry_lookup("o/limited", limit_text));
  // The subpath action reuses the one failed lookup of its repository and reports the same text
  // under its own name.
  EXPECT_EQ(err(6), qc::CoreError::registry_lookup("o/limited/sub", limit_text));
  // An empty owner segment yields no key at all, reported as a lookup error on the full action
  // name.
  EXPECT_EQ(err(3), qc::CoreError::registry_lookup("owner//x", "action name must be owner/repo[/...]"));
  // A repository no account could own is invalid, not a failed lookup: nothing was asked.
  EXPECT_EQ(err(7), qe::invalid_name_error("GitHub repository", gh::kRepositoryKeyRule, "o/bad?x"));
  EXPECT_EQ(err(8), qe::invalid_name_error("GitHub repository", gh::kRepositoryKeyRule, "-bad/repo"));

  // One request per distinct repository; keys compare byte for byte; a refused key sends nothing.
  EXPECT_EQ(api.server().count("/repos/actions/checkout/tags?per_page=100"), 1u);
  EXPECT_EQ(api.server().count("/repos/Actions/Checkout/tags?per_page=100"), 1u);
  EXPECT_EQ(api.server().count("/repos/o/limited/tags?per_page=100"), 1u);
  EXPECT_EQ(api.server().requests(), 4u);
}

// Checks that a redirect to another origin does not forward the token.
TEST(GithubClient, TokenStaysWithTheHostItWasGivenFor) {
  ScopedEnv proxies = ScopedEnv::without_proxies();
  ScopedEnv token{{"GITHUB_TOKEN", "ghp_stay"}, {"GH_TOKEN", std::nullopt}};
  ScriptedServer elsewhere([](const ScriptedRequest&) { return ScriptedReply::ok(R"([{"name":"v1"}])"); });
  // The redirect target is addressed as localhost with the other server's port, an origin
  // different from the API server's.
  const std::string target = "http://localhost:" + std::to_string(elsewhere.port()) + "/tags";
  // Every request to the API server is answered with a temporary redirect to the other server.
  ScriptedServer api([&](const ScriptedRequest&) { return ScriptedReply::redirect(302, target); });
  auto client = gh::new_github_client(api.origin(), loopback_options());
  auto result = fetch(client, "o/r");
  ASSERT_TRUE(result.tags.has_value()) << result.tags.error();
  // The first hop, to the host the client was made for, does carry the bearer token.
  EXPECT_EQ(api.received().at(0).header("authorization"), "Bearer ghp_stay");
  // A redirect to another host never carries the token along.
  ASSERT_EQ(elsewhere.requests(), 1u);
  EXPECT_EQ(elsewhere.received().at(0).header_count("authorization"), 0u);
}
