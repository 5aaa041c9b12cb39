// Gradle build and settings scripts, Groovy and Kotlin, read with fixed patterns over the text with
// its comments blanked. Nothing is evaluated: what cannot be read statically is recorded with a
// marker text so that the report still shows it.
#include <algorithm>

#include "core/white_space.hpp"
#include "gradle/masking.hpp"
#include "gradle/scanners.hpp"

namespace quillrake::gradle {

using core::DependencySection;

namespace {

// Every run of white space is possessive (`\s*+`): the token after it can never begin with white
// space, so giving blanks back cannot lead to a match, and without that guarantee a long run of
// blanks between two optional pieces makes the engine try every split of it. Lines of assignments
// are read from their own line (`^\h*+` ... `\h*+\r?$`), never from the blank lines before them;
// SDK levels are unquoted values and must not be taken from the next line.
const char* const kP1 = R"re(\bincludeBuild\s*+\(|\bapply\s*+(?:\(\s*+from\s*+=|from\s*+:))re";
const char* const kP2 =
    R"re(\b(?:exclusiveContent|includeGroup|excludeGroup|includeModule|excludeModule)\b)re";
// The head of P3, `\bmaven\s*\{([^}]*)\}`: its body is found by a plain scan (see maven_blocks).
const char* const kP3Head = R"re(\bmaven\s*+\{)re";
const char* const kP4 = R"re(\burl\s*+(?:=|\()?+\s*+(?:uri\s*+\()?+\s*+["']([^"']++)["'])re";
const char* const kP5 = R"re(\bmaven\s*+\(\s*+([A-Za-z_]\w*+))re";
const char* const kP6 =
    R"re(\b(?:id\s*+(?:\(\s*+)?+|apply\s*+\(\s*+plugin\s*+=\s*+|apply\s++plugin\s*+:\s*+)["'](org\.jetbrains\.kotlin\.android|org\.jetbrains\.kotlin\.multiplatform|kotlin-android)["']([^\r\n]*+))re";
const char* const kP8 = R"re(\b(?:url\s*+(?:=|\()?+\s*+(?:uri\s*+\()?+|maven\s*+\()\s*+["']([^"']++)["'])re";
const char* const kP9 =
    R"re((?m)^\h*+(?:(?:val|var|def)\s++|ext\.)?([A-Za-z_]\w*+)\s*+(?::\s*+String)?+\s*+=\s*+["']([^"']++)["']\h*+;?+\h*+\r?$)re";
const char* const kP10 =
    R"re((?m)^\h*+val\s++([A-Za-z_]\w*+)(?:\s*+:\s*+String)?+\s++by\s++extra\s*+\(\s*+["']([^"']++)["']\s*+\)\h*+;?+\h*+\r?$)re";
const char* const kP11 =
    R"re((?m)^\h*+(?:val|def)\s++([A-Za-z_]\w*+)\s*+(?::\s*+(?:String|Int))?+\s*+=\s*+(?:providers\.gradleProperty\(\s*+["']([^"']++)["']\s*+\)\.get\(\)|(?:project\.)?+(?:property|findProperty)\(\s*+["']([^"']++)["']\s*+\))\h*+(?:\.toInt\(\)|as\h++String)?+\h*+;?+\h*+\r?$)re";
const char* const kP12 = R"re(\b(?:extra|ext)\s*+\[\s*+["']([^"']++)["']\s*+\]\s*+=\s*+["']([^"']++)["'])re";
const char* const kP13 =
    R"re((?m)^\h*+(?:val|var|def)\s++([A-Za-z_]\w*+)\s*+(?::\s*+Int)?+\s*+=\s*+([0-9]++)\h*+;?+\h*+\r?$)re";
const char* const kP14 =
    R"re((?m)\b(?:classpath|\w*[Ii]mplementation|implementation|api|compileOnly|runtimeOnly|annotationProcessor|kapt|ksp)\s*+(?:\(\s*+)?+libs\.([A-Za-z_]\w*+(?:\.[A-Za-z_]\w*+)*+)\h*+\)?+\h*+;?+\h*+\r?$)re";
const char* const kP15 =
    R"re(\balias\s*+\(\s*+libs\.plugins\.([A-Za-z_]\w*+(?:\.[A-Za-z_]\w*+)*+)\s*+\)([^\r\n]*+))re";
const char* const kP16 =
    R"re(\b(?:classpath|\w*[Ii]mplementation|implementation|api|\w*[Cc]ompileOnly|compileOnly|\w*[Rr]untimeOnly|runtimeOnly|annotationProcessor|kapt|ksp)\s*+(?:\(\s*+)?+["']([^"'\r\n]++)["'])re";
const char* const kP17 =
    R"re(\b(classpath|\w*[Ii]mplementation|implementation|api|compileOnly|runtimeOnly|annotationProcessor|kapt|ksp)\s*+\(\s*+([^\r\n]++))re";
const char* const kP18 =
    R"re(\bid\s*+(?:\(\s*+)?+["']([^"']++)["']\s*+\)?+\s*+version\s*+(?:\(\s*+)?+(?:["']([^"']++)["']|([A-Za-z_]\w*+)))re";
const char* const kP19 =
    R"re(\b(compileSdkVersion|targetSdkVersion|compileSdk|targetSdk)\b\h*+(?:=|\()?+\h*+([A-Za-z_][\w.]*|[0-9]++)\b([^\r\n]*+))re";
const char* const kP20 = R"re(\b(?:minSdkVersion|minSdk)\b\h*+(?:=|\()?+\h*+([A-Za-z_]\w*+)\b)re";

constexpr std::string_view kContentFilters = "unsupported Gradle repository content filters";
constexpr std::string_view kDynamicMavenUrl = "unsupported dynamic Gradle Maven repository URL";

struct Shorthand {
  std::string_view name;
  std::string_view url;
};
constexpr Shorthand kShorthands[] = {
    {"google", "https://dl.google.com/dl/android/maven2"},
    {"mavenCentral", "https://repo.maven.apache.org/maven2"},
    {"gradlePluginPortal", "https://plugins.gradle.org/m2"},
};

// Values and the text after a match are trimmed of Unicode white space.
constexpr auto trim = core::trim_unicode_white_space;
constexpr auto trim_start = core::trim_start_unicode_white_space;

struct Pass {
  std::string_view masked;
  const std::vector<std::uint8_t>& literal;
  // The first search the engine gave up on; every pass after it finds nothing.
  std::optional<core::RegexError> failure = std::nullopt;

  bool counts(std::size_t start) const { return start >= literal.size() || literal[start] == 1; }
  std::vector<core::RegexMatch> all(const core::Regex& re) {
    if (failure) return {};
    auto found = re.find_all(masked);
    if (!found) {
      failure = std::move(found.error());
      return {};
    }
    return std::move(*found);
  }
  // Matches that do not begin inside a quoted literal.
  std::vector<core::RegexMatch> counted(const core::Regex& re) {
    std::vector<core::RegexMatch> out;
    for (auto& m : all(re))
      if (counts(m.start())) out.push_back(std::move(m));
    return out;
  }
  bool any(const core::Regex& re) { return !counted(re).empty(); }
  std::optional<std::string> reference(std::string_view version) {
    if (failure) return std::nullopt;
    auto ref = interpolated_reference(version);
    if (!ref) {
      failure = std::move(ref.error());
      return std::nullopt;
    }
    return std::move(*ref);
  }
  std::string group(const core::RegexMatch& m, std::size_t g) const { return std::string(m.text(masked, g)); }
  std::string_view rest_after(const core::RegexMatch& m) const { return trim_start(masked.substr(m.end())); }

  // The counted maven blocks of P3 as the bodies' byte ranges. A block's body ends at the first
  // closing brace; once no closing brace is left no later head can open a block, so the text is
  // read once instead of once per head.
  std::vector<ByteRange> maven_blocks(const core::Regex& head) {
    std::vector<ByteRange> out;
    std::size_t resume = 0;
    for (const auto& m : all(head)) {
      if (m.start() < resume) continue;  // inside the previous block
      std::size_t close = masked.find('}', m.end());
      if (close == std::string_view::npos) break;
      resume = close + 1;
      if (counts(m.start())) out.push_back({m.end(), close});
    }
    return out;
  }
};

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace

std::expected<void, core::CoreError> scan_gradle_build_file(ProjectFileScan& scan) {
  const std::string masked = mask_comments(scan.content, true);
  const std::vector<std::uint8_t> literal = string_literal_mask(masked);
  Pass pass{masked, literal};

  static const core::Regex p1(kP1), p2(kP2), p3_head(kP3Head), p4(kP4), p5(kP5), p6(kP6), p8(kP8), p9(kP9),
      p10(kP10), p11(kP11), p12(kP12), p13(kP13), p14(kP14), p15(kP15), p16(kP16), p17(kP17), p18(kP18),
      p19(kP19), p20(kP20);

  // 1. A script that includes another build or applies a script from elsewhere is not fully visible.
  if (pass.any(p1)) {
    scan.build_connections.emplace_back(kBuildConnectionText);
    record_tool_pin(scan, "gradle.build-connection", kBuildConnectionText, std::nullopt,
                    DependencySection::Maven);
  }
  // 2. Content filters make a repository serve only part of what it holds.
  if (pass.any(p2)) scan.repositories.emplace_back(kContentFilters);
  // 3. maven { ... } without a literal url.
  for (const auto& [body_start, body_end] : pass.maven_blocks(p3_head)) {
    auto url = p4.find_first(std::string_view(masked).substr(body_start, body_end - body_start));
    if (!url) {
      pass.failure = std::move(url.error());
      break;
    }
    if (!*url) scan.repositories.emplace_back(kDynamicMavenUrl);
  }
  // 4. maven(someVariable).
  for ([[maybe_unused]] const auto& m : pass.counted(p5)) scan.repositories.emplace_back(kDynamicMavenUrl);
  // 5. Kotlin Android plugins that are applied.
  for (const auto& m : pass.counted(p6)) {
    if (!contains(m.text(masked, 2), "apply false"))
      scan.kotlin_android_plugin_ids.push_back(pass.group(m, 1));
  }
  // 6. Shorthand repositories, in a fixed order.
  static const std::vector<core::Regex> shorthand_calls = [] {
    std::vector<core::Regex> out;
    for (const auto& s : kShorthands) out.emplace_back("\\b" + std::string(s.name) + "\\s*+\\(\\s*+\\)");
    return out;
  }();
  for (std::size_t i = 0; i < std::size(kShorthands); ++i) {
    if (pass.any(shorthand_calls[i])) scan.repositories.emplace_back(kShorthands[i].url);
  }
  // 7. Repository URLs as written.
  for (const auto& m : pass.counted(p8)) scan.repositories.push_back(pass.group(m, 1));
  // 8-12. Named values.
  for (const auto& m : pass.counted(p9))
    scan.version_sources.push_back({pass.group(m, 1), pass.group(m, 2), {m.start(2), m.end(2)}});
  for (const auto& m : pass.counted(p10))
    scan.version_sources.push_back({pass.group(m, 1), pass.group(m, 2), {m.start(2), m.end(2)}});
  for (const auto& m : pass.counted(p11))
    scan.property_aliases.push_back({pass.group(m, 1), m.has(2) ? pass.group(m, 2) : pass.group(m, 3)});
  for (const auto& m : pass.counted(p12))
    scan.version_sources.push_back({pass.group(m, 1), pass.group(m, 2), {m.start(2), m.end(2)}});
  for (const auto& m : pass.counted(p13))
    scan.version_sources.push_back({pass.group(m, 1), pass.group(m, 2), {m.start(2), m.end(2)}});

  std::vector<std::size_t> dependency_starts;
  // 13. libs.x.y dependencies.
  for (const auto& m : pass.counted(p14)) {
    scan.libs_references.push_back({pass.group(m, 1), DependencySection::Maven, false});
    dependency_starts.push_back(m.start());
  }
  // 14. alias(libs.plugins.x).
  for (const auto& m : pass.counted(p15)) {
    scan.libs_references.push_back(
        {pass.group(m, 1), DependencySection::Plugins, !contains(m.text(masked, 2), "apply false")});
  }
  // 15. "group:artifact:version" coordinates.
  for (const auto& m : pass.counted(p16)) {
    dependency_starts.push_back(m.start());
    std::string_view coordinate = m.text(masked, 1);
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
      auto colon = coordinate.find(':', from);
      parts.push_back(
          coordinate.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
      if (colon == std::string_view::npos) break;
      from = colon + 1;
    }
    if (parts.size() != 3) {
      record_tool_pin(scan, coordinate, coordinate, std::nullopt, DependencySection::Maven);
      continue;
    }
    std::string name = std::string(parts[0]) + ":" + std::string(parts[1]);
    std::string_view rest = pass.rest_after(m);
    if (rest.starts_with('+') || rest.starts_with(".to")) {
      record_tool_pin(scan, name, "dynamic concatenation", std::nullopt, DependencySection::Maven);
    } else if (auto ref = pass.reference(parts[2])) {
      scan.version_references.push_back({name, *ref, DependencySection::Maven});
    } else {
      std::size_t end = m.end(1);
      record_tool_pin(scan, name, parts[2], ByteRange{end - parts[2].size(), end}, DependencySection::Maven);
    }
  }
  // 16. Any other dependency call is shown as written.
  for (const auto& m : pass.counted(p17)) {
    if (std::find(dependency_starts.begin(), dependency_starts.end(), m.start()) != dependency_starts.end())
      continue;
    record_tool_pin(scan, "gradle." + pass.group(m, 1), trim(m.text(masked, 2)), std::nullopt,
                    DependencySection::Maven);
  }
  // 17. id("...") version "...".
  for (const auto& m : pass.counted(p18)) {
    std::string id = pass.group(m, 1);
    if (pass.rest_after(m).starts_with('+')) {
      record_tool_pin(scan, id, "dynamic plugin version", std::nullopt, DependencySection::Plugins);
    } else if (m.has(2)) {
      if (auto ref = pass.reference(m.text(masked, 2))) {
        scan.version_references.push_back({id, *ref, DependencySection::Plugins});
      } else {
        record_tool_pin(scan, id, m.text(masked, 2), ByteRange{m.start(2), m.end(2)},
                        DependencySection::Plugins);
      }
    } else if (m.has(3)) {
      scan.version_references.push_back({id, pass.group(m, 3), DependencySection::Plugins});
    }
  }
  // 18. compileSdk and targetSdk.
  for (const auto& m : pass.counted(p19)) {
    std::string_view key = m.text(masked, 1);
    std::string name =
        (key == "compileSdk" || key == "compileSdkVersion") ? "android.compileSdk" : "android.targetSdk";
    std::string_view value = m.text(masked, 2);
    std::string_view after = trim_start(m.text(masked, 3));
    bool digits = !value.empty() &&
                  std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!after.empty() && std::string_view(".*+-/").find(after.front()) != std::string_view::npos) {
      record_tool_pin(scan, name, "dynamic SDK expression", std::nullopt, DependencySection::AndroidSdk);
    } else if (digits) {
      record_tool_pin(scan, name, value, ByteRange{m.start(2), m.end(2)}, DependencySection::AndroidSdk);
    } else {
      scan.version_references.push_back({name, std::string(value), DependencySection::AndroidSdk});
    }
  }
  // 19. minSdk through a named value.
  for (const auto& m : pass.counted(p20))
    scan.version_references.push_back({"android.minSdk", pass.group(m, 1), DependencySection::AndroidSdk});

  if (pass.failure) return std::unexpected(pattern_failure(scan.path, *pass.failure));
  return {};
}

}  // namespace quillrake::gradle
