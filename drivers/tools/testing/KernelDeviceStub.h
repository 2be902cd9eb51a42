#pragma once
// Test support: a service of the synthesizer driver's IOKit class published
// in the IOKit stand-in's registry with chosen properties, driven through
// plain functions so that user-side tests need no kernel header.
#include <cstdint>

namespace kerneldevice {

// Publishes one more service; "ChannelSettings" (24 bytes) only when asked,
// and "Name" = `name` always.
void Publish(const char* name, bool withChannelSettings);
// Terminates and drops every published service.
void RemoveAll();

} // namespace kerneldevice
