/*
 * Turns version edits for a scanned Gradle file, plus extra raw replacements, into byte-range
 * patches on the exact scanned text. An edit matches every eligible declaration that has a span
 * and the same name, section and current version. Declarations that share one span are patched
 * once.
 */
#include "gradle/apply_edits_standin.hpp"

#include <map>
#include <vector>

#include "core/patch.hpp"

namespace quillrake::gradle {

std::expected<std::string, core::CoreError> apply_gradle_edits_standin(
    const ProjectFileScan& scan, std::string_view text, std::span<const ecosystems::VersionPatch> edits,
    std::span<const ExtraEdit> extra) {
  // Spans are offsets into the scanned text; any other text would receive edits at wrong bytes.
  if (text != scan.content)
    return std::unexpected(core::CoreError::patch_failed(scan.path, "file changed since scan"));
  std::map<ByteRange, const ecosystems::VersionPatch*> by_span;
  for (const auto& edit : edits) {
    bool matched = false;
    for (const auto& d : scan.declarations) {
      const auto& decl = d.declaration;
      if (!d.eligible || !d.span || decl.name != edit.name || decl.section != edit.section ||
          decl.current != edit.current)
        continue;
      matched = true;
      auto [it, inserted] = by_span.emplace(*d.span, &edit);
      // Edits that meet at one shared span must agree on the new version, or the whole call fails.
      if (!inserted && it->second->new_version != edit.new_version)
        return std::unexpected(
            core::CoreError::registry_lookup(edit.name, "shared version reference has conflicting updates"));
    }
    // An edit that matches no declaration fails the call instead of being dropped.
    if (!matched)
      return std::unexpected(
          core::CoreError::patch_failed(scan.path, "no scanned declaration for " + edit.name));
  }
  std::vector<core::Patch> patches;
  // Patches come out sorted by span, because the map orders its keys.
  for (const auto& [span, edit] : by_span) patches.push_back({edit->new_version, span.first, span.second});
  for (const auto& e : extra) patches.push_back({e.replacement, e.range.first, e.range.second});
  auto out = core::apply_text_patches(text, patches);
  if (!out) return std::unexpected(core::CoreError::patch_failed(scan.path, out.error().display()));
  return std::move(*out);
}

}  // namespace quillrake::gradle
