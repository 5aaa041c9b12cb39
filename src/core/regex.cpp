// Wraps PCRE2 compiled patterns. Each pattern is compiled in UTF mode with Unicode classes and
// then JIT-compiled when the JIT accepts it. The 8-bit code unit width has to be defined before
// pcre2.h is included. Every search goes through run_valid, which calls pcre2_match in a loop from
// a byte offset, records each match's groups and steps past empty matches. It uses one match data
// block per call and a per-thread match context that carries its own JIT stack and the thread's
// current match limit. The public finders check UTF-8 once in run and differ only in first_only
// and the anchoring flags.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.hpp"

#include <pcre2.h>

#include <array>
#include <cctype>
#include <cstdint>

#include "core/error.hpp"
#include "core/text.hpp"

namespace quillrake::core {

namespace {
// Runs of blank lines make the interpreter quadratic, so matching goes through the JIT; a lazy body
// over a large index needs far more than its default 32 KiB of stack.
constexpr std::size_t kJitStackStartBytes = 32u << 10;
// The JIT stack starts at 32 KiB and may grow to this 8 MiB ceiling.
constexpr std::size_t kJitStackBytes = 8u << 20;

struct JitStack {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;
  JitStack() {
    context = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(kJitStackStartBytes, kJitStackBytes, nullptr);
    // A stack is assigned only when both allocations succeed. Otherwise matching uses the engine's
    // default JIT stack, or default settings entirely if the context is null.
    if (context && stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~JitStack() {
    if (stack) pcre2_jit_stack_free(stack);
    if (context) pcre2_match_context_free(context);
  }
  JitStack(const JitStack&) = delete;
  JitStack& operator=(const JitStack&) = delete;
};

// A JIT stack may serve only one match at a time: one per thread lets shared patterns run anywhere.
pcre2_match_context* thread_match_context() {
  // Created on the first match in each thread and freed when that thread exits.
  thread_local JitStack jit;
  return jit.context;
}

// The limit a match context starts with: the engine's own default.
std::uint32_t default_match_limit() {
  std::uint32_t limit = 0;
  (void)pcre2_config(PCRE2_CONFIG_MATCHLIMIT, &limit);
  return limit;
}

// Tracks this thread's current limit so that each ScopedRegexMatchLimit can restore the value it
// replaced, with nested scopes unwinding in reverse order.
thread_local std::uint32_t match_limit = default_match_limit();

std::string engine_error_text(int code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  int n = pcre2_get_error_message(code, buffer.data(), buffer.size());
  // A negative result, from an unknown code or a message longer than the buffer, falls back to the
  // bare number.
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
}
}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

Regex::Regex(std::string_view pattern, RegexOptions options) : impl_(std::make_unique<Impl>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // ALT_CIRCUMFLEX: `(?m)^` also matches after a final newline, where an appended line would start.
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX;
  // Adds the end-only rule described by RegexOptions::dollar_end_only.
  if (options.dollar_end_only) flags |= PCRE2_DOLLAR_ENDONLY;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                              &offset, nullptr);
  if (impl_->code == nullptr)
    broken_invariant("static parser regex: " + engine_error_text(error) + " at offset " +
                     std::to_string(offset) + " in " + std::string(pattern));
  // Without the JIT the interpreter still gives the same answers, only slower.
  (void)pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {
struct MatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

// `subject` is valid UTF-8 and `pos` a character boundary.
std::expected<std::vector<RegexMatch>, RegexError> run_valid(const pcre2_code* code, std::string_view subject,
                                                             std::size_t pos, bool first_only,
                                                             std::uint32_t extra_options) {
  std::vector<RegexMatch> out;
  // Sized from the pattern's group count. The unique_ptr frees the block on every return path,
  // including the error return.
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) broken_invariant("static parser regex: out of memory for match data");
  pcre2_match_context* context = thread_match_context();
  // The test uses <= so that an empty match at the very end of the subject is still found.
  while (pos <= subject.size()) {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos,
                         PCRE2_NO_UTF_CHECK | extra_options, data.get(), context);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    // An engine failure returns only the error. Matches already collected are dropped, since the
    // ones after that point are unknown.
    if (rc < 0) return std::unexpected(RegexError{rc, engine_error_text(rc)});
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    std::uint32_t count = pcre2_get_ovector_count(data.get());
    RegexMatch m;
    m.groups.resize(count);
    for (std::uint32_t g = 0; g < count; ++g) {
      // rc is one more than the highest group that was set, so groups at or beyond it, and unset
      // groups before it, are left empty.
      if (g < static_cast<std::uint32_t>(rc) && ov[2 * g] != PCRE2_UNSET)
        m.groups[g] =
            std::make_pair(static_cast<std::size_t>(ov[2 * g]), static_cast<std::size_t>(ov[2 * g + 1]));
    }
    std::size_t s = m.start(), e = m.end();
    out.push_back(std::move(m));
    if (first_only) break;
    // For example, "x*" on "ab" matches empty at 0, 1 and 2. The step moves by one character each
    // time, and the loop stops after the match at the end, giving three matches.
    if (e > s) {
      pos = e;
    } else {
      // An empty match: step over one whole character so the next search starts on a boundary.
      if (e >= subject.size()) break;
      std::size_t len = 1;
      (void)decode_utf8(subject, e, len);
      pos = e + len;
    }
  }
  return out;
}

std::expected<std::vector<RegexMatch>, RegexError> run(const pcre2_code* code, std::string_view subject,
                                                       bool first_only, std::uint32_t extra_options) {
  // Validated once here, so the loop can skip the per-call check that makes find-all quadratic.
  if (!is_valid_utf8(subject)) return std::vector<RegexMatch>{};
  return run_valid(code, subject, 0, first_only, extra_options);
}
}  // namespace

std::expected<std::vector<RegexMatch>, RegexError> Regex::find_all(std::string_view subject) const {
  return run(impl_->code, subject, false, 0);
}

std::expected<std::optional<RegexMatch>, RegexError> Regex::find_first(std::string_view subject) const {
  auto all = run(impl_->code, subject, true, 0);
  if (!all) return std::unexpected(std::move(all.error()));
  if (all->empty()) return std::nullopt;
  return std::move(all->front());
}

std::expected<bool, RegexError> Regex::full_match(std::string_view subject) const {
  // With both anchors, a match must start at byte 0 and end at the last byte.
  auto all = run(impl_->code, subject, true, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  if (!all) return std::unexpected(std::move(all.error()));
  return !all->empty();
}

std::expected<std::optional<RegexMatch>, RegexError> Regex::match_at_in_valid_utf8(std::string_view subject,
                                                                                   std::size_t offset) const {
  // An offset past the end returns nothing without calling the engine.
  if (offset > subject.size()) return std::nullopt;
  // The whole subject is passed with a start offset instead of a suffix, and PCRE2_ANCHORED forces
  // the match to begin exactly at that offset.
  auto one = run_valid(impl_->code, subject, offset, true, PCRE2_ANCHORED);
  if (!one) return std::unexpected(std::move(one.error()));
  if (one->empty()) return std::nullopt;
  return std::move(one->front());
}

std::expected<std::vector<RegexMatch>, RegexError> regex_find_all(std::string_view pattern,
                                                                  std::string_view subject, bool first_only) {
  // The pattern is compiled anew on each call, and a pattern that fails to compile stops the
  // process.
  Regex re(pattern);
  if (!first_only) return re.find_all(subject);
  auto first = re.find_first(subject);
  if (!first) return std::unexpected(std::move(first.error()));
  std::vector<RegexMatch> out;
  if (*first) out.push_back(std::move(**first));
  return out;
}

ScopedRegexMatchLimit::ScopedRegexMatchLimit(std::uint32_t limit) : previous_(match_limit) {
  match_limit = limit;
  // This changes only the calling thread's context, so searches on other threads keep their own
  // limit.
  pcre2_set_match_limit(thread_match_context(), limit);
}

ScopedRegexMatchLimit::~ScopedRegexMatchLimit() {
  match_limit = previous_;
  pcre2_set_match_limit(thread_match_context(), previous_);
}

std::string escape_regex_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // Only ASCII punctuation is escaped. Bytes of 0x80 and above pass through, so multi-byte
    // characters stay whole, and "a.b+" becomes "a\.b\+".
    if (u < 0x80 && std::ispunct(u)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace quillrake::core
