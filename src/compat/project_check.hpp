// The project check: the coupled Gradle tools of one Gradle build are judged together, and a build
// whose planned combination is blocked keeps every coupled tool at its current version.
#pragma once

#include <filesystem>
#include <vector>

#include "compat/evaluate.hpp"
#include "compat/records.hpp"
#include "compat/rules.hpp"
#include "compat/subject_index.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"
#include "gradle/shared_sources.hpp"

namespace quillrake::compat {

// The verdict recorded for each file of a judged build. Survives both checks of a run.
using FileVerdicts = ManifestTexts;
// The declarations held by the shared-version-source checks, by file, with their reasons: the
// Gradle model's own record of them.
using gradle::SharedSourceReasons;

// The directory whose build the file belongs to: the nearest directory at or above the file's own
// that holds a settings script or a wrapper properties file of the model; the file's directory when
// none does. Only the model is consulted, never the file system.
std::filesystem::path subject_root_of(const std::filesystem::path& file, const gradle::ProjectModel& model);

// A conflict, or any strict block, must survive later (possibly more favourable) verdicts of the
// same file: the withheld edits were withheld because of it.
bool is_sticky_verdict(std::string_view verdict);

// Removes the patches that update exactly this declaration; the others keep their order.
void withhold_subject_patches(std::vector<ecosystems::VersionPatch>& patches,
                              const ecosystems::DependencyDeclaration& declaration);

// The rows one build is judged by: its coupled declarations at their planned versions, the JDK pins
// of pin files at or above its root, and the nearest wrapper's Gradle version.
using SubjectRows = std::vector<std::pair<std::string, std::string>>;
SubjectRows subject_rows(const SubjectIndex& index, const SubjectIndex::Subject& subject,
                         const PlannedEdits& plan);

// Judges every build against the plan, withholds the coupled edits of blocked builds (conflict, or
// unverified under `strict`), records one verdict per affected file and repeats, together with the
// shared-version-source check, until the plan no longer shrinks. Never fails; only removes patches.
void check_project_compatibility(const gradle::ProjectModel& model, PlannedEdits& plan,
                                 FileVerdicts& verdicts, SharedSourceReasons& shared_reasons, bool strict,
                                 const CompatibilityRules& rules);

}  // namespace quillrake::compat
