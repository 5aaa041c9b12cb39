/*
 * Judges the coupled tool versions of each Gradle build as one combination against the
 * compatibility rules, and strips the planned edits of builds whose combination is blocked.
 * check_project_compatibility builds a SubjectIndex over the model, picks the subjects that can be
 * judged and indexes the plan by directory once. Each run_pass then gathers every subject's rows
 * at their planned versions, evaluates them, withholds coupled patches of blocked subjects,
 * records one verdict per file and runs the shared-source check. Passes repeat while the plan
 * shrinks, because a withheld edit changes the planned values other builds see. The PlanIndex
 * iterators stay valid only because no pass adds or erases a plan key, only patches inside its
 * lists.
 */
#include "compat/project_check.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "compat/subject_index.hpp"
#include "core/coupled_tools.hpp"
#include "core/vocabulary.hpp"
#include "gradle/shared_sources.hpp"

namespace quillrake::compat {

namespace {

namespace fs = std::filesystem;
using ecosystems::DependencyDeclaration;
using ecosystems::same_declaration;
using ecosystems::VersionPatch;

// A verdict counts as unverified when it starts with kUnverified; strict_verdict strips the spaced
// form, so "unverified: no rule" becomes "unverified: strict compatibility blocks this
// combination; no rule" instead of repeating the prefix.
constexpr std::string_view kUnverified = "unverified:";
constexpr std::string_view kUnverifiedSpaced = "unverified: ";

// A subject whose only coupled rows are JDK pins is never evaluated: run_pass skips it, and its
// files get no verdict.
bool is_non_jdk_coupled_key(std::string_view key) {
  return key != "jdk" && core::is_coupled_tool_key(key);
}

// Takes the new_version of the first patch in this file's plan entry that updates the same
// declaration; with no entry or no such patch, the declaration's current text stands. Since
// withheld patches are erased from the plan, a later pass sees the current version again.
std::string planned_value(const DependencyDeclaration& d, const fs::path& path, const PlannedEdits& plan) {
  if (auto it = plan.find(path); it != plan.end()) {
    for (const auto& p : it->second)
      if (same_declaration(p, d)) return p.new_version;
  }
  return d.current;
}

// The wrapper properties path inside a build directory, used to test whether the model holds a
// wrapper there.
fs::path wrapper_of(const fs::path& dir) {
  return dir / "gradle" / "wrapper" / "gradle-wrapper.properties";
}

// Only subjects that declare a coupled tool besides the JDK, or whose nearest wrapper pins Gradle,
// can have a row to judge; in a tree of package.json files that is almost none of them.
std::vector<const SubjectIndex::Subject*> subjects_to_judge(const SubjectIndex& index) {
  std::vector<const SubjectIndex::Subject*> out;
  for (const auto& s : index.subjects()) {
    bool judged = s.declares_coupled;
    if (!judged) {
      // A subject without coupled declarations of its own is still judged when the nearest wrapper
      // above its root declares a gradle version.
      const SubjectIndex::File* wrapper = index.nearest_wrapper(s.root);
      judged = wrapper != nullptr &&
               std::any_of(wrapper->scan->declarations.begin(), wrapper->scan->declarations.end(),
                           [](const auto& g) { return g.declaration.name == "gradle"; });
    }
    if (judged) out.push_back(&s);
  }
  return out;
}

// The total number of patches over all files; run_pass compares it before and after to tell
// whether the plan shrank.
std::size_t planned_edit_count(const PlannedEdits& plan) {
  std::size_t n = 0;
  for (const auto& [path, patches] : plan) n += patches.size();
  return n;
}

// The plan entries that a blocked subject reaches beyond its own files, by directory key. The check
// never adds or removes a key of the plan, so the iterators stay valid for the whole call.
struct PlanIndex {
  // Keyed by the directory key of each planned path, so a subject can reach every planned file in
  // its root or in any ancestor directory.
  std::unordered_map<std::string, std::vector<PlannedEdits::iterator>> by_directory;
  // Wrapper properties files of the model, by the build directory D of D/gradle/wrapper.
  std::unordered_map<std::string, std::vector<PlannedEdits::iterator>> wrappers_by_build_dir;
};

// Files every plan entry under its directory; an entry whose scanned file has a distribution type
// is also filed under its third ancestor, the D of D/gradle/wrapper/gradle-wrapper.properties.
// Entries with no scan, or with no third ancestor, are filed by directory only.
PlanIndex index_plan(PlannedEdits& plan, const SubjectIndex& index) {
  PlanIndex out;
  for (auto it = plan.begin(); it != plan.end(); ++it) {
    const std::string key = core::path_key(it->first);
    out.by_directory[directory_key(key)].push_back(it);
    const gradle::ProjectFileScan* scan = index.find(key);
    if (scan == nullptr || !scan->distribution_type) continue;
    if (std::string dir = third_ancestor_key(key); !dir.empty()) out.wrappers_by_build_dir[dir].push_back(it);
  }
  return out;
}

// Rewrites an unverified verdict into the strict block text that is_sticky_verdict recognises, so
// the block survives later verdicts of the same file.
Verdict strict_verdict(Verdict v) {
  std::string_view rest = v;
  while (rest.starts_with(kUnverifiedSpaced)) rest.remove_prefix(kUnverifiedSpaced.size());
  return "unverified: strict compatibility blocks this combination; " + std::string(rest);
}

// The lists a withholding changed, each with its length before.
class TouchedLists {
 public:
  // Only the first note of a list records its length, so a list reached through several loops is
  // compared with its size before this subject's withholding began. The vector's address is the
  // identity, which holds because plan keys never change during the check.
  void note(PlannedEdits::iterator it) {
    if (seen_.insert(&it->second).second) lists_.emplace_back(it, it->second.size());
  }
  // Only lists that actually lost a patch take the verdict; files that were visited but unchanged
  // keep whatever verdict the pass gave them.
  void record(const Verdict& verdict, FileVerdicts& pass) const {
    for (const auto& [it, before] : lists_)
      if (it->second.size() != before) pass[it->first] = verdict;
  }

 private:
  std::unordered_set<const void*> seen_;
  std::vector<std::pair<PlannedEdits::iterator, std::size_t>> lists_;
};

// Reaches three kinds of patches: coupled-tool patches in the subject's own files; in files
// consuming a shared source, only the patch of the consumed coupled declaration; and at the root
// and every ancestor, JDK patches of any planned file and gradle patches of wrapper files filed
// under that directory.
void withhold_blocked_subject(const SubjectIndex::Subject& subject, const SubjectIndex& index,
                              PlannedEdits& plan, const PlanIndex& plan_index, const Verdict& verdict,
                              FileVerdicts& pass) {
  TouchedLists touched;
  for (std::size_t i : subject.files) {
    const gradle::ProjectFileScan& scan = *index.files()[i].scan;
    if (auto it = plan.find(scan.path); it != plan.end()) {
      touched.note(it);
      // Every coupled-tool patch of the file goes, JDK included; patches of other dependencies
      // stay.
      std::erase_if(it->second, [](const VersionPatch& p) { return core::is_coupled_tool_key(p.name); });
    }
    for (const auto& c : scan.shared_consumers) {
      if (!core::is_coupled_tool_key(c.declaration.name)) continue;
      if (auto it = plan.find(c.path); it != plan.end()) {
        touched.note(it);
        // Only the patch of this consumed declaration is removed; the consumer file's other
        // patches stay.
        withhold_subject_patches(it->second, c.declaration);
      }
    }
  }
  // JDK pins above the build and the wrapper of the build belong to the combination even when they
  // are files of another subject.
  for (const std::string& dir : self_and_ancestor_keys(subject.root_key)) {
    if (auto found = plan_index.by_directory.find(dir); found != plan_index.by_directory.end()) {
      for (auto it : found->second) {
        touched.note(it);
        // Only JDK patches are erased here, because a pin file above the build may plan edits for
        // other tools.
        std::erase_if(it->second, [](const VersionPatch& p) { return p.name == "jdk"; });
      }
    }
    if (auto found = plan_index.wrappers_by_build_dir.find(dir);
        found != plan_index.wrappers_by_build_dir.end()) {
      for (auto it : found->second) {
        touched.note(it);
        std::erase_if(it->second, [](const VersionPatch& p) { return p.name == "gradle"; });
      }
    }
  }
  // Reports the blocked verdict for each file whose list shrank, which may include files of other
  // subjects.
  touched.record(verdict, pass);
}

// Returns true when the plan changed.
bool run_pass(const gradle::ProjectModel& model, const SubjectIndex& index,
              std::span<const SubjectIndex::Subject* const> judged, PlannedEdits& plan,
              const PlanIndex& plan_index, FileVerdicts& verdicts, SharedSourceReasons& shared_reasons,
              bool strict, const CompatibilityRules& rules) {
  // The patch count before the pass, compared at the end to decide whether another pass is needed.
  const std::size_t before = planned_edit_count(plan);

  FileVerdicts pass;
  for (const SubjectIndex::Subject* subject : judged) {
    // Rows carry planned values, so a patch withheld in an earlier pass shows up here as the
    // current version.
    SubjectRows rows = subject_rows(index, *subject, plan);
    if (std::none_of(rows.begin(), rows.end(), [](const auto& r) { return is_non_jdk_coupled_key(r.first); }))
      continue;
    std::vector<CompatibilityRow> view;
    view.reserve(rows.size());
    for (const auto& [key, value] : rows) view.push_back({key, value});
    Verdict v = evaluate_compatibility(view, rules);
    // Under strict, an unverified verdict is rewritten before the blocked test, so the stored text
    // is the sticky strict form.
    if (strict && v.starts_with(kUnverified)) v = strict_verdict(std::move(v));
    // A conflict always blocks; an unverified verdict blocks only under strict. Anything else
    // leaves the plan as it is.
    const bool blocked = v.starts_with("conflict:") || (strict && v.starts_with(kUnverified));

    // Withholding runs before the verdicts of this subject's files are set, so the per-file loop
    // below cannot overwrite a sticky verdict that withholding just recorded.
    if (blocked) withhold_blocked_subject(*subject, index, plan, plan_index, v, pass);
    for (std::size_t i : subject->files) {
      const fs::path& path = index.files()[i].scan->path;
      auto it = pass.find(path);
      // A file shared by several subjects keeps a sticky verdict an earlier subject set in this
      // pass rather than taking a later, possibly better one.
      if (it != pass.end() && is_sticky_verdict(it->second)) continue;
      pass[path] = v;
    }
  }

  // Merges the pass into the run's verdicts under the same rule: a sticky verdict from an earlier
  // pass or check is never replaced.
  for (auto& [path, v] : pass) {
    auto it = verdicts.find(path);
    if (it != verdicts.end() && is_sticky_verdict(it->second)) continue;
    verdicts[path] = std::move(v);
  }
  // The shared-source check runs on the plan as this pass left it, and each hold it reports is
  // recorded into shared_reasons with its reason.
  for (const auto& [path, holds] : gradle::block_conflicting_shared_sources(model, plan)) {
    for (const auto& h : holds) gradle::hold_shared_consumer(shared_reasons, path, h.declaration, h.reason);
  }
  // True only when the total patch count dropped, which is what ends the loop in
  // check_project_compatibility.
  return planned_edit_count(plan) != before;
}

}  // namespace

fs::path subject_root_of(const fs::path& file, const gradle::ProjectModel& model) {
  fs::path dir = file.parent_path();
  // A bare file name has no parent directory, so the path itself is returned as the root.
  if (dir.empty()) return file;
  // A directory qualifies by a wrapper properties file, settings.gradle or settings.gradle.kts in
  // the model; any one suffices.
  for (const fs::path& d : core::self_and_ancestors(dir)) {
    if (model.find(wrapper_of(d)) != nullptr || model.find(d / "settings.gradle") != nullptr ||
        model.find(d / "settings.gradle.kts") != nullptr)
      return d;
  }
  return dir;
}

// Matches the texts produced by conflict verdicts and by strict_verdict; an unverified verdict
// outside strict mode is not sticky.
bool is_sticky_verdict(std::string_view verdict) {
  return verdict.starts_with("conflict:") ||
         verdict.find("strict compatibility blocks") != std::string_view::npos;
}

void withhold_subject_patches(std::vector<VersionPatch>& patches, const DependencyDeclaration& declaration) {
  std::erase_if(patches, [&](const VersionPatch& p) { return same_declaration(p, declaration); });
}

SubjectRows subject_rows(const SubjectIndex& index, const SubjectIndex::Subject& subject,
                         const PlannedEdits& plan) {
  SubjectRows rows;
  for (std::size_t i : subject.files) {
    const gradle::ProjectFileScan& scan = *index.files()[i].scan;
    // Build connections and applied Kotlin Android plugin ids are handed to the evaluator as rows
    // under fixed keys, with the scanned text as the value.
    for (const auto& text : scan.build_connections) rows.emplace_back("unsupported-build-connection", text);
    for (const auto& id : scan.kotlin_android_plugin_ids) rows.emplace_back("applied-kotlin-android", id);
    for (const auto& g : scan.declarations) {
      if (core::is_coupled_tool_key(g.declaration.name))
        rows.emplace_back(g.declaration.name, planned_value(g.declaration, scan.path, plan));
    }
    // Shared consumers add rows for coupled declarations read through another file, valued by the
    // plan of the consuming file's path.
    for (const auto& c : scan.shared_consumers) {
      if (core::is_coupled_tool_key(c.declaration.name))
        rows.emplace_back(c.declaration.name, planned_value(c.declaration, c.path, plan));
    }
  }
  // JDK pins of pin files at or above the build, such as a .tool-versions at the top of a
  // repository whose build lies in a subdirectory.
  for (const SubjectIndex::File* f : index.jdk_pins_at_or_above(subject.root, &subject)) {
    for (const auto& g : f->scan->declarations)
      if (g.declaration.name == "jdk") rows.emplace_back("jdk", planned_value(g.declaration, *f->path, plan));
  }
  // The wrapper's gradle row is added only when no file of the subject already gave one; a build
  // whose own declarations name gradle is never judged by the wrapper version as well.
  if (std::none_of(rows.begin(), rows.end(), [](const auto& r) { return r.first == "gradle"; })) {
    if (const SubjectIndex::File* wrapper = index.nearest_wrapper(subject.root)) {
      for (const auto& g : wrapper->scan->declarations)
        if (g.declaration.name == "gradle")
          rows.emplace_back("gradle", planned_value(g.declaration, *wrapper->path, plan));
    }
  }
  return rows;
}

// The plan index is built once before any pass; it stays usable because passes only erase patches
// inside existing entries.
void check_project_compatibility(const gradle::ProjectModel& model, PlannedEdits& plan,
                                 FileVerdicts& verdicts, SharedSourceReasons& shared_reasons, bool strict,
                                 const CompatibilityRules& rules) {
  const SubjectIndex index(model);
  const std::vector<const SubjectIndex::Subject*> judged = subjects_to_judge(index);
  const PlanIndex plan_index = index_plan(plan, index);
  // Every pass that changes the plan removes at least one patch, so this ends.
  while (run_pass(model, index, judged, plan, plan_index, verdicts, shared_reasons, strict, rules)) {
  }
}

}  // namespace quillrake::compat
