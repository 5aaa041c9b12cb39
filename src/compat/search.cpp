#include "compat/search.hpp"

#include <algorithm>
#include <set>

#include "compat/disjoint_sets.hpp"
#include "compat/evaluate.hpp"
#include "compat/project_check.hpp"
#include "core/ascii.hpp"
#include "core/coupled_tools.hpp"
#include "core/versions.hpp"
#include "core/vocabulary.hpp"
#include "gradle/shared_sources.hpp"
#include "tools/tool_version_choice.hpp"

namespace quillrake::compat {

namespace {

using ecosystems::DependencyDeclaration;

// The published texts of one candidate by candidate version, so that a member's own spelling of a
// version is a binary search away instead of a scan that reads every text again.
class SpellingIndex {
 public:
  explicit SpellingIndex(const std::vector<std::string>& published) : read_(published.size()) {
    for (std::size_t i = 0; i < published.size(); ++i) {
      read_[i] = parse_tool_version(published[i]);
      if (read_[i]) {
        core::SemVer v = *read_[i];
        v.build.clear();
        by_version_.emplace_back(std::move(v), i);
      } else if (!unreadable_) {
        unreadable_ = i;
      }
    }
    std::sort(by_version_.begin(), by_version_.end());
  }

  // The text at `position` read as a tool version, build part included.
  const std::optional<core::SemVer>& read(std::size_t position) const { return read_[position]; }

  // The position of the first text that is the same candidate version as `version`; none standing
  // for a text that does not read.
  std::optional<std::size_t> find(const std::optional<core::SemVer>& version) const {
    if (!version) return unreadable_;
    auto it = std::lower_bound(by_version_.begin(), by_version_.end(), *version,
                               [](const auto& entry, const core::SemVer& v) { return entry.first < v; });
    if (it == by_version_.end() || it->first != *version) return std::nullopt;
    return it->second;
  }

 private:
  std::vector<std::optional<core::SemVer>> read_;                 // by position
  std::vector<std::pair<core::SemVer, std::size_t>> by_version_;  // sorted; equal versions by position
  std::optional<std::size_t> unreadable_;
};

bool same_reading(const std::optional<core::SemVer>& a, const std::optional<core::SemVer>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// The versions a group tries, with each member's spelling of them.
struct GroupVersions {
  std::vector<std::string> candidates;
  std::vector<std::size_t> spellings;
};

GroupVersions group_versions(std::span<const std::size_t> members,
                             std::span<const CompatibleCandidate> candidates, const CompatibilityRules& rules,
                             const RuleBounds& bounds) {
  GroupVersions out;
  if (members.empty()) return out;
  std::vector<SpellingIndex> indexes;
  indexes.reserve(members.size());
  for (std::size_t m : members) indexes.emplace_back(candidates[m].published);
  const CompatibleCandidate& first = candidates[members.front()];
  const std::optional<core::SemVer> current = parse_candidate_version(first.declaration.current);

  // Every version published for all members, highest first; of the versions the rules judge alike
  // only the highest, since a lower one would end exactly as it did.
  struct Kept {
    std::size_t position;  // in the first member's published list
    std::vector<std::size_t> spellings;
    std::vector<RuleClass> key;
    bool covered;
  };
  std::vector<Kept> kept;
  std::set<std::vector<RuleClass>> classes;
  std::optional<std::vector<RuleClass>> current_class;
  std::optional<std::size_t> current_position;
  std::vector<std::size_t> row(members.size());
  std::vector<RuleClass> key(members.size());
  for (std::size_t p = 0; p < first.published.size(); ++p) {
    const std::optional<core::SemVer> version = parse_candidate_version(first.published[p]);
    bool everywhere = true;
    for (std::size_t i = 0; i < members.size() && everywhere; ++i) {
      const std::optional<std::size_t> at = indexes[i].find(version);
      everywhere = at.has_value();
      if (at) row[i] = *at;
    }
    if (!everywhere) continue;
    bool covered = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const CompatibleCandidate& c = candidates[members[i]];
      const ReadRow r = read_row(c.declaration.name, c.published[row[i]], indexes[i].read(row[i]));
      key[i] = bounds.class_of(r);
      covered = covered && rules_cover(r, rules);
    }
    const bool is_current = !current_position && same_reading(version, current);
    if (is_current) {
      current_position = p;
      current_class = key;
    }
    // Published lists come highest first, so a class mostly continues the one before.
    if (!kept.empty() && kept.back().key == key) continue;
    if (!classes.insert(key).second) continue;
    kept.push_back({p, row, key, covered});
  }

  // Too many: those the rules cover first, then the others, each highest first; then back in
  // descending order.
  if (kept.size() > kGroupCandidateLimit) {
    std::stable_partition(kept.begin(), kept.end(), [](const Kept& k) { return k.covered; });
    kept.resize(kGroupCandidateLimit);
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.position < b.position; });
    // The current version stays possible even when more than that many classes lie above it.
    if (current_position &&
        std::none_of(kept.begin(), kept.end(), [&](const Kept& k) { return k.key == *current_class; })) {
      for (std::size_t i = 0; i < members.size(); ++i)
        row[i] = *indexes[i].find(parse_candidate_version(first.published[*current_position]));
      kept.push_back({*current_position, row, *current_class, false});
    }
  }
  out.candidates.reserve(kept.size());
  out.spellings.reserve(kept.size() * members.size());
  for (const Kept& k : kept) {
    out.candidates.push_back(first.published[k.position]);
    out.spellings.insert(out.spellings.end(), k.spellings.begin(), k.spellings.end());
  }
  return out;
}

// One search: every text it may assign read once, the assignment as rows.
class Search {
 public:
  Search(std::span<const CandidateGroup> groups, std::span<const CompatibleCandidate> candidates,
         std::span<const CompatibilitySubject> subjects, const CompatibilityRules& rules,
         std::uint64_t& steps)
      : groups_(groups),
        rules_(rules),
        steps_(steps),
        step_limit_(search_step_limit(subjects.size())),
        assigned_(candidates.size(), nullptr) {
    group_rows_.reserve(groups.size());
    for (const CandidateGroup& g : groups) {
      if (g.spellings.size() != g.candidates.size() * g.members.size())
        core::broken_invariant("candidate group without its members' spellings");
      auto& rows = group_rows_.emplace_back();
      rows.reserve(g.spellings.size());
      for (std::size_t v = 0; v < g.candidates.size(); ++v) {
        for (std::size_t i = 0; i < g.members.size(); ++i) {
          const CompatibleCandidate& c = candidates[g.members[i]];
          rows.push_back(read_row(c.declaration.name, c.published[g.spellings[v * g.members.size() + i]]));
        }
      }
    }
    // The deepest group that can still give each subject an AGP, a Gradle or a JDK version.
    std::vector<std::size_t> group_of(candidates.size(), kNone);
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (std::size_t m : groups[g].members) group_of[m] = g;
    subjects_.reserve(subjects.size());
    subjects_of_group_.resize(groups.size());
    for (const CompatibilitySubject& s : subjects) {
      for (std::size_t m : s.members) {
        if (group_of[m] == kNone) continue;
        auto& list = subjects_of_group_[group_of[m]];
        if (list.empty() || list.back() != subjects_.size()) list.push_back(subjects_.size());
      }
      Subject& own = subjects_.emplace_back();
      for (const auto& [key, value] : s.rows) own.fixed.push_back(read_row(key, value));
      own.members = s.members;
      for (std::size_t m : s.members) {
        if (group_of[m] == kNone) continue;
        const RowKind kind = row_kind(candidates[m].declaration.name);
        std::size_t* last = kind == RowKind::Agp      ? &own.last_agp
                            : kind == RowKind::Gradle ? &own.last_gradle
                            : kind == RowKind::Jdk    ? &own.last_jdk
                                                      : nullptr;
        if (last != nullptr && (*last == kNone || *last < group_of[m])) *last = group_of[m];
      }
    }
    // The later groups whose builds an assignment of each group touches.
    later_neighbours_.resize(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      std::set<std::size_t> later;
      for (std::size_t s : subjects_of_group_[g])
        for (std::size_t m : subjects_[s].members)
          if (group_of[m] != kNone && group_of[m] > g) later.insert(group_of[m]);
      later_neighbours_[g].assign(later.begin(), later.end());
    }
  }

  // Groups before `depth` are assigned, the others not.
  bool run(std::size_t depth) {
    const bool complete = depth >= groups_.size();
    if (complete || depth == 0) {
      for (const Subject& s : subjects_) {
        if (!can_verify(s, depth, complete)) return false;
      }
      if (complete) return true;
      for (std::size_t g = depth; g < groups_.size(); ++g) {
        if (!has_open_version(g)) return false;
      }
    } else {
      // Only the builds of the group just assigned can have changed since the level above judged
      // them; in a search over many builds joined by one pin, judging them all at every step
      // would make each step as slow as the builds are many.
      const std::size_t last = depth - 1;
      for (std::size_t s : subjects_of_group_[last]) {
        if (!can_verify(subjects_[s], depth, false)) return false;
      }
      for (std::size_t g : later_neighbours_[last]) {
        if (!has_open_version(g)) return false;
      }
    }
    const CandidateGroup& group = groups_[depth];
    for (std::size_t v = 0; v < group.candidates.size(); ++v) {
      if (steps_ >= step_limit_) break;
      ++steps_;
      assign(depth, v);
      if (run(depth + 1)) return true;
    }
    // Each evaluation sees only the groups of the current branch.
    withdraw(depth);
    return false;
  }

  void write(Assignment& assignment) const {
    for (const CandidateGroup& g : groups_)
      for (std::size_t m : g.members) assignment[m] = std::string(assigned_[m]->value);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  struct Subject {
    std::vector<ReadRow> fixed;
    std::vector<std::size_t> members;
    std::size_t last_agp = kNone, last_gradle = kNone, last_jdk = kNone;
  };

  static bool still_to_come(std::size_t last, std::size_t depth) { return last != kNone && last >= depth; }

  void assign(std::size_t g, std::size_t v) {
    const std::size_t width = groups_[g].members.size();
    for (std::size_t i = 0; i < width; ++i) assigned_[groups_[g].members[i]] = &group_rows_[g][v * width + i];
  }
  void withdraw(std::size_t g) {
    for (std::size_t m : groups_[g].members) assigned_[m] = nullptr;
  }

  // The rows of a subject under the current assignment, judged.
  Judgement judge(const Subject& s) {
    rows_.clear();
    for (const ReadRow& r : s.fixed) rows_.push_back(&r);
    for (std::size_t m : s.members)
      if (assigned_[m] != nullptr) rows_.push_back(assigned_[m]);
    return judge_rows(rows_, rules_);
  }

  // Some version of the unassigned group `g` leaves its builds without a conflict and within the
  // rules' coverage. Rows only ever add conflicts and gaps, so when none does, no completion of
  // the current assignment can be verified.
  bool has_open_version(std::size_t g) {
    bool open = false;
    for (std::size_t v = 0; v < groups_[g].candidates.size() && !open; ++v) {
      assign(g, v);
      open = std::ranges::all_of(subjects_of_group_[g], [&](std::size_t s) {
        const Judgement j = judge(subjects_[s]);
        return !j.conflict && !j.lasting_gap;
      });
    }
    withdraw(g);
    return open;
  }

  // False when the subject's rows already decide against a verified completion.
  bool can_verify(const Subject& s, std::size_t depth, bool complete) {
    const Judgement j = judge(s);
    if (j.conflict) return false;
    if (complete) return verdict_of(j, rules_).starts_with("verified:");
    if (j.lasting_gap) return false;
    return (!j.needs_agp || still_to_come(s.last_agp, depth)) &&
           (!j.needs_gradle || still_to_come(s.last_gradle, depth)) &&
           (!j.needs_jdk || still_to_come(s.last_jdk, depth));
  }

  std::span<const CandidateGroup> groups_;
  const CompatibilityRules& rules_;
  std::uint64_t& steps_;
  const std::uint64_t step_limit_;
  std::vector<std::vector<ReadRow>> group_rows_;  // per group: per version, per member
  std::vector<Subject> subjects_;
  std::vector<std::vector<std::size_t>> subjects_of_group_;  // the subjects holding a member of each group
  std::vector<std::vector<std::size_t>> later_neighbours_;   // per group, ascending
  std::vector<const ReadRow*> assigned_;                     // per candidate; null while unassigned
  std::vector<const ReadRow*> rows_;                         // the rows of one evaluation
};

}  // namespace

int compat_key_rank(std::string_view key) {
  if (key == "com.android.library" || key == "com.android.application" ||
      key == "com.android.tools.build:gradle")
    return 0;
  if (key == "gradle") return 2;
  if (key == "jdk") return 3;
  if (key == "android.targetSdk" || key == "android.compileSdk") return 4;
  return 1;
}

std::optional<core::SemVer> parse_candidate_version(std::string_view text) {
  auto v = core::parse_semver(core::pad_to_three(core::strip_leading_v(text)));
  if (!v) return std::nullopt;
  v->build.clear();
  return *v;
}

CandidateLookup::CandidateLookup(std::span<const CompatibleCandidate> candidates) : candidates_(candidates) {
  for (std::size_t i = 0; i < candidates.size(); ++i)
    by_file_and_name_[{core::path_key(candidates[i].path), candidates[i].declaration.name}].push_back(i);
}

std::span<const std::size_t> CandidateLookup::named_in(const std::string& file_key,
                                                       const std::string& name) const {
  auto it = by_file_and_name_.find({file_key, name});
  if (it == by_file_and_name_.end()) return {};
  return it->second;
}

void add_subject_declaration(CompatibilitySubject& subject, const std::string& file_key,
                             const DependencyDeclaration& d, const CandidateLookup& lookup) {
  if (!core::is_coupled_tool_key(d.name)) return;
  bool any = false;
  for (std::size_t i : lookup.named_in(file_key, d.name)) {
    const CompatibleCandidate& c = lookup.candidates()[i];
    if (c.declaration.current != d.current || c.declaration.section != d.section) continue;
    any = true;
    if (std::find(subject.members.begin(), subject.members.end(), i) == subject.members.end())
      subject.members.push_back(i);
  }
  if (!any) subject.rows.emplace_back(d.name, d.current);
}

std::optional<CompatibilitySubject> build_compatibility_subject(const SubjectIndex::Subject& root,
                                                                const SubjectIndex& index,
                                                                const CandidateLookup& lookup) {
  CompatibilitySubject subject;
  bool saw_gradle = false;
  bool saw_non_jdk = false;
  auto note = [&](const DependencyDeclaration& d) {
    saw_gradle = saw_gradle || d.name == "gradle";
    saw_non_jdk = saw_non_jdk || (d.name != "jdk" && core::is_coupled_tool_key(d.name));
  };
  for (std::size_t i : root.files) {
    const gradle::ProjectFileScan* s = index.files()[i].scan;
    const std::string own_key = core::path_key(s->path);
    for (const auto& text : s->build_connections)
      subject.rows.emplace_back("unsupported-build-connection", text);
    for (const auto& id : s->kotlin_android_plugin_ids)
      subject.rows.emplace_back("applied-kotlin-android", id);
    for (const auto& g : s->declarations) {
      note(g.declaration);
      add_subject_declaration(subject, own_key, g.declaration, lookup);
    }
    for (const auto& c : s->shared_consumers) {
      note(c.declaration);
      add_subject_declaration(subject, core::path_key(c.path), c.declaration, lookup);
    }
  }
  if (!saw_non_jdk) return std::nullopt;
  for (const SubjectIndex::File* f : index.jdk_pins_at_or_above(root.root, &root)) {
    for (const auto& g : f->scan->declarations)
      if (g.declaration.name == "jdk") add_subject_declaration(subject, f->key, g.declaration, lookup);
  }
  if (!saw_gradle) {
    if (const SubjectIndex::File* wrapper = index.nearest_wrapper(root.root)) {
      for (const auto& g : wrapper->scan->declarations)
        add_subject_declaration(subject, wrapper->key, g.declaration, lookup);
    }
  }
  return subject;
}

std::vector<CompatibilitySubject> build_compatibility_subjects(
    const gradle::ProjectModel& model, std::span<const CompatibleCandidate> candidates) {
  const SubjectIndex index(model);
  const CandidateLookup lookup(candidates);
  std::vector<CompatibilitySubject> subjects;
  for (const auto& root : index.subjects()) {
    if (!root.declares_coupled) continue;
    if (auto s = build_compatibility_subject(root, index, lookup)) subjects.push_back(std::move(*s));
  }
  return subjects;
}

SharedSpans::SharedSpans(std::span<const CompatibleCandidate> candidates) : place_of_(candidates.size()) {
  std::map<std::pair<std::string, gradle::ByteRange>, std::vector<std::size_t>> at_span;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i].span) at_span[{core::path_key(candidates[i].path), *candidates[i].span}].push_back(i);
  for (auto& [where, list] : at_span) {
    if (list.size() < 2) continue;
    for (std::size_t i : list) place_of_[i] = places_.size();
    places_.push_back(std::move(list));
  }
}

std::optional<std::size_t> SharedSpans::place_of(std::size_t candidate) const {
  return place_of_.at(candidate);
}

std::vector<CandidateGroup> build_candidate_groups(std::span<const CompatibleCandidate> candidates,
                                                   std::span<const CompatibilitySubject> subjects,
                                                   const CompatibilityRules& rules,
                                                   const SharedSpans* shared) {
  std::optional<SharedSpans> own;
  if (shared == nullptr) shared = &own.emplace(candidates);
  auto rank = [&](std::size_t i) { return compat_key_rank(candidates[i].declaration.name); };
  // The candidates of this search: the members of its builds, and what is written where they are.
  std::vector<std::size_t> taking;
  std::vector<std::size_t> places;
  for (const auto& s : subjects) {
    for (std::size_t m : s.members) {
      taking.push_back(m);
      if (auto place = shared->place_of(m)) places.push_back(*place);
    }
  }
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  for (std::size_t place : places)
    taking.insert(taking.end(), shared->at(place).begin(), shared->at(place).end());
  std::sort(taking.begin(), taking.end());
  taking.erase(std::unique(taking.begin(), taking.end()), taking.end());
  auto local = [&](std::size_t i) {
    return static_cast<std::size_t>(std::lower_bound(taking.begin(), taking.end(), i) - taking.begin());
  };
  // Members of one build with the same rank take one version together; so do the declarations
  // written at one place, as one text cannot hold two versions.
  DisjointSets sets(taking.size());
  for (const auto& s : subjects) {
    for (std::size_t a : s.members)
      for (std::size_t b : s.members)
        if (a < b && rank(a) == rank(b)) sets.join(local(a), local(b));
  }
  for (std::size_t place : places) {
    std::span<const std::size_t> together = shared->at(place);
    for (std::size_t i = 1; i < together.size(); ++i) sets.join(local(together[0]), local(together[i]));
  }
  std::map<std::size_t, CandidateGroup> by_label;
  for (std::size_t t = 0; t < taking.size(); ++t) by_label[sets.find(t)].members.push_back(taking[t]);
  const RuleBounds bounds(rules);
  std::vector<CandidateGroup> groups;
  for (auto& [l, g] : by_label) {
    GroupVersions versions = group_versions(g.members, candidates, rules, bounds);
    g.candidates = std::move(versions.candidates);
    g.spellings = std::move(versions.spellings);
    groups.push_back(std::move(g));
  }
  // A group is searched by the class of its first coupled member: one that only moves with the
  // others says nothing of the order.
  auto group_rank = [&](const CandidateGroup& g) {
    auto coupled = std::find_if(g.members.begin(), g.members.end(), [&](std::size_t m) {
      return core::is_coupled_tool_key(candidates[m].declaration.name);
    });
    return rank(coupled == g.members.end() ? g.members.front() : *coupled);
  };
  std::stable_sort(groups.begin(), groups.end(), [&](const CandidateGroup& a, const CandidateGroup& b) {
    return std::pair(group_rank(a), a.members.front()) < std::pair(group_rank(b), b.members.front());
  });
  return groups;
}

std::uint64_t search_step_limit(std::size_t builds) {
  return std::uint64_t{kSearchStepLimit} * std::max<std::size_t>(builds, 1);
}

bool select_compatible_combination(std::span<const CandidateGroup> groups,
                                   std::span<const CompatibleCandidate> candidates,
                                   std::span<const CompatibilitySubject> subjects,
                                   const CompatibilityRules& rules, Assignment& assignment,
                                   std::uint64_t& steps) {
  Search search(groups, candidates, subjects, rules, steps);
  if (!search.run(0)) return false;
  search.write(assignment);
  return true;
}

std::string compatible_version_text(const CompatibleCandidate& candidate, std::string_view chosen) {
  const auto& d = candidate.declaration;
  if (d.section != core::DependencySection::Toolchain || d.name == "gradle") return std::string(chosen);
  return tools::pin_version_text(chosen, d.current);
}

}  // namespace quillrake::compat
