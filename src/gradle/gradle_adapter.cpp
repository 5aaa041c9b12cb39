/*
 * Turns a file's scan and a set of version patches into byte edits on the spans that scan
 * recorded, and serves the scan's declarations as a parsed manifest. gradle_edit_patches builds
 * and checks the edit list, and apply_gradle_edits applies it to the text.
 * GradleAdapter::apply_patches calls apply_gradle_edits with the adapter's own scan and no extra
 * edits.
 */
#include "gradle/gradle_adapter.hpp"

#include <map>
#include <vector>

#include "core/patch.hpp"

namespace quillrake::gradle {

namespace {

core::CoreError patch_error(const ProjectFileScan& scan, const core::PatchError& error) {
  return core::CoreError::patch_failed(scan.path, error.display());
}

}  // namespace

std::expected<std::vector<core::Patch>, core::CoreError> gradle_edit_patches(
    const ProjectFileScan& scan, std::string_view content, std::span<const ecosystems::VersionPatch> patches,
    std::span<const ExtraEdit> extra) {
  // Keyed by range, so declarations sharing one span (a version written once, referenced by
  // several) get a single edit and the list comes out in range order: two patches writing 2.0
  // there collapse into one, while 2.0 and 2.1 are refused.
  std::map<ByteRange, std::string> table;
  for (const auto& d : scan.declarations) {
    for (const auto& p : patches) {
      if (p.name != d.declaration.name || p.section != d.declaration.section ||
          p.current != d.declaration.current)
        continue;
      if (d.reason || !d.span) continue;
      auto [it, inserted] = table.emplace(*d.span, p.new_version);
      if (!inserted && it->second != p.new_version)
        return std::unexpected(core::CoreError::patch_failed(
            scan.path, "shared version reference of `" + p.name + "` has conflicting updates"));
    }
  }
  // An extra replaces any version text at the very same range; an extra that only overlaps another
  // range is not caught here.
  for (const auto& e : extra) table.insert_or_assign(e.range, e.replacement);
  // With nothing to write, the content is never compared with the scan, so text that differs from
  // the scanned text still yields an empty list.
  if (table.empty()) return std::vector<core::Patch>{};
  // The ranges were recorded in the scanned text; in any other text they would split or miss the
  // version, so a file that changed since the scan is never written through them.
  if (content != scan.content)
    return std::unexpected(core::CoreError::patch_failed(scan.path, "the file changed since it was scanned"));
  std::vector<core::Patch> list;
  list.reserve(table.size());
  for (auto& [range, text] : table) list.push_back({std::move(text), range.first, range.second});
  // Any failure from core::check_text_patches becomes a patch_failed error naming the scan's path.
  if (auto checked = core::check_text_patches(content, list); !checked)
    return std::unexpected(patch_error(scan, checked.error()));
  return list;
}

std::expected<std::string, core::CoreError> apply_gradle_edits(
    const ProjectFileScan& scan, std::string_view content, std::span<const ecosystems::VersionPatch> patches,
    std::span<const ExtraEdit> extra) {
  auto list = gradle_edit_patches(scan, content, patches, extra);
  if (!list) return std::unexpected(list.error());
  auto out = core::apply_text_patches(content, *list);
  if (!out) return std::unexpected(patch_error(scan, out.error()));
  return std::move(*out);
}

std::expected<ecosystems::ParsedManifest, core::CoreError> GradleAdapter::parse_manifest(
    std::string_view content, const std::filesystem::path& path) const {
  ProjectFileScan fresh;
  const ProjectFileScan* scan = scan_.get();
  // The adapter's scan is reused only when both text and path match. Otherwise the content is
  // scanned into the local `fresh`, which outlives every use of `scan` in this call, and a scan
  // error is returned before the path's kind is checked.
  if (content != scan_->content || core::compare_paths(path, scan_->path) != 0) {
    auto rescanned = scan_project_file(std::string(content), path);
    if (!rescanned) return std::unexpected(rescanned.error());
    fresh = std::move(*rescanned);
    scan = &fresh;
  }
  auto kind = core::manifest_kind_from_path(path);
  if (!kind) return std::unexpected(core::CoreError::manifest_parse(path, "unknown file"));
  return ecosystems::ParsedManifest{core::ManifestFile{path, *kind},
                                    to_manifest_declarations(scan->declarations)};
}

std::expected<std::string, core::CoreError> GradleAdapter::apply_patches(
    std::string_view content, std::span<const ecosystems::VersionPatch> patches) const {
  return apply_gradle_edits(*scan_, content, patches, {});
}

}  // namespace quillrake::gradle
