// The Rust channel manifest is TOML; its reader lives in this translation unit only.
#include "tools/rust_channel.hpp"

#include <sstream>

#include "core/toml_spans.hpp"

namespace quillrake::tools {

namespace {

// The reader's description, where it stopped, the offending line and a caret under the column.
std::string describe_toml_error(std::string_view text, const core::TomlParseError& error) {
  std::string message = error.message();
  if (error.line == 0) return message;
  std::size_t start = 0;
  // Walks to the start of the 1-based error.line. If the text has fewer lines, start stops at the
  // end and the shown line is empty.
  for (std::size_t line = 1; line < error.line && start < text.size(); ++line) {
    std::size_t nl = text.find('\n', start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  std::size_t end = text.find('\n', start);
  std::string_view line =
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  // Drops the carriage return of a CRLF line ending so it does not disturb the caret line.
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string number = std::to_string(error.line);
  std::string gutter(number.size(), ' ');
  std::ostringstream out;
  out << message << "\n"
      << gutter << " |\n"
      << number << " | " << line << "\n"
      << gutter << " | " << std::string(error.column > 0 ? error.column - 1 : 0, ' ') << "^";
  return out.str();
}

}  // namespace

std::string rust_channel_of(std::string_view current) {
  if (current == "beta") return "beta";
  if (current == "nightly") return "nightly";
  // Any other text, including an empty one or a version number, follows the stable channel.
  return "stable";
}

std::string replace_channel_name(std::string_view url, std::string_view replacement) {
  constexpr std::string_view kStable = "channel-rust-stable";
  std::string out;
  std::size_t pos = 0;
  while (true) {
    // Matches are found left to right without overlap; a URL without "channel-rust-stable" comes
    // back unchanged.
    std::size_t found = url.find(kStable, pos);
    if (found == std::string_view::npos) break;
    out.append(url.substr(pos, found - pos));
    out.append(replacement);
    pos = found + kStable.size();
  }
  out.append(url.substr(pos));
  return out;
}

std::expected<std::string, core::CoreError> parse_rust_channel_version(std::string text) {
  // The copy is kept because parse takes ownership of `text`, while the error message still needs
  // the original lines.
  std::string copy = text;
  auto doc = core::TomlDocument::parse(std::move(text));
  if (!doc)
    return std::unexpected(core::CoreError::registry_lookup("rust", describe_toml_error(copy, doc.error())));
  auto missing = [] { return core::CoreError::registry_lookup("rust", "missing stable Rust version"); };
  const core::TomlNode* pkg = doc->root().get("pkg");
  const core::TomlNode* rust = pkg && pkg->is_table() ? pkg->get("rust") : nullptr;
  const core::TomlNode* version = rust && rust->is_table() ? rust->get("version") : nullptr;
  if (!version || !version->is_string()) return std::unexpected(missing());
  std::string_view value = *version->string();
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  // Returns the first whitespace-delimited word. For example, "1.78.0 (build info)" gives
  // "1.78.0", and a value of only whitespace counts as missing.
  std::size_t first = value.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::unexpected(missing());
  std::size_t last = value.find_first_of(kSpace, first);
  return std::string(
      value.substr(first, last == std::string_view::npos ? std::string_view::npos : last - first));
}

}  // namespace quillrake::tools
