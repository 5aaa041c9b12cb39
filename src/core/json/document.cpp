#include "core/json/document.hpp"

#include <set>
#include <string>
#include <vector>

namespace quillrake::core::json {

std::optional<nlohmann::json> parse_document(std::string_view text, DuplicateKeys duplicates) {
  using Event = nlohmann::json::parse_event_t;
  // The keys seen so far in each object still open.
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  nlohmann::json::parser_callback_t track = [&](int, Event event, nlohmann::json& parsed) {
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      open_objects.pop_back();
    } else if (event == Event::key && !open_objects.back().insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  if (duplicates == DuplicateKeys::KeepLast) track = nullptr;
  auto doc = nlohmann::json::parse(text.begin(), text.end(), track, /*allow_exceptions=*/false);
  if (repeated || doc.is_discarded()) return std::nullopt;
  return doc;
}

}  // namespace quillrake::core::json
