#include "core/http/site.hpp"

#include <libpsl.h>

#include "core/ascii.hpp"

namespace quillrake::core {

namespace {

bool is_lower_ascii_letter(char c) {
  return c >= 'a' && c <= 'z';
}

bool is_host_name_char(char c) {
  return is_lower_ascii_letter(c) || is_digit(c) || c == '-' || c == '.';
}

// A name whose last label begins with a digit is an address (curl also reads 2130706433 and 0x7f.1
// as IPv4), and the Public Suffix List would happily give "1.5" for 10.0.1.5: addresses never share a
// site. Bracketed IPv6 fails the character test.
bool is_host_name(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  if (host.find("..") != std::string_view::npos) return false;
  for (char c : host)
    if (!is_host_name_char(c)) return false;
  std::size_t last_dot = host.rfind('.');
  std::string_view last = last_dot == std::string_view::npos ? host : host.substr(last_dot + 1);
  return is_lower_ascii_letter(last.front());
}

}  // namespace

std::optional<std::string> registrable_domain(std::string_view host) {
  if (!is_host_name(host)) return std::nullopt;
  const psl_ctx_t* list = psl_builtin();
  if (list == nullptr) return std::nullopt;
  std::string name(host);
  const char* domain = psl_registrable_domain(list, name.c_str());
  if (domain == nullptr) return std::nullopt;
  return std::string(domain);
}

bool is_same_site(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto domain_a = registrable_domain(a);
  return domain_a && domain_a == registrable_domain(b);
}

}  // namespace quillrake::core
