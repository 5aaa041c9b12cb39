/*
 * Loads the compatibility rules and collects the manifests, then returns a report that holds only
 * the rule provenances and the manifest count, with no rows. The color flag and the registry are
 * accepted and left unused; a failure in loading or collection returns that error.
 */
#include "run/run_standin.hpp"

#include "compat/compatibility_standin.hpp"
#include "run/collect.hpp"

namespace quillrake::run {

std::expected<report::RunReport, core::CoreError> run_standin(const cli::Cli& cli,
                                                              const std::filesystem::path& root, bool,
                                                              const tools::ToolRegistryStandin&) {
  auto rules = compat::load_compatibility_rules_standin(cli.compatibility_file);
  if (!rules) return std::unexpected(rules.error());
  auto collection = collect_manifests(cli, root);
  if (!collection) return std::unexpected(collection.error());
  report::RunReport report;
  report.compatibility_rules = rules->provenances;
  report.manifests = collection->manifests.size();
  // Under -u nothing is written, so the outcome is NoChanges; the table format prints nothing
  // here, and other formats print the JSON report.
  if (cli.upgrade) report.apply_outcome = report::TransactionOutcome::NoChanges;
  if (cli.format != cli::OutputFormat::Table) {
    if (auto printed = report::print_json_report(report, cli.format); !printed)
      return std::unexpected(printed.error());
  }
  return report;
}

}  // namespace quillrake::run
