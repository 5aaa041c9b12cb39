#include "ecosystems/pypi/pypi_client.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/versions.hpp"
#include "ecosystems/registry.hpp"

namespace quillrake::pypi {

namespace log = core::log;
using core::CoreError;
using core::debug_optional;
using core::is_ascii_alnum;
using core::Pep440Version;
using core::TargetLevel;
using ecosystems::kPypiRegistryTarget;
using ecosystems::PyPiFile;
using ecosystems::VersionLookup;

namespace {

// The fast path for "latest": the registry's own latest is the answer, unless the current version is
// a pre-release, whose own line of pre-releases the common rule may still prefer.
bool takes_fast_path(std::string_view current, TargetLevel level) {
  return level == TargetLevel::Latest && !core::is_pep440_prerelease(current);
}

// info.version as it may be offered for writing into a requirement: unchanged when it is a PEP 440
// version written with version characters only, in canonical form when it reads as one only after
// blanks or a "v" are dropped, and nothing otherwise. The text is the registry's: a ";" or "," in it
// would otherwise add environment markers or clauses to the user's requirement.
std::optional<std::string> offerable_version(std::string_view text) {
  auto version = core::parse_pep440(text);
  if (!version) return std::nullopt;
  bool plain = !text.empty() && core::is_digit(text.front()) && std::ranges::all_of(text, [](char c) {
    return is_ascii_alnum(c) || c == '.' || c == '!' || c == '+' || c == '-' || c == '_';
  });
  return plain ? std::string(text) : version->to_string();
}

std::string project_document_path(std::string_view name) {
  return pypi_url_name(name) + "/json";
}

constexpr ecosystems::RegistryNaming kProjectNaming{
    "Python project name",
    "only ASCII letters, digits, `-`, `_` and `.`, beginning and ending with a letter or digit",
    is_valid_project_name, project_document_path};

}  // namespace

bool is_valid_project_name(std::string_view name) {
  if (name.empty() || !is_ascii_alnum(name.front()) || !is_ascii_alnum(name.back())) return false;
  return std::ranges::all_of(name,
                             [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.'; });
}

std::string pypi_url_name(std::string_view name) {
  std::string out = core::unicode_lower(name);
  std::ranges::replace(out, '_', '-');
  return out;
}

bool has_unyanked_file(const std::vector<PyPiFile>& files) {
  return std::ranges::any_of(files, [](const PyPiFile& f) { return !f.yanked; });
}

std::vector<Pep440Version> collect_pypi_release_versions(const PypiReleases& releases) {
  std::vector<Pep440Version> out;
  out.reserve(releases.size());
  for (const auto& [key, files] : releases) {
    if (!has_unyanked_file(files)) continue;
    if (auto version = core::parse_pep440(key)) out.push_back(std::move(*version));
  }
  return out;
}

std::optional<TimedRelease> release_upload_time(std::string_view key, const std::vector<PyPiFile>& files) {
  if (!has_unyanked_file(files)) return std::nullopt;
  auto version = core::parse_pep440(key);
  if (!version) return std::nullopt;
  TimedRelease release{.version = std::move(*version), .upload_time = {}};
  for (const PyPiFile& file : files)
    release.upload_time = std::max(release.upload_time, file.upload_time_iso_8601);
  return release;
}

std::optional<TimedRelease> fold_newest_release(const PypiReleases& releases,
                                                std::optional<TimedRelease> kept) {
  for (const auto& [key, files] : releases) {
    std::optional<TimedRelease> release = release_upload_time(key, files);
    if (!release) continue;
    if (!kept || kept->upload_time <= release->upload_time) kept = std::move(release);
  }
  return kept;
}

namespace {

// What "latest" offers: info.version only when it is a release that counts (PyPI keeps naming a
// release after its files were yanked, and a document may name one it does not list); otherwise the
// highest release that counts, a final one before any pre-release, as PyPI itself would choose.
// `candidates` are sorted.
std::optional<std::string> registry_latest(const ecosystems::PyPiResponse& response,
                                           std::span<const Pep440Version> candidates) {
  std::optional<std::string> offered = offerable_version(response.info.version);
  if (offered) {
    auto stated = core::parse_pep440(*offered);
    if (std::ranges::find(candidates, *stated) != candidates.end()) return offered;
  }
  if (candidates.empty()) return std::nullopt;
  auto stable = std::ranges::find_if(candidates.rbegin(), candidates.rend(),
                                     [](const Pep440Version& v) { return !v.is_prerelease(); });
  return (stable != candidates.rend() ? *stable : candidates.back()).to_string();
}

}  // namespace

VersionLookup choose_pypi_versions(const ecosystems::PyPiResponse& response, std::string_view current,
                                   TargetLevel level, core::RequirementGrammar grammar) {
  VersionLookup lookup{.latest = response.info.version, .selected = std::nullopt};
  std::vector<Pep440Version> candidates;
  if (level == TargetLevel::Newest) {
    if (auto newest = fold_newest_release(response.releases)) lookup.selected = newest->version.to_string();
  } else {
    candidates = collect_pypi_release_versions(response.releases);
    // Stable, so that equal versions such as 1.0 and 1.0.0 keep a repeatable order.
    std::ranges::stable_sort(candidates,
                             [](const Pep440Version& a, const Pep440Version& b) { return a < b; });
    const std::optional<std::string> latest = registry_latest(response, candidates);
    if (takes_fast_path(current, level)) {
      lookup.selected = latest;
    } else {
      std::optional<std::string_view> fallback;
      if (latest) fallback = *latest;
      lookup.selected = core::select_target_version_pep440(current, candidates, level, fallback, grammar);
    }
  }
  if (lookup.selected && core::lies_below_requirement(current, *lookup.selected, grammar)) {
    // "newest" lists nothing; only this rare case needs the list.
    if (level == TargetLevel::Newest) candidates = collect_pypi_release_versions(response.releases);
    lookup.admits_no_release = core::admits_none_of(current, candidates, grammar);
  }
  return lookup;
}

PypiClient new_pypi_client(std::string_view base, core::MetadataClient metadata) {
  return PypiClient(base, std::move(metadata));
}

core::async::Task<PypiLookupResult> lookup_pypi_versions(PypiClient client,
                                                         ecosystems::DependencyDeclaration declaration,
                                                         TargetLevel level) {
  auto lookup = lookup_pypi_versions(std::move(client), &declaration, level);
  co_return co_await lookup;
}

core::async::Task<PypiLookupResult> lookup_pypi_versions(PypiClient client,
                                                         const ecosystems::DependencyDeclaration* read,
                                                         TargetLevel level) {
  const ecosystems::DependencyDeclaration& declaration = *read;
  auto log_request = [&](const std::string& url) {
    QR_LOG(kPypiRegistryTarget, Debug, "fetching PyPI package info", log::text("package", declaration.name),
           log::text("url", url));
  };
  core::HeaderList headers;
  std::expected<core::SharedRecord<ecosystems::PyPiResponse>, CoreError> record =
      co_await ecosystems::fetch_registry_record<ecosystems::parse_pypi_response>(
          client, kProjectNaming, declaration.name, declaration.name, std::move(headers), log_request);
  if (!record) co_return std::unexpected(std::move(record.error()));
  const ecosystems::PyPiResponse& response = **record;

  // The test reads the whole requirement: only a trace needs it here.
  if (log::enabled(kPypiRegistryTarget, log::Level::Trace) && takes_fast_path(declaration.current, level)) {
    QR_LOG(kPypiRegistryTarget, Trace, "fast path: using PyPI info.version directly",
           log::text("package", declaration.name), log::text("latest", response.info.version));
  }
  VersionLookup lookup =
      choose_pypi_versions(response, declaration.current, level,
                           declaration.requirement_grammar.value_or(core::RequirementGrammar::Pep440));
  QR_LOG(kPypiRegistryTarget, Debug, "resolved PyPI version", log::text("package", declaration.name),
         log::text("current", declaration.current), log::raw("selected", debug_optional(lookup.selected)),
         log::display("target", core::display_target_level(level)));
  co_return lookup;
}

}  // namespace quillrake::pypi
