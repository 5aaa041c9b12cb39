/*
 * Starts every version lookup of a run's manifests and waits for all of them at once. resolve_all
 * builds only the registry clients that some declaration needs. It gathers every Uses and Image
 * declaration into one flat list for resolve_images_and_actions, and starts one resolve_dependency
 * task for each other manifest, chosen by its kind. Cargo and pyproject declarations get one
 * client lookup each. package.json packages go to npm as one batch, while toolchain pins and
 * Gradle or development-tool manifests go through tool lookups, with at most 256 under way at
 * once. Each outcome carries its declaration's index so it can be matched back regardless of
 * completion order.
 */
#include "run/resolve.hpp"

#include <algorithm>

#include "core/async/when_all.hpp"
#include "core/log.hpp"
#include "run/images_and_actions.hpp"
#include "run/plan.hpp"
#include "tools/plan_tool_updates.hpp"
#include "tools/version_source.hpp"

namespace quillrake::run {

namespace {

using core::DependencySection;
using core::is_tool_section;
using core::ManifestKind;
namespace async = core::async;

// Tool lookups under way at once in a manifest. Far above the fetches' permits, so that those
// always have work waiting, yet small enough that a waiting lookup costs no frames.
constexpr std::size_t kToolLookupsUnderWay = 256;

// resolve_all skips whole manifests of these kinds; only their Uses and Image declarations get
// resolved, through the image-action list.
bool goes_through_image_actions(ManifestKind kind) {
  return kind == ManifestKind::GithubWorkflow || kind == ManifestKind::Dockerfile ||
         kind == ManifestKind::DockerCompose;
}

// A manifest of the kind that has no declarations does not count, so no client is built for it
// alone.
bool has_kind_with_declarations(const std::vector<LoadedManifest>& manifests, ManifestKind kind) {
  return std::any_of(manifests.begin(), manifests.end(),
                     [&](const LoadedManifest& m) { return m.file.kind == kind && !m.declarations.empty(); });
}

}  // namespace

namespace {
// `source` is the declaration's source declaration in the scan (which outlives the task), or null.
async::Task<LookupOutcome> resolve_tool_from(const LoadedManifest* manifest, std::size_t index,
                                             const gradle::GradleDeclaration* source,
                                             const tools::ToolRegistry* registry, core::TargetLevel level) {
  // Without a source declaration, no registry call is made; the outcome is an error carrying the
  // name of the declaration at `index`.
  if (!source) {
    co_return LookupOutcome{index, std::unexpected(core::CoreError::registry_lookup(
                                       manifest->declarations[index].name, "source declaration not found"))};
  }
  std::expected<ecosystems::VersionLookup, core::CoreError> result =
      co_await tools::resolve_tool_version_source(registry, source, level);
  // The index travels with the result so callers can match or sort outcomes by declaration rather
  // than by finish order.
  co_return LookupOutcome{index, std::move(result)};
}
}  // namespace

async::Task<LookupOutcome> resolve_tool(const LoadedManifest* manifest, std::size_t index,
                                        const tools::ToolRegistry* registry, core::TargetLevel level) {
  // Looks up a single source declaration; resolve_tools_concurrently collects all sources in one
  // pass instead.
  return resolve_tool_from(manifest, index, find_source_declaration(*manifest, index), registry, level);
}

async::Task<std::vector<LookupOutcome>> resolve_tools_concurrently(const LoadedManifest* manifest,
                                                                   const tools::ToolRegistry* registry,
                                                                   core::TargetLevel level) {
  // The sources of all declarations in one pass: looking each one up alone is quadratic in a
  // manifest with thousands of them.
  const std::vector<const gradle::GradleDeclaration*> sources =
      tools::source_declarations(manifest_entry(*manifest));
  // Positions of tool-section declarations only; declarations in other sections get no outcome
  // from this function.
  std::vector<std::size_t> tools;
  for (std::size_t k = 0; k < manifest->declarations.size(); ++k)
    if (is_tool_section(manifest->declarations[k].section)) tools.push_back(k);
  // A lookup's frames (its declaration's, its fetch's) are made when it starts: a build of many
  // thousand declarations keeps only those under way, many more than the fetches' permits, in memory.
  co_return co_await async::when_all_bounded(tools.size(), kToolLookupsUnderWay, [&](std::size_t i) {
    // `sources` is indexed by declaration position, like manifest->declarations, so tools[i]
    // selects the matching entry in both.
    return resolve_tool_from(manifest, tools[i], sources[tools[i]], registry, level);
  });
}

namespace {

// The declarations a registry is asked about, by index: not those whose value is of a type no
// requirement has, nor packages of the project's own workspace, which their rows report instead.
std::vector<std::size_t> looked_up(const LoadedManifest& manifest) {
  // For example, declarations [a, b unsupported, c local, d] give {0, 3}; the skipped ones get
  // their status from their rows instead.
  std::vector<std::size_t> asked;
  for (std::size_t k = 0; k < manifest.declarations.size(); ++k)
    if (!manifest.declarations[k].unsupported && !manifest.declarations[k].local) asked.push_back(k);
  return asked;
}

async::Task<std::pair<std::size_t, std::vector<LookupOutcome>>> resolve_dependency(
    const LoadedManifest* manifest, std::size_t index, RegistryClients clients,
    const tools::ToolRegistry* registry, core::TargetLevel level) {
  // A kind with no case, or a missing client, leaves this empty; the pair is still returned with
  // its manifest index.
  std::vector<LookupOutcome> outcomes;
  switch (manifest->file.kind) {
    case ManifestKind::CargoToml: {
      // With no cargo client, no declaration of this manifest gets an outcome.
      if (!clients.cargo) break;
      std::vector<async::Task<cargo::CargoLookupResult>> lookups;
      const std::vector<std::size_t> asked = looked_up(*manifest);
      lookups.reserve(asked.size());
      for (std::size_t k : asked)
        lookups.push_back(cargo::lookup_crate_versions(*clients.cargo, &manifest->declarations[k], level));
      auto results = co_await async::when_all(std::move(lookups));
      // The i-th result is paired with asked[i], which turns a position in `lookups` back into a
      // declaration index.
      for (std::size_t i = 0; i < results.size(); ++i) outcomes.push_back({asked[i], std::move(results[i])});
      break;
    }
    case ManifestKind::PyprojectToml: {
      if (!clients.pypi) break;
      std::vector<async::Task<pypi::PypiLookupResult>> lookups;
      const std::vector<std::size_t> asked = looked_up(*manifest);
      lookups.reserve(asked.size());
      for (std::size_t k : asked)
        lookups.push_back(pypi::lookup_pypi_versions(*clients.pypi, &manifest->declarations[k], level));
      auto results = co_await async::when_all(std::move(lookups));
      for (std::size_t i = 0; i < results.size(); ++i) outcomes.push_back({asked[i], std::move(results[i])});
      break;
    }
    case ManifestKind::PackageJson: {
      // One batch for the package declarations; the packageManager pin (Toolchain) is a tool lookup.
      std::vector<const ecosystems::DependencyDeclaration*> batch;
      std::vector<std::size_t> batch_index;
      for (std::size_t k : looked_up(*manifest)) {
        // Toolchain entries are left to resolve_tools_concurrently below; keeping them in the
        // batch as well would give them a second outcome.
        if (manifest->declarations[k].section == DependencySection::Toolchain) continue;
        batch.push_back(&manifest->declarations[k]);
        batch_index.push_back(k);
      }
      if (clients.npm && !batch.empty()) {
        std::vector<npm::NpmLookupEntry> results =
            co_await npm::lookup_npm_packages(*clients.npm, std::move(batch), level);
        // `position` indexes `batch`, and batch_index maps it to the declaration index; e.g. if
        // declaration 0 was a Toolchain pin, batch position 0 is declaration 1.
        for (auto& [position, result] : results)
          outcomes.push_back({batch_index[position], std::move(result)});
      }
      // Starts only after the npm batch has finished, not alongside it.
      std::vector<LookupOutcome> tools = co_await resolve_tools_concurrently(manifest, registry, level);
      for (auto& t : tools) outcomes.push_back(std::move(t));
      // npm and tool outcomes arrive as two separate runs; sorting by index restores the ascending
      // declaration order that Resolution::groups promises.
      std::stable_sort(outcomes.begin(), outcomes.end(),
                       [](const LookupOutcome& a, const LookupOutcome& b) { return a.index < b.index; });
      break;
    }
    case ManifestKind::Gradle:
    case ManifestKind::GradleVersionCatalog:
    case ManifestKind::GradleProperties:
    case ManifestKind::GradleWrapper:
    case ManifestKind::DevelopmentTools:
      outcomes = co_await resolve_tools_concurrently(manifest, registry, level);
      break;
    default:
      break;
  }
  co_return std::pair{index, std::move(outcomes)};
}

bool has_uses_declaration(const std::vector<LoadedManifest>& manifests) {
  return std::any_of(manifests.begin(), manifests.end(), [](const LoadedManifest& m) {
    return std::any_of(m.declarations.begin(), m.declarations.end(),
                       [](const auto& d) { return d.section == DependencySection::Uses; });
  });
}

}  // namespace

// npm, cargo and pypi clients depend on the manifest kind, while the GitHub and Docker clients
// depend on a declaration section in any manifest.
RegistryClients build_registry_clients(const std::vector<LoadedManifest>& manifests,
                                       const tools::ToolRegistry& registry) {
  RegistryClients clients;
  if (has_kind_with_declarations(manifests, ManifestKind::PackageJson)) {
    clients.npm = npm::new_npm_client(registry.sources.npm_registry_url, registry.metadata);
  }
  if (has_kind_with_declarations(manifests, ManifestKind::CargoToml)) {
    clients.cargo = cargo::new_cargo_client(registry.sources.cargo_registry_url, registry.metadata);
  }
  if (has_kind_with_declarations(manifests, ManifestKind::PyprojectToml)) {
    clients.pypi = pypi::new_pypi_client(registry.sources.pypi_url, registry.metadata);
  }
  if (has_uses_declaration(manifests))
    clients.github = github::new_github_client(registry.sources.github_api_url);
  bool has_images = std::any_of(manifests.begin(), manifests.end(), [](const LoadedManifest& m) {
    return std::any_of(m.declarations.begin(), m.declarations.end(),
                       [](const auto& d) { return d.section == DependencySection::Image; });
  });
  if (has_images)
    clients.docker = docker::new_docker_registry_client(registry.sources.container_registry_url);
  return clients;
}

// Each entry keeps its manifest and declaration positions plus a copy of the declaration; outcomes
// in Resolution::images_and_actions index into this list.
std::vector<ImageActionEntry> build_image_action_list(const std::vector<LoadedManifest>& manifests) {
  std::vector<ImageActionEntry> list;
  for (std::size_t m = 0; m < manifests.size(); ++m) {
    for (std::size_t k = 0; k < manifests[m].declarations.size(); ++k) {
      auto section = manifests[m].declarations[k].section;
      if (section == DependencySection::Uses || section == DependencySection::Image) {
        list.push_back({m, k, manifests[m].declarations[k]});
      }
    }
  }
  return list;
}

async::Task<Resolution> resolve_all(const std::vector<LoadedManifest>* manifests,
                                    const tools::ToolRegistry* registry, core::TargetLevel level) {
  std::size_t total = 0;
  // `total` is used only in the log line below.
  for (const auto& m : *manifests) total += m.declarations.size();
  QR_LOG("quillrake::run", Info, "resolving all versions concurrently",
         core::log::num("manifests", manifests->size()), core::log::num("total_deps", total));

  // Clients are built before any task starts; each resolve_dependency call takes its own copy of
  // the struct, because the parameter is by value.
  RegistryClients clients = build_registry_clients(*manifests, *registry);
  Resolution resolution;
  resolution.image_action_list = build_image_action_list(*manifests);

  std::vector<async::Task<std::pair<std::size_t, std::vector<LookupOutcome>>>> groups;
  for (std::size_t m = 0; m < manifests->size(); ++m) {
    const auto& manifest = (*manifests)[m];
    // Empty manifests get no group, so `groups` can have fewer entries than `manifests`; each
    // pair's first member is the manifest's own index.
    if (manifest.declarations.empty() || goes_through_image_actions(manifest.file.kind)) continue;
    groups.push_back(resolve_dependency(&manifest, m, clients, registry, level));
  }
  // Neither join is awaited alone: combining them lets manifest groups and image/action lookups
  // proceed together, so the run waits once.
  auto group_join = async::when_all(std::move(groups));
  auto images_and_actions = resolve_images_and_actions(resolution.image_action_list, clients, level);
  auto both = async::when_all(std::move(group_join), std::move(images_and_actions));
  // std::move is needed because the combined task is consumed by awaiting it.
  auto [group_outcomes, image_action_outcomes] = co_await std::move(both);
  resolution.groups = std::move(group_outcomes);
  resolution.images_and_actions = std::move(image_action_outcomes);
  co_return resolution;
}

}  // namespace quillrake::run
