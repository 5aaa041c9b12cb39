// Well-formedness of the XML documents the tool reads (the Android repository index, Maven
// metadata). No DTD or external entity is ever loaded.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quillrake::tools {

// Nothing, or RegistryLookup {label, the XML reader's message}.
[[nodiscard]] std::expected<void, core::CoreError> check_xml_document(std::string_view text,
                                                                      const std::string& label);

}  // namespace quillrake::tools
