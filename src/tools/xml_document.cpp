#include "tools/xml_document.hpp"

#include <pugixml.hpp>

namespace quillrake::tools {

namespace {

std::string at_offset(std::string_view what, std::ptrdiff_t offset) {
  return std::string(what) + " at byte offset " + std::to_string(offset);
}

}  // namespace

std::expected<void, core::CoreError> check_xml_document(std::string_view text, const std::string& label) {
  // XML allows no NUL character, and the reader takes one for the end of the text: whatever follows
  // it, a second root element among it, would be no part of what is judged below.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(
        core::CoreError::registry_lookup(label, at_offset("NUL byte", static_cast<std::ptrdiff_t>(nul))));
  }
  pugi::xml_document doc;
  // Default parsing expands only the predefined and numeric entities; a DOCTYPE is skipped
  // unread, so nothing outside the text is ever loaded. The document is read as a fragment, with
  // its declaration, comments and processing instructions, so that whatever stands beside the
  // root element is there to be judged rather than dropped unseen.
  constexpr unsigned kOptions = pugi::parse_default | pugi::parse_fragment | pugi::parse_declaration |
                                pugi::parse_doctype | pugi::parse_comments | pugi::parse_pi;
  pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), kOptions, pugi::encoding_utf8);
  if (!result) {
    return std::unexpected(
        core::CoreError::registry_lookup(label, at_offset(result.description(), result.offset)));
  }
  // One root element; before it only the declaration (first), a DOCTYPE, comments and processing
  // instructions, after it only comments and processing instructions. A second root or text
  // beside it is no part of the document, as trailing characters are none of a JSON one.
  bool root_seen = false;
  bool first = true;
  for (pugi::xml_node node : doc.children()) {
    const pugi::xml_node_type type = node.type();
    const bool allowed =
        type == pugi::node_comment || type == pugi::node_pi || (type == pugi::node_declaration && first) ||
        (type == pugi::node_doctype && !root_seen) || (type == pugi::node_element && !root_seen);
    first = false;
    if (!allowed) {
      return std::unexpected(core::CoreError::registry_lookup(
          label, at_offset(root_seen ? "trailing content after the document element"
                                     : "content before the document element",
                           node.offset_debug())));
    }
    root_seen = root_seen || type == pugi::node_element;
  }
  if (!root_seen) {
    return std::unexpected(core::CoreError::registry_lookup(label, "no document element"));
  }
  return {};
}

}  // namespace quillrake::tools
