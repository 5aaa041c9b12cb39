/*
 * Scans one file's text into a ProjectFileScan, choosing the scanner by manifest kind and then,
 * for package.json and tool pins, by file name. Also holds the helpers the scanners share.
 * record_tool_pin appends a declaration and decides whether it is updatable or why it is kept.
 * quoted_literal_equals and toml_literal_range locate a version's bytes only when the literal
 * holds it verbatim. to_manifest_declarations hands the run only its eligible declarations.
 */
#include "gradle/project_file.hpp"

#include "core/ascii.hpp"
#include "core/maven_version.hpp"
#include "core/patch.hpp"
#include "core/semver.hpp"
#include "core/text.hpp"
#include "core/toml_spans.hpp"
#include "core/versions.hpp"
#include "gradle/catalog_and_properties.hpp"
#include "gradle/masking.hpp"
#include "gradle/script_scanner.hpp"
#include "gradle/tool_pins.hpp"

namespace quillrake::gradle {

namespace {
// Exact words, plus any "lts/" prefix: "lts/iron" is a channel.
bool is_channel_word(std::string_view v) {
  static constexpr std::string_view kWords[] = {"lts",   "node",   "beta",   "lts/*",
                                                "--lts", "stable", "latest", "nightly"};
  for (auto w : kWords)
    if (v == w) return true;
  return v.starts_with("lts/");
}

// "nightly-2026-05-04", also with a host after it ("beta-2026-05-04-x86_64-unknown-linux-gnu").
bool is_dated_channel(std::string_view v) {
  // After the prefix, the date must be exactly "dddd-dd-dd", either ending there or followed by
  // "-": "nightly-2026-5-04" leaves a 9-byte date and fails.
  for (std::string_view channel : {"stable-", "beta-", "nightly-"}) {
    if (!v.starts_with(channel)) continue;
    std::string_view date = v.substr(channel.size());
    static constexpr std::string_view kShape = "dddd-dd-dd";
    if (date.size() < kShape.size() || (date.size() > kShape.size() && date[kShape.size()] != '-'))
      return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
      if (kShape[i] == 'd' ? !core::is_digit(date[i]) : date[i] != '-') return false;
    }
    return true;
  }
  return false;
}

// Maven repositories publish versions that are no semantic versions (6.4.4.Final, 1.2.3.4, the
// Compose BOM's 2025.09.01); the tool sources order those as Maven does and write them as listed.
bool is_maven_version(std::string_view version, core::DependencySection section) {
  // Only Maven sections qualify, and one leading "v" is stripped before parsing.
  return core::is_maven_section(section) &&
         core::MavenVersion::parse(core::strip_leading_v(version)).has_value();
}
}  // namespace

core::CoreError pattern_failure(const std::filesystem::path& path, const core::RegexError& error) {
  return core::CoreError::manifest_parse(path, "pattern matching failed: " + error.message);
}

bool is_semver_like(std::string_view text) {
  // "v1.2" becomes "1.2", which is padded to three components before parsing.
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return core::parse_semver(core::pad_to_three(text)).has_value();
}

void record_tool_pin(ProjectFileScan& scan, std::string_view name, std::string_view version,
                     std::optional<ByteRange> span, core::DependencySection section) {
  constexpr std::string_view kTemurin = "temurin-";
  // The version and its span both skip the prefix, and the start is clamped to the end:
  // "temurin-21.0.2" at [10,24) becomes "21.0.2" at [18,24).
  if (name == "jdk" && version.starts_with(kTemurin)) {
    version.remove_prefix(kTemurin.size());
    if (span) span->first = std::min(span->first + kTemurin.size(), span->second);
  }
  GradleDeclaration d;
  d.declaration.name = std::string(name);
  d.declaration.section = section;
  // A pin file may hold megabytes on its one line. No tool's version is that long: such a text is
  // never located and never updated. It is kept whole all the same, as every other value is, so that
  // JSON reports it as written; lines for a terminal show its start.
  if (core::shown_text(version) != version) {
    d.declaration.current = std::string(version);
    d.reason = std::string(kReasonDynamic);
    scan.declarations.push_back(std::move(d));
    return;
  }
  d.span = span;
  d.declaration.current = std::string(version);
  // An update needs both a recognized version and a span; a semantic version without a span falls
  // through and ends as dynamic.
  if ((is_semver_like(version) || is_maven_version(version, section)) && span) {
    // updatable
  } else if (is_channel_word(version)) {
    d.reason = std::string(kReasonChannel);
  } else if (name == "rust" && is_dated_channel(version)) {
    d.reason = std::string(kReasonDatedChannel);
  } else {
    d.reason = std::string(kReasonDynamic);
  }
  scan.declarations.push_back(std::move(d));
}

std::optional<ByteRange> quoted_literal_equals(std::string_view text, ByteRange range,
                                               std::string_view value) {
  // The range includes the quotes, which must lie inside the text and on character boundaries.
  auto [start, end] = range;
  if (start > end || end > text.size()) return std::nullopt;
  if (!core::is_char_boundary(text, start) || !core::is_char_boundary(text, end)) return std::nullopt;
  // A range starting with three matching quotes is a triple-quoted literal.
  std::size_t width = 1;
  if (end - start >= 3) {
    auto head = text.substr(start, 3);
    if (head == "\"\"\"" || head == "'''") width = 3;
  }
  // The range must hold both quote runs: a 2-byte range `""` gives an empty inner part.
  if (end < width || end - width < start + width) return std::nullopt;
  std::size_t inner_start = start + width, inner_end = end - width;
  // An escape makes the source longer than the value, so no range: "1.0" at [5,10) gives [6,9).
  if (inner_end - inner_start != value.size()) return std::nullopt;
  if (!core::is_char_boundary(text, inner_start) || !core::is_char_boundary(text, inner_end))
    return std::nullopt;
  if (text.substr(inner_start, value.size()) != value) return std::nullopt;
  return ByteRange{inner_start, inner_end};
}

std::optional<ByteRange> toml_literal_range(std::string_view content, const core::TomlNode& value) {
  auto span = value.span();
  auto text = value.string();
  // A non-string node, or one without a span, gives nothing.
  if (!span || !text) return std::nullopt;
  return quoted_literal_equals(content, {span->start, span->end}, *text);
}

std::vector<ecosystems::DependencyDeclaration> to_manifest_declarations(
    std::span<const GradleDeclaration> declarations) {
  std::vector<ecosystems::DependencyDeclaration> out;
  for (const auto& d : declarations) {
    // Ineligible declarations belong to files outside the run and are dropped.
    if (!d.eligible) continue;
    out.push_back(
        {d.declaration.name, d.declaration.current, d.declaration.path_version, d.declaration.section});
  }
  return out;
}

std::vector<ecosystems::DependencyDeclaration> scan_declarations(const ProjectFileScan& scan) {
  return to_manifest_declarations(scan.declarations);
}

namespace {

// The scanner of the file's kind, or of its name among the tool pins; none for other files.
[[nodiscard]] std::expected<void, core::CoreError> scan_by_kind(ProjectFileScan& scan,
                                                                std::string_view content,
                                                                const std::filesystem::path& path) {
  auto kind = core::manifest_kind_from_path(path);
  // A file of no known kind gives an empty scan.
  if (!kind) return {};
  using K = core::ManifestKind;
  switch (*kind) {
    case K::Gradle:
      // This scanner reads scan.content, which the caller sets before the call.
      return scan_gradle_build_file(scan);
    case K::GradleVersionCatalog:
      return scan_version_catalog(scan, content);
    case K::GradleProperties:
      return scan_gradle_properties(scan, content);
    case K::GradleWrapper:
      return scan_wrapper_properties(scan, content);
    case K::PackageJson:
    // These two kinds fall through to the dispatch by file name below.
    case K::DevelopmentTools:
      break;
    default:
      return {};
  }
  const std::string name = path.filename().native();
  // A file name that is not UTF-8 gives an empty scan.
  if (!core::is_valid_utf8(name)) return {};
  if (name == "package.json") return scan_package_manager(scan, content);
  // Comments are masked only for the line-based pin files; the JSON and TOML scanners read the raw
  // text.
  std::string masked = mask_comments(content, false);
  if (name == ".nvmrc" || name == ".node-version") return scan_single_version_pin(scan, masked, "node");
  if (name == "rust-toolchain") return scan_single_version_pin(scan, masked, "rust");
  if (name == ".tool-versions") return scan_tool_versions(scan, masked);
  if (name == "mise.toml" || name == ".mise.toml") return scan_mise_tools(scan, content);
  if (name == "rust-toolchain.toml") return scan_rust_toolchain_toml(scan, content);
  return {};
}

}  // namespace

std::expected<ProjectFileScan, core::CoreError> scan_project_file(std::string content,
                                                                  const std::filesystem::path& path) {
  ProjectFileScan scan;
  scan.path = path;
  // The text is moved into the scan before scanning, so every range the scanners record points
  // into scan.content.
  scan.content = std::move(content);
  if (auto r = scan_by_kind(scan, scan.content, path); !r) return std::unexpected(r.error());
  return scan;
}

}  // namespace quillrake::gradle
