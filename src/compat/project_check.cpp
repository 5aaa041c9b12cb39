#include "compat/project_check.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/coupled_tools.hpp"
#include "gradle/shared_sources.hpp"

namespace quillrake::compat {

namespace {

namespace fs = std::filesystem;
using ecosystems::DependencyDeclaration;
using ecosystems::VersionPatch;

constexpr std::string_view kUnverified = "unverified:";
constexpr std::string_view kUnverifiedSpaced = "unverified: ";

bool matches(const VersionPatch& p, const DependencyDeclaration& d) {
  return p.name == d.name && p.current == d.current && p.section == d.section;
}

bool is_non_jdk_coupled_key(std::string_view key) {
  return key != "jdk" && core::is_coupled_tool_key(key);
}

fs::path directory_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? path : parent;
}

// D at or above R, compared component by component.
bool at_or_above(const fs::path& dir, const fs::path& root) {
  return gradle::path_within(root, dir);
}

std::string planned_value(const DependencyDeclaration& d, const fs::path& path, const PlannedEdits& plan) {
  if (auto it = plan.find(path); it != plan.end()) {
    for (const auto& p : it->second)
      if (matches(p, d)) return p.new_version;
  }
  return d.current;
}

// Parent steps until the path has no parent left (relative) or stops changing (the file system root).
std::vector<fs::path> self_and_ancestors(const fs::path& dir) {
  std::vector<fs::path> chain{dir};
  for (fs::path d = dir;;) {
    fs::path parent = d.parent_path();
    if (parent.empty() || gradle::same_path(parent, d)) break;
    chain.push_back(parent);
    d = std::move(parent);
  }
  return chain;
}

fs::path wrapper_of(const fs::path& dir) {
  return dir / "gradle" / "wrapper" / "gradle-wrapper.properties";
}

// The subject root of every file of the model, worked out once per pass.
using SubjectIndex = std::map<fs::path, fs::path, gradle::PathLess>;

SubjectIndex index_subjects(const gradle::ProjectModel& model) {
  SubjectIndex index;
  for (const auto& [path, scan] : model.scans) index.emplace(path, subject_root_of(path, model));
  return index;
}

bool in_subject(const fs::path& path, const fs::path& root, const SubjectIndex& index) {
  auto it = index.find(path);
  return it != index.end() && gradle::same_path(it->second, root);
}

std::vector<std::pair<std::string, std::string>> rows_of(const fs::path& root,
                                                         const gradle::ProjectModel& model,
                                                         const PlannedEdits& plan, const SubjectIndex& index);

std::size_t planned_edit_count(const PlannedEdits& plan) {
  std::size_t n = 0;
  for (const auto& [path, patches] : plan) n += patches.size();
  return n;
}

// The wrapper properties file of D/gradle/wrapper: its build directory is its third ancestor.
std::optional<fs::path> wrapper_build_dir(const fs::path& path) {
  std::size_t components = static_cast<std::size_t>(std::distance(path.begin(), path.end()));
  if (components < 4) return std::nullopt;
  return path.parent_path().parent_path().parent_path();
}

Verdict strict_verdict(Verdict v) {
  std::string_view rest = v;
  while (rest.starts_with(kUnverifiedSpaced)) rest.remove_prefix(kUnverifiedSpaced.size());
  return "unverified: strict compatibility blocks this combination; " + std::string(rest);
}

void withhold_blocked_subject(const fs::path& root, const std::vector<const gradle::ProjectFileScan*>& files,
                              const gradle::ProjectModel& model, PlannedEdits& plan, const Verdict& verdict,
                              FileVerdicts& pass) {
  std::map<fs::path, std::size_t, gradle::PathLess> before;
  for (const auto& [path, patches] : plan) before[path] = patches.size();

  for (const gradle::ProjectFileScan* scan : files) {
    if (auto it = plan.find(scan->path); it != plan.end())
      std::erase_if(it->second, [](const VersionPatch& p) { return core::is_coupled_tool_key(p.name); });
    for (const auto& c : scan->shared_consumers) {
      if (!core::is_coupled_tool_key(c.declaration.name)) continue;
      if (auto it = plan.find(c.path); it != plan.end()) withhold_subject_patches(it->second, c.declaration);
    }
  }
  // JDK pins above the build and the wrapper of the build belong to the combination even when they
  // are files of another subject.
  for (auto& [path, patches] : plan) {
    if (at_or_above(directory_of(path), root))
      std::erase_if(patches, [](const VersionPatch& p) { return p.name == "jdk"; });
    const gradle::ProjectFileScan* scan = model.find(path);
    if (scan != nullptr && scan->distribution_type) {
      if (auto dir = wrapper_build_dir(path); dir && at_or_above(*dir, root))
        std::erase_if(patches, [](const VersionPatch& p) { return p.name == "gradle"; });
    }
  }
  for (const auto& [path, patches] : plan) {
    auto it = before.find(path);
    if (it != before.end() && it->second != patches.size()) pass[path] = verdict;
  }
}

// Returns true when the plan changed.
bool run_pass(const gradle::ProjectModel& model, PlannedEdits& plan, FileVerdicts& verdicts,
              SharedSourceReasons& shared_reasons, bool strict, const CompatibilityRules& rules) {
  const std::size_t before = planned_edit_count(plan);

  const SubjectIndex index = index_subjects(model);
  std::vector<fs::path> roots;
  for (const auto& [path, root] : index) roots.push_back(root);
  std::sort(roots.begin(), roots.end(), gradle::PathLess{});
  roots.erase(std::unique(roots.begin(), roots.end(),
                          [](const fs::path& a, const fs::path& b) { return gradle::same_path(a, b); }),
              roots.end());

  FileVerdicts pass;
  for (const fs::path& root : roots) {
    auto rows = rows_of(root, model, plan, index);
    if (std::none_of(rows.begin(), rows.end(), [](const auto& r) { return is_non_jdk_coupled_key(r.first); }))
      continue;
    std::vector<CompatibilityRow> view;
    view.reserve(rows.size());
    for (const auto& [key, value] : rows) view.push_back({key, value});
    Verdict v = evaluate_compatibility(view, rules);
    if (strict && v.size() >= 11 && v.starts_with(kUnverified)) v = strict_verdict(std::move(v));
    const bool blocked = v.starts_with("conflict:") || (strict && v.starts_with(kUnverified));

    std::vector<const gradle::ProjectFileScan*> files;
    for (const auto& [path, scan] : model.scans)
      if (in_subject(path, root, index)) files.push_back(&scan);
    if (blocked) withhold_blocked_subject(root, files, model, plan, v, pass);
    for (const gradle::ProjectFileScan* scan : files) {
      auto it = pass.find(scan->path);
      if (it != pass.end() && is_sticky_verdict(it->second)) continue;
      pass[scan->path] = v;
    }
  }

  for (auto& [path, v] : pass) {
    auto it = verdicts.find(path);
    if (it != verdicts.end() && is_sticky_verdict(it->second)) continue;
    verdicts[path] = std::move(v);
  }
  for (auto& [path, reason] : gradle::block_conflicting_shared_sources(model, plan))
    shared_reasons[path] = std::move(reason);
  return planned_edit_count(plan) != before;
}

}  // namespace

fs::path subject_root_of(const fs::path& file, const gradle::ProjectModel& model) {
  fs::path dir = file.parent_path();
  if (dir.empty()) return file;
  for (const fs::path& d : self_and_ancestors(dir)) {
    if (model.find(wrapper_of(d)) != nullptr || model.find(d / "settings.gradle") != nullptr ||
        model.find(d / "settings.gradle.kts") != nullptr)
      return d;
  }
  return dir;
}

bool is_sticky_verdict(std::string_view verdict) {
  return verdict.starts_with("conflict:") ||
         verdict.find("strict compatibility blocks") != std::string_view::npos;
}

void withhold_subject_patches(std::vector<VersionPatch>& patches, const DependencyDeclaration& declaration) {
  std::erase_if(patches, [&](const VersionPatch& p) { return matches(p, declaration); });
}

std::vector<std::pair<std::string, std::string>> subject_rows(const fs::path& root,
                                                              const gradle::ProjectModel& model,
                                                              const PlannedEdits& plan) {
  return rows_of(root, model, plan, index_subjects(model));
}

namespace {

std::vector<std::pair<std::string, std::string>> rows_of(const fs::path& root,
                                                         const gradle::ProjectModel& model,
                                                         const PlannedEdits& plan,
                                                         const SubjectIndex& index) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& [path, scan] : model.scans) {
    if (!in_subject(path, root, index)) continue;
    for (const auto& text : scan.build_connections) rows.emplace_back("unsupported-build-connection", text);
    for (const auto& id : scan.kotlin_android_plugin_ids) rows.emplace_back("applied-kotlin-android", id);
    for (const auto& g : scan.declarations) {
      if (core::is_coupled_tool_key(g.declaration.name))
        rows.emplace_back(g.declaration.name, planned_value(g.declaration, scan.path, plan));
    }
    for (const auto& c : scan.shared_consumers) {
      if (core::is_coupled_tool_key(c.declaration.name))
        rows.emplace_back(c.declaration.name, planned_value(c.declaration, c.path, plan));
    }
  }
  // JDK pins of pin files at or above the build, such as a .tool-versions at the top of a
  // repository whose build lies in a subdirectory.
  for (const auto& [path, scan] : model.scans) {
    if (in_subject(path, root, index) || !at_or_above(directory_of(path), root)) continue;
    for (const auto& g : scan.declarations)
      if (g.declaration.name == "jdk") rows.emplace_back("jdk", planned_value(g.declaration, path, plan));
  }
  if (std::none_of(rows.begin(), rows.end(), [](const auto& r) { return r.first == "gradle"; })) {
    for (const fs::path& d : self_and_ancestors(root)) {
      fs::path wrapper = wrapper_of(d);
      const gradle::ProjectFileScan* scan = model.find(wrapper);
      if (scan == nullptr) continue;
      for (const auto& g : scan->declarations)
        if (g.declaration.name == "gradle")
          rows.emplace_back("gradle", planned_value(g.declaration, wrapper, plan));
      break;
    }
  }
  return rows;
}

}  // namespace

void check_project_compatibility(const gradle::ProjectModel& model, PlannedEdits& plan,
                                 FileVerdicts& verdicts, SharedSourceReasons& shared_reasons, bool strict,
                                 const CompatibilityRules& rules) {
  // Every pass that changes the plan removes at least one patch, so this ends.
  while (run_pass(model, plan, verdicts, shared_reasons, strict, rules)) {
  }
}

}  // namespace quillrake::compat
