#include "cli/logging.hpp"

#include <gtest/gtest.h>

namespace log = quillrake::core::log;
using quillrake::cli::logging_filter;
using L = log::Level;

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
  for (const char* bad : {"", "loud", "quillrake=", "a b=info", "quillrake=info,verbose", "\xff"}) {
    log::Filter f = logging_filter(1, bad);
    EXPECT_TRUE(f.enabled("quillrake::run", L::Info)) << bad;
    EXPECT_FALSE(f.enabled("quillrake::run", L::Debug)) << bad;
  }
}

TEST(LogLine, FormatsTimeLevelMessageAndFields) {
  // 2026-01-02T03:04:05.123456Z
  std::int64_t micros = 1767323045123456;
  EXPECT_EQ(
      log::format_line(micros, L::Debug, "working directory", {log::path("root", "/tmp/a \"b\"")}, false),
      "2026-01-02T03:04:05.123456Z DEBUG working directory root=\"/tmp/a \\\"b\\\"\"");
  EXPECT_EQ(log::format_line(micros, L::Info, "resolving",
                             {log::num("total_deps", 3), log::flag("deep", true)}, false),
            "2026-01-02T03:04:05.123456Z  INFO resolving total_deps=3 deep=true");
  EXPECT_EQ(log::format_line(0, L::Warn, "w", {}, false), "1970-01-01T00:00:00.000000Z  WARN w");
  std::string colored = log::format_line(micros, L::Error, "e", {log::text("x", "y")}, true);
  EXPECT_NE(colored.find("\x1b[31mERROR"), std::string::npos);
  EXPECT_NE(colored.find("x\x1b[0m"), std::string::npos);
}
