// Whether a requirement text is one its ecosystem reads at all. A digit somewhere in a text is no
// invitation to write a version there: "4.17.20abc", "04.17.20" or a number beyond what the grammar
// holds are no requirements, and an update leaves them as written.
#pragma once

#include <string_view>

#include "core/requirements.hpp"

namespace quillrake::core {

// npm: the whole text is a range as npm's semver package reads it in its strict mode (its loose mode
// would take "4.17.20abc" for 4.17.20-abc); numbers stay below 2^53, bounds derived from them too.
bool is_npm_range(std::string_view text);

// Hears the comparators npm reads a range as, once it has rewritten its carets, tildes, wildcards,
// hyphen ranges and spellings ("~=1" is ">=1.0.0 <2.0.0-0"), one alternative at a time. Each
// comparator is an operator ("<", "<=", ">", ">=", "=" or none), an optional blank and "v", and a
// whole version, or empty for any version.
class NpmComparatorReader {
 public:
  virtual ~NpmComparatorReader() = default;
  // An alternative as written, blanks collapsed; false skips it (it was heard before).
  virtual bool begin_set(std::string_view written) = 0;
  // False refuses the comparator, and with it the range.
  virtual bool comparator(std::string_view comparator) = 0;
  virtual void end_set() = 0;
};

// Reads `text` as npm reads a range and tells `reader` what it reads. False when is_npm_range refuses
// the text, or the reader refuses a comparator; what the reader heard until then is then no reading.
bool read_npm_range_comparators(std::string_view text, NpmComparatorReader& reader);

// Cargo: the whole text is a requirement as Cargo's semver crate reads it (comparators joined by
// ",", numbers within 64 bits, no leading zeros).
bool is_cargo_requirement(std::string_view text);

// PEP 440 (PEP 508 strings), as Python's `packaging` reads a specifier: ","-separated clauses (one
// comma may end the text), each one of the eight PEP 440 operators before a PEP 440 version; a local
// label and a ".*" prefix match only after "==" and "!=", two release parts at least after "~=".
// "===" stands alone, since Python reads everything after it up to a blank (commas included) as the
// text it compares. Stricter in one point: "===" too must name a version, so that a string-equality
// pin to a text that is no version is never moved.
bool is_pep440_requirement(std::string_view text);

// PEP 508 environment markers (the text after ";" of a requirement string), as Python's
// `packaging` reads them: "python_version >= '3.8' and (os_name == 'nt' or extra == 'x')".
bool is_pep508_marker(std::string_view text);

// Poetry, after trimming Unicode blanks: alternatives ("||", "|") of clauses separated by "," or
// blanks, each a series ("1.2.*", "1.x", "*") or one of Poetry's operators ("^", "~", "=", "<>" and
// PEP 440's but "===") or none before a PEP 440 version, a local label after any of them.
bool is_poetry_constraint(std::string_view text);

bool is_readable_requirement(std::string_view text, RequirementGrammar grammar);

}  // namespace quillrake::core
