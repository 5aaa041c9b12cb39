/*
 * Loads the JSON file listing the Maven repositories that are allowed and the credentials for
 * each, refusing the whole file on its first problem. load_maven_config checks size and UTF-8,
 * parses strictly and has read_config check the shape. It then normalizes each URL with
 * validate_repository_url and builds an Authorization header from environment variables read
 * through read_credential_env. The result maps each normalized URL to its headers; when the strict
 * parse fails, document_problem reruns the text through two lighter decoders to say why.
 */
#include "gradle/maven_config.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ascii.hpp"
#include "core/files.hpp"
#include "core/json/decode.hpp"
#include "core/json/document.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace quillrake::gradle {

namespace {

namespace fs = std::filesystem;
using core::ascii_lower;
using core::CoreError;
using core::url_part;
using Json = nlohmann::json;

constexpr std::string_view kWhat = "Maven configuration";
constexpr std::string_view kNotADocument = "invalid configuration: not one JSON document";
constexpr std::string_view kUrlRules =
    "repository URLs require HTTPS (HTTP only for loopback), no embedded credentials, query or fragment";

// load_maven_config takes back this error's detail() and rewraps it with the file's path.
CoreError config_error(std::string detail) {
  return CoreError::failure(std::string(kWhat), std::move(detail));
}

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock writes four characters per three input bytes, padding the last group, then a
  // terminating NUL, hence the extra byte; it returns the count without the NUL. For 5 bytes:
  // (5+2)/3 = 2 groups, a 9-byte buffer, n = 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// One `repositories` entry as written: the URL before validation, and the names of environment
// variables rather than credentials.
struct Repository {
  std::string url;
  std::optional<std::string> username_env;
  std::optional<std::string> password_env;
  std::optional<std::string> token_env;
};

constexpr std::string_view kConfigKeys = "schemaVersion, repositories";
constexpr std::string_view kRepositoryKeys = "url, usernameEnv, passwordEnv, tokenEnv";

// A key the format does not have is named, with the keys it has: a literal `password` then points
// at `passwordEnv`.
std::string key_not_allowed(std::string_view key, std::string_view where, std::string_view allowed) {
  return "key `" + core::shown_text(key) + "` is not allowed" + std::string(where) +
         " (allowed: " + std::string(allowed) + ")";
}

// What a value of the wrong type is, as a refusal names it: its type, and a scalar's text too, so
// that `"schemaVersion": "1"` reads as the string it is.
std::string found(const Json& value) {
  // Any type not named here is shown as a number with its JSON text.
  switch (value.type()) {
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "the string " + core::quote_shown(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "`true`" : "`false`";
    case Json::value_t::null:
      return "null";
    default:
      return "the number " + value.dump();
  }
}

std::string invalid(std::string_view field, std::string_view wanted, const Json& value) {
  return "invalid configuration: `" + std::string(field) + "` must be " + std::string(wanted) + ", not " +
         found(value);
}

std::string missing(std::string_view field) {
  return "invalid configuration: `" + std::string(field) + "` is missing";
}

// The keyed form only; any other key, type or shape is refused, with the field and what is wrong
// with it as the error.
std::expected<std::vector<Repository>, std::string> read_config(const Json& doc, std::uint64_t& schema) {
  if (!doc.is_object()) {
    return std::unexpected(
        "invalid configuration: the document must be an object of `schemaVersion` and "
        "`repositories`, not " +
        found(doc));
  }
  // Unknown keys are looked for before missing ones, so a document with a top-level `password` and
  // no `repositories` is refused for `password`.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() != "schemaVersion" && it.key() != "repositories")
      return std::unexpected(key_not_allowed(it.key(), "", kConfigKeys));
  }
  if (!doc.contains("schemaVersion")) return std::unexpected(missing("schemaVersion"));
  if (!doc.contains("repositories")) return std::unexpected(missing("repositories"));
  const Json& version = doc["schemaVersion"];
  // Any unsigned value up to 2^32−1 passes here, so 2 is refused later, in load_maven_config, as
  // an unsupported schema. Negative numbers, 1.0 and strings are refused here, with what they
  // were.
  if (!version.is_number_unsigned() || version.get<std::uint64_t>() > 0xFFFFFFFFull)
    return std::unexpected(invalid("schemaVersion", "the number 1", version));
  schema = version.get<std::uint64_t>();
  const Json& list = doc["repositories"];
  if (!list.is_array()) return std::unexpected(invalid("repositories", "an array of repositories", list));
  std::vector<Repository> out;
  for (const Json& entry : list) {
    // out.size() equals this entry's index, because every earlier entry was pushed before this one
    // is read.
    const std::string where = "repositories[" + std::to_string(out.size()) + "]";
    if (!entry.is_object())
      return std::unexpected(invalid(where, "an object with `url` and credential variable names", entry));
    Repository repo;
    bool has_url = false;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      const std::string& key = it.key();
      const Json& value = it.value();
      if (key == "url") {
        if (!value.is_string()) return std::unexpected(invalid(where + ".url", "a URL string", value));
        repo.url = value.get<std::string>();
        has_url = true;
        continue;
      }
      std::optional<std::string>* slot = key == "usernameEnv"   ? &repo.username_env
                                         : key == "passwordEnv" ? &repo.password_env
                                         : key == "tokenEnv"    ? &repo.token_env
                                                                : nullptr;
      if (!slot) return std::unexpected(key_not_allowed(key, " in " + where, kRepositoryKeys));
      // A null credential name counts as absent.
      if (value.is_null()) continue;
      if (!value.is_string()) {
        return std::unexpected(
            invalid(where + "." + key, "the name of an environment variable (a string) or null", value));
      }
      *slot = value.get<std::string>();
    }
    // Checked after the loop, since the keys may come in any order.
    if (!has_url) return std::unexpected(missing(where + ".url"));
    out.push_back(std::move(repo));
  }
  return out;
}

// Steps through a value as JSON's grammar has it, refusing a key given twice in one object.
void check_keys(core::json::Reader& r) {
  switch (r.peek()) {
    case core::json::ValueKind::Object: {
      r.begin_object();
      bool first = true;
      std::string_view key;
      std::set<std::string, std::less<>> seen;
      while (r.next_key(first, key)) {
        if (!seen.emplace(key).second)
          r.fail("key `" + core::shown_text(key) + "` is given twice", r.key_offset());
        check_keys(r);
      }
      break;
    }
    case core::json::ValueKind::Array: {
      r.begin_array();
      bool first = true;
      while (r.next_element(first)) check_keys(r);
      break;
    }
    default:
      r.skip_value();
  }
}

// Why a text that the strict parse refused is no configuration: a syntax error, with its line and
// column, or a key given twice, with where.
std::string document_problem(std::string_view text) {
  // The first pass checks the grammar only; the second pass, for repeated keys, runs only when the
  // grammar holds, so a syntax error is reported before any duplicate.
  auto syntax = core::json::decode(text, [](core::json::Reader& r) {
    r.skip_value();
    return true;
  });
  if (!syntax) return std::string(kNotADocument) + ": " + syntax.error().display();
  auto keys = core::json::decode(text, [](core::json::Reader& r) {
    check_keys(r);
    return true;
  });
  if (!keys) return "invalid configuration: " + keys.error().display();
  return std::string(kNotADocument);
}

bool header_text_ok(std::string_view text) {
  for (unsigned char c : text) {
    // Tab is the only control byte let through; other bytes below 0x20 and 0x7F are refused, so a
    // credential holding a line break cannot run past its header line, while bytes from 0x80 up
    // pass.
    if (c != 0x09 && (c < 0x20 || c == 0x7F)) return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, CoreError> validate_repository_url(std::string_view text) {
  core::UrlHandle url = core::parse_any_scheme_url(std::string(text));
  if (!url) return std::unexpected(config_error("invalid repository URL"));
  // Scheme and host are lowercased for both the checks and the result; the path keeps its case.
  std::string scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST);
  if (host) host = ascii_lower(*host);
  // Loopback is recognised only by these three host spellings, so plain HTTP is refused for any
  // other name or address.
  bool loopback = host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
  std::optional<std::string> user = url_part(url.get(), CURLUPART_USER);
  // A user part is allowed only when empty; a password, query or fragment part is refused whenever
  // url_part returns one.
  bool ok = (scheme == "https" || (scheme == "http" && loopback)) && host && !host->empty() &&
            (!user || user->empty()) && !url_part(url.get(), CURLUPART_PASSWORD) &&
            !url_part(url.get(), CURLUPART_QUERY) && !url_part(url.get(), CURLUPART_FRAGMENT);
  if (!ok) return std::unexpected(config_error(std::string(kUrlRules)));

  std::string serialized = scheme + "://" + *host;
  if (auto port = url_part(url.get(), CURLUPART_PORT)) {
    bool default_port = (scheme == "https" && *port == "443") || (scheme == "http" && *port == "80");
    if (!default_port) serialized += ":" + *port;
  }
  std::string path = url_part(url.get(), CURLUPART_PATH).value_or("/");
  serialized += path.empty() ? "/" : path;
  while (serialized.ends_with('/')) serialized.pop_back();
  return serialized;
}

std::expected<std::string, CoreError> read_credential_env(std::string_view name) {
  // The name must be non-empty and contain only ASCII letters, digits and underscores.
  bool valid = !name.empty();
  for (char c : name) {
    bool word = core::is_ascii_alnum(c) || c == '_';
    valid = valid && word;
  }
  if (!valid) return std::unexpected(config_error("invalid credential environment-variable name"));
  std::string owned(name);
  const char* value = std::getenv(owned.c_str());
  // An unset, empty or non-UTF-8 value is refused alike, and the message names the variable, never
  // its value.
  if (!value || !*value || !core::is_valid_utf8(value)) {
    return std::unexpected(config_error("missing credential environment variable " + owned));
  }
  return std::string(value);
}

std::expected<MavenRepositoryAllowlist, CoreError> load_maven_config(const fs::path& path) {
  // Every refusal names the file, so that the message says which configuration failed.
  auto refuse = [&](std::string detail) {
    return std::unexpected(core::refused_file(kWhat, path, std::move(detail)));
  };
  std::error_code ec;
  // The size is checked first, so an oversized file is refused without being read.
  auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(core::unreadable_file(kWhat, path, ec));
  if (size > kMavenConfigMaxBytes) return refuse("configuration exceeds size limit");

  // The file may have grown since its size was read.
  auto read = core::read_file(path, {.max_bytes = kMavenConfigMaxBytes});
  if (!read) {
    if (read.error() == std::errc::file_too_large) return refuse("configuration exceeds size limit");
    return std::unexpected(core::unreadable_file(kWhat, path, read.error()));
  }
  const std::string& text = *read;
  if (!core::is_valid_utf8(text)) return refuse("not UTF-8 text");

  std::optional<Json> doc = core::json::parse_document(text, core::json::DuplicateKeys::Refuse);
  // Text that is no JSON document at all (broken syntax, a NUL byte, anything after the document) is
  // no configuration of any shape: saying that its credentials are literal would send the user
  // looking in the wrong place.
  if (!doc) return refuse(document_problem(text));
  std::uint64_t schema = 0;
  std::expected<std::vector<Repository>, std::string> repositories = read_config(*doc, schema);
  if (!repositories) return refuse(std::move(repositories.error()));
  // The schema is checked only after the shape, so a shape error is reported even when the schema
  // is also wrong. An empty `repositories` array passes and yields an empty allowlist.
  if (schema != 1 || repositories->size() > kMavenConfigMaxRepositories) {
    return refuse("unsupported schema or repository count");
  }

  MavenRepositoryAllowlist allowlist;
  for (const Repository& repo : *repositories) {
    auto url = validate_repository_url(repo.url);
    if (!url) return refuse(url.error().detail());

    std::optional<std::string> header;
    // Three credential shapes are accepted: none, a token alone (Bearer), or a username and
    // password together (Basic). A username without a password, or a token with either, is
    // refused.
    if (!repo.token_env && !repo.username_env && !repo.password_env) {
      // No credentials: the repository is asked anonymously.
    } else if (repo.token_env && !repo.username_env && !repo.password_env) {
      auto token = read_credential_env(*repo.token_env);
      if (!token) return refuse(token.error().detail());
      header = "Bearer " + *token;
    } else if (!repo.token_env && repo.username_env && repo.password_env) {
      auto user = read_credential_env(*repo.username_env);
      if (!user) return refuse(user.error().detail());
      auto password = read_credential_env(*repo.password_env);
      if (!password) return refuse(password.error().detail());
      // Basic credentials are `user:password` in base64: user `a` and password `b` give `YTpi`.
      header = "Basic " + base64(*user + ":" + *password);
    } else {
      return refuse("use tokenEnv OR both usernameEnv/passwordEnv");
    }

    core::HeaderList headers;
    if (header) {
      if (!header_text_ok(*header)) return refuse("invalid credential header");
      headers.emplace_back("Authorization", std::move(*header));
    }
    // Keyed by the normalized URL, so two entries differing only in host case, an explicit default
    // port or trailing slashes collide, and the file is refused.
    if (!allowlist.emplace(std::move(*url), std::move(headers)).second) {
      return refuse("duplicate repository URL");
    }
  }
  // Either every repository is accepted or the call fails; no partial allowlist is returned.
  return allowlist;
}

}  // namespace quillrake::gradle
