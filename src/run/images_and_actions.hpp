// The resolution of every container image and GitHub action of a run: one list across all
// manifests, whose outcomes come back in the order of that list whatever their kind.
#pragma once

#include <cstddef>
#include <vector>

#include "core/async/task.hpp"
#include "core/vocabulary.hpp"
#include "run/resolve.hpp"
#include "run/run_types.hpp"

namespace quillrake::run {

// Outcome indexes of each half are positions within that half; the merged list carries the
// entries' positions in the whole image-and-action list, in ascending order.
std::vector<LookupOutcome> merge_lookup_results(std::vector<LookupOutcome> action_outcomes,
                                                const std::vector<std::size_t>& action_positions,
                                                std::vector<LookupOutcome> image_outcomes,
                                                const std::vector<std::size_t>& image_positions);

// Each half yields nothing when its client is absent or it has no entries.
core::async::Task<std::vector<LookupOutcome>> resolve_images_and_actions(std::vector<ImageActionEntry> list,
                                                                         RegistryClients clients,
                                                                         core::TargetLevel level);

}  // namespace quillrake::run
