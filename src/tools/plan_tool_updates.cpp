#include "tools/plan_tool_updates.hpp"

#include <string>
#include <unordered_map>

#include "core/coupled_tools.hpp"
#include "core/url.hpp"
#include "core/vocabulary.hpp"

namespace quillrake::tools {

namespace {

using core::DependencySection;
using core::is_tool_section;
using ecosystems::DependencyDeclaration;
using ecosystems::same_declaration;
using report::UpdateStatus;

// Name, current text and section in one key.
bool is_channel_preserved(std::string_view reason) {
  return reason.starts_with("channel preserved");
}

}  // namespace

const gradle::GradleDeclaration* find_source_declaration(const ManifestEntry& entry, std::size_t n) {
  if (n >= entry.declarations.size())
    core::broken_invariant("declaration index " + std::to_string(n) + " outside " +
                           std::to_string(entry.declarations.size()) + " declarations");
  if (entry.scan == nullptr) return nullptr;
  const DependencyDeclaration& d = entry.declarations[n];
  std::size_t skip = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (same_declaration(entry.declarations[i], d)) ++skip;
  }
  for (const auto& scanned : entry.scan->declarations) {
    if (!scanned.eligible || !same_declaration(scanned.declaration, d)) continue;
    if (skip == 0) return &scanned;
    --skip;
  }
  return nullptr;
}

std::vector<const gradle::GradleDeclaration*> source_declarations(const ManifestEntry& entry) {
  std::vector<const gradle::GradleDeclaration*> sources(entry.declarations.size(), nullptr);
  if (entry.scan == nullptr) return sources;
  // The eligible scanned declarations of each key, in scan order; each parsed declaration takes the next.
  std::unordered_map<ecosystems::DeclarationKey,
                     std::pair<std::vector<const gradle::GradleDeclaration*>, std::size_t>,
                     ecosystems::DeclarationKeyHash>
      by_key;
  for (const auto& scanned : entry.scan->declarations) {
    if (scanned.eligible) by_key[ecosystems::declaration_key(scanned.declaration)].first.push_back(&scanned);
  }
  for (std::size_t i = 0; i < entry.declarations.size(); ++i) {
    auto it = by_key.find(ecosystems::declaration_key(entry.declarations[i]));
    if (it == by_key.end()) continue;
    auto& [list, next] = it->second;
    if (next < list.size()) sources[i] = list[next];
    ++next;
  }
  return sources;
}

void plan_tool_updates(const ManifestEntry& entry, std::span<const ToolLookup> lookups,
                       std::span<const ecosystems::VersionPatch> planned,
                       std::optional<std::string_view> verdict,
                       std::span<const gradle::SharedSourceHold> held, bool applied,
                       std::vector<report::ProjectRow>& rows) {
  // Everything a row needs, gathered once: rows are built in one pass whatever the manifest's size.
  std::vector<const ToolLookup*> lookup_of(entry.declarations.size(), nullptr);
  for (const auto& l : lookups) {
    if (l.index < lookup_of.size() && lookup_of[l.index] == nullptr) lookup_of[l.index] = &l;
  }
  std::unordered_map<ecosystems::DeclarationKey, const ecosystems::VersionPatch*,
                     ecosystems::DeclarationKeyHash>
      first_patch;
  for (const auto& p : planned) first_patch.try_emplace(ecosystems::declaration_key(p), &p);
  std::vector<const gradle::GradleDeclaration*> sources = source_declarations(entry);

  for (std::size_t i = 0; i < entry.declarations.size(); ++i) {
    const DependencyDeclaration& d = entry.declarations[i];
    const ToolLookup* lookup = lookup_of[i];
    auto found = first_patch.find(ecosystems::declaration_key(d));
    const ecosystems::VersionPatch* patch = found == first_patch.end() ? nullptr : found->second;

    report::ProjectRow row;
    row.manifest = std::string(entry.report_path);
    row.name = d.name;
    row.section = std::string(core::display_dependency_section(d.section));
    if (patch) row.to = patch->new_version;
    if (lookup && lookup->result) {
      row.latest = lookup->result->latest;
      row.selected = lookup->result->selected;
    }
    row.status = patch ? UpdateStatus::Update : UpdateStatus::Current;

    const gradle::GradleDeclaration* source = sources[i];
    if (source && source->reason) {
      const std::string& reason = *source->reason;
      bool channel = is_channel_preserved(reason);
      row.status = channel ? UpdateStatus::Channel : UpdateStatus::Unsupported;
      row.reason = reason;
      if (!lookup) {
        row.status = UpdateStatus::Failed;
        row.reason = "no registry result";
      } else if (!lookup->result) {
        row.status = channel ? UpdateStatus::Failed : UpdateStatus::Unsupported;
        // Any other reason keeps the declaration from being looked up at all: the reason is what
        // there is to say, not a lookup that failed.
        if (channel) row.reason = lookup->result.error().display();
      }
    } else if (!lookup) {
      row.status = UpdateStatus::Failed;
      row.reason = "no registry result";
    } else if (!lookup->result) {
      // A declaration that was never asked for (a name no registry could serve) failed no lookup:
      // it is kept as written, like any other this program cannot check.
      const bool asked = lookup->result.error().kind() != core::CoreError::Kind::Failure;
      row.status = asked ? UpdateStatus::Failed : UpdateStatus::Unsupported;
      row.reason = lookup->result.error().display();
    } else if (!patch && !lookup->result->selected) {
      row.status = UpdateStatus::Unverified;
      row.reason = lookup->result->unselected_reason.value_or("no candidate for requested target");
    }

    if (verdict && is_tool_section(d.section) && core::is_coupled_tool_key(d.name)) {
      row.compatibility = std::string(*verdict);
      if (verdict->starts_with("conflict:")) {
        row.status = UpdateStatus::Blocked;
        row.reason = std::string(*verdict);
      } else if (verdict->starts_with("unverified:") && row.status == UpdateStatus::Current) {
        row.status = UpdateStatus::Unverified;
        row.reason = std::string(*verdict);
      }
    }

    if (!patch) {
      if (auto reason = gradle::shared_source_hold_reason(held, d)) {
        row.status = UpdateStatus::Blocked;
        row.reason = std::string(*reason);
      }
    }

    if (core::is_maven_section(d.section) || d.section == DependencySection::AndroidSdk ||
        (d.section == DependencySection::Toolchain && d.name == "jdk")) {
      row.selection_policy = std::string(kNewestFallsBackPolicy);
    }
    row.updated = patch != nullptr && applied;
    // Last, as the declaration's text may be taken. The row shows the value; a URL in it keeps its
    // user information in the file only (a long text without one is not copied again).
    if (i < entry.texts_to_take.size()) {
      row.from = std::move(entry.texts_to_take[i].current);
    } else {
      row.from = d.current;
    }
    if (row.from.find("://") != std::string::npos && row.from.find('@') != std::string::npos)
      row.from = core::hide_user_info_in_urls(row.from);
    rows.push_back(std::move(row));
  }
}

}  // namespace quillrake::tools
