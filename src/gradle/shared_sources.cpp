#include "gradle/shared_sources.hpp"

#include <set>

#include "core/regex.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/catalog_and_properties.hpp"
#include "gradle/masking.hpp"

namespace quillrake::gradle {

std::expected<std::size_t, core::RegexError> count_assignments(std::string_view text, std::string_view name) {
  std::string masked = mask_comments(text, true);
  auto literal = string_literal_mask(masked);
  // Possessive blanks: "=" and "by" never begin with a blank, and a long run of blanks between the
  // name and the optional type would otherwise be split every possible way.
  core::Regex re("\\b" + core::escape_regex_literal(name) + "\\s*+(?::\\s*+\\w+)?\\s*+(?:=|by\\b)");
  auto found = re.find_all(masked);
  if (!found) return std::unexpected(std::move(found.error()));
  std::size_t count = 0;
  for (const auto& m : *found)
    if (literal[m.start()] == 1) ++count;
  return count;
}

namespace {
std::vector<const VersionSource*> sources_named(const ProjectFileScan& scan, std::string_view name) {
  std::vector<const VersionSource*> out;
  for (const auto& s : scan.version_sources)
    if (s.name == name) out.push_back(&s);
  return out;
}

VersionDefinition definition(const ProjectFileScan& scan, const VersionSource& s) {
  return {scan.path, s.name, s.value, s.span};
}

// `libs.versions.x` names the version x of the catalog that the consumer's `libs` is: the nearest
// one up its directory chain, whether or not it defines x.
std::optional<VersionDefinition> catalog_version(const ProjectModel& model,
                                                 const std::filesystem::path& consumer,
                                                 const std::filesystem::path& root,
                                                 std::string_view accessor) {
  for (const auto& dir : core::self_and_ancestors(consumer.parent_path(), root)) {
    const ProjectFileScan* catalog = model.find(dir / "gradle" / "libs.versions.toml");
    if (catalog == nullptr) continue;
    const VersionSource* found = nullptr;
    for (const auto& s : catalog->version_sources) {
      std::string_view key = s.name;
      if (!key.starts_with(kCatalogSourcePrefix)) continue;
      key.remove_prefix(kCatalogSourcePrefix.size());
      if (catalog_accessor_name(key) != accessor) continue;
      // Two keys that read alike (compile-sdk and compile_sdk) leave the accessor ambiguous.
      if (found != nullptr) return std::nullopt;
      found = &s;
    }
    if (found == nullptr) return std::nullopt;
    return definition(*catalog, *found);
  }
  return std::nullopt;
}
}  // namespace

std::expected<std::optional<VersionDefinition>, core::CoreError> collect_shared_version_references(
    const ProjectModel& model, const std::filesystem::path& consumer, const std::filesystem::path& root,
    std::string_view version_name) {
  const ProjectFileScan* scan = model.find(consumer);
  if (scan == nullptr) return std::nullopt;
  if (version_name.starts_with(kCatalogVersionPrefix)) {
    version_name.remove_prefix(kCatalogVersionPrefix.size());
    return catalog_version(model, consumer, root, version_name);
  }
  std::vector<const PropertyAlias*> aliases;
  for (const auto& a : scan->property_aliases)
    if (a.name == version_name) aliases.push_back(&a);
  auto assignments = [&](const ProjectFileScan& file) -> std::expected<std::size_t, core::CoreError> {
    auto n = count_assignments(file.content, version_name);
    if (!n) return std::unexpected(pattern_failure(file.path, n.error()));
    return *n;
  };

  if (!aliases.empty()) {
    if (aliases.size() != 1) return std::nullopt;
    auto assigned = assignments(*scan);
    if (!assigned) return std::unexpected(assigned.error());
    if (*assigned != 1) return std::nullopt;
    const std::string& property = aliases.front()->property;
    for (const auto& dir : core::self_and_ancestors(consumer.parent_path(), root)) {
      const ProjectFileScan* props = model.find(dir / "gradle.properties");
      if (props == nullptr) continue;
      auto found = sources_named(*props, property);
      if (found.empty()) continue;
      if (found.size() == 1) return definition(*props, *found.front());
      return std::nullopt;
    }
    return std::nullopt;
  }

  std::vector<const ProjectFileScan*> candidates{scan};
  for (const auto& dir : core::self_and_ancestors(consumer.parent_path(), root)) {
    for (const char* name : {"gradle.properties", "build.gradle.kts", "build.gradle"}) {
      if (const ProjectFileScan* c = model.find(dir / name)) candidates.push_back(c);
    }
  }
  for (const ProjectFileScan* c : candidates) {
    auto found = sources_named(*c, version_name);
    auto assigned = assignments(*c);
    if (!assigned) return std::unexpected(assigned.error());
    if (found.size() == 1 && *assigned <= 1) return definition(*c, *found.front());
    if (found.empty() && *assigned == 0) continue;
    return std::nullopt;
  }
  return std::nullopt;
}

void hold_shared_consumer(SharedSourceReasons& holds, const std::filesystem::path& path,
                          const ecosystems::DependencyDeclaration& declaration, std::string_view reason) {
  std::vector<SharedSourceHold>& held = holds[path];
  for (const auto& h : held)
    if (ecosystems::same_declaration(h.declaration, declaration)) return;
  held.push_back({declaration, std::string(reason)});
}

std::optional<std::string_view> shared_source_hold_reason(
    std::span<const SharedSourceHold> holds, const ecosystems::DependencyDeclaration& declaration) {
  for (const auto& h : holds)
    if (ecosystems::same_declaration(h.declaration, declaration)) return std::string_view(h.reason);
  return std::nullopt;
}

std::string shared_source_key(const ProjectFileScan& scan, ByteRange span) {
  for (const auto& s : scan.version_sources)
    if (s.span == span) return s.name;
  for (const auto& d : scan.declarations)
    if (d.span == span) return d.declaration.name;
  return {};
}

SharedSourceReasons block_conflicting_shared_sources(const ProjectModel& model, PlannedPatches& plan) {
  SharedSourceReasons reasons;
  for (const auto& [path, scan] : model.scans) {
    auto entry = plan.find(path);
    if (entry == plan.end()) continue;
    std::vector<ecosystems::VersionPatch>& patches = entry->second;
    struct Member {
      const ecosystems::DependencyDeclaration* declaration;
      std::optional<std::string> target;
    };
    std::map<ByteRange, std::vector<Member>> groups;
    for (const auto& d : scan.declarations) {
      if (!d.span) continue;
      auto& group = groups[*d.span];
      bool any = false;
      if (d.eligible) {
        for (const auto& p : patches) {
          if (ecosystems::same_declaration(p, d.declaration)) {
            group.push_back({&d.declaration, p.new_version});
            any = true;
          }
        }
      }
      if (!any) group.push_back({&d.declaration, std::nullopt});
    }
    for (const auto& [span, group] : groups) {
      std::set<std::string> targets;
      bool untargeted = false;
      for (const auto& m : group) {
        if (m.target) {
          targets.insert(*m.target);
        } else {
          untargeted = true;
        }
      }
      if (targets.empty()) continue;
      if (targets.size() == 1 && !untargeted) continue;
      const std::string reason = "shared version source `" + shared_source_key(scan, span) +
                                 "` has conflicting targets or filtered consumers; preserved";
      std::set<std::string> names;
      for (const auto& m : group) {
        names.insert(m.declaration->name);
        hold_shared_consumer(reasons, scan.path, *m.declaration, reason);
      }
      // A patch of the same name elsewhere in the file goes too, and its declaration is held with them.
      std::erase_if(patches, [&](const ecosystems::VersionPatch& p) {
        if (!names.contains(p.name)) return false;
        hold_shared_consumer(reasons, scan.path, {p.name, p.current, std::nullopt, p.section}, reason);
        return true;
      });
    }
  }
  return reasons;
}

}  // namespace quillrake::gradle
