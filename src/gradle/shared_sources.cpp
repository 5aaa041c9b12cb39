#include "gradle/shared_sources.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_map>

#include "core/ascii.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/catalog_and_properties.hpp"
#include "gradle/masking.hpp"

namespace quillrake::gradle {

namespace {
core::Regex assignment_pattern(std::string_view name) {
  // Possessive blanks: "=" and "by" never begin with a blank, and a long run of blanks between the
  // name and the optional type would otherwise be split every possible way.
  return core::Regex("\\b" + core::escape_regex_literal(name) + "\\s*+(?::\\s*+\\w+)?\\s*+(?:=|by\\b)");
}

// The matches of `pattern` in `masked` that start in code.
std::expected<std::size_t, core::RegexError> count_in_code(const core::Regex& pattern,
                                                           std::string_view masked,
                                                           const std::vector<std::uint8_t>& literal) {
  auto found = pattern.find_all(masked);
  if (!found) return std::unexpected(std::move(found.error()));
  std::size_t count = 0;
  for (const auto& m : *found)
    if (literal[m.start()] == 1) ++count;
  return count;
}

bool is_ascii_word(char c) {
  return core::is_ascii_alnum(c) || c == '_';
}
}  // namespace

std::expected<std::size_t, core::RegexError> count_assignments(std::string_view text, std::string_view name) {
  std::string masked = mask_comments(text, true);
  auto literal = string_literal_mask(masked);
  return count_in_code(assignment_pattern(name), masked, literal);
}

struct AssignmentCounter::Impl {
  std::string masked;
  std::vector<std::uint8_t> literal;
  // The pattern engine finds nothing in a text that is not UTF-8.
  bool valid_utf8 = false;
  // The start of every maximal run of ASCII word characters, by the run; made once enough names have
  // been asked for it to pay: a file asked about one or two names (a catalog's `version.ref`) is read
  // once for each instead, and never holds an entry for each of its words.
  std::unordered_map<std::string_view, std::vector<std::size_t>> runs;
  bool indexed = false;
  std::size_t scans = 0;
  static constexpr std::size_t kScansBeforeIndex = 8;
  std::unordered_map<std::string, std::size_t> counts;

  // Calls `visit(start, run)` for every maximal run of ASCII word characters, in text order.
  template <class Visit>
  void for_each_run(Visit visit) const {
    const std::string_view text = masked;
    std::size_t i = 0;
    while (i < text.size()) {
      if (!is_ascii_word(text[i])) {
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < text.size() && is_ascii_word(text[end])) ++end;
      visit(i, text.substr(i, end - i));
      i = end;
    }
  }

  void index() {
    if (indexed) return;
    indexed = true;
    for_each_run([this](std::size_t start, std::string_view run) { runs[run].push_back(start); });
  }

  const std::vector<std::size_t>* starts_of(std::string_view run) const {
    auto it = runs.find(run);
    return it == runs.end() ? nullptr : &it->second;
  }

  // The starts of the runs `lead` and `lead_by` (when not empty), in text order.
  std::vector<std::size_t> starts(std::string_view lead, std::string_view lead_by) {
    std::vector<std::size_t> out;
    if (!indexed && scans < kScansBeforeIndex) {
      ++scans;
      for_each_run([&](std::size_t start, std::string_view run) {
        if (run == lead || (!lead_by.empty() && run == lead_by)) out.push_back(start);
      });
      return out;
    }
    index();
    static const std::vector<std::size_t> kNone;
    const std::vector<std::size_t>* exact = starts_of(lead);
    const std::vector<std::size_t>* by = lead_by.empty() ? nullptr : starts_of(lead_by);
    const std::vector<std::size_t>& a = exact != nullptr ? *exact : kNone;
    const std::vector<std::size_t>& b = by != nullptr ? *by : kNone;
    out.reserve(a.size() + b.size());
    std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
  }

  // A match begins where `\b` holds before the name's first character. When that is an ASCII word
  // character, the byte before is none, so the match begins a maximal ASCII word run; the run is the
  // name's leading word run w, or w + "by" when the name is all word characters ("verby = 1"
  // assigns "ver"). Each such start is tried in order with the pattern itself, anchored there, as
  // a left-to-right search would meet it: a match hides the starts inside it, in a literal or not.
  std::expected<std::size_t, core::RegexError> compute(std::string_view name) {
    if (name.empty() || !is_ascii_word(name.front()))
      return count_in_code(assignment_pattern(name), masked, literal);
    if (!valid_utf8) return 0;
    std::size_t w = 0;
    while (w < name.size() && is_ascii_word(name[w])) ++w;
    const std::string_view lead = name.substr(0, w);
    const std::string lead_by = w == name.size() ? std::string(lead) + "by" : std::string();
    const std::vector<std::size_t> candidates = starts(lead, lead_by);
    if (candidates.empty()) return 0;
    const core::Regex pattern = assignment_pattern(name);
    std::size_t count = 0;
    std::size_t pos = 0;
    for (const std::size_t start : candidates) {
      if (start < pos) continue;
      auto m = pattern.match_at_in_valid_utf8(masked, start);
      if (!m) return std::unexpected(std::move(m.error()));
      if (!*m) continue;
      if (literal[start] == 1) ++count;
      pos = (*m)->end();
    }
    return count;
  }
};

AssignmentCounter::AssignmentCounter(std::string_view text) : impl_(std::make_unique<Impl>()) {
  impl_->masked = mask_comments(text, true);
  impl_->literal = string_literal_mask(impl_->masked);
  impl_->valid_utf8 = core::is_valid_utf8(impl_->masked);
}

AssignmentCounter::~AssignmentCounter() = default;

std::expected<std::size_t, core::RegexError> AssignmentCounter::count(std::string_view name) {
  std::string key(name);
  if (auto it = impl_->counts.find(key); it != impl_->counts.end()) return it->second;
  auto n = impl_->compute(name);
  if (n) impl_->counts.emplace(std::move(key), *n);
  return n;
}

AssignmentCounter& SharedSourceCache::assignments(const ProjectFileScan& scan) {
  std::unique_ptr<AssignmentCounter>& counter = assignments_[&scan];
  if (!counter) counter = std::make_unique<AssignmentCounter>(scan.content);
  return *counter;
}

namespace {
// The items of `scan` (each with a `name`) named `name`, in file order, from `index`, which is made
// for the scan at its first question.
template <class Item>
std::span<const Item* const> items_named(
    std::unordered_map<const ProjectFileScan*,
                       std::unordered_map<std::string_view, std::vector<const Item*>>>& index,
    const ProjectFileScan& scan, const std::vector<Item>& items, std::string_view name) {
  auto [it, fresh] = index.try_emplace(&scan);
  if (fresh)
    for (const auto& item : items) it->second[item.name].push_back(&item);
  auto found = it->second.find(name);
  if (found == it->second.end()) return {};
  return found->second;
}
}  // namespace

std::span<const VersionSource* const> SharedSourceCache::sources_named(const ProjectFileScan& scan,
                                                                       std::string_view name) {
  return items_named(sources_, scan, scan.version_sources, name);
}

std::span<const PropertyAlias* const> SharedSourceCache::aliases_named(const ProjectFileScan& scan,
                                                                       std::string_view name) {
  return items_named(aliases_, scan, scan.property_aliases, name);
}

std::pair<const VersionSource*, std::size_t> SharedSourceCache::catalog_versions(
    const ProjectFileScan& catalog, std::string_view accessor) {
  auto [it, fresh] = accessors_.try_emplace(&catalog);
  if (fresh) {
    for (const auto& s : catalog.version_sources) {
      std::string_view key = s.name;
      if (!key.starts_with(kCatalogSourcePrefix)) continue;
      key.remove_prefix(kCatalogSourcePrefix.size());
      auto& [first, count] = it->second[catalog_accessor_name(key)];
      if (count++ == 0) first = &s;
    }
  }
  auto found = it->second.find(std::string(accessor));
  if (found == it->second.end()) return {nullptr, 0};
  return found->second;
}

namespace {
VersionDefinition definition(const ProjectFileScan& scan, const VersionSource& s) {
  return {scan.path, s.name, s.value, s.span};
}

// `libs.versions.x` names the version x of the catalog that the consumer's `libs` is: the nearest
// one up its directory chain, whether or not it defines x.
std::optional<VersionDefinition> catalog_version(const ProjectModel& model,
                                                 const std::filesystem::path& consumer,
                                                 const std::filesystem::path& root, std::string_view accessor,
                                                 SharedSourceCache& cache) {
  for (const auto& dir : core::self_and_ancestors(consumer.parent_path(), root)) {
    const ProjectFileScan* catalog = model.find(dir / "gradle" / "libs.versions.toml");
    if (catalog == nullptr) continue;
    auto [found, count] = cache.catalog_versions(*catalog, accessor);
    // Two keys that read alike (compile-sdk and compile_sdk) leave the accessor ambiguous.
    if (count != 1) return std::nullopt;
    return definition(*catalog, *found);
  }
  return std::nullopt;
}
}  // namespace

std::expected<std::optional<VersionDefinition>, core::CoreError> collect_shared_version_references(
    const ProjectModel& model, const std::filesystem::path& consumer, const std::filesystem::path& root,
    std::string_view version_name) {
  SharedSourceCache cache;
  return collect_shared_version_references(model, consumer, root, version_name, cache);
}

std::expected<std::optional<VersionDefinition>, core::CoreError> collect_shared_version_references(
    const ProjectModel& model, const std::filesystem::path& consumer, const std::filesystem::path& root,
    std::string_view version_name, SharedSourceCache& cache) {
  const ProjectFileScan* scan = model.find(consumer);
  if (scan == nullptr) return std::nullopt;
  if (version_name.starts_with(kCatalogVersionPrefix)) {
    version_name.remove_prefix(kCatalogVersionPrefix.size());
    return catalog_version(model, consumer, root, version_name, cache);
  }
  auto aliases = cache.aliases_named(*scan, version_name);
  auto assignments = [&](const ProjectFileScan& file) -> std::expected<std::size_t, core::CoreError> {
    auto n = cache.assignments(file).count(version_name);
    if (!n) return std::unexpected(pattern_failure(file.path, n.error()));
    return *n;
  };

  if (!aliases.empty()) {
    if (aliases.size() != 1) return std::nullopt;
    auto assigned = assignments(*scan);
    if (!assigned) return std::unexpected(assigned.error());
    if (*assigned != 1) return std::nullopt;
    const std::string& property = aliases.front()->property;
    // A Gradle property, or an extra property that a build script above sets (`val x by
    // extra("1.0")`, read as `val x: String by rootProject.extra`), written once there.
    for (const auto& dir : core::self_and_ancestors(consumer.parent_path(), root)) {
      for (const char* name : {"gradle.properties", "build.gradle.kts", "build.gradle"}) {
        const ProjectFileScan* file = model.find(dir / name);
        if (file == nullptr || file == scan) continue;
        auto found = cache.sources_named(*file, property);
        if (found.empty()) continue;
        if (found.size() != 1) return std::nullopt;
        if (std::string_view(name) != "gradle.properties") {
          auto n = cache.assignments(*file).count(property);
          if (!n) return std::unexpected(pattern_failure(file->path, n.error()));
          if (*n > 1) return std::nullopt;
        }
        return definition(*file, *found.front());
      }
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
    auto found = cache.sources_named(*c, version_name);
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

std::string SharedSourceKeys::key(ByteRange span) {
  if (!indexed_) {
    indexed_ = true;
    for (const auto& s : scan_.version_sources) sources_.try_emplace(s.span, s.name);
    for (const auto& d : scan_.declarations)
      if (d.span) declarations_.try_emplace(*d.span, d.declaration.name);
  }
  if (auto it = sources_.find(span); it != sources_.end()) return std::string(it->second);
  if (auto it = declarations_.find(span); it != declarations_.end()) return std::string(it->second);
  return {};
}

SharedSourceReasons block_conflicting_shared_sources(const ProjectModel& model, PlannedPatches& plan) {
  SharedSourceReasons reasons;
  for (const auto& [path, scan] : model.scans) {
    auto entry = plan.find(path);
    if (entry == plan.end()) continue;
    std::vector<ecosystems::VersionPatch>& patches = entry->second;
    // The patches of each declaration and of each name, in plan order: a file with thousands of
    // declarations and patches is matched in one pass.
    std::map<ecosystems::DeclarationKey, std::vector<std::size_t>> by_declaration;
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
    for (std::size_t i = 0; i < patches.size(); ++i) {
      const auto& p = patches[i];
      by_declaration[ecosystems::declaration_key(p)].push_back(i);
      by_name[p.name].push_back(i);
    }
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
        auto planned = by_declaration.find(ecosystems::declaration_key(d.declaration));
        if (planned != by_declaration.end()) {
          for (std::size_t i : planned->second) group.push_back({&d.declaration, patches[i].new_version});
          any = true;
        }
      }
      if (!any) group.push_back({&d.declaration, std::nullopt});
    }
    SharedSourceKeys keys(scan);
    std::vector<bool> removed(patches.size(), false);
    bool any_removed = false;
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
      const std::string reason = "shared version source `" + keys.key(span) +
                                 "` has conflicting targets or filtered consumers; preserved";
      std::set<std::string> names;
      for (const auto& m : group) {
        names.insert(m.declaration->name);
        hold_shared_consumer(reasons, scan.path, *m.declaration, reason);
      }
      // A patch of the same name elsewhere in the file goes too, and its declaration is held with them,
      // in plan order. A name's patches all go at once, so no later span looks at them again.
      std::vector<std::size_t> named;
      for (const auto& name : names) {
        auto it = by_name.find(name);
        if (it == by_name.end()) continue;
        named.insert(named.end(), it->second.begin(), it->second.end());
        by_name.erase(it);
      }
      std::sort(named.begin(), named.end());
      for (std::size_t i : named) {
        const auto& p = patches[i];
        hold_shared_consumer(reasons, scan.path, {p.name, p.current, std::nullopt, p.section}, reason);
        removed[i] = true;
        any_removed = true;
      }
    }
    if (!any_removed) continue;
    // Each patch is asked in its place before anything moves into it.
    std::erase_if(patches, [&](const ecosystems::VersionPatch& p) { return removed[&p - patches.data()]; });
  }
  return reasons;
}

}  // namespace quillrake::gradle
