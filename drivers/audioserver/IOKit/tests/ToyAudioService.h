#pragma once
// A toy kernel service for the wrapper's tests: published under the kernel
// driver's class with a few registry properties, it opens audio-server user
// clients (type 3) that answer driver requests in place, a scalar method, a
// notification port and memory of three types. Driven through plain
// functions, so the tests need no kernel header.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace toyaudio {

constexpr uint32_t kScalarMethod = 2; // output[0] = input[0] * 2
constexpr uint32_t kReplyWord = 0x5A5A1234;

struct Setup {
    // Bytes of memory type 1; types 6 and 7 have the ring's size.
    size_t stateBlockSize = 30480;
    // Registry writes are accepted (else kIOReturnNotPrivileged).
    bool writable = true;
    // Setting a notification port answers kIOReturnNotPrivileged.
    bool refusePort = false;
};

// Publishes a service; returns its handle.
int Publish(const Setup& setup = {});
// Attaches a plain child service with two numbers to a published service.
void AddChild(int service, const char* key1, uint32_t value1, const char* key2, uint32_t value2);
void SetNumber(int service, const char* key, uint32_t value);
void SetText(int service, const char* key, const char* value);
void Terminate(int service);
// Terminates and drops every service; call at the end of each test.
void RemoveAll();

std::vector<uint32_t> Requests(int service);
int OpenClients(int service);
// Live mappings of the service's memory.
int Mappings(int service);
// The port and reference the newest client was last given (0 when cleared).
uint32_t NotificationPort(int service);
uint64_t NotificationReference(int service);

} // namespace toyaudio
