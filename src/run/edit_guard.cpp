#include "run/edit_guard.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "core/ascii.hpp"
#include "core/maven_version.hpp"
#include "core/pep440.hpp"
#include "core/requirement_syntax.hpp"
#include "core/semver.hpp"
#include "core/text.hpp"
#include "core/versions.hpp"
#include "ecosystems/docker/image_reference.hpp"
#include "gradle/project_model.hpp"
#include "run/decision.hpp"
#include "tools/plan_tool_updates.hpp"

namespace quillrake::run {

namespace {

using core::DependencySection;
using core::RequirementGrammar;
using ecosystems::DependencyDeclaration;
using ecosystems::VersionPatch;

// Characters that continue a version once its first digit is read, in any of the grammars
// ("1.0.0-rc.1+build", "1!2.0.post1", "v4", "3.12-slim").
bool is_version_char(char c) {
  return core::is_ascii_alnum(c) || std::string_view(".-+_*!").find(c) != std::string_view::npos;
}

// A text taken apart into its versions and what stands around them: every maximal run of version
// characters that holds a digit is a version (its letters before the first digit, the "v" of
// "=v1.2", stay with the frame); the frame is everything else, with one mark where each version
// stood. Two texts with the same frame have the same operators, separators and words.
struct Shape {
  std::string frame;
  std::vector<std::string_view> versions;
};

Shape shape_of(std::string_view text) {
  Shape s;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_version_char(text[i])) {
      s.frame += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_version_char(text[end])) ++end;
    std::string_view run = text.substr(i, end - i);
    std::size_t digit = 0;
    while (digit < run.size() && !core::is_digit(run[digit])) ++digit;
    if (digit == run.size()) {
      s.frame += run;
    } else {
      s.frame += run.substr(0, digit);
      s.frame += '\x01';
      s.versions.push_back(run.substr(digit));
    }
    i = end;
  }
  return s;
}

bool is_package_section(DependencySection section) {
  return static_cast<int>(section) <= static_cast<int>(DependencySection::ProjectDependencies);
}

std::string_view cut_at_plus(std::string_view text) {
  return text.substr(0, text.find('+'));
}

std::string in_backticks(std::string_view text) {
  return "`" + core::shown_text(text) + "`";
}

std::string_view grammar_name(RequirementGrammar grammar) {
  switch (grammar) {
    case RequirementGrammar::Npm:
      return "an npm range";
    case RequirementGrammar::Cargo:
      return "a Cargo requirement";
    case RequirementGrammar::Pep440:
      return "a PEP 440 specifier";
    case RequirementGrammar::Poetry:
      return "a Poetry constraint";
  }
  return "a requirement";
}

// Operators whose meaning does not hang on how many parts the version has: a bound or a pin
// compares whole versions (">=1.4.0.0" and ">=1.5" differ only in where they start).
bool compares_whole_versions(std::string_view op, RequirementGrammar grammar) {
  static constexpr std::array<std::string_view, 7> kWhole = {">=", ">", "<=", "<", "==", "===", "!="};
  if (std::find(kWhole.begin(), kWhole.end(), op) != kWhole.end()) return true;
  // Poetry pins a bare version, and one after "=", as "==" does.
  return grammar == RequirementGrammar::Poetry && (op.empty() || op == "=");
}

// Whether a version of the grammar is a pre-release (or a development release).
bool is_grammar_prerelease(std::string_view version, RequirementGrammar grammar) {
  if (core::reads_pep440_versions(grammar)) return core::is_pep440_prerelease(version);
  auto v = core::parse_npm_version(core::pad_to_three(version));
  if (v) return v->is_prerelease();
  // Not a whole version ("1.2.x"): a "-" after the numbers starts a pre-release in both grammars.
  std::string_view rest = core::split_numeric_prefix(version).second;
  return rest.starts_with('-');
}

// A word that marks a build before its release, wherever versions are not of one grammar (tags,
// Maven versions, tool pins): "rc1", "-beta", "-eap123", "M2", "8.6-rc-1", "dev1340".
bool has_prerelease_word(std::string_view text) {
  static constexpr std::array<std::string_view, 16> kWords = {
      "alpha", "beta",    "rc",        "cr",     "pre", "preview", "dev",   "snapshot",
      "eap",   "nightly", "milestone", "canary", "ea",  "next",    "build", "experimental"};
  // Build metadata ("+11", "+sha512.3a1f") says nothing of the release.
  std::string_view rest = core::split_numeric_prefix(cut_at_plus(core::strip_leading_v(text))).second;
  std::size_t i = 0;
  while (i < rest.size()) {
    if (!core::is_ascii_alpha(rest[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < rest.size() && core::is_ascii_alpha(rest[end])) ++end;
    std::string word = core::ascii_lower(rest.substr(i, end - i));
    const bool digit_follows = end < rest.size() && core::is_digit(rest[end]);
    const bool digit_before = i > 0 && core::is_digit(rest[i - 1]);
    if (std::find(kWords.begin(), kWords.end(), word) != kWords.end()) return true;
    // A single a, b or m glued to digits: "1.0a1", "2.0.0-M1", "3.13.0b2".
    if (word.size() == 1 && (word == "a" || word == "b" || word == "m") && digit_follows &&
        (i == 0 || digit_before || rest[i - 1] == '-' || rest[i - 1] == '.'))
      return true;
    i = end;
  }
  return false;
}

bool levels_keep_stable(core::TargetLevel level) {
  return level == core::TargetLevel::Patch || level == core::TargetLevel::Minor ||
         level == core::TargetLevel::Latest;
}

// The checks of a requirement in a package manifest (package.json, Cargo.toml, pyproject.toml).
std::optional<std::string> package_refusal(const GuardedEdit& e) {
  const DependencyDeclaration& d = e.declaration;
  const std::string_view text = core::trim(e.new_text);
  if (!core::is_readable_requirement(e.new_text, e.grammar))
    return "the new text " + in_backticks(e.new_text) + " does not read as " +
           std::string(grammar_name(e.grammar));
  if (core::requirement_admits(text, e.selected, e.grammar) != true)
    return "the new text " + in_backticks(e.new_text) + " does not admit " + core::shown_text(e.selected);
  const Shape before = shape_of(d.current);
  const Shape after = shape_of(e.new_text);
  if (before.versions.size() != 1 || after.versions.size() != 1)
    return "the requirement " + in_backticks(d.current) + " holds more than one version";
  if (before.frame != after.frame)
    return "the new text " + in_backticks(e.new_text) + " changes the operators of " +
           in_backticks(d.current);
  const std::string_view old_version = before.versions.front();
  const std::string_view new_version = after.versions.front();
  const std::size_t old_parts = core::count_version_components(old_version);
  const std::size_t new_parts = core::count_version_components(new_version);
  if (old_parts != new_parts) {
    const std::string_view frame = before.frame;
    const std::string_view op = requirement_operator(frame.substr(0, frame.find('\x01')));
    // The whole selection, where it has fewer parts than the old text (">=1.4.0.0" to ">=1.5.0") and
    // the operator compares whole versions; a path dependency follows its crate, whatever the parts.
    const bool whole_selection =
        new_version == cut_at_plus(e.selected) &&
        (d.path_version.has_value() || (new_parts < old_parts && compares_whole_versions(op, e.grammar)));
    // A PEP 440 version cut to the old number of parts would lie below the old one ("1.2.post1"
    // moves to "1.2.5", not "1.2"), so more of the selection is written.
    bool kept_floor = false;
    if (core::reads_pep440_versions(e.grammar) && new_parts > old_parts &&
        std::string_view(e.selected).starts_with(new_version)) {
      auto now = core::parse_pep440(old_version);
      std::string_view numeric = core::split_numeric_prefix(e.selected).first;
      std::size_t cut = 0, dots = 0;
      while (cut < numeric.size() && !(numeric[cut] == '.' && ++dots == old_parts)) ++cut;
      auto short_cut = core::parse_pep440(numeric.substr(0, cut));
      kept_floor = now && short_cut && *short_cut < *now;
    }
    if (!whole_selection && !kept_floor)
      return "the new text " + in_backticks(e.new_text) + " has " + std::to_string(new_parts) +
             " version parts where " + in_backticks(d.current) + " has " + std::to_string(old_parts);
  }
  if (!d.path_version && levels_keep_stable(e.level) && !is_grammar_prerelease(old_version, e.grammar) &&
      is_grammar_prerelease(new_version, e.grammar))
    return "the new text " + in_backticks(e.new_text) + " turns a stable requirement into a pre-release";
  return std::nullopt;
}

// Whether the new text reads as the current text's kind of declaration reads.
bool reads_as_its_kind(const GuardedEdit& e) {
  const DependencyDeclaration& d = e.declaration;
  switch (d.section) {
    case DependencySection::Image: {
      // A tag as registries define it: a word character, then up to 127 of them, "." and "-".
      const std::string_view tag = e.new_text;
      auto word = [](char c) { return core::is_ascii_alnum(c) || c == '_'; };
      if (tag.empty() || tag.size() > 128 || !word(tag.front()) ||
          !std::all_of(tag.begin(), tag.end(), [&](char c) { return word(c) || c == '.' || c == '-'; }))
        return false;
      std::string token = d.name + ":" + std::string(tag);
      auto occurrence = docker::image_tag_declaration(token, 0);
      return occurrence && occurrence->tag == tag;
    }
    case DependencySection::Uses:
      return core::is_version_like(e.new_text) &&
             core::parse_npm_version(core::pad_to_three(core::skip_to_first_digit(e.new_text))).has_value();
    case DependencySection::Maven:
    case DependencySection::Plugins:
      return core::MavenVersion::parse(core::strip_leading_v(e.new_text)).has_value();
    default:
      return std::all_of(e.new_text.begin(), e.new_text.end(), [](char c) { return c > ' ' && c < 0x7f; }) &&
             core::is_version_like(core::skip_to_first_digit(e.new_text));
  }
}

bool is_tag_prerelease(const GuardedEdit& e, std::string_view text) {
  if (has_prerelease_word(text)) return true;
  if (core::is_maven_section(e.declaration.section)) {
    auto v = core::MavenVersion::parse(core::strip_leading_v(text));
    return v && v->is_prerelease();
  }
  if (e.declaration.section == DependencySection::Uses) {
    auto v = core::parse_npm_version(core::pad_to_three(core::skip_to_first_digit(text)));
    return v && v->is_prerelease();
  }
  return false;
}

// The checks of a tag, a Maven version or a tool pin: texts that are written as a source lists
// them (or cut from such a text, for a tool pin), not ranges of a grammar.
std::optional<std::string> written_refusal(const GuardedEdit& e) {
  const DependencyDeclaration& d = e.declaration;
  if (!reads_as_its_kind(e))
    return "the new text " + in_backticks(e.new_text) + " does not read as " +
           std::string(d.section == DependencySection::Image  ? "an image tag"
                       : d.section == DependencySection::Uses ? "an action ref"
                       : core::is_maven_section(d.section)    ? "a Maven version"
                                                              : "a version");
  // An image tag and a Maven version are written whole as listed; a ref or a pin keeps what stands
  // around its version ("v" in "v4", "temurin-" in "temurin-21.0.2").
  const bool whole = d.section == DependencySection::Image || core::is_maven_section(d.section);
  if (whole) {
    if (e.new_text != e.selected)
      return "the new text " + in_backticks(e.new_text) + " is not the selected " +
             core::shown_text(e.selected);
  } else {
    const Shape before = shape_of(d.current);
    const Shape after = shape_of(e.new_text);
    if (before.versions.size() != 1 || after.versions.size() != 1 || before.frame != after.frame)
      return "the new text " + in_backticks(e.new_text) + " changes what stands around the version of " +
             in_backticks(d.current);
    if (after.versions.front() != e.selected)
      return "the new text " + in_backticks(e.new_text) + " is not the selected " +
             core::shown_text(e.selected);
  }
  if (e.listed != nullptr && (whole || d.section == DependencySection::Uses) &&
      !e.listed->contains(e.new_text))
    return "the new text " + in_backticks(e.new_text) + " names no " +
           (d.section == DependencySection::Maven || d.section == DependencySection::Plugins
                ? "version the repository lists"
                : "tag the registry lists");
  if (levels_keep_stable(e.level) && !is_tag_prerelease(e, d.current) && is_tag_prerelease(e, e.new_text))
    return "the new text " + in_backticks(e.new_text) + " turns a stable pin into a pre-release";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> edit_refusal(const GuardedEdit& edit) {
  if (is_package_section(edit.declaration.section)) return package_refusal(edit);
  return written_refusal(edit);
}

namespace {

core::RequirementGrammar manifest_grammar(core::ManifestKind kind) {
  if (kind == core::ManifestKind::PyprojectToml) return RequirementGrammar::Pep440;
  if (kind == core::ManifestKind::CargoToml) return RequirementGrammar::Cargo;
  return RequirementGrammar::Npm;
}

// Each declaration's lookup outcome (the first one for it), by declaration index.
std::vector<const LookupOutcome*> outcomes_by_declaration(std::span<const LookupOutcome> outcomes,
                                                          std::size_t declarations) {
  std::vector<const LookupOutcome*> at(declarations, nullptr);
  for (const auto& o : outcomes)
    if (o.index < at.size() && at[o.index] == nullptr) at[o.index] = &o;
  return at;
}

// Why the edit of declaration `k` may not be made; nothing when it may.
std::optional<std::string> refusal_of(const LoadedManifest& m, std::size_t mi, std::size_t k,
                                      const VersionPatch& p, const LookupOutcome* outcome,
                                      core::TargetLevel level, const SelectionOverrides& overrides) {
  const DependencyDeclaration& d = m.declarations[k];
  const ecosystems::ListedTexts* listed = nullptr;
  std::string_view selected;
  if (auto o = overrides.find({mi, k}); o != overrides.end()) {
    selected = o->second;
  } else {
    // An edit nobody looked up a version for: nothing to hold it to but its own text.
    if (outcome == nullptr || !outcome->result || !outcome->result->selected) return std::nullopt;
    selected = *outcome->result->selected;
    listed = outcome->result->listed.get();
  }
  return edit_refusal({.declaration = d,
                       .new_text = p.new_version,
                       .selected = selected,
                       .listed = listed,
                       .grammar = d.requirement_grammar.value_or(manifest_grammar(m.file.kind)),
                       .level = level});
}

}  // namespace

RefusedEdits guard_planned_edits(
    std::span<const LoadedManifest> manifests,
    std::span<const std::optional<std::vector<LookupOutcome>>> slots,
    std::map<std::filesystem::path, std::vector<VersionPatch>, core::PathLess>& plan, core::TargetLevel level,
    const SelectionOverrides& overrides) {
  RefusedEdits refused;
  for (std::size_t mi = 0; mi < manifests.size(); ++mi) {
    const LoadedManifest& m = manifests[mi];
    auto entry = plan.find(m.file.path);
    if (entry == plan.end() || entry->second.empty()) continue;
    std::span<const LookupOutcome> outcomes;
    if (mi < slots.size() && slots[mi]) outcomes = *slots[mi];
    const std::vector<const LookupOutcome*> outcome_at =
        outcomes_by_declaration(outcomes, m.declarations.size());
    // The declarations of each edit: identical declarations share one edit, which must pass for each.
    using Group = std::vector<std::size_t>;
    std::map<ecosystems::DeclarationKey, Group> of_key;
    for (std::size_t k = 0; k < m.declarations.size(); ++k)
      of_key[ecosystems::declaration_key(m.declarations[k])].push_back(k);
    std::vector<RefusedEdit> out;
    std::set<gradle::ByteRange> refused_spans;
    std::vector<const gradle::GradleDeclaration*> sources;
    if (m.project_scan)
      sources = tools::source_declarations(
          tools::ManifestEntry{m.display_path, m.declarations, m.project_scan.get()});
    // A declaration written many times has an edit at each site, all alike: its group is checked once
    // for each new text, not once for each site.
    std::map<std::pair<const Group*, std::string>, std::optional<std::string>> group_verdicts;
    auto group_refusal = [&](const Group& group, const VersionPatch& p) -> std::optional<std::string> {
      for (std::size_t k : group) {
        auto reason = refusal_of(m, mi, k, p, outcome_at[k], level, overrides);
        if (!reason) continue;
        if (k < sources.size() && sources[k] != nullptr && sources[k]->span)
          refused_spans.insert(*sources[k]->span);
        return reason;
      }
      return std::nullopt;
    };
    std::erase_if(entry->second, [&](const VersionPatch& p) {
      auto found = of_key.find(ecosystems::declaration_key(p));
      if (found == of_key.end()) return false;
      std::optional<std::string> reason;
      if (found->second.size() == 1) {
        reason = group_refusal(found->second, p);
      } else {
        auto [verdict, first] = group_verdicts.try_emplace({&found->second, p.new_version});
        if (first) verdict->second = group_refusal(found->second, p);
        reason = verdict->second;
      }
      if (!reason) return false;
      out.push_back({p, std::move(*reason)});
      return true;
    });
    // A version text that several declarations share is written for all of them or for none.
    if (!refused_spans.empty()) {
      std::map<const Group*, bool> shares_refused;
      auto group_shares = [&](const Group& group) {
        auto [known, first] = shares_refused.try_emplace(&group, false);
        if (first) {
          known->second = std::any_of(group.begin(), group.end(), [&](std::size_t k) {
            return k < sources.size() && sources[k] != nullptr && sources[k]->span &&
                   refused_spans.contains(*sources[k]->span);
          });
        }
        return known->second;
      };
      std::erase_if(entry->second, [&](const VersionPatch& p) {
        auto found = of_key.find(ecosystems::declaration_key(p));
        if (found == of_key.end() || !group_shares(found->second)) return false;
        out.push_back({p, "its version text is shared with a declaration whose update was withheld"});
        return true;
      });
    }
    if (!out.empty()) refused[m.file.path] = std::move(out);
  }
  return refused;
}

}  // namespace quillrake::run
