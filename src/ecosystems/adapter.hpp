// The contract between the run and the manifest formats: one adapter per manifest kind turns a
// file's text into declarations and planned patches back into text.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/patch.hpp"
#include "core/requirements.hpp"
#include "core/toml_spans.hpp"
#include "core/vocabulary.hpp"

namespace quillrake::ecosystems {

// One declared dependency, as the registry is to be asked about it.
struct DependencyDeclaration {
  // Package or crate name, image name, or action reference, exactly as the adapter reports it.
  std::string name;
  // The version text as written in the file, never normalised (for a PEP 508 string: the trimmed
  // specifier alone).
  std::string current;
  // Only Cargo path dependencies carry it: the version of the crate found at that path.
  std::optional<std::string> path_version;
  core::DependencySection section = core::DependencySection::Dependencies;
  // Only a Cargo dependency renamed with `package = "..."` carries it: the name the registry knows
  // the crate by. `name` stays the key written in the manifest, which reports and patches use.
  std::optional<std::string> registry_name = std::nullopt;
  // Only a manifest that mixes requirement grammars sets it: the grammar `current` is written in
  // when it is not the manifest's own (Poetry's tables beside the PEP 508 strings of a
  // pyproject.toml).
  std::optional<core::RequirementGrammar> requirement_grammar = std::nullopt;
  // Set when the text that holds `current` does not read around it (a PEP 508 string whose markers
  // are no markers): nothing of the declaration is rewritten, whatever `current` holds.
  bool unreadable_around = false;

  // Set when the value is of a type no version requirement has (a number where a requirement string
  // belongs): the reason its row gives. Such a declaration is never looked up or written.
  std::optional<std::string> unsupported = std::nullopt;

  // Set when the dependency is the project's own (it names a package of the same npm or pnpm
  // workspace, which the package manager links instead of installing): the reason its row gives.
  // Such a declaration is never looked up or written.
  std::optional<std::string> local = std::nullopt;

  // The name to ask the registry for.
  const std::string& lookup_name() const { return registry_name ? *registry_name : name; }

  friend bool operator==(const DependencyDeclaration&, const DependencyDeclaration&) = default;
};

// The declaration of `name` whose value, shown as `value_text`, is `found` ("an integer") where the
// format wants `expected`: a row that says so, in place of a silent skip, so a dependency nobody
// checks does not pass for one that is up to date.
DependencyDeclaration wrong_type_declaration(std::string name, std::string_view value_text,
                                             core::DependencySection section, std::string_view found,
                                             std::string_view expected = "a version requirement");

// The type of a TOML value as wrong_type_declaration names it ("an integer"), and the value as
// shown in its row: a scalar as TOML writes it, an array or table by its brackets alone.
std::string_view toml_kind_name(const core::TomlNode& node);
std::string toml_value_text(const core::TomlNode& node);

struct ParsedManifest {
  // `path` is the path handed to parse_manifest, unchanged; `kind` is the adapter's kind.
  core::ManifestFile manifest;
  // By table or section first, then in document order.
  std::vector<DependencyDeclaration> dependencies;

  friend bool operator==(const ParsedManifest&, const ParsedManifest&) = default;
};

// One planned edit of one manifest.
struct VersionPatch {
  std::string name;
  std::string current;
  // The operator prefix of the requirement followed by the new version.
  std::string new_version;
  core::DependencySection section = core::DependencySection::Dependencies;

  friend bool operator==(const VersionPatch&, const VersionPatch&) = default;
};

// One declaration seen twice (or through its patch): the name, the current text and the section agree.
bool same_declaration(const DependencyDeclaration& a, const DependencyDeclaration& b);
bool same_declaration(const VersionPatch& p, const DependencyDeclaration& d);

// What same_declaration compares, read in place, for maps of declarations and patches: a long
// version text is hashed and compared where it is, never copied into a key. Valid while the
// declaration or patch it was made from is.
struct DeclarationKey {
  std::string_view name;
  std::string_view current;
  core::DependencySection section;

  friend bool operator==(const DeclarationKey&, const DeclarationKey&) = default;
  friend auto operator<=>(const DeclarationKey&, const DeclarationKey&) = default;
};

struct DeclarationKeyHash {
  std::size_t operator()(const DeclarationKey& k) const noexcept;
};

inline DeclarationKey declaration_key(const DependencyDeclaration& d) {
  return {d.name, d.current, d.section};
}
inline DeclarationKey declaration_key(const VersionPatch& p) {
  return {p.name, p.current, p.section};
}

// One written occurrence of a name and its current text, and the byte range a patch of it rewrites.
struct PatchSite {
  std::string_view name;
  std::string_view current;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Each patch rewrites the first site, in the order given, that no patch before it took and whose name
// and current text equal the patch's (byte for byte), with its new_version; a patch that meets none is
// dropped. The edits come in patch order. Each patch costs a look-up, so a file that writes one name
// thousands of times is matched in linear time.
std::vector<core::Patch> edits_at_first_free_sites(std::span<const PatchSite> sites,
                                                   std::span<const VersionPatch> patches);

// The texts a registry lists for one name, exactly as listed (tags, Maven versions).
using ListedTexts = std::set<std::string, std::less<>>;

// A registry's answer for one declaration.
struct VersionLookup {
  // What the registry reports as its latest version.
  std::optional<std::string> latest;
  // The version chosen for the run's target level; absent when nothing qualifies.
  std::optional<std::string> selected;
  // The declaration's requirement names a version above `selected` and admits no listed release at
  // all (">=18446744073709551616"): kept as written, its row says so.
  bool admits_no_release = false;
  // Why nothing is selected, when the registry's answer says more than that no version qualifies
  // (a dist-tag the registry does not publish): the reason the row gives.
  std::optional<std::string> unselected_reason = std::nullopt;
  // Where the new text is written as the registry lists it (an action's tag, an image tag, a Maven
  // version): every text the registry listed, so that the edit can be held to them. Shared by the
  // lookups of one name; absent where the source does not hand them on.
  std::shared_ptr<const ListedTexts> listed = nullptr;

  // The answer itself; `listed` is only the evidence it was chosen from.
  friend bool operator==(const VersionLookup& a, const VersionLookup& b) {
    return a.latest == b.latest && a.selected == b.selected && a.admits_no_release == b.admits_no_release &&
           a.unselected_reason == b.unselected_reason;
  }
};

// The run owns one adapter object per manifest and keeps it next to the parsed manifest until the
// apply step. Neither operation touches the file system.
class ManifestAdapter {
 public:
  virtual ~ManifestAdapter() = default;

  // `content` is the whole file as bytes. The adapters of this layer fail only with
  // CoreError::ManifestParse carrying `path`.
  [[nodiscard]] virtual std::expected<ParsedManifest, core::CoreError> parse_manifest(
      std::string_view content, const std::filesystem::path& path) const = 0;

  // Returns the complete new text; bytes that no patch concerns stay as they are. The adapters of
  // this layer fail only with CoreError::PatchFailed whose path is the bare file name of the kind
  // (the operation is not given the real path).
  [[nodiscard]] virtual std::expected<std::string, core::CoreError> apply_patches(
      std::string_view content, std::span<const VersionPatch> patches) const = 0;

  // The same, with the program's own byte edits of this file made in the same pass (`edits`: ranges
  // of `content`, already checked, none inside a range this writer patches), so that no third text
  // exists while the new one is built. The default makes the edits first and patches their result.
  [[nodiscard]] virtual std::expected<std::string, core::CoreError> apply_patches_with_edits(
      std::string_view content, std::span<const VersionPatch> patches,
      std::span<const core::Patch> edits) const;

 protected:
  ManifestAdapter() = default;
  ManifestAdapter(const ManifestAdapter&) = default;
  ManifestAdapter& operator=(const ManifestAdapter&) = default;
};

// The adapter table of the six kinds this layer serves: package.json, Cargo.toml, pyproject.toml,
// workflow files, Dockerfiles and compose files. Dispatch depends on the kind alone, never on a file
// name. Returns nothing for the Gradle-side kinds: they belong to the adapter of the project model,
// which needs the file's scan.
std::unique_ptr<ManifestAdapter> make_stateless_adapter(core::ManifestKind kind);

}  // namespace quillrake::ecosystems
