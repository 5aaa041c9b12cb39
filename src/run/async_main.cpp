#include "run/async_main.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <exception>
#include <filesystem>

#include <openssl/ssl.h>

#include "cli/cli.hpp"
#include "cli/logging.hpp"
#include "core/async/async.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "report/report.hpp"
#include "run/run.hpp"
#include "tools/local_tools.hpp"
#include "tools/tool_registry.hpp"

namespace quillrake::run {

std::string error_to_string(const core::CoreError& error) {
  using K = core::CoreError::Kind;
  switch (error.kind()) {
    case K::Io:
      // An Io error with a detail of its own shows it already, in place of the system's text.
      if (!error.detail().empty()) return error.display();
      return error.display() + ": " + core::display_io_error(error.source());
    case K::ManifestParse:
    case K::PatchFailed:
      return error.display() + ": " + error.detail();
    case K::RegistryLookup:
    case K::NoManifest:
    case K::Failure:
      return error.display();
  }
  return error.display();
}

namespace {

// "Error: {}" on standard error; the status is 1 whether or not the line could be written. A
// manifest that does not parse also says why and where, as the JSON report does: without it the
// user has only the file name to go on.
std::uint8_t report_error(const core::CoreError& error) {
  const bool parse = error.kind() == core::CoreError::Kind::ManifestParse;
  const std::string message = parse ? error_to_string(error) : error.display();
  (void)report::write_stderr("Error: " + core::escape_control(message) + "\n");
  return 1;
}

core::async::Task<std::uint8_t> async_main(int argc, char** argv) {
  cli::Cli cli = cli::parse_cli(argc, argv);

  // The TLS library's default configuration, before any HTTP client exists; a second
  // initialisation is a no-op.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);

  cli::init_logging(cli.verbose);
  bool color = cli::color_enabled_from_env();

  std::error_code ec;
  std::filesystem::path root = std::filesystem::current_path(ec);
  if (ec) co_return report_error(core::CoreError::io(".", ec));
  QR_LOG("quillrake::run", Debug, "working directory", core::log::path("root", root));

  tools::ToolRegistry registry = tools::default_tool_registry();
  RunResult result;
  if (cli.local_tools) {
    result = co_await tools::poll_local_tools(&cli, &registry);
  } else {
    result = co_await run(&cli, root, color, &registry);
  }
  if (result) co_return report::exit_status_from_report(*result, cli);

  if (cli.format == cli::OutputFormat::JsonReport) {
    report::RunReport failed;
    failed.failed = true;
    failed.apply_outcome = cli.recover   ? report::TransactionOutcome::RecoveryRequired
                           : cli.upgrade ? report::TransactionOutcome::Aborted
                                         : report::TransactionOutcome::NotRequested;
    failed.diagnostics.push_back({"execution-failed", error_to_string(result.error()), std::nullopt});
    auto printed = report::print_json_report(failed, cli::OutputFormat::JsonReport);
    if (printed) co_return report::exit_status_from_report(failed, cli);
    co_return report_error(printed.error());
  }
  co_return report_error(result.error());
}

}  // namespace

namespace {

// A standard stream that was closed before start would otherwise be reused by the next file or
// socket we open, and the report would land there. Park a read-only /dev/null on it instead, so
// writes fail as they should.
void guard_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int parked = ::open("/dev/null", O_RDONLY);
    if (parked >= 0 && parked != fd) {
      ::dup2(parked, fd);
      ::close(parked);
    }
  }
}

}  // namespace

int process_main(int argc, char** argv) {
  guard_standard_streams();
  // A write to a closed pipe must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    core::async::Runtime runtime;
    return runtime.block_on(async_main(argc, argv));
  } catch (const std::exception& e) {
    core::broken_invariant(std::string("unexpected failure: ") + e.what());
  }
}

}  // namespace quillrake::run
