// The per-declaration update decision: which declarations of one manifest an update rewrites, and
// to which text, so that the declared precision and the requirement operator survive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/requirements.hpp"
#include "ecosystems/adapter.hpp"
#include "run/run_types.hpp"

namespace quillrake::run {

// The text, cut at its first "+", is dot-separated runs of ASCII digits, none empty.
bool is_plain_numeric_version(std::string_view text);

// The text cut at its first "+", then cut to its first `n` numeric parts when it is a plain
// number with more parts. A text with anything after its numeric prefix (a pre-, post- or
// development release) and `n` == 0 keep the whole cut text. The result is always a prefix of
// `text`.
std::string_view truncate_to_precision(std::string_view text, std::size_t n);

// The comparison operator that ends the text before a version ("^", ">= ", "==v" give "^", ">=",
// "=="), without blanks or "v".
std::string_view requirement_operator(std::string_view prefix);

// A package declaration the rule keeps as written (a compound range, a wildcard, an operator an
// edit would break, a selection that cannot be cut to the declared precision) although its
// requirement does not admit the selected version; or, `unreadable`, a declaration whose text its
// ecosystem does not read as a version or requirement at all ("4.17.20abc", a number beyond what
// the grammar holds), kept whatever the registry offers.
struct KeptRequirement {
  std::size_t index = 0;  // in the declaration list
  std::string selected;   // empty when unreadable
  bool unreadable = false;
};

// One edit per declaration to rewrite, in outcome order. `grammar` reads the manifest's
// requirements: npm's serves package.json and the plain version texts of every other kind but
// Cargo.toml and pyproject.toml. Pure: what it leaves alone it only logs
// (target "quillrake::pipeline") and, with `kept_outside`, lists there when the kept requirement
// does not admit the selection or does not read at all. Every outcome index must lie inside
// `declarations`.
std::vector<ecosystems::VersionPatch> decide_dependency_update(
    std::span<const ecosystems::DependencyDeclaration> declarations, std::span<const LookupOutcome> outcomes,
    core::RequirementGrammar grammar = core::RequirementGrammar::Npm,
    std::vector<KeptRequirement>* kept_outside = nullptr);

}  // namespace quillrake::run
