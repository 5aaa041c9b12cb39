#include "ecosystems/cargo/cargo_adapter.hpp"

#include <utility>

#include "core/files.hpp"
#include "core/white_space.hpp"

namespace quillrake::cargo {

namespace fs = std::filesystem;
using core::CoreError;
using core::DependencySection;
using core::TomlDocument;
using core::TomlNode;

namespace {

constexpr std::string_view kFileName = "Cargo.toml";
// Cargo reads its manifests as TOML 1.1 (multi-line inline tables are common in real crates).
constexpr core::TomlVersion kEdition = core::TomlVersion::V1_1;

struct TableRef {
  std::string_view path[2];
  std::size_t depth;
  DependencySection section;
};

// The tables read, in the order their declarations are listed.
constexpr TableRef kTables[] = {
    {{"dependencies", {}}, 1, DependencySection::Dependencies},
    {{"dev-dependencies", {}}, 1, DependencySection::DevDependencies},
    {{"build-dependencies", {}}, 1, DependencySection::BuildDependencies},
    {{"workspace", "dependencies"}, 2, DependencySection::WorkspaceDependencies},
};

// A section counts only as a real table; `dependencies = { ... }` at the root is not one Cargo reads
// the way a header is, so it is passed over.
const TomlNode* find_table(const TomlNode& root, const TableRef& ref) {
  const TomlNode* node = &root;
  for (std::size_t i = 0; i < ref.depth; ++i) {
    node = node->get(ref.path[i]);
    if (node == nullptr || !node->is_standard_table()) return nullptr;
  }
  return node;
}

// The value of a dependency table's key when it is no table at all (an array, a string, a number).
// An inline table there is passed over without a word, as above.
const TomlNode* non_table_value(const TomlNode& root, const TableRef& ref) {
  const TomlNode* node = &root;
  for (std::size_t i = 0; i + 1 < ref.depth; ++i) {
    node = node->get(ref.path[i]);
    if (node == nullptr || !node->is_standard_table()) return nullptr;
  }
  node = node->get(ref.path[ref.depth - 1]);
  return node != nullptr && !node->is_table() ? node : nullptr;
}

const TomlNode* find_table(const TomlNode& root, DependencySection section) {
  for (const TableRef& ref : kTables) {
    if (ref.section == section) return find_table(root, ref);
  }
  return nullptr;
}

// "" and "*" (after trimming) mean "any version": nothing to compare against a registry.
bool is_any_version(std::string_view text) {
  return text.empty() || core::trim_unicode_white_space(text) == "*";
}

std::optional<std::string_view> string_of(const TomlNode* node) {
  if (node == nullptr) return std::nullopt;
  return node->string();
}

bool is_true(const TomlNode* node) {
  return node != nullptr && node->boolean() == std::optional<bool>(true);
}

std::optional<TomlDocument> read_toml(const fs::path& path) {
  std::optional<std::string> bytes = read_local_manifest(path);
  if (!bytes) return std::nullopt;
  auto doc = TomlDocument::parse(std::move(*bytes), kEdition);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// The crate's version inherited from the nearest enclosing workspace that declares one. Cargo looks
// up to the file-system root, whatever the project root is.
std::optional<std::string> inherited_workspace_version(const fs::path& crate_dir) {
  std::error_code ec;
  fs::path dir = fs::canonical(crate_dir, ec);
  if (ec) return std::nullopt;
  while (true) {
    if (std::optional<TomlDocument> doc = read_toml(dir / kFileName)) {
      const TomlNode* workspace = doc->root().get("workspace");
      const TomlNode* package =
          workspace != nullptr && workspace->is_table() ? workspace->get("package") : nullptr;
      if (package != nullptr && package->is_table()) {
        if (auto version = string_of(package->get("version"))) return std::string(*version);
      }
    }
    fs::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) return std::nullopt;
    dir = std::move(parent);
  }
}

// The version of the crate a path dependency points at, or nothing when it cannot be known.
std::optional<std::string> local_crate_version(const fs::path& manifest_dir, std::string_view path_text) {
  fs::path crate_dir = manifest_dir / fs::path(std::string(path_text));
  std::optional<TomlDocument> doc = read_toml(crate_dir / kFileName);
  if (!doc) return std::nullopt;
  const TomlNode* package = doc->root().get("package");
  if (package == nullptr || !package->is_table()) return std::nullopt;
  const TomlNode* version = package->get("version");
  if (version == nullptr) return std::nullopt;
  if (auto text = version->string()) return std::string(*text);
  if (version->is_table() && is_true(version->get("workspace")))
    return inherited_workspace_version(crate_dir);
  return std::nullopt;
}

void walk_entry(const TomlNode& entry, DependencySection section, const std::optional<fs::path>& manifest_dir,
                std::vector<DependencyDeclaration>& out) {
  if (auto text = entry.string()) {
    if (is_any_version(*text)) return;
    out.push_back({.name = std::string(entry.key()),
                   .current = std::string(*text),
                   .path_version = std::nullopt,
                   .section = section,
                   .registry_name = std::nullopt});
    return;
  }
  // `anyhow = 1` is no requirement Cargo reads: the row says so, where a skip would pass it by.
  if (!entry.is_table()) {
    out.push_back(ecosystems::wrong_type_declaration(
        std::string(entry.key()), ecosystems::toml_value_text(entry), section,
        ecosystems::toml_kind_name(entry), "a version requirement string or a table"));
    return;
  }
  if (is_true(entry.get("workspace"))) return;
  if (entry.get("git") != nullptr) return;
  // Crates of another registry are not on the public one; asking it would answer for a stranger's
  // crate of the same name.
  if (entry.get("registry") != nullptr || entry.get("registry-index") != nullptr) return;
  const TomlNode* version_node = entry.get("version");
  if (version_node != nullptr && !version_node->is_string()) {
    out.push_back(ecosystems::wrong_type_declaration(
        std::string(entry.key()), ecosystems::toml_value_text(*version_node), section,
        ecosystems::toml_kind_name(*version_node), "a version requirement string"));
    return;
  }
  auto version = string_of(version_node);
  if (!version) return;
  std::optional<std::string> registry_name;
  if (const TomlNode* package = entry.get("package")) {
    auto text = package->string();
    if (!text) return;
    registry_name = std::string(*text);
  }
  DependencyDeclaration declaration{.name = std::string(entry.key()),
                                    .current = std::string(*version),
                                    .path_version = std::nullopt,
                                    .section = section,
                                    .registry_name = std::move(registry_name)};
  auto path = string_of(entry.get("path"));
  if (!path) {
    if (is_any_version(*version)) return;
    out.push_back(std::move(declaration));
    return;
  }
  if (!manifest_dir) return;
  declaration.path_version = local_crate_version(*manifest_dir, *path);
  if (!declaration.path_version) return;
  out.push_back(std::move(declaration));
}

// Where the manifest's relative paths start: "" (the current directory) for a bare file name, nothing
// for a path that names no file.
std::optional<fs::path> manifest_directory(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  fs::path trimmed(text);
  if (trimmed.empty() || !trimmed.has_relative_path()) return std::nullopt;
  return trimmed.parent_path();
}

}  // namespace

std::optional<std::string> read_local_manifest(const fs::path& path) {
  auto bytes = core::read_file(path, {.max_bytes = kLocalManifestLimit});
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

void walk_cargo_dependency_table(const TomlNode& table, DependencySection section,
                                 const std::optional<fs::path>& manifest_dir,
                                 std::vector<DependencyDeclaration>& out) {
  for (const TomlNode* entry : table.children()) walk_entry(*entry, section, manifest_dir, out);
}

std::expected<CargoManifest, core::TomlParseError> parse_cargo_manifest(
    std::string_view content, const std::optional<fs::path>& manifest_dir) {
  auto document = TomlDocument::parse_view(content, kEdition);
  if (!document) return std::unexpected(std::move(document.error()));
  CargoManifest manifest{.document = std::move(*document), .dependencies = {}};
  for (const TableRef& ref : kTables) {
    if (const TomlNode* table = find_table(manifest.document.root(), ref)) {
      walk_cargo_dependency_table(*table, ref.section, manifest_dir, manifest.dependencies);
    } else if (const TomlNode* wrong = non_table_value(manifest.document.root(), ref)) {
      // `dependencies = ["serde"]` declares nothing Cargo reads: the row says so, where a skip would
      // pass the whole table by.
      manifest.dependencies.push_back(ecosystems::wrong_type_declaration(
          std::string(ref.path[ref.depth - 1]), ecosystems::toml_value_text(*wrong), ref.section,
          ecosystems::toml_kind_name(*wrong), "a table of crate names and version requirements"));
    }
  }
  return manifest;
}

std::expected<void, std::string> set_cargo_version(TomlDocument& document, const TomlNode& table,
                                                   std::string_view name, std::string_view new_version) {
  const TomlNode* entry = table.get(name);
  if (entry == nullptr) return std::unexpected("dependency not found: " + std::string(name));
  const TomlNode* value = entry->is_string() ? entry : nullptr;
  if (value == nullptr && entry->is_table()) {
    const TomlNode* version = entry->get("version");
    if (version != nullptr && version->is_string()) value = version;
  }
  // Parsing never declares another shape; writing a version into one would invent a key the user
  // never wrote, so such a patch is refused rather than guessed at.
  if (value == nullptr) return std::unexpected("dependency has no version string: " + std::string(name));
  return core::replace_toml_string_value(document, *value, new_version);
}

std::expected<void, std::string> set_cargo_versions(TomlDocument& document,
                                                    std::span<const VersionPatch> patches) {
  for (const VersionPatch& patch : patches) {
    const TomlNode* table = find_table(document.root(), patch.section);
    if (table == nullptr) continue;
    if (auto done = set_cargo_version(document, *table, patch.name, patch.new_version); !done) return done;
  }
  return {};
}

std::expected<ecosystems::ParsedManifest, CoreError> CargoAdapter::parse_manifest(
    std::string_view content, const fs::path& path) const {
  auto manifest = parse_cargo_manifest(content, manifest_directory(path));
  if (!manifest) {
    return std::unexpected(
        CoreError::manifest_parse(path, "failed to parse Cargo.toml: " + manifest.error().message()));
  }
  return ecosystems::ParsedManifest{.manifest = {.path = path, .kind = core::ManifestKind::CargoToml},
                                    .dependencies = std::move(manifest->dependencies)};
}

std::expected<std::string, CoreError> CargoAdapter::apply_patches(
    std::string_view content, std::span<const VersionPatch> patches) const {
  // The document alone: its declarations would be a second copy of every requirement text.
  auto document = TomlDocument::parse_view(content, kEdition);
  if (!document) {
    return std::unexpected(CoreError::patch_failed(
        fs::path(kFileName), "failed to parse Cargo.toml: " + document.error().message()));
  }
  if (auto done = set_cargo_versions(*document, patches); !done) {
    return std::unexpected(CoreError::patch_failed(fs::path(kFileName), std::move(done.error())));
  }
  return std::move(*document).render();
}

}  // namespace quillrake::cargo
