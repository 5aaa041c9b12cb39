// The last step of every tool version source: published version texts, the pin written in the
// project and the run's target level become a {latest, selected} pair, spelled as the source
// published it. Also the small text helpers that keep a pin's precision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/semver.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"

namespace quillrake::tools {

// How published texts are read: strictly, or by their numbers, leading zeros dropped (calendar
// versions such as 2025.09.01, which are compared only with a pin written that way).
enum class VersionReading : std::uint8_t { Strict, ByNumbers };

// The candidates that parse once completed to three parts, in input order. A leading "v" is not
// accepted here: a source that publishes one strips it in its reader.
std::vector<core::SemVer> parse_version_list(const std::vector<std::string>& candidates,
                                             VersionReading reading = VersionReading::Strict);

// Removes every version equal to its predecessor; `versions` must be sorted.
void dedup_versions(std::vector<core::SemVer>& versions);

// Leading "v" characters removed, completed to three parts, parsed strictly.
std::optional<core::SemVer> parse_padded_semver(std::string_view text);

// The number of parts that splitting at every "." gives; empty parts count.
std::size_t count_dot_components(std::string_view text);

// The first `count` "."-separated parts of the numeric core ("22.11.0" to 1 part is "22", a build
// part going with the cut); the whole text when the core has no more parts, or when the text is a
// pre-release ("4.6.0-rc.1" stays whole).
std::string truncate_version_components(std::string_view text, std::size_t count);

// The text a toolchain pin other than Gradle is written as for a published version: cut to the
// pin's own number of parts, and without the build part when the pin has none ("21.0.5+11" for a
// pin 17.0.2 is 21.0.5, for a pin 17 it is 21).
std::string pin_version_text(std::string_view published, std::string_view pin);

// The first candidate that reads as the same version as `text`, else `text` itself (always so for
// a `text` that is no version). So a list holding 8.10 gives back 8.10 for 8.10.0.
std::string published_spelling(const std::vector<std::string>& candidates, std::string text,
                               VersionReading reading = VersionReading::Strict);

// The level rule over ascending, distinct versions; the canonical text of the version found.
std::optional<std::string> select_for_target_level(const std::optional<core::SemVer>& current,
                                                   const std::vector<core::SemVer>& versions,
                                                   core::TargetLevel level,
                                                   const std::optional<std::string>& fallback_latest,
                                                   const std::optional<std::string>& fallback_unparsed);

// {latest, selected} from the published texts; RegistryLookup {"metadata", "no supported published
// versions"} when none parses, which includes a list whose every text that reads has leading zeros
// the pin does not have. A `current` written with leading zeros reads them by their numbers.
// `date_latest` is the version the source marks as published last; it answers the level "newest", as
// published, when present and a version.
[[nodiscard]] std::expected<ecosystems::VersionLookup, core::CoreError> select_tool_version(
    const std::vector<std::string>& candidates, std::string_view current, core::TargetLevel level,
    const std::optional<std::string>& date_latest);

// {latest, selected} among the versions of a Maven repository's metadata, ordered as Maven orders
// them and answered as the metadata lists them. Only versions of the current version's flavour take
// part (33.6.0-jre moves to 33.7.0-jre, never to 33.7.0-android), a leading "v" is a spelling
// (v0.26.0 and 0.27.0 are compared by their numbers), and a calendar version written with leading
// zeros is taken only for a pin written that way. RegistryLookup {package, "no supported published
// versions"} when no listed text reads as a version.
[[nodiscard]] std::expected<ecosystems::VersionLookup, core::CoreError> select_maven_version(
    const std::vector<std::string>& candidates, std::string_view current, core::TargetLevel level,
    const std::string& package);

// A published candidate of a coupled tool kept for the compatibility search when it lies between
// the pin (`lower`) and the selected version (`upper`) within the level; a toolchain pin other
// than Gradle is compared at the pin's own precision. Pre-releases are never kept.
std::optional<std::pair<core::SemVer, std::string>> normalize_tool_version(
    std::string candidate, const gradle::GradleDeclaration& coupled, const core::SemVer& lower,
    const core::SemVer& upper, core::TargetLevel level);

}  // namespace quillrake::tools
