// Gradle build and settings scripts, Groovy and Kotlin, read with fixed patterns over the text with
// its comments blanked. Nothing is evaluated: what cannot be read statically is recorded with a
// marker text so that the report still shows it.
#include "gradle/script_scanner.hpp"

#include <algorithm>
#include <iterator>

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
// The repository content filters: exclusiveContent, includeGroup, excludeGroupByRegex,
// includeGroupAndSubgroups, includeModuleByRegex, ...
const char* const kContentFilterCall =
    R"re(\b(?:exclusiveContent|(?:include|exclude)(?:Group(?:ByRegex|AndSubgroups)?+|Module(?:ByRegex)?+))\b)re";
// The head of a `maven { ... }` block; its body, up to the first closing brace, is found by a plain
// scan (see maven_blocks).
const char* const kMavenBlockHead = R"re(\bmaven\s*+\{)re";
// `url = "..."`, `url "..."`, `url("...")`, `setUrl("...")`, `setUrl "..."`, each also with
// `uri("...")`, inside a maven block.
const char* const kLiteralUrl =
    R"re(\b(?:url\s*+(?:=|\()?+|setUrl\s*+\(?+)\s*+(?:uri\s*+\()?+\s*+["']([^"']++)["'])re";
// `maven(someVariable)`, `maven(url = someVariable)` or `maven(url: someVariable)`: a repository whose
// URL is a value computed by the build. `maven(url = "...")` names its URL as written.
const char* const kMavenVariable =
    R"re(\bmaven\s*+\(\s*+(?!url\s*+[=:]\s*+(?:uri\s*+\(\s*+)?+["'])([A-Za-z_]\w*+))re";
// A Kotlin Android or multiplatform plugin by `id` or `apply plugin`, with the rest of its line.
const char* const kKotlinAndroidPlugin =
    R"re(\b(?:id\s*+(?:\(\s*+)?+|apply\s*+\(\s*+plugin\s*+=\s*+|apply\s++plugin\s*+:\s*+)["'](org\.jetbrains\.kotlin\.android|org\.jetbrains\.kotlin\.multiplatform|kotlin-android)["']([^\r\n]*+))re";
// A repository URL as written: `url "..."` or `setUrl("...")` in any form, Groovy's named argument
// `maven url: "..."`, or `maven("...")`.
const char* const kRepositoryUrl =
    R"re(\b(?:(?:url\s*+(?:=|\(|:)?+|setUrl\s*+\(?+)\s*+(?:uri\s*+\()?+|maven\s*+\()\s*+["']([^"']++)["'])re";
// The head of a block whose repositories receive what the build publishes and are never asked for
// its dependencies: `publishing {`, `configure<PublishingExtension> {`, `publishing.repositories {`,
// the old `uploadArchives {`, and `signing {`.
const char* const kPublishingBlockHead =
    R"re(\b(?:publishing|uploadArchives|signing|configure\s*+<\s*+(?:[A-Za-z_]\w*+\.)*+PublishingExtension\s*+>)(?:\s*+\.\s*+[A-Za-z_]\w*+)*+\s*+\{)re";
// `val x = "1.0"`, `def x = '1.0'`, `ext.x = "1.0"`, ... alone on its line.
const char* const kStringVariable =
    R"re((?m)^\h*+(?:(?:val|var|def)\s++|ext\.)?([A-Za-z_]\w*+)\s*+(?::\s*+String)?+\s*+=\s*+["']([^"']++)["']\h*+;?+\h*+\r?$)re";
// `val x by extra("1.0")` alone on its line.
const char* const kExtraDelegate =
    R"re((?m)^\h*+val\s++([A-Za-z_]\w*+)(?:\s*+:\s*+String)?+\s++by\s++extra\s*+\(\s*+["']([^"']++)["']\s*+\)\h*+;?+\h*+\r?$)re";
// A variable that reads a Gradle property: `val x = providers.gradleProperty("p").get()`,
// `def x = property("p")`, `val x = findProperty("p") as String`, ..., and the extra properties that
// Gradle fills from them, `val x = extra["p"] as String` (as in the plugins block of a settings
// script).
const char* const kPropertyAlias =
    R"re((?m)^\h*+(?:val|def)\s++([A-Za-z_]\w*+)\s*+(?::\s*+(?:String|Int))?+\s*+=\s*+(?:providers\.gradleProperty\(\s*+["']([^"']++)["']\s*+\)\.get\(\)|(?:project\.)?+(?:property|findProperty)\(\s*+["']([^"']++)["']\s*+\)|extra\s*+\[\s*+["']([^"']++)["']\s*+\])\h*+(?:\.toInt\(\)|as\h++String)?+\h*+;?+\h*+\r?$)re";
// A Kotlin property delegated to the project's properties, `val x: String by project` (or `by
// extra`, `by rootProject.extra`, the extra properties Gradle fills from them), alone on its line: it
// reads the property x.
const char* const kPropertyDelegate =
    R"re((?m)^\h*+val\s++([A-Za-z_]\w*+)(?:\s*+:\s*+String)?+\s++by\s++(?:(?:(?:rootProject|project)\s*+\.\s*+)?+extra|project)\h*+;?+\h*+\r?$)re";
// `extra["x"] = "1.0"` or `ext["x"] = "1.0"`.
const char* const kExtraEntry =
    R"re(\b(?:extra|ext)\s*+\[\s*+["']([^"']++)["']\s*+\]\s*+=\s*+["']([^"']++)["'])re";
// `val x = 34` alone on its line.
const char* const kNumberVariable =
    R"re((?m)^\h*+(?:val|var|def)\s++([A-Za-z_]\w*+)\s*+(?::\s*+Int)?+\s*+=\s*+([0-9]++)\h*+;?+\h*+\r?$)re";
// A dependency through a catalog accessor, `implementation(libs.x.y)` (also reached through the root
// project, `rootProject.libs.x.y`, the same catalog); also a catalog BOM,
// `implementation(platform(libs.x.y))` or `enforcedPlatform(...)`, whose version is the catalog
// entry's like any other use of the alias. The call ends its line, or its closing parenthesis is
// followed by the end of a statement, of a one-line block (`dependencies { implementation(libs.x) }`)
// or by a configuration block (`implementation(libs.x) { exclude(...) }`): anything else after the
// accessor (`.get()`, `+ ...`) computes something else from it.
const char* const kLibsDependency =
    R"re((?m)\b(?:classpath|\w*[Ii]mplementation|implementation|api|compileOnly|runtimeOnly|annotationProcessor|kapt|ksp)\s*+(?:\(\s*+)?+(?:(?:platform|enforcedPlatform)\s*+\(\s*+(?:rootProject\s*+\.\s*+)?+libs\.([A-Za-z_]\w*+(?:\.[A-Za-z_]\w*+)*+)\h*+\)|(?:rootProject\s*+\.\s*+)?+libs\.([A-Za-z_]\w*+(?:\.[A-Za-z_]\w*+)*+))\h*+(?:\)\h*+(?=[;{}]|\r?$)|;?+\h*+\r?$))re";
// `alias(libs.plugins.x)`, with the rest of its line.
const char* const kLibsPluginAlias =
    R"re(\balias\s*+\(\s*+libs\.plugins\.([A-Za-z_]\w*+(?:\.[A-Za-z_]\w*+)*+)\s*+\)([^\r\n]*+))re";
// A dependency given as one literal, `implementation("group:artifact:version")`, also a BOM in a
// platform, `implementation(platform("group:artifact:version"))`.
const char* const kCoordinateDependency =
    R"re(\b(?:classpath|\w*[Ii]mplementation|implementation|api|\w*[Cc]ompileOnly|compileOnly|\w*[Rr]untimeOnly|runtimeOnly|annotationProcessor|kapt|ksp)\s*+(?:\(\s*+)?+(?:(?:platform|enforcedPlatform)\s*+\(\s*+)?+["']([^"'\r\n]++)["'])re";
// A configuration call with a literal first argument at the start of a statement, whatever the
// configuration's name (`detektPlugins("...")`, `checkstyle "..."`, `kaptTest(...)`, Kotlin's
// `"detektPlugins"(...)`): inside a dependencies block it declares a dependency.
const char* const kAnyCoordinateCall =
    R"re((?m)^\h*+(?:([A-Za-z_]\w*+)|"([A-Za-z_]\w*+)")\h*+(?:\(\s*+)?+(?:(?:platform|enforcedPlatform)\s*+\(\s*+)?+["']([^"'\r\n]++)["'])re";
// `add("implementation", "group:artifact:version")`, the call that the configuration calls stand for,
// inside a dependencies block or on the project's `dependencies` (group 1).
const char* const kAddCall =
    R"re((?<![\w.])(?:(?:project\s*+\.\s*+)?+(dependencies)\s*+\.\s*+)?+add\s*+\(\s*+["']([A-Za-z_]\w*+)["']\s*+,\s*+["']([^"'\r\n]++)["'])re";
// The map notation, Groovy's `implementation group: 'g', name: 'a', version: 'v'` and Kotlin's named
// arguments `implementation(group = "g", name = "a", version = "v")`, keys in any order, with or
// without parentheses; the configuration is group 1, the pairs group 2.
const char* const kMapNotation =
    R"re(\b([A-Za-z_]\w*+)\h*+(?:\(\s*+)?+((?:(?:group|name|version|classifier|ext|configuration|transitive)\s*+[:=]\s*+(?:"[^"\r\n]*+"|'[^'\r\n]*+'|[A-Za-z_][\w.]*+)\s*+,\s*+)++(?:group|name|version|classifier|ext|configuration|transitive)\s*+[:=]\s*+(?:"[^"\r\n]*+"|'[^'\r\n]*+'|[A-Za-z_][\w.]*+)))re";
// One pair of the map notation: the key, and a quoted value (2 or 3) or a name (4).
const char* const kMapPair =
    R"re((group|name|version|classifier|ext|configuration|transitive)\s*+[:=]\s*+(?:"([^"\r\n]*+)"|'([^'\r\n]*+)'|([A-Za-z_][\w.]*+)))re";
// The configurations that the literal-coordinate pattern names, as a whole word.
const char* const kNamedConfiguration =
    R"re(^(?:classpath|\w*[Ii]mplementation|implementation|api|\w*[Cc]ompileOnly|compileOnly|\w*[Rr]untimeOnly|runtimeOnly|annotationProcessor|kapt|ksp)$)re";
// The head of a `dependencies { ... }` block, and of `buildscript { ... }`, whose dependencies are
// the build's own classpath (read by the `classpath` configuration only).
const char* const kDependenciesBlockHead = R"re(\bdependencies\s*+\{)re";
const char* const kBuildscriptBlockHead = R"re(\bbuildscript\s*+\{)re";
// `version { strictly(...) }` (or require, prefer, reject): a rich version that overrides the one
// in the coordinate.
const char* const kRichVersionBlockHead = R"re(\bversion\s*+\{)re";
// Any dependency call, with the rest of its line.
const char* const kDependencyCall =
    R"re(\b(classpath|\w*[Ii]mplementation|implementation|api|compileOnly|runtimeOnly|annotationProcessor|kapt|ksp)\s*+\(\s*+([^\r\n]++))re";
// A module of this build as the argument of a dependency call: `projects.core.data`,
// `project(":core:model")`, also inside `platform(...)`, `enforcedPlatform(...)` or
// `testFixtures(...)`.
const char* const kProjectArgument =
    R"re(^(?:(?:platform|enforcedPlatform|testFixtures)\s*+\(\s*+)?+(?:projects\.|project\s*+\())re";
// `id("x") version "1.0"`, `id("x").version("1.0")`, the Kotlin plugins' `kotlin("jvm") version
// "1.0"`, or a version named by a variable.
const char* const kPluginWithVersion =
    R"re(\b(id|kotlin)\s*+(?:\(\s*+)?+["']([^"']++)["']\s*+\)?+\s*+(?:\.\s*+)?+version\s*+(?:\(\s*+)?+(?:["']([^"']++)["']|([A-Za-z_]\w*+)))re";
// `compileSdk` or `targetSdk` (old names too) with its value and the rest of its line.
const char* const kCompileOrTargetSdk =
    R"re(\b(compileSdkVersion|targetSdkVersion|compileSdk|targetSdk)\b\h*+(?:=|\()?+\h*+([A-Za-z_][\w.]*|[0-9]++)\b([^\r\n]*+))re";
// `minSdk` (or `minSdkVersion`) set from a named value; group 2 is there when the name only begins
// an expression (`Integer.parseInt(...)`, `rootProject.ext.x`, `minLevel()`).
const char* const kMinSdkName =
    R"re(\b(?:minSdkVersion|minSdk)\b\h*+(?:=|\()?+\h*+([A-Za-z_]\w*+)\b(\h*+[.(\[])?+)re";
// An SDK level read from the version catalog, `libs.versions.compileSdk.get().toInt()` (or without
// the conversion), as the rest of the line from the value on.
const char* const kCatalogVersionValue =
    R"re(^libs\.versions\.([A-Za-z_]\w*(?:\.[A-Za-z_]\w*)*)\.get\(\)(?:\.toInt\(\))?+\h*+\)?+\h*+;?+\h*+\r?$)re";
// `fun DependencyHandler.qaImplementation(`: the head of a function that declares a configuration's
// helper, as the text before the name.
const char* const kFunctionHead = R"re(\bfun\h++(?:[A-Za-z_][\w.]*\.)?$)re";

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

// Every `;`, `{` and `}` of code that separates statements as a line break, at the same byte: the
// statements of a one-line block (`defaultConfig { minSdk = 21; targetSdk = 34 }`) are then read as
// lines of their own. Inside parentheses or brackets a brace belongs to an argument
// (`implementation(variantOf(libs.jna) { artifactType("aar") })`) and stays.
std::string statements_on_lines(std::string_view masked, const std::vector<std::uint8_t>& literal) {
  std::string out(masked);
  std::size_t nesting = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (literal[i] == 0) continue;
    char& c = out[i];
    if (c == '(' || c == '[') {
      ++nesting;
    } else if (c == ')' || c == ']') {
      nesting -= nesting > 0 ? 1 : 0;
    } else if (nesting == 0 && (c == ';' || c == '{' || c == '}')) {
      c = '\n';
    }
  }
  return out;
}

// One reading of a script: `statements`, its text with comments blanked and statements on lines of
// their own; `masked`, the same text with comments blanked only (braces kept); which of their bytes
// lie inside quoted literals; where the publishing blocks lie; and the first search the pattern
// engine gave up on.
struct Pass {
  std::string_view statements;
  std::string_view masked;
  const std::vector<std::uint8_t>& literal;
  std::vector<ByteRange> publishing = {};
  // The first search the engine gave up on; every pass after it finds nothing.
  std::optional<core::RegexError> failure = std::nullopt;

  bool counts(std::size_t start) const { return start >= literal.size() || literal[start] == 1; }
  // A repository declared here is one the build asks for its dependencies. The publishing blocks are
  // in text order and do not overlap: the one that could hold `start` is the last that opens at or
  // before it.
  bool serves_dependencies(std::size_t start) const {
    auto after = std::upper_bound(publishing.begin(), publishing.end(), start,
                                  [](std::size_t s, const ByteRange& r) { return s < r.first; });
    return after == publishing.begin() || start >= std::prev(after)->second;
  }
  std::vector<core::RegexMatch> all(const core::Regex& re) { return all(re, statements); }
  std::vector<core::RegexMatch> all(const core::Regex& re, std::string_view text) {
    if (failure) return {};
    auto found = re.find_all(text);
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
  // Counted matches outside the publishing blocks, in `masked`, where braces are kept.
  std::vector<core::RegexMatch> repositories(const core::Regex& re) {
    std::vector<core::RegexMatch> out;
    for (auto& m : all(re, masked))
      if (counts(m.start()) && serves_dependencies(m.start())) out.push_back(std::move(m));
    return out;
  }
  // The first match of `re` in `piece`, a piece of `statements`; its offsets count from the
  // piece's start.
  std::optional<core::RegexMatch> first(const core::Regex& re, std::string_view piece) {
    if (failure) return std::nullopt;
    auto found = re.find_first(piece);
    if (!found) {
      failure = std::move(found.error());
      return std::nullopt;
    }
    return std::move(*found);
  }
  // Whether `re` matches somewhere in `piece`, a piece of `statements`.
  bool matches(const core::Regex& re, std::string_view piece) { return first(re, piece).has_value(); }
  // `statements` from `start` to the end of its line.
  std::string_view line_from(std::size_t start) const {
    std::string_view rest = statements.substr(start);
    return rest.substr(0, rest.find('\n'));
  }
  // `statements` from the start of the line that holds `end` up to `end`.
  std::string_view line_before(std::size_t end) const {
    std::size_t newline = end == 0 ? std::string_view::npos : statements.rfind('\n', end - 1);
    std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    return statements.substr(start, end - start);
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
  std::string group(const core::RegexMatch& m, std::size_t g) const {
    return std::string(m.text(statements, g));
  }
  std::string_view rest_after(const core::RegexMatch& m) const {
    return trim_start(statements.substr(m.end()));
  }

  // The counted `maven { ... }` blocks outside the publishing blocks, as the bodies' byte ranges. A
  // block's body ends at the first closing brace; once no closing brace is left no later head can
  // open a block, so the text is read once instead of once per head.
  std::vector<ByteRange> maven_blocks(const core::Regex& head) {
    std::vector<ByteRange> out;
    std::size_t resume = 0;
    for (const auto& m : all(head, masked)) {
      if (m.start() < resume) continue;  // inside the previous block
      std::size_t close = masked.find('}', m.end());
      if (close == std::string_view::npos) break;
      resume = close + 1;
      if (counts(m.start()) && serves_dependencies(m.start())) out.push_back({m.end(), close});
    }
    return out;
  }

  // Each counted head opens a block that runs to its matching closing brace (braces of code only),
  // or to the end of an unbalanced text; a head inside a block is part of that block. In text order,
  // without overlaps.
  std::vector<ByteRange> outer_blocks(const core::Regex& head) {
    std::vector<ByteRange> out;
    std::size_t resume = 0;
    for (const auto& m : all(head, masked)) {
      if (m.start() < resume || !counts(m.start())) continue;
      std::size_t depth = 1, i = m.end();
      for (; i < masked.size() && depth > 0; ++i) {
        if (literal[i] == 0) continue;
        if (masked[i] == '{') ++depth;
        if (masked[i] == '}') --depth;
      }
      out.push_back({m.start(), i});
      resume = i;
    }
    return out;
  }
  void find_publishing_blocks(const core::Regex& head) { publishing = outer_blocks(head); }

  // For each position (ascending), the opening brace of the innermost block of code that holds it,
  // or npos: one walk over the text for all of them.
  std::vector<std::size_t> innermost_blocks(const std::vector<std::size_t>& positions) const {
    std::vector<std::size_t> out;
    out.reserve(positions.size());
    std::vector<std::size_t> open;
    std::size_t i = 0;
    for (std::size_t at : positions) {
      for (; i < at && i < masked.size(); ++i) {
        if (literal[i] == 0) continue;
        if (masked[i] == '{') open.push_back(i);
        if (masked[i] == '}' && !open.empty()) open.pop_back();
      }
      out.push_back(open.empty() ? std::string_view::npos : open.back());
    }
    return out;
  }

  // Whether the `{` at `brace` opens the body of an `if (...)` or an `else`: such a block belongs
  // to the block that holds the statement.
  bool opens_control_block(std::size_t brace) const {
    std::size_t j = brace;
    auto skip_blanks_back = [&] {
      while (j > 0 && core::is_ascii_space(masked[j - 1])) --j;
    };
    auto word_before = [&] {
      std::size_t end = j;
      while (j > 0 && (core::is_ascii_alnum(masked[j - 1]) || masked[j - 1] == '_')) --j;
      return masked.substr(j, end - j);
    };
    skip_blanks_back();
    if (j > 0 && masked[j - 1] == ')' && literal[j - 1] == 1) {
      std::size_t depth = 0;
      while (j > 0) {
        --j;
        if (literal[j] == 0) continue;
        if (masked[j] == ')') ++depth;
        if (masked[j] == '(' && --depth == 0) break;
      }
      if (depth != 0) return false;
      skip_blanks_back();
      return word_before() == "if";
    }
    return word_before() == "else";
  }

  // For each position (ascending), the opening brace of the innermost block that holds it, an `if`
  // or `else` block standing for the block around it; npos when none does.
  std::vector<std::size_t> enclosing_blocks(const std::vector<std::size_t>& positions) const {
    std::vector<std::size_t> out;
    out.reserve(positions.size());
    std::vector<std::pair<std::size_t, bool>> open;  // brace, opens a control block
    std::size_t i = 0;
    for (std::size_t at : positions) {
      for (; i < at && i < masked.size(); ++i) {
        if (literal[i] == 0) continue;
        if (masked[i] == '{') open.emplace_back(i, opens_control_block(i));
        if (masked[i] == '}' && !open.empty()) open.pop_back();
      }
      auto it = std::find_if(open.rbegin(), open.rend(), [](const auto& b) { return !b.second; });
      out.push_back(it == open.rend() ? std::string_view::npos : it->first);
    }
    return out;
  }

  // The argument of a call from `start`, just after its opening parenthesis, up to the parenthesis
  // that closes the call (code only); to `end`, the end of its line, when it does not close there.
  std::string_view call_argument(std::size_t start, std::size_t end) const {
    std::size_t depth = 1;
    for (std::size_t i = start; i < end; ++i) {
      if (literal[i] == 0) continue;
      if (statements[i] == '(') ++depth;
      if (statements[i] == ')' && --depth == 0) return statements.substr(start, i - start);
    }
    return statements.substr(start, end - start);
  }

  // Whether `argument`, the argument of a call at `at`, is a name that a loop over the build's own
  // projects binds before it: `subprojects.forEach { subproject -> api(subproject) }`, `for (p in
  // subprojects)`. The bindings are found once, at the first question.
  bool names_a_module_of_the_build(std::string_view argument, std::size_t at) {
    static const core::Regex binding(
        R"re(\b(?:subprojects|allprojects)\b[^{}\n]*+\{\s*+([A-Za-z_]\w*+)\s*+->|\bfor\s*+\(\s*+([A-Za-z_]\w*+)\s++in\s++[^)\n]*?\b(?:subprojects|allprojects)\b)re");
    if (!project_bindings) {
      project_bindings.emplace();
      for (const auto& m : all(binding, masked))
        if (counts(m.start())) project_bindings->emplace_back(m.text(masked, m.has(1) ? 1 : 2), m.start());
    }
    return std::any_of(project_bindings->begin(), project_bindings->end(),
                       [&](const auto& b) { return b.first == argument && b.second < at; });
  }
  // The names that loops over the build's own projects bind, with where each loop begins.
  std::optional<std::vector<std::pair<std::string_view, std::size_t>>> project_bindings = std::nullopt;

  // The position of the `{` that opens a block right after a call's closing parentheses (at most
  // two: `implementation(platform("..."))`), from `from`, the end of its first argument; npos when
  // none follows.
  std::size_t block_after_call(std::size_t from) const {
    std::size_t i = from;
    auto skip_blanks = [&] {
      while (i < masked.size() && core::is_ascii_space(masked[i])) ++i;
    };
    skip_blanks();
    for (int closing = 0; closing < 2 && i < masked.size() && masked[i] == ')'; ++closing) {
      ++i;
      skip_blanks();
    }
    return i < masked.size() && masked[i] == '{' && literal[i] == 1 ? i : std::string_view::npos;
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
  if (!pass.repositories(content_filter_call).empty())
    scan.repositories.emplace_back(kRepositoryContentFilters);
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
    if (!*url) scan.repositories.emplace_back(kRepositoryDynamicUrl);
  }
  for ([[maybe_unused]] const auto& m : pass.repositories(maven_variable))
    scan.repositories.emplace_back(kRepositoryDynamicUrl);
}

// Kotlin Android plugins that are applied.
void collect_kotlin_android_plugins(ProjectFileScan& scan, Pass& pass) {
  static const core::Regex kotlin_android_plugin(kKotlinAndroidPlugin);
  for (const auto& m : pass.counted(kotlin_android_plugin)) {
    if (!contains(m.text(pass.statements, 2), "apply false"))
      scan.kotlin_android_plugin_ids.push_back(pass.group(m, 1));
  }
}

// A double-quoted text that interpolates a value (`"$it"`, `"${x}"`) is only known when the build
// runs; single-quoted Groovy text is taken as written.
bool is_interpolated(std::string_view masked, const core::RegexMatch& m, std::size_t g) {
  if (m.start(g) == 0 || masked[m.start(g) - 1] != '"') return false;
  std::string_view text = m.text(masked, g);
  for (std::size_t i = text.find('$'); i != std::string_view::npos; i = text.find('$', i + 1)) {
    if (i + 1 < text.size() &&
        (text[i + 1] == '{' || text[i + 1] == '_' || core::is_ascii_alpha(text[i + 1])))
      return true;
  }
  return false;
}

// Shorthand repositories in a fixed order, then repository URLs as written. A shorthand is a call
// (`google()`) or a block that configures it (`google { content { ... } }`).
void collect_repositories(ProjectFileScan& scan, Pass& pass) {
  static const std::vector<core::Regex> shorthand_calls = [] {
    std::vector<core::Regex> out;
    for (const auto& s : kShorthands)
      out.emplace_back("\\b" + std::string(s.name) + "\\s*+(?:\\(\\s*+\\)|\\{)");
    return out;
  }();
  static const core::Regex repository_url(kRepositoryUrl);
  for (std::size_t i = 0; i < std::size(kShorthands); ++i) {
    if (!pass.repositories(shorthand_calls[i]).empty()) scan.repositories.emplace_back(kShorthands[i].url);
  }
  for (const auto& m : pass.repositories(repository_url)) {
    if (is_interpolated(pass.masked, m, 1)) {
      scan.repositories.emplace_back(kRepositoryDynamicUrl);
    } else {
      scan.repositories.emplace_back(m.text(pass.masked, 1));
    }
  }
}

// Values a version may be named by: script variables and extra properties, and variables that read a
// Gradle property.
void collect_named_values(ProjectFileScan& scan, Pass& pass) {
  static const core::Regex string_variable(kStringVariable), extra_delegate(kExtraDelegate),
      property_alias(kPropertyAlias), property_delegate(kPropertyDelegate), extra_entry(kExtraEntry),
      number_variable(kNumberVariable);
  auto add_sources = [&](const core::Regex& re) {
    for (const auto& m : pass.counted(re))
      scan.version_sources.push_back({pass.group(m, 1), pass.group(m, 2), {m.start(2), m.end(2)}});
  };
  add_sources(string_variable);
  add_sources(extra_delegate);
  for (const auto& m : pass.counted(property_alias)) {
    const std::size_t g = m.has(2) ? 2 : m.has(3) ? 3 : 4;
    scan.property_aliases.push_back({pass.group(m, 1), pass.group(m, g)});
  }
  for (const auto& m : pass.counted(property_delegate))
    scan.property_aliases.push_back({pass.group(m, 1), pass.group(m, 1)});
  add_sources(extra_entry);
  add_sources(number_variable);
}

// A dependency given by its coordinate: the literal "group:artifact:version", or the map notation's
// pieces.
struct CoordinateUse {
  // Where the configuration's name begins (where the literal begins for a further coordinate of one
  // call).
  std::size_t start = 0;
  std::string_view group;
  std::string_view artifact;
  // The whole literal of a string coordinate; empty for the map notation.
  std::string_view coordinate;
  std::optional<std::string_view> version;
  // The map notation's version given by a name (`version: okVersion`), not a literal.
  bool version_named = false;
  // Where the version text (or the literal, without one) ends.
  std::size_t end = 0;
  // The first byte after the call's first argument (its closing quote included).
  std::size_t after = 0;
};

std::vector<std::string_view> colon_parts(std::string_view coordinate) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    auto colon = coordinate.find(':', from);
    parts.push_back(
        coordinate.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  return parts;
}

// An artifact's extension as the artifact-only notation names it ("aar", "signature", "tar.gz").
bool is_extension(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return core::is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
  });
}

// The literal `coordinate`, which ends at `literal_end` (its closing quote follows), used from `start`.
CoordinateUse literal_coordinate(std::size_t start, std::string_view coordinate, std::size_t literal_end) {
  CoordinateUse use;
  use.start = start;
  use.coordinate = coordinate;
  use.end = literal_end;
  use.after = literal_end + 1;
  auto parts = colon_parts(use.coordinate);
  if (parts.size() == 3) {
    use.group = parts[0];
    use.artifact = parts[1];
    use.version = parts[2];
    // Gradle's artifact-only notation, "g:a:1.0@aar": the version is what stands before the "@", and
    // only it is ever rewritten.
    if (auto at = parts[2].find('@'); at != std::string_view::npos && is_extension(parts[2].substr(at + 1))) {
      use.version = parts[2].substr(0, at);
      use.end -= parts[2].size() - at;
    }
  }
  return use;
}

CoordinateUse string_coordinate(Pass& pass, const core::RegexMatch& m, std::size_t configuration,
                                std::size_t literal) {
  CoordinateUse use =
      literal_coordinate(m.start(configuration), m.text(pass.statements, literal), m.end(literal));
  use.after = m.end();
  return use;
}

// Groovy declares several dependencies in one call, `testImplementation 'a:b:1', 'c:d:2'`: the
// coordinates after the first, each a literal with a colon, from `after`, the end of the first.
void add_further_coordinates(const Pass& pass, std::size_t after, std::vector<CoordinateUse>& uses) {
  const std::string_view text = pass.statements;
  std::size_t i = after;
  auto skip_blanks = [&] {
    while (i < text.size() && core::is_ascii_space(text[i])) ++i;
  };
  while (true) {
    skip_blanks();
    if (i >= text.size() || text[i] != ',') return;
    ++i;
    skip_blanks();
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return;
    const char quote = text[i];
    const std::size_t open = i;
    std::size_t close = open + 1;
    while (close < text.size() && text[close] != quote && text[close] != '"' && text[close] != '\'' &&
           text[close] != '\n' && text[close] != '\r')
      ++close;
    if (close >= text.size() || text[close] != quote) return;
    std::string_view literal = text.substr(open + 1, close - open - 1);
    if (literal.find(':') == std::string_view::npos) return;
    uses.push_back(literal_coordinate(open, literal, close));
    i = close + 1;
  }
}

// A literal version, a reference to a named value, or a concatenation. A configuration block that
// sets a rich version (`{ version { strictly("4.4.0") } }`) overrides the coordinate's version, so
// the declaration is that constraint, kept as written: rewriting the coordinate would change nothing
// the build resolves.
void record_coordinate(ProjectFileScan& scan, Pass& pass, const CoordinateUse& use, bool rich) {
  if (!use.version) {
    auto parts = colon_parts(use.coordinate);
    const bool pair = parts.size() == 2 && !parts[0].empty() && !parts[1].empty();
    record_tool_pin(scan, use.coordinate, rich && pair ? kRichVersionConstraint : use.coordinate,
                    std::nullopt, DependencySection::Maven);
    // "group:artifact" alone: a BOM or constraints give the version.
    if (pair && !rich) scan.declarations.back().reason = std::string(kReasonNoVersion);
    return;
  }
  std::string name = std::string(use.group) + ":" + std::string(use.artifact);
  std::string_view rest = trim_start(pass.statements.substr(use.after));
  if (rest.starts_with('+') || rest.starts_with(".to")) {
    record_tool_pin(scan, name, "dynamic concatenation", std::nullopt, DependencySection::Maven);
  } else if (rich) {
    record_tool_pin(scan, name, kRichVersionConstraint, std::nullopt, DependencySection::Maven);
  } else if (use.version_named) {
    scan.version_references.push_back({name, std::string(*use.version), DependencySection::Maven});
  } else if (auto ref = pass.reference(*use.version)) {
    scan.version_references.push_back({name, *ref, DependencySection::Maven});
  } else {
    record_tool_pin(scan, name, *use.version, ByteRange{use.end - use.version->size(), use.end},
                    DependencySection::Maven);
  }
}

// Names of calls inside a dependencies block that build or add a dependency rather than name a
// configuration; what they declare is read as it always was.
bool is_dependency_helper(std::string_view name) {
  static constexpr std::string_view kHelpers[] = {"add",     "platform", "enforcedPlatform", "testFixtures",
                                                  "project", "files",    "fileTree",         "module",
                                                  "create",  "variantOf"};
  return std::find(std::begin(kHelpers), std::end(kHelpers), name) != std::end(kHelpers);
}

// Functions of Kotlin and Groovy that a script calls with a text: a coordinate in their argument is a
// message or a check, never a dependency.
bool is_plain_function(std::string_view name) {
  static constexpr std::string_view kFunctions[] = {
      "println", "print",   "printf", "error", "require", "requireNotNull", "check",  "checkNotNull",
      "assert",  "TODO",    "throw",  "file",  "uri",     "listOf",         "setOf",  "mapOf",
      "arrayOf", "because", "logger", "task",  "tasks",   "exclude",        "println"};
  return std::find(std::begin(kFunctions), std::end(kFunctions), name) != std::end(kFunctions);
}

// Whether `at` lies in one of `ranges` (in text order, without overlaps).
bool inside(const std::vector<ByteRange>& ranges, std::size_t at) {
  auto after = std::upper_bound(ranges.begin(), ranges.end(), at,
                                [](std::size_t s, const ByteRange& r) { return s < r.first; });
  return after != ranges.begin() && at < std::prev(after)->second;
}

bool sorted_contains(const std::vector<std::size_t>& sorted, std::size_t value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

// Where the configuration calls stand that declare dependencies whatever their name, and which
// configuration blocks set a rich version: the opening braces of those blocks, ascending.
struct DependencyBlocks {
  std::vector<std::size_t> dependencies;
  std::vector<std::size_t> rich_versions;
};

DependencyBlocks dependency_blocks(Pass& pass) {
  static const core::Regex dependencies_block_head(kDependenciesBlockHead),
      buildscript_block_head(kBuildscriptBlockHead), rich_version_block_head(kRichVersionBlockHead);
  DependencyBlocks out;
  const std::vector<ByteRange> buildscript = pass.outer_blocks(buildscript_block_head);
  for (const auto& m : pass.all(dependencies_block_head, pass.masked))
    if (pass.counts(m.start()) && !inside(buildscript, m.start())) out.dependencies.push_back(m.end() - 1);
  std::vector<std::size_t> heads;
  for (const auto& m : pass.all(rich_version_block_head, pass.masked))
    if (pass.counts(m.start())) heads.push_back(m.start());
  out.rich_versions = pass.innermost_blocks(heads);
  std::sort(out.rich_versions.begin(), out.rich_versions.end());
  return out;
}

// The value of one pair of the map notation: its text, where it stands, and whether it is a name.
struct MapValue {
  std::string_view text;
  std::size_t start = 0;
  bool named = false;
};

// The map notation's pairs (group 2 of `m`), as a coordinate use when group and name are given and a
// version is, literally or by a name.
std::optional<CoordinateUse> map_coordinate(Pass& pass, const core::RegexMatch& m) {
  static const core::Regex map_pair(kMapPair);
  const std::string_view pairs = m.text(pass.statements, 2);
  auto found = map_pair.find_all(pairs);
  if (!found) {
    pass.failure = std::move(found.error());
    return std::nullopt;
  }
  std::optional<MapValue> group, name, version;
  for (const auto& p : *found) {
    const std::size_t g = p.has(2) ? 2 : p.has(3) ? 3 : 4;
    MapValue value{p.text(pairs, g), m.start(2) + p.start(g), g == 4};
    std::string_view key = p.text(pairs, 1);
    if (key == "group") group = value;
    if (key == "name") name = value;
    if (key == "version") version = value;
  }
  if (!group || !name || !version || group->named || name->named) return std::nullopt;
  CoordinateUse use;
  use.start = m.start(1);
  use.group = group->text;
  use.artifact = name->text;
  use.version = version->text;
  use.version_named = version->named;
  use.end = version->start + version->text.size();
  use.after = m.end();
  return use;
}

// Dependencies through catalog accessors, plugin aliases, literal coordinates, and any other
// dependency call, which is shown as written. The known configurations are read anywhere; inside a
// dependencies block (not the buildscript's; an `if` or `else` block within it counts as the block),
// a call of any configuration with a "group:artifact:version" literal, `add("configuration", ...)`,
// or the map notation of any configuration, declares a dependency too.
void collect_dependencies(ProjectFileScan& scan, Pass& pass) {
  static const core::Regex libs_dependency(kLibsDependency), libs_plugin_alias(kLibsPluginAlias),
      coordinate_dependency(kCoordinateDependency), dependency_call(kDependencyCall),
      project_argument(kProjectArgument), function_head(kFunctionHead),
      any_coordinate_call(kAnyCoordinateCall), map_notation(kMapNotation),
      named_configuration(kNamedConfiguration), add_call(kAddCall);
  const DependencyBlocks blocks = dependency_blocks(pass);
  std::vector<std::size_t> dependency_starts;
  for (const auto& m : pass.counted(libs_dependency)) {
    const std::size_t accessor = m.has(1) ? 1 : 2;
    const std::size_t block = pass.block_after_call(m.end(accessor));
    const bool rich = block != std::string_view::npos && sorted_contains(blocks.rich_versions, block);
    scan.libs_references.push_back({pass.group(m, accessor), DependencySection::Maven, false, rich});
    dependency_starts.push_back(m.start());
  }
  for (const auto& m : pass.counted(libs_plugin_alias)) {
    scan.libs_references.push_back(
        {pass.group(m, 1), DependencySection::Plugins, !contains(m.text(pass.statements, 2), "apply false")});
  }
  std::vector<CoordinateUse> uses;
  for (const auto& m : pass.counted(coordinate_dependency)) {
    dependency_starts.push_back(m.start());
    uses.push_back(string_coordinate(pass, m, 0, 1));
    if (uses.back().coordinate.find(':') != std::string_view::npos)
      add_further_coordinates(pass, m.end(), uses);
  }
  std::sort(dependency_starts.begin(), dependency_starts.end());

  // Calls of other configurations, the map notation of any, and `add(...)`, with where their names
  // begin. A quoted configuration name (`"detektPlugins"(...)`) begins a statement, as its quote does.
  struct Other {
    core::RegexMatch m;
    enum Kind : unsigned char { Literal, Map, Add } kind;
    std::size_t start;
  };
  std::vector<Other> others;
  for (auto& m : pass.all(any_coordinate_call)) {
    const std::size_t name = m.has(1) ? 1 : 2;
    const std::size_t quote = m.start(name) - (name == 2 ? 1 : 0);
    if (name == 1 ? !pass.counts(m.start()) : (quote > 0 && !pass.counts(quote - 1))) continue;
    std::string_view configuration = m.text(pass.statements, name);
    if (sorted_contains(dependency_starts, m.start(name)) || is_dependency_helper(configuration) ||
        is_plain_function(configuration) || colon_parts(m.text(pass.statements, 3)).size() != 3)
      continue;
    const std::size_t start = m.start(name);
    others.push_back({std::move(m), Other::Literal, start});
  }
  for (auto& m : pass.counted(map_notation)) {
    if (is_dependency_helper(m.text(pass.statements, 1)) || is_plain_function(m.text(pass.statements, 1)))
      continue;
    const std::size_t start = m.start(1);
    others.push_back({std::move(m), Other::Map, start});
  }
  for (auto& m : pass.counted(add_call)) {
    const std::size_t start = m.start();
    others.push_back({std::move(m), Other::Add, start});
  }
  std::sort(others.begin(), others.end(), [](const Other& a, const Other& b) { return a.start < b.start; });
  std::vector<std::size_t> starts;
  for (const auto& o : others) starts.push_back(o.start);
  const std::vector<std::size_t> enclosing = pass.enclosing_blocks(starts);
  for (std::size_t i = 0; i < others.size(); ++i) {
    const auto& [m, kind, start] = others[i];
    const bool in_dependencies = sorted_contains(blocks.dependencies, enclosing[i]);
    if (kind == Other::Literal) {
      if (!in_dependencies) continue;
      uses.push_back(string_coordinate(pass, m, m.has(1) ? 1 : 2, 3));
      add_further_coordinates(pass, m.end(), uses);
      continue;
    }
    if (kind == Other::Add) {
      if (!in_dependencies && !m.has(1)) continue;
      CoordinateUse use = string_coordinate(pass, m, 2, 3);
      use.start = start;
      uses.push_back(use);
      continue;
    }
    if (!in_dependencies && !pass.matches(named_configuration, m.text(pass.statements, 1))) continue;
    if (auto use = map_coordinate(pass, m)) {
      uses.push_back(*use);
      dependency_starts.push_back(m.start(1));
    }
  }
  std::sort(dependency_starts.begin(), dependency_starts.end());
  std::stable_sort(uses.begin(), uses.end(),
                   [](const CoordinateUse& a, const CoordinateUse& b) { return a.start < b.start; });
  for (const auto& use : uses) {
    const std::size_t block = pass.block_after_call(use.after);
    record_coordinate(scan, pass, use,
                      block != std::string_view::npos && sorted_contains(blocks.rich_versions, block));
  }

  for (const auto& m : pass.counted(dependency_call)) {
    if (sorted_contains(dependency_starts, m.start())) continue;
    // The argument as written: up to the parenthesis that closes the call, where it closes on the line.
    std::string_view argument = trim(pass.call_argument(m.start(2), m.end(2)));
    // Another module of the build is built with it, not looked up anywhere.
    if (pass.matches(project_argument, argument) || pass.names_a_module_of_the_build(argument, m.start()))
      continue;
    // `fun DependencyHandler.qaImplementation(notation: Any) = ...` defines a helper; its uses
    // declare the dependencies.
    if (pass.matches(function_head, pass.line_before(m.start()))) continue;
    record_tool_pin(scan, "gradle." + pass.group(m, 1), argument, std::nullopt, DependencySection::Maven);
  }
}

// id("...") version "...", and kotlin("x"), which is the plugin org.jetbrains.kotlin.x.
void collect_plugin_versions(ProjectFileScan& scan, Pass& pass) {
  static const core::Regex plugin_with_version(kPluginWithVersion);
  for (const auto& m : pass.counted(plugin_with_version)) {
    std::string id = m.text(pass.statements, 1) == "kotlin" ? "org.jetbrains.kotlin." + pass.group(m, 2)
                                                            : pass.group(m, 2);
    if (pass.rest_after(m).starts_with('+')) {
      record_tool_pin(scan, id, "dynamic plugin version", std::nullopt, DependencySection::Plugins);
    } else if (m.has(3)) {
      if (auto ref = pass.reference(m.text(pass.statements, 3))) {
        scan.version_references.push_back({id, *ref, DependencySection::Plugins});
      } else {
        record_tool_pin(scan, id, m.text(pass.statements, 3), ByteRange{m.start(3), m.end(3)},
                        DependencySection::Plugins);
      }
    } else if (m.has(4)) {
      scan.version_references.push_back({id, pass.group(m, 4), DependencySection::Plugins});
    }
  }
}

// compileSdk and targetSdk as numbers, names or expressions; minSdk through a named value. A level
// read from the version catalog names that catalog version.
void collect_sdk_levels(ProjectFileScan& scan, Pass& pass) {
  static const core::Regex compile_or_target_sdk(kCompileOrTargetSdk), min_sdk_name(kMinSdkName),
      catalog_version_value(kCatalogVersionValue);
  auto catalog_version = [&](std::size_t value_start) -> std::optional<std::string> {
    std::string_view line = pass.line_from(value_start);
    auto m = pass.first(catalog_version_value, line);
    if (!m) return std::nullopt;
    return std::string(kCatalogVersionPrefix) + std::string(m->text(line, 1));
  };
  for (const auto& m : pass.counted(compile_or_target_sdk)) {
    std::string_view key = m.text(pass.statements, 1);
    std::string name =
        (key == "compileSdk" || key == "compileSdkVersion") ? "android.compileSdk" : "android.targetSdk";
    std::string_view value = m.text(pass.statements, 2);
    std::string_view after = trim_start(m.text(pass.statements, 3));
    bool digits = !value.empty() && std::all_of(value.begin(), value.end(), core::is_digit);
    if (auto catalog = catalog_version(m.start(2))) {
      scan.version_references.push_back({name, std::move(*catalog), DependencySection::AndroidSdk});
    } else if (!after.empty() && std::string_view(".*+-/").find(after.front()) != std::string_view::npos) {
      record_tool_pin(scan, name, "dynamic SDK expression", std::nullopt, DependencySection::AndroidSdk);
    } else if (digits) {
      record_tool_pin(scan, name, value, ByteRange{m.start(2), m.end(2)}, DependencySection::AndroidSdk);
    } else {
      scan.version_references.push_back({name, std::string(value), DependencySection::AndroidSdk});
    }
  }
  // A minimum level is a range of supported devices, never updated: one computed by an expression
  // other than the catalog's value declares nothing, as a literal number does not.
  for (const auto& m : pass.counted(min_sdk_name)) {
    if (auto catalog = catalog_version(m.start(1))) {
      scan.version_references.push_back(
          {"android.minSdk", std::move(*catalog), DependencySection::AndroidSdk});
    } else if (!m.has(2)) {
      scan.version_references.push_back({"android.minSdk", pass.group(m, 1), DependencySection::AndroidSdk});
    }
  }
}

}  // namespace

std::expected<void, core::CoreError> scan_gradle_build_file(ProjectFileScan& scan) {
  static const core::Regex publishing_block_head(kPublishingBlockHead);
  const std::string masked = mask_comments(scan.content, true);
  const std::vector<std::uint8_t> literal = string_literal_mask(masked);
  const std::string statements = statements_on_lines(masked, literal);
  Pass pass{statements, masked, literal};
  pass.find_publishing_blocks(publishing_block_head);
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
