/*
 * Parses a whole JSON text with nlohmann and rejects it when the syntax is wrong or a NUL byte
 * appears anywhere in it. Under Refuse, a parser callback keeps one key set per open object, and
 * refuses a key already in the innermost set. The callback only records; it never discards a
 * value.
 */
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
  // Under KeepLast no callback runs, so `repeated` stays false and nlohmann keeps the last value.
  if (duplicates == DuplicateKeys::KeepLast) track = nullptr;
  auto doc = nlohmann::json::parse(text.begin(), text.end(), track, /*allow_exceptions=*/false);
  // The NUL test runs even after a successful parse, since the lexer stops at a NUL.
  if (repeated || doc.is_discarded() || trailing_nul(text)) return std::nullopt;
  return doc;
}

std::optional<std::string> trailing_nul(std::string_view text) {
  const auto at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  return "trailing characters: NUL byte at byte offset " + std::to_string(at);
}

}  // namespace quillrake::core::json
