#pragma once
// The shared-memory records of the synthesizer's MIDI driver: the slot table
// it publishes (one slot per device it serves) and the event rings of 32-bit
// USB-MIDI packets between it and its clients. Every party reads these
// records from memory another process can change at any time.
#include <cstddef>
#include <cstdint>

namespace platform::coremidi {

// Shared memory of the slot table and its size.
constexpr const char* kSlotTableName = "TalvoZNCommMem";
constexpr size_t kSlotTableBytes = 0x4000;

struct [[gnu::packed]] SlotTableHeader {
    uint16_t version; // 1 or 2
    uint8_t reserved0[6];
    uint16_t slotCount;
    uint8_t reserved1[2];
};
static_assert(sizeof(SlotTableHeader) == 12);
static_assert(offsetof(SlotTableHeader, version) == 0);
static_assert(offsetof(SlotTableHeader, slotCount) == 8);

constexpr size_t kSlotNameBytes = 256;

struct [[gnu::packed]] DriverSlot {
    uint32_t reserved;
    uint32_t key; // the device's USB location ID
    char portName[kSlotNameBytes];
    char writeRingName[kSlotNameBytes]; // towards the driver
    int32_t writeRingBytes;
    char readRingName[kSlotNameBytes]; // from the driver
    int32_t readRingBytes;
};
static_assert(sizeof(DriverSlot) == 784);
static_assert(offsetof(DriverSlot, key) == 4);
static_assert(offsetof(DriverSlot, portName) == 8);
static_assert(offsetof(DriverSlot, writeRingName) == 264);
static_assert(offsetof(DriverSlot, writeRingBytes) == 520);
static_assert(offsetof(DriverSlot, readRingName) == 524);
static_assert(offsetof(DriverSlot, readRingBytes) == 780);

// Slots that fit into the table.
constexpr size_t kMaxSlots = (kSlotTableBytes - sizeof(SlotTableHeader)) / sizeof(DriverSlot);

// A ring's header; the events (one packet per 32-bit word, first packet
// byte first in memory) follow it. Capacity = ring bytes / 4 - 3 words; the
// ring holds at most capacity - 1 events; a zero word is never an event.
struct [[gnu::packed]] RingHeader {
    uint32_t readIndex;  // advanced only by the reader
    uint32_t writeIndex; // advanced only by the writer
    uint32_t capacity;
};
static_assert(sizeof(RingHeader) == 12);
static_assert(offsetof(RingHeader, readIndex) == 0);
static_assert(offsetof(RingHeader, writeIndex) == 4);
static_assert(offsetof(RingHeader, capacity) == 8);

constexpr uint32_t RingCapacity(size_t ringBytes) { return uint32_t(ringBytes / 4 - 3); }

} // namespace platform::coremidi
