/*
 * Builds log fields, parses target filters and formats and writes log lines to standard error.
 * install publishes one heap Output, holding the filter and the colour flag, through an atomic
 * pointer that is set at most once; enabled and emit read it without a lock. A capture function,
 * when set, takes every event before any filtering or formatting. emit formats each passing event
 * with format_line and writes it under a mutex.
 */
#include "core/log.hpp"

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/ascii.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace quillrake::core::log {

Field text(std::string_view name, std::string_view value) {
  // Texts from outside may carry a URL with a token in it; no log line shows one.
  return {name, quote_shown(hide_user_info_in_urls(value))};
}
Field path(std::string_view name, const std::filesystem::path& value) {
  return {name, debug_quote(value.native())};
}
Field num(std::string_view name, std::uint64_t value) {
  return {name, std::to_string(value)};
}
Field flag(std::string_view name, bool value) {
  return {name, value ? "true" : "false"};
}
Field raw(std::string_view name, std::string value) {
  return {name, std::move(value)};
}
Field display(std::string_view name, std::string_view value) {
  return {name, to_utf8_lossy(value)};
}

bool Filter::enabled(std::string_view target, Level level) const {
  const Directive* best = nullptr;
  for (const auto& d : directives) {
    if (!target.starts_with(d.target)) continue;
    // The longest matching target decides, and with equal lengths the later directive wins because
    // of >=. With the directives "info" and "net=debug", the target "net::http" picks "net" and
    // shows Debug and above.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  // No matching directive, or a matching one set to off, hides the event; Level runs from Trace to
  // Error, so >= means at least as severe.
  return best && best->level && level >= *best->level;
}

namespace {

// An outer nullopt means the word is no level, while an engaged outer holding nullopt means "off".
// Matching ignores ASCII case.
std::optional<std::optional<Level>> parse_level(std::string_view s) {
  std::string lower = ascii_lower(s);
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return std::optional<Level>{};
  return std::nullopt;
}

// Directive items and their parts are separated by spaces and tabs only.
constexpr std::string_view kBlanks = " \t";

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = is_ascii_alnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<Filter> parse_filter(std::string_view text) {
  Filter f;
  while (true) {
    auto comma = text.find(',');
    // When no comma is left, comma is npos and substr takes the rest, so the last item goes
    // through the same step.
    std::string_view item = trim(text.substr(0, comma), kBlanks);
    if (!item.empty()) {
      auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(item);
        if (!level) return std::nullopt;
        // A bare level gets an empty target, which every target starts with.
        f.directives.push_back({"", *level});
      } else {
        std::string_view target = trim(item.substr(0, eq), kBlanks);
        auto level = parse_level(trim(item.substr(eq + 1), kBlanks));
        // An item such as "=debug" trims to an empty target, which valid_target refuses, so the
        // whole filter fails.
        if (!level || !valid_target(target)) return std::nullopt;
        f.directives.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (f.directives.empty()) return std::nullopt;
  return f;
}

namespace {

struct Output {
  Filter filter;
  bool color = false;
};

std::atomic<Output*> g_output{nullptr};
std::atomic<Capture> g_capture{nullptr};
std::mutex g_write_mutex;

// Every text is five characters wide, with INFO and WARN padded by a leading space, so messages
// line up.
std::string_view level_text(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
  }
  return "";
}

std::string_view level_color(Level level) {
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
  }
  return "";
}

}  // namespace

void install(Filter filter, bool color) {
  auto* out = new Output{std::move(filter), color};
  Output* expected = nullptr;
  // Only the first call stores its Output; a later call deletes its own allocation and leaves the
  // first filter and colour in place.
  if (!g_output.compare_exchange_strong(expected, out)) delete out;
}

void set_capture(Capture capture) {
  g_capture.store(capture);
}

bool enabled(std::string_view target, Level level) {
  // A set capture makes every event enabled, so QR_LOG builds the fields for tests whatever the
  // filter says.
  if (g_capture.load(std::memory_order_acquire)) return true;
  Output* out = g_output.load(std::memory_order_acquire);
  return out && out->filter.enabled(target, level);
}

std::string format_line(std::int64_t micros, Level level, std::string_view message,
                        std::initializer_list<Field> fields, bool color) {
  // The microseconds split into whole seconds for gmtime_r and a six-digit fraction:
  // 1700000000123456 gives 1700000000 seconds and the fraction 123456.
  std::time_t secs = static_cast<std::time_t>(micros / 1000000);
  auto frac = static_cast<long>(micros % 1000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  std::string line;
  line.reserve(64 + message.size());
  if (color) {
    line += "\x1b[2m";
    line += stamp;
    line += "\x1b[0m ";
    line += level_color(level);
    line += level_text(level);
    line += "\x1b[0m ";
  } else {
    line += stamp;
    line += ' ';
    line += level_text(level);
    line += ' ';
  }
  // Messages and values carry names from manifests and registry answers: a control character in
  // them could forge a line or drive the terminal, so every one is escaped here, whatever its field.
  line += escape_control(message);
  for (const auto& f : fields) {
    line += ' ';
    if (color) {
      line += "\x1b[3m";
      line += f.name;
      line += "\x1b[0m\x1b[2m=\x1b[0m";
    } else {
      line += f.name;
      line += '=';
    }
    line += escape_control(f.value);
  }
  return line;
}

void emit(std::string_view target, Level level, std::string_view message,
          std::initializer_list<Field> fields) {
  // A capture skips the installed filter and the standard-error write entirely.
  if (Capture capture = g_capture.load(std::memory_order_acquire)) {
    capture(level, target, message, fields);
    return;
  }
  Output* out = g_output.load(std::memory_order_acquire);
  // Before install there is no Output, so events are dropped.
  if (!out || !out->filter.enabled(target, level)) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  std::string line = format_line(micros, level, message, fields, out->color);
  line += '\n';
  // One write per line under a lock, so lines from worker threads never interleave.
  std::lock_guard lock(g_write_mutex);
  const char* p = line.data();
  std::size_t left = line.size();
  // write may take only part of the line, so the loop goes on after the bytes already written;
  // EINTR retries the same call.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log line that cannot be written is dropped
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace quillrake::core::log
