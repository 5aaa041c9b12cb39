// The version catalog, gradle.properties and the wrapper properties.
#include "gradle/catalog_and_properties.hpp"

#include <unordered_map>
#include <unordered_set>

#include "core/toml_spans.hpp"
#include "gradle/masking.hpp"

namespace quillrake::gradle {

using core::DependencySection;

namespace {
std::optional<std::string> string_of(const core::TomlNode* table, std::string_view key) {
  if (table == nullptr) return std::nullopt;
  const core::TomlNode* n = table->get(key);
  if (n == nullptr) return std::nullopt;
  auto s = n->string();
  if (!s) return std::nullopt;
  return std::string(*s);
}

const core::TomlNode* table_at(const core::TomlNode& root, std::string_view key) {
  const core::TomlNode* n = root.get(key);
  return n != nullptr && n->is_table() ? n : nullptr;
}

// The key of the [versions] entry that a library or plugin names with `version.ref`.
std::optional<std::string_view> version_ref(const core::TomlNode& entry) {
  const core::TomlNode* version = entry.is_table() ? entry.get("version") : nullptr;
  if (version == nullptr || !version->is_table()) return std::nullopt;
  const core::TomlNode* ref = version->get("ref");
  return ref != nullptr ? ref->string() : std::nullopt;
}

// A catalog may hold thousands of [versions] entries that nothing reads: a source is kept only for
// the ones that are read (named by a `version.ref` here, or by a script's `libs.versions.x`), so the
// scan costs what is used rather than what is written.
template <class Keep>
void record_catalog_versions(ProjectFileScan& scan, std::string_view content, const core::TomlNode& versions,
                             Keep keep) {
  for (const core::TomlNode* entry : versions.children()) {
    if (!entry->is_string() || !keep(entry->key())) continue;
    if (auto range = toml_literal_range(content, *entry))
      scan.version_sources.push_back(
          {std::string(kCatalogSourcePrefix).append(entry->key()), std::string(*entry->string()), *range});
  }
}

// The keys of [versions] that the catalog's libraries and plugins refer to.
std::unordered_set<std::string_view> referenced_versions(const core::TomlNode& root) {
  std::unordered_set<std::string_view> keys;
  for (std::string_view name : {"libraries", "plugins"}) {
    const core::TomlNode* table = table_at(root, name);
    if (table == nullptr) continue;
    for (const core::TomlNode* entry : table->children())
      if (auto ref = version_ref(*entry)) keys.insert(*ref);
  }
  return keys;
}

// `versions` is the catalog's [versions] table, or null.
void scan_catalog_table(ProjectFileScan& scan, std::string_view content, const core::TomlNode& table,
                        DependencySection section, const core::TomlNode* versions) {
  const bool plugins = section == DependencySection::Plugins;
  for (const core::TomlNode* entry : table.children()) {
    const std::string key(entry->key());
    if (auto text = entry->string()) {
      std::string_view v = *text;
      auto colon = v.rfind(':');
      if (colon == std::string_view::npos) continue;
      std::string coordinate(v.substr(0, colon));
      std::string version(v.substr(colon + 1));
      std::optional<ByteRange> range;
      if (auto inner = toml_literal_range(content, *entry))
        range = ByteRange{inner->second - version.size(), inner->second};
      scan.catalog_entries.push_back({range, catalog_accessor_name(key), coordinate, section});
      record_tool_pin(scan, coordinate, version, range, section);
      continue;
    }
    std::optional<std::string> coordinate;
    if (plugins) {
      coordinate = string_of(entry, "id");
    } else if (auto module = string_of(entry, "module")) {
      coordinate = module;
    } else {
      auto group = string_of(entry, "group");
      auto name = string_of(entry, "name");
      if (group && name) coordinate = *group + ":" + *name;
    }
    if (!coordinate) {
      record_tool_pin(scan, key, "unsupported catalog notation", std::nullopt, section);
      continue;
    }
    const core::TomlNode* version = entry->is_table() ? entry->get("version") : nullptr;
    const std::optional<std::string_view> ref = version_ref(*entry);
    // The [versions] entry a reference names: a plain string gives its literal's range, as its source
    // does; a table is a rich version.
    const core::TomlNode* named = ref && versions != nullptr ? versions->get(*ref) : nullptr;
    std::optional<ByteRange> range;
    if (version != nullptr && version->is_string()) {
      range = toml_literal_range(content, *version);
    } else if (named != nullptr && named->is_string()) {
      range = toml_literal_range(content, *named);
    }
    scan.catalog_entries.push_back({range, catalog_accessor_name(key), *coordinate, section});
    if (version == nullptr) {
      record_tool_pin(scan, *coordinate, "no static version", std::nullopt, section);
      scan.declarations.back().reason = std::string(kReasonNoVersion);
    } else if (auto s = version->string()) {
      record_tool_pin(scan, *coordinate, *s, range, section);
    } else if (ref && (named == nullptr || !named->is_table())) {
      scan.version_references.push_back(
          {*coordinate, std::string(kCatalogSourcePrefix).append(*ref), section});
    } else {
      record_tool_pin(scan, *coordinate, kRichVersionConstraint, std::nullopt, section);
    }
  }
}
// A bundle is its libraries: each library it lists (by its key as written in `libraries`) gives the
// bundle's accessor a catalog entry of its own, so `libs.bundles.x` reads as each of them. A name
// that no library entry has is left out, as is a second mention of one.
void scan_catalog_bundles(ProjectFileScan& scan, const core::TomlNode& table, std::size_t libraries) {
  // The first library entry of an accessor is the one a bundle takes.
  std::unordered_map<std::string, std::size_t> library_index;
  for (std::size_t i = 0; i < libraries; ++i) library_index.try_emplace(scan.catalog_entries[i].accessor, i);
  for (const core::TomlNode* bundle : table.children()) {
    if (!bundle->is_array()) continue;
    const std::string accessor = std::string(kCatalogBundlePrefix) + catalog_accessor_name(bundle->key());
    std::unordered_set<std::string> members;
    for (const core::TomlNode* member : bundle->children()) {
      auto name = member->string();
      if (!name) continue;
      std::string member_accessor = catalog_accessor_name(*name);
      if (!members.insert(member_accessor).second) continue;
      auto found = library_index.find(member_accessor);
      if (found == library_index.end()) continue;
      const CatalogEntry& library = scan.catalog_entries[found->second];
      scan.catalog_entries.push_back({library.version_span, accessor, library.coordinate, library.section});
    }
  }
}
}  // namespace

std::string catalog_accessor_name(std::string_view key) {
  std::string out(key);
  for (char& c : out)
    if (c == '-' || c == '_') c = '.';
  return out;
}

std::expected<void, core::CoreError> scan_version_catalog(ProjectFileScan& scan, std::string_view content) {
  auto doc = core::TomlDocument::parse_view(content);
  if (!doc) return std::unexpected(core::CoreError::manifest_parse(scan.path, doc.error().message()));
  const core::TomlNode& root = doc->root();
  const core::TomlNode* versions = table_at(root, "versions");
  if (versions != nullptr) {
    const auto referenced = referenced_versions(root);
    record_catalog_versions(scan, content, *versions,
                            [&](std::string_view key) { return referenced.contains(key); });
  }
  if (const core::TomlNode* libraries = table_at(root, "libraries"))
    scan_catalog_table(scan, content, *libraries, DependencySection::Maven, versions);
  const std::size_t library_entries = scan.catalog_entries.size();
  if (const core::TomlNode* plugins = table_at(root, "plugins"))
    scan_catalog_table(scan, content, *plugins, DependencySection::Plugins, versions);
  if (const core::TomlNode* bundles = table_at(root, "bundles"))
    scan_catalog_bundles(scan, *bundles, library_entries);
  return {};
}

std::expected<void, core::CoreError> add_catalog_version_sources(
    ProjectFileScan& scan, const std::unordered_set<std::string>& accessors) {
  auto doc = core::TomlDocument::parse_view(scan.content);
  if (!doc) return std::unexpected(core::CoreError::manifest_parse(scan.path, doc.error().message()));
  const core::TomlNode* versions = table_at(doc->root(), "versions");
  if (versions == nullptr) return {};
  std::unordered_set<std::string> kept;
  for (const auto& s : scan.version_sources) kept.insert(s.name);
  record_catalog_versions(scan, scan.content, *versions, [&](std::string_view key) {
    return accessors.contains(catalog_accessor_name(key)) &&
           !kept.contains(std::string(kCatalogSourcePrefix).append(key));
  });
  return {};
}

// Properties files hold one key and value per line: a key with nothing after its "=" is defined with
// an empty value, so every pattern stays on its line (horizontal blanks only, and the "\r" of a CRLF
// end) and never reads the next line as that value.
std::expected<void, core::CoreError> scan_gradle_properties(ProjectFileScan& scan, std::string_view content) {
  std::string masked = mask_comments(content, false);
  static const core::Regex property(R"re((?m)^\h*+([\w.]++)\h*+[=:]\h*+([^\s]*+)\h*+\r?$)re");
  auto found = property.find_all(masked);
  if (!found) return std::unexpected(pattern_failure(scan.path, found.error()));
  for (const auto& m : *found) {
    scan.version_sources.push_back(
        {std::string(m.text(masked, 1)), std::string(m.text(masked, 2)), ByteRange{m.start(2), m.end(2)}});
  }
  return {};
}

std::expected<void, core::CoreError> scan_wrapper_properties(ProjectFileScan& scan,
                                                             std::string_view content) {
  std::string masked = mask_comments(content, false);
  static const core::Regex distribution(R"re((?m)^\h*+distributionUrl\h*+=\h*+(https(?:\\)?:\/\/)re"
                                        R"re((?:services\.gradle\.org|downloads\.gradle\.org))re"
                                        R"re(/distributions/gradle-([^\s/]+)-(bin|all)\.zip)\h*+\r?$)re");
  static const core::Regex checksum(R"re((?m)^\h*+distributionSha256Sum\h*+=\h*+([^\s]++))re");
  auto url = distribution.find_first(masked);
  if (!url) return std::unexpected(pattern_failure(scan.path, url.error()));
  auto sum = checksum.find_first(masked);
  if (!sum) return std::unexpected(pattern_failure(scan.path, sum.error()));
  if (const auto& m = *url) {
    record_tool_pin(scan, "gradle", m->text(masked, 2), ByteRange{m->start(2), m->end(2)},
                    DependencySection::Toolchain);
    scan.distribution_type = std::string(m->text(masked, 3));
  } else if (masked.find("distributionUrl") != std::string::npos) {
    record_tool_pin(scan, "gradle", "custom distribution URL", std::nullopt, DependencySection::Toolchain);
  }
  // An empty checksum value is no checksum: the line stays as it is.
  if (const auto& m = *sum) scan.checksum_span = ByteRange{m->start(1), m->end(1)};
  return {};
}

}  // namespace quillrake::gradle
