// A scripted HTTP/1.1 server for tests, in the test process on 127.0.0.1 (port 0).
//
// Every request goes to the test's handler, which returns a ScriptedReply: status, headers and
// body, optionally with a false Content-Length, chunked or endless bodies, a stall after some
// bytes, or a delay. The server counts requests and requests in flight, and can hold every
// answer until the test releases it. Each connection is served by its own thread; keep-alive is
// supported, so clients may reuse connections.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quillrake::testing {

// The time-out of a client whose transfers only a fault may stop: a busy machine (the sanitizer build
// on one core beside eleven other test processes) makes a transfer slower, never a different one, so
// the client waits far longer than any sound transfer takes. Tests of the time-out itself pass their own.
inline constexpr std::chrono::milliseconds kFaultOnlyTimeout = std::chrono::minutes(2);

struct ScriptedRequest {
  std::string method;
  std::string target;  // as sent: a path, or an absolute URL / authority when sent to a proxy
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  // The first value of a header (name in lower case), or nothing.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
  std::size_t header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; }));
  }
};

struct ScriptedReply {
  int status = 200;
  std::string reason = "Scripted";  // the phrase on the status line; clients must not rely on it
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::uint64_t repeat = 1;                     // the body is sent this many times
  std::optional<std::uint64_t> content_length;  // announced length; default the true one
  bool no_content_length = false;               // no length: the body ends when the connection closes
  bool chunked = false;                         // Transfer-Encoding: chunked, one chunk per body copy
  std::vector<std::pair<std::string, std::string>> trailers;  // after the last chunk
  bool endless = false;                      // keep sending the body until the client goes away
  std::optional<std::uint64_t> stall_after;  // send this many body bytes, then hang
  std::chrono::milliseconds delay{0};        // wait before answering
  bool close = false;                        // close the connection after the answer

  static ScriptedReply ok(std::string body) {
    ScriptedReply r;
    r.body = std::move(body);
    return r;
  }
  static ScriptedReply status_only(int status) {
    ScriptedReply r;
    r.status = status;
    return r;
  }
  static ScriptedReply redirect(int status, std::string location) {
    ScriptedReply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }
};

class ScriptedServer {
 public:
  using Handler = std::function<ScriptedReply(const ScriptedRequest&)>;

  explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("scripted server: socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 512) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("scripted server: bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  ~ScriptedServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
  }

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  // Requests whose head has been read, in total and per target.
  std::size_t requests() const {
    std::lock_guard lock(mutex_);
    return received_.size();
  }
  std::size_t count(std::string_view target) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(received_.begin(), received_.end(), [&](const auto& r) { return r.target == target; }));
  }
  std::vector<ScriptedRequest> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Requests read but not yet fully answered (held ones included), now and at the peak.
  std::size_t in_flight() const { return in_flight_.load(); }
  std::size_t max_in_flight() const { return max_in_flight_.load(); }
  std::size_t connections() const { return accepted_.load(); }

  // From now on answers wait at the gate until released.
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Lets `n` held (or future) answers through.
  void release(std::size_t n = 1) {
    {
      std::lock_guard lock(mutex_);
      tokens_ += n;
    }
    cv_.notify_all();
  }
  // Opens the gate for good.
  void release_all() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    cv_.notify_all();
  }
  std::size_t held() const {
    std::lock_guard lock(mutex_);
    return waiting_at_gate_;
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd p{listen_fd_, POLLIN, 0};
      int rc = ::poll(&p, 1, 50);
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      if (rc <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++accepted_;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_fds_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Waits up to `ms` for the peer to send something or go away; false once it has gone.
  bool peer_alive(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, ms);
    if (rc <= 0) return rc == 0;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::optional<ScriptedRequest> read_head(int fd, std::string& buffer) {
    for (;;) {
      std::size_t end = buffer.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        return parse_head(head);
      }
      if (buffer.size() > 64 * 1024) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      int rc = ::poll(&p, 1, 50);
      if (stopping()) return std::nullopt;
      if (rc <= 0) continue;
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  static std::optional<ScriptedRequest> parse_head(const std::string& head) {
    ScriptedRequest r;
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    std::size_t a = first.find(' ');
    std::size_t b = first.rfind(' ');
    if (a == std::string::npos || b == a) return std::nullopt;
    r.method = first.substr(0, a);
    r.target = first.substr(a + 1, b - a - 1);
    r.version = first.substr(b + 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(std::move(name), std::move(value));
      }
      pos = next + 2;
    }
    return r;
  }

  // Held answers pass one per released token; false when the server stops.
  bool pass_gate() {
    std::unique_lock lock(mutex_);
    if (!holding_) return true;
    ++waiting_at_gate_;
    cv_.wait(lock, [this] { return stopping_ || !holding_ || tokens_ > 0; });
    --waiting_at_gate_;
    if (stopping_) return false;
    if (holding_) --tokens_;
    return true;
  }

  // Sends the answer; false when the connection must end afterwards.
  bool answer(int fd, const ScriptedReply& reply) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
    std::uint64_t true_length = reply.body.size() * reply.repeat;
    bool close_after = reply.close || reply.no_content_length || reply.endless;
    if (reply.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (reply.content_length) {
      head += "Content-Length: " + std::to_string(*reply.content_length) + "\r\n";
    } else if (!reply.no_content_length && !reply.endless) {
      head += "Content-Length: " + std::to_string(true_length) + "\r\n";
    }
    if (close_after) head += "Connection: close\r\n";
    head += "\r\n";
    if (!send_all(fd, head)) return false;

    std::uint64_t sent = 0;
    auto send_piece = [&](std::string_view piece) {
      if (reply.stall_after && sent + piece.size() >= *reply.stall_after) {
        piece = piece.substr(0, static_cast<std::size_t>(*reply.stall_after - sent));
        if (reply.chunked && !piece.empty()) {
          send_all(fd, to_hex(piece.size()) + "\r\n");
        }
        send_all(fd, piece);
        // Hang: neither finish nor close, until the client gives up or the server stops.
        while (!stopping() && peer_alive(fd, 50)) {
        }
        return false;
      }
      sent += piece.size();
      if (reply.chunked) return send_all(fd, to_hex(piece.size()) + "\r\n" + std::string(piece) + "\r\n");
      return send_all(fd, piece);
    };
    if (!reply.body.empty()) {
      for (std::uint64_t i = 0; reply.endless || i < reply.repeat; ++i) {
        if (stopping() || !send_piece(reply.body)) return false;
      }
    } else if (reply.stall_after) {
      send_piece({});
      return false;
    }
    if (reply.chunked) {
      std::string last = "0\r\n";
      for (const auto& [n, v] : reply.trailers) last += n + ": " + v + "\r\n";
      if (!send_all(fd, last + "\r\n")) return false;
    }
    return !close_after;
  }

  static std::string to_hex(std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    do {
      out.insert(out.begin(), digits[n % 16]);
      n /= 16;
    } while (n != 0);
    return out;
  }

  void serve(int fd) {
    std::string buffer;
    for (;;) {
      std::optional<ScriptedRequest> request = read_head(fd, buffer);
      if (!request) break;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(*request);
      }
      std::size_t now = ++in_flight_;
      std::size_t peak = max_in_flight_.load();
      while (now > peak && !max_in_flight_.compare_exchange_weak(peak, now)) {
      }
      ScriptedReply reply = handler_(*request);
      bool keep = pass_gate();
      if (keep && reply.delay.count() > 0) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, reply.delay, [this] { return stopping_; });
        keep = !stopping_;
      }
      if (keep) keep = answer(fd, reply);
      --in_flight_;
      if (!keep) break;
    }
    {
      std::lock_guard lock(mutex_);
      std::erase(open_fds_, fd);
    }
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool holding_ = false;
  std::size_t tokens_ = 0;
  std::size_t waiting_at_gate_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::thread> connections_;
  std::vector<ScriptedRequest> received_;
  std::atomic<std::size_t> in_flight_ = 0;
  std::atomic<std::size_t> max_in_flight_ = 0;
  std::atomic<std::size_t> accepted_ = 0;
};

// Sets (or unsets, with nullopt) environment variables for one scope and restores them after.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Every proxy variable unset: tests talk to 127.0.0.1 directly.
  static ScopedEnv without_proxies() {
    return ScopedEnv({{"http_proxy", std::nullopt},
                      {"HTTP_PROXY", std::nullopt},
                      {"https_proxy", std::nullopt},
                      {"HTTPS_PROXY", std::nullopt},
                      {"all_proxy", std::nullopt},
                      {"ALL_PROXY", std::nullopt},
                      {"no_proxy", std::nullopt},
                      {"NO_PROXY", std::nullopt}});
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace quillrake::testing
