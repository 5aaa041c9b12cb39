#include "ecosystems/pypi/pyproject_adapter.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "core/requirement_syntax.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"

namespace quillrake::pypi {

namespace fs = std::filesystem;
using core::CoreError;
using core::DependencySection;
using core::TomlDocument;
using core::TomlNode;

namespace {

constexpr std::string_view kFileName = "pyproject.toml";
constexpr std::string_view kParsePrefix = "failed to parse pyproject.toml: ";

// The leading run of a name: Unicode letters and numbers, "-", "." and "_". Compiled once; the
// subject is always valid UTF-8 because the TOML reader refuses anything else.
class NameMatcher {
 public:
  NameMatcher() {
    int error = 0;
    PCRE2_SIZE offset = 0;
    static constexpr char kPattern[] = R"([\p{Alphabetic}\p{N}._\-]*)";
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED, &error, &offset, nullptr);
    if (code_ == nullptr) core::broken_invariant("requirement name pattern does not compile");
  }
  ~NameMatcher() { pcre2_code_free(code_); }
  NameMatcher(const NameMatcher&) = delete;
  NameMatcher& operator=(const NameMatcher&) = delete;

  // Byte length of the name at the start of `text`; 0 when it does not start with one (or is not
  // valid UTF-8, which can only come from a caller outside the TOML reader).
  std::size_t prefix_length(std::string_view text) const {
    if (text.empty() || !core::is_valid_utf8(text)) return 0;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_NO_UTF_CHECK,
                         data, nullptr);
    std::size_t length = 0;
    if (rc > 0) length = pcre2_get_ovector_pointer(data)[1];
    pcre2_match_data_free(data);
    return length;
  }

 private:
  pcre2_code* code_ = nullptr;
};

const NameMatcher& name_matcher() {
  static const NameMatcher matcher;
  return matcher;
}

// Requirement texts are trimmed of Unicode white space, as the reference reading does.
constexpr auto trim = core::trim_unicode_white_space;

// After the operators "^ ~ < = >" are stripped, nothing or "*" is left: the element or entry pins
// no version a registry could be compared against.
bool means_any_version(std::string_view specifier) {
  std::size_t pos = specifier.find_first_not_of("^~<=>");
  std::string_view rest = trim(pos == std::string_view::npos ? std::string_view{} : specifier.substr(pos));
  return rest.empty() || rest == "*";
}

const TomlNode* standard_table(const TomlNode* parent, std::string_view key) {
  if (parent == nullptr) return nullptr;
  const TomlNode* node = parent->get(key);
  return node != nullptr && node->is_standard_table() ? node : nullptr;
}

const TomlNode* project_dependencies(const TomlNode& root) {
  const TomlNode* deps = standard_table(&root, "project");
  return deps != nullptr ? deps->get("dependencies") : nullptr;
}

const TomlNode* optional_dependencies(const TomlNode& root) {
  return standard_table(standard_table(&root, "project"), "optional-dependencies");
}

const TomlNode* dependency_groups(const TomlNode& root) {
  return standard_table(&root, "dependency-groups");
}

const TomlNode* poetry_table(const TomlNode& root, std::string_view key) {
  return standard_table(standard_table(standard_table(&root, "tool"), "poetry"), key);
}

// Extras and the rest after them, as the scan reads them: "[...]" after trimming, the text after
// "]" trimmed again; without a closing "]" nothing is taken.
std::string_view skip_extras_for_scan(std::string_view rest) {
  rest = trim(rest);
  if (rest.starts_with('[')) {
    std::size_t close = rest.find(']');
    if (close != std::string_view::npos) rest = trim(rest.substr(close + 1));
  }
  return rest;
}

}  // namespace

std::pair<std::string_view, std::string_view> split_requirement_name(std::string_view text) {
  std::string_view trimmed = trim(text);
  std::size_t length = name_matcher().prefix_length(trimmed);
  return {trimmed.substr(0, length), trimmed.substr(length)};
}

std::string normalize_requirement_name(std::string_view name) {
  std::string key = core::unicode_lower(name);
  for (char& c : key) {
    if (c == '-' || c == '.') c = '_';
  }
  return key;
}

namespace {

// The specifier of a requirement string whose name is followed by `rest`.
std::optional<std::string_view> specifier_after_name(std::string_view rest) {
  rest = skip_extras_for_scan(rest);
  std::string_view specifier = trim(rest.substr(0, rest.find(';')));
  // The older spelling "name (>=1.0)": the version is not the last thing in it. The parentheses
  // are no part of the specifier and stay in the file around the new one.
  if (specifier.size() >= 2 && specifier.front() == '(' && specifier.back() == ')')
    specifier = trim(specifier.substr(1, specifier.size() - 2));
  if (specifier.empty() || specifier.starts_with('@')) return std::nullopt;
  if (means_any_version(specifier)) return std::nullopt;
  return specifier;
}

// A list of extras as Python reads it, between "[" and "]": names ("a", "a.b-c_d", "1") separated by
// commas, spaces and tabs beside them; a name begins with an ASCII letter or digit and ends in one
// or "_". "[a b]" misses a comma, and Python refuses the whole requirement.
bool reads_as_extras(std::string_view list) {
  list = core::trim(list, " \t");
  if (list.empty()) return true;
  for (std::string_view name : core::split(list, ",")) {
    name = core::trim(name, " \t");
    if (name.empty() || !core::is_ascii_alnum(name.front())) return false;
    if (!core::is_ascii_alnum(name.back()) && name.back() != '_') return false;
    for (char c : name) {
      if (!core::is_ascii_alnum(c) && c != '.' && c != '-' && c != '_') return false;
    }
  }
  return true;
}

// Python ends a requirement with spaces and tabs and one line end at the very end; any other blank
// there (a no-break space, a carriage return, U+2028) makes it refuse the whole string, though a
// Unicode trim would hide it.
bool reads_at_end(std::string_view element) {
  if (element.ends_with('\n')) element.remove_suffix(1);
  element = core::trim_end(element, " \t");
  std::string_view trimmed = trim(element);
  return trimmed.data() + trimmed.size() == element.data() + element.size();
}

// What stands around the specifier in `rest` (the text after the name) reads as PEP 508 has it:
// extras that Python reads, only spaces and tabs beside the specifier (a no-break space there is no
// blank to PEP 508), and after ";" environment markers. "pkg==1.0;x" is no requirement, and an edit
// would carry ";x" into the new one.
bool reads_around_specifier(std::string_view rest) {
  // Past the extras, when they close.
  std::string_view extras = core::trim_start(rest, " \t");
  if (std::size_t close = extras.find(']'); extras.starts_with('[') && close != std::string_view::npos) {
    if (!reads_as_extras(extras.substr(1, close - 1))) return false;
    rest = extras.substr(close + 1);
  }
  std::size_t semicolon = rest.find(';');
  std::string_view specifier = rest.substr(0, semicolon);
  if (core::trim(specifier, " \t") != trim(specifier)) return false;
  return semicolon == std::string_view::npos || core::is_pep508_marker(rest.substr(semicolon + 1));
}

}  // namespace

// Whether Python reads the whole requirement string `text`, whose part after the name is `rest`:
// only such a text is ever rewritten.
bool reads_whole(std::string_view text, std::string_view rest) {
  return reads_around_specifier(rest) && reads_at_end(text);
}

std::optional<std::string_view> pep508_specifier(std::string_view requirement) {
  auto [name, rest] = split_requirement_name(requirement);
  if (name.empty()) return std::nullopt;
  return specifier_after_name(rest);
}

namespace {

// An element that is no requirement string gets a row under the array's key, where a skip would leave
// it unchecked without a word. A group may include another group by an inline table: that is no
// requirement and no mistake either.
void scan_requirement_array(const TomlNode& array, DependencySection section,
                            std::vector<DependencyDeclaration>& out, bool tables_allowed) {
  for (const TomlNode* element : array.children()) {
    std::optional<std::string_view> text = element->string();
    if (!text) {
      if (!(tables_allowed && element->is_table())) {
        out.push_back(ecosystems::wrong_type_declaration(
            std::string(array.key()), ecosystems::toml_value_text(*element), section,
            ecosystems::toml_kind_name(*element), "a requirement string"));
      }
      continue;
    }
    auto [name, rest] = split_requirement_name(*text);
    if (name.empty()) continue;
    std::optional<std::string_view> specifier = specifier_after_name(rest);
    if (!specifier) continue;
    out.push_back({.name = std::string(name),
                   .current = std::string(*specifier),
                   .path_version = std::nullopt,
                   .section = section,
                   .registry_name = std::nullopt,
                   .requirement_grammar = std::nullopt,
                   .unreadable_around = !reads_whole(*text, rest)});
  }
}

// A key of the dependency tables whose value is no table at all (an array, a string): its row says so.
// An inline table in that place is passed over, as before.
void flag_non_table(const TomlNode* parent, std::string_view key, DependencySection section,
                    std::string_view expected, std::vector<DependencyDeclaration>& out) {
  if (parent == nullptr || !parent->is_standard_table()) return;
  const TomlNode* node = parent->get(key);
  if (node == nullptr || node->is_table()) return;
  out.push_back(ecosystems::wrong_type_declaration(std::string(key), ecosystems::toml_value_text(*node),
                                                   section, ecosystems::toml_kind_name(*node), expected));
}

}  // namespace

void scan_pep508_array(const TomlNode& array, DependencySection section,
                       std::vector<DependencyDeclaration>& out) {
  scan_requirement_array(array, section, out, false);
}

void scan_pep508_groups(const TomlNode& table, DependencySection section,
                        std::vector<DependencyDeclaration>& out) {
  for (const TomlNode* group : table.children()) {
    if (group->is_array()) {
      scan_requirement_array(*group, section, out, true);
    } else {
      out.push_back(ecosystems::wrong_type_declaration(
          std::string(group->key()), ecosystems::toml_value_text(*group), section,
          ecosystems::toml_kind_name(*group), "an array of requirement strings"));
    }
  }
}

void scan_poetry_table(const TomlNode& table, DependencySection section,
                       std::vector<DependencyDeclaration>& out) {
  for (const TomlNode* entry : table.children()) {
    if (entry->key() == "python") continue;
    std::optional<std::string_view> version = entry->string();
    // A number or a boolean is no constraint Poetry reads (an array of constraints is, and a table
    // without a version names a path or repository): the row says so instead of passing it by.
    const TomlNode* wrong = nullptr;
    if (!version && entry->is_table()) {
      if (const TomlNode* v = entry->get("version")) {
        version = v->string();
        if (!version) wrong = v;
      }
    } else if (!version && !entry->is_array()) {
      wrong = entry;
    }
    if (wrong != nullptr) {
      out.push_back(ecosystems::wrong_type_declaration(
          std::string(entry->key()), ecosystems::toml_value_text(*wrong), section,
          ecosystems::toml_kind_name(*wrong), "a version constraint string"));
      continue;
    }
    if (!version || means_any_version(trim(*version))) continue;
    out.push_back({.name = std::string(entry->key()),
                   .current = std::string(*version),
                   .path_version = std::nullopt,
                   .section = section,
                   .registry_name = std::nullopt,
                   .requirement_grammar = core::RequirementGrammar::Poetry});
  }
}

std::expected<PyprojectManifest, core::TomlParseError> parse_pyproject(std::string_view content) {
  auto document = TomlDocument::parse_view(content);
  if (!document) return std::unexpected(std::move(document.error()));
  PyprojectManifest manifest{.document = std::move(*document), .dependencies = {}};
  const TomlNode& root = manifest.document.root();
  auto& out = manifest.dependencies;
  if (const TomlNode* deps = project_dependencies(root)) {
    // `dependencies = "pa>=1"` declares nothing a reader of the standard takes: the row says so.
    if (deps->is_array()) {
      scan_pep508_array(*deps, DependencySection::ProjectDependencies, out);
    } else {
      out.push_back(ecosystems::wrong_type_declaration(
          "dependencies", ecosystems::toml_value_text(*deps), DependencySection::ProjectDependencies,
          ecosystems::toml_kind_name(*deps), "an array of requirement strings"));
    }
  }
  constexpr std::string_view kGroups = "a table of arrays of requirement strings";
  constexpr std::string_view kPoetryEntries = "a table of package names and version constraints";
  const TomlNode* poetry = standard_table(standard_table(&root, "tool"), "poetry");
  flag_non_table(root.get("project"), "optional-dependencies", DependencySection::OptionalDependencies,
                 kGroups, out);
  if (const TomlNode* extras = optional_dependencies(root))
    scan_pep508_groups(*extras, DependencySection::OptionalDependencies, out);
  flag_non_table(poetry, "dependencies", DependencySection::Dependencies, kPoetryEntries, out);
  if (const TomlNode* poetry_deps = poetry_table(root, "dependencies"))
    scan_poetry_table(*poetry_deps, DependencySection::Dependencies, out);
  flag_non_table(poetry, "dev-dependencies", DependencySection::DevDependencies, kPoetryEntries, out);
  if (const TomlNode* poetry_dev = poetry_table(root, "dev-dependencies"))
    scan_poetry_table(*poetry_dev, DependencySection::DevDependencies, out);
  flag_non_table(&root, "dependency-groups", DependencySection::DevDependencies, kGroups, out);
  if (const TomlNode* groups = dependency_groups(root))
    scan_pep508_groups(*groups, DependencySection::DevDependencies, out);
  return manifest;
}

namespace {

// The string elements of a PEP 508 array by normalised requirement name, in array order. A rewrite
// changes only an element's specifier, never its name, so the index stays true across patches.
using ElementsByName = std::unordered_map<std::string, std::vector<const TomlNode*>>;

ElementsByName elements_by_name(const TomlNode& array) {
  ElementsByName out;
  for (const TomlNode* element : array.children()) {
    std::optional<std::string_view> text = element->string();
    if (!text) continue;
    std::string_view name = split_requirement_name(*text).first;
    if (!name.empty()) out[normalize_requirement_name(name)].push_back(element);
  }
  return out;
}

std::expected<bool, std::string> rewrite_first_match(TomlDocument& document, const ElementsByName& elements,
                                                     const VersionPatch& patch) {
  auto named = elements.find(normalize_requirement_name(patch.name));
  if (named == elements.end()) return false;
  for (const TomlNode* element : named->second) {
    std::optional<std::string_view> text = element->string();
    if (!text) continue;
    std::string_view rest = split_requirement_name(*text).second;
    // Another declaration of the same project (or a bare name) is not this patch's element, nor is
    // one that Python refuses though its specifier reads alike ("pa>=1.0\u3000" beside "pa>=1.0"):
    // that one is kept as written, and the patch is for the element that reads.
    std::optional<std::string_view> specifier = specifier_after_name(rest);
    if (specifier != std::optional<std::string_view>(patch.current) || !reads_whole(*text, rest)) continue;

    // Only the specifier changes: the name, extras, blanks, parentheses and markers around it stay
    // as written; a long element is not copied more than once.
    std::size_t at = static_cast<std::size_t>(specifier->data() - text->data());
    if (auto done = document.replace_string_part(*element, at, specifier->size(), patch.new_version); !done)
      return std::unexpected(std::move(done.error()));
    return true;
  }
  return false;
}

}  // namespace

std::expected<bool, std::string> rewrite_pep508_requirement(TomlDocument& document, const TomlNode& array,
                                                            const VersionPatch& patch) {
  return rewrite_first_match(document, elements_by_name(array), patch);
}

std::expected<bool, std::string> set_poetry_version(TomlDocument& document, const TomlNode& table,
                                                    std::string_view name, std::string_view new_version) {
  const TomlNode* entry = table.get(name);
  if (entry == nullptr) return false;
  if (entry->is_string()) {
    if (auto done = core::replace_toml_string_value(document, *entry, new_version); !done)
      return std::unexpected(std::move(done.error()));
    return true;
  }
  if (!entry->is_table()) return false;
  const TomlNode* version = entry->get("version");
  if (version == nullptr) return false;
  auto done = version->is_string() ? core::replace_toml_string_value(document, *version, new_version)
                                   : document.replace_with_string(*version, new_version);
  if (!done) return std::unexpected(std::move(done.error()));
  return true;
}

std::expected<void, std::string> set_pyproject_versions(TomlDocument& document,
                                                        std::span<const VersionPatch> patches) {
  const TomlNode& root = document.root();
  // Each array is indexed once, so that many patches of a long array cost each its own elements.
  std::unordered_map<const TomlNode*, ElementsByName> indexes;
  auto rewrite = [&](const TomlNode& array, const VersionPatch& patch) {
    auto [at, added] = indexes.try_emplace(&array);
    if (added) at->second = elements_by_name(array);
    return rewrite_first_match(document, at->second, patch);
  };
  for (const VersionPatch& patch : patches) {
    auto in_groups = [&](const TomlNode* table) -> std::expected<bool, std::string> {
      if (table == nullptr) return false;
      for (const TomlNode* group : table->children()) {
        if (!group->is_array()) continue;
        auto changed = rewrite(*group, patch);
        if (!changed || *changed) return changed;
      }
      return false;
    };
    auto in_poetry = [&](std::string_view key) -> std::expected<bool, std::string> {
      const TomlNode* table = poetry_table(root, key);
      if (table == nullptr) return false;
      return set_poetry_version(document, *table, patch.name, patch.new_version);
    };

    std::expected<bool, std::string> changed = false;
    switch (patch.section) {
      case DependencySection::ProjectDependencies:
        if (const TomlNode* deps = project_dependencies(root); deps != nullptr && deps->is_array())
          changed = rewrite(*deps, patch);
        break;
      case DependencySection::OptionalDependencies:
        changed = in_groups(optional_dependencies(root));
        break;
      case DependencySection::DevDependencies:
        changed = in_groups(dependency_groups(root));
        if (changed && !*changed) changed = in_poetry("dev-dependencies");
        break;
      case DependencySection::Dependencies:
        changed = in_poetry("dependencies");
        break;
      default:
        break;
    }
    if (!changed) return std::unexpected(std::move(changed.error()));
  }
  return {};
}

std::expected<ecosystems::ParsedManifest, CoreError> PyprojectAdapter::parse_manifest(
    std::string_view content, const fs::path& path) const {
  auto manifest = parse_pyproject(content);
  if (!manifest) {
    return std::unexpected(
        CoreError::manifest_parse(path, std::string(kParsePrefix) + manifest.error().message()));
  }
  return ecosystems::ParsedManifest{.manifest = {.path = path, .kind = core::ManifestKind::PyprojectToml},
                                    .dependencies = std::move(manifest->dependencies)};
}

std::expected<std::string, CoreError> PyprojectAdapter::apply_patches(
    std::string_view content, std::span<const VersionPatch> patches) const {
  // The document alone: its declarations would be a second copy of every requirement text.
  auto document = TomlDocument::parse_view(content);
  if (!document) {
    return std::unexpected(
        CoreError::patch_failed(fs::path(kFileName), std::string(kParsePrefix) + document.error().message()));
  }
  if (auto done = set_pyproject_versions(*document, patches); !done) {
    return std::unexpected(CoreError::patch_failed(fs::path(kFileName), std::move(done.error())));
  }
  return std::move(*document).render();
}

}  // namespace quillrake::pypi
