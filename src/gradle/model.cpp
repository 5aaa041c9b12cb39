// Builds the project model: chooses the Gradle-side and tool-pin files of a run, scans each once,
// and links named versions, catalog accessors and repositories across files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/ascii.hpp"
#include "core/discovery.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "gradle/shared_sources.hpp"

namespace quillrake::gradle {

namespace fs = std::filesystem;
using core::ManifestKind;

namespace {

// The four script names whose repositories apply to the files below them; step 8 looks for each
// name in every directory from a file up to its Gradle root.
constexpr std::string_view kScriptNames[] = {"build.gradle", "build.gradle.kts", "settings.gradle",
                                             "settings.gradle.kts"};
// Joined to each ancestor directory in turn; the first one that exists is the catalog that a
// script's libs. accessors resolve against.
constexpr std::string_view kCatalogName = "gradle/libs.versions.toml";

std::optional<ManifestKind> kind_of(const fs::path& p) {
  return core::manifest_kind_from_path(p);
}

// The kinds that mark a Gradle build: each such manifest adds its Gradle root, and its directory
// chain yields candidate project files.
bool is_gradle_side(std::optional<ManifestKind> k) {
  return k == ManifestKind::Gradle || k == ManifestKind::GradleVersionCatalog ||
         k == ManifestKind::GradleProperties || k == ManifestKind::GradleWrapper;
}

// Manifests of any other kind are skipped in step 1 and never become eligible.
bool is_model_kind(std::optional<ManifestKind> k) {
  return k == ManifestKind::PackageJson || is_gradle_side(k) || k == ManifestKind::DevelopmentTools;
}

// Linear scan with same_path; fits a single query, while PathSet serves repeated ones.
bool contains_path(std::span<const fs::path> list, const fs::path& p) {
  return std::any_of(list.begin(), list.end(), [&](const fs::path& q) { return core::same_path(p, q); });
}

// Paths by key: a run over thousands of manifests asks "is this one of them" thousands of times.
class PathSet {
 public:
  PathSet() = default;
  // Duplicate paths collapse: membership is by path_key, so two spellings with the same key count
  // as one entry.
  explicit PathSet(std::span<const fs::path> paths) {
    for (const auto& p : paths) insert(p);
  }
  void insert(const fs::path& p) { keys_.insert(core::path_key(p)); }
  bool contains(const fs::path& p) const { return keys_.contains(core::path_key(p)); }

 private:
  std::unordered_set<std::string> keys_;
};

// A read-only view of a model by key, for lookups repeated over every file's ancestor chain.
class ModelLookup {
 public:
  // Holds pointers into model.scans, so the model must outlive the lookup and keep its map
  // unchanged; step 8 builds one over the const snapshot only.
  explicit ModelLookup(const ProjectModel& model) {
    for (const auto& [path, scan] : model.scans) scans_.emplace(core::path_key(path), &scan);
  }
  const ProjectFileScan* find(const fs::path& p) const {
    auto it = scans_.find(core::path_key(p));
    return it == scans_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string, const ProjectFileScan*> scans_;
};

// Joins a relative name with slashes one component at a time.
fs::path join(const fs::path& dir, std::string_view name) {
  // relative_path drops any root from the name, so it always lands under dir: dir "a" with
  // "gradle/libs.versions.toml" gives "a/gradle/libs.versions.toml".
  return dir / fs::path(std::string(name)).relative_path();
}

// Callers pass only paths they have already scanned; a miss ends in broken_invariant instead of
// inserting an empty scan.
ProjectFileScan& scan_at(ProjectModel& model, const fs::path& p) {
  auto it = model.scans.find(p);
  if (it == model.scans.end()) core::broken_invariant("project model lookup of a scanned path");
  return it->second;
}

// A read or scan failure passes through unchanged; for an ineligible file every declaration is
// cleared, so the file informs others but hands nothing to the run itself.
std::expected<ProjectFileScan, core::CoreError> read_and_scan(const fs::path& path, bool eligible) {
  auto text = core::read_utf8_file(path);
  if (!text) return std::unexpected(text.error());
  auto scan = scan_project_file(*text, path);
  if (!scan) return std::unexpected(scan.error());
  if (!eligible)
    for (auto& d : scan->declarations) d.eligible = false;
  return std::move(*scan);
}

// insert_or_assign replaces any earlier scan of the same path.
std::expected<void, core::CoreError> add_scan(ProjectModel& model, const fs::path& p,
                                              const PathSet& eligible) {
  auto scan = read_and_scan(p, eligible.contains(p));
  if (!scan) return std::unexpected(scan.error());
  model.scans.insert_or_assign(p, std::move(*scan));
  return {};
}

// An error while checking a marker counts as the marker being absent.
bool holds_gradle_root_marker(const fs::path& dir) {
  for (std::string_view marker :
       {"settings.gradle", "settings.gradle.kts", "gradle/wrapper/gradle-wrapper.properties"}) {
    std::error_code ec;
    if (fs::is_regular_file(join(dir, marker), ec)) return true;
  }
  return false;
}

// find_gradle_root for many files of one scan: each directory is looked at once, however many
// files lie below it.
class GradleRootFinder {
 public:
  explicit GradleRootFinder(const fs::path& root) : root_(root) {}
  // Walks from the file's directory up to root and caches each directory's answer by key; files
  // a/b/x and a/c/y with a marker in a look at a once. Falls back to root when no directory on the
  // chain holds a marker.
  fs::path operator()(const fs::path& file) {
    for (const auto& dir : core::self_and_ancestors(file.parent_path(), root_)) {
      auto [it, fresh] = markers_.try_emplace(core::path_key(dir), false);
      if (fresh) it->second = holds_gradle_root_marker(dir);
      if (it->second) return dir;
    }
    return root_;
  }

 private:
  // A reference: the root passed in must outlive the finder.
  const fs::path& root_;
  std::unordered_map<std::string, bool> markers_;
};

}  // namespace

// The uncached form of the same walk, giving the same directory as GradleRootFinder.
fs::path find_gradle_root(const fs::path& file, const fs::path& root) {
  for (const auto& dir : core::self_and_ancestors(file.parent_path(), root))
    if (holds_gradle_root_marker(dir)) return dir;
  return root;
}

std::expected<ProjectFileScan, core::CoreError> read_and_scan_project_file(
    const fs::path& path, std::span<const fs::path> eligible) {
  // Eligibility is decided by a linear same_path search of the list.
  return read_and_scan(path, contains_path(eligible, path));
}

// Builds the model in ordered steps, each reading what the earlier ones added; any read, walk or
// scan failure abandons the whole model.
std::expected<ProjectModel, core::CoreError> scan_gradle_project(
    const std::vector<core::ManifestFile>& manifests, const fs::path& root, bool reuse_discovered) {
  ProjectModel model;
  GradleRootFinder gradle_root_of(root);

  // 1. Eligible paths and Gradle roots.
  std::vector<fs::path> eligible;
  std::vector<fs::path> gradle_roots;
  // Only model kinds become eligible; a Gradle-side manifest also adds its Gradle root.
  for (const auto& m : manifests) {
    auto k = kind_of(m.path);
    if (!is_model_kind(k)) continue;
    eligible.push_back(m.path);
    if (is_gradle_side(k)) gradle_roots.push_back(gradle_root_of(m.path));
  }
  // Many files share a root; sorting and deduplicating leave one entry per root.
  core::sort_unique_paths(gradle_roots);
  const PathSet eligible_set(eligible);
  const PathSet gradle_root_set(gradle_roots);

  // 2. Candidate paths: the roots, and the fixed project files along every Gradle-side chain.
  std::vector<fs::path> candidates = gradle_roots;
  // Candidates need not exist: every project file name in every directory from a Gradle-side
  // manifest up to root, which limits what the walk below looks at.
  for (const auto& e : eligible) {
    if (!is_gradle_side(kind_of(e))) continue;
    for (const auto& dir : core::self_and_ancestors(e.parent_path(), root))
      for (std::string_view name : core::kProjectFileNames) candidates.push_back(join(dir, name));
  }
  core::sort_unique_paths(candidates);
  const PathSet candidate_set(candidates);

  // 3. Found paths and the first project files.
  std::vector<fs::path> found;
  // With no Gradle-side manifest, found stays empty and only the eligible files are scanned.
  if (!gradle_roots.empty()) {
    // Reusing the discovered list treats the run's manifests as everything on disk; otherwise the
    // tree under root is walked for the candidate paths.
    if (reuse_discovered) {
      for (const auto& m : manifests) found.push_back(m.path);
    } else {
      auto walked = core::deep_scan_manifests_within(root, candidates);
      if (!walked) return std::unexpected(walked.error());
      for (const auto& m : *walked) found.push_back(m.path);
    }
  }
  std::vector<fs::path> project_files = eligible;
  PathSet project_file_set(project_files);
  // Eligible files are always kept. Of the others, scripts, properties and wrappers are always
  // taken; a catalog only under one of the run's Gradle roots or at a candidate path; a tool-pin
  // file only at a candidate path. A found package.json that is not eligible is never taken.
  for (const auto& f : found) {
    if (project_file_set.contains(f)) continue;
    auto k = kind_of(f);
    bool take = false;
    if (k == ManifestKind::Gradle || k == ManifestKind::GradleProperties ||
        k == ManifestKind::GradleWrapper) {
      take = true;
    } else if (k == ManifestKind::GradleVersionCatalog) {
      take = gradle_root_set.contains(gradle_root_of(f)) || candidate_set.contains(f);
    } else if (k == ManifestKind::DevelopmentTools) {
      take = candidate_set.contains(f);
    }
    if (take) {
      project_files.push_back(f);
      project_file_set.insert(f);
    }
  }
  core::sort_unique_paths(project_files);

  // 4. First scan.
  for (const auto& p : project_files)
    if (auto r = add_scan(model, p, eligible_set); !r) return std::unexpected(r.error());

  // 5. Directories outside a consumer's Gradle root that hold one of its versions or its catalog.
  std::vector<fs::path> external;
  // Later steps test whether a catalog exists against this set, not against the disk.
  PathSet found_set(found);
  for (const auto& e : eligible) {
    const ProjectFileScan& scan = scan_at(model, e);
    if (scan.version_references.empty() && scan.libs_references.empty()) continue;
    fs::path r = gradle_root_of(e);
    for (const auto& ref : scan.version_references) {
      // Resolved against the model as scanned so far; this `found` shadows the vector of found
      // paths.
      auto found = collect_shared_version_references(model, e, root, ref.source);
      if (!found) return std::unexpected(found.error());
      const auto& def = *found;
      if (!def) continue;
      // A definition path with no parent stands for root.
      fs::path dir = def->path.has_parent_path() ? def->path.parent_path() : root;
      // A definition outside the consumer's Gradle root marks its directory for step 6: a consumer
      // rooted at root/app that reads root/gradle.properties adds root.
      if (!core::path_within(dir, r)) external.push_back(dir);
    }
    if (!scan.libs_references.empty()) {
      // Only the nearest existing catalog counts; the walk stops there whether or not it lies
      // inside the consumer's root.
      for (const auto& dir : core::self_and_ancestors(e.parent_path(), root)) {
        if (!found_set.contains(join(dir, kCatalogName))) continue;
        if (!core::path_within(dir, r)) external.push_back(dir);
        break;
      }
    }
  }
  core::sort_unique_paths(external);

  // 6. The build files of those directories.
  if (!external.empty()) {
    // When reusing the discovered list, found already holds every manifest; otherwise the external
    // directories are walked and found_set is rebuilt so step 7 sees their catalogs.
    if (!reuse_discovered) {
      auto walked = core::deep_scan_manifests_within(root, external);
      if (!walked) return std::unexpected(walked.error());
      for (const auto& m : *walked) found.push_back(m.path);
      core::sort_unique_paths(found);
      found_set = PathSet(found);
    }
    for (const auto& f : found) {
      auto k = kind_of(f);
      if (!(k == ManifestKind::Gradle || k == ManifestKind::GradleProperties ||
            k == ManifestKind::GradleWrapper))
        continue;
      // Files already scanned are skipped, so the eligibility set in the first scan stays.
      if (model.find(f) != nullptr) continue;
      if (auto r = add_scan(model, f, eligible_set); !r) return std::unexpected(r.error());
    }
  }

  // 7. The nearest catalog of every script that uses libs. accessors.
  std::vector<fs::path> catalogs;
  // Catalog paths are collected first and scanned after the loop, so model.scans gains no entries
  // while it is being iterated.
  for (const auto& [path, scan] : model.scans) {
    if (scan.libs_references.empty()) continue;
    for (const auto& dir : core::self_and_ancestors(path.parent_path(), root)) {
      fs::path c = join(dir, kCatalogName);
      if (!found_set.contains(c)) continue;
      if (model.find(c) == nullptr) catalogs.push_back(c);
      break;
    }
  }
  core::sort_unique_paths(catalogs);
  for (const auto& c : catalogs)
    if (auto r = add_scan(model, c, eligible_set); !r) return std::unexpected(r.error());

  // 8. Repositories and version references, read from a fixed snapshot.
  {
    // Reads go to a copy: pins this step appends to one file are not taken as inputs when another
    // file is processed.
    const ProjectModel snapshot = model;
    const ModelLookup snapshot_lookup(snapshot);
    for (const auto& [key, snap] : snapshot.scans) {
      // Repositories in first-seen order, nearest directory first, from every script in each
      // directory between the file and its Gradle root.
      fs::path r = gradle_root_of(key);
      std::vector<std::string> repositories;
      for (const auto& dir : core::self_and_ancestors(key.parent_path(), r)) {
        for (std::string_view name : kScriptNames) {
          const ProjectFileScan* script = snapshot_lookup.find(join(dir, name));
          if (script == nullptr) continue;
          for (const auto& repo : script->repositories)
            if (std::find(repositories.begin(), repositories.end(), repo) == repositories.end())
              repositories.push_back(repo);
        }
      }
      ProjectFileScan& own = scan_at(model, key);
      // Only the declarations the file held in the snapshot are overwritten; pins appended to it
      // earlier in this loop keep their consumer's repositories.
      for (std::size_t i = 0; i < snap.declarations.size(); ++i)
        own.declarations[i].repositories = repositories;
      own.repositories = repositories;

      const bool key_eligible = eligible_set.contains(key);
      for (const auto& ref : snap.version_references) {
        auto found = collect_shared_version_references(snapshot, key, root, ref.source);
        if (!found) return std::unexpected(found.error());
        const auto& def = *found;
        if (def) {
          // The resolved version is recorded in the defining file at the definition's span, under
          // the reference's name, and is eligible when either file belongs to the run.
          ProjectFileScan& target = scan_at(model, def->path);
          record_tool_pin(target, ref.name, def->value, def->span, ref.section);
          GradleDeclaration& n = target.declarations.back();
          n.eligible = key_eligible || eligible_set.contains(def->path);
          if (ref.name == "android.minSdk" || def->name == "minSdk" || def->name == "minSdkVersion")
            n.reason = std::string(kReasonMinSdk);
          n.repositories = repositories;
          // The consumer keeps a copy tied to the defining path, marking that its version is
          // written in another file.
          ecosystems::DependencyDeclaration copy{n.declaration.name, n.declaration.current,
                                                 n.declaration.path_version, n.declaration.section};
          scan_at(model, key).shared_consumers.push_back({def->path, std::move(copy)});
        } else {
          ProjectFileScan& consumer = scan_at(model, key);
          // Recorded without a span, so record_tool_pin sets a reason, which the next line
          // replaces with the reference source.
          record_tool_pin(consumer, ref.name, ref.source, std::nullopt, ref.section);
          consumer.declarations.back().reason = std::string(kReasonUnresolvedPrefix) + ref.source;
          consumer.declarations.back().eligible = key_eligible;
        }
      }
    }
  }

  // 9. Catalog accessors.
  {
    // A second snapshot, so catalog declarations carry the repositories step 8 assigned.
    const ProjectModel snapshot = model;
    // Ordered by path, then declaration index: marks the catalog declarations a consumer has
    // already claimed.
    std::set<std::pair<fs::path, std::size_t>, decltype([](const auto& a, const auto& b) {
               int c = core::compare_paths(a.first, b.first);
               return c != 0 ? c < 0 : a.second < b.second;
             })>
        visited;
    for (const auto& [key, snap] : snapshot.scans) {
      const bool key_eligible = eligible_set.contains(key);
      for (const auto& ref : snap.libs_references) {
        const ProjectFileScan* catalog = nullptr;
        // The nearest scanned catalog, searched up to root rather than the Gradle root.
        for (const auto& dir : core::self_and_ancestors(key.parent_path(), root)) {
          catalog = snapshot.find(join(dir, kCatalogName));
          if (catalog != nullptr) break;
        }
        const CatalogEntry* entry = nullptr;
        if (catalog != nullptr) {
          for (const auto& e : catalog->catalog_entries) {
            if (e.accessor == ref.accessor && e.section == ref.section) {
              entry = &e;
              break;
            }
          }
        }
        if (entry == nullptr) {
          // A missing alias is recorded only for an eligible consumer.
          if (key_eligible)
            record_tool_pin(scan_at(model, key), "libs." + ref.accessor, "unresolved catalog alias",
                            std::nullopt, ref.section);
          continue;
        }
        const bool any = key_eligible || eligible_set.contains(catalog->path);
        // A catalog declaration belongs to the entry when coordinate, section and version span all
        // match.
        for (std::size_t i = 0; i < catalog->declarations.size(); ++i) {
          const GradleDeclaration& dc = catalog->declarations[i];
          if (dc.declaration.name != entry->coordinate || dc.declaration.section != entry->section ||
              dc.span != entry->version_span)
            continue;
          scan_at(model, key).shared_consumers.push_back({catalog->path, dc.declaration});
          ProjectFileScan& c = scan_at(model, catalog->path);
          // The first eligible use claims the declaration itself; each later use, and every use
          // that is not eligible, appends a copy carrying its own repositories, so one entry used
          // by two modules with different repositories appears twice.
          if (any && !visited.contains({catalog->path, i})) {
            visited.insert({catalog->path, i});
            c.declarations[i].eligible = true;
            c.declarations[i].repositories = snap.repositories;
          } else {
            GradleDeclaration copy = dc;
            copy.repositories = snap.repositories;
            copy.eligible = any;
            c.declarations.push_back(std::move(copy));
          }
        }
        if (ref.applied && (entry->coordinate == "org.jetbrains.kotlin.android" ||
                            entry->coordinate == "org.jetbrains.kotlin.multiplatform"))
          scan_at(model, key).kotlin_android_plugin_ids.push_back(entry->coordinate);
      }
    }
  }

  // 10. Version-like properties that nothing consumes are still shown.
  for (const auto& p : eligible) {
    // Only eligible gradle.properties files are searched.
    if (kind_of(p) != ManifestKind::GradleProperties) continue;
    ProjectFileScan& scan = scan_at(model, p);
    const std::vector<VersionSource> sources = scan.version_sources;
    for (const auto& v : sources) {
      std::string lower = core::ascii_lower(v.name);
      // For example "kotlinVersion=1.9.0" passes, while "minSdkVersion=21" is excluded by its
      // prefix.
      if (lower.find("version") == std::string::npos || lower.starts_with("minsdk") ||
          !is_semver_like(v.value))
        continue;
      // Step 8 records each consumed property at the property's span, so a declaration with that
      // span means something reads it.
      bool consumed = std::any_of(scan.declarations.begin(), scan.declarations.end(),
                                  [&](const GradleDeclaration& d) { return d.span == v.span; });
      if (consumed) continue;
      record_tool_pin(scan, "gradle.property." + v.name, v.value, std::nullopt,
                      core::DependencySection::Maven);
      scan.declarations.back().reason = std::string(kReasonUnconsumedProperty);
    }
  }
  return model;
}

}  // namespace quillrake::gradle
