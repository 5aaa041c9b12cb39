/*
 * Builds the one shared state that every copy of the client points to.
 */
#include "ecosystems/registry_client.hpp"

namespace quillrake::ecosystems {

RegistryClient::RegistryClient(std::string_view base, core::MetadataClient metadata)
    : state_(std::make_shared<State>(std::move(metadata), trim_trailing_slashes(base))) {}

}  // namespace quillrake::ecosystems
