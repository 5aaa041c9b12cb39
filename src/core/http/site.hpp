// Which hosts belong to one site: the registrable domain of a host name by the Public Suffix List
// (the list built into libpsl, so a run never reads a list from disk or the network).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillrake::core {

// "gitlab.com" for "registry.gitlab.com", "example.co.uk" for "a.b.example.co.uk". Nothing for a
// public suffix itself ("co.uk", "localhost"), an IP literal in any notation, and anything that is
// not a lower-case ASCII host name with non-empty labels.
std::optional<std::string> registrable_domain(std::string_view host);

// Whether two lower-case host names are one host or siblings under one registrable domain
// ("registry.gitlab.com" and "gitlab.com"; not "a.github.io" and "b.github.io"). IP literals are
// only ever the same as themselves.
bool is_same_site(std::string_view a, std::string_view b);

}  // namespace quillrake::core
