// Whole JSON documents parsed into a tree, for the small files we read in full and judge as a whole
// (recovery receipts and markers, the Maven repository allowlist, a package.json's pin). Large
// documents and strict records go through the pull reader instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillrake::core::json {

// What a key written twice in one object means. nlohmann alone keeps the last one silently; a file
// of ours or a configuration that repeats a key is not ours to guess at, while a package.json is
// read as JavaScript reads it.
enum class DuplicateKeys : std::uint8_t { Refuse, KeepLast };

// Exactly one JSON value, white space around it allowed; nothing when the text is anything else, or
// when it repeats a key in one object at any level and `duplicates` refuses that.
std::optional<nlohmann::json> parse_document(std::string_view text, DuplicateKeys duplicates);

}  // namespace quillrake::core::json
