#include "run/run_standin.hpp"

#include "compat/compatibility_standin.hpp"

namespace quillrake::run {

std::expected<report::RunReport, core::CoreError> run_standin(const cli::Cli& cli,
                                                              const std::filesystem::path&, bool,
                                                              const tools::ToolRegistryStandin&) {
  auto rules = compat::load_compatibility_rules_standin(cli.compatibility_file);
  if (!rules) return std::unexpected(rules.error());
  report::RunReport report;
  report.compatibility_rules = rules->provenances;
  if (cli.upgrade) report.apply_outcome = report::TransactionOutcome::NoChanges;
  if (cli.format != cli::OutputFormat::Table) {
    if (auto printed = report::print_json_report(report, cli.format); !printed)
      return std::unexpected(printed.error());
  }
  return report;
}

}  // namespace quillrake::run
