// Stand-in for the Gradle-side writer until the project model's own is built: edits land on the
// spans the scan recorded, nothing is rescanned.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"

namespace quillrake::gradle {

// A replacement at a byte range of the scanned text (an integrity value beside a version).
struct ExtraEdit {
  ByteRange range;
  std::string replacement;
};

// Each edit replaces the span of every eligible scanned declaration with its name, section and
// current text; extra edits replace their ranges. `text` must be the text the scan was made from.
// Fails with "shared version reference has conflicting updates" when one span would get two
// texts, and with PatchFailed for an edit without a scanned span or overlapping ranges.
std::expected<std::string, core::CoreError> apply_gradle_edits_standin(
    const ProjectFileScan& scan, std::string_view text, std::span<const ecosystems::VersionPatch> edits,
    std::span<const ExtraEdit> extra);

}  // namespace quillrake::gradle
