#include "tools/tool_version_choice.hpp"

#include <algorithm>
#include <memory>

#include "core/ascii.hpp"
#include "core/maven_version.hpp"
#include "core/versions.hpp"

namespace quillrake::tools {

namespace {

using core::CoreError;
using core::SemVer;
using core::strip_leading_v;
using core::TargetLevel;
using ecosystems::VersionLookup;

std::optional<SemVer> parse_padded(std::string_view text) {
  auto v = core::parse_semver(core::pad_to_three(text));
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<SemVer> parse_as(std::string_view text, VersionReading reading) {
  return reading == VersionReading::ByNumbers ? core::parse_numbered_version(text) : parse_padded(text);
}

// Leading zeros are read as numbers only for a pin written with them. For any other pin a published
// text with leading zeros is no version: a stray stamp such as a date would otherwise outrank every
// real release.
VersionReading reading_for(std::string_view current) {
  std::string_view pin = strip_leading_v(current);
  if (!parse_padded(pin) && core::parse_numbered_version(pin)) return VersionReading::ByNumbers;
  return VersionReading::Strict;
}

}  // namespace

std::vector<SemVer> parse_version_list(const std::vector<std::string>& candidates, VersionReading reading) {
  std::vector<SemVer> out;
  out.reserve(candidates.size());
  for (const auto& c : candidates) {
    if (auto v = parse_as(c, reading)) out.push_back(std::move(*v));
  }
  return out;
}

void dedup_versions(std::vector<SemVer>& versions) {
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
}

std::optional<SemVer> parse_padded_semver(std::string_view text) {
  return parse_padded(strip_leading_v(text));
}

std::size_t count_dot_components(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '.')) + 1;
}

std::string truncate_version_components(std::string_view text, std::size_t count) {
  // Only the numeric core is shortened: a pin of fewer parts names a release line, while a
  // pre-release or a build part cut in the middle would name a version nobody published.
  auto [numeric, rest] = core::split_numeric_prefix(text);
  if (count_dot_components(numeric) <= count) return std::string(text);
  if (!rest.empty() && !rest.starts_with('+')) return std::string(text);
  std::size_t end = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t dot = numeric.find('.', end);
    if (i + 1 == count) return std::string(numeric.substr(0, dot));
    end = dot + 1;
  }
  // A count of zero keeps nothing.
  return {};
}

std::string pin_version_text(std::string_view published, std::string_view pin) {
  const std::string_view own = strip_leading_v(pin);
  std::string cut = truncate_version_components(published, count_dot_components(own));
  // A build part ("+11.0.LTS") names one build of a release; a pin without one names the release.
  if (own.find('+') == std::string_view::npos) cut.resize(std::min(cut.find('+'), cut.size()));
  return cut;
}

std::string published_spelling(const std::vector<std::string>& candidates, std::string text,
                               VersionReading reading) {
  auto wanted = core::parse_semver(text);
  // A text that is no version has no other spelling; matching it to whichever candidate fails to
  // parse as well would put an unrelated entry in its place.
  if (!wanted) return text;
  for (const auto& c : candidates) {
    auto v = parse_as(c, reading);
    if (v && *v == *wanted) return c;
  }
  return text;
}

namespace {

// The level rule over ascending, distinct entries of any version grammar: `version_of` gives an
// entry's version, `text_of` the text it answers with, and `same_numbers(a, b, n)` whether two
// versions agree in their first n numbers.
template <class Entry, class Version, class VersionOf, class TextOf, class SameNumbers>
std::optional<std::string> select_level(const std::optional<Version>& current,
                                        const std::vector<Entry>& versions, TargetLevel level,
                                        const std::optional<std::string>& fallback_latest,
                                        const std::optional<std::string>& fallback_unparsed,
                                        VersionOf version_of, TextOf text_of, SameNumbers same_numbers) {
  if (versions.empty()) return fallback_latest;
  auto scan = [&](auto keep) -> std::optional<std::string> {
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      if (keep(version_of(*it))) return text_of(*it);
    }
    return std::nullopt;
  };
  if (!current) {
    switch (level) {
      case TargetLevel::Patch:
      case TargetLevel::Minor:
        return fallback_unparsed;
      case TargetLevel::Latest:
        return fallback_latest;
      case TargetLevel::Newest:
      case TargetLevel::Greatest:
        return text_of(versions.back());
    }
    return std::nullopt;
  }
  const Version& c = *current;
  switch (level) {
    case TargetLevel::Patch:
      return scan([&](const Version& v) {
        return same_numbers(v, c, 2) && (!v.is_prerelease() || (c.is_prerelease() && same_numbers(v, c, 3)));
      });
    case TargetLevel::Minor:
      return scan([&](const Version& v) {
        return same_numbers(v, c, 1) && (!v.is_prerelease() || (c.is_prerelease() && same_numbers(v, c, 3)));
      });
    case TargetLevel::Latest:
      if (!c.is_prerelease()) return fallback_latest;
      return scan([&](const Version& v) { return !v.is_prerelease() || same_numbers(v, c, 3); });
    case TargetLevel::Newest:
    case TargetLevel::Greatest:
      return text_of(versions.back());
  }
  return std::nullopt;
}

// The text of the greatest entry that is no pre-release.
template <class Entry, class VersionOf, class TextOf>
std::optional<std::string> latest_release(const std::vector<Entry>& versions, VersionOf version_of,
                                          TextOf text_of) {
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if (!version_of(*it).is_prerelease()) return text_of(*it);
  }
  return std::nullopt;
}

const SemVer& semver_of(const SemVer& v) {
  return v;
}

std::string semver_text(const SemVer& v) {
  return v.to_string();
}

bool same_semver_numbers(const SemVer& a, const SemVer& b, std::size_t count) {
  return a.major == b.major && (count < 2 || a.minor == b.minor) && (count < 3 || a.patch == b.patch);
}

}  // namespace

std::optional<std::string> select_for_target_level(const std::optional<SemVer>& current,
                                                   const std::vector<SemVer>& versions, TargetLevel level,
                                                   const std::optional<std::string>& fallback_latest,
                                                   const std::optional<std::string>& fallback_unparsed) {
  return select_level(current, versions, level, fallback_latest, fallback_unparsed, semver_of, semver_text,
                      same_semver_numbers);
}

std::expected<VersionLookup, CoreError> select_tool_version(const std::vector<std::string>& candidates,
                                                            std::string_view current, TargetLevel level,
                                                            const std::optional<std::string>& date_latest) {
  const VersionReading reading = reading_for(current);
  std::vector<SemVer> versions = parse_version_list(candidates, reading);
  std::sort(versions.begin(), versions.end());
  dedup_versions(versions);
  if (versions.empty())
    return std::unexpected(CoreError::registry_lookup("metadata", "no supported published versions"));

  std::optional<std::string> latest = latest_release(versions, semver_of, semver_text);
  if (latest) latest = published_spelling(candidates, std::move(*latest), reading);
  // The entry published last answers "newest" as published, and only when it is a version: a
  // rolling release such as Bun's "canary" is newest by date but no pin. Without one, "newest"
  // takes the greatest version like "greatest".
  if (level == TargetLevel::Newest && date_latest && parse_padded(*date_latest))
    return VersionLookup{std::move(latest), *date_latest};
  std::optional<std::string> selected = select_for_target_level(parse_as(strip_leading_v(current), reading),
                                                                versions, level, latest, std::nullopt);
  if (selected) selected = published_spelling(candidates, std::move(*selected), reading);
  return VersionLookup{std::move(latest), std::move(selected)};
}

namespace {

struct ListedMavenVersion {
  core::MavenVersion version;
  const std::string* text;
};

bool same_leading_numbers(const core::MavenVersion& a, const core::MavenVersion& b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (a.number(i) != b.number(i)) return false;
  return true;
}

}  // namespace

std::expected<VersionLookup, CoreError> select_maven_version(const std::vector<std::string>& candidates,
                                                             std::string_view current, TargetLevel level,
                                                             const std::string& package) {
  const std::string_view pin = strip_leading_v(current);
  const bool pin_has_v = pin.size() != current.size();
  const std::optional<core::MavenVersion> now = core::MavenVersion::parse(pin);
  // An artifact dated rather than numbered (commons-io's 20030203.000550, commons-collections'
  // 20040616, early uploads to Maven Central) outranks every release in Maven's order: it is offered
  // only to a pin that is dated itself.
  const bool dated = now && now->starts_with_date();
  const std::string flavour = now ? now->flavour() : std::string();
  bool any = false;
  std::vector<ListedMavenVersion> listed;
  for (const std::string& text : candidates) {
    auto v = core::MavenVersion::parse(strip_leading_v(text));
    if (!v || (v->starts_with_date() && !dated)) continue;
    any = true;
    if (v->flavour() == flavour) listed.push_back({std::move(*v), &text});
  }
  if (!any) return std::unexpected(CoreError::registry_lookup(package, "no supported published versions"));

  // Ascending; of versions Maven holds equal (1.0 and 1.0.0, v2.0 and 2.0) the one spelled like the
  // pin stays, else the one listed first.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.version < b.version; });
  std::vector<ListedMavenVersion> versions;
  for (auto& l : listed) {
    if (!versions.empty() && versions.back().version == l.version) {
      const bool v_spelled = l.text->starts_with('v');
      if (v_spelled == pin_has_v && versions.back().text->starts_with('v') != pin_has_v)
        versions.back().text = l.text;
      continue;
    }
    versions.push_back(std::move(l));
  }

  auto version_of = [](const ListedMavenVersion& l) -> const core::MavenVersion& { return l.version; };
  auto text_of = [](const ListedMavenVersion& l) { return *l.text; };
  std::optional<std::string> latest = latest_release(versions, version_of, text_of);
  std::optional<std::string> selected =
      select_level(now, versions, level, latest, std::nullopt, version_of, text_of, same_leading_numbers);
  return VersionLookup{
      .latest = std::move(latest),
      .selected = std::move(selected),
      .listed = std::make_shared<const ecosystems::ListedTexts>(candidates.begin(), candidates.end())};
}

std::optional<std::pair<SemVer, std::string>> normalize_tool_version(std::string candidate,
                                                                     const gradle::GradleDeclaration& coupled,
                                                                     const SemVer& lower, const SemVer& upper,
                                                                     TargetLevel level) {
  std::optional<SemVer> full = parse_padded_semver(candidate);
  if (!full || full->is_prerelease()) return std::nullopt;
  std::optional<SemVer> compared = full;
  const auto& d = coupled.declaration;
  if (d.section == core::DependencySection::Toolchain && d.name != "gradle") {
    // Compared as it would be written, so that the selected release itself stays a candidate.
    compared = parse_padded_semver(pin_version_text(candidate, d.current));
    if (!compared) return std::nullopt;
  }
  if (*full < lower || *compared > upper) return std::nullopt;
  if (level == TargetLevel::Patch && (full->major != lower.major || full->minor != lower.minor))
    return std::nullopt;
  if (level == TargetLevel::Minor && full->major != lower.major) return std::nullopt;
  return std::pair{std::move(*full), std::move(candidate)};
}

}  // namespace quillrake::tools
