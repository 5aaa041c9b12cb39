// curl's URL API with its frees done once: a handle that cleans up after itself, and parts copied out.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace quillrake::core {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// `text` parsed as a URL of any scheme; null when curl refuses it (or has no memory for it).
UrlHandle parse_any_scheme_url(const std::string& text);

// One part of a parsed URL; nothing when the URL has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0);

}  // namespace quillrake::core
