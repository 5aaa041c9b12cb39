#include "ecosystems/npm/package_json_adapter.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/ascii.hpp"
#include "core/json/decode.hpp"
#include "core/json/reader.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"

namespace quillrake::npm {

namespace json = core::json;
using core::CoreError;
using core::DependencySection;

namespace {

constexpr std::string_view kFileName = "package.json";

constexpr std::array<std::string_view, 4> kSectionKeys = {"dependencies", "devDependencies",
                                                          "peerDependencies", "optionalDependencies"};

constexpr std::string_view kSkippedPrefixes[] = {
    "workspace:", "npm:",   "git+",  "git:",  "github:",  "bitbucket:", "gitlab:", "gist:",
    "http:",      "https:", "file:", "link:", "catalog:", "portal:",    "patch:"};

// One member of a dependency section as JavaScript would see it.
struct Entry {
  std::string name;
  bool is_string = false;
  std::string value;   // decoded; only for strings
  core::ByteSpan raw;  // the bytes between the quotes, in the whole file
  // Where the name first stands among the section's members.
  std::size_t place = 0;
  // A value that is neither a string nor null: its type as a row names it, and its JSON text.
  std::string_view wrong_type;
  std::string_view wrong_text;
};

struct Section {
  bool is_object = false;
  // A section that is neither an object nor null: its type and JSON text, as for an entry.
  std::string_view wrong_type;
  std::string_view wrong_text;
  // The members a reading keeps, in the order of their first places, and their index by name.
  std::vector<Entry> entries;
  std::unordered_map<std::string, std::size_t> where;
};

using Sections = std::array<Section, 4>;

// Which members a reading keeps: the strings the registry can answer, which are the declarations,
// or, for the writer, the members of the given names. Every other member is read past and costs
// nothing beyond its text: a section of half a million local paths stays the size of the file.
struct Wanted {
  // Null: the declarations.
  const std::unordered_set<std::string_view>* names = nullptr;

  bool keeps(const Entry& entry) const {
    return names != nullptr || (entry.is_string && is_registry_version_text(entry.value)) ||
           !entry.wrong_type.empty();
  }
};

// The names of members that were read past, held only as bits: a name that shows up again as a
// kept member still takes its first place, and a bit set for it says that such a place may lie
// further back than any kept member shows. False alarms only cost a second look at the section.
class PassedNames {
 public:
  // About one bit for every two bytes of the text still to read.
  explicit PassedNames(std::size_t text_size)
      : bits_(std::bit_ceil(std::max<std::size_t>(text_size / 128, 64)), 0) {}

  void add(std::string_view name) {
    for (std::size_t bit : bits_of(name)) bits_[bit / 64 % bits_.size()] |= std::uint64_t{1} << (bit % 64);
  }
  bool may_hold(std::string_view name) const {
    for (std::size_t bit : bits_of(name))
      if ((bits_[bit / 64 % bits_.size()] & (std::uint64_t{1} << (bit % 64))) == 0) return false;
    return true;
  }

 private:
  static std::array<std::size_t, 2> bits_of(std::string_view name) {
    std::uint64_t h = std::hash<std::string_view>{}(name);
    return {static_cast<std::size_t>(h), static_cast<std::size_t>((h >> 32) * 0x9E3779B97F4A7C15ULL >> 7)};
  }
  std::vector<std::uint64_t> bits_;
};

// The type of a value that is no requirement string, as a row names it; empty for a string or null,
// which npm reads as no dependency.
std::string_view wrong_type_name(json::ValueKind kind) {
  switch (kind) {
    case json::ValueKind::Object:
      return "an object";
    case json::ValueKind::Array:
      return "an array";
    case json::ValueKind::Number:
      return "a number";
    case json::ValueKind::True:
    case json::ValueKind::False:
      return "a boolean";
    default:
      return {};
  }
}

// Skips the value the reader stands on; returns its type name and JSON text when it is of a wrong
// type (wrong_type_name, and a string too where `string_is_wrong`: a whole section).
std::pair<std::string_view, std::string_view> skip_wrong_value(json::Reader& reader, std::string_view text,
                                                               bool string_is_wrong) {
  const json::ValueKind kind = reader.peek();
  const std::string_view type =
      string_is_wrong && kind == json::ValueKind::String ? "a string" : wrong_type_name(kind);
  const std::size_t start = reader.offset();
  reader.skip_value();
  if (type.empty()) return {};
  return {type, text.substr(start, reader.offset() - start)};
}

int section_index(std::string_view key) {
  for (std::size_t i = 0; i < kSectionKeys.size(); ++i) {
    if (kSectionKeys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

int section_index(DependencySection section) {
  for (std::size_t i = 0; i < kPackageJsonSections.size(); ++i) {
    if (kPackageJsonSections[i] == section) return static_cast<int>(i);
  }
  return -1;
}

// The kept entries put back in the order of their names' first places, when a name read past
// before may have been one of theirs: the section's object is read once more for those places.
void order_by_first_places(std::string_view object, Section& section) {
  json::Reader reader(object);
  reader.begin_object();
  bool first = true;
  std::string_view key;
  std::vector<bool> placed(section.entries.size(), false);
  for (std::size_t place = 0; reader.next_key(first, key); ++place) {
    if (auto it = section.where.find(std::string(key)); it != section.where.end() && !placed[it->second]) {
      section.entries[it->second].place = place;
      placed[it->second] = true;
    }
    reader.skip_value();
  }
  std::ranges::stable_sort(section.entries, {}, &Entry::place);
  for (std::size_t i = 0; i < section.entries.size(); ++i) section.where[section.entries[i].name] = i;
}

void read_section(json::Reader& reader, std::string_view text, std::size_t shift, const Wanted& wanted,
                  Section& section) {
  section = Section{};
  if (reader.peek() != json::ValueKind::Object) {
    std::tie(section.wrong_type, section.wrong_text) = skip_wrong_value(reader, text, true);
    return;
  }
  section.is_object = true;
  const std::size_t object_start = reader.offset();
  std::optional<PassedNames> passed;
  bool reorder = false;
  reader.begin_object();
  bool first = true;
  std::string_view key;
  for (std::size_t place = 0; reader.next_key(first, key); ++place) {
    if (wanted.names != nullptr && !wanted.names->contains(key)) {
      reader.skip_value();
      continue;
    }
    Entry entry;
    entry.name = std::string(key);
    entry.place = place;
    if (reader.peek() == json::ValueKind::String) {
      std::size_t open = reader.offset();
      entry.value = reader.read_string();
      entry.is_string = true;
      entry.raw = {shift + open + 1, shift + reader.offset() - 1};
    } else {
      std::tie(entry.wrong_type, entry.wrong_text) = skip_wrong_value(reader, text, false);
    }
    // A repeated key keeps its first place and takes the later value, as JSON.parse does.
    auto it = section.where.find(entry.name);
    if (it != section.where.end()) {
      entry.place = section.entries[it->second].place;
      section.entries[it->second] = std::move(entry);
      continue;
    }
    if (!wanted.keeps(entry)) {
      if (!passed) passed.emplace(text.size() - reader.offset());
      passed->add(entry.name);
      continue;
    }
    reorder = reorder || (passed && passed->may_hold(entry.name));
    section.where.emplace(entry.name, section.entries.size());
    section.entries.push_back(std::move(entry));
  }
  if (reorder) order_by_first_places(text.substr(object_start), section);
}

// Reads the whole text as one JSON value and keeps the four dependency sections of a top-level
// object. Walking the top-level members (instead of searching the text) keeps a "dependencies" key
// of some nested tool configuration from being taken for the real section.
[[nodiscard]] json::Decoded<Sections> read_sections(std::string_view content, const Wanted& wanted) {
  // Editors on Windows like to write a byte order mark; npm reads such files, so do we.
  std::size_t shift = core::utf8_bom_length(content);
  std::string_view text = content.substr(shift);
  auto sections = json::decode(text, [&](json::Reader& reader) {
    Sections found;
    if (reader.peek() == json::ValueKind::Object) {
      reader.begin_object();
      bool first = true;
      std::string_view key;
      while (reader.next_key(first, key)) {
        int index = section_index(key);
        if (index < 0) {
          reader.skip_value();
        } else {
          read_section(reader, text, shift, wanted, found[static_cast<std::size_t>(index)]);
        }
      }
    } else {
      reader.skip_value();
    }
    return found;
  });
  if (!sections && sections.error().line == 1) sections.error().column += shift;
  return sections;
}

// The names of `patches`, as the writer's readings want them.
std::unordered_set<std::string_view> names_of(std::span<const VersionPatch> patches) {
  std::unordered_set<std::string_view> names;
  for (const VersionPatch& patch : patches) names.insert(patch.name);
  return names;
}

const Entry* find_entry(const Sections& sections, DependencySection section, std::string_view name) {
  int index = section_index(section);
  if (index < 0) return nullptr;
  const Section& s = sections[static_cast<std::size_t>(index)];
  auto it = s.where.find(std::string(name));
  return it == s.where.end() ? nullptr : &s.entries[it->second];
}

std::vector<PackageJsonSpan> find_spans(const Sections& sections, std::span<const VersionPatch> patches) {
  std::vector<PackageJsonSpan> spans;
  for (DependencySection section : kPackageJsonSections) {
    for (const VersionPatch& patch : patches) {
      if (patch.section != section) continue;
      const Entry* entry = find_entry(sections, section, patch.name);
      // Only the exact text that was read is replaced: a changed file or a value of another type
      // leaves the entry alone.
      if (entry == nullptr || !entry->is_string || entry->value != patch.current) continue;
      spans.push_back({patch.name, section, entry->raw});
    }
  }
  return spans;
}

// A point in the raw text of a JSON string (the bytes between its quotes) and the same point in the
// decoded value.
struct StringPoint {
  std::size_t raw = 0;
  std::size_t decoded = 0;
};

// The point of `raw`, a valid JSON string's text, where its decoded value reaches `decoded`; when
// that falls inside an escape, the escape's start (or, with `after`, its end).
StringPoint point_at(std::string_view raw, std::size_t decoded, bool after) {
  StringPoint at;
  while (at.raw < raw.size()) {
    std::size_t raw_length = 1;
    std::size_t decoded_length = 1;
    if (raw[at.raw] == '\\') {
      raw_length = 2;
      if (raw[at.raw + 1] == 'u') {
        unsigned cp = 0;
        std::from_chars(raw.data() + at.raw + 2, raw.data() + at.raw + 6, cp, 16);
        raw_length = 6;
        decoded_length = cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
        // The reader only takes a high surrogate followed by its low half: one four-byte character.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          raw_length = 12;
          decoded_length = 4;
        }
      }
    }
    if (at.decoded + decoded_length > decoded) {
      if (at.decoded == decoded || !after) return at;
      return {at.raw + raw_length, at.decoded + decoded_length};
    }
    at.raw += raw_length;
    at.decoded += decoded_length;
  }
  return at;
}

// The text patch that turns the string at `span` (whose value is `current`) into `next`: only the
// bytes between what the two share at the start and at the end change, so escapes in the text
// kept around the version ("4.17.20\n") stay written as they were.
core::Patch narrowest_patch(std::string_view content, core::ByteSpan span, std::string_view current,
                            std::string_view next) {
  std::size_t shorter = std::min(current.size(), next.size());
  std::size_t head = 0;
  while (head < shorter && current[head] == next[head]) ++head;
  std::size_t tail = 0;
  while (tail < shorter - head && current[current.size() - 1 - tail] == next[next.size() - 1 - tail]) ++tail;
  std::string_view raw = content.substr(span.start, span.size());
  StringPoint from = point_at(raw, head, false);
  StringPoint to = point_at(raw, current.size() - tail, true);
  std::size_t kept_tail = current.size() - to.decoded;
  return {std::string(next.substr(from.decoded, next.size() - kept_tail - from.decoded)),
          span.start + from.raw, span.start + to.raw};
}

std::string invalid_json_detail(const json::DecodeError& error) {
  return "patched output is not valid JSON: " + error.display();
}

[[nodiscard]] std::expected<std::pair<std::string, Sections>, CoreError> apply_and_read(
    std::string_view content, std::span<const core::Patch> patches, const Wanted& wanted) {
  auto patched = core::apply_text_patches(content, patches);
  if (!patched)
    return std::unexpected(CoreError::patch_failed(std::string(kFileName), patched.error().display()));
  auto sections = read_sections(*patched, wanted);
  if (!sections)
    return std::unexpected(
        CoreError::patch_failed(std::string(kFileName), invalid_json_detail(sections.error())));
  return std::pair{std::move(*patched), std::move(*sections)};
}

// "scheme:" with an optional "git+" in front, in any case: npm takes it for a URL or a protocol.
bool starts_with_scheme(std::string_view text) {
  if (text.size() >= 4 && core::ascii_iequals(text.substr(0, 4), "git+")) text.remove_prefix(4);
  std::size_t letters = 0;
  while (letters < text.size() && core::is_ascii_alpha(text[letters])) ++letters;
  return letters > 0 && letters < text.size() && text[letters] == ':';
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         core::ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

// What npm reads as a repository, a path, a tarball or a URL, never as a package of the registry:
// a digit in "user/repo#f43f6a1" or "../lib-2.6.9" is no version to move.
bool is_non_registry_spec(std::string_view text) {
  if (starts_with_scheme(text)) return true;
  if (text.find('/') != std::string_view::npos || text.starts_with('.')) return true;
  return ends_with_ignoring_case(text, ".tgz") || ends_with_ignoring_case(text, ".tar.gz") ||
         ends_with_ignoring_case(text, ".tar");
}

}  // namespace

bool is_registry_version_text(std::string_view value) {
  std::string_view trimmed = core::trim_unicode_white_space(value);
  if (trimmed.empty() || trimmed == "*" || trimmed == "x" || trimmed == "X" || trimmed == "latest")
    return false;
  for (std::string_view prefix : kSkippedPrefixes) {
    if (trimmed.starts_with(prefix)) return false;
  }
  return !is_non_registry_spec(trimmed);
}

json::Decoded<std::vector<DependencyDeclaration>> read_package_json(std::string_view content) {
  auto sections = read_sections(content, Wanted{});
  if (!sections) return std::unexpected(std::move(sections.error()));
  std::vector<DependencyDeclaration> out;
  for (std::size_t i = 0; i < sections->size(); ++i) {
    // `"dependencies": ["react"]` and `"react": 18` are no declarations npm reads: their rows say so,
    // where a skip would leave the dependency unchecked without a word.
    const Section& section = (*sections)[i];
    if (!section.wrong_type.empty()) {
      out.push_back(ecosystems::wrong_type_declaration(
          std::string(kSectionKeys[i]), section.wrong_text, kPackageJsonSections[i], section.wrong_type,
          "an object of package names and version requirements"));
    }
    for (Entry& e : (*sections)[i].entries) {
      if (!e.wrong_type.empty()) {
        out.push_back(ecosystems::wrong_type_declaration(std::move(e.name), e.wrong_text,
                                                         kPackageJsonSections[i], e.wrong_type,
                                                         "a version requirement string"));
        continue;
      }
      if (!e.is_string || !is_registry_version_text(e.value)) continue;
      out.push_back({.name = std::move(e.name),
                     .current = std::move(e.value),
                     .path_version = std::nullopt,
                     .section = kPackageJsonSections[i]});
    }
  }
  return out;
}

std::vector<PackageJsonSpan> patch_package_json(std::string_view content,
                                                std::span<const VersionPatch> patches) {
  const auto names = names_of(patches);
  auto sections = read_sections(content, Wanted{&names});
  if (!sections) return {};
  return find_spans(*sections, patches);
}

std::expected<ecosystems::ParsedManifest, CoreError> PackageJsonAdapter::parse_manifest(
    std::string_view content, const std::filesystem::path& path) const {
  auto declarations = read_package_json(content);
  if (!declarations) {
    return std::unexpected(
        CoreError::manifest_parse(path, "failed to parse package.json: " + declarations.error().display()));
  }
  return ecosystems::ParsedManifest{.manifest = {.path = path, .kind = core::ManifestKind::PackageJson},
                                    .dependencies = std::move(*declarations)};
}

std::expected<std::string, CoreError> PackageJsonAdapter::apply_patches(
    std::string_view content, std::span<const VersionPatch> patches) const {
  return apply_patches_with_edits(content, patches, {});
}

std::expected<std::string, CoreError> PackageJsonAdapter::apply_patches_with_edits(
    std::string_view content, std::span<const VersionPatch> patches,
    std::span<const core::Patch> edits) const {
  std::vector<PackageJsonSpan> spans = patch_package_json(content, patches);
  // The first span of each name, section by section.
  std::array<std::unordered_map<std::string_view, const PackageJsonSpan*>, 4> first_spans;
  for (const PackageJsonSpan& s : spans)
    first_spans[static_cast<std::size_t>(section_index(s.section))].try_emplace(s.name, &s);
  std::vector<core::Patch> text_patches(edits.begin(), edits.end());
  std::vector<const VersionPatch*> applied;
  for (const VersionPatch& patch : patches) {
    int index = section_index(patch.section);
    if (index < 0) continue;
    const auto& in_section = first_spans[static_cast<std::size_t>(index)];
    if (auto it = in_section.find(patch.name); it != in_section.end()) {
      text_patches.push_back(narrowest_patch(content, it->second->span, patch.current, patch.new_version));
      applied.push_back(&patch);
    }
  }
  std::unordered_set<std::string_view> applied_names;
  for (const VersionPatch* patch : applied) applied_names.insert(patch->name);
  auto result = apply_and_read(content, text_patches, Wanted{&applied_names});
  if (!result) return std::unexpected(std::move(result.error()));
  // The new version goes in as written, between the old quotes. A text with a quote or backslash
  // could still form valid JSON that means something else (another key, an escape): make sure every
  // entry reads back as exactly the version that was planned.
  for (const VersionPatch* patch : applied) {
    const Entry* entry = find_entry(result->second, patch->section, patch->name);
    if (entry == nullptr || !entry->is_string || entry->value != patch->new_version) {
      return std::unexpected(CoreError::patch_failed(
          std::string(kFileName),
          "new version of `" + core::escape_control(patch->name) +
              "` is not a plain JSON string: " + core::debug_quote(patch->new_version)));
    }
  }
  return std::move(result->first);
}

}  // namespace quillrake::npm
