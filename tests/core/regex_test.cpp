#include "core/regex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qc = quillrake::core;

namespace {
// Every match as its groups' texts; "-" for a group that took no part.
std::vector<std::vector<std::string>> texts(const std::vector<qc::RegexMatch>& matches,
                                            std::string_view subject) {
  std::vector<std::vector<std::string>> out;
  for (const auto& m : matches) {
    std::vector<std::string> row;
    for (std::size_t g = 0; g < m.groups.size(); ++g)
      row.push_back(m.has(g) ? std::string(m.text(subject, g)) : std::string("-"));
    out.push_back(std::move(row));
  }
  return out;
}
using Rows = std::vector<std::vector<std::string>>;

// The value of a search that the engine must not give up on.
template <typename T>
T ok(std::expected<T, qc::RegexError> result) {
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  return result ? std::move(*result) : T{};
}
}  // namespace

TEST(Regex, FindAllReportsEveryMatchWithItsGroups) {
  struct Case {
    const char* pattern;
    std::string subject;
    Rows expected;
  };
  const Case cases[] = {
      {R"((\w+)=(\d+)?)", "a=1 b= c=3", {{"a=1", "a", "1"}, {"b=", "b", "-"}, {"c=3", "c", "3"}}},
      // Unicode classes: letters beyond ASCII are word characters, NBSP is a space.
      {R"(\b\w+\b)", "caf\xC3\xA9 \xD0\xBF\xD1\x80\xD0\xB8", {{"caf\xC3\xA9"}, {"\xD0\xBF\xD1\x80\xD0\xB8"}}},
      {R"(a\sb)",
       "a\xC2\xA0"
       "b",
       {{"a\xC2\xA0"
         "b"}}},
      // An empty match steps over a whole character, never into the middle of one.
      {"x*", "\xC3\xA9x", {{""}, {"x"}, {""}}},
      // (?m)^ also matches after a final newline.
      {"(?m)^", "a\nb\n", {{""}, {""}, {""}}},
      {"(?m)^\\s*(\\S+)\\s*$", "k1\n\n\n  v2  \n", {{"k1\n\n", "k1"}, {"\n  v2  \n", "v2"}}},
      // Without the end-only option `$` also matches before a final newline.
      {"b$", "ab\n", {{"b"}}},
      {"zzz", "abc", {}},
      {"a", "", {}},
  };
  for (const auto& c : cases) {
    qc::Regex re(c.pattern);
    EXPECT_EQ(texts(ok(re.find_all(c.subject)), c.subject), c.expected) << c.pattern << " on " << c.subject;
    auto once = ok(qc::regex_find_all(c.pattern, c.subject));
    EXPECT_EQ(texts(once, c.subject), c.expected) << c.pattern;
  }
}

TEST(Regex, OffsetsAreBytesAndUnsetGroupsAreEmpty) {
  const std::string subject = "\xC3\xA9\xC3\xA9 v=1.2";
  auto matches = ok(qc::regex_find_all(R"((x)?v=([0-9.]+))", subject));
  ASSERT_EQ(matches.size(), 1u);
  const auto& m = matches.front();
  EXPECT_EQ(m.start(), 5u);
  EXPECT_EQ(m.end(), subject.size());
  EXPECT_FALSE(m[1]);
  EXPECT_FALSE(m.has(1));
  EXPECT_EQ(m.text(subject, 1), "");
  ASSERT_TRUE(m[2]);
  EXPECT_EQ(*m[2], std::make_pair(std::size_t{7}, subject.size()));
  EXPECT_FALSE(m.has(9));
}

TEST(Regex, FirstOnlyStopsAfterOneMatch) {
  const std::string subject = "v1 v2 v3";
  qc::Regex re(R"(v(\d))");
  auto first = ok(re.find_first(subject));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text(subject, 1), "1");
  EXPECT_EQ(texts(ok(qc::regex_find_all(R"(v(\d))", subject, true)), subject), (Rows{{"v1", "1"}}));
  EXPECT_FALSE(ok(re.find_first("none")));
  EXPECT_TRUE(ok(qc::regex_find_all("x", "abc", true)).empty());
}

TEST(Regex, InvalidUtf8HasNoMatch) {
  for (std::string bad : {std::string("abc\xFF"), std::string("\xC3"), std::string("a\xED\xA0\x80"),
                          std::string("\xC0\xAF"
                                      "a")}) {
    EXPECT_TRUE(ok(qc::Regex("a").find_all(bad)).empty());
    EXPECT_FALSE(ok(qc::Regex("a").find_first(bad)));
    EXPECT_FALSE(ok(qc::Regex("[\\s\\S]*").full_match(bad)));
    EXPECT_TRUE(ok(qc::regex_find_all("a", bad)).empty());
  }
}

TEST(Regex, FullMatchCoversTheWholeSubject) {
  qc::Regex name("^[A-Za-z_]\\w*$");
  EXPECT_TRUE(ok(name.full_match("kotlin_version")));
  EXPECT_TRUE(ok(name.full_match("t\xC3\xA9t\xC3\xA9")));
  EXPECT_FALSE(ok(name.full_match("kotlin version")));
  EXPECT_FALSE(ok(name.full_match("name\n")));
  EXPECT_FALSE(ok(name.full_match("")));
  EXPECT_FALSE(ok(qc::Regex("ab").full_match("abc")));
}

// A match tried at one offset starts there or nowhere, and `\b` still sees the character before it
// (a letter outside ASCII is a word character).
TEST(Regex, MatchAtStartsExactlyThereAndLooksBehind) {
  qc::Regex word("\\bab+");
  const std::string text =
      "xab ab \xC3\xA9"
      "ab abbb";
  auto at = [&](std::size_t offset) -> std::optional<std::pair<std::size_t, std::size_t>> {
    auto m = word.match_at_in_valid_utf8(text, offset);
    EXPECT_TRUE(m.has_value());
    if (!m || !*m) return std::nullopt;
    return std::make_pair((*m)->start(), (*m)->end());
  };
  EXPECT_EQ(at(1), std::nullopt);
  EXPECT_EQ(at(3), std::nullopt);
  EXPECT_EQ(at(4), std::make_pair(std::size_t{4}, std::size_t{6}));
  EXPECT_EQ(at(9), std::nullopt);
  EXPECT_EQ(at(12), std::make_pair(std::size_t{12}, std::size_t{16}));
  EXPECT_EQ(at(text.size()), std::nullopt);
  EXPECT_EQ(at(text.size() + 1), std::nullopt);
}

TEST(Regex, DollarEndOnlyOptionIgnoresAFinalNewline) {
  EXPECT_TRUE(ok(qc::Regex("b$").find_first("ab\n")));
  EXPECT_FALSE(ok(qc::Regex("b$", {.dollar_end_only = true}).find_first("ab\n")));
  EXPECT_TRUE(ok(qc::Regex("b$", {.dollar_end_only = true}).find_first("ab")));
}

TEST(Regex, EscapedLiteralMatchesOnlyItself) {
  const std::string literal = "a.b*c+(d)[e]{f}|g^h$i\\j?k/l-m#n \xC3\xA9";
  std::string escaped = qc::escape_regex_literal(literal);
  EXPECT_EQ(qc::escape_regex_literal("a.b"), "a\\.b");
  EXPECT_EQ(qc::escape_regex_literal("\xC3\xA9_1"), "\xC3\xA9\\_1");
  qc::Regex re(escaped);
  EXPECT_TRUE(ok(re.full_match(literal)));
  EXPECT_FALSE(ok(re.full_match("aXb*c+(d)[e]{f}|g^h$i\\j?k/l-m#n \xC3\xA9")));
  // No \Q...\E: a literal holding "\E" stays literal.
  EXPECT_TRUE(ok(qc::Regex(qc::escape_regex_literal("x\\Ey.")).full_match("x\\Ey.")));
}

TEST(Regex, LargeSubjectsMatchThroughTheJitStack) {
  // A repeated group over a long body outgrows the JIT's default 32 KiB stack, and long runs of blank
  // lines are where the interpreter turns quadratic; each shared pattern runs on several threads at once.
  std::string body(1 << 16, 'x');
  std::string doc = "<p a=\"1\">" + body + "</p><p a=\"2\">y</p>";
  std::string blanks = "k=v" + std::string(200000, '\n') + "last=1\n";
  static const qc::Regex element(R"re(<p\b[^>]*a="([0-9]+)"[^>]*>((?:.|\s)*?)</p>)re");
  static const qc::Regex property("(?m)^\\s*([\\w.]+)\\s*[=:]\\s*([^\\s]+)\\s*$");
  std::vector<std::thread> threads;
  std::vector<int> done(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto els = element.find_all(doc).value_or(std::vector<qc::RegexMatch>{});
      auto props = property.find_all(blanks).value_or(std::vector<qc::RegexMatch>{});
      done[t] = els.size() == 2 && els[0].text(doc, 2).size() == body.size() && props.size() == 2 &&
                props[1].text(blanks, 1) == "last";
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(done, std::vector<int>(4, 1));
}

TEST(Regex, AnEngineThatGivesUpIsAnErrorWithItsMessage) {
  // Nested quantifiers on a subject that almost matches: far beyond the engine's match limit.
  const std::string subject = "key=" + std::string(40, 'a') + "!";
  const std::string pattern = R"((?:a+)+[bc])";
  const qc::Regex re(pattern);
  for (const auto& result : {re.find_all(subject), qc::regex_find_all(pattern, subject),
                             qc::regex_find_all(pattern, subject, true)}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "match limit exceeded");
  }
  // A match found before the engine gives up is not reported as if the search had finished.
  EXPECT_FALSE(re.find_all("ab " + subject).has_value());
  EXPECT_FALSE(re.find_first(subject).has_value());
  EXPECT_FALSE(qc::Regex("^(?:a+)+[bc]$").full_match(std::string(40, 'a')).has_value());
}

TEST(Regex, AScopedMatchLimitMakesOrdinarySearchesFailOnThisThreadOnly) {
  const qc::Regex re(R"((?m)^\h*+(\w++)\h*+=)");
  const std::string subject = "a = 1\nb = 2\n";
  {
    qc::ScopedRegexMatchLimit limit(1);
    auto failed = re.find_all(subject);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "match limit exceeded");
    std::thread other([&] { EXPECT_EQ(ok(re.find_all(subject)).size(), 2u); });
    other.join();
  }
  EXPECT_EQ(ok(re.find_all(subject)).size(), 2u);
}

TEST(RegexDeathTest, APatternThatDoesNotCompileIsABrokenInvariant) {
  EXPECT_EXIT(qc::Regex("(unclosed"), ::testing::ExitedWithCode(101), "static parser regex: .*\\(unclosed");
  EXPECT_EXIT(qc::regex_find_all("a[", "a"), ::testing::ExitedWithCode(101), "static parser regex");
}
