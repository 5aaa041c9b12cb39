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
