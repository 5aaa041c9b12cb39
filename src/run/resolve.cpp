#include "run/resolve.hpp"

#include <algorithm>

#include "core/async/when_all.hpp"
#include "core/log.hpp"
#include "ecosystems/github/action_tags.hpp"

namespace quillrake::run {

namespace {

using core::DependencySection;
using core::ManifestKind;
namespace async = core::async;

bool is_tool_section(DependencySection s) {
  return s == DependencySection::Maven || s == DependencySection::Plugins ||
         s == DependencySection::AndroidSdk || s == DependencySection::Toolchain;
}

bool goes_through_image_actions(ManifestKind kind) {
  return kind == ManifestKind::GithubWorkflow || kind == ManifestKind::Dockerfile ||
         kind == ManifestKind::DockerCompose;
}

bool has_kind_with_declarations(const std::vector<LoadedManifest>& manifests, ManifestKind kind) {
  return std::any_of(manifests.begin(), manifests.end(),
                     [&](const LoadedManifest& m) { return m.file.kind == kind && !m.declarations.empty(); });
}

// Tool version sources are not built yet: a declaration with a source in the project scan is
// answered "unsupported development tool", one without "source declaration not found".
LookupOutcome resolve_tool_standin(const LoadedManifest& manifest, std::size_t k) {
  const auto& d = manifest.declarations[k];
  bool has_source = false;
  if (manifest.project_scan) {
    for (const auto& g : manifest.project_scan->declarations) {
      if (g.eligible && g.declaration.name == d.name && g.declaration.current == d.current &&
          g.declaration.section == d.section) {
        has_source = true;
        break;
      }
    }
  }
  std::string detail = has_source ? "unsupported development tool" : "source declaration not found";
  return {k, std::unexpected(core::CoreError::registry_lookup(d.name, detail))};
}

std::vector<LookupOutcome> resolve_tools(const LoadedManifest& manifest) {
  std::vector<LookupOutcome> out;
  for (std::size_t k = 0; k < manifest.declarations.size(); ++k) {
    if (is_tool_section(manifest.declarations[k].section)) out.push_back(resolve_tool_standin(manifest, k));
  }
  return out;
}

async::Task<std::pair<std::size_t, std::vector<LookupOutcome>>> resolve_dependency(
    const LoadedManifest* manifest, std::size_t index, RegistryClients clients, core::TargetLevel level) {
  std::vector<LookupOutcome> outcomes;
  switch (manifest->file.kind) {
    case ManifestKind::CargoToml: {
      if (!clients.cargo) break;
      std::vector<async::Task<cargo::CrateLookupResult>> lookups;
      lookups.reserve(manifest->declarations.size());
      for (const auto& d : manifest->declarations)
        lookups.push_back(cargo::lookup_crate_versions(*clients.cargo, d, level));
      auto results = co_await async::when_all(std::move(lookups));
      for (std::size_t k = 0; k < results.size(); ++k) outcomes.push_back({k, std::move(results[k])});
      break;
    }
    case ManifestKind::PyprojectToml: {
      if (!clients.pypi) break;
      std::vector<async::Task<pypi::PypiLookupResult>> lookups;
      lookups.reserve(manifest->declarations.size());
      for (const auto& d : manifest->declarations)
        lookups.push_back(pypi::lookup_pypi_versions(*clients.pypi, d, level));
      auto results = co_await async::when_all(std::move(lookups));
      for (std::size_t k = 0; k < results.size(); ++k) outcomes.push_back({k, std::move(results[k])});
      break;
    }
    case ManifestKind::Gradle:
    case ManifestKind::GradleVersionCatalog:
    case ManifestKind::GradleProperties:
    case ManifestKind::GradleWrapper:
    case ManifestKind::DevelopmentTools:
    case ManifestKind::PackageJson:
      outcomes = resolve_tools(*manifest);
      break;
    default:
      break;
  }
  co_return std::pair{index, std::move(outcomes)};
}

// The action half: every entry at `positions` goes to one tags resolution; each outcome's index
// becomes the entry's position in the whole list.
async::Task<std::vector<LookupOutcome>> resolve_action_entries(const std::vector<ImageActionEntry>* list,
                                                               std::vector<std::size_t> positions,
                                                               std::optional<github::GithubClient> client,
                                                               core::TargetLevel level) {
  std::vector<LookupOutcome> outcomes;
  if (!client || positions.empty()) co_return outcomes;
  std::vector<ecosystems::DependencyDeclaration> declarations;
  declarations.reserve(positions.size());
  for (std::size_t p : positions) declarations.push_back((*list)[p].declaration);
  std::vector<github::ActionLookup> lookups =
      co_await github::resolve_github_action_tags(std::move(declarations), *client, level);
  outcomes.reserve(lookups.size());
  for (auto& lookup : lookups) outcomes.push_back({positions[lookup.index], std::move(lookup.result)});
  co_return outcomes;
}

// The container-image half. No image resolver is part of this build yet, so image entries get no
// outcome and planning reports them as unchecked.
async::Task<std::vector<LookupOutcome>> resolve_image_entries(const std::vector<ImageActionEntry>*,
                                                              std::vector<std::size_t>, core::TargetLevel) {
  co_return std::vector<LookupOutcome>{};
}

async::Task<std::vector<std::vector<LookupOutcome>>> join_images_and_actions(
    async::Task<std::vector<LookupOutcome>> actions, async::Task<std::vector<LookupOutcome>> images) {
  std::vector<async::Task<std::vector<LookupOutcome>>> halves;
  halves.push_back(std::move(actions));
  halves.push_back(std::move(images));
  std::vector<std::vector<LookupOutcome>> results = co_await async::when_all(std::move(halves));
  co_return results;
}

// Action outcomes then image outcomes, put back into list order.
std::vector<LookupOutcome> merge_lookup_results(std::vector<LookupOutcome> actions,
                                                std::vector<LookupOutcome> images) {
  std::vector<LookupOutcome> merged = std::move(actions);
  for (auto& outcome : images) merged.push_back(std::move(outcome));
  if (merged.size() >= 2) {
    std::stable_sort(merged.begin(), merged.end(),
                     [](const LookupOutcome& a, const LookupOutcome& b) { return a.index < b.index; });
  }
  return merged;
}

bool has_uses_declaration(const std::vector<LoadedManifest>& manifests) {
  return std::any_of(manifests.begin(), manifests.end(), [](const LoadedManifest& m) {
    return std::any_of(m.declarations.begin(), m.declarations.end(),
                       [](const auto& d) { return d.section == DependencySection::Uses; });
  });
}

}  // namespace

async::Task<std::vector<LookupOutcome>> resolve_images_and_actions(const std::vector<ImageActionEntry>* list,
                                                                   RegistryClients clients,
                                                                   core::TargetLevel level) {
  std::vector<std::size_t> action_positions;
  std::vector<std::size_t> image_positions;
  for (std::size_t p = 0; p < list->size(); ++p) {
    if ((*list)[p].declaration.section == DependencySection::Uses)
      action_positions.push_back(p);
    else
      image_positions.push_back(p);
  }
  if (image_positions.empty()) {
    std::vector<LookupOutcome> outcomes =
        co_await resolve_action_entries(list, std::move(action_positions), std::move(clients.github), level);
    co_return outcomes;
  }
  auto actions = resolve_action_entries(list, std::move(action_positions), std::move(clients.github), level);
  auto images = resolve_image_entries(list, std::move(image_positions), level);
  std::vector<std::vector<LookupOutcome>> halves =
      co_await join_images_and_actions(std::move(actions), std::move(images));
  co_return merge_lookup_results(std::move(halves[0]), std::move(halves[1]));
}

RegistryClients build_registry_clients(const std::vector<LoadedManifest>& manifests,
                                       const tools::ToolRegistryStandin& registry) {
  RegistryClients clients;
  if (has_kind_with_declarations(manifests, ManifestKind::CargoToml)) {
    clients.cargo = cargo::new_cargo_registry_client(registry.sources.cargo_api, registry.metadata);
  }
  if (has_kind_with_declarations(manifests, ManifestKind::PyprojectToml)) {
    clients.pypi = pypi::new_pypi_client(registry.sources.pypi, registry.metadata);
  }
  if (has_uses_declaration(manifests))
    clients.github = github::new_github_client(registry.sources.github_api);
  return clients;
}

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
                                    const tools::ToolRegistryStandin* registry, core::TargetLevel level) {
  std::size_t total = 0;
  for (const auto& m : *manifests) total += m.declarations.size();
  QR_LOG("quillrake::run", Info, "resolving all versions concurrently",
         core::log::num("manifests", manifests->size()), core::log::num("total_deps", total));

  RegistryClients clients = build_registry_clients(*manifests, *registry);
  Resolution resolution;
  resolution.image_action_list = build_image_action_list(*manifests);

  std::vector<async::Task<std::pair<std::size_t, std::vector<LookupOutcome>>>> groups;
  for (std::size_t m = 0; m < manifests->size(); ++m) {
    const auto& manifest = (*manifests)[m];
    if (manifest.declarations.empty() || goes_through_image_actions(manifest.file.kind)) continue;
    groups.push_back(resolve_dependency(&manifest, m, clients, level));
  }
  auto manifest_groups = async::when_all(std::move(groups));
  auto images_and_actions = resolve_images_and_actions(&resolution.image_action_list, clients, level);
  auto joined = async::when_all(std::move(manifest_groups), std::move(images_and_actions));
  auto [group_outcomes, image_action_outcomes] = co_await std::move(joined);
  resolution.groups = std::move(group_outcomes);
  resolution.images_and_actions = std::move(image_action_outcomes);
  co_return resolution;
}

}  // namespace quillrake::run
