#include "tools/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace quillrake::tools {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPollMillis = 20;
// What is kept of each stream; the rest is read and dropped, so a talkative child neither fills
// its pipe and stalls nor grows our memory.
constexpr std::size_t kOutputCap = 1024 * 1024;
// After the child has exited, how long its pipes may stay open (held by a process it left behind).
constexpr auto kDrainAfterExit = std::chrono::seconds(1);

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
  // The child runs in a process group of its own: whatever it started goes with it.
  (void)::kill(-pid, SIGKILL);
  (void)::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// NULL-terminated pointers into `texts`, which must outlive them.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The child with its output on the write ends of `out` and `err`; the pid, or posix_spawn's error.
[[nodiscard]] std::expected<pid_t, int> spawn(const ProcessRequest& request, const Pipe& out,
                                              const Pipe& err) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, request.working_directory.c_str());
  // We ignore SIGPIPE; the child gets the default disposition back and an empty signal mask.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::string path_text = request.executable.string();
  std::vector<std::string> argv_text = request.arguments;
  std::vector<char*> argv = c_strings(argv_text);
  std::vector<std::string> env_text = request.environment;
  std::vector<char*> envp = c_strings(env_text);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path_text.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

ProcessFailure kill_unfinished(pid_t pid) {
  kill_and_reap(pid);
  return {ProcessFailure::Kind::NotFinished, {}};
}

ProcessFailure not_started(int error) {
  return {ProcessFailure::Kind::NotStarted, {error, std::generic_category()}};
}

}  // namespace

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

bool ProcessResult::succeeded() const {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::expected<ProcessResult, ProcessFailure> run_process(const ProcessRequest& request) {
  Pipe out;
  Pipe err;
  if (!out.open() || !err.open()) return std::unexpected(not_started(errno));
  auto pid = spawn(request, out, err);
  if (!pid) return std::unexpected(not_started(pid.error()));
  auto started = Clock::now();
  out.close_write();
  err.close_write();

  Stream out_stream{out.read, {}};
  Stream err_stream{err.read, {}};
  std::array<Stream*, 2> streams{&out_stream, &err_stream};
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return std::unexpected(kill_unfinished(*pid));
    if (done == *pid) break;
    if (Clock::now() - started >= request.timeout) return std::unexpected(kill_unfinished(*pid));
    drain(streams, kPollMillis);
  }
  auto drain_until = Clock::now() + kDrainAfterExit;
  while ((out_stream.open || err_stream.open) && Clock::now() < drain_until) drain(streams, kPollMillis);
  return ProcessResult{status, std::move(out_stream.data), std::move(err_stream.data)};
}

}  // namespace quillrake::tools
