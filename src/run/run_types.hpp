// What the run holds per manifest from parsing to its end, and the outcome of one lookup.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apply/cleanup.hpp"
#include "core/error.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"
#include "tools/tool_lookup.hpp"

namespace quillrake::run {

struct LoadedManifest {
  // The project model's scan of this file, when it has one. The run's model owns it (a package.json
  // can be hundreds of megabytes, so its text is not held twice); tests may hand in one of their own.
  std::shared_ptr<const gradle::ProjectFileScan> project_scan;
  core::ManifestFile file;
  std::string display_path;
  // The file's text as read, for a manifest without a scan; a scanned one has it in its scan.
  std::string content;
  std::vector<ecosystems::DependencyDeclaration> declarations;
  std::unique_ptr<ecosystems::ManifestAdapter> adapter;
  // The directory the manifest was read from, taken before the run waits on the network: the
  // cleanup removes beside this directory only, whatever its path leads to by then.
  std::optional<apply::DirectoryIdentity> directory;

  // The file's text as read: the one copy the run holds, until the update takes it (take_apply_targets).
  std::string_view text() const { return project_scan ? std::string_view(project_scan->content) : content; }
};

// The answer for the declaration at `index` of its manifest; tool lookups yield the same record.
using LookupOutcome = tools::ToolLookup;

}  // namespace quillrake::run
