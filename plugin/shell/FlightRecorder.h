#pragma once
// The flight recorder: a lock-free ring of fixed-size records into which any
// thread (the audio thread included) writes short timestamped entries. The
// ring and its header are memory blocks of the issue file while a plug-in
// object owns the recorder (one owner per process).
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Morvex::Issues {

#pragma pack(push, 1)
struct FlightRecordEntry {
    int32_t code;
    int32_t flags; // kFlightRecordWriting while being written, then the caller's
    int32_t processID;
    uint32_t threadID;
    uint64_t time; // host absolute time >> 10
    int32_t value;
    float value2;
    unsigned char payload[64]; // text (terminated) or 64 bytes of data
};
struct FlightRecorderHeader {
    uint32_t size;         // 16
    uint32_t reserved;     // 0
    int64_t unitsPerSecond; // of FlightRecordEntry::time
};
#pragma pack(pop)
static_assert(sizeof(FlightRecordEntry) == 96);
static_assert(offsetof(FlightRecordEntry, flags) == 4);
static_assert(offsetof(FlightRecordEntry, processID) == 8);
static_assert(offsetof(FlightRecordEntry, threadID) == 12);
static_assert(offsetof(FlightRecordEntry, time) == 16);
static_assert(offsetof(FlightRecordEntry, value) == 24);
static_assert(offsetof(FlightRecordEntry, value2) == 28);
static_assert(offsetof(FlightRecordEntry, payload) == 32);
static_assert(sizeof(FlightRecorderHeader) == 16);
static_assert(offsetof(FlightRecorderHeader, unitsPerSecond) == 8);

constexpr uint32_t kFlightRecordCount = 65536;
constexpr int32_t kFlightRecordWriting = 128;
// Flag: the payload is 64 bytes of data, not text.
constexpr int32_t kFlightRecordBinary = 0x10;
constexpr std::size_t kFlightRecordTextMax = 63;
// Record code of the host time information (value: its flags, value2: the
// PPQ position).
constexpr int32_t kFlightRecordHostTimeInfo = 1128;

// The recording switch: starts on; callers test it before FlightRecord.
extern std::atomic<bool> gFlightRecording;

// Appends one record to the ring; safe from any thread, allocates nothing
// and takes no lock. textOrData: a text (at most 63 characters kept; null:
// none), or 64 bytes of data when flags has kFlightRecordBinary.
void FlightRecord(int32_t code, int32_t value, const void* textOrData, int32_t flags, float value2);

// Registers the header and the ring as issue blocks and makes owner the
// recorder's owner, when there is none; true then.
[[nodiscard]] bool InitFlightRecorder(const void* owner);
// Unregisters both blocks when owner is the owner; true then.
[[nodiscard]] bool ExitFlightRecorder(const void* owner);

// The ring (kFlightRecordCount records) and its header, for readers.
const FlightRecordEntry* FlightRecords();
const FlightRecorderHeader& FlightRecorderInfo();

} // namespace Morvex::Issues
