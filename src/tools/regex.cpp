/*
 * Runs one PCRE2 pattern over a UTF-8 subject and returns the byte ranges of each non-overlapping
 * match, left to right. Each call compiles the pattern, tries JIT compilation and, when that
 * works, gives the match context a JIT stack that may grow to 8 MiB. The four PCRE2 objects are
 * held by unique_ptrs with the small deleter structs, so they are released on every return path.
 */
#include "tools/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <string>

#include "core/error.hpp"

namespace quillrake::tools {

namespace {

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct DataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct ContextFree {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct StackFree {
  void operator()(pcre2_jit_stack* s) const { pcre2_jit_stack_free(s); }
};

// A lazy body over a large index needs more than the default 32 KiB of JIT stack.
constexpr std::size_t kJitStackBytes = 8u * 1024 * 1024;

}  // namespace

std::vector<RegexGroups> regex_find_all(std::string_view pattern, std::string_view subject, bool first_only) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                                           pattern.size(), PCRE2_UTF | PCRE2_UCP, &error,
                                                           &offset, nullptr));
  // A compile failure is treated as a program bug rather than an error for the caller.
  if (!code) core::broken_invariant("static parser regex: " + std::string(pattern));
  // pcre2_jit_compile returns 0 on success; without JIT, pcre2_match falls back to the
  // interpreter.
  bool jit = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0;
  std::unique_ptr<pcre2_match_context, ContextFree> context(pcre2_match_context_create(nullptr));
  std::unique_ptr<pcre2_jit_stack, StackFree> stack;
  if (jit) {
    stack.reset(pcre2_jit_stack_create(32 * 1024, kJitStackBytes, nullptr));
    // If the stack cannot be created, the context keeps PCRE2's default JIT stack.
    if (stack) pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
  }
  std::unique_ptr<pcre2_match_data, DataFree> data(pcre2_match_data_create_from_pattern(code.get(), nullptr));

  std::vector<RegexGroups> matches;
  auto subject_ptr = reinterpret_cast<PCRE2_SPTR>(subject.data());
  std::size_t start = 0;
  // The subject is checked for UTF-8 once; later matches skip the check (it would make the loop
  // quadratic).
  std::uint32_t options = 0;
  // Using <= lets an empty match at the very end of the subject be found.
  while (start <= subject.size()) {
    int rc = pcre2_match(code.get(), subject_ptr, subject.size(), start, options, data.get(), context.get());
    options = PCRE2_NO_UTF_CHECK;
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) break;  // resource limits: no further match is reported
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    std::uint32_t pairs = pcre2_get_ovector_count(data.get());
    RegexGroups groups(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
      // Groups that did not take part stay nullopt.
      if (ov[2 * i] != PCRE2_UNSET) groups[i] = std::pair<std::size_t, std::size_t>(ov[2 * i], ov[2 * i + 1]);
    }
    matches.push_back(std::move(groups));
    if (first_only) break;
    std::size_t end = ov[1];
    // Example: pattern "x*" on "é" (bytes C3 A9). It gives an empty match at 0, end steps to 1,
    // then past the continuation byte A9 to 2. The next match is empty at 2, and the size check
    // ends the loop.
    if (end == ov[0]) {
      // An empty match: step over one whole character.
      if (end >= subject.size()) break;
      ++end;
      while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) ++end;
    }
    start = end;
  }
  return matches;
}

}  // namespace quillrake::tools
