#include "run/cleanup_phase.hpp"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/text.hpp"

namespace quillrake::run {

namespace {

constexpr std::string_view kBarTemplate =
    "{spinner:.green} [{elapsed_precise}] [{wide_bar:.cyan/blue}] {pos}/{len} {msg}";

using Result = std::expected<apply::RemovalOutcome, apply::WorkerFailure>;

// Results of the workers in the order they finish; the calling thread takes them one at a time.
class ResultQueue {
 public:
  void push(std::size_t index, Result result) {
    {
      std::lock_guard lock(mutex_);
      done_.emplace_back(index, std::move(result));
    }
    ready_.notify_one();
  }
  std::pair<std::size_t, Result> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !done_.empty(); });
    auto front = std::move(done_.front());
    done_.pop_front();
    return front;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<std::size_t, Result>> done_;
};

// The bar names what the run is doing: the removals that were asked for.
std::string bar_message(std::span<const apply::CleanupTarget> targets) {
  const bool directories = std::ranges::any_of(targets, &apply::CleanupTarget::is_directory);
  const bool lockfiles = !std::ranges::all_of(targets, &apply::CleanupTarget::is_directory);
  if (directories && lockfiles) return "cleanup: removing lockfiles and installed directories";
  return directories ? "cleanup: removing installed directories" : "cleanup: removing lockfiles";
}

[[nodiscard]] Result remove_guarded(const RemoveFn& remove, const apply::CleanupTarget& target) {
  try {
    return remove(target);
  } catch (const std::exception& e) {
    return std::unexpected(apply::WorkerFailure{std::string("cleanup worker failed: ") + e.what()});
  } catch (...) {
    return std::unexpected(apply::WorkerFailure{"cleanup worker failed"});
  }
}

}  // namespace

std::vector<apply::CleanupTarget> collect_cleanup_targets(std::span<const LoadedManifest> manifests,
                                                          const report::RunReport& report,
                                                          const cli::Cli& cli) {
  std::vector<apply::CleanupTarget> targets;
  if (report.failed || (cli.fail_on_incomplete && report::is_report_incomplete(report))) return targets;
  const bool lockfiles = cli.remove_lockfile || cli.rm;
  const bool installed = cli.remove_installed || cli.rm;
  if (!lockfiles && !installed) return targets;
  for (const auto& manifest : manifests) {
    auto more = apply::cleanup_targets(manifest.file, manifest.display_path, lockfiles, installed);
    for (auto& target : more) target.directory = manifest.directory;
    targets.insert(targets.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return targets;
}

CleanupOptions default_cleanup_options() {
  CleanupOptions options;
  options.bar = core::ProgressBar::stderr_options(cli::stream_styled(STDERR_FILENO));
  return options;
}

CleanupResult run_cleanup(std::vector<apply::CleanupTarget> targets, const CleanupOptions& options) {
  CleanupResult result;
  if (targets.empty()) return result;

  core::ProgressBar bar(targets.size(), options.bar);
  (void)bar.set_template(kBarTemplate);
  (void)bar.set_progress_chars("=>-");
  bar.set_message(bar_message(targets));
  bar.enable_steady_tick(std::chrono::milliseconds(80));

  // The descriptors of all removals together stay within what the open-file limit leaves: a runner
  // with a low limit gets fewer removals side by side, each keeping fewer directories open.
  const auto budget = apply::removal_budget(apply::free_descriptors(), options.max_workers);
  const RemoveFn remove =
      options.remove ? options.remove : RemoveFn([levels = budget.open_levels](const auto& t) {
        return apply::remove_cleanup_target(t, levels);
      });
  ResultQueue queue;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < targets.size(); i = next++)
      queue.push(i, remove_guarded(remove, targets[i]));
  };

  // All removals are under way at once, up to the worker limit; each worker takes the next target
  // as soon as it is free.
  std::vector<std::thread> workers;
  const std::size_t wanted = std::min(targets.size(), budget.workers);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the workers already started take the rest
    }
  }
  if (workers.empty()) work();

  std::vector<apply::RemovedTarget> removed;
  std::uint64_t total = 0;
  for (std::size_t handled = 0; handled < targets.size(); ++handled) {
    auto [index, outcome] = queue.pop();
    apply::FinishedRemoval finished{targets[index], std::move(outcome)};
    std::optional<std::string> message;
    if (auto text = apply::cleanup_error_text(finished)) {
      result.diagnostics.push_back(
          {"cleanup-failed", finished.target.label + ": " + *text, finished.target.path});
      // The warning is a whole line of its own, not a tail of the bar's line.
      bar.suspend([&] { message = apply::record_cleanup_outcome(finished, removed, total); });
    } else {
      message = apply::record_cleanup_outcome(finished, removed, total);
    }
    if (message) bar.set_message(*message);
    bar.inc(1);
  }
  for (auto& worker : workers) worker.join();
  bar.finish_and_clear();

  std::stable_sort(result.diagnostics.begin(), result.diagnostics.end(),
                   [](const report::Diagnostic& a, const report::Diagnostic& b) {
                     if (!a.path || !b.path) return !a.path && b.path;
                     return a.path->native() < b.path->native();
                   });
  result.summary = apply::format_cleanup_summary(removed, total);
  return result;
}

void record_cleanup_result(report::RunReport& report, const CleanupResult& result) {
  if (result.diagnostics.empty()) return;
  report.failed = true;
  report.diagnostics.insert(report.diagnostics.end(), result.diagnostics.begin(), result.diagnostics.end());
}

}  // namespace quillrake::run
