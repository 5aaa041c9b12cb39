// Builds the project model: chooses the Gradle-side and tool-pin files of a run, scans each once,
// and links named versions, catalog accessors and repositories across files.
#include "gradle/project_model.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/ascii.hpp"
#include "core/discovery.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "gradle/catalog_and_properties.hpp"
#include "gradle/shared_sources.hpp"

namespace quillrake::gradle {

namespace fs = std::filesystem;
using core::ManifestKind;

namespace {

constexpr std::string_view kScriptNames[] = {"build.gradle", "build.gradle.kts", "settings.gradle",
                                             "settings.gradle.kts"};
constexpr std::string_view kCatalogName = "gradle/libs.versions.toml";

std::optional<ManifestKind> kind_of(const fs::path& p) {
  return core::manifest_kind_from_path(p);
}

bool is_gradle_side(std::optional<ManifestKind> k) {
  return k && core::is_gradle_side(*k);
}

bool is_model_kind(std::optional<ManifestKind> k) {
  return k == ManifestKind::PackageJson || is_gradle_side(k) || k == ManifestKind::DevelopmentTools;
}

// Paths by key: a run over thousands of manifests asks "is this one of them" thousands of times.
class PathSet {
 public:
  PathSet() = default;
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
  return dir / fs::path(std::string(name)).relative_path();
}

ProjectFileScan& scan_at(ProjectModel& model, const fs::path& p) {
  auto it = model.scans.find(p);
  if (it == model.scans.end()) core::broken_invariant("project model lookup of a scanned path");
  return it->second;
}

[[nodiscard]] std::expected<ProjectFileScan, core::CoreError> read_and_scan(const fs::path& path,
                                                                            bool eligible) {
  auto text = core::read_utf8_file(path);
  if (!text) return std::unexpected(text.error());
  auto scan = scan_project_file(std::move(*text), path);
  if (!scan) return std::unexpected(scan.error());
  if (!eligible)
    for (auto& d : scan->declarations) d.eligible = false;
  return std::move(*scan);
}

[[nodiscard]] std::expected<void, core::CoreError> add_scan(ProjectModel& model, const fs::path& p,
                                                            const PathSet& eligible) {
  auto scan = read_and_scan(p, eligible.contains(p));
  if (!scan) return std::unexpected(scan.error());
  model.scans.insert_or_assign(p, std::move(*scan));
  return {};
}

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
  fs::path operator()(const fs::path& file) {
    for (const auto& dir : core::self_and_ancestors(file.parent_path(), root_)) {
      auto [it, fresh] = markers_.try_emplace(core::path_key(dir), false);
      if (fresh) it->second = holds_gradle_root_marker(dir);
      if (it->second) return dir;
    }
    return root_;
  }

 private:
  const fs::path& root_;
  std::unordered_map<std::string, bool> markers_;
};

// A script that uses `libs.` accessors or reads a version of the catalog (`libs.versions.x`) needs
// its nearest catalog.
bool reads_catalog(const ProjectFileScan& scan) {
  return !scan.libs_references.empty() ||
         std::any_of(scan.version_references.begin(), scan.version_references.end(),
                     [](const VersionReference& r) { return r.source.starts_with(kCatalogVersionPrefix); });
}

// Build files are taken wherever they lie; catalogs and tool pins only where a run's files look.
bool is_build_file_kind(std::optional<ManifestKind> k) {
  return k == ManifestKind::Gradle || k == ManifestKind::GradleProperties || k == ManifestKind::GradleWrapper;
}

// The steps of one model build, in order; each reads what the steps before it left.
class ModelBuilder {
 public:
  ModelBuilder(const std::vector<core::ManifestFile>& manifests, const fs::path& root, bool reuse_discovered)
      : manifests_(manifests), root_(root), reuse_discovered_(reuse_discovered), gradle_root_of_(root) {}

  [[nodiscard]] std::expected<ProjectModel, core::CoreError> build() {
    choose_eligible_files();
    list_candidate_paths();
    if (auto r = find_project_files(); !r) return std::unexpected(r.error());
    if (auto r = add_scans(project_files_); !r) return std::unexpected(r.error());
    if (auto r = add_catalog_versions_read_by_scripts(); !r) return std::unexpected(r.error());
    auto external = external_directories();
    if (!external) return std::unexpected(external.error());
    if (auto r = add_external_build_files(*external); !r) return std::unexpected(r.error());
    if (auto r = add_nearest_catalogs(); !r) return std::unexpected(r.error());
    if (auto r = add_catalog_versions_read_by_scripts(); !r) return std::unexpected(r.error());
    if (auto r = resolve_repositories_and_version_references(); !r) return std::unexpected(r.error());
    link_catalog_accessors();
    show_unconsumed_version_properties();
    return std::move(model_);
  }

 private:
  // The model files among the manifests, and the Gradle roots of the Gradle-side ones.
  void choose_eligible_files() {
    for (const auto& m : manifests_) {
      auto k = kind_of(m.path);
      if (!is_model_kind(k)) continue;
      eligible_.push_back(m.path);
      if (is_gradle_side(k)) gradle_roots_.push_back(gradle_root_of_(m.path));
    }
    core::sort_unique_paths(gradle_roots_);
    eligible_set_ = PathSet(eligible_);
    gradle_root_set_ = PathSet(gradle_roots_);
  }

  // The roots, and the fixed project files along every Gradle-side chain. Each folder is listed
  // once: a chain stops at the first folder an earlier one listed, since the rest of it was listed
  // then too.
  void list_candidate_paths() {
    for (const auto& r : gradle_roots_) candidates_.add(r.native());
    for (const auto& e : eligible_) {
      if (!is_gradle_side(kind_of(e))) continue;
      for (const auto& dir : core::self_and_ancestors(e.parent_path(), root_))
        if (!candidates_.add_project_files_of(dir.native())) break;
    }
  }

  // The files found on disk (only when Gradle takes part), and the project files among them.
  [[nodiscard]] std::expected<void, core::CoreError> find_project_files() {
    if (!gradle_roots_.empty()) {
      if (reuse_discovered_) {
        for (const auto& m : manifests_) found_.push_back(m.path);
      } else {
        auto walked = core::deep_scan_manifests_within(root_, candidates_);
        if (!walked) return std::unexpected(walked.error());
        for (const auto& m : *walked) found_.push_back(m.path);
      }
    }
    found_set_ = PathSet(found_);
    project_files_ = eligible_;
    PathSet project_file_set(project_files_);
    for (const auto& f : found_) {
      if (project_file_set.contains(f) || !is_context_file(f)) continue;
      project_files_.push_back(f);
      project_file_set.insert(f);
    }
    core::sort_unique_paths(project_files_);
    return {};
  }

  bool is_context_file(const fs::path& f) {
    auto k = kind_of(f);
    if (is_build_file_kind(k)) return true;
    if (k == ManifestKind::GradleVersionCatalog)
      return gradle_root_set_.contains(gradle_root_of_(f)) || candidates_.lists(f.native());
    if (k == ManifestKind::DevelopmentTools) return candidates_.lists(f.native());
    return false;
  }

  [[nodiscard]] std::expected<void, core::CoreError> add_scans(const std::vector<fs::path>& paths) {
    for (const auto& p : paths)
      if (auto r = add_scan(model_, p, eligible_set_); !r) return r;
    return {};
  }

  // Directories outside a consumer's Gradle root that hold one of its versions or its catalog.
  [[nodiscard]] std::expected<std::vector<fs::path>, core::CoreError> external_directories() {
    std::vector<fs::path> external;
    SharedSourceCache cache;
    for (const auto& e : eligible_) {
      const ProjectFileScan& scan = scan_at(model_, e);
      if (scan.version_references.empty() && scan.libs_references.empty()) continue;
      fs::path r = gradle_root_of_(e);
      for (const auto& ref : scan.version_references) {
        auto definition = collect_shared_version_references(model_, e, root_, ref.source, cache);
        if (!definition) return std::unexpected(definition.error());
        if (!*definition) continue;
        const fs::path& path = (*definition)->path;
        fs::path dir = path.has_parent_path() ? path.parent_path() : root_;
        if (!core::path_within(dir, r)) external.push_back(dir);
      }
      if (reads_catalog(scan)) {
        auto dir = nearest_found_catalog_directory(e);
        if (dir && !core::path_within(*dir, r)) external.push_back(*dir);
      }
    }
    core::sort_unique_paths(external);
    return external;
  }

  // The build files of the external directories.
  [[nodiscard]] std::expected<void, core::CoreError> add_external_build_files(
      const std::vector<fs::path>& external) {
    if (external.empty()) return {};
    if (!reuse_discovered_) {
      auto walked = core::deep_scan_manifests_within(root_, external);
      if (!walked) return std::unexpected(walked.error());
      for (const auto& m : *walked) found_.push_back(m.path);
      core::sort_unique_paths(found_);
      found_set_ = PathSet(found_);
    }
    for (const auto& f : found_) {
      if (!is_build_file_kind(kind_of(f)) || model_.find(f) != nullptr) continue;
      if (auto r = add_scan(model_, f, eligible_set_); !r) return r;
    }
    return {};
  }

  // The nearest catalog of every script that reads it.
  [[nodiscard]] std::expected<void, core::CoreError> add_nearest_catalogs() {
    std::vector<fs::path> catalogs;
    for (const auto& [path, scan] : model_.scans) {
      if (!reads_catalog(scan)) continue;
      auto dir = nearest_found_catalog_directory(path);
      if (!dir) continue;
      fs::path catalog = join(*dir, kCatalogName);
      if (model_.find(catalog) == nullptr) catalogs.push_back(std::move(catalog));
    }
    core::sort_unique_paths(catalogs);
    return add_scans(catalogs);
  }

  // A catalog's scan holds the versions its own entries refer to; those that scripts read as
  // `libs.versions.x` are added once the scripts are scanned, before any reference is resolved.
  // Each catalog is asked for every accessor once (a step repeats only for what is new to it).
  [[nodiscard]] std::expected<void, core::CoreError> add_catalog_versions_read_by_scripts() {
    std::unordered_set<std::string> accessors;
    for (const auto& [path, scan] : model_.scans)
      for (const auto& ref : scan.version_references)
        if (ref.source.starts_with(kCatalogVersionPrefix))
          accessors.insert(ref.source.substr(kCatalogVersionPrefix.size()));
    if (accessors.empty()) return {};
    for (auto& [path, scan] : model_.scans) {
      if (kind_of(path) != ManifestKind::GradleVersionCatalog) continue;
      std::unordered_set<std::string>& asked = catalog_versions_asked_[&scan];
      std::unordered_set<std::string> fresh;
      for (const auto& a : accessors)
        if (asked.insert(a).second) fresh.insert(a);
      if (fresh.empty()) continue;
      if (auto r = add_catalog_version_sources(scan, fresh); !r) return r;
    }
    return {};
  }

  std::optional<fs::path> nearest_found_catalog_directory(const fs::path& file) const {
    for (const auto& dir : core::self_and_ancestors(file.parent_path(), root_))
      if (found_set_.contains(join(dir, kCatalogName))) return dir;
    return std::nullopt;
  }

  // The repositories of the scripts from the file's directory up to its Gradle root, each once.
  std::vector<std::string> inherited_repositories(const fs::path& file, const ModelLookup& lookup) {
    std::vector<std::string> repositories;
    for (const auto& dir : core::self_and_ancestors(file.parent_path(), gradle_root_of_(file))) {
      for (std::string_view name : kScriptNames) {
        const ProjectFileScan* script = lookup.find(join(dir, name));
        if (script == nullptr) continue;
        for (const auto& repo : script->repositories)
          if (std::find(repositories.begin(), repositories.end(), repo) == repositories.end())
            repositories.push_back(repo);
      }
    }
    return repositories;
  }

  // Every file gets the repositories that apply to it, and every version reference becomes a
  // declaration: in the file that defines the version, or as an unresolved one in the consumer.
  [[nodiscard]] std::expected<void, core::CoreError> resolve_repositories_and_version_references() {
    // All lists are read before any is replaced: a script's own list also feeds the files below it.
    std::vector<std::vector<std::string>> repositories;
    {
      const ModelLookup lookup(model_);
      for (const auto& [path, scan] : model_.scans)
        repositories.push_back(inherited_repositories(path, lookup));
    }
    std::size_t i = 0;
    for (auto& [path, scan] : model_.scans) {
      for (auto& d : scan.declarations) d.repositories = repositories[i];
      scan.repositories = repositories[i++];
    }
    i = 0;
    // Resolving adds declarations only, never content or version sources the cache keeps.
    SharedSourceCache cache;
    for (const auto& [path, scan] : model_.scans) {
      const std::vector<std::string>& consumer_repositories = repositories[i++];
      for (const auto& ref : scan.version_references)
        if (auto r = resolve_version_reference(path, ref, consumer_repositories, cache); !r) return r;
    }
    return {};
  }

  [[nodiscard]] std::expected<void, core::CoreError> resolve_version_reference(
      const fs::path& key, const VersionReference& ref, const std::vector<std::string>& repositories,
      SharedSourceCache& cache) {
    auto definition = collect_shared_version_references(model_, key, root_, ref.source, cache);
    if (!definition) return std::unexpected(definition.error());
    const bool key_eligible = eligible_set_.contains(key);
    if (!*definition) {
      ProjectFileScan& consumer = scan_at(model_, key);
      record_tool_pin(consumer, ref.name, ref.source, std::nullopt, ref.section);
      consumer.declarations.back().reason = std::string(kReasonUnresolvedPrefix) + ref.source;
      consumer.declarations.back().eligible = key_eligible;
      return {};
    }
    const VersionDefinition& def = **definition;
    ProjectFileScan& target = scan_at(model_, def.path);
    record_tool_pin(target, ref.name, def.value, def.span, ref.section);
    GradleDeclaration& n = target.declarations.back();
    n.eligible = key_eligible || eligible_set_.contains(def.path);
    if (ref.name == "android.minSdk" || def.name == "minSdk" || def.name == "minSdkVersion")
      n.reason = std::string(kReasonMinSdk);
    n.repositories = repositories;
    ecosystems::DependencyDeclaration copy{n.declaration.name, n.declaration.current,
                                           n.declaration.path_version, n.declaration.section};
    scan_at(model_, key).shared_consumers.push_back({def.path, std::move(copy)});
    return {};
  }

  // Every `libs.` accessor is linked to the catalog declaration it names. A catalog declaration
  // used from an eligible file becomes eligible; each further use adds a copy that carries the
  // user's repositories.
  void link_catalog_accessors() {
    // Only the declarations held before this step are matched, never the copies it adds.
    for (const auto& [path, scan] : model_.scans) held_declarations_.emplace(&scan, scan.declarations.size());
    for (auto& [key, scan] : model_.scans) {
      for (const auto& ref : scan.libs_references) link_catalog_accessor(key, scan, ref);
    }
    // A version that only rich versions override resolves nowhere: moving it changes nothing.
    for (const auto& [catalog, i] : overridden_)
      if (!plainly_used_.contains({catalog, i})) catalog->declarations[i].eligible = false;
  }

  // An accessor names one entry, a bundle one entry per library.
  void link_catalog_accessor(const fs::path& key, ProjectFileScan& user, const LibsReference& ref) {
    const bool key_eligible = eligible_set_.contains(key);
    ProjectFileScan* catalog = nearest_scanned_catalog(key);
    bool linked = false;
    if (catalog != nullptr) {
      // Linking adds declarations to the catalog's scan, never entries.
      for (const auto& entry : catalog->catalog_entries) {
        if (entry.accessor != ref.accessor || entry.section != ref.section) continue;
        link_catalog_entry(key_eligible, user, catalog, ref, entry);
        linked = true;
        // Two keys that read as one accessor (a-b and a_b): the first is the one.
        if (!ref.accessor.starts_with(kCatalogBundlePrefix)) break;
      }
    }
    if (!linked && key_eligible)
      record_tool_pin(user, "libs." + ref.accessor, "unresolved catalog alias", std::nullopt, ref.section);
  }

  void link_catalog_entry(bool key_eligible, ProjectFileScan& user, ProjectFileScan* catalog,
                          const LibsReference& ref, const CatalogEntry& entry) {
    const bool any = key_eligible || eligible_set_.contains(catalog->path);
    const std::size_t held = held_declarations_.at(catalog);
    // A rich version in the call's block is the version Gradle resolves, kept as written as it is
    // beside a literal coordinate; the entry's own version is not this use's.
    if (ref.rich && key_eligible)
      record_tool_pin(user, entry.coordinate, kRichVersionConstraint, std::nullopt, entry.section);
    for (std::size_t i = 0; i < held; ++i) {
      const GradleDeclaration& dc = catalog->declarations[i];
      if (dc.declaration.name != entry.coordinate || dc.declaration.section != entry.section ||
          dc.span != entry.version_span)
        continue;
      if (ref.rich) {
        overridden_.insert({catalog, i});
        continue;
      }
      plainly_used_.insert({catalog, i});
      user.shared_consumers.push_back({catalog->path, dc.declaration});
      if (any && visited_.insert({catalog, i}).second) {
        catalog->declarations[i].eligible = true;
        catalog->declarations[i].repositories = user.repositories;
      } else {
        GradleDeclaration copy = dc;
        copy.repositories = user.repositories;
        copy.eligible = any;
        catalog->declarations.push_back(std::move(copy));
      }
    }
    if (ref.applied && (entry.coordinate == "org.jetbrains.kotlin.android" ||
                        entry.coordinate == "org.jetbrains.kotlin.multiplatform"))
      user.kotlin_android_plugin_ids.push_back(entry.coordinate);
  }

  ProjectFileScan* nearest_scanned_catalog(const fs::path& file) {
    for (const auto& dir : core::self_and_ancestors(file.parent_path(), root_)) {
      auto it = model_.scans.find(join(dir, kCatalogName));
      if (it != model_.scans.end()) return &it->second;
    }
    return nullptr;
  }

  // Version-like properties that nothing consumes are still shown.
  void show_unconsumed_version_properties() {
    for (const auto& p : eligible_) {
      if (kind_of(p) != ManifestKind::GradleProperties) continue;
      ProjectFileScan& scan = scan_at(model_, p);
      for (const auto& v : scan.version_sources) {
        if (!is_version_property(v) || declares_span(scan, v.span)) continue;
        record_tool_pin(scan, "gradle.property." + v.name, v.value, std::nullopt,
                        core::DependencySection::Maven);
        scan.declarations.back().reason = std::string(kReasonUnconsumedProperty);
      }
    }
  }

  static bool is_version_property(const VersionSource& v) {
    std::string lower = core::ascii_lower(v.name);
    return lower.find("version") != std::string::npos && !lower.starts_with("minsdk") &&
           !names_no_used_version(lower) && is_semver_like(v.value);
  }

  // The build's own version (`version`, `VERSION_NAME`, `versionCode`, ...), and the settings of
  // Gradle, the Android plugin and the Kotlin plugin (`kotlin.mpp.androidSourceSetLayoutVersion`),
  // are no version of anything the build uses. A key of those namespaces whose last part is
  // `version` (`kotlin.version`) is the build's own name for one.
  static bool names_no_used_version(std::string_view lower) {
    std::string bare;
    for (char c : lower)
      if (c != '_' && c != '-') bare += c;
    if (bare == "version" || bare == "versionname" || bare == "versioncode") return true;
    const bool setting =
        lower.starts_with("org.gradle.") || lower.starts_with("android.") || lower.starts_with("kotlin.");
    return setting && lower.substr(lower.rfind('.') + 1) != "version";
  }

  static bool declares_span(const ProjectFileScan& scan, ByteRange span) {
    return std::any_of(scan.declarations.begin(), scan.declarations.end(),
                       [&](const GradleDeclaration& d) { return d.span == span; });
  }

  const std::vector<core::ManifestFile>& manifests_;
  const fs::path& root_;
  const bool reuse_discovered_;
  GradleRootFinder gradle_root_of_;
  ProjectModel model_;
  std::vector<fs::path> eligible_;
  PathSet eligible_set_;
  std::vector<fs::path> gradle_roots_;
  PathSet gradle_root_set_;
  core::ScanScope candidates_;
  std::vector<fs::path> found_;
  PathSet found_set_;
  std::vector<fs::path> project_files_;
  std::unordered_map<const ProjectFileScan*, std::size_t> held_declarations_;
  std::set<std::pair<const ProjectFileScan*, std::size_t>> visited_;
  // Catalog declarations that a use overrides with a rich version, and those used as they are.
  std::set<std::pair<ProjectFileScan*, std::size_t>> overridden_;
  std::set<std::pair<const ProjectFileScan*, std::size_t>> plainly_used_;
  std::unordered_map<const ProjectFileScan*, std::unordered_set<std::string>> catalog_versions_asked_;
};

}  // namespace

fs::path find_gradle_root(const fs::path& file, const fs::path& root) {
  for (const auto& dir : core::self_and_ancestors(file.parent_path(), root))
    if (holds_gradle_root_marker(dir)) return dir;
  return root;
}

std::optional<fs::path> enclosing_gradle_build(const std::vector<core::ManifestFile>& manifests,
                                               const fs::path& working_dir) {
  if (std::none_of(manifests.begin(), manifests.end(),
                   [](const core::ManifestFile& m) { return core::is_gradle_side(m.kind); }) ||
      holds_gradle_root_marker(working_dir))
    return std::nullopt;
  for (fs::path dir = working_dir.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    for (std::string_view settings : {"settings.gradle", "settings.gradle.kts"}) {
      std::error_code ec;
      if (fs::is_regular_file(join(dir, settings), ec)) return dir;
    }
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

void keep_declarations_outside(ProjectModel& model, const fs::path& working_dir) {
  for (auto& [path, scan] : model.scans) {
    if (core::path_within(path, working_dir)) continue;
    const std::string reason = std::string(kReasonOutsideWorkingDirectoryPrefix) +
                               core::to_utf8_lossy(path.lexically_relative(working_dir).native()) +
                               std::string(kReasonOutsideWorkingDirectorySuffix);
    // The declaration stays what the build pins (the compatibility check judges the module's tools
    // with it, as from the root), as context; its row is a copy that says why it is kept.
    const std::size_t held = scan.declarations.size();
    for (std::size_t i = 0; i < held; ++i) {
      GradleDeclaration& d = scan.declarations[i];
      if (!d.eligible || d.reason) continue;
      d.eligible = false;
      GradleDeclaration row = d;
      row.eligible = true;
      row.reason = reason;
      scan.declarations.push_back(std::move(row));
    }
  }
}

std::expected<ProjectModel, core::CoreError> scan_gradle_project(
    const std::vector<core::ManifestFile>& manifests, const fs::path& root, bool reuse_discovered) {
  return ModelBuilder(manifests, root, reuse_discovered).build();
}

}  // namespace quillrake::gradle
