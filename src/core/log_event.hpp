// Structured events raised by the core layer. The process's logging set-up installs a sink; until it
// does, events are dropped and cost only a pointer load.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillrake::core {

enum class LogLevel : std::uint8_t { Error, Warn, Info, Debug, Trace };

struct LogField {
  std::string_view name;
  std::string_view value;
};

using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view message,
                         std::span<const LogField> fields);

// Installs the sink (nullptr drops events again). Meant to be called once at start-up.
void set_log_sink(LogSink sink);

// Callers that must build field texts first ask here, so a run without logging pays nothing.
bool log_sink_installed();

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::span<const LogField> fields = {});

inline void log_debug(std::string_view target, std::string_view message,
                      std::span<const LogField> fields = {}) {
  log_event(LogLevel::Debug, target, message, fields);
}

}  // namespace quillrake::core
