/*
 * Tests the JSON output built from a RunReport in three forms. Json is the items array alone,
 * JsonLegacy maps each name to its planned version, and JsonReport is an object with a schema
 * version, summary counts, items, diagnostics, the apply outcome and compatibility rules. The dump
 * helper builds the value with build_json_report and renders it, turning a refusal into "error: "
 * text so that both results compare as strings. Further tests cover which rows count as
 * incomplete, how exit_status_from_report chooses a code, and that print_json_report's streamed
 * output matches the rendered value byte for byte.
 */
#include "report/report.hpp"

#include <gtest/gtest.h>

namespace r = quillrake::report;
namespace qcli = quillrake::cli;
using S = r::UpdateStatus;
using F = qcli::OutputFormat;

namespace {

// Builds a ProjectRow with a fixed section and a fixed from text; when to is left nullopt the row
// has no planned version.
r::ProjectRow row(std::string manifest, std::string name, S status,
                  std::optional<std::string> to = std::nullopt) {
  r::ProjectRow p;
  p.manifest = std::move(manifest);
  p.name = std::move(name);
  p.section = "dependencies";
  p.from = "^1.0";
  p.to = std::move(to);
  p.status = status;
  return p;
}

// Returns the rendered JSON, or the error's display text prefixed with "error: " when the form
// cannot hold the report.
std::string dump(const r::RunReport& report, F format) {
  auto v = r::build_json_report(report, format);
  if (!v) return "error: " + v.error().display();
  return r::render_json(*v);
}

}  // namespace

TEST(JsonReport, EmptyReportInEveryForm) {
  r::RunReport empty;
  // One manifest, so the legacy form's one-manifest rule passes and an empty report gives {}
  // rather than a refusal.
  empty.manifests = 1;
  EXPECT_EQ(dump(empty, F::Json), "[]");
  EXPECT_EQ(dump(empty, F::JsonLegacy), "{}");
  EXPECT_EQ(dump(empty, F::JsonReport), R"({
  "schemaVersion": 2,
  "summary": {
    "manifests": 1,
    "checked": 0,
    "updates": 0,
    "updated": 0,
    "incomplete": 0
  },
  "items": [],
  "diagnostics": [],
  "applyOutcome": "not-requested",
  "compatibilityRules": []
})");
}

// The expected text fixes the key order for project rows and local rows, and shows null for every
// optional field that is unset.
TEST(JsonReport, RowsDiagnosticsAndProvenanceInKeyOrder) {
  r::RunReport rep;
  rep.manifests = 1;
  auto a = row("Cargo.toml", "serde", S::Update, "1.0.200");
  a.latest = "1.0.200";
  a.selected = "1.0.200";
  a.updated = true;
  rep.items.push_back(a);
  // The name ends with a byte that is not valid UTF-8; the expected output shows how it is
  // replaced instead of passed through.
  auto b = row("Cargo.toml", "caf\xc3\xa9\xff", S::Current);
  b.compatibility = "unverified: no rule";
  rep.items.push_back(b);
  r::LocalRow l;
  l.name = "node";
  l.scope = "local";
  l.installed = "20.1.0";
  l.status = S::Failed;
  l.reason = "probe failed";
  l.update_command = "nvm install --lts";
  // A LocalRow has its own key set (scope, installed, updateCommand) and no manifest, section or
  // from.
  rep.items.push_back(l);
  rep.diagnostics.push_back(
      {"pending-recovery", "an update was interrupted", "/p/.qrk-transaction-active.json"});
  // The rule's fields go in order: verifiedAt, sources, userSupplied, ageDays, stale and future,
  // as the expected output shows.
  rep.compatibility_rules.push_back({"2026-01-01", {"https://example.invalid/a"}, false, 345, false, false});
  // Committed is rendered as "committed" under applyOutcome.
  rep.apply_outcome = r::TransactionOutcome::Committed;
  EXPECT_EQ(dump(rep, F::JsonReport), R"({
  "schemaVersion": 2,
  "summary": {
    "manifests": 1,
    "checked": 3,
    "updates": 1,
    "updated": 1,
    "incomplete": 3
  },
  "items": [
    {
      "manifest": "Cargo.toml",
      "name": "serde",
      "section": "dependencies",
      "from": "^1.0",
      "to": "1.0.200",
      "latest": "1.0.200",
      "selected": "1.0.200",
      "compatible": null,
      "status": "update",
      "reason": null,
      "compatibility": null,
      "selectionPolicy": null,
      "updated": true
    },
    {
      "manifest": "Cargo.toml",
      "name": "café�",
      "section": "dependencies",
      "from": "^1.0",
      "to": null,
      "latest": null,
      "selected": null,
      "compatible": null,
      "status": "current",
      "reason": null,
      "compatibility": "unverified: no rule",
      "selectionPolicy": null,
      "updated": false
    },
    {
      "name": "node",
      "scope": "local",
      "installed": "20.1.0",
      "latest": null,
      "selected": null,
      "status": "failed",
      "reason": "probe failed",
      "updateCommand": "nvm install --lts",
      "updated": false
    }
  ],
  "diagnostics": [
    {
      "code": "pending-recovery",
      "message": "an update was interrupted",
      "path": "/p/.qrk-transaction-active.json"
    }
  ],
  "applyOutcome": "committed",
  "compatibilityRules": [
    {
      "verifiedAt": "2026-01-01",
      "sources": [
        "https://example.invalid/a"
      ],
      "userSupplied": false,
      "ageDays": 345,
      "stale": false,
      "future": false
    }
  ]
})");
  // The "json" form is the items array alone.
  auto items = r::build_json_report(rep, F::Json);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 3u);
  // Items of either kind can be read by their JSON keys; the third item is the local row.
  EXPECT_EQ((*items)[2]["updateCommand"], "nvm install --lts");
}

TEST(JsonLegacy, MapsNamesToPlannedVersions) {
  r::RunReport rep;
  rep.manifests = 1;
  // Only rows with a planned version appear, keys come out sorted (b before c whatever the
  // insertion order), and the repeated b with the same version collapses into one key.
  rep.items.push_back(row("Cargo.toml", "b", S::Update, "2.0.0"));
  rep.items.push_back(row("Cargo.toml", "a", S::Current));
  rep.items.push_back(row("Cargo.toml", "c", S::Update, "1.1.0"));
  rep.items.push_back(row("Cargo.toml", "b", S::Update, "2.0.0"));
  EXPECT_EQ(dump(rep, F::JsonLegacy), "{\n  \"b\": \"2.0.0\",\n  \"c\": \"1.1.0\"\n}");

  // A second version for c cannot be shown under one key, so the legacy form refuses the whole
  // report.
  rep.items.push_back(row("Cargo.toml", "c", S::Update, "1.2.0"));
  EXPECT_EQ(dump(rep, F::JsonLegacy),
            "error: --format json-legacy: conflicting versions cannot be "
            "represented; use "
            "--format json-report");
}

// The legacy form lists incomplete rows on standard error; a name from outside shows its start only.
TEST(JsonLegacy, IncompleteRowsOnStandardErrorWithTheirNamesCut) {
  r::RunReport rep;
  rep.manifests = 1;
  // A one-million-character name stands for a name read from a manifest.
  auto failed = row("Cargo.toml", std::string(1'000'000, 'n'), S::Failed);
  failed.reason = "boom";
  rep.items.push_back(failed);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(r::print_json_report(rep, F::JsonLegacy));
  // No row has a planned version, so standard output gets the empty object.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "{}\n");
  // The name is cut to its first 200 characters and an ellipsis, followed by the manifest in
  // brackets and the reason.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(200, 'n') + "\u2026 [Cargo.toml]: boom\n");
}

TEST(JsonLegacy, RequiresOneEffectiveManifest) {
  const std::string refused =
      "error: --format json-legacy: requires one effective project manifest; use "
      "--format "
      "json-report";
  // Refused when the count says two manifests,
  r::RunReport two;
  two.manifests = 2;
  two.items.push_back(row("a/Cargo.toml", "x", S::Current));
  EXPECT_EQ(dump(two, F::JsonLegacy), refused);

  // when the rows come from two manifests although no count is set,
  r::RunReport mixed;
  mixed.items.push_back(row("a/Cargo.toml", "x", S::Current));
  mixed.items.push_back(row("b/Cargo.toml", "y", S::Current));
  EXPECT_EQ(dump(mixed, F::JsonLegacy), refused);

  // and when the only item is a local row with no manifest at all.
  r::RunReport local;
  local.items.push_back(r::LocalRow{"node", "local", {}, {}, {}, S::Current, {}, "x", false});
  EXPECT_EQ(dump(local, F::JsonLegacy), refused);
}

TEST(Incompleteness, StatusAfterChannelOrUnverifiedCompatibility) {
  // Only Update, Current and Channel count as complete; every other status makes a row incomplete.
  for (S s : {S::Update, S::Current, S::Channel}) EXPECT_FALSE(r::is_incomplete_row(row("m", "n", s)));
  for (S s : {S::Unsupported, S::Failed, S::Blocked, S::Unverified, S::Missing})
    EXPECT_TRUE(r::is_incomplete_row(row("m", "n", s)));
  // A compatibility text starting with "unverified" makes an otherwise complete row incomplete,
  // while the same text in reason does not.
  auto unverified = row("m", "n", S::Current);
  unverified.compatibility = "unverified: x";
  EXPECT_TRUE(r::is_incomplete_row(unverified));
  auto reason_only = row("m", "n", S::Current);
  reason_only.reason = "unverified: x";
  EXPECT_FALSE(r::is_incomplete_row(reason_only));
}

TEST(ExitStatus, FirstMatchingRuleWins) {
  struct Case {
    const char* what;
    bool failed;
    bool fail_on_incomplete;
    std::uint8_t error_level;
    std::vector<S> statuses;
    bool diagnostic;
    std::uint8_t expected;
  };
  // The rules are checked in this order: a failed run gives 1, then an incomplete row or a
  // diagnostic under the flag gives 2, then an update at error level 2 or more gives 1, and
  // anything else gives 0. The "failed wins" case meets all three rules and still gets 1; level
  // 200 is not capped and also gives 1.
  const Case cases[] = {
      {"clean", false, false, 1, {S::Current}, false, 0},
      {"updates at level 1", false, false, 1, {S::Update}, false, 0},
      {"updates at level 0", false, false, 0, {S::Update}, false, 0},
      {"updates at level 2", false, false, 2, {S::Update}, false, 1},
      {"updates at level 200", false, false, 200, {S::Update}, false, 1},
      {"no updates at level 2", false, false, 2, {S::Current, S::Channel}, false, 0},
      {"incomplete row without the flag", false, false, 1, {S::Failed}, false, 0},
      {"incomplete row with the flag", false, true, 2, {S::Update, S::Failed}, false, 2},
      {"diagnostic alone with the flag", false, true, 1, {S::Current}, true, 2},
      {"failed wins", true, true, 2, {S::Failed, S::Update}, true, 1},
  };
  for (const auto& c : cases) {
    r::RunReport rep;
    rep.failed = c.failed;
    for (S s : c.statuses) rep.items.push_back(row("m", "n", s));
    // A diagnostic with no path, used to show that a diagnostic alone can trigger the incomplete
    // rule.
    if (c.diagnostic) rep.diagnostics.push_back({"compatibility-rules-date", "old", std::nullopt});
    qcli::Cli cli;
    cli.fail_on_incomplete = c.fail_on_incomplete;
    cli.error_level = c.error_level;
    EXPECT_EQ(r::exit_status_from_report(rep, cli), c.expected) << c.what;
  }
}

// The plain JSON form and the report's items are written row by row and a long text piece by piece; it must
// give the bytes the rendered value gives, invalid UTF-8 and characters cut at any piece's end included.
TEST(JsonReport, StreamedRowsMatchTheRenderedValue) {
  r::RunReport rep;
  rep.manifests = 1;
  testing::internal::CaptureStdout();
  // Even the empty array goes through the streaming path and ends with a newline.
  ASSERT_TRUE(r::print_json_report(rep, F::Json));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[]\n");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(r::print_json_report(rep, F::JsonReport));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), dump(rep, F::JsonReport) + "\n");

  std::string text;
  // Seventy thousand pieces mixing non-ASCII bytes, quotes, backslashes and newlines, some ending
  // mid-character, so escapes and cut characters fall on every kind of chunk boundary.
  for (int i = 0; i < 70'000; ++i) text += i % 7 == 0 ? "\xC3\xA9\"" : (i % 11 == 0 ? "\xE2\x82" : "1.\\\n");
  auto update = row("package.json", "big", S::Update, "2.0.0");
  update.from = text;
  // 200,000 copies of one byte that is invalid as UTF-8 on its own, so the reason is long and
  // invalid throughout.
  update.reason = std::string(200'000, '\xE9');
  update.updated = true;
  rep.items.push_back(update);
  r::LocalRow local;
  local.name = "tool";
  // Control characters in the local row must be escaped the same way in both paths.
  local.scope = std::string(3, '\x01');
  local.installed = "1.0.0";
  local.status = S::Current;
  rep.items.push_back(local);
  rep.items.push_back(row("package.json", "small", S::Failed));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(r::print_json_report(rep, F::Json));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), dump(rep, F::Json) + "\n");
  rep.diagnostics.push_back({"registry-failed", "no answer \xFF", std::filesystem::path("a/package.json")});
  testing::internal::CaptureStdout();
  // Standard error is captured so that anything this form writes there stays out of the test
  // output; the captured text is then discarded.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(r::print_json_report(rep, F::JsonReport));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), dump(rep, F::JsonReport) + "\n");
  testing::internal::GetCapturedStderr();
}
