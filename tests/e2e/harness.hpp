// End-to-end test harness: a fake internet (tests/e2e/fake_internet.py) for the built binary, a runner that
// starts the binary in a controlled environment, and temporary project trees.
//
// Set-up failures (the proxy does not start, a file cannot be written) throw std::runtime_error; GoogleTest
// reports them as a failure of the test that hit them.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillrake::e2e {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A directory under the system temp dir, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `relative` joined to the directory.
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

  // Writes bytes to a file below the directory, creating parent directories; returns the absolute path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;
  // Writes several files: relative path -> content.
  void write_tree(const std::map<std::string, std::string>& files) const;
  std::filesystem::path mkdir(const std::filesystem::path& relative) const;
  // The bytes of a file below the directory; throws when it cannot be read.
  std::string read(const std::filesystem::path& relative) const;
  bool exists(const std::filesystem::path& relative) const;
  // Copies a directory tree (absolute, or relative to tests/fixtures) into `relative` (default: the root).
  void copy_fixture(const std::filesystem::path& fixture, const std::filesystem::path& relative = {}) const;
  // Every regular file below the directory (generic relative path -> bytes): compare two snapshots to show
  // that a run changed nothing, or exactly what it changed.
  std::map<std::string, std::string> snapshot() const;

 private:
  std::filesystem::path path_;
};

// One scripted answer of the fake internet.
struct Route {
  std::string host{};  // e.g. "crates.io"; case-insensitive, port ignored
  // Request target: "/api/v1/crates/serde", with "?query" when the query must match exactly.
  std::string path{};
  int status = 200;
  Headers headers{};
  std::string body{};                 // bytes, served as they are
  std::filesystem::path body_file{};  // served instead of `body` when set; relative to tests/e2e
  double delay = 0;                   // seconds before the answer
  std::optional<int> times{};         // how often it may be served; unlimited when empty
  bool any_query = false;             // `path` (without query) matches whatever query is sent
  std::string gate{};                 // hold the answer until FakeInternet::release(gate)
  bool chunked = false;               // Transfer-Encoding: chunked instead of Content-Length
  // Declared length; a false one closes the connection after the body.
  std::optional<long long> content_length{};
  // "gzip" or "deflate": sent compressed (with Content-Encoding) when the request accepts it; empty: the
  // scenario's encoding.
  std::string encoding{};
  std::size_t padding = 0;     // spaces appended to the body before compression (a large document, a bomb)
  bool close = false;          // close the connection after answering
  bool drop = false;           // close the connection without answering
  std::string method = "GET";  // HEAD requests match GET routes
  std::string name{};          // shown in the request log's "route"
};

// A route that serves a JSON document (Content-Type: application/json).
Route json_route(std::string host, std::string path, const nlohmann::json& document, int status = 200);

struct Scenario {
  std::vector<Route> routes{};  // tried first, in order
  // JSON scenario files (format in fake_internet.py), relative to tests/e2e; their routes come after
  // `routes`.
  std::vector<std::filesystem::path> scripts{};
  // Recorded document trees <dir>/<host>/<path> (relative to tests/e2e), consulted when no route matches.
  std::vector<std::filesystem::path> documents{};
  // The encoding of `documents` and of every route without one of its own; empty: none.
  std::string encoding{};
  // Host names the certificate must cover beyond the built-in list (registries, release indexes, ghcr.io,
  // quay.io, localhost, *.example.test, ...).
  std::vector<std::string> extra_hosts{};
};

// One answered request from the proxy's log.
struct LoggedRequest {
  int seq = 0;                 // order of arrival, from 1
  int connection = 0;          // connection id: equal ids mean a reused (keep-alive) connection
  int connection_request = 0;  // 1 for the first request on its connection
  std::string scheme{};        // "https" (through CONNECT) or "http"
  std::string host{};          // lower case, without port
  int port = 0;
  std::string method{};
  std::string target{};  // path and query as sent
  std::string path{};
  std::string query{};     // without "?"
  Headers headers{};       // as sent, in order
  int status = 0;          // status of the answer
  std::string route{};     // route name, "documents", or empty for 404 and 410
  bool exhausted = false;  // a matching route was used up (answered 410)
  std::string encoding{};  // the Content-Encoding of the answer, or empty
  int body_bytes = 0;      // the length of the body as sent
  int in_flight = 0;       // requests in flight at its arrival, itself included
  int in_flight_host = 0;  // the same, for its host
  double t = 0;            // seconds since the proxy started, when the answer was sent

  // The first value of a header (case-insensitive name).
  std::optional<std::string> header(std::string_view name) const;
  std::string user_agent() const { return header("user-agent").value_or(""); }
  bool has_authorization() const { return header("authorization").has_value(); }
};

// A TLS tunnel opened through CONNECT.
struct LoggedConnect {
  int connection = 0;
  std::string host{};
  int port = 0;
  bool ok = false;      // the TLS handshake succeeded
  std::string sni{};    // server name the client sent
  std::string alpn{};   // negotiated protocol ("http/1.1")
  std::string error{};  // why it failed: an unknown host (answered 502) or the handshake error
};

// The fake internet: a python3 HTTPS proxy on 127.0.0.1 serving the scenario for the real host names. The
// test CA and the certificate are made once per test process. The proxy stops with this object, and also
// when the test process dies. Create it on the thread that runs the test: the proxy is also tied to the
// life of the thread that started it.
class FakeInternet {
 public:
  explicit FakeInternet(const Scenario& scenario = {});
  ~FakeInternet();
  FakeInternet(const FakeInternet&) = delete;
  FakeInternet& operator=(const FakeInternet&) = delete;

  int port() const { return port_; }
  std::string proxy_url() const;                                     // "http://127.0.0.1:PORT"
  const std::filesystem::path& ca_file() const { return ca_file_; }  // the test CA, PEM
  // HTTPS_PROXY, https_proxy and SSL_CERT_FILE, for the binary's environment.
  std::map<std::string, std::string> env() const;

  // Answered requests, in the order the answers were sent.
  std::vector<LoggedRequest> requests() const;
  // Those for one host, and for one target (path with query) when `target` is given.
  std::vector<LoggedRequest> requests_to(std::string_view host, std::string_view target = {}) const;
  std::vector<LoggedConnect> connects() const;
  // The most requests in flight at once for a host (0 when it got none); counts arrivals, answered or not.
  int max_in_flight(std::string_view host) const;
  // Requests received so far, answered or not (e.g. held at a gate).
  int arrivals(std::string_view host = {}) const;
  // Waits until `count` requests have arrived (for `host`, when given); false on time-out.
  bool wait_for_arrivals(int count, std::string_view host = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // Lets the answers held at `gate` go (and every later one).
  void release(const std::string& gate) const;
  // Scenario, request log ("requests.jsonl"), gates and the proxy's stderr; removed with this object.
  const std::filesystem::path& state_dir() const { return state_.path(); }
  // The proxy's standard error, for failure messages.
  std::string diagnostics() const;
  // Stops the proxy now (also done by the destructor); the log stays readable.
  void stop();

 private:
  std::vector<nlohmann::json> log_events(std::string_view event) const;

  TempDir state_;  // scenario, request log, gates, the proxy's stderr
  std::filesystem::path ca_file_;
  int pid_ = -1;
  int watch_fd_ = -1;  // write end of the proxy's stdin: closing it stops the proxy
  int port_ = 0;
};

enum class StdoutMode {
  Capture,     // a pipe read into RunResult::out
  Closed,      // descriptor 1 is closed in the child
  BrokenPipe,  // a pipe whose read end is already closed: writes fail with EPIPE (or raise SIGPIPE)
};

struct RunOptions {
  // Working directory; empty: a fresh empty temp dir, removed after the run.
  std::filesystem::path cwd{};
  // Variables set on top of the base environment (or replacing its values). The base is: PATH (the
  // directories of the usual system tools), HOME (a fresh temp dir, or `home`), XDG_CONFIG_HOME
  // ($HOME/.config), XDG_CACHE_HOME ($HOME/.cache), LANG=C.UTF-8, TZ=UTC, NO_COLOR=1. Nothing is inherited
  // from the test process, so no proxy variable or token leaks in.
  std::map<std::string, std::string> env{};
  std::vector<std::string> unset{};         // base variables to drop (e.g. "NO_COLOR")
  const FakeInternet* net = nullptr;        // adds net->env()
  std::filesystem::path home{};             // HOME to use instead of a fresh temp dir (kept after the run)
  std::optional<std::string> stdin_data{};  // standard input; /dev/null when empty
  StdoutMode stdout_mode = StdoutMode::Capture;
  std::chrono::milliseconds timeout = std::chrono::seconds(60);  // then the process group is killed
};

struct RunResult {
  int exit_code = -1;  // the exit status, or -1 when ended by a signal
  int signal = 0;      // the signal that ended it, or 0
  bool timed_out = false;
  std::string out{};  // standard output (Capture mode only)
  std::string err{};  // standard error

  bool exited(int code) const { return signal == 0 && exit_code == code; }
  // Status, stdout and stderr in one text, for failure messages.
  std::string describe() const;
};

// Runs `program` with `args` (argv[1..]). The child runs in its own process group, which is killed when the
// time-out passes and once the child has exited (no stray grandchildren survive a run).
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});
// run_program with the built quillrake binary.
RunResult run_quillrake(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace quillrake::e2e
