#include "ecosystems/registry_client.hpp"

#include "core/text.hpp"

namespace quillrake::ecosystems {

RegistryClient::RegistryClient(std::string_view base, core::MetadataClient metadata)
    : state_(std::make_shared<State>(std::move(metadata), trim_trailing_slashes(base))) {}

core::CoreError invalid_name_error(const RegistryNaming& naming, std::string package, std::string_view name) {
  return core::CoreError::registry_lookup(std::move(package), "not a valid " + std::string(naming.kind) +
                                                                  ": " + core::quote_shown(name) + " (" +
                                                                  std::string(naming.rule) + ")");
}

}  // namespace quillrake::ecosystems
