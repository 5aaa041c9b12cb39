// Captures the structured log events of a scope as "LEVEL target message name=value ..." lines.
#pragma once

#include <string>
#include <vector>

#include "core/log.hpp"

namespace qr_test {

// This is a function-local static, so every LogCapture and capture_event share one list for the
// whole test binary.
inline std::vector<std::string>& captured_events() {
  static std::vector<std::string> events;
  return events;
}

inline void capture_event(quillrake::core::log::Level level, std::string_view target,
                          std::string_view message,
                          std::initializer_list<quillrake::core::log::Field> fields) {
  // The array is indexed by the level's integer value, so this assumes Level's enumerators run
  // from 0 to 4 in this order.
  static constexpr const char* kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  std::string line =
      std::string(kNames[static_cast<int>(level)]) + " " + std::string(target) + " " + std::string(message);
  for (const auto& f : fields) line += " " + std::string(f.name) + "=" + f.value;
  captured_events().push_back(std::move(line));
}

class LogCapture {
 public:
  // Clearing first drops events from earlier scopes. The destructor's nullptr unregisters the
  // hook, and copying is deleted so only one object unsets it.
  LogCapture() {
    captured_events().clear();
    quillrake::core::log::set_capture(&capture_event);
  }
  ~LogCapture() { quillrake::core::log::set_capture(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  const std::vector<std::string>& events() const { return captured_events(); }
};

}  // namespace qr_test
