#include "run/integrity_step.hpp"

#include <utility>

#include "tools/integrity.hpp"

namespace quillrake::run {

core::async::Task<void> prepare_integrity(std::span<const LoadedManifest> manifests,
                                          const tools::ToolRegistry* registry, Plan* plan,
                                          IntegrityValues* values, IntegrityFailures* failures) {
  for (const LoadedManifest& m : manifests) {
    if (!m.project_scan) continue;
    auto entry = plan->find(m.file.path);
    if (entry == plan->end()) continue;
    if (!tools::has_integrity_values(*m.project_scan)) {
      // Every patch is kept, with no values and no failures.
      (*values)[m.file.path] = {};
      (*failures)[m.file.path] = {};
      continue;
    }
    std::vector<ecosystems::VersionPatch> kept;
    std::vector<IntegrityValue> manifest_values;
    std::vector<IntegrityFailure> manifest_failures;
    // One edit at a time: equal downloads of later edits are then served from the run's fetcher.
    for (auto& edit : entry->second) {
      auto prepare = tools::prepare_integrity_edits(registry, m.project_scan.get(), edit);
      auto prepared = co_await prepare;
      if (!prepared) {
        manifest_failures.push_back({std::move(edit), prepared.error().display()});
        continue;
      }
      for (auto& v : *prepared) manifest_values.push_back(std::move(v));
      kept.push_back(std::move(edit));
    }
    entry->second = std::move(kept);
    (*values)[m.file.path] = std::move(manifest_values);
    (*failures)[m.file.path] = std::move(manifest_failures);
  }
}

}  // namespace quillrake::run
