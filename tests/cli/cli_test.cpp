/*
 * Table-driven tests for parse_args, which turns an argument list into either a filled Cli or a
 * CliExit carrying an exit status plus stdout and stderr text. The helpers parse, ok and exits
 * wrap every call, and when the other alternative comes back they record a gtest failure and
 * return a default-constructed value so the checks that follow still run. Cases cover defaults,
 * accepted spellings and bundles of each option, usage errors that must exit with status 2 and an
 * exact message inside a fixed usage footer, help and version output, and when error text may
 * carry escape sequences.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

namespace qcli = quillrake::cli;
using quillrake::core::TargetLevel;

namespace {

// Calls parse_args without the second argument that the styled-error test passes, so every other
// case uses the default style options.
std::variant<qcli::Cli, qcli::CliExit> parse(std::vector<std::string> args) {
  return qcli::parse_args(args);
}

// Returns the parsed Cli; on an unexpected exit it records the status and stderr as a failure and
// returns a default Cli, so the caller's checks compare against defaults instead of aborting.
qcli::Cli ok(std::vector<std::string> args) {
  auto r = parse(args);
  if (auto* exit = std::get_if<qcli::CliExit>(&r)) {
    ADD_FAILURE() << "unexpected exit " << exit->status << ": " << exit->err;
    return {};
  }
  return std::get<qcli::Cli>(r);
}

// Mirror of ok for cases that must stop: a successful parse is recorded as a failure and a default
// CliExit is returned for the caller to compare.
qcli::CliExit exits(std::vector<std::string> args) {
  auto r = parse(args);
  if (!std::holds_alternative<qcli::CliExit>(r)) {
    ADD_FAILURE() << "expected an exit";
    return {};
  }
  return std::get<qcli::CliExit>(r);
}

}  // namespace

// No arguments must give exactly a default Cli, and the explicit checks pin those defaults: target
// Latest, table format, error level 1 and no verbosity.
TEST(ParseArgs, DefaultsWithoutArguments) {
  qcli::Cli cli = ok({});
  EXPECT_EQ(cli, qcli::Cli{});
  EXPECT_EQ(cli.target, TargetLevel::Latest);
  EXPECT_EQ(cli.format, qcli::OutputFormat::Table);
  EXPECT_EQ(cli.error_level, 1);
  EXPECT_EQ(cli.verbose, 0);
}

// Each case pairs an argument list with a check on the resulting Cli; the check is a plain
// function pointer, so its lambdas must capture nothing.
TEST(ParseArgs, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    void (*check)(const qcli::Cli&);
  };
  const Case cases[] = {
      {{"alpha", "-x", "dev", "beta", "-x", "test"},
       [](const qcli::Cli& c) {
         // Bare words go to filter and each -x value to reject, each list in the order given,
         // however the two are interleaved.
         EXPECT_EQ(c.filter, (std::vector<std::string>{"alpha", "beta"}));
         EXPECT_EQ(c.reject, (std::vector<std::string>{"dev", "test"}));
       }},
      {{"-vvv", "-v", "--verbose"}, [](const qcli::Cli& c) { EXPECT_EQ(c.verbose, 5); }},
      {{"-tminor"}, [](const qcli::Cli& c) { EXPECT_EQ(c.target, TargetLevel::Minor); }},
      {{"-t=patch"}, [](const qcli::Cli& c) { EXPECT_EQ(c.target, TargetLevel::Patch); }},
      {{"--target", "PATCH"}, [](const qcli::Cli& c) { EXPECT_EQ(c.target, TargetLevel::Patch); }},
      {{"--target=Latest"}, [](const qcli::Cli& c) { EXPECT_EQ(c.target, TargetLevel::Latest); }},
      {{"--format=json-report"},
       [](const qcli::Cli& c) { EXPECT_EQ(c.format, qcli::OutputFormat::JsonReport); }},
      {{"-udvtminor"},
       [](const qcli::Cli& c) {
         // In the bundle -udvtminor, u, d and v are switches, and t then takes the rest of the
         // bundle, minor, as its value; the target value is matched without regard to case, as
         // PATCH and Latest show.
         EXPECT_TRUE(c.upgrade);
         EXPECT_TRUE(c.deep);
         EXPECT_EQ(c.verbose, 1);
         EXPECT_EQ(c.target, TargetLevel::Minor);
       }},
      {{"-e", "0"}, [](const qcli::Cli& c) { EXPECT_EQ(c.error_level, 0); }},
      {{"-e255"}, [](const qcli::Cli& c) { EXPECT_EQ(c.error_level, 255); }},
      {{"--recover", "finish", "--format", "json", "-e", "2", "-v"},
       [](const qcli::Cli& c) {
         // Recover mode combines freely with format, error level and verbosity; the options it
         // cannot be combined with are tested in UsageErrors.
         EXPECT_EQ(c.recover, quillrake::core::RecoverMode::Finish);
         EXPECT_EQ(c.format, qcli::OutputFormat::Json);
         EXPECT_EQ(c.error_level, 2);
       }},
      {{"--local-tools", "--format", "json", "node"}, [](const qcli::Cli& c) { EXPECT_TRUE(c.local_tools); }},
      {{"--local-tools", "-x", "a", "-t", "minor"}, [](const qcli::Cli& c) { EXPECT_TRUE(c.local_tools); }},
      {{"--reject", ""}, [](const qcli::Cli& c) { EXPECT_EQ(c.reject, std::vector<std::string>{""}); }},
      {{"--manifest", "a/\xff.toml"},
       [](const qcli::Cli& c) { EXPECT_EQ(c.manifest->native(), "a/\xff.toml"); }},
      {{"--", "-u", "--format"},
       [](const qcli::Cli& c) {
         // After -- every word is positional, even ones that look like options, so -u leaves
         // upgrade unset and --format becomes a filter.
         EXPECT_FALSE(c.upgrade);
         EXPECT_EQ(c.filter, (std::vector<std::string>{"-u", "--format"}));
       }},
      {{"-", "--rm", "--remove-lockfile"},
       [](const qcli::Cli& c) {
         // A lone dash is a positional filter rather than an option, and --rm and
         // --remove-lockfile set separate fields.
         EXPECT_EQ(c.filter, std::vector<std::string>{"-"});
         EXPECT_TRUE(c.rm && c.remove_lockfile);
       }},
  };
  // SCOPED_TRACE attaches the case's arguments to any expectation failure raised inside its check.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    c.check(ok(c.args));
  }
  // Verbosity caps at 255: a single bundle of 300 v's must not count past that.
  std::string verbose = "-";
  verbose.append(300, 'v');
  EXPECT_EQ(ok({verbose}).verbose, 255);
}

// Every usage error must give status 2, nothing on stdout, and stderr made of "error: ", the
// case's message and the fixed usage footer.
TEST(ParseArgs, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the part after "error: "
  };
  // Conflict messages name the earlier of the two arguments first. --format and --recover values
  // are matched case-sensitively, unlike --target, whose reason repeats the typed value
  // lowercased, so Foo is reported as foo. In -udvte2, t takes the rest of the bundle, so e2 is
  // read as a target level rather than as -e 2.
  const Case cases[] = {
      {{"--recover", "finish", "-t", "latest"},
       "the argument '--recover <RECOVER>' cannot be used with '--target <TARGET>'"},
      {{"-u", "--recover", "rollback"}, "the argument '--upgrade' cannot be used with '--recover <RECOVER>'"},
      {{"--recover", "finish", "pkg"},
       "the argument '--recover <RECOVER>' cannot be used with '[FILTER]...'"},
      {{"--local-tools", "-u"}, "the argument '--local-tools' cannot be used with '--upgrade'"},
      {{"--compatible", "--local-tools"}, "the argument '--compatible' cannot be used with '--local-tools'"},
      {{"--format", "JSON"},
       "invalid value 'JSON' for '--format <FORMAT>'\n  [possible values: table, json, json-report, "
       "json-legacy]"},
      {{"--recover", "Finish"},
       "invalid value 'Finish' for '--recover <RECOVER>'\n  [possible values: rollback, finish]"},
      // An unknown level names the levels there are.
      {{"-t", "Foo"},
       "invalid value 'Foo' for '--target <TARGET>': unknown target level: foo\n  [possible values: patch, "
       "minor, latest, newest, greatest]"},
      {{"-t", "major"},
       "invalid value 'major' for '--target <TARGET>': unknown target level: major\n  [possible values: "
       "patch, minor, latest, newest, greatest]"},
      {{"-e", "256"}, "invalid value '256' for '--error-level <ERROR_LEVEL>': 256 is not in 0..=255"},
      // Both copies of the typed level are escaped, the reason's as the quoted one.
      {{"-t", "pat\u202ech\x1b]0;X\a"},
       "invalid value 'pat\\u{202e}ch\\u{1b}]0;X\\u{7}' for '--target <TARGET>': unknown target level: "
       "pat\\u{202e}ch\\u{1b}]0;x\\u{7}\n  [possible values: patch, minor, latest, newest, greatest]"},
      // A value that begins with a dash is read as an option. Where the option takes free text the
      // error says how to pass it; where no value can begin with a dash, "--name=-x" would only fail
      // again, so no tip is given.
      {{"-e", "-1"}, "a value is required for '--error-level <ERROR_LEVEL>' but none was supplied"},
      {{"-t", "-u"},
       "a value is required for '--target <TARGET>' but none was supplied\n  [possible values: patch, minor, "
       "latest, newest, greatest]"},
      {{"--recover", "-u"},
       "a value is required for '--recover <RECOVER>' but none was supplied\n  [possible values: rollback, "
       "finish]"},
      {{"--maven-config", "-m.json"},
       "a value is required for '--maven-config <MAVEN_CONFIG>' but none was supplied\n\n  tip: to pass "
       "'-m.json' as the value, use '--maven-config=-m.json'"},
      {{"-x", "-pad"},
       "a value is required for '--reject <REJECT>' but none was supplied\n\n  tip: to pass '-pad' as the "
       "value, use '--reject=-pad'"},
      {{"-ux", "-pad"},
       "a value is required for '--reject <REJECT>' but none was supplied\n\n  tip: to pass '-pad' as the "
       "value, use '--reject=-pad'"},
      {{"--format", "--json"},
       "a value is required for '--format <FORMAT>' but none was supplied\n  [possible values: table, json, "
       "json-report, json-legacy]"},
      {{"--format", "-u"},
       "a value is required for '--format <FORMAT>' but none was supplied\n  [possible values: table, json, "
       "json-report, json-legacy]"},
      {{"--manifest", "-\x1b.json"},
       "a value is required for '--manifest <MANIFEST>' but none was supplied\n\n  tip: to pass "
       "'-\\u{1b}.json' "
       "as the value, use '--manifest=-\\u{1b}.json'"},
      {{"-e", "1x"}, "invalid value '1x' for '--error-level <ERROR_LEVEL>': invalid digit found in string"},
      {{"--manifest", ""}, "a value is required for '--manifest <MANIFEST>' but none was supplied"},
      {{"--manifest"}, "a value is required for '--manifest <MANIFEST>' but none was supplied"},
      {{"--format", "json", "--format", "json"},
       "the argument '--format <FORMAT>' cannot be used multiple times"},
      {{"-u", "-u"}, "the argument '--upgrade' cannot be used multiple times"},
      {{"--upgrade=yes"}, "unexpected value 'yes' for '--upgrade' found; no more were expected"},
      {{"-q"}, "unexpected argument '-q' found"},
      {{"\xff"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"-x", "a\xc3"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"-udvte2"},
       "invalid value 'e2' for '--target <TARGET>': unknown target level: e2\n  [possible values: patch, "
       "minor, "
       "latest, newest, greatest]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    qcli::CliExit e = exits(c.args);
    EXPECT_EQ(e.status, 2);
    // Errors go to stderr only; stdout must stay empty.
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err,
              "error: " + c.message +
                  "\n\nUsage: quillrake [OPTIONS] [FILTER]...\n\nFor more information, try '--help'.\n");
  }
  // Only the prefix of this message is pinned, so anything the parser appends after it is left
  // free.
  EXPECT_TRUE(exits({"--bogus"}).err.starts_with("error: unexpected argument '--bogus' found"));
}

// -V and --version print the program name and version to stdout with status 0.
TEST(ParseArgs, HelpAndVersion) {
  qcli::CliExit v = exits({"-V"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "quillrake 0.3.0\n");
  EXPECT_EQ(exits({"--version"}).out, "quillrake 0.3.0\n");

  qcli::CliExit h = exits({"-h"});
  EXPECT_EQ(h.status, 0);
  EXPECT_TRUE(
      h.out.starts_with("Check and update package dependencies\n\nUsage: quillrake [OPTIONS] [FILTER]...\n"));
  EXPECT_NE(h.out.find("Print help (see more with '--help')"), std::string::npos);
  EXPECT_NE(h.out.find("[possible values: table, json, json-report, json-legacy]"), std::string::npos);
  // The target levels are listed; -x says it matches text, not a pattern.
  EXPECT_NE(
      h.out.find("Target version level [default: latest] [possible values: patch, minor, latest, newest, "
                 "greatest]"),
      std::string::npos)
      << h.out;
  EXPECT_NE(
      h.out.find("Exclude packages whose name contains REJECT (literal, case-sensitive text; no pattern)"),
      std::string::npos);
  // The long description of removed files appears only under --help, never in the -h summary.
  EXPECT_EQ(h.out.find("Files removed"), std::string::npos);

  // --help after another flag still yields the long help with status 0, which starts with a
  // description paragraph and explains each possible value.
  qcli::CliExit l = exits({"-u", "--help"});
  EXPECT_EQ(l.status, 0);
  EXPECT_TRUE(
      l.out.starts_with("quillrake scans package manifests for outdated dependencies and optionally updates "
                        "them.\n\nRun without flags to check for updates. Use -u to apply updates.\n"));
  for (const char* text :
       {"Print help (see a summary with '-h')",
        "- json-report: Versioned JSON report with summary, items, diagnostics and apply outcome",
        "- finish:   Finish the already-prepared update without fetching new versions",
        "- patch:    The highest release with the same major and minor version",
        "- greatest: The highest published version",
        "Files removed (siblings of each manifest): - `package.json`", "OR'd with the granular flags"}) {
    EXPECT_NE(l.out.find(text), std::string::npos) << text;
  }
  // Help produced with the default style options contains no escape introducer.
  EXPECT_EQ(l.out.find("\x1b["), std::string::npos);
  // Help wins over a conflict that would only be found after all arguments.
  EXPECT_EQ(exits({"--recover", "finish", "-u", "-h"}).status, 0);
  // An error before the help flag is still an error.
  EXPECT_EQ(exits({"--bogus", "-h"}).status, 2);
}

// A second argument of {false, true} turns styling on, and then even an error message must contain
// an escape sequence, unlike every error compared exactly in UsageErrors.
TEST(ParseArgs, StyledErrorsCarryEscapesOnlyWhenAllowed) {
  auto r = qcli::parse_args({"--bogus"}, {false, true});
  EXPECT_NE(std::get<qcli::CliExit>(r).err.find("\x1b["), std::string::npos);
}
