// Running a program as a child process: with a time limit, without a terminal, reading what it
// prints on both streams without ever stalling it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quillrake::tools {

// The program in an absolute directory of PATH. Relative entries (and the empty entry, which means
// the current directory) are skipped: a program is never taken from the directory the user happens
// to stand in.
std::optional<std::filesystem::path> find_on_path(const std::string& program);

struct ProcessRequest {
  std::filesystem::path executable;
  // The child's argv, its program name first.
  std::vector<std::string> arguments;
  // The child's whole environment, "NAME=value" each.
  std::vector<std::string> environment;
  std::filesystem::path working_directory;
  std::chrono::milliseconds timeout{0};
};

struct ProcessResult {
  // As waitpid reports it.
  int wait_status = 0;
  // What the child printed, each stream cut at its first MiB.
  std::string out;
  std::string err;

  // Exited by itself with status 0.
  bool succeeded() const;
};

struct ProcessFailure {
  enum class Kind : std::uint8_t {
    // No pipe or no child: `error` says why (ENOENT when there is no such program).
    NotStarted,
    // Still running at the time limit, or lost to waitpid; it was killed.
    NotFinished,
  };
  Kind kind = Kind::NotStarted;
  std::error_code error;
};

// Runs the child with standard input on /dev/null, the default SIGPIPE action, an empty signal
// mask and a process group of its own (so a kill takes whatever it started), and waits for it.
// Blocks up to the time limit and about a second more: call it on the blocking pool.
[[nodiscard]] std::expected<ProcessResult, ProcessFailure> run_process(const ProcessRequest& request);

}  // namespace quillrake::tools
