// A small structured logging facility: levels, targets, name=value fields, a target-prefix filter
// and one line formatter. Every event is written to standard error as one whole line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillrake::core::log {

// Ordered from most to least verbose.
enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

struct Field {
  std::string_view name;
  std::string value;  // already in its written form
};

// Text and path values in their quoted debug form, texts cut as core::quote_shown does (a path is
// ours to name whole); numbers and flags as written.
Field text(std::string_view name, std::string_view value);
Field path(std::string_view name, const std::filesystem::path& value);
Field num(std::string_view name, std::uint64_t value);
Field flag(std::string_view name, bool value);
Field raw(std::string_view name, std::string value);

// One directive: events whose target begins with `target` (every target when empty) are shown at
// `level` or more severe; nullopt level means "off".
struct Directive {
  std::string target;
  std::optional<Level> level;
};

struct Filter {
  std::vector<Directive> directives;
  bool enabled(std::string_view target, Level level) const;
};

// Comma-separated `level` or `target=level` items; nothing when any item does not parse or there
// is no item at all.
std::optional<Filter> parse_filter(std::string_view text);

// Installs the process-wide output; a second call is ignored.
void install(Filter filter, bool color);
bool enabled(std::string_view target, Level level);
void emit(std::string_view target, Level level, std::string_view message,
          std::initializer_list<Field> fields = {});

// Tests capture events instead of writing them: while a capture is set, every event passes the
// filter and goes to it.
using Capture = void (*)(Level level, std::string_view target, std::string_view message,
                         std::initializer_list<Field> fields);
void set_capture(Capture capture);

// A value in its display form (no quotes), where an event asks for that.
Field display(std::string_view name, std::string_view value);

// The formatted line without its trailing newline; exposed for tests.
std::string format_line(std::int64_t unix_micros, Level level, std::string_view message,
                        std::initializer_list<Field> fields, bool color);

}  // namespace quillrake::core::log

// Fields are only formatted when the event passes the filter.
#define QR_LOG(target, level, message, ...)                                                               \
  do {                                                                                                    \
    if (::quillrake::core::log::enabled(target, ::quillrake::core::log::Level::level))                    \
      ::quillrake::core::log::emit(target, ::quillrake::core::log::Level::level, message, {__VA_ARGS__}); \
  } while (0)
