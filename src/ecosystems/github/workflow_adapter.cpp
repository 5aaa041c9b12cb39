/*
 * Finds GitHub Actions references line by line and rewrites their refs by byte range.
 * parse_workflow_uses cuts the text into lines and asks occurrence_on_line for at most one
 * reference per line. The same scan feeds both parse_manifest, which turns references into
 * declarations, and patch_workflow_refs, which turns them into patch sites. apply_patches splits
 * the patches by section, rewrites refs first, and then hands that text to the image patcher.
 */
#include "ecosystems/github/workflow_adapter.hpp"

#include <optional>
#include <utility>

#include "core/versions.hpp"
#include "core/yaml_locator.hpp"
#include "ecosystems/github/workflow_images.hpp"

namespace quillrake::github {

using core::CoreError;
using core::DependencySection;

namespace {

// `line_offset` is where `line` starts in the whole text, so the returned start and end are
// absolute positions, not positions within the line.
std::optional<UsesOccurrence> occurrence_on_line(std::string_view line, std::size_t line_offset) {
  std::optional<core::ByteSpan> span = core::value_span(line, "uses:");
  if (!span) return std::nullopt;
  std::string_view value = line.substr(span->start, span->size());
  std::size_t at = value.find('@');
  // Local actions (./path) and docker:// references have no "@": nothing to look up.
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view name = value.substr(0, at);
  std::string_view ref = value.substr(at + 1);
  if (name.find('/') == std::string_view::npos) return std::nullopt;
  // Branches, commit pins and expressions stay as written.
  if (!core::is_version_like(ref)) return std::nullopt;
  // Worked example: say the value begins at byte 10 of a line at offset 100 and reads
  // "actions/checkout@v4". Then `at` is 16, and start is 100 + 10 + 16 + 1 = 127, the "v". The end
  // is the value's own end, so the ref runs to the end of the value.
  return UsesOccurrence{.name = std::string(name),
                        .ref = std::string(ref),
                        .start = line_offset + span->start + at + 1,
                        .end = line_offset + span->end};
}

}  // namespace

std::vector<UsesOccurrence> parse_workflow_uses(std::string_view content) {
  std::vector<UsesOccurrence> out;
  std::size_t offset = 0;
  while (offset < content.size()) {
    std::size_t newline = content.find('\n', offset);
    // Each line keeps its trailing "\n". A last line without one ends at content.size(), which
    // stops the loop.
    std::size_t next = newline == std::string_view::npos ? content.size() : newline + 1;
    if (auto occurrence = occurrence_on_line(content.substr(offset, next - offset), offset))
      out.push_back(std::move(*occurrence));
    offset = next;
  }
  return out;
}

std::expected<std::string, core::PatchError> patch_workflow_refs(std::string_view content,
                                                                 std::span<const VersionPatch> patches) {
  // With no patches, the text is returned as it is, without a scan.
  if (patches.empty()) return std::string(content);
  // The occurrences are found again on this exact text, so their byte ranges fit the edits applied
  // to it.
  std::vector<UsesOccurrence> occurrences = parse_workflow_uses(content);
  std::vector<ecosystems::PatchSite> sites;
  sites.reserve(occurrences.size());
  for (const UsesOccurrence& o : occurrences) sites.push_back({o.name, o.ref, o.start, o.end});
  const std::vector<core::Patch> edits = ecosystems::edits_at_first_free_sites(sites, patches);
  return core::apply_text_patches(content, edits);
}

std::expected<ecosystems::ParsedManifest, CoreError> WorkflowAdapter::parse_manifest(
    std::string_view content, const std::filesystem::path& path) const {
  ecosystems::ParsedManifest parsed{.manifest = {.path = path, .kind = core::ManifestKind::GithubWorkflow},
                                    .dependencies = {}};
  for (UsesOccurrence& occurrence : parse_workflow_uses(content)) {
    parsed.dependencies.push_back({.name = std::move(occurrence.name),
                                   .current = std::move(occurrence.ref),
                                   .path_version = std::nullopt,
                                   .section = DependencySection::Uses});
  }
  // Image declarations follow every `Uses` declaration, in their own text order.
  for (DependencyDeclaration& image : workflow_image_declarations(content))
    parsed.dependencies.push_back(std::move(image));
  return parsed;
}

std::expected<std::string, CoreError> WorkflowAdapter::apply_patches(
    std::string_view content, std::span<const VersionPatch> patches) const {
  std::vector<VersionPatch> image_patches;
  std::vector<VersionPatch> ref_patches;
  for (const VersionPatch& patch : patches) {
    if (patch.section == DependencySection::Image)
      image_patches.push_back(patch);
    else
      ref_patches.push_back(patch);
  }
  // The image patches later run on this edited text, not on `content`, because ref edits can move
  // the bytes that follow them.
  std::expected<std::string, core::PatchError> refs_done = patch_workflow_refs(content, ref_patches);
  // Refs sit on distinct lines and each is taken once, so the engine has nothing to refuse; should
  // it still refuse, the file is left unwritten rather than half edited.
  if (!refs_done)
    return std::unexpected(CoreError::patch_failed(kWorkflowPatchPath, "workflow patches never overlap"));
  // With no image patches, the ref result is final and the image scan is skipped.
  if (image_patches.empty()) return std::move(*refs_done);
  return apply_workflow_image_patches(*refs_done, image_patches);
}

}  // namespace quillrake::github
