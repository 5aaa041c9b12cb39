#include "tools/plan_tool_updates.hpp"

#include <string>

#include "core/coupled_tools.hpp"
#include "core/vocabulary.hpp"

namespace quillrake::tools {

namespace {

using core::DependencySection;
using ecosystems::DependencyDeclaration;
using report::UpdateStatus;

bool same_declaration(const DependencyDeclaration& a, const DependencyDeclaration& b) {
  return a.name == b.name && a.current == b.current && a.section == b.section;
}

bool is_tool_section(DependencySection section) {
  return section == DependencySection::Maven || section == DependencySection::Plugins ||
         section == DependencySection::AndroidSdk || section == DependencySection::Toolchain;
}

bool is_channel_preserved(std::string_view reason) {
  return reason.starts_with("channel preserved");
}

}  // namespace

const gradle::GradleDeclaration* find_source_declaration(const ManifestEntry& entry, std::size_t n) {
  if (n >= entry.declarations.size())
    core::broken_invariant("declaration index " + std::to_string(n) + " outside " +
                           std::to_string(entry.declarations.size()) + " declarations");
  const DependencyDeclaration& d = entry.declarations[n];
  std::size_t skip = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (same_declaration(entry.declarations[i], d)) ++skip;
  }
  if (entry.scan == nullptr) return nullptr;
  for (const auto& scanned : entry.scan->declarations) {
    if (!scanned.eligible || !same_declaration(scanned.declaration, d)) continue;
    if (skip == 0) return &scanned;
    --skip;
  }
  return nullptr;
}

void plan_tool_updates(const ManifestEntry& entry, std::span<const ToolLookup> lookups,
                       std::span<const ecosystems::VersionPatch> planned,
                       std::optional<std::string_view> verdict,
                       std::optional<std::string_view> shared_source_reason, bool applied,
                       std::vector<report::ProjectRow>& rows) {
  for (std::size_t i = 0; i < entry.declarations.size(); ++i) {
    const DependencyDeclaration& d = entry.declarations[i];
    const ToolLookup* lookup = nullptr;
    for (const auto& l : lookups) {
      if (l.index == i) {
        lookup = &l;
        break;
      }
    }
    const ecosystems::VersionPatch* patch = nullptr;
    for (const auto& p : planned) {
      if (p.name == d.name && p.current == d.current && p.section == d.section) {
        patch = &p;
        break;
      }
    }

    report::ProjectRow row;
    row.manifest = std::string(entry.report_path);
    row.name = d.name;
    row.section = std::string(core::display_dependency_section(d.section));
    row.from = d.current;
    if (patch) row.to = patch->new_version;
    if (lookup && lookup->result) {
      row.latest = lookup->result->latest;
      row.selected = lookup->result->selected;
    }
    row.status = patch ? UpdateStatus::Update : UpdateStatus::Current;

    const gradle::GradleDeclaration* source = find_source_declaration(entry, i);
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
        row.reason = lookup->result.error().display();
      }
    } else if (!lookup) {
      row.status = UpdateStatus::Failed;
      row.reason = "no registry result";
    } else if (!lookup->result) {
      row.status = UpdateStatus::Failed;
      row.reason = lookup->result.error().display();
    } else if (!patch && !lookup->result->selected) {
      row.status = UpdateStatus::Unverified;
      row.reason = "no candidate for requested target";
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

    if (!patch && shared_source_reason) {
      row.status = UpdateStatus::Blocked;
      row.reason = std::string(*shared_source_reason);
    }

    if (d.section == DependencySection::Maven || d.section == DependencySection::Plugins ||
        d.section == DependencySection::AndroidSdk ||
        (d.section == DependencySection::Toolchain && d.name == "jdk")) {
      row.selection_policy = std::string(kNewestFallsBackPolicy);
    }
    row.updated = patch != nullptr && applied;
    rows.push_back(std::move(row));
  }
}

}  // namespace quillrake::tools
