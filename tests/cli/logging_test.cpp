/*
 * Tests for logging_filter, which builds a log::Filter from a verbosity count and an optional
 * directive string, and for log::format_line, which renders one line from a microsecond timestamp,
 * a level, a message and typed fields. Verbosity picks the default level for quillrake targets; a
 * directive string that parses replaces that default entirely, and one that does not is ignored.
 * The formatting tests pin the layout and require every control byte in messages and fields to
 * come out escaped, with colour sequences only the formatter's own.
 */
#include "cli/logging.hpp"

#include <gtest/gtest.h>

namespace log = quillrake::core::log;
using quillrake::cli::logging_filter;
using L = log::Level;

// Each verbosity step lowers the shown level by one, from Warn at 0 to Trace at 3 and beyond, for
// both quillrake:: and quillrake_rust targets, while other targets such as curl stay off even for
// Error.
TEST(LoggingFilter, VerbosityPicksTheDefaultDirective) {
  struct Case {
    std::uint8_t verbosity;
    L shown;
    std::optional<L> hidden;
  };
  const Case cases[] = {{0, L::Warn, L::Info},
                        {1, L::Info, L::Debug},
                        {2, L::Debug, L::Trace},
                        {3, L::Trace, std::nullopt},
                        {4, L::Trace, std::nullopt}};
  for (const auto& c : cases) {
    // Passing nullptr leaves only the directive chosen by verbosity.
    log::Filter f = logging_filter(c.verbosity, nullptr);
    EXPECT_TRUE(f.enabled("quillrake::run", c.shown));
    EXPECT_TRUE(f.enabled("quillrake_rust::registry", c.shown));
    EXPECT_FALSE(f.enabled("curl", L::Error));
    if (c.hidden) {
      EXPECT_FALSE(f.enabled("quillrake::run", *c.hidden));
    }
  }
}

TEST(LoggingFilter, ValidVariableReplacesTheDefault) {
  // The string sets a global info level plus per-target overrides; quillrake_core=off silences
  // even errors under that prefix, and a space after a comma is accepted.
  log::Filter f = logging_filter(0, "info, quillrake::run=trace,quillrake_core=off");
  EXPECT_TRUE(f.enabled("quillrake::run", L::Trace));
  EXPECT_TRUE(f.enabled("quillrake::pipeline", L::Info));
  EXPECT_FALSE(f.enabled("quillrake::pipeline", L::Debug));
  EXPECT_FALSE(f.enabled("quillrake_core::manifest", L::Error));
  EXPECT_TRUE(f.enabled("anything", L::Info));
  // -v has no effect once the variable is valid.
  EXPECT_FALSE(logging_filter(3, "warn").enabled("quillrake::run", L::Info));
}

TEST(LoggingFilter, UnparsableVariableKeepsTheDefault) {
  // None of these strings parses, so each filter must behave exactly like the verbosity 1 default:
  // Info shown, Debug hidden.
  for (const char* bad : {"", "loud", "quillrake=", "a b=info", "quillrake=info,verbose", "\xff"}) {
    log::Filter f = logging_filter(1, bad);
    EXPECT_TRUE(f.enabled("quillrake::run", L::Info)) << bad;
    EXPECT_FALSE(f.enabled("quillrake::run", L::Debug)) << bad;
  }
}

TEST(LogLine, FormatsTimeLevelMessageAndFields) {
  // 2026-01-02T03:04:05.123456Z
  std::int64_t micros = 1767323045123456;
  // Fields follow the message as key=value; path values are quoted with inner quotes
  // backslash-escaped, and the level is padded to five characters, hence the extra space before
  // INFO and WARN.
  EXPECT_EQ(
      log::format_line(micros, L::Debug, "working directory", {log::path("root", "/tmp/a \"b\"")}, false),
      "2026-01-02T03:04:05.123456Z DEBUG working directory root=\"/tmp/a \\\"b\\\"\"");
  EXPECT_EQ(log::format_line(micros, L::Info, "resolving",
                             {log::num("total_deps", 3), log::flag("deep", true)}, false),
            "2026-01-02T03:04:05.123456Z  INFO resolving total_deps=3 deep=true");
  // A timestamp of zero formats as the Unix epoch with six fractional digits.
  EXPECT_EQ(log::format_line(0, L::Warn, "w", {}, false), "1970-01-01T00:00:00.000000Z  WARN w");
  // With colour on, escape sequences surround the level and close after the field name, which the
  // uncoloured cases never contain.
  std::string colored = log::format_line(micros, L::Error, "e", {log::text("x", "y")}, true);
  EXPECT_NE(colored.find("\x1b[31mERROR"), std::string::npos);
  EXPECT_NE(colored.find("x\x1b[0m"), std::string::npos);
}

// Names from manifests reach messages and every kind of field: none may put a raw control byte on the
// terminal, or a line feed that starts a forged log line.
TEST(LogLine, ControlCharactersAreEscapedInMessageAndEveryField) {
  const std::string hostile = "a\x1b[2J\nb\r\x7f\xc2\x9b";
  for (bool color : {false, true}) {
    std::string line = log::format_line(0, L::Warn, "registry lookup failed for package `" + hostile + "`",
                                        {log::text("t", hostile), log::path("p", hostile),
                                         log::display("d", hostile), log::raw("r", hostile)},
                                        color);
    // The formatter's own colour sequences are stripped first, so the scan below can flag any
    // remaining byte below 0x20 or equal to 0x7f.
    std::string without_our_colors = line;
    if (color) {
      // The formatter's own colour sequences are the only escapes allowed through.
      for (std::string_view seq : {"\x1b[0m", "\x1b[2m", "\x1b[3m", "\x1b[33m"}) {
        for (auto at = without_our_colors.find(seq); at != std::string::npos;
             at = without_our_colors.find(seq))
          without_our_colors.erase(at, seq.size());
      }
    }
    for (unsigned char c : without_our_colors) {
      EXPECT_FALSE(c < 0x20 || c == 0x7f) << "raw byte " << int(c) << " in " << line;
    }
    // This two-byte sequence must not reach the output unchanged either.
    EXPECT_EQ(without_our_colors.find("\xc2\x9b"), std::string::npos) << line;
    EXPECT_NE(line.find("a\\u{1b}[2J\\nb\\r"), std::string::npos) << line;
  }
}
