/*
 * Reads, validates and merges compatibility rule documents. A document is decoded strictly, with
 * unknown keys refused and every failure prefixed with its path in the document; then its header,
 * its version bounds and the pairwise disjointness of its Kotlin ranges are checked.
 * load_compatibility_rules validates the built-in document first, then optionally reads a
 * size-bounded user file, validates it the same way and merges it into a copy of the built-in
 * rules, refusing any entry that would change a built-in one. The parsed version tables are
 * rebuilt after every merge.
 */
#include "compat/rules.hpp"

#include <curl/curl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

#include "compat/builtin_rules.hpp"
#include "compat/provenance.hpp"
#include "core/ascii.hpp"
#include "core/files.hpp"
#include "core/json/decode.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "core/versions.hpp"

namespace quillrake::compat {

namespace {

namespace fs = std::filesystem;
using core::CoreError;
namespace json = core::json;
using core::url_part;

// The hosts of the official documentation the rules are taken from; a source anywhere else is not
// a source of compatibility facts.
constexpr std::array<std::string_view, 3> kOfficialHosts = {"developer.android.com", "kotlinlang.org",
                                                            "docs.gradle.org"};

// Every rules failure carries kRulesLabel as its subject, which load_compatibility_rules uses to
// tell which errors to rewrap with the file path.
CoreError rules_error(std::string_view detail) {
  return CoreError::failure(std::string(kRulesLabel), std::string(detail));
}

// ---- strict reading -------------------------------------------------------------------------

// A reading failure says where in the document it happened: each reader of a field, table entry or
// list element that it passes on the way out puts its part in front of the path, so the innermost
// part ends up last ("`agp[\"8.1\"].minJdk`: invalid type: ...").
template <class Read>
void within(const std::string& part, Read&& read) {
  try {
    read();
  } catch (json::Failure& failure) {
    // A message that is already prefixed starts with a backtick; the outer part is inserted right
    // after it, so the parts read outer to inner.
    if (failure.message.starts_with('`'))
      failure.message.insert(1, part);
    else
      failure.message = "`" + part + "`: " + failure.message;
    // Rethrows the same object, carrying the extended message to the next enclosing within.
    throw;
  }
}

std::string key_part(std::string_view key) {
  return "[" + core::quote_shown(key) + "]";
}

std::string index_part(std::size_t index) {
  return "[" + std::to_string(index) + "]";
}

// Negative numbers, fractions and values above max are refused; max sets the range, as in
// UINT32_MAX for the schema version.
std::uint64_t read_unsigned(json::Reader& r, std::uint64_t max) {
  if (r.peek() != json::ValueKind::Number) r.invalid_type("an unsigned integer");
  nlohmann::json n = r.read_any();
  if (!n.is_number_unsigned() || n.get<std::uint64_t>() > max)
    r.fail_at_end("invalid value: expected an unsigned integer");
  return n.get<std::uint64_t>();
}

// A key of `sdk` or `jdk`: the whole text is an unsigned integer in JSON number syntax.
std::optional<std::uint64_t> numeric_key(std::string_view key) {
  // A leading zero is refused, so "07" gives none while "0" still parses; the level 0 itself is
  // refused later in bounds_valid.
  if (key.size() > 1 && key[0] == '0') return std::nullopt;
  return core::parse_decimal(key);
}

// The document format is closed: a key it does not list was written for some other program.
constexpr json::RecordShape<2> kAgpRule{
    "AgpRule", {{{"minGradle", json::Presence::Required}, {"minJdk", json::Presence::Required}}}};
// All seven Kotlin fields are required; their order is the order of the pointer array in
// read_kotlin_rule.
constexpr json::RecordShape<7> kKotlinRule{"KotlinRule",
                                           {{{"from", json::Presence::Required},
                                             {"to", json::Presence::Required},
                                             {"minGradle", json::Presence::Required},
                                             {"maxGradle", json::Presence::Required},
                                             {"minAgp", json::Presence::Required},
                                             {"maxAgp", json::Presence::Required},
                                             {"bytecodeMinAgp", json::Presence::Required}}}};
// The header fields are required while the four tables may be left out; the field index passed to
// read_rules_field follows this order.
constexpr json::RecordShape<7> kRules{"Rules",
                                      {{{"schemaVersion", json::Presence::Required},
                                        {"verifiedAt", json::Presence::Required},
                                        {"sources", json::Presence::Required},
                                        {"agp", json::Presence::Default},
                                        {"sdk", json::Presence::Default},
                                        {"jdk", json::Presence::Default},
                                        {"kotlin", json::Presence::Default}}}};

AgpRule read_agp_rule(json::Reader& r) {
  AgpRule rule;
  // Field index 0 is minGradle, any other is minJdk, following the order of kAgpRule.
  json::read_record(r, kAgpRule, json::UnknownFields::Refuse, [&](std::size_t i) {
    within("." + std::string(kAgpRule.fields[i].key), [&] {
      if (i == 0)
        rule.min_gradle = r.read_string();
      else
        rule.min_jdk = read_unsigned(r, UINT64_MAX);
    });
  });
  return rule;
}

KotlinRule read_kotlin_rule(json::Reader& r) {
  KotlinRule rule;
  // Pointer order must match kKotlinRule's field order, since the record reader passes the field
  // index.
  std::array<std::string*, 7> fields = {&rule.from,    &rule.to,      &rule.min_gradle,      &rule.max_gradle,
                                        &rule.min_agp, &rule.max_agp, &rule.bytecode_min_agp};
  json::read_record(r, kKotlinRule, json::UnknownFields::Refuse, [&](std::size_t i) {
    within("." + std::string(kKotlinRule.fields[i].key), [&] { *fields[i] = r.read_string(); });
  });
  return rule;
}

NumericRuleTable read_numeric_table(json::Reader& r) {
  NumericRuleTable table;
  json::read_map(r, [&](std::string key) {
    within(key_part(key), [&] {
      auto number = numeric_key(key);
      // An invalid key is reported at the key's own offset rather than at its value.
      if (!number) r.fail("invalid numeric key", r.key_offset());
      // A repeated key is not an error: the later entry counts.
      table[*number] = r.read_string();
    });
  });
  return table;
}

AgpRuleTable read_agp_table(json::Reader& r) {
  AgpRuleTable table;
  // Line keys are stored as written; bounds_valid later requires each to be a major.minor version.
  json::read_map(r,
                 [&](std::string line) { within(key_part(line), [&] { table[line] = read_agp_rule(r); }); });
  return table;
}

std::vector<std::string> read_texts(json::Reader& r) {
  std::vector<std::string> out;
  // The current size is the index of the element being read, so a failure names its position in
  // the list.
  json::read_sequence(r, [&] { within(index_part(out.size()), [&] { out.push_back(r.read_string()); }); });
  return out;
}

std::vector<KotlinRule> read_kotlin_rules(json::Reader& r) {
  std::vector<KotlinRule> rules;
  json::read_sequence(
      r, [&] { within(index_part(rules.size()), [&] { rules.push_back(read_kotlin_rule(r)); }); });
  return rules;
}

void read_rules_field(json::Reader& r, Rules& rules, std::size_t i) {
  // Cases follow the field order of kRules; the default case is the seventh field, kotlin.
  switch (i) {
    case 0:
      rules.schema_version = static_cast<std::uint32_t>(read_unsigned(r, UINT32_MAX));
      break;
    case 1:
      rules.verified_at = r.read_string();
      break;
    case 2:
      rules.sources = read_texts(r);
      break;
    case 3:
      rules.agp = read_agp_table(r);
      break;
    case 4:
      rules.sdk = read_numeric_table(r);
      break;
    case 5:
      rules.jdk = read_numeric_table(r);
      break;
    default:
      rules.kotlin = read_kotlin_rules(r);
      break;
  }
}

Rules read_rules(json::Reader& r) {
  Rules rules;
  json::read_record(r, kRules, json::UnknownFields::Refuse, [&](std::size_t i) {
    within(std::string(kRules.fields[i].key), [&] { read_rules_field(r, rules, i); });
  });
  return rules;
}

// ---- validation ---------------------------------------------------------------------------------

bool is_official_source(const std::string& text) {
  // The URL reader takes a C string; an embedded NUL would hide the rest of the text from it.
  if (text.find('\0') != std::string::npos) return false;
  // Any scheme is parsed so that the scheme check below can refuse it by name rather than failing
  // parsing.
  core::UrlHandle url = core::parse_any_scheme_url(text);
  if (!url) return false;
  if (url_part(url.get(), CURLUPART_SCHEME) != "https") return false;
  // A URL carrying a user or password is never an accepted source.
  if (url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD)) return false;
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!host) return false;
  const std::string lower_host = core::ascii_lower(*host);
  for (auto allowed : kOfficialHosts) {
    if (lower_host == allowed) return true;
  }
  return false;
}

bool header_valid(const Rules& rules) {
  // The header needs schema version 1, a valid date and at least one source, each of them
  // official.
  if (rules.schema_version != 1 || !parse_gregorian_day(rules.verified_at) || rules.sources.empty())
    return false;
  for (const auto& source : rules.sources) {
    if (!is_official_source(source)) return false;
  }
  return true;
}

bool is_rule_version(std::string_view text) {
  return parse_rule_version(text).has_value();
}

bool ordered(std::string_view low, std::string_view high) {
  // Precondition: both texts parse as rule versions; every caller runs after bounds_valid has
  // checked that.
  return *parse_rule_version(low) <= *parse_rule_version(high);
}

bool bounds_valid(const Rules& rules) {
  for (const auto& [line, rule] : rules.agp) {
    // An AGP line needs exactly one dot: "8.1" passes, "8" and "8.1.0" are refused.
    auto dot = line.find('.');
    if (dot == std::string::npos || line.find('.', dot + 1) != std::string::npos || !is_rule_version(line))
      return false;
    // The minimum JDK of an AGP line must lie in 8..100.
    if (!is_rule_version(rule.min_gradle) || rule.min_jdk < 8 || rule.min_jdk > 100) return false;
  }
  for (const auto& [level, min_agp] : rules.sdk) {
    // SDK level 0 is refused; every other level needs a parsable minimum AGP version.
    if (level == 0 || !is_rule_version(min_agp)) return false;
  }
  for (const auto& [major, min_gradle] : rules.jdk) {
    if (major < 8 || major > 100 || !is_rule_version(min_gradle)) return false;
  }
  for (const auto& k : rules.kotlin) {
    for (const auto* text :
         {&k.from, &k.to, &k.min_gradle, &k.max_gradle, &k.min_agp, &k.max_agp, &k.bytecode_min_agp}) {
      if (!is_rule_version(*text)) return false;
    }
    // Each from/to pair, Gradle range and AGP range must be non-decreasing; bytecodeMinAgp only
    // has to parse.
    if (!ordered(k.from, k.to) || !ordered(k.min_gradle, k.max_gradle) || !ordered(k.min_agp, k.max_agp))
      return false;
  }
  return true;
}

// The size is checked up front, and the read itself is capped again at the same limit; both paths
// report the same too-large error.
[[nodiscard]] std::expected<std::string, CoreError> read_bounded(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(core::unreadable_file(kRulesLabel, path, ec));
  if (size > kRuleFileMaxBytes) return std::unexpected(rules_error(kRuleFileTooLarge));
  // The file may have grown since its size was read.
  auto text = core::read_file(path, {.max_bytes = kRuleFileMaxBytes});
  if (text) return std::move(*text);
  // A file that grew past the limit between the two steps reports as too large, not as unreadable.
  if (text.error() == std::errc::file_too_large) return std::unexpected(rules_error(kRuleFileTooLarge));
  return std::unexpected(core::unreadable_file(kRulesLabel, path, text.error()));
}

// May have added entries to into before a later refusal; load_compatibility_rules passes a copy
// and drops it on failure.
[[nodiscard]] std::expected<void, CoreError> merge_extension(CompatibilityRules& into,
                                                             CompatibilityRules& extension) {
  for (auto& [line, rule] : extension.agp) {
    auto found = into.agp.find(line);
    // A new AGP line is added; an existing line is accepted only if the rule is identical.
    if (found == into.agp.end())
      into.agp.emplace(line, rule);
    else if (!(found->second == rule))
      return std::unexpected(rules_error(kCannotReplaceBuiltIn));
  }
  if (auto merged = merge_numeric_rule_table(into.sdk, extension.sdk); !merged) return merged;
  if (auto merged = merge_numeric_rule_table(into.jdk, extension.jdk); !merged) return merged;
  for (auto& rule : extension.kotlin) {
    bool present = false;
    for (const auto& existing : into.kotlin) {
      // An identical Kotlin rule is skipped; a different one that overlaps any existing range is
      // refused.
      bool same = kotlin_rule_eq(existing, rule);
      if (!same && kotlin_ranges_overlap(existing, rule))
        return std::unexpected(rules_error(kKotlinCannotReplaceBuiltIn));
      present = present || same;
    }
    // Rules of the extension need no check among themselves here, since validation already refused
    // overlaps within one document.
    if (!present) into.kotlin.push_back(rule);
  }
  return {};
}

}  // namespace

// Short texts are padded to three parts before SemVer parsing; prerelease and build metadata are
// refused.
std::optional<core::SemVer> parse_rule_version(std::string_view text) {
  auto version = core::parse_semver(core::pad_to_three(text));
  if (!version || version->is_prerelease() || !version->build.empty()) return std::nullopt;
  return *version;
}

RuleVersions read_rule_versions(const CompatibilityRules& rules) {
  // Only validated tables get here, so every text reads.
  auto read = [](std::string_view text) { return parse_rule_version(text).value_or(core::SemVer{}); };
  RuleVersions out;
  for (const auto& [line, rule] : rules.agp) {
    const core::SemVer v = read(line);
    // AGP rules are keyed by the line's major and minor numbers.
    out.agp[{v.major, v.minor}] = {read(rule.min_gradle), rule.min_jdk};
  }
  for (const auto& [level, min_agp] : rules.sdk) out.sdk[level] = read(min_agp);
  for (const auto& [major, min_gradle] : rules.jdk) out.jdk[major] = read(min_gradle);
  for (const auto& k : rules.kotlin) {
    out.kotlin.push_back({read(k.from), read(k.to), read(k.min_gradle), read(k.max_gradle), read(k.min_agp),
                          read(k.max_agp), read(k.bytecode_min_agp)});
  }
  return out;
}

bool kotlin_ranges_overlap(const KotlinRule& a, const KotlinRule& b) {
  // Both ends are inclusive: 1.9..2.0 and 2.0..2.1 overlap because they share 2.0.
  return ordered(a.from, b.to) && ordered(b.from, a.to);
}

bool kotlin_rule_eq(const KotlinRule& a, const KotlinRule& b) {
  return a.from == b.from && a.to == b.to && a.min_gradle == b.min_gradle && a.max_gradle == b.max_gradle &&
         a.min_agp == b.min_agp && a.max_agp == b.max_agp && a.bytecode_min_agp == b.bytecode_min_agp;
}

// Decodes only, without header or bounds checks, and returns the reader's message as is.
std::expected<Rules, std::string> decode_rule_document(std::string_view text) {
  auto rules = json::decode(text, read_rules);
  if (!rules) return std::unexpected(std::move(rules.error().message));
  return std::move(*rules);
}

std::expected<CompatibilityRules, CoreError> validate_rule_document(std::string_view bytes,
                                                                    std::int64_t today) {
  auto decoded = json::decode(bytes, read_rules);
  // What is wrong and where: the field, the reader's reason (a key from the file in it is cut like
  // every shown text), and the line and column.
  if (!decoded) {
    json::DecodeError& e = decoded.error();
    // The message is passed through shown_text before display, since it may quote keys from the
    // file.
    e.message = core::shown_text(e.message);
    return std::unexpected(rules_error(std::string(kInvalidRuleDocument) + ": " + e.display()));
  }
  Rules& rules = *decoded;
  if (!header_valid(rules)) return std::unexpected(rules_error(kRuleHeaderRequired));
  if (!bounds_valid(rules)) return std::unexpected(rules_error(kInvalidRuleBounds));
  // Every pair of Kotlin rules is compared, so no version falls within two ranges of one document.
  for (std::size_t i = 0; i < rules.kotlin.size(); ++i) {
    for (std::size_t j = i + 1; j < rules.kotlin.size(); ++j) {
      if (kotlin_ranges_overlap(rules.kotlin[i], rules.kotlin[j]))
        return std::unexpected(rules_error(kOverlappingKotlinRanges));
    }
  }
  CompatibilityRules out;
  out.schema_version = rules.schema_version;
  out.verified_at = rules.verified_at;
  out.sources = rules.sources;
  out.agp = std::move(rules.agp);
  out.sdk = std::move(rules.sdk);
  out.jdk = std::move(rules.jdk);
  out.kotlin = std::move(rules.kotlin);
  // A validated document carries exactly one provenance, which load_compatibility_rules relies on
  // for the extension.
  out.provenances.push_back(build_provenance(std::move(rules.verified_at), std::move(rules.sources), today));
  // The parsed tables are derived from the text tables just moved in.
  out.versions = read_rule_versions(out);
  return out;
}

std::expected<void, CoreError> merge_numeric_rule_table(NumericRuleTable& current,
                                                        const NumericRuleTable& extension) {
  // Checked in full before anything is added, so a refused extension leaves the table as it was.
  for (const auto& [key, text] : extension) {
    auto found = current.find(key);
    if (found != current.end() && found->second != text)
      return std::unexpected(rules_error(kCannotReplaceBuiltIn));
  }
  // emplace leaves keys already present untouched; those were checked equal above.
  for (const auto& [key, text] : extension) current.emplace(key, text);
  return {};
}

std::expected<CompatibilityRules, CoreError> load_compatibility_rules(const std::optional<fs::path>& path,
                                                                      std::int64_t today) {
  // A built-in document that fails validation ends the process at once with a message on stderr
  // rather than returning an error.
  auto builtin = validate_rule_document(kBuiltinRules, today);
  if (!builtin) {
    std::fputs("checked built-in compatibility data\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  // Without a user file the built-in rules are returned unmerged, with extended left false.
  if (!path) return builtin;

  // What is refused of the file names it.
  auto in_file = [&](const CoreError& e) {
    // Only rules failures are rewritten into a refusal that names the file; other errors, such as
    // an unreadable file, pass through unchanged.
    return std::unexpected(e.kind() == CoreError::Kind::Failure && e.subject() == kRulesLabel
                               ? core::refused_file(kRulesLabel, *path, e.detail())
                               : e);
  };
  auto text = read_bounded(*path);
  if (!text) return in_file(text.error());
  auto extension = validate_rule_document(*text, today);
  if (!extension) return in_file(extension.error());

  // Merged into a copy: a refused extension must leave nothing behind.
  CompatibilityRules merged = *builtin;
  if (auto ok = merge_extension(merged, *extension); !ok) return in_file(ok.error());
  // The extension's provenance follows the built-in one and is flagged as user supplied.
  report::Provenance provenance = std::move(extension->provenances.front());
  provenance.user_supplied = true;
  merged.provenances.push_back(std::move(provenance));
  merged.extended = true;
  // The parsed tables are rebuilt so they include the merged entries.
  merged.versions = read_rule_versions(merged);
  return merged;
}

// Takes today from the system clock; the two-argument form lets a caller fix the day.
std::expected<CompatibilityRules, CoreError> load_compatibility_rules(const std::optional<fs::path>& path) {
  return load_compatibility_rules(path, today_day_number());
}

}  // namespace quillrake::compat
