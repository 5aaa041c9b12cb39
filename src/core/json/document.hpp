// Whole JSON documents parsed into a tree, for the small files we read in full and judge as a whole
// (recovery receipts and markers, the Maven repository allowlist, a package.json's pin). Large
// documents and strict records go through the pull reader instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillrake::core::json {

// What a key written twice in one object means. nlohmann alone keeps the last one silently; a file
// of ours or a configuration that repeats a key is not ours to guess at, while a package.json is
// read as JavaScript reads it.
enum class DuplicateKeys : std::uint8_t { Refuse, KeepLast };

// Exactly one JSON value over the whole text, white space around it allowed; nothing when the text is
// anything else, or when it repeats a key in one object at any level and `duplicates` refuses that.
std::optional<nlohmann::json> parse_document(std::string_view text, DuplicateKeys duplicates);

// nlohmann's lexer takes a NUL byte for the end of its input (it was written for C strings), so a
// document followed by "\0" and anything at all passes for a whole one. JSON text holds no NUL, not
// even in a string (where it is written "\u0000"): in a text that nlohmann accepted, the first NUL is
// where bytes after the document begin. Every nlohmann parse of a text from outside asks this after
// it succeeded; the message is "trailing characters: NUL byte at byte offset {}".
std::optional<std::string> trailing_nul(std::string_view text);

}  // namespace quillrake::core::json
