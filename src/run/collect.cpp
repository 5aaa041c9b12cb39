#include "run/collect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_set>

#include "core/discovery.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "ecosystems/npm/workspace.hpp"
#include "gradle/gradle_adapter.hpp"

namespace quillrake::run {

namespace {
constexpr std::string_view kTarget = "quillrake::run";

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Discovery without a named manifest or -d: when the shallow scan found nothing, names a manifest
// the deep scan would find, so the user learns what -d reads.
core::CoreError with_deep_scan_hint(core::CoreError error, const cli::Cli& cli,
                                    const std::filesystem::path& root) {
  if (cli.manifest || cli.deep || error.kind() != core::CoreError::Kind::NoManifest) return error;
  auto found = core::manifest_found_by_deep_scan(root);
  if (!found) return error;
  using cli::OptionId;
  return core::CoreError::no_manifest(
      root, cli::short_spelling(OptionId::Deep) + " (" + cli::long_spelling(OptionId::Deep) +
                ") scans the whole tree and finds " + core::shown_text(*found));
}

}  // namespace

std::vector<ecosystems::DependencyDeclaration> filter_dependencies(
    std::vector<ecosystems::DependencyDeclaration> declarations, const std::vector<std::string>& include,
    const std::vector<std::string>& exclude) {
  if (include.empty() && exclude.empty()) return declarations;
  std::erase_if(declarations, [&](const ecosystems::DependencyDeclaration& d) {
    bool included = include.empty() || std::any_of(include.begin(), include.end(),
                                                   [&](const std::string& t) { return contains(d.name, t); });
    bool excluded = std::any_of(exclude.begin(), exclude.end(),
                                [&](const std::string& t) { return contains(d.name, t); });
    return !included || excluded;
  });
  return declarations;
}

std::string display_path_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::string p = path.native();
  std::string r = root.native();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (r == "/" && p.size() > 1 && p.front() == '/') return core::to_utf8_lossy(p.substr(1));
  if (p.size() > r.size() + 1 && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/') {
    return core::to_utf8_lossy(p.substr(r.size() + 1));
  }
  return core::to_utf8_lossy(p);
}

std::expected<std::string, core::CoreError> read_manifest_text(const std::filesystem::path& path) {
  return core::read_utf8_file(path);
}

namespace {

// The model lives as long as the run: its manifests and their adapters only borrow its scans.
std::shared_ptr<const gradle::ProjectFileScan> borrowed(const gradle::ProjectFileScan* scan) {
  return std::shared_ptr<const gradle::ProjectFileScan>(std::shared_ptr<void>(), scan);
}

// npm links a dependency that names a package of the manifest's own workspace: nothing of it is
// looked up or written, and its row says where the package is.
void mark_workspace_packages(std::vector<ecosystems::DependencyDeclaration>& declarations,
                             const std::map<std::string, std::string, std::less<>>& packages) {
  if (packages.empty()) return;
  for (auto& d : declarations) {
    if (d.section == core::DependencySection::Toolchain || d.unsupported) continue;
    auto found = packages.find(d.name);
    if (found == packages.end()) continue;
    d.local = "package of this workspace (" + core::shown_text(found->second.empty() ? "." : found->second) +
              "); linked locally, not looked up";
  }
}

}  // namespace

std::expected<Collection, core::CoreError> collect_manifests(const cli::Cli& cli,
                                                             const std::filesystem::path& root) {
  auto discovered = core::discover_manifests(root, cli.manifest, cli.deep);
  if (!discovered) return std::unexpected(with_deep_scan_hint(std::move(discovered.error()), cli, root));
  std::vector<core::ManifestFile> files = std::move(*discovered);

  Collection out;
  // Run inside a module, the build is the whole build, as Gradle reads it: its settings, catalog,
  // properties and wrapper above the working directory, which discovery never walks.
  const std::optional<std::filesystem::path> build = gradle::enclosing_gradle_build(files, root);
  auto model = gradle::scan_gradle_project(files, build.value_or(root), cli.deep && !cli.manifest && !build);
  if (!model) return std::unexpected(model.error());
  out.model = std::move(*model);
  if (build) gradle::keep_declarations_outside(out.model, root);

  // Model files that carry declarations of their own join the manifests.
  std::unordered_set<std::string> listed;
  for (const auto& f : files) listed.insert(core::path_key(f.path));
  for (const auto& [path, scan] : out.model.scans) {
    bool has_eligible = std::any_of(scan.declarations.begin(), scan.declarations.end(),
                                    [](const gradle::GradleDeclaration& d) { return d.eligible; });
    if (!has_eligible || listed.contains(core::path_key(path))) continue;
    if (auto kind = core::manifest_kind_from_path(path)) files.push_back({path, *kind});
  }
  std::stable_sort(files.begin(), files.end(), [](const core::ManifestFile& a, const core::ManifestFile& b) {
    return core::compare_paths(a.path, b.path) < 0;
  });

  QR_LOG(kTarget, Info, "discovered manifests", core::log::num("count", files.size()));
  for (const auto& f : files) {
    QR_LOG(kTarget, Debug, "found manifest", core::log::display("path", f.path.native()),
           core::log::display("kind", core::display_manifest_kind(f.kind)));
  }

  npm::WorkspaceIndex workspaces;
  for (const auto& f : files) {
    const gradle::ProjectFileScan* scan = out.model.find(f.path);
    std::unique_ptr<ecosystems::ManifestAdapter> adapter;
    if (core::needs_project_scan(f.kind)) {
      // The model scans every Gradle-side and tool-pin manifest; without a scan the adapter scans
      // the text itself.
      adapter = scan ? std::make_unique<gradle::GradleAdapter>(borrowed(scan))
                     : std::make_unique<gradle::GradleAdapter>(gradle::ProjectFileScan{});
    } else {
      adapter = ecosystems::make_stateless_adapter(f.kind);
    }
    auto directory = apply::manifest_directory_identity(f.path);
    LoadedManifest loaded;
    loaded.file = f;
    // A scanned file is read once, by the scan: its edits are made at offsets of that text, and a
    // package.json can be hundreds of megabytes.
    if (scan) {
      loaded.project_scan = borrowed(scan);
    } else {
      auto content = read_manifest_text(f.path);
      if (!content) return std::unexpected(content.error());
      loaded.content = std::move(*content);
    }
    // A file of the enclosing build is shown where it lies from the working directory.
    std::string shown = build && !core::path_within(f.path, root)
                            ? core::to_utf8_lossy(f.path.lexically_relative(root).native())
                            : display_path_under(f.path, root);
    QR_LOG(kTarget, Info, "processing manifest", core::log::display("path", shown),
           core::log::display("kind", core::display_manifest_kind(f.kind)));
    auto parsed = adapter->parse_manifest(loaded.text(), f.path);
    if (!parsed) return std::unexpected(parsed.error());
    std::vector<ecosystems::DependencyDeclaration> declarations = std::move(parsed->dependencies);
    if (f.kind == core::ManifestKind::PackageJson)
      mark_workspace_packages(declarations, workspaces.packages_of(f.path));
    if (f.kind == core::ManifestKind::PackageJson && scan) {
      for (auto& d : gradle::scan_declarations(*scan)) declarations.push_back(std::move(d));
    }
    QR_LOG(kTarget, Debug, "parsed dependencies", core::log::num("total_deps", declarations.size()));
    for (const auto& d : declarations) {
      QR_LOG(kTarget, Trace, "found dependency", core::log::text("name", d.name),
             core::log::text("version", d.current),
             core::log::display("section", core::display_dependency_section(d.section)));
    }
    std::size_t before = declarations.size();
    declarations = filter_dependencies(std::move(declarations), cli.filter, cli.reject);
    if (declarations.size() != before) {
      QR_LOG(kTarget, Debug, "filtered dependencies", core::log::num("before", before),
             core::log::num("after", declarations.size()));
    }
    loaded.display_path = std::move(shown);
    loaded.declarations = std::move(declarations);
    loaded.adapter = std::move(adapter);
    loaded.directory = directory;
    out.manifests.push_back(std::move(loaded));
  }
  return out;
}

}  // namespace quillrake::run
