/*
 * Holds one process-wide sink in an atomic pointer; log_event hands each event to it, or drops the
 * event when no sink is set.
 */
#include "core/log_event.hpp"

#include <atomic>

namespace quillrake::core {

namespace {
std::atomic<LogSink> g_sink{nullptr};
}

void set_log_sink(LogSink sink) {
  g_sink.store(sink, std::memory_order_release);
}

bool log_sink_installed() {
  return g_sink.load(std::memory_order_acquire) != nullptr;
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::span<const LogField> fields) {
  if (LogSink sink = g_sink.load(std::memory_order_acquire)) sink(level, target, message, fields);
}

}  // namespace quillrake::core
