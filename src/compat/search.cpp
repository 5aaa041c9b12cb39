#include "compat/search.hpp"

#include <algorithm>

#include "compat/disjoint_sets.hpp"
#include "compat/evaluate.hpp"
#include "compat/project_check.hpp"
#include "core/ascii.hpp"
#include "core/coupled_tools.hpp"
#include "core/versions.hpp"
#include "core/vocabulary.hpp"
#include "gradle/shared_sources.hpp"

namespace quillrake::compat {

namespace {

using ecosystems::DependencyDeclaration;

const std::string* own_spelling(const CompatibleCandidate& c, std::string_view version) {
  for (const auto& text : c.published)
    if (same_candidate_version(text, version)) return &text;
  return nullptr;
}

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

bool same_candidate_version(std::string_view a, std::string_view b) {
  auto va = parse_candidate_version(a);
  auto vb = parse_candidate_version(b);
  if (!va && !vb) return true;
  return va && vb && *va == *vb;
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

std::vector<std::string> group_candidates(std::span<const std::size_t> members,
                                          std::span<const CompatibleCandidate> candidates) {
  if (members.empty()) return {};
  const CompatibleCandidate& first = candidates[members.front()];
  std::vector<std::string> kept;
  for (const auto& v : first.published) {
    if (std::all_of(members.begin(), members.end(),
                    [&](std::size_t m) { return own_spelling(candidates[m], v) != nullptr; }))
      kept.push_back(v);
  }
  std::optional<std::string> current;
  for (const auto& v : kept) {
    if (same_candidate_version(v, first.declaration.current)) {
      current = v;
      break;
    }
  }
  if (kept.size() > kGroupCandidateLimit) kept.resize(kGroupCandidateLimit);
  if (current && std::find(kept.begin(), kept.end(), *current) == kept.end()) kept.push_back(*current);
  return kept;
}

std::vector<CandidateGroup> build_candidate_groups(std::span<const CompatibleCandidate> candidates,
                                                   std::span<const CompatibilitySubject> subjects) {
  const std::size_t n = candidates.size();
  auto rank = [&](std::size_t i) { return compat_key_rank(candidates[i].declaration.name); };
  // Members of one build with the same rank take one version together.
  DisjointSets sets(n);
  for (const auto& s : subjects) {
    for (std::size_t a : s.members)
      for (std::size_t b : s.members)
        if (a < b && rank(a) == rank(b)) sets.join(a, b);
  }
  std::vector<bool> member(n, false);
  for (const auto& s : subjects)
    for (std::size_t m : s.members) member[m] = true;
  std::map<std::size_t, CandidateGroup> by_label;
  for (std::size_t i = 0; i < n; ++i)
    if (member[i]) by_label[sets.find(i)].members.push_back(i);
  std::vector<CandidateGroup> groups;
  for (auto& [l, g] : by_label) {
    g.candidates = group_candidates(g.members, candidates);
    groups.push_back(std::move(g));
  }
  std::stable_sort(groups.begin(), groups.end(), [&](const CandidateGroup& a, const CandidateGroup& b) {
    return std::pair(rank(a.members.front()), a.members.front()) <
           std::pair(rank(b.members.front()), b.members.front());
  });
  return groups;
}

bool select_compatible_combination(std::span<const CandidateGroup> groups,
                                   std::span<const CompatibleCandidate> candidates,
                                   std::span<const CompatibilitySubject> subjects,
                                   const CompatibilityRules& rules, Assignment& assignment, std::size_t depth,
                                   std::uint32_t& steps) {
  const bool complete = depth >= groups.size();
  std::vector<CompatibilityRow> rows;
  for (const auto& s : subjects) {
    rows.clear();
    for (const auto& [key, value] : s.rows) rows.push_back({key, value});
    for (std::size_t m : s.members) {
      if (auto it = assignment.find(m); it != assignment.end())
        rows.push_back({candidates[m].declaration.name, it->second});
    }
    const Verdict v = evaluate_compatibility(rows, rules);
    if (v.starts_with("conflict:")) return false;
    if (complete && !v.starts_with("verified:")) return false;
  }
  if (complete) return true;
  const CandidateGroup& group = groups[depth];
  for (const auto& version : group.candidates) {
    if (steps >= kSearchStepLimit) return false;
    ++steps;
    for (std::size_t m : group.members) {
      const std::string* text = own_spelling(candidates[m], version);
      if (text == nullptr) core::broken_invariant("group version missing from a member's published list");
      assignment[m] = *text;
    }
    if (select_compatible_combination(groups, candidates, subjects, rules, assignment, depth + 1, steps))
      return true;
    // Each evaluation sees only the groups of the current branch: withdraw the deeper choices.
    for (std::size_t g = depth + 1; g < groups.size(); ++g)
      for (std::size_t m : groups[g].members) assignment.erase(m);
  }
  return false;
}

std::string compatible_version_text(const CompatibleCandidate& candidate, std::string_view chosen) {
  const auto& d = candidate.declaration;
  if (d.section != core::DependencySection::Toolchain || d.name == "gradle") return std::string(chosen);
  const std::string_view current = core::strip_leading_v(d.current);
  const std::size_t parts = static_cast<std::size_t>(std::count(current.begin(), current.end(), '.')) + 1;
  std::string out;
  std::size_t taken = 0;
  std::size_t start = 0;
  while (taken < parts) {
    const std::size_t dot = chosen.find('.', start);
    if (taken > 0) out += '.';
    out += chosen.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    ++taken;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace quillrake::compat
