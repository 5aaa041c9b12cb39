/*
 * Builds the end-to-end harness: scratch directories, a fake internet served by a Python proxy
 * child, and a runner that starts a program and captures its output under a timeout. FakeInternet
 * writes the scenario as JSON into its own TempDir, with every response body as a separate file.
 * It then starts the proxy, reads the listening port from the proxy's stdout, and later answers
 * queries by re-reading the requests.jsonl log the proxy keeps in that directory. run_program and
 * FakeInternet share spawn(), which puts each child in its own process group so that a kill of the
 * group also reaches its descendants. One certificate directory, created on first use, serves
 * every proxy in the test process.
 */
#include "e2e/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace quillrake::e2e {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Every harness error becomes a std::runtime_error with a common prefix, so gtest reports it as an
// uncaught exception in the test.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("e2e harness: " + what);
}

// Must be called before anything else can change errno.
std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// QR_E2E_DIR and QR_FIXTURES come from the build definitions. Relative paths in scenarios and
// fixtures are resolved against them.
fs::path e2e_dir() {
  return QR_E2E_DIR;
}
fs::path fixtures_dir() {
  return QR_FIXTURES;
}

// Absolute paths pass through unchanged; relative ones are joined to `base`.
fs::path beside(const fs::path& base, const fs::path& p) {
  return p.is_absolute() ? p : base / p;
}

// A missing or unreadable file yields an empty string instead of an error, so diagnostics and log
// reads work before the proxy has written anything.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream is closed before it is checked, so a failure while flushing also reaches fail().
  out.close();
  if (!out) fail("cannot write " + path.string());
}

// The test CA and certificate live here for the whole test process: making them costs more than starting
// the proxy, and every proxy of the process can share them.
const fs::path& cert_dir() {
  // A function-local static: the directory is created on first use and removed by the TempDir
  // destructor when the process exits.
  static TempDir dir;
  return dir.path();
}

// A static initialised by a lambda runs exactly once, even when several threads call this at the
// same time.
void ignore_sigpipe_once() {
  // Writing a child's stdin after it exited must fail with EPIPE, not end the test process. Children get the
  // default disposition back before exec.
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

// O_CLOEXEC keeps these descriptors out of every other child. spawn() makes the copies the child
// needs with dup2, which clears that flag on the target.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail(errno_text("pipe2"));
  return {fds[0], fds[1]};
}

// Resets `fd` to -1, so closing twice is harmless and `fd >= 0` keeps meaning "open".
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Everything the child does between fork and exec is async-signal-safe: the argument and environment arrays
// are built before the fork.
struct ChildSetup {
  std::vector<std::string> argv_text;
  std::vector<std::string> envp_text;  // empty: keep the parent's
  std::string cwd;
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: closed
  int stderr_fd = -1;
  bool search_path = false;
};

// Only write() and _exit() are used here, because between fork and exec nothing else is allowed.
// Exit status 127 marks a setup or exec failure, and the message lands on the child's stderr once
// fd 2 has been replaced.
[[noreturn]] void child_fail(const char* what) {
  const char* text = std::strerror(errno);
  ssize_t ignored = ::write(2, what, std::strlen(what));
  ignored = ::write(2, ": ", 2);
  ignored = ::write(2, text, std::strlen(text));
  ignored = ::write(2, "\n", 1);
  (void)ignored;
  ::_exit(127);
}

// The char* arrays point into setup's strings, so `setup` must outlive the exec. It does, because
// the child never returns from this frame.
int spawn(const ChildSetup& setup) {
  std::vector<char*> argv;
  for (const auto& a : setup.argv_text) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : setup.envp_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Taken before the fork: if the parent dies before prctl takes effect, the child sees a
  // different parent PID and exits.
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) fail(errno_text("fork"));
  if (pid == 0) {
    ::setpgid(0, 0);
    // Dies with the test process even if that is killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // The parent ignores SIGPIPE and ignored dispositions survive exec, so the default is restored
    // here; blocked signals are likewise inherited, hence the empty mask below.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Move the descriptors above 2 first, so that dup2 below never overwrites one still needed.
    int in = setup.stdin_fd >= 0 ? ::fcntl(setup.stdin_fd, F_DUPFD_CLOEXEC, 3)
                                 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // With stdout_fd set to -1, `out` stays -1 and fd 1 is closed below. stderr_fd is always
    // expected to be valid.
    int out = setup.stdout_fd >= 0 ? ::fcntl(setup.stdout_fd, F_DUPFD_CLOEXEC, 3) : -1;
    int err = ::fcntl(setup.stderr_fd, F_DUPFD_CLOEXEC, 3);
    if (in < 0 || err < 0 || (setup.stdout_fd >= 0 && out < 0)) child_fail("dup");
    // stderr is replaced first, so a failure on any later dup2 already reports to the captured
    // stream.
    if (::dup2(err, 2) < 0) child_fail("dup2");
    if (::dup2(in, 0) < 0) child_fail("dup2");
    if (out >= 0) {
      if (::dup2(out, 1) < 0) child_fail("dup2");
    } else {
      ::close(1);
    }
    // An empty cwd keeps the parent's working directory.
    if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0) child_fail("chdir");
    if (setup.search_path) {
      ::execvpe(argv[0], argv.data(), envp.data());
    } else {
      ::execve(argv[0], argv.data(), envp.data());
    }
    // Reached only when exec failed; errno still holds the reason.
    child_fail(argv[0]);
  }
  ::setpgid(pid, pid);  // also here, so that a kill of the group right after fork reaches the child
  return pid;
}

// Waits up to `limit` for the child to end; returns whether it was reaped.
bool reap_within(pid_t pid, int& status, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The scenario is turned into JSON for the proxy. Optional keys are written only when set, so the
// proxy keeps its own defaults for everything else.
nlohmann::json scenario_json(const Scenario& scenario, const fs::path& bodies) {
  nlohmann::json routes = nlohmann::json::array();
  int n = 0;
  for (const Route& r : scenario.routes) {
    nlohmann::json j;
    j["host"] = r.host;
    j["path"] = r.path;
    j["status"] = r.status;
    j["method"] = r.method;
    nlohmann::json headers = nlohmann::json::array();
    // Headers travel as [name, value] pairs, which keeps their order and any repeated names.
    for (const auto& [k, v] : r.headers) headers.push_back({k, v});
    j["headers"] = headers;
    if (!r.body_file.empty()) {
      // A route that names a body file points at that file directly, resolved against the e2e
      // directory; otherwise its inline body is written to a numbered file (0, 1, 2, …) under
      // `bodies`.
      j["body_file"] = beside(e2e_dir(), r.body_file).string();
    } else {
      // Bodies travel as files so that any bytes, valid UTF-8 or not, arrive unchanged.
      const fs::path file = bodies / std::to_string(n++);
      write_file(file, r.body);
      j["body_file"] = file.string();
    }
    if (r.delay > 0) j["delay"] = r.delay;
    if (r.times) j["times"] = *r.times;
    if (r.any_query) j["any_query"] = true;
    if (!r.gate.empty()) {
      // A gate name becomes a file name under the state directory's gates/ folder (see release),
      // so a '/' would point into another directory.
      if (r.gate.find('/') != std::string::npos) fail("gate names cannot contain '/': " + r.gate);
      j["gate"] = r.gate;
    }
    if (r.chunked) j["chunked"] = true;
    if (r.content_length) j["content_length"] = *r.content_length;
    if (!r.encoding.empty()) j["encoding"] = r.encoding;
    if (r.padding > 0) j["padding"] = r.padding;
    if (r.close) j["close"] = true;
    if (r.drop) j["drop"] = true;
    if (!r.name.empty()) j["name"] = r.name;
    routes.push_back(std::move(j));
  }
  nlohmann::json docs = nlohmann::json::array();
  for (const auto& d : scenario.documents) docs.push_back(beside(e2e_dir(), d).string());
  nlohmann::json out = {{"routes", routes}, {"documents", docs}};
  if (!scenario.encoding.empty()) out["encoding"] = scenario.encoding;
  return out;
}

// These return an empty string or zero when the key is missing or has the wrong type, so a log
// line without a field never throws.
std::string str_or_empty(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

int int_or_zero(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<int>() : 0;
}

}  // namespace

// --- TempDir
// ------------------------------------------------------------------------------------------------

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in the buffer itself, which is why it gets pattern.data().
  std::string pattern = (fs::temp_directory_path() / "qr-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail(errno_text("mkdtemp"));
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are swallowed, because a destructor must not throw while a failing test unwinds.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const fs::path& relative, std::string_view content) const {
  const fs::path target = path_ / relative;
  // Missing parent directories are created, so nested paths such as ".github/workflows/ci.yml" can
  // be written directly.
  fs::create_directories(target.parent_path());
  write_file(target, content);
  return target;
}

void TempDir::write_tree(const std::map<std::string, std::string>& files) const {
  for (const auto& [name, content] : files) write(name, content);
}

fs::path TempDir::mkdir(const fs::path& relative) const {
  const fs::path target = path_ / relative;
  fs::create_directories(target);
  return target;
}

std::string TempDir::read(const fs::path& relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  // Unlike read_file, a missing file is an error here, because tests read files they expect the
  // program to have left.
  if (!in) fail("cannot read " + (path_ / relative).string());
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

bool TempDir::exists(const fs::path& relative) const {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symlink still counts as existing.
  return fs::exists(fs::symlink_status(path_ / relative, ec));
}

void TempDir::copy_fixture(const fs::path& fixture, const fs::path& relative) const {
  const fs::path source = beside(fixtures_dir(), fixture);
  const fs::path target = path_ / relative;
  fs::create_directories(target);
  std::error_code ec;
  // The fixture's contents are copied into `relative`, and its symlinks stay symlinks.
  fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) fail("cannot copy " + source.string() + ": " + ec.message());
}

std::map<std::string, std::string> TempDir::snapshot() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(path_)) {
    // Symlinks are skipped, even those pointing at regular files. Keys use '/' separators relative
    // to the directory root.
    if (entry.is_regular_file() && !entry.is_symlink()) {
      files[fs::relative(entry.path(), path_).generic_string()] = read_file(entry.path());
    }
  }
  return files;
}

// --- FakeInternet
// -------------------------------------------------------------------------------------------

Route json_route(std::string host, std::string path, const nlohmann::json& document, int status) {
  // Serves `document` serialised as the body, with a JSON content type and the given status.
  Route r;
  r.host = std::move(host);
  r.path = std::move(path);
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = document.dump();
  return r;
}

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  // An ASCII case-insensitive comparison; ranges::equal is false when the lengths differ. The
  // first matching header wins, and a missing one gives nullopt.
  auto same = [](std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
  };
  for (const auto& [k, v] : headers) {
    if (same(k, name)) return v;
  }
  return std::nullopt;
}

FakeInternet::FakeInternet(const Scenario& scenario) {
  const fs::path bodies = state_.mkdir("bodies");
  const fs::path scenario_file = state_.write("scenario.json", scenario_json(scenario, bodies).dump(2));

  ChildSetup setup;
  // Debian's interpreter directly: a version-manager shim on PATH would add its own start-up time.
  const bool system_python = fs::exists("/usr/bin/python3");
  setup.search_path = !system_python;
  setup.argv_text = {system_python ? "/usr/bin/python3" : "python3",
                     "-I",
                     "-S",
                     (e2e_dir() / "fake_internet.py").string(),
                     "--cert-dir",
                     cert_dir().string(),
                     "--state-dir",
                     state_.path().string(),
                     "--scenario",
                     scenario_file.string()};
  for (const auto& s : scenario.scripts) {
    setup.argv_text.push_back("--scenario");
    setup.argv_text.push_back(beside(e2e_dir(), s).string());
  }
  for (const auto& h : scenario.extra_hosts) {
    setup.argv_text.push_back("--extra-host");
    setup.argv_text.push_back(h);
  }
  // The proxy gets this process's full environment, passed explicitly as envp.
  for (char** e = environ; *e != nullptr; ++e) setup.envp_text.emplace_back(*e);

  Pipe in = make_pipe();
  Pipe out = make_pipe();
  const fs::path stderr_path = state_.path() / "proxy.stderr";
  // The proxy's stderr goes to a file, so diagnostics() can still show it after the proxy is gone.
  int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (err < 0) fail(errno_text("open " + stderr_path.string()));
  setup.stdin_fd = in.read;
  setup.stdout_fd = out.write;
  setup.stderr_fd = err;
  try {
    pid_ = spawn(setup);
  } catch (...) {
    close_fd(in.read), close_fd(in.write), close_fd(out.read), close_fd(out.write), close_fd(err);
    throw;
  }
  // The parent's copy of the write end must be closed, or read() below would never see end-of-file
  // if the proxy exits without printing a port.
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err);
  // The write end of the proxy's stdin stays open for the proxy's whole life; stop() closes it
  // before signalling.
  watch_fd_ = in.write;

  // The proxy prints its port once it listens, or ends (closing its output) when it cannot. Making the
  // certificates and the scenario's bodies takes what the machine gives it: no clock decides here, a proxy
  // that neither listens nor ends is a fault for the test's own time-out.
  std::string line;
  while (line.find('\n') == std::string::npos) {
    char buf[64];
    const ssize_t n = ::read(out.read, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close_fd(out.read);
  try {
    // stoi reads the leading digits of the line. Empty or non-numeric output gives 0, which is
    // then treated as a failed start.
    port_ = std::stoi(line);
  } catch (const std::exception&) {
    port_ = 0;
  }
  if (port_ <= 0) {
    stop();
    fail("the fake internet did not start:\n" + diagnostics());
  }
  ca_file_ = cert_dir() / "ca.pem";
}

FakeInternet::~FakeInternet() {
  stop();
}

void FakeInternet::stop() {
  close_fd(watch_fd_);
  if (pid_ <= 0) return;
  int status = 0;
  ::kill(-pid_, SIGTERM);
  if (!reap_within(pid_, status, std::chrono::seconds(3))) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  ::kill(-pid_, SIGKILL);  // an openssl child still making certificates
  // Setting -1 makes stop() idempotent: the destructor calls it again after the failed-start path
  // in the constructor.
  pid_ = -1;
}

std::string FakeInternet::proxy_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::map<std::string, std::string> FakeInternet::env() const {
  // Both spellings of the proxy variable are set, because programs differ in which one they read.
  // The CA file lets the child trust the proxy's certificates.
  return {{"HTTPS_PROXY", proxy_url()}, {"https_proxy", proxy_url()}, {"SSL_CERT_FILE", ca_file_.string()}};
}

std::string FakeInternet::diagnostics() const {
  return read_file(state_.path() / "proxy.stderr");
}

void FakeInternet::release(const std::string& gate) const {
  if (gate.empty() || gate.find('/') != std::string::npos) fail("bad gate name: " + gate);
  // Creates an empty file named after the gate, which the proxy treats as releasing it.
  write_file(state_.path() / "gates" / gate, "");
}

std::vector<nlohmann::json> FakeInternet::log_events(std::string_view event) const {
  const std::string text = read_file(state_.path() / "requests.jsonl");
  std::vector<nlohmann::json> events;
  size_t pos = 0;
  // Each pass takes one complete line. A trailing fragment without '\n' is left for the next call.
  for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
    // Only whole lines: the proxy may be writing the next one right now.
    auto j = nlohmann::json::parse(text.begin() + static_cast<std::ptrdiff_t>(pos),
                                   text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (!j.is_discarded() && str_or_empty(j, "event") == event) events.push_back(std::move(j));
  }
  return events;
}

std::vector<LoggedRequest> FakeInternet::requests() const {
  std::vector<LoggedRequest> out;
  for (const auto& j : log_events("request")) {
    LoggedRequest r;
    r.seq = int_or_zero(j, "seq");
    r.connection = int_or_zero(j, "conn");
    r.connection_request = int_or_zero(j, "conn_request");
    r.scheme = str_or_empty(j, "scheme");
    r.host = str_or_empty(j, "host");
    r.port = int_or_zero(j, "port");
    r.method = str_or_empty(j, "method");
    r.target = str_or_empty(j, "target");
    r.path = str_or_empty(j, "path");
    r.query = str_or_empty(j, "query");
    // Headers are logged as [name, value] arrays and kept in order.
    for (const auto& h : j.value("headers", nlohmann::json::array())) {
      r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    }
    r.status = int_or_zero(j, "status");
    r.route = str_or_empty(j, "route");
    r.exhausted = j.value("exhausted", false);
    r.encoding = str_or_empty(j, "encoding");
    r.body_bytes = int_or_zero(j, "body_bytes");
    r.in_flight = int_or_zero(j, "in_flight");
    r.in_flight_host = int_or_zero(j, "in_flight_host");
    r.t = j.value("t", 0.0);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<LoggedRequest> FakeInternet::requests_to(std::string_view host, std::string_view target) const {
  std::vector<LoggedRequest> out;
  for (auto& r : requests()) {
    // An empty target matches every request to the host.
    if (r.host == host && (target.empty() || r.target == target)) out.push_back(std::move(r));
  }
  return out;
}

std::vector<LoggedConnect> FakeInternet::connects() const {
  std::vector<LoggedConnect> out;
  for (const auto& j : log_events("connect")) {
    out.push_back({int_or_zero(j, "conn"), str_or_empty(j, "host"), int_or_zero(j, "port"),
                   j.value("ok", false), str_or_empty(j, "sni"), str_or_empty(j, "alpn"),
                   str_or_empty(j, "error")});
  }
  return out;
}

int FakeInternet::max_in_flight(std::string_view host) const {
  int most = 0;
  for (const auto& j : log_events("arrived")) {
    // Reports the highest number of requests in flight to `host` that any arrival recorded.
    if (str_or_empty(j, "host") == host) most = std::max(most, int_or_zero(j, "in_flight_host"));
  }
  return most;
}

int FakeInternet::arrivals(std::string_view host) const {
  int n = 0;
  for (const auto& j : log_events("arrived")) {
    // An empty host counts arrivals for all hosts.
    if (host.empty() || str_or_empty(j, "host") == host) ++n;
  }
  return n;
}

bool FakeInternet::wait_for_arrivals(int count, std::string_view host,
                                     std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Re-reads the whole log every 10 ms until `count` arrivals are seen or the timeout passes.
    if (arrivals(host) >= count) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// --- running programs
// -----------------------------------------------------------------------------------------

std::string RunResult::describe() const {
  std::ostringstream s;
  if (timed_out) s << "timed out; ";
  // A program killed by a signal has no exit status, so only one of the two is shown.
  if (signal != 0) {
    s << "killed by signal " << signal;
  } else {
    s << "exit status " << exit_code;
  }
  s << "\n--- stdout ---\n" << out << "\n--- stderr ---\n" << err << "\n---";
  return s.str();
}

RunResult run_program(const fs::path& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  ignore_sigpipe_once();
  std::unique_ptr<TempDir> scratch_home;
  std::unique_ptr<TempDir> scratch_cwd;
  // Scratch home and working directories live only for this call; the unique_ptrs remove them when
  // it returns.
  fs::path home = options.home;
  if (home.empty()) {
    scratch_home = std::make_unique<TempDir>();
    home = scratch_home->path();
  }
  fs::path cwd = options.cwd;
  if (cwd.empty()) {
    scratch_cwd = std::make_unique<TempDir>();
    cwd = scratch_cwd->path();
  }

  // The child gets only this fixed environment plus the additions below, never the parent's. That
  // keeps the user's config, cache, locale and colour settings out of the run.
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"LANG", "C.UTF-8"},
      {"TZ", "UTC"},
      {"NO_COLOR", "1"},
  };
  // The order matters: `unset` applies only to the base set, the fake internet's variables come
  // next, and options.env is applied last, so it can override any of them, HTTPS_PROXY included.
  for (const auto& name : options.unset) env.erase(name);
  if (options.net != nullptr) {
    for (const auto& [k, v] : options.net->env()) env[k] = v;
  }
  for (const auto& [k, v] : options.env) env[k] = v;

  ChildSetup setup;
  setup.argv_text.push_back(program.string());
  setup.argv_text.insert(setup.argv_text.end(), args.begin(), args.end());
  for (const auto& [k, v] : env) setup.envp_text.push_back(k + "=" + v);
  setup.cwd = cwd.string();

  Pipe in, out, err;
  // Without stdin_data no pipe is made, and spawn() gives the child /dev/null.
  if (options.stdin_data) in = make_pipe();
  if (options.stdout_mode != StdoutMode::Closed) out = make_pipe();
  err = make_pipe();
  // Writing into a pipe that has no reader makes the child's writes fail with EPIPE, or kills it
  // with SIGPIPE, since its disposition was reset to the default.
  if (options.stdout_mode == StdoutMode::BrokenPipe) close_fd(out.read);  // nobody will ever read it
  setup.stdin_fd = in.read;
  setup.stdout_fd = out.write;
  setup.stderr_fd = err.write;

  pid_t pid;
  try {
    pid = spawn(setup);
  } catch (...) {
    for (int* fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) close_fd(*fd);
    throw;
  }
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  for (int fd : {in.write, out.read, err.read}) {
    // The parent's ends are made non-blocking, so a read or write after poll() never stalls the
    // loop.
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  RunResult result;
  const std::string input = options.stdin_data.value_or("");
  size_t written = 0;
  // Empty input closes stdin at once, so the child sees end-of-file immediately.
  if (in.write >= 0 && input.empty()) close_fd(in.write);

  int status = 0;
  bool reaped = false;
  const auto deadline = Clock::now() + options.timeout;
  // The drain deadline stays unset until the child is reaped; only then can the loop stop waiting
  // on open pipes.
  auto drain_deadline = Clock::time_point::max();
  for (;;) {
    if (!reaped) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        reaped = true;
        // Whatever the child left running in its group goes with it.
        ::kill(-pid, SIGKILL);
        // Pipes get two more seconds to deliver what the child wrote.
        drain_deadline = Clock::now() + std::chrono::seconds(2);
      }
    }
    if (reaped && out.read < 0 && err.read < 0) break;
    const auto now = Clock::now();
    // The group is killed only once, at the first poll after the deadline. The loop then keeps
    // draining until the child is reaped.
    if (!reaped && now >= deadline && !result.timed_out) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
    }
    // A pipe still open after the drain time is held by something that left the group; what the child
    // wrote before it ended is read first, however late this process gets to it.
    const bool drained = now >= drain_deadline;

    std::vector<pollfd> fds;
    for (int fd : {out.read, err.read}) {
      if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    if (in.write >= 0) fds.push_back({in.write, POLLOUT, 0});
    // Waits at most 20 ms, so the reap and timeout checks keep running. After the drain time it
    // stops waiting and only takes what is ready.
    const int ready = ::poll(fds.data(), fds.size(), drained ? 0 : 20);
    if (ready == 0 && drained) break;
    if (ready <= 0) continue;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in.write) {
        // Writes as much as the pipe accepts; `written` tracks partial writes across iterations.
        const ssize_t n = ::write(in.write, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // Closing on a hard error (for example EPIPE once the child has exited) or on completion
        // removes the descriptor from later polls.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) close_fd(in.write);
        continue;
      }
      // 64 KiB per read, appended to whichever stream the descriptor belongs to.
      char buf[65536];
      const ssize_t n = ::read(p.fd, buf, sizeof buf);
      if (n > 0) {
        (p.fd == out.read ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        close_fd(p.fd == out.read ? out.read : err.read);
      }
    }
  }
  for (int* fd : {&in.write, &out.read, &err.read}) close_fd(*fd);
  if (!reaped) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // A child killed after a timeout reports its signal here, with exit_code left at its default.
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

RunResult run_quillrake(const std::vector<std::string>& args, const RunOptions& options) {
  // QR_BINARY is the program under test, set by the build.
  return run_program(QR_BINARY, args, options);
}

}  // namespace quillrake::e2e
