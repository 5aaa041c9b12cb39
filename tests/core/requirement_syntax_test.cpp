#include "core/requirement_syntax.hpp"

#include <gtest/gtest.h>

namespace qc = quillrake::core;
using qc::RequirementGrammar;

// npm and Cargo are checked against their reference readings (version_golden_test); PEP 440 and
// Poetry are read clause by clause, leniently: a text is refused only when its version is no PEP 440
// version (python3-packaging refuses those too, but for "===", which compares any text).
TEST(RequirementSyntax, Pep440AndPoetryClauses) {
  struct Case {
    const char* text;
    RequirementGrammar grammar;
    bool readable;
  } cases[] = {
      {"==1.4.0", RequirementGrammar::Pep440, true},
      {">= 2.28.0", RequirementGrammar::Pep440, true},
      {"~=1.4, !=1.4.2", RequirementGrammar::Pep440, true},
      {"==1.2.*", RequirementGrammar::Pep440, true},
      {"==2.0.0+cpu", RequirementGrammar::Pep440, true},
      {"===0.1.5", RequirementGrammar::Pep440, true},
      {"==v1.0", RequirementGrammar::Pep440, true},
      {">=99999999999999999999.0", RequirementGrammar::Pep440, true},
      {"^1.2", RequirementGrammar::Pep440, true},
      {"==1.4.0abc", RequirementGrammar::Pep440, false},
      {">=1.0.0abc", RequirementGrammar::Pep440, false},
      {"===1.4.0abc", RequirementGrammar::Pep440, false},
      {"==1.4.0,", RequirementGrammar::Pep440, true},
      {",", RequirementGrammar::Pep440, false},
      {"1.1", RequirementGrammar::Poetry, true},
      {">=1.0.0 <2.0.0", RequirementGrammar::Poetry, true},
      {">= 1.0, < 2", RequirementGrammar::Poetry, true},
      {"^1.0.0 || ^2.0.0", RequirementGrammar::Poetry, true},
      {"1.0.* | 2.x", RequirementGrammar::Poetry, true},
      {"*", RequirementGrammar::Poetry, true},
      {"<>1.0", RequirementGrammar::Poetry, true},
      {"1.4.0abc", RequirementGrammar::Poetry, false},
      {"^1.0 ||", RequirementGrammar::Poetry, false},
      {">=", RequirementGrammar::Poetry, false},
      {"1.*.2", RequirementGrammar::Poetry, false},
  };
  for (const Case& c : cases) EXPECT_EQ(qc::is_readable_requirement(c.text, c.grammar), c.readable) << c.text;
}
