#include "plugin/shell/FlightRecorder.h"
#include "plugin/shell/IssueBlocks.h"
#include "platform/system/HostClock.h"

#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace Morvex::Issues {

std::atomic<bool> gFlightRecording{true};

namespace {

constexpr int32_t kHeaderKey = FourCC("FRHd");
constexpr int32_t kRingKey = FourCC("FRec");
constexpr char kBlockName[] = "Flightrecorder";

// Aligned so that every record's fields sit on their natural boundaries (96-byte
// records) and the flags can be stored atomically.
alignas(64) FlightRecordEntry gRing[kFlightRecordCount];
alignas(8) FlightRecorderHeader gHeader;
std::atomic<uint32_t> gIndex{0};
std::atomic<const void*> gOwner{nullptr};

// The next record's index: every writer gets its own.
uint32_t NextIndex()
{
    uint32_t current = gIndex.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = (current + 1) & (kFlightRecordCount - 1);
    } while (!gIndex.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next;
}

// The thread's kernel number: a system call, no lock and no allocation.
uint32_t ThreadNumber()
{
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

int64_t UnitsPerSecond()
{
    mach_timebase_info_data_t base{};
    mach_timebase_info(&base);
    uint64_t ratio = base.denom ? base.numer / base.denom : 1;
    if (ratio == 0)
        ratio = 1;
    return static_cast<int64_t>((1'000'000'000ull / ratio) >> 10);
}

} // namespace

// The record's flags word: 4-byte aligned in the ring (records of 96 bytes
// from a 64-byte boundary), though the packed layout does not say so.
static int32_t* FlagsWord(FlightRecordEntry& record) { return static_cast<int32_t*>(static_cast<void*>(&record.flags)); }

void FlightRecord(int32_t code, int32_t value, const void* textOrData, int32_t flags, float value2)
{
    FlightRecordEntry& record = gRing[NextIndex()];
    // Marked as being written before any field changes: the exchange's
    // acquire half keeps the stores below behind it (a fence would do the
    // same, but ThreadSanitizer cannot follow fences).
    __atomic_exchange_n(FlagsWord(record), kFlightRecordWriting, __ATOMIC_ACQ_REL);
    record.time = mach_absolute_time() >> 10;
    record.processID = static_cast<int32_t>(::getpid());
    record.threadID = ThreadNumber();
    record.code = code;
    record.value = value;
    record.value2 = value2;
    if ((flags & kFlightRecordBinary) && textOrData) {
        std::memcpy(record.payload, textOrData, sizeof record.payload);
    } else {
        // A text is cut at 63 characters and the rest cleared, so no byte of
        // an earlier record is left behind.
        std::memset(record.payload, 0, sizeof record.payload);
        if (textOrData && !(flags & kFlightRecordBinary)) {
            const char* text = static_cast<const char*>(textOrData);
            std::memcpy(record.payload, text, ::strnlen(text, kFlightRecordTextMax));
        }
    }
    __atomic_store_n(FlagsWord(record), flags, __ATOMIC_RELEASE);
}

bool InitFlightRecorder(const void* owner)
{
    const void* none = nullptr;
    if (!owner || !gOwner.compare_exchange_strong(none, owner))
        return false;
    gHeader = FlightRecorderHeader{16, 0, UnitsPerSecond()};
    RegisterMemoryBlock(kHeaderKey, kBlockName, &gHeader, sizeof gHeader);
    RegisterMemoryBlock(kRingKey, kBlockName, gRing, sizeof gRing);
    return true;
}

bool ExitFlightRecorder(const void* owner)
{
    if (!owner || gOwner.load() != owner)
        return false;
    UnregisterBlock(kRingKey);
    UnregisterBlock(kHeaderKey);
    gOwner.store(nullptr);
    return true;
}

const FlightRecordEntry* FlightRecords()
{
    return gRing;
}

const FlightRecorderHeader& FlightRecorderInfo()
{
    return gHeader;
}

} // namespace Morvex::Issues
