// pyproject.toml: PEP 621 dependency arrays, dependency groups and Poetry tables read into
// declarations, and new versions written back into the exact bytes of the old values, so comments,
// spacing, quoting of other values and line ends stay.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/toml_spans.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"

namespace quillrake::pypi {

using ecosystems::DependencyDeclaration;
using ecosystems::VersionPatch;

class PyprojectAdapter final : public ecosystems::ManifestAdapter {
 public:
  // Fails with ManifestParse {path, "failed to parse pyproject.toml: ..."}.
  [[nodiscard]] std::expected<ecosystems::ParsedManifest, core::CoreError> parse_manifest(
      std::string_view content, const std::filesystem::path& path) const override;

  // Fails with PatchFailed {"pyproject.toml", ...}.
  [[nodiscard]] std::expected<std::string, core::CoreError> apply_patches(
      std::string_view content, std::span<const VersionPatch> patches) const override;
};

struct PyprojectManifest {
  core::TomlDocument document;
  // `project.dependencies`, `project.optional-dependencies`, `tool.poetry.dependencies`,
  // `tool.poetry.dev-dependencies`, `dependency-groups`, in this order; each in document order.
  std::vector<DependencyDeclaration> dependencies;
};

// The document reads `content` in place: it must outlive the manifest.
[[nodiscard]] std::expected<PyprojectManifest, core::TomlParseError> parse_pyproject(
    std::string_view content);

// Appends one declaration per string element that names a project and carries a version
// specifier; bare names, direct references ("name @ url") and "any version" specifiers are left out.
void scan_pep508_array(const core::TomlNode& array, core::DependencySection section,
                       std::vector<DependencyDeclaration>& out);
// scan_pep508_array over every array value of the table (extras or groups), in document order.
void scan_pep508_groups(const core::TomlNode& table, core::DependencySection section,
                        std::vector<DependencyDeclaration>& out);
// A Poetry dependency table: string entries and tables with a string `version`, read in Poetry's
// grammar; "python" is not a package.
void scan_poetry_table(const core::TomlNode& table, core::DependencySection section,
                       std::vector<DependencyDeclaration>& out);

// (name, rest) of a requirement string: the name is the leading run of letters, numbers, "-", "."
// and "_" after trimming; `rest` is everything after it, untrimmed.
std::pair<std::string_view, std::string_view> split_requirement_name(std::string_view text);
// The key under which two spellings of one project name match: lower-cased, every "-" and "."
// turned into "_" one for one.
std::string normalize_requirement_name(std::string_view name);

// The trimmed version specifier of a requirement string without its name, extras, markers and
// enclosing parentheses (a slice of `requirement`), or nothing when the element declares nothing to
// check (the same test the scan applies).
std::optional<std::string_view> pep508_specifier(std::string_view requirement);

// Each patch changes at most one value, looked up among the tables of its section only:
//   ProjectDependencies -> project.dependencies; OptionalDependencies -> each extra in document
//   order; DevDependencies -> each dependency group, then tool.poetry.dev-dependencies;
//   Dependencies -> tool.poetry.dependencies.
// In a PEP 508 array the element rewritten is the first whose normalised name matches and whose
// specifier is still the patch's `current`, so a patch never lands on another declaration's element
// (or on a bare name, which has no operator to keep). A patch that finds nothing changes nothing.
// The error is the message after the file name.
[[nodiscard]] std::expected<void, std::string> set_pyproject_versions(core::TomlDocument& document,
                                                                      std::span<const VersionPatch> patches);

// Rewrites the first element of `array` that matches the patch (see above): its specifier becomes
// new_version, and everything around it stays. Returns whether it changed a value.
[[nodiscard]] std::expected<bool, std::string> rewrite_pep508_requirement(core::TomlDocument& document,
                                                                          const core::TomlNode& array,
                                                                          const VersionPatch& patch);

// Entry `name` of a Poetry table (exact key): a string entry, or the `version` of a table entry (a
// non-string `version` becomes a string). Returns whether it changed a value.
[[nodiscard]] std::expected<bool, std::string> set_poetry_version(core::TomlDocument& document,
                                                                  const core::TomlNode& table,
                                                                  std::string_view name,
                                                                  std::string_view new_version);

}  // namespace quillrake::pypi
