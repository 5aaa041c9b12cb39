#include "tools/local_tools.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/ascii.hpp"
#include "core/async/runtime.hpp"
#include "core/regex.hpp"
#include "core/semver.hpp"
#include "core/text.hpp"
#include "core/versions.hpp"
#include "tools/version_source.hpp"

extern char** environ;

namespace quillrake::tools {

namespace {

namespace fs = std::filesystem;
namespace async = core::async;
using core::CoreError;
using report::UpdateStatus;
using Clock = std::chrono::steady_clock;

constexpr auto kProbeTimeout = std::chrono::seconds(5);
constexpr int kPollMillis = 20;
// What is kept of each stream; the rest is read and dropped, so a talkative tool neither fills
// its pipe and stalls nor grows our memory.
constexpr std::size_t kOutputCap = 1024 * 1024;
// After the tool has exited, how long its pipes may stay open (held by a process it left behind).
constexpr auto kDrainAfterExit = std::chrono::seconds(1);

// Node answers "v22.12.0": one lower-case "v" directly before the number is the usual version
// prefix and is allowed; any other letter there still makes the text no version.
constexpr std::string_view kVersionPattern = R"re((?:^|[\s"])v?([0-9]+(?:\.[0-9]+){0,2}))re";
constexpr std::string_view kTimedOut = "version query failed or timed out after 5s";

// The tools must not download, pin or install anything while they are asked for their version.
constexpr std::array<const char*, 6> kNeutralVariables = {
    "COREPACK_ENABLE_NETWORK", "COREPACK_ENABLE_AUTO_PIN",   "COREPACK_ENABLE_PROJECT_SPEC",
    "COREPACK_ENV_FILE",       "COREPACK_DEFAULT_TO_LATEST", "RUSTUP_AUTO_INSTALL"};

// The start of a tool's unrecognised output, in whole characters (the text is valid UTF-8 here):
// enough to tell what the tool said, while a tool that prints a megabyte does not put it all on one
// report line.
constexpr std::size_t kShownOutputCharacters = 200;

std::string shown_output(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) continue;
    if (characters++ == kShownOutputCharacters) return std::string(text.substr(0, pos)) + "\u2026";
  }
  return std::string(text);
}

ProbeFailure fail(std::string message) {
  return ProbeFailure{std::move(message)};
}

// The program in an absolute directory of PATH. Relative entries (and the empty entry, which
// means the current directory) are skipped: the tool is never taken from the directory the user
// happens to stand in.
std::optional<fs::path> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      fs::path candidate = fs::path(entry) / program;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// The inherited environment with the neutral variables set to "0".
std::vector<std::string> probe_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const char* n : kNeutralVariables) replaced = replaced || name == n;
    if (!replaced) env.emplace_back(entry);
  }
  for (const char* n : kNeutralVariables) env.push_back(std::string(n) + "=0");
  return env;
}

class TempDirectory {
 public:
  explicit TempDirectory(fs::path path) : path_(std::move(path)) {}
  ~TempDirectory() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

struct Stream {
  int fd;
  std::string data;
  bool open = true;
};

// Reads what is there without blocking longer than `millis`; a stream at its end is closed.
void drain(std::array<Stream*, 2> streams, int millis) {
  std::array<pollfd, 2> fds{};
  nfds_t n = 0;
  std::array<Stream*, 2> polled{};
  for (Stream* s : streams) {
    if (!s->open) continue;
    fds[n] = pollfd{s->fd, POLLIN, 0};
    polled[n++] = s;
  }
  if (n == 0) {
    if (millis > 0) std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    return;
  }
  int ready = ::poll(fds.data(), n, millis);
  if (ready <= 0) return;
  char buffer[16384];
  for (nfds_t i = 0; i < n; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = ::read(polled[i]->fd, buffer, sizeof buffer);
    if (got > 0) {
      std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(got),
                                               kOutputCap - std::min(kOutputCap, polled[i]->data.size()));
      polled[i]->data.append(buffer, keep);
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      polled[i]->open = false;
    }
  }
}

void kill_and_reap(pid_t pid) {
  // The tool runs in a process group of its own: whatever it started goes with it.
  (void)::kill(-pid, SIGKILL);
  (void)::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

const std::vector<LocalToolSpec>& local_tool_specs() {
  static const std::vector<LocalToolSpec> tool_defs = {
      {{"--version"},
       "node",
       "node",
       "Node has no self-update command; use its official installer: https://nodejs.org/en/download"},
      {{"--version"}, "bun", "bun", "bun upgrade"},
      {{"--version"}, "pnpm", "pnpm", "pnpm self-update"},
      {{"--version"}, "rust", "rustc", "rustup update stable"},
      {{"-version"},
       "jdk",
       "java",
       "JDK has no self-update command; use the official installer or configured Adoptium repository: "
       "https://adoptium.net/installation"},
  };
  return tool_defs;
}

ProbeOutcome version_from_output(const std::string& output) {
  auto matches = core::regex_find_all(kVersionPattern, output, true);
  if (!matches) return fail("version output could not be searched: " + matches.error().message);
  if (!matches->empty() && matches->front()[1]) {
    auto [start, end] = *matches->front()[1];
    return output.substr(start, end - start);
  }
  return fail("unrecognized version output: " + shown_output(core::trim(output)));
}

ProbeOutcome probe_tool_version(const std::string& program, const std::vector<std::string>& args) {
  std::error_code temp_error;
  fs::path temp_root = fs::temp_directory_path(temp_error);
  if (temp_error) return fail("cannot create neutral probe directory: " + core::display_io_error(temp_error));
  std::string pattern = (temp_root / ".tmpXXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("cannot create neutral probe directory: " +
                core::display_io_error({errno, std::generic_category()}));
  }
  TempDirectory neutral(pattern);

  std::optional<fs::path> executable = find_on_path(program);
  if (!executable) return fail("not installed");

  Pipe out;
  Pipe err;
  if (!out.open() || !err.open()) {
    return fail("version query failed: " + core::display_io_error({errno, std::generic_category()}));
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, neutral.path().c_str());
  // We ignore SIGPIPE; the tool gets the default disposition back and an empty signal mask.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::string path_text = executable->string();
  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = probe_environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path_text.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (rc == ENOENT) return fail("not installed");
    return fail("version query failed: " + core::display_io_error({rc, std::generic_category()}));
  }
  auto started = Clock::now();
  out.close_write();
  err.close_write();

  Stream out_stream{out.read, {}};
  Stream err_stream{err.read, {}};
  std::array<Stream*, 2> streams{&out_stream, &err_stream};
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      kill_and_reap(pid);
      return fail(std::string(kTimedOut));
    }
    if (done == pid) break;
    if (Clock::now() - started >= kProbeTimeout) {
      kill_and_reap(pid);
      return fail(std::string(kTimedOut));
    }
    drain(streams, kPollMillis);
  }
  auto drain_until = Clock::now() + kDrainAfterExit;
  while ((out_stream.open || err_stream.open) && Clock::now() < drain_until) drain(streams, kPollMillis);

  std::string text = core::to_utf8_lossy(out_stream.data) + " " + core::to_utf8_lossy(err_stream.data);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail("version query failed: " + std::string(core::trim(text)));
  return version_from_output(text);
}

namespace {

gradle::GradleDeclaration local_declaration(const LocalToolSpec& tool_def, const std::string& installed) {
  gradle::GradleDeclaration d;
  d.declaration.name = tool_def.tool;
  d.declaration.current = installed;
  d.declaration.section = core::DependencySection::Toolchain;
  d.eligible = true;
  return d;
}

std::optional<core::SemVer> padded_semver(std::string_view text) {
  auto v = core::parse_semver(core::pad_to_three(text));
  return v ? std::optional<core::SemVer>(std::move(*v)) : std::nullopt;
}

}  // namespace

UpdateStatus local_row_status(const std::string& installed, const std::optional<std::string>& selected) {
  if (!selected) return UpdateStatus::Unverified;
  auto have = padded_semver(installed);
  auto want = padded_semver(*selected);
  if (!have || !want) return UpdateStatus::Unverified;
  return *want > *have ? UpdateStatus::Update : UpdateStatus::Current;
}

namespace {

bool passes_filters(const cli::Cli& cli, const std::string& tool) {
  auto contains = [&](const std::string& text) { return tool.find(text) != std::string::npos; };
  if (!cli.filter.empty() && std::none_of(cli.filter.begin(), cli.filter.end(), contains)) return false;
  return std::none_of(cli.reject.begin(), cli.reject.end(), contains);
}

std::string text_lines(const std::vector<report::ReportItem>& items) {
  std::string out;
  for (const auto& item : items) {
    const auto& row = std::get<report::LocalRow>(item);
    out += row.name + ": installed=" + core::escape_control(row.installed.value_or("unknown")) +
           " latest=" + core::escape_control(row.latest.value_or("unknown")) + " [" +
           std::string(report::status_name(row.status)) + "]\n  " +
           core::escape_control(row.reason ? *row.reason : row.update_command) + "\n";
  }
  return out;
}

// The probe on the blocking pool; an exception there is the task's abnormal end.
std::expected<ProbeOutcome, std::string> guarded_probe(std::string program, std::vector<std::string> args) {
  try {
    return probe_tool_version(program, args);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("probe task failed"));
  }
}

struct ProbeCall {
  std::string program;
  std::vector<std::string> args;
  std::expected<ProbeOutcome, std::string> operator()() {
    return guarded_probe(std::move(program), std::move(args));
  }
};

}  // namespace

async::Task<std::expected<report::RunReport, CoreError>> poll_local_tools(const cli::Cli* cli_ptr,
                                                                          const ToolRegistry* registry) {
  const cli::Cli& cli = *cli_ptr;
  if (cli.format == cli::OutputFormat::JsonLegacy) {
    co_return std::unexpected(
        CoreError::registry_lookup("json-legacy", "local tools require --format json or json-report"));
  }
  report::RunReport report;
  for (const LocalToolSpec& tool_def : local_tool_specs()) {
    if (!passes_filters(cli, tool_def.tool)) continue;
    // A named call object: g++ 12 mishandles braced temporaries inside a co_await operand.
    ProbeCall call{tool_def.program, tool_def.args};
    std::expected<ProbeOutcome, std::string> probed = co_await async::spawn_blocking(std::move(call));
    if (!probed) co_return std::unexpected(CoreError::registry_lookup(tool_def.tool, probed.error()));

    report::LocalRow row;
    row.name = tool_def.tool;
    row.scope = "local";
    row.update_command = tool_def.hint;
    row.status = UpdateStatus::Missing;
    if (const auto* failure = std::get_if<ProbeFailure>(&*probed)) {
      row.status = failure->message == "not installed" ? UpdateStatus::Missing : UpdateStatus::Failed;
      row.reason = failure->message;
      report.items.emplace_back(std::move(row));
      continue;
    }
    const std::string installed = std::get<std::string>(*probed);
    row.installed = installed;
    std::expected<ecosystems::VersionLookup, CoreError> lookup =
        co_await resolve_tool_version_source(registry, local_declaration(tool_def, installed), cli.target);
    if (!lookup) {
      row.status = UpdateStatus::Failed;
      row.reason = lookup.error().display();
    } else {
      row.latest = lookup->latest;
      row.selected = lookup->selected;
      row.status = local_row_status(installed, lookup->selected);
    }
    report.items.emplace_back(std::move(row));
  }

  if (cli.format == cli::OutputFormat::Table) {
    // Nothing at all when no tool passed the filters.
    if (!report.items.empty()) {
      if (auto w = report::write_stdout(text_lines(report.items)); !w) co_return std::unexpected(w.error());
    }
  } else if (auto printed = report::print_json_report(report, cli.format); !printed) {
    co_return std::unexpected(printed.error());
  }
  co_return report;
}

}  // namespace quillrake::tools
