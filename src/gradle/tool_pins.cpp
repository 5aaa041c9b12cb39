// Tool pins: .nvmrc, .node-version, rust-toolchain(.toml), .tool-versions, mise.toml and the
// packageManager field of package.json.
#include "gradle/tool_pins.hpp"

#include "core/json/decode.hpp"
#include "core/text.hpp"
#include "core/toml_spans.hpp"
#include "gradle/masking.hpp"

namespace quillrake::gradle {

using core::DependencySection;

namespace {
constexpr std::string_view kComplexTool = "multiple versions or complex tool configuration";

[[nodiscard]] std::expected<core::TomlDocument, core::CoreError> parse_toml(
    std::string_view content, const std::filesystem::path& path) {
  auto doc = core::TomlDocument::parse(std::string(content));
  if (!doc) return std::unexpected(core::CoreError::manifest_parse(path, doc.error().message()));
  return std::move(*doc);
}
}  // namespace

std::optional<std::string> canonical_tool_name(std::string_view key) {
  if (key == "node" || key == "nodejs") return "node";
  if (key == "jdk" || key == "java") return "jdk";
  for (std::string_view k : {"npm", "pnpm", "yarn", "bun", "rust"})
    if (key == k) return std::string(k);
  return std::nullopt;
}

std::optional<ByteRange> capture_group_span(const core::RegexMatch& match) {
  if (!match.has(1)) return std::nullopt;
  return ByteRange{match.start(1), match.end(1)};
}

// Pin files are read line by line: blanks are horizontal only (and the "\r" of a CRLF end), so a
// key without a value never takes the next line as its value.
std::expected<void, core::CoreError> scan_single_version_pin(ProjectFileScan& scan, std::string_view masked,
                                                             std::string_view tool) {
  static const core::Regex line(R"re((?m)^\h*+([^\s]++)\h*+\r?$)re");
  auto m = line.find_first(masked);
  if (!m) return std::unexpected(pattern_failure(scan.path, m.error()));
  if (!*m) return {};
  record_tool_pin(scan, tool, (*m)->text(masked, 1), capture_group_span(**m), DependencySection::Toolchain);
  return {};
}

std::expected<void, core::CoreError> scan_tool_versions(ProjectFileScan& scan, std::string_view masked) {
  // The versions run from the first to the last non-blank character of the line; matching them
  // greedily and stepping back over the trailing blanks reads each line once, where a lazy body
  // would rescan the rest of the line at every blank.
  static const core::Regex line(R"re((?m)^\h*+([\w-]++)\h++([^\s](?:[^\r\n]*[^\s])?)\h*+\r?$)re");
  auto found = line.find_all(masked);
  if (!found) return std::unexpected(pattern_failure(scan.path, found.error()));
  for (const auto& m : *found) {
    auto tool = canonical_tool_name(m.text(masked, 1));
    if (!tool) continue;
    record_tool_pin(scan, *tool, m.text(masked, 2), ByteRange{m.start(2), m.end(2)},
                    DependencySection::Toolchain);
  }
  return {};
}

std::expected<void, core::CoreError> scan_mise_tools(ProjectFileScan& scan, std::string_view content) {
  auto doc = parse_toml(content, scan.path);
  if (!doc) return std::unexpected(doc.error());
  const core::TomlNode* tools = doc->root().get("tools");
  if (tools == nullptr || !tools->is_table()) return {};
  for (const core::TomlNode* entry : tools->children()) {
    auto tool = canonical_tool_name(entry->key());
    if (!tool) continue;
    if (auto text = entry->string()) {
      record_tool_pin(scan, *tool, *text, toml_literal_range(content, *entry), DependencySection::Toolchain);
    } else {
      record_tool_pin(scan, *tool, kComplexTool, std::nullopt, DependencySection::Toolchain);
    }
  }
  return {};
}

std::expected<void, core::CoreError> scan_rust_toolchain_toml(ProjectFileScan& scan,
                                                              std::string_view content) {
  auto doc = parse_toml(content, scan.path);
  if (!doc) return std::unexpected(doc.error());
  const core::TomlNode* toolchain = doc->root().get("toolchain");
  if (toolchain == nullptr || !toolchain->is_table()) return {};
  const core::TomlNode* channel = toolchain->get("channel");
  if (channel == nullptr) return {};
  if (auto text = channel->string()) {
    record_tool_pin(scan, "rust", *text, toml_literal_range(content, *channel), DependencySection::Toolchain);
  } else {
    record_tool_pin(scan, "rust", kComplexTool, std::nullopt, DependencySection::Toolchain);
  }
  return {};
}

namespace {

// The top-level "packageManager" members of a package.json, read with the pull reader: only the
// value that counts is decoded, every other member is stepped over, so a file of any size costs no
// more than its own text.
struct PackageManagerField {
  // The value of the last member (as a JSON parser keeps it), when it is a string.
  std::optional<std::string> value;
  // The raw contents of the members written plainly: a key without escapes and a string value
  // without escapes, which an edit can replace in place.
  std::vector<ByteRange> plain;
};

constexpr std::string_view kPlainKey = "\"packageManager\"";

// Nothing when the text is not one JSON document: a package.json that does not parse holds no pin,
// and its own reader reports it as a parse error.
std::optional<PackageManagerField> read_package_manager_field(std::string_view content) {
  // npm reads files that start with a byte order mark, and so does the package.json reader.
  const std::size_t shift = core::utf8_bom_length(content);
  const std::string_view text = content.substr(shift);
  auto read = core::json::decode(text, [&](core::json::Reader& reader) {
    PackageManagerField field;
    if (reader.peek() != core::json::ValueKind::Object) {
      reader.skip_value();
      return field;
    }
    reader.begin_object();
    bool first = true;
    std::string_view key;
    while (reader.next_key(first, key)) {
      if (key != "packageManager") {
        reader.skip_value();
        continue;
      }
      const bool plain_key = text.substr(reader.key_offset(), kPlainKey.size()) == kPlainKey;
      if (reader.peek() != core::json::ValueKind::String) {
        field.value.reset();
        reader.skip_value();
        continue;
      }
      const std::size_t start = reader.offset();
      field.value = reader.read_string();
      const std::size_t end = reader.offset();
      const bool plain_value = text.substr(start + 1, end - start - 2).find('\\') == std::string_view::npos;
      if (plain_key && plain_value) field.plain.push_back(ByteRange{shift + start + 1, shift + end - 1});
    }
    return field;
  });
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace

std::expected<void, core::CoreError> scan_package_manager(ProjectFileScan& scan, std::string_view content) {
  auto field = read_package_manager_field(content);
  if (!field || !field->value) return {};
  const std::string& value = *field->value;
  auto at = value.find('@');
  if (at == std::string::npos) return {};
  std::string name = value.substr(0, at);
  std::string rest = value.substr(at + 1);
  if (name != "npm" && name != "pnpm" && name != "yarn" && name != "bun") {
    record_tool_pin(scan, name, rest, std::nullopt, DependencySection::Toolchain);
    return {};
  }
  // Only a member written as the value reads can be edited in place; one written with escapes, or
  // repeated, is kept as it is.
  std::vector<ByteRange> kept;
  for (const auto& r : field->plain)
    if (content.substr(r.first, r.second - r.first) == value) kept.push_back(r);
  if (kept.size() != 1) {
    record_tool_pin(scan, name, rest, std::nullopt, DependencySection::Toolchain);
    scan.declarations.back().reason = std::string(kReasonEscapedPackageManager);
    return {};
  }
  auto plus = rest.find('+');
  std::string version = plus == std::string::npos ? rest : rest.substr(0, plus);
  std::size_t vstart = kept.front().first + name.size() + 1;
  record_tool_pin(scan, name, version, ByteRange{vstart, vstart + version.size()},
                  DependencySection::Toolchain);
  if (plus != std::string::npos) {
    GradleDeclaration& d = scan.declarations.back();
    std::string integrity = rest.substr(plus + 1);
    auto dot = integrity.find('.');
    if (dot == std::string::npos) {
      d.reason = std::string(kReasonIntegrityFormat);
    } else {
      d.integrity = PackageManagerIntegrity{{vstart + version.size() + 1, kept.front().second},
                                            integrity.substr(0, dot)};
      if (name == "bun") d.reason = std::string(kReasonBunIntegrity);
    }
  }
  return {};
}

}  // namespace quillrake::gradle
