// The manifest adapter of Gradle-side and tool-pin files, and the renderer of their edits. Unlike
// the stateless adapters it carries the file's scan: edits land exactly on the recorded byte ranges.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/patch.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"

namespace quillrake::gradle {

// A replacement at a byte range of the scanned text (an integrity value or checksum beside a version).
struct ExtraEdit {
  ByteRange range;
  std::string replacement;

  friend bool operator==(const ExtraEdit&, const ExtraEdit&) = default;
};

// Puts each patch's new version into the span of every scanned declaration with the same name,
// section and current text (declarations with a reason or without a span are left alone), then the
// extra edits, which win over a version edit of exactly the same range. `content` must be the text
// the scan was made from. Fails with RegistryLookup {name, "shared version reference has
// conflicting updates"} when one span would get two texts, RegistryLookup {"patch", "overlapping
// patches detected"} for overlapping ranges, and PatchFailed when the content is not the scanned
// text.
// The byte edits that apply_gradle_edits makes, checked as it checks them (same failures), for a
// writer that makes them together with its own in one pass.
[[nodiscard]] std::expected<std::vector<core::Patch>, core::CoreError> gradle_edit_patches(
    const ProjectFileScan& scan, std::string_view content, std::span<const ecosystems::VersionPatch> patches,
    std::span<const ExtraEdit> extra);
[[nodiscard]] std::expected<std::string, core::CoreError> apply_gradle_edits(
    const ProjectFileScan& scan, std::string_view content, std::span<const ecosystems::VersionPatch> patches,
    std::span<const ExtraEdit> extra);

class GradleAdapter final : public ecosystems::ManifestAdapter {
 public:
  explicit GradleAdapter(ProjectFileScan scan)
      : scan_(std::make_shared<const ProjectFileScan>(std::move(scan))) {}
  // A scan owned elsewhere for at least the adapter's life (the run's project model): a file's text
  // is then held once, however large.
  explicit GradleAdapter(std::shared_ptr<const ProjectFileScan> scan) : scan_(std::move(scan)) {}

  // The scan's eligible declarations; the content is scanned afresh only when it or the path
  // differs from the adapter's own. Fails with RegistryLookup {"manifest", "unknown file"} for a
  // path of no known kind, or with the scan's error.
  [[nodiscard]] std::expected<ecosystems::ParsedManifest, core::CoreError> parse_manifest(
      std::string_view content, const std::filesystem::path& path) const override;

  [[nodiscard]] std::expected<std::string, core::CoreError> apply_patches(
      std::string_view content, std::span<const ecosystems::VersionPatch> patches) const override;

  const ProjectFileScan& scan() const { return *scan_; }

 private:
  std::shared_ptr<const ProjectFileScan> scan_;
};

}  // namespace quillrake::gradle
