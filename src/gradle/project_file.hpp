// The scan record of one Gradle-side or tool-pin file.
//
// Every file is read statically (no build tool runs) into one ProjectFileScan: its declarations
// and what other files may refer to (named versions, catalog entries, repositories).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/regex.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"

namespace quillrake::core {
class TomlNode;
}

namespace quillrake::gradle {

// A byte range [first, second) of the scanned text.
using ByteRange = std::pair<std::size_t, std::size_t>;

struct PackageManagerIntegrity {
  // Everything after the "+" of the packageManager value.
  ByteRange span;
  // The text before the first "." of that part, such as "sha512".
  std::string algorithm;

  friend bool operator==(const PackageManagerIntegrity&, const PackageManagerIntegrity&) = default;
};

struct GradleDeclaration {
  // Where the version text stands; an update replaces exactly these bytes. Absent when the version
  // cannot be located or rewritten.
  std::optional<ByteRange> span;
  ecosystems::DependencyDeclaration declaration;
  // Repository URLs or repository reason texts that apply to the declaration.
  std::vector<std::string> repositories;
  // Set when an update leaves the declaration unchanged; shown as the row's reason.
  std::optional<std::string> reason;
  std::optional<PackageManagerIntegrity> integrity;
  // The declaration belongs to a manifest of the run and is handed to it.
  bool eligible = true;

  friend bool operator==(const GradleDeclaration&, const GradleDeclaration&) = default;
};

// A declaration whose version is written in another file.
struct SharedConsumer {
  std::filesystem::path path;
  ecosystems::DependencyDeclaration declaration;

  friend bool operator==(const SharedConsumer&, const SharedConsumer&) = default;
};

// A script variable that reads a Gradle property.
struct PropertyAlias {
  std::string name;
  std::string property;

  friend bool operator==(const PropertyAlias&, const PropertyAlias&) = default;
};

// A named version value defined in a file: a gradle.properties key, "catalog:{key}" of the
// catalog's versions table, or a script property. A catalog holds only the versions that something
// reads (a `version.ref` of its own, a script's `libs.versions.x`); see add_catalog_version_sources.
struct VersionSource {
  std::string name;
  std::string value;
  ByteRange span;

  friend bool operator==(const VersionSource&, const VersionSource&) = default;
};

// The name of a catalog version among the version sources: this prefix and the key as written.
inline constexpr std::string_view kCatalogSourcePrefix = "catalog:";

// The source of a reference to a version of the nearest version catalog, followed by its accessor
// (`libs.versions.compileSdk` for the key compileSdk or compile-sdk).
inline constexpr std::string_view kCatalogVersionPrefix = "libs.versions.";

// A declaration whose version is named indirectly, to be resolved against the sources.
struct VersionReference {
  std::string name;
  std::string source;
  core::DependencySection section = core::DependencySection::Maven;

  friend bool operator==(const VersionReference&, const VersionReference&) = default;
};

// The accessor of a catalog bundle: this prefix and the bundle's key as an accessor. Each library
// of the bundle is a catalog entry under that accessor.
inline constexpr std::string_view kCatalogBundlePrefix = "bundles.";

struct CatalogEntry {
  std::optional<ByteRange> version_span;
  std::string accessor;
  std::string coordinate;
  core::DependencySection section = core::DependencySection::Maven;

  friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

// A `libs.` accessor used by a build script.
struct LibsReference {
  std::string accessor;
  core::DependencySection section = core::DependencySection::Maven;
  // Plugin aliases only: false when the line says "apply false".
  bool applied = false;
  // Library references only: the call's configuration block sets a rich version
  // (`implementation(libs.x) { version { strictly("1.0") } }`), which overrides the entry's.
  bool rich = false;

  friend bool operator==(const LibsReference&, const LibsReference&) = default;
};

struct ProjectFileScan {
  // The value of distributionSha256Sum in the wrapper properties.
  std::optional<ByteRange> checksum_span;
  std::filesystem::path path;
  // The whole text that was scanned; every range above and below points into it.
  std::string content;
  std::vector<GradleDeclaration> declarations;
  std::vector<std::string> kotlin_android_plugin_ids;
  std::vector<std::string> build_connections;
  std::vector<SharedConsumer> shared_consumers;
  std::vector<PropertyAlias> property_aliases;
  std::vector<VersionSource> version_sources;
  std::vector<VersionReference> version_references;
  std::vector<std::string> repositories;
  std::vector<CatalogEntry> catalog_entries;
  std::vector<LibsReference> libs_references;
  // "bin" or "all" from the wrapper's distributionUrl.
  std::optional<std::string> distribution_type;

  friend bool operator==(const ProjectFileScan&, const ProjectFileScan&) = default;
};

// The current text of a declaration whose version is a rich constraint (`strictly`, `require`,
// `prefer`): no single version to read or rewrite.
inline constexpr std::string_view kRichVersionConstraint = "rich version constraint";

// The reasons that keep a declaration unchanged.
inline constexpr std::string_view kReasonDynamic =
    "unsupported dynamic expression or support range; preserved";
inline constexpr std::string_view kReasonChannel = "channel preserved; moving channel is not a project pin";
// A library or plugin written without a version takes it from a BOM, a platform or plugin
// management: there is nothing here to compare or rewrite.
inline constexpr std::string_view kReasonNoVersion =
    "no version to check: it is managed elsewhere (BOM, platform or plugin management); preserved";
// A dated toolchain channel (nightly-2026-05-04) names the build of one day, which no release index
// lists.
inline constexpr std::string_view kReasonDatedChannel =
    "no version to check: dated toolchain channel; preserved";
inline constexpr std::string_view kReasonEscapedPackageManager =
    "escaped or ambiguous packageManager JSON declaration; preserved";
inline constexpr std::string_view kReasonBunIntegrity =
    "unsupported Bun packageManager integrity semantics; preserved";
inline constexpr std::string_view kReasonIntegrityFormat = "unsupported packageManager integrity format";
inline constexpr std::string_view kReasonUnconsumedProperty =
    "version property has no statically identified artifact consumer; preserved";
inline constexpr std::string_view kReasonMinSdk = "minSdk source is a supported-device range; preserved";
inline constexpr std::string_view kReasonUnresolvedPrefix = "unresolved version reference: ";
// A run inside a module writes only inside its working directory; the build's files above it are read.
inline constexpr std::string_view kReasonOutsideWorkingDirectoryPrefix = "written in `";
inline constexpr std::string_view kReasonOutsideWorkingDirectorySuffix =
    "`, outside the working directory; run from the build's root directory to update it; preserved";
// Repositories a script declares but that cannot be asked as written; recorded in place of a URL.
inline constexpr std::string_view kRepositoryContentFilters = "unsupported Gradle repository content filters";
inline constexpr std::string_view kRepositoryDynamicUrl = "unsupported dynamic Gradle Maven repository URL";
inline constexpr std::string_view kBuildConnectionText =
    "included builds and imported convention scripts are not statically resolved";

// Scans one file whose text the caller has read, choosing the scanner by the file name. A file
// without a scanner gives an empty scan. Fails with ManifestParse on a version catalog, mise.toml,
// .mise.toml or rust-toolchain.toml text that does not parse, and on any file whose text the
// pattern engine gives up on (`pattern_failure`).
[[nodiscard]] std::expected<ProjectFileScan, core::CoreError> scan_project_file(
    std::string content, const std::filesystem::path& path);

// The failure of a scan whose search the pattern engine gave up on (match limit, JIT stack, ...):
// ManifestParse of the file, with the engine's message. The declarations after that point are
// unknown, so the file is not scanned at all rather than scanned in part.
core::CoreError pattern_failure(const std::filesystem::path& path, const core::RegexError& error);

// Appends one version declaration and decides whether an update may change it.
void record_tool_pin(ProjectFileScan& scan, std::string_view name, std::string_view version,
                     std::optional<ByteRange> span, core::DependencySection section);

// A semantic version after dropping one leading "v" and padding to three components.
bool is_semver_like(std::string_view text);

// The inner range of the quoted literal at `value_range` when its inner bytes are exactly `value`
// (so a literal with an escape sequence gives nothing).
std::optional<ByteRange> quoted_literal_equals(std::string_view text, ByteRange value_range,
                                               std::string_view value);

// The inner range of a TOML string value when its source is a plain literal holding exactly that
// string (see quoted_literal_equals).
std::optional<ByteRange> toml_literal_range(std::string_view content, const core::TomlNode& value);

// The eligible declarations, in order, as the run sees them.
std::vector<ecosystems::DependencyDeclaration> to_manifest_declarations(
    std::span<const GradleDeclaration> declarations);
std::vector<ecosystems::DependencyDeclaration> scan_declarations(const ProjectFileScan& scan);

}  // namespace quillrake::gradle
