#include "tools/xml_document.hpp"

#include <pugixml.hpp>

namespace quillrake::tools {

std::expected<void, core::CoreError> check_xml_document(std::string_view text, const std::string& label) {
  pugi::xml_document doc;
  // Default parsing expands only the predefined and numeric entities; a DOCTYPE is skipped
  // unread, so nothing outside the text is ever loaded.
  pugi::xml_parse_result result =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!result) {
    return std::unexpected(core::CoreError::registry_lookup(
        label, std::string(result.description()) + " at byte offset " + std::to_string(result.offset)));
  }
  if (!doc.document_element()) {
    return std::unexpected(core::CoreError::registry_lookup(label, "no document element"));
  }
  return {};
}

}  // namespace quillrake::tools
