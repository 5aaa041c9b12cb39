/*
 * Holds the helpers the manifest adapters share: declaration identity by name, current text and
 * section, a hash for those keys, matching of planned patches to written sites, rows for TOML
 * values of the wrong type, the default combined edit-and-patch pass, and the choice of adapter by
 * manifest kind. A DeclarationKey only views the strings it was built from, so every key made here
 * lives no longer than the declarations, patches or sites it reads.
 */
#include "ecosystems/adapter.hpp"

#include <functional>
#include <unordered_map>

#include <charconv>

#include "core/text.hpp"

#include "ecosystems/cargo/cargo_adapter.hpp"
#include "ecosystems/docker/docker_adapter.hpp"
#include "ecosystems/github/workflow_adapter.hpp"
#include "ecosystems/npm/package_json_adapter.hpp"
#include "ecosystems/pypi/pyproject_adapter.hpp"

namespace quillrake::ecosystems {

using core::ManifestKind;

bool same_declaration(const DependencyDeclaration& a, const DependencyDeclaration& b) {
  return declaration_key(a) == declaration_key(b);
}

bool same_declaration(const VersionPatch& p, const DependencyDeclaration& d) {
  return declaration_key(p) == declaration_key(d);
}

std::size_t DeclarationKeyHash::operator()(const DeclarationKey& k) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(k.name);
  // Each field is folded into the running hash with an added constant and shifts of the hash so
  // far, so the result depends on the order of the fields and not only on their set.
  h ^= std::hash<std::string_view>{}(k.current) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h ^ (static_cast<std::size_t>(k.section) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::vector<core::Patch> edits_at_first_free_sites(std::span<const PatchSite> sites,
                                                   std::span<const VersionPatch> patches) {
  // The sites of each name and text in order, and how many of them patches have taken.
  struct Free {
    std::vector<std::size_t> at;
    std::size_t taken = 0;
  };
  std::unordered_map<DeclarationKey, Free, DeclarationKeyHash> by_text;
  for (std::size_t k = 0; k < sites.size(); ++k)
    by_text[DeclarationKey{sites[k].name, sites[k].current, {}}].at.push_back(k);
  std::vector<core::Patch> edits;
  for (const VersionPatch& p : patches) {
    auto found = by_text.find(DeclarationKey{p.name, p.current, {}});
    // With sites of "serde" at "1.0" at indices 2 and 5 and three such patches, the first takes
    // site 2, the second site 5, and the third finds every site taken and is dropped.
    if (found == by_text.end() || found->second.taken == found->second.at.size()) continue;
    const PatchSite& site = sites[found->second.at[found->second.taken++]];
    // The edit replaces the site's byte range from start to end with the patch's new_version.
    edits.push_back({p.new_version, site.start, site.end});
  }
  return edits;
}

DependencyDeclaration wrong_type_declaration(std::string name, std::string_view value_text,
                                             core::DependencySection section, std::string_view found,
                                             std::string_view expected) {
  DependencyDeclaration d;
  d.name = std::move(name);
  d.current = core::shown_text(value_text);
  d.section = section;
  // An integer 1 written where a requirement belongs gives "value is an integer, not a version
  // requirement; preserved".
  d.unsupported = "value is " + std::string(found) + ", not " + std::string(expected) + "; preserved";
  return d;
}

std::string_view toml_kind_name(const core::TomlNode& node) {
  switch (node.kind()) {
    case core::TomlKind::String:
      return "a string";
    case core::TomlKind::Integer:
      return "an integer";
    case core::TomlKind::Float:
      return "a float";
    case core::TomlKind::Boolean:
      return "a boolean";
    case core::TomlKind::DateTime:
      return "a date-time";
    case core::TomlKind::Array:
      return "an array";
    case core::TomlKind::Table:
      return "a table";
  }
  // Reached only for a kind outside the cases above.
  return "a value";
}

std::string toml_value_text(const core::TomlNode& node) {
  if (auto text = node.string()) return std::string(*text);
  if (auto number = node.integer()) return std::to_string(*number);
  // Strings are tried first and integers before floats; when to_chars fails for a float, the later
  // checks decide the text.
  if (auto flag = node.boolean()) return *flag ? "true" : "false";
  if (auto number = node.floating()) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *number);
    if (ec == std::errc()) return std::string(buffer, end);
  }
  if (node.is_array()) return "[...]";
  if (node.is_table()) return "{...}";
  return std::string(toml_kind_name(node));
}

std::expected<std::string, core::CoreError> ManifestAdapter::apply_patches_with_edits(
    std::string_view content, std::span<const VersionPatch> patches,
    std::span<const core::Patch> edits) const {
  // Without edits no intermediate text is built.
  if (edits.empty()) return apply_patches(content, patches);
  auto edited = core::apply_text_patches(content, edits);
  // A failed edit becomes PatchFailed with an empty path and the edit error's display text.
  if (!edited) return std::unexpected(core::CoreError::patch_failed({}, edited.error().display()));
  // The patches run over the edited text, so they must still find their sites there; the edits
  // stay outside the ranges this writer patches.
  return apply_patches(*edited, patches);
}

std::unique_ptr<ManifestAdapter> make_stateless_adapter(ManifestKind kind) {
  switch (kind) {
    case ManifestKind::PackageJson:
      return std::make_unique<npm::PackageJsonAdapter>();
    case ManifestKind::CargoToml:
      return std::make_unique<cargo::CargoAdapter>();
    case ManifestKind::PyprojectToml:
      return std::make_unique<pypi::PyprojectAdapter>();
    case ManifestKind::GithubWorkflow:
      return std::make_unique<github::WorkflowAdapter>();
    case ManifestKind::Dockerfile:
      return std::make_unique<docker::DockerfileAdapter>();
    case ManifestKind::DockerCompose:
      return std::make_unique<docker::ComposeAdapter>();
    default:
      // The other kinds get a null pointer, which callers must check before use.
      return nullptr;
  }
}

}  // namespace quillrake::ecosystems
