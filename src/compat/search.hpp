// The bounded search for a verified combination of coupled Gradle tool versions: between each
// declaration's current version and the one plain selection chose, it looks depth-first (AGP,
// Kotlin, Gradle, JDK, SDK levels, each from the highest version down) for one assignment under
// which every affected build is verified, within a fixed budget of steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compat/rules.hpp"
#include "compat/subject_index.hpp"
#include "core/semver.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"

namespace quillrake::compat {

// One coupled declaration taking part in the search.
struct CompatibleCandidate {
  std::filesystem::path path;
  ecosystems::DependencyDeclaration declaration;
  // Versions of the tool the declaration may move to, highest first; empty when fetching failed.
  std::vector<std::string> published;
  std::size_t manifest_index = 0;
  std::size_t declaration_index = 0;
  // Where in `path` the version is written. Declarations that share it are written with one text,
  // so they take one version: a coupled tool and whatever else names the same catalog entry or
  // property (a library, a plugin of the same release). Such a declaration that is no coupled
  // tool takes part only to move with the others.
  std::optional<gradle::ByteRange> span = std::nullopt;
};

// The coupled tools of one build: fixed rows, and the candidates whose versions the search assigns.
struct CompatibilitySubject {
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::size_t> members;

  friend bool operator==(const CompatibilitySubject&, const CompatibilitySubject&) = default;
};

// Candidates that must take the same version (each in its own published spelling).
struct CandidateGroup {
  std::vector<std::size_t> members;
  std::vector<std::string> candidates;
  // Each member's own spelling of each candidate version, found once: for candidate version v and
  // the member at position i, the index into that member's published list at
  // [v * members.size() + i].
  std::vector<std::size_t> spellings;

  friend bool operator==(const CandidateGroup&, const CandidateGroup&) = default;
};

// Candidate index -> the version text chosen for it.
using Assignment = std::map<std::size_t, std::string>;

// Every candidate version tried counts one step; a search stops after this many for each build it
// judges, so that builds joined through a shared pin do not starve one another.
inline constexpr std::uint32_t kSearchStepLimit = 4096;
// A group tries at most this many versions, plus the current one.
inline constexpr std::size_t kGroupCandidateLimit = 64;

// The steps a search over `builds` builds may take.
std::uint64_t search_step_limit(std::size_t builds);

// 0 AGP, 1 Kotlin and any other key, 2 Gradle, 3 JDK, 4 SDK levels: the order groups are searched in.
int compat_key_rank(std::string_view key);

// Leading "v"s dropped, padded to three parts, build metadata dropped.
std::optional<core::SemVer> parse_candidate_version(std::string_view text);

// The candidates of each declaration, found by file and name instead of a scan of them all.
class CandidateLookup {
 public:
  explicit CandidateLookup(std::span<const CompatibleCandidate> candidates);
  std::span<const CompatibleCandidate> candidates() const { return candidates_; }
  // Indices of the candidates of the file with this path key and this declaration name, ascending.
  std::span<const std::size_t> named_in(const std::string& file_key, const std::string& name) const;

 private:
  std::span<const CompatibleCandidate> candidates_;
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> by_file_and_name_;
};

// A coupled declaration of the file with this path key joins the subject: as the members that plan
// it, or as a fixed row when no candidate does.
void add_subject_declaration(CompatibilitySubject& subject, const std::string& file_key,
                             const ecosystems::DependencyDeclaration& declaration,
                             const CandidateLookup& lookup);
// None when the subject declares no coupled tool besides the JDK.
std::optional<CompatibilitySubject> build_compatibility_subject(const SubjectIndex::Subject& root,
                                                                const SubjectIndex& index,
                                                                const CandidateLookup& lookup);
// One subject per build root that has coupled tools besides the JDK, in root path order.
std::vector<CompatibilitySubject> build_compatibility_subjects(
    const gradle::ProjectModel& model, std::span<const CompatibleCandidate> candidates);

// The candidates written at one place of one file, together; found once for a run's candidates,
// as every search asks it of its own few.
class SharedSpans {
 public:
  explicit SharedSpans(std::span<const CompatibleCandidate> candidates);
  // The place a candidate shares with others, if any, as an index of places.
  std::optional<std::size_t> place_of(std::size_t candidate) const;
  // The candidates written at a place, ascending.
  std::span<const std::size_t> at(std::size_t place) const { return places_.at(place); }

 private:
  std::vector<std::optional<std::size_t>> place_of_;
  std::vector<std::vector<std::size_t>> places_;
};

// Members of one build with the same rank, and candidates that share a span, form one group; a
// candidate that is no member of any build joins only through a span it shares with one. A group
// tries, highest first, the versions published for all its members, one for each class of
// versions that the rules judge alike (see RuleBounds); when more than kGroupCandidateLimit
// remain, those the rules cover are kept first. `shared` is found from `candidates` when not given.
std::vector<CandidateGroup> build_candidate_groups(std::span<const CompatibleCandidate> candidates,
                                                   std::span<const CompatibilitySubject> subjects,
                                                   const CompatibilityRules& rules,
                                                   const SharedSpans* shared = nullptr);

// Depth first over the groups in order, each from its first candidate on, until every subject is
// verified; a partial assignment that no completion can make verified (a conflict, or a version
// the rules do not cover) is not searched further. True when one was found: `assignment` then
// holds the version of every member. Start with `steps` at 0; at search_step_limit(subjects)
// afterwards means the budget ran out.
bool select_compatible_combination(std::span<const CandidateGroup> groups,
                                   std::span<const CompatibleCandidate> candidates,
                                   std::span<const CompatibilitySubject> subjects,
                                   const CompatibilityRules& rules, Assignment& assignment,
                                   std::uint64_t& steps);

// The version text a chosen version is written as: a JDK or other toolchain pin keeps its own
// number of parts (a pin "17" receives "21" from "21.0.4") and has a build part only when it had
// one, as a plain run writes it; Gradle and everything else take the text.
std::string compatible_version_text(const CompatibleCandidate& candidate, std::string_view chosen);

}  // namespace quillrake::compat
