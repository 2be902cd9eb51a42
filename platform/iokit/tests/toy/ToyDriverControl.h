#pragma once
// A toy kernel driver for the user-side tests, driven through plain
// functions so that user-side test code needs no kernel header.
#include <cstddef>
#include <cstdint>

namespace toy {

constexpr uint32_t kStateMessage = 0xE0000130;
constexpr uint32_t kMemoryType = 1;
constexpr size_t kMemorySize = 30480;
constexpr const char* kGreeting = "hello from the driver";

void Install();   // registers the driver's personality
void Uninstall(); // removes it
void Plug();      // a provider appears and is registered
void Unplug();    // the provider is terminated and dropped
bool DriverRunning();
// Sends a 36-byte record with `code` at offset 4 to the driver's clients.
void Announce(uint32_t code);
// Completes the pending asynchronous call with one result; false if none.
bool CompleteAsync(uint64_t bytes);
int ClientCloses();
int ClientDeaths();
long LiveObjects();

} // namespace toy
