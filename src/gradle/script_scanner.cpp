// Gradle build and settings scripts, Groovy and Kotlin, read with fixed patterns over the text with
// its comments blanked. Nothing is evaluated: what cannot be read statically is recorded with a
// marker text so that the report still shows it.
#include "gradle/script_scanner.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/white_space.hpp"
#include "gradle/masking.hpp"

namespace quillrake::gradle {

using core::DependencySection;

namespace {

// Every run of white space is possessive (`\s*+`): the token after it can never begin with white
// space, so giving blanks back cannot lead to a match, and without that guarantee a long run of
// blanks between two optional pieces makes the engine try every split of it. Lines of assignments
// are read from their own line (`^\h*+` ... `\h*+\r?$`), never from the blank lines before them;
// SDK levels are unquoted values and must not be taken from the next line.

// `includeBuild(`, `apply(from =` and `apply from:`.
const char* const kIncludeBuildOrApplyFrom =
    R"re(\bincludeBuild\s*+\(|\bapply\s*+(?:\(\s*+from\s*+=|from\s*+:))re";
// The repository content filters: exclusiveContent, includeGroup, excludeGroup, ...
const char* const kContentFilterCall =
    R"re(\b(?:exclusiveContent|includeGroup|excludeGroup|includeModule|excludeModule)\b)re";
// The head of a `maven { ... }` block; its body, up to the first closing brace, is found by a plain
// scan (see maven_blocks).
const char* const kMavenBlockHead = R"re(\bmaven\s*+\{)re";
// `url = "..."`, `url("...")` or `url = uri("...")` inside a maven block.
const char* const kLiteralUrl = R"re(\burl\s*+(?:=|\()?+\s*+(?:uri\s*+\()?+\s*+["']([^"']++)["'])re";
// `maven(someVariable)`: a repository whose URL is a value computed by the build.
const char* const kMavenVariable = R"re(\bmaven\s*+\(\s*+([A-Za-z_]\w*+))re";
// A Kotlin Android or multiplatform plugin by `id` or `apply plugin`, with the rest of its line.
const char* const kKotlinAndroidPlugin =
    R"re(\b(?:id\s*+(?:\(\s*+)?+|apply\s*+\(\s*+plugin\s*+=\s*+|apply\s++plugin\s*+:\s*+)["'](org\.jetbrains\.kotlin\.android|org\.jetbrains\.kotlin\.multiplatform|kotlin-android)["']([^\r\n]*+))re";
// A repository URL as written: `url "..."` in any form, or `maven("...")`.
const char* const kRepositoryUrl =
    R"re(\b(?:url\s*+(?:=|\()?+\s*+(?:uri\s*+\()?+|maven\s*+\()\s*+["']([^"']++)["'])re";
// `val x = "1.0"`, `def x = '1.0'`, `ext.x = "1.0"`, ... alone on its line.
const char* const kStringVariable =
    R"re((?m)^\h*+(?:(?:val|var|def)\s++|ext\.)?([A-Za-z_]\w*+)\s*+(?::\s*+String)?+\s*+=\s*+["']([^"']++)["']\h*+;?+\h*+\r?$)re";
// `val x by extra("1.0")` alone on its line.
const char* const kExtraDelegate =
    R"re((?m)^\h*+val\s++([A-Za-z_]\w*+)(?:\s*+:\s*+String)?+\s++by\s++extra\s*+\(\s*+["']([^"']++)["']\s*+\)\h*+;?+\h*+\r?$)re";
// A variable that reads a Gradle property: `val x = providers.gradleProperty("p").get()`,
// `def x = property("p")`, `val x = findProperty("p") as String`, ...
const char* const kPropertyAlias =
    R"re((?m)^\h*+(?:val|def)\s++([A-Za-z_]\w*+)\s*+(?::\s*+(?:String|Int))?+\s*+=\s*+(?:providers\.gradleProperty\(\s*+["']([^"']++)["']\s*+\)\.get\(\)|(?:project\.)?+(?:property|findProperty)\(\s*+["']([^"']++)["']\s*+\))\h*+(?:\.toInt\(\)|as\h++String)?+\h*+;?+\h*+\r?$)re";
// `extra["x"] = "1.0"` or `ext["x"] = "1.0"`.
const char* const kExtraEntry =
    R"re(\b(?:extra|ext)\s*+\[\s*+["']([^"']++)["']\s*+\]\s*+=\s*+["']([^"']++)["'])re";
// `val x = 34` alone on its line.
const char* const kNumberVariable =
    R"re((?m)^\h*+(?:val|var|def)\s++([A-Za-z_]\w*+)\s*+(?::\s*+Int)?+\s*+=\s*+([0-9]++)\h*+;?+\h*+\r?$)re";
// A dependency through a catalog accessor, `implementation(libs.x.y)`, alone on its line; also a
// catalog BOM, `implementation(platform(libs.x.y))` or `enforcedPlatform(...)`, whose version is the
// catalog entry's like any other use of the alias.
const char* const kLibsDependency =
    R"re((?m)\b(?:classpath|\w*[Ii]mplementation|implementation|api|compileOnly|runtimeOnly|annotationProcessor|kapt|ksp)\s*+(?:\(\s*+)?+(?:(?:platform|enforcedPlatform)\s*+\(\s*+libs\.([A-Za-z_]\w*+(?:\.[A-Za-z_]\w*+)*+)\h*+\)|libs\.([A-Za-z_]\w*+(?:\.[A-Za-z_]\w*+)*+))\h*+\)?+\h*+;?+\h*+\r?$)re";
// `alias(libs.plugins.x)`, with the rest of its line.
const char* const kLibsPluginAlias =
    R"re(\balias\s*+\(\s*+libs\.plugins\.([A-Za-z_]\w*+(?:\.[A-Za-z_]\w*+)*+)\s*+\)([^\r\n]*+))re";
// A dependency given as one literal, `implementation("group:artifact:version")`.
const char* const kCoordinateDependency =
    R"re(\b(?:classpath|\w*[Ii]mplementation|implementation|api|\w*[Cc]ompileOnly|compileOnly|\w*[Rr]untimeOnly|runtimeOnly|annotationProcessor|kapt|ksp)\s*+(?:\(\s*+)?+["']([^"'\r\n]++)["'])re";
// Any dependency call, with the rest of its line.
const char* const kDependencyCall =
    R"re(\b(classpath|\w*[Ii]mplementation|implementation|api|compileOnly|runtimeOnly|annotationProcessor|kapt|ksp)\s*+\(\s*+([^\r\n]++))re";
// A module of this build as the argument of a dependency call: `projects.core.data`,
// `project(":core:model")`, also inside `platform(...)`, `enforcedPlatform(...)` or
// `testFixtures(...)`.
const char* const kProjectArgument =
    R"re(^(?:(?:platform|enforcedPlatform|testFixtures)\s*+\(\s*+)?+(?:projects\.|project\s*+\())re";
// `id("x") version "1.0"`, or a version named by a variable.
const char* const kPluginWithVersion =
    R"re(\bid\s*+(?:\(\s*+)?+["']([^"']++)["']\s*+\)?+\s*+version\s*+(?:\(\s*+)?+(?:["']([^"']++)["']|([A-Za-z_]\w*+)))re";
// `compileSdk` or `targetSdk` (old names too) with its value and the rest of its line.
const char* const kCompileOrTargetSdk =
    R"re(\b(compileSdkVersion|targetSdkVersion|compileSdk|targetSdk)\b\h*+(?:=|\()?+\h*+([A-Za-z_][\w.]*|[0-9]++)\b([^\r\n]*+))re";
// `minSdk` (or `minSdkVersion`) set from a named value.
const char* const kMinSdkName = R"re(\b(?:minSdkVersion|minSdk)\b\h*+(?:=|\()?+\h*+([A-Za-z_]\w*+)\b)re";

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

// One reading of a script: its text with comments blanked, which of its bytes lie inside quoted
// literals, and the first search the pattern engine gave up on.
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
  // Whether `re` matches somewhere in `piece`, a piece of the masked text.
  bool matches(const core::Regex& re, std::string_view piece) {
    if (failure) return false;
    auto found = re.find_first(piece);
    if (!found) {
      failure = std::move(found.error());
      return false;
    }
    return found->has_value();
  }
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

  // The counted `maven { ... }` blocks as the bodies' byte ranges. A block's body ends at the first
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

// A script that includes another build or applies a script from elsewhere is not fully visible.
void note_build_connections(ProjectFileScan& scan, Pass& pass) {
  static const core::Regex include_build_or_apply_from(kIncludeBuildOrApplyFrom);
  if (!pass.any(include_build_or_apply_from)) return;
  scan.build_connections.emplace_back(kBuildConnectionText);
  record_tool_pin(scan, "gradle.build-connection", kBuildConnectionText, std::nullopt,
                  DependencySection::Maven);
}

// Content filters make a repository serve only part of what it holds.
void note_content_filters(ProjectFileScan& scan, Pass& pass) {
  static const core::Regex content_filter_call(kContentFilterCall);
  if (pass.any(content_filter_call)) scan.repositories.emplace_back(kContentFilters);
}

// `maven { ... }` without a literal url, and `maven(someVariable)`.
void note_dynamic_maven_urls(ProjectFileScan& scan, Pass& pass) {
  static const core::Regex maven_block_head(kMavenBlockHead), literal_url(kLiteralUrl),
      maven_variable(kMavenVariable);
  for (const auto& [body_start, body_end] : pass.maven_blocks(maven_block_head)) {
    auto url = literal_url.find_first(pass.masked.substr(body_start, body_end - body_start));
    if (!url) {
      pass.failure = std::move(url.error());
      break;
    }
    if (!*url) scan.repositories.emplace_back(kDynamicMavenUrl);
  }
  for ([[maybe_unused]] const auto& m : pass.counted(maven_variable))
    scan.repositories.emplace_back(kDynamicMavenUrl);
}

// Kotlin Android plugins that are applied.
void collect_kotlin_android_plugins(ProjectFileScan& scan, Pass& pass) {
  static const core::Regex kotlin_android_plugin(kKotlinAndroidPlugin);
  for (const auto& m : pass.counted(kotlin_android_plugin)) {
    if (!contains(m.text(pass.masked, 2), "apply false"))
      scan.kotlin_android_plugin_ids.push_back(pass.group(m, 1));
  }
}

// Shorthand repositories in a fixed order, then repository URLs as written.
void collect_repositories(ProjectFileScan& scan, Pass& pass) {
  static const std::vector<core::Regex> shorthand_calls = [] {
    std::vector<core::Regex> out;
    for (const auto& s : kShorthands) out.emplace_back("\\b" + std::string(s.name) + "\\s*+\\(\\s*+\\)");
    return out;
  }();
  static const core::Regex repository_url(kRepositoryUrl);
  for (std::size_t i = 0; i < std::size(kShorthands); ++i) {
    if (pass.any(shorthand_calls[i])) scan.repositories.emplace_back(kShorthands[i].url);
  }
  for (const auto& m : pass.counted(repository_url)) scan.repositories.push_back(pass.group(m, 1));
}

// Values a version may be named by: script variables and extra properties, and variables that read a
// Gradle property.
void collect_named_values(ProjectFileScan& scan, Pass& pass) {
  static const core::Regex string_variable(kStringVariable), extra_delegate(kExtraDelegate),
      property_alias(kPropertyAlias), extra_entry(kExtraEntry), number_variable(kNumberVariable);
  auto add_sources = [&](const core::Regex& re) {
    for (const auto& m : pass.counted(re))
      scan.version_sources.push_back({pass.group(m, 1), pass.group(m, 2), {m.start(2), m.end(2)}});
  };
  add_sources(string_variable);
  add_sources(extra_delegate);
  for (const auto& m : pass.counted(property_alias))
    scan.property_aliases.push_back({pass.group(m, 1), m.has(2) ? pass.group(m, 2) : pass.group(m, 3)});
  add_sources(extra_entry);
  add_sources(number_variable);
}

// "group:artifact:version": a literal version, a reference to a named value, or a concatenation.
void record_coordinate(ProjectFileScan& scan, Pass& pass, const core::RegexMatch& m) {
  std::string_view coordinate = m.text(pass.masked, 1);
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
    return;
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

// Dependencies through catalog accessors, plugin aliases, literal coordinates, and any other
// dependency call, which is shown as written.
void collect_dependencies(ProjectFileScan& scan, Pass& pass) {
  static const core::Regex libs_dependency(kLibsDependency), libs_plugin_alias(kLibsPluginAlias),
      coordinate_dependency(kCoordinateDependency), dependency_call(kDependencyCall),
      project_argument(kProjectArgument);
  std::vector<std::size_t> dependency_starts;
  for (const auto& m : pass.counted(libs_dependency)) {
    scan.libs_references.push_back({pass.group(m, m.has(1) ? 1 : 2), DependencySection::Maven, false});
    dependency_starts.push_back(m.start());
  }
  for (const auto& m : pass.counted(libs_plugin_alias)) {
    scan.libs_references.push_back(
        {pass.group(m, 1), DependencySection::Plugins, !contains(m.text(pass.masked, 2), "apply false")});
  }
  for (const auto& m : pass.counted(coordinate_dependency)) {
    dependency_starts.push_back(m.start());
    record_coordinate(scan, pass, m);
  }
  for (const auto& m : pass.counted(dependency_call)) {
    if (std::find(dependency_starts.begin(), dependency_starts.end(), m.start()) != dependency_starts.end())
      continue;
    // Another module of the build is built with it, not looked up anywhere.
    if (pass.matches(project_argument, m.text(pass.masked, 2))) continue;
    record_tool_pin(scan, "gradle." + pass.group(m, 1), trim(m.text(pass.masked, 2)), std::nullopt,
                    DependencySection::Maven);
  }
}

// id("...") version "...".
void collect_plugin_versions(ProjectFileScan& scan, Pass& pass) {
  static const core::Regex plugin_with_version(kPluginWithVersion);
  for (const auto& m : pass.counted(plugin_with_version)) {
    std::string id = pass.group(m, 1);
    if (pass.rest_after(m).starts_with('+')) {
      record_tool_pin(scan, id, "dynamic plugin version", std::nullopt, DependencySection::Plugins);
    } else if (m.has(2)) {
      if (auto ref = pass.reference(m.text(pass.masked, 2))) {
        scan.version_references.push_back({id, *ref, DependencySection::Plugins});
      } else {
        record_tool_pin(scan, id, m.text(pass.masked, 2), ByteRange{m.start(2), m.end(2)},
                        DependencySection::Plugins);
      }
    } else if (m.has(3)) {
      scan.version_references.push_back({id, pass.group(m, 3), DependencySection::Plugins});
    }
  }
}

// compileSdk and targetSdk as numbers, names or expressions; minSdk through a named value.
void collect_sdk_levels(ProjectFileScan& scan, Pass& pass) {
  static const core::Regex compile_or_target_sdk(kCompileOrTargetSdk), min_sdk_name(kMinSdkName);
  for (const auto& m : pass.counted(compile_or_target_sdk)) {
    std::string_view key = m.text(pass.masked, 1);
    std::string name =
        (key == "compileSdk" || key == "compileSdkVersion") ? "android.compileSdk" : "android.targetSdk";
    std::string_view value = m.text(pass.masked, 2);
    std::string_view after = trim_start(m.text(pass.masked, 3));
    bool digits = !value.empty() && std::all_of(value.begin(), value.end(), core::is_digit);
    if (!after.empty() && std::string_view(".*+-/").find(after.front()) != std::string_view::npos) {
      record_tool_pin(scan, name, "dynamic SDK expression", std::nullopt, DependencySection::AndroidSdk);
    } else if (digits) {
      record_tool_pin(scan, name, value, ByteRange{m.start(2), m.end(2)}, DependencySection::AndroidSdk);
    } else {
      scan.version_references.push_back({name, std::string(value), DependencySection::AndroidSdk});
    }
  }
  for (const auto& m : pass.counted(min_sdk_name))
    scan.version_references.push_back({"android.minSdk", pass.group(m, 1), DependencySection::AndroidSdk});
}

}  // namespace

std::expected<void, core::CoreError> scan_gradle_build_file(ProjectFileScan& scan) {
  const std::string masked = mask_comments(scan.content, true);
  const std::vector<std::uint8_t> literal = string_literal_mask(masked);
  Pass pass{masked, literal};
  // The order of the steps is the order of the records in the scan.
  note_build_connections(scan, pass);
  note_content_filters(scan, pass);
  note_dynamic_maven_urls(scan, pass);
  collect_kotlin_android_plugins(scan, pass);
  collect_repositories(scan, pass);
  collect_named_values(scan, pass);
  collect_dependencies(scan, pass);
  collect_plugin_versions(scan, pass);
  collect_sdk_levels(scan, pass);
  if (pass.failure) return std::unexpected(pattern_failure(scan.path, *pass.failure));
  return {};
}

}  // namespace quillrake::gradle
