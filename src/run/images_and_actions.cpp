/*
 * Resolves container images and GitHub actions from one mixed list by splitting it by section into
 * an action half and an image half, each looked up through its own registry client. Each half
 * numbers its outcomes by position within that half, so those indexes are mapped back to positions
 * in the whole list. When the list holds no images, only the action half runs and its indexes
 * stand as they are. Otherwise both halves run together and merge_lookup_results renumbers and
 * orders their outcomes.
 */
#include "run/images_and_actions.hpp"

#include <algorithm>
#include <utility>

#include "core/async/when_all.hpp"
#include "ecosystems/docker/image_tags.hpp"
#include "ecosystems/github/action_tags.hpp"

namespace quillrake::run {

namespace {

namespace async = core::async;
using core::DependencySection;

// Copies the declarations at `positions` in their order, so entry i of the result is entry
// positions[i] of `list`; this is what lets a half's outcome index i map back through the same
// positions vector.
std::vector<ecosystems::DependencyDeclaration> declarations_at(const std::vector<ImageActionEntry>& list,
                                                               const std::vector<std::size_t>& positions) {
  std::vector<ecosystems::DependencyDeclaration> out;
  out.reserve(positions.size());
  for (std::size_t p : positions) out.push_back(list[p].declaration);
  return out;
}

async::Task<std::vector<LookupOutcome>> resolve_image_half(
    std::vector<ecosystems::DependencyDeclaration> images, RegistryClients clients, core::TargetLevel level) {
  std::vector<LookupOutcome> out;
  if (!clients.docker || images.empty()) co_return out;
  std::vector<docker::ImageLookupOutcome> outcomes =
      co_await docker::resolve_docker_images(std::move(images), clients.docker, level);
  out.reserve(outcomes.size());
  // The index is a position within `images`, not within the whole list; merge_lookup_results maps
  // it back.
  for (auto& o : outcomes) out.push_back({static_cast<std::size_t>(o.index), std::move(o.result)});
  co_return out;
}

async::Task<std::vector<LookupOutcome>> resolve_action_half(
    std::vector<ecosystems::DependencyDeclaration> actions, RegistryClients clients,
    core::TargetLevel level) {
  std::vector<LookupOutcome> out;
  if (!clients.github || actions.empty()) co_return out;
  std::vector<github::ActionLookup> lookups =
      co_await github::resolve_github_action_tags(std::move(actions), *clients.github, level);
  out.reserve(lookups.size());
  for (auto& l : lookups) out.push_back({static_cast<std::size_t>(l.index), std::move(l.result)});
  co_return out;
}

}  // namespace

std::vector<LookupOutcome> merge_lookup_results(std::vector<LookupOutcome> action_outcomes,
                                                const std::vector<std::size_t>& action_positions,
                                                std::vector<LookupOutcome> image_outcomes,
                                                const std::vector<std::size_t>& image_positions) {
  std::vector<LookupOutcome> merged;
  merged.reserve(action_outcomes.size() + image_outcomes.size());
  for (auto& o : action_outcomes) {
    // Maps a half-local index to a list position, e.g. with action_positions {0, 2, 5} an outcome
    // at index 2 becomes 5; .at throws std::out_of_range when a half reports an index it was never
    // given.
    o.index = action_positions.at(o.index);
    merged.push_back(std::move(o));
  }
  for (auto& o : image_outcomes) {
    o.index = image_positions.at(o.index);
    merged.push_back(std::move(o));
  }
  // The sort is stable, so several outcomes for the same entry keep the order their half returned;
  // the two halves never share an index because their positions are disjoint.
  if (merged.size() >= 2) {
    std::stable_sort(merged.begin(), merged.end(),
                     [](const LookupOutcome& a, const LookupOutcome& b) { return a.index < b.index; });
  }
  return merged;
}

async::Task<std::vector<LookupOutcome>> resolve_images_and_actions(std::vector<ImageActionEntry> list,
                                                                   RegistryClients clients,
                                                                   core::TargetLevel level) {
  std::vector<std::size_t> action_positions;
  std::vector<std::size_t> image_positions;
  // Every entry not in the Uses section is treated as an image.
  for (std::size_t p = 0; p < list.size(); ++p) {
    if (list[p].declaration.section == DependencySection::Uses)
      action_positions.push_back(p);
    else
      image_positions.push_back(p);
  }
  if (image_positions.empty()) {
    // Only actions: their outcome indexes already are positions in the list.
    std::vector<LookupOutcome> actions =
        co_await resolve_action_half(declarations_at(list, action_positions), clients, level);
    co_return actions;
  }

  // join_images_and_actions: both halves run together.
  auto actions = resolve_action_half(declarations_at(list, action_positions), clients, level);
  auto images = resolve_image_half(declarations_at(list, image_positions), clients, level);
  // The results arrive as a pair in argument order, actions first, which the structured binding
  // below relies on.
  auto both = async::when_all(std::move(actions), std::move(images));
  auto [action_outcomes, image_outcomes] = co_await std::move(both);
  co_return merge_lookup_results(std::move(action_outcomes), action_positions, std::move(image_outcomes),
                                 image_positions);
}

}  // namespace quillrake::run
