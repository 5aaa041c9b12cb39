#include "tools/local_tools.hpp"

namespace quillrake::tools {

core::async::Task<std::expected<report::RunReport, core::CoreError>> poll_local_tools(const cli::Cli* cli,
                                                                                      const ToolRegistry*) {
  if (cli->format == cli::OutputFormat::JsonLegacy) {
    co_return std::unexpected(
        core::CoreError::registry_lookup("json-legacy", "local tools require --format json or json-report"));
  }
  report::RunReport report;
  if (cli->format != cli::OutputFormat::Table) {
    if (auto printed = report::print_json_report(report, cli->format); !printed)
      co_return std::unexpected(printed.error());
  }
  co_return report;
}

}  // namespace quillrake::tools
