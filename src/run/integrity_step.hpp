// The integrity step of plan assembly: checksums and hashes for the planned edits, from the
// official sources.
#pragma once

#include <span>

#include "core/async/task.hpp"
#include "run/plan.hpp"
#include "run/run_types.hpp"
#include "tools/tool_registry.hpp"

namespace quillrake::run {

// For every manifest with a scan, in order, each planned edit in turn gets its checksum and hash
// values from the official sources. An edit whose values cannot be prepared leaves the plan and is
// recorded with the error's text; the values of the others are stored per manifest path.
// Everything pointed to must outlive the task.
core::async::Task<void> prepare_integrity(std::span<const LoadedManifest> manifests,
                                          const tools::ToolRegistry* registry, Plan* plan,
                                          IntegrityValues* values, IntegrityFailures* failures);

}  // namespace quillrake::run
