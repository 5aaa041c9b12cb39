#include "ecosystems/docker/docker_adapter.hpp"

#include <utility>

#include "core/ascii.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "core/yaml_locator.hpp"

namespace quillrake::docker {

namespace {

using core::ascii_lower;
using ecosystems::ParsedManifest;
using ecosystems::VersionPatch;

constexpr std::string_view kDockerScheme = "docker://";

// Space, tab, line feed, form feed and carriage return: the separators of Dockerfile words.
bool is_ascii_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Calls fn(line, offset) for each line; a line keeps its "\n", and an empty last piece is no line.
// A leading byte-order mark is no part of the first line (Docker and Compose skip it too); offsets
// still count from the start of the file, so a rewrite keeps the mark.
template <class Fn>
void for_each_line(std::string_view content, Fn fn) {
  std::size_t pos = core::utf8_bom_length(content);
  while (pos < content.size()) {
    std::size_t nl = content.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? content.size() : nl + 1;
    fn(content.substr(pos, end - pos), pos);
    pos = end;
  }
}

std::optional<ImageOccurrence> scan_from_line(std::string_view line, std::size_t offset) {
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t n = core::white_space_length_at(line, i);
    if (n == 0) break;
    i += n;
  }
  std::string_view rest = line.substr(i);
  if (rest.size() < 5 || ascii_lower(rest[0]) != 'f' || ascii_lower(rest[1]) != 'r' ||
      ascii_lower(rest[2]) != 'o' || ascii_lower(rest[3]) != 'm' || !is_ascii_white(rest[4])) {
    return std::nullopt;
  }
  std::size_t pos = i + 4;
  while (pos < line.size()) {
    while (pos < line.size() && is_ascii_white(line[pos])) ++pos;
    if (pos == line.size()) break;
    std::size_t end = pos;
    while (end < line.size() && !is_ascii_white(line[end])) ++end;
    std::string_view word = line.substr(pos, end - pos);
    if (word.size() >= 2 && word.starts_with("--")) {
      pos = end;
      continue;
    }
    return image_tag_declaration(word, offset + pos);
  }
  return std::nullopt;
}

// The escape character set by an "escape" parser directive ("# escape=`", the form of Windows
// images, whose paths end in "\"), else "\". Directives are the comment lines of the form
// "# key=value" at the very top of the file.
char dockerfile_escape_character(std::string_view content) {
  char escape = '\\';
  std::size_t pos = core::utf8_bom_length(content);
  while (pos < content.size()) {
    std::size_t nl = content.find('\n', pos);
    std::string_view line = content.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? content.size() : nl + 1;
    line = core::trim_unicode_white_space(line);
    if (!line.starts_with('#')) break;
    line.remove_prefix(1);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) break;
    std::string key(core::trim_unicode_white_space(line.substr(0, eq)));
    for (char& c : key) c = ascii_lower(c);
    std::string_view value = core::trim_unicode_white_space(line.substr(eq + 1));
    if (key == "escape" && (value == "`" || value == "\\")) escape = value.front();
  }
  return escape;
}

ParsedManifest parsed(const std::filesystem::path& path, core::ManifestKind kind,
                      std::vector<ImageOccurrence> occurrences) {
  return ParsedManifest{.manifest = {path, kind},
                        .dependencies = image_occurrences_to_declarations(std::move(occurrences))};
}

}  // namespace

std::vector<ImageOccurrence> parse_dockerfile(std::string_view content) {
  std::vector<ImageOccurrence> out;
  // A line that continues an instruction (the previous one ended with the escape character) belongs
  // to that instruction, typically a shell command, even when it reads "from x:1.0".
  const char escape = dockerfile_escape_character(content);
  bool continued = false;
  for_each_line(content, [&](std::string_view line, std::size_t offset) {
    if (!continued) {
      if (auto o = scan_from_line(line, offset)) out.push_back(std::move(*o));
    }
    std::string_view body = core::trim_unicode_white_space(line);
    // Comment lines inside an instruction neither end nor extend it.
    if (body.starts_with('#')) return;
    continued = body.ends_with(escape);
  });
  return out;
}

std::vector<ImageOccurrence> parse_compose_images(std::string_view content) {
  std::vector<ImageOccurrence> out;
  for_each_line(content, [&](std::string_view line, std::size_t offset) {
    auto span = core::value_span(line, "image:");
    if (!span || span->start > span->end || span->end > line.size() ||
        !core::is_char_boundary(line, span->start) || !core::is_char_boundary(line, span->end)) {
      return;
    }
    std::string_view value = line.substr(span->start, span->size());
    std::size_t value_offset = offset + span->start;
    // Action metadata names a prebuilt image as "docker://image:tag"; the scheme is no part of the
    // image and stays in the file as written.
    if (value.starts_with(kDockerScheme)) {
      value.remove_prefix(kDockerScheme.size());
      value_offset += kDockerScheme.size();
    }
    auto o = image_tag_declaration(value, value_offset);
    if (o) out.push_back(std::move(*o));
  });
  return out;
}

std::vector<ecosystems::DependencyDeclaration> scan_yaml_image_declarations(std::string_view content) {
  return image_occurrences_to_declarations(parse_compose_images(content));
}

std::expected<std::string, core::PatchError> patch_image_tags(std::string_view content,
                                                              std::span<const ImageOccurrence> occurrences,
                                                              std::span<const VersionPatch> patches) {
  if (patches.empty()) return std::string(content);
  std::vector<ecosystems::PatchSite> sites;
  sites.reserve(occurrences.size());
  for (const ImageOccurrence& o : occurrences) sites.push_back({o.name, o.tag, o.start, o.end});
  return core::apply_text_patches(content, ecosystems::edits_at_first_free_sites(sites, patches));
}

std::expected<std::string, core::PatchError> apply_image_patches(std::string_view content,
                                                                 std::span<const VersionPatch> patches) {
  std::vector<ImageOccurrence> occurrences = parse_compose_images(content);
  return patch_image_tags(content, occurrences, patches);
}

core::CoreError image_patch_failure(std::string_view file_name, const core::PatchError& error) {
  // Occurrences lie on distinct lines and each is rewritten once, so this is never expected.
  std::string detail = error.kind() == core::PatchError::Kind::OverlappingPatches
                           ? std::string("image tag patches never overlap")
                           : error.display();
  return core::CoreError::patch_failed(std::filesystem::path(std::string(file_name)), std::move(detail));
}

std::expected<ParsedManifest, core::CoreError> DockerfileAdapter::parse_manifest(
    std::string_view content, const std::filesystem::path& path) const {
  return parsed(path, core::ManifestKind::Dockerfile, parse_dockerfile(content));
}

std::expected<std::string, core::CoreError> DockerfileAdapter::apply_patches(
    std::string_view content, std::span<const VersionPatch> patches) const {
  std::vector<ImageOccurrence> occurrences = parse_dockerfile(content);
  auto text = patch_image_tags(content, occurrences, patches);
  if (!text) return std::unexpected(image_patch_failure("Dockerfile", text.error()));
  return std::move(*text);
}

std::expected<ParsedManifest, core::CoreError> ComposeAdapter::parse_manifest(
    std::string_view content, const std::filesystem::path& path) const {
  return parsed(path, core::ManifestKind::DockerCompose, parse_compose_images(content));
}

std::expected<std::string, core::CoreError> ComposeAdapter::apply_patches(
    std::string_view content, std::span<const VersionPatch> patches) const {
  auto text = apply_image_patches(content, patches);
  if (!text) return std::unexpected(image_patch_failure("compose.yaml", text.error()));
  return std::move(*text);
}

}  // namespace quillrake::docker
