#include "core/url.hpp"

#include "core/ascii.hpp"

namespace quillrake::core {

UrlHandle parse_any_scheme_url(const std::string& text) {
  UrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return nullptr;
  return url;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

std::string redact_user_info(std::string_view text) {
  std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  // The authority starts after "scheme://"; without one (a proxy may be written "user:pw@host"), at
  // the start of the text.
  std::size_t start = 0;
  if (std::size_t sep = text.find("://");
      sep != std::string_view::npos && sep > 0 && is_ascii_alpha(text[0])) {
    bool scheme = true;
    for (char c : text.substr(0, sep))
      scheme = scheme && (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.');
    if (scheme) start = sep + 3;
  }
  if (at < start) return std::string(text);
  // In a URL that reads, the user information ends at the last "@" before the path, query or
  // fragment; an "@" further on (an npm scope in a path) is no part of it.
  const bool reads = text.find('\0') == std::string_view::npos && parse_any_scheme_url(std::string(text));
  if (reads) {
    std::size_t end = text.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = text.size();
    std::size_t inner = text.substr(0, end).rfind('@');
    if (inner == std::string_view::npos || inner < start) return std::string(text);
    at = inner;
  }
  std::string out(text.substr(0, start));
  out += "***";
  out += text.substr(at);
  return out;
}

std::string hide_user_info_in_urls(std::string_view text) {
  if (text.find("://") == std::string_view::npos || text.find('@') == std::string_view::npos)
    return std::string(text);
  auto is_blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  auto is_scheme_char = [](char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; };
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;  // text before this is in `out`
  std::size_t from = 0;
  while (true) {
    std::size_t sep = text.find("://", from);
    if (sep == std::string_view::npos) break;
    // The scheme: the run of scheme characters before "://", from its first letter.
    std::size_t start = sep;
    while (start > done && is_scheme_char(text[start - 1])) --start;
    while (start < sep && !is_ascii_alpha(text[start])) ++start;
    std::size_t end = sep + 3;
    while (end < text.size() && !is_blank(text[end])) ++end;
    if (start < sep) {
      std::string_view url = text.substr(start, end - start);
      if (url.find('@') != std::string_view::npos) {
        out.append(text.substr(done, start - done));
        out += redact_user_info(url);
        done = end;
      }
    }
    from = end;
  }
  out.append(text.substr(done));
  return out;
}

std::optional<UrlReading> read_url(const std::string& text, const std::string* base) {
  UrlHandle u(curl_url());
  if (!u) return std::nullopt;
  if (base != nullptr && curl_url_set(u.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  UrlReading reading;
  reading.scheme = ascii_lower(url_part(u.get(), CURLUPART_SCHEME).value_or(""));
  reading.host = ascii_lower(url_part(u.get(), CURLUPART_HOST).value_or(""));
  reading.port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  // An empty user name ("https://@host/") is user information too: curl reads one.
  reading.has_user_info = url_part(u.get(), CURLUPART_USER) || url_part(u.get(), CURLUPART_PASSWORD) ||
                          url_part(u.get(), CURLUPART_OPTIONS);
  reading.url = url_part(u.get(), CURLUPART_URL).value_or("");
  return reading;
}

}  // namespace quillrake::core
