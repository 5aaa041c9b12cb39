// Named versions shared across files: finding the one place a version is written, and withholding
// the updates of a shared value when its consumers disagree.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"

namespace quillrake::gradle {

// Where a named version is written statically.
struct VersionDefinition {
  std::filesystem::path path;
  std::string name;
  std::string value;
  ByteRange span;

  friend bool operator==(const VersionDefinition&, const VersionDefinition&) = default;
};

using PlannedPatches = std::map<std::filesystem::path, std::vector<ecosystems::VersionPatch>, core::PathLess>;

// A declaration kept at its current version because the version text it shares with other
// declarations could not be moved for all of them, and the reason its row shows.
struct SharedSourceHold {
  ecosystems::DependencyDeclaration declaration;
  std::string reason;

  friend bool operator==(const SharedSourceHold&, const SharedSourceHold&) = default;
};
// The held declarations of each file, each once. Only they are held: the file's other declarations
// have nothing to do with the shared text.
using SharedSourceReasons = std::map<std::filesystem::path, std::vector<SharedSourceHold>, core::PathLess>;

// Holds `declaration` of the file `path` with `reason`, unless it is held already: the first cause
// found is what happened (a failed lookup, before the disagreement it leaves behind).
void hold_shared_consumer(SharedSourceReasons& holds, const std::filesystem::path& path,
                          const ecosystems::DependencyDeclaration& declaration, std::string_view reason);

// The reason that holds `declaration` (name, current text and section), if one does.
std::optional<std::string_view> shared_source_hold_reason(
    std::span<const SharedSourceHold> holds, const ecosystems::DependencyDeclaration& declaration);

// The name the version text at a span of `scan` goes by, for reasons: the version source written
// there ("catalog:kotlin", a property or a script variable), else the first declaration recorded
// there. The spans are indexed at the first question, so a scan with thousands of them costs each
// question a look-up.
class SharedSourceKeys {
 public:
  explicit SharedSourceKeys(const ProjectFileScan& scan) : scan_(scan) {}
  std::string key(ByteRange span);

 private:
  const ProjectFileScan& scan_;
  bool indexed_ = false;
  std::map<ByteRange, std::string_view> sources_;
  std::map<ByteRange, std::string_view> declarations_;
};

// `count_assignments` for many names over one text: the text is masked and indexed once, and each
// name then costs the places where it is written, so that a file with thousands of named versions
// is not read again for each of them.
class AssignmentCounter {
 public:
  explicit AssignmentCounter(std::string_view text);
  ~AssignmentCounter();
  AssignmentCounter(const AssignmentCounter&) = delete;
  AssignmentCounter& operator=(const AssignmentCounter&) = delete;

  // The same answer as `count_assignments(text, name)`.
  [[nodiscard]] std::expected<std::size_t, core::RegexError> count(std::string_view name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What the lookups of named versions learn about the files of a model, kept across the lookups of
// one step of a model build so that each lookup costs what its own name costs. Valid while the scans
// it has seen keep their content and version sources.
class SharedSourceCache {
 public:
  AssignmentCounter& assignments(const ProjectFileScan& scan);
  // The version sources of `scan` named `name`, in file order.
  std::span<const VersionSource* const> sources_named(const ProjectFileScan& scan, std::string_view name);
  // The first version source of the catalog `catalog` whose key reads as `accessor`, and how many do.
  std::pair<const VersionSource*, std::size_t> catalog_versions(const ProjectFileScan& catalog,
                                                                std::string_view accessor);
  // The property aliases of `scan` named `name`, in file order.
  std::span<const PropertyAlias* const> aliases_named(const ProjectFileScan& scan, std::string_view name);

 private:
  template <class Item>
  using ByName = std::unordered_map<const ProjectFileScan*,
                                    std::unordered_map<std::string_view, std::vector<const Item*>>>;
  using SourcesByAccessor = std::unordered_map<std::string, std::pair<const VersionSource*, std::size_t>>;
  std::unordered_map<const ProjectFileScan*, std::unique_ptr<AssignmentCounter>> assignments_;
  ByName<VersionSource> sources_;
  ByName<PropertyAlias> aliases_;
  std::unordered_map<const ProjectFileScan*, SourcesByAccessor> accessors_;
};

// The single static definition of `version_name` as seen from `consumer`, or nothing when there is
// none or it cannot be decided (a second assignment, a value computed at build time). Fails when the
// pattern engine gives up on a file it reads (`pattern_failure`).
[[nodiscard]] std::expected<std::optional<VersionDefinition>, core::CoreError>
collect_shared_version_references(const ProjectModel& model, const std::filesystem::path& consumer,
                                  const std::filesystem::path& root, std::string_view version_name);
// The same, for one of many lookups over a model that does not change in between.
[[nodiscard]] std::expected<std::optional<VersionDefinition>, core::CoreError>
collect_shared_version_references(const ProjectModel& model, const std::filesystem::path& consumer,
                                  const std::filesystem::path& root, std::string_view version_name,
                                  SharedSourceCache& cache);

// Removes from `plan` every patch of a shared span whose consumers want different versions or
// include one that is not updated, and holds the declarations of each such span, and those whose
// patch it removed, with a reason that names the shared version source.
SharedSourceReasons block_conflicting_shared_sources(const ProjectModel& model, PlannedPatches& plan);

// Number of assignments of `name` outside comments and quoted literals.
[[nodiscard]] std::expected<std::size_t, core::RegexError> count_assignments(std::string_view text,
                                                                             std::string_view name);

}  // namespace quillrake::gradle
