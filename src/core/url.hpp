// curl's URL API with its frees done once: a handle that cleans up after itself, and parts copied out.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillrake::core {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// `text` parsed as a URL of any scheme; null when curl refuses it (or has no memory for it).
UrlHandle parse_any_scheme_url(const std::string& text);

// One part of a parsed URL; nothing when the URL has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0);

// A URL as libcurl, which makes our requests, reads it. Every URL whose host we judge is judged in
// this reading: a parser of our own could stop the authority elsewhere (at a backslash, say) and see
// a host that the request never goes to.
struct UrlReading {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address in brackets
  std::string port;    // the scheme's default when none is written (empty when curl knows none)
  // A user name, password or login options before an "@": the part that hides the real host from a
  // reader, and that curl would send as credentials.
  bool has_user_info = false;
  std::string url;  // curl's normalised form, what the request is made with
};

// A URL from outside (a proxy variable, a registry's answer) as a message may show it: the user
// information before its host, a password most of all, becomes "***". It works on the text as
// written, so a URL that no reader accepts (an unclosed "[", a port out of range, a blank in the
// host) is hidden as well: there everything before the last "@" of the text is taken for user
// information. A text without "@" comes back as it is.
std::string redact_user_info(std::string_view text);

// A value from a project's files as a report or log line may show it (the file keeps its text): every
// URL written in it, "scheme://" up to the next blank, has its user information hidden as
// redact_user_info hides it. A package manager pinned as "pnpm@https://user:token@host/pnpm.tgz" or a
// dependency on "git+https://user:token@host/repo.git" shows no token. Text without "://" and "@"
// comes back as it is.
std::string hide_user_info_in_urls(std::string_view text);

// `text` read as an absolute URL of any scheme, or resolved against `base` (as a redirect's Location
// is); nothing when curl refuses it.
std::optional<UrlReading> read_url(const std::string& text, const std::string* base = nullptr);

}  // namespace quillrake::core
