#pragma once
// The MIDI shared-memory block and its byte queues and frame rings.
//
// ByteQueue<C>: a single-producer, single-consumer ring of C bytes. The fill
// count is the only field both sides change, and only by atomic add; each
// index has a single writer. A full queue stores what fits and drops the
// rest. Queue64K is the shared output queue, Queue256 the vendor port's
// kernel-only control queue (its 8-bit indices wrap by themselves).
//
// MidiIO: a ring of 8192 time-stamped frames of up to 8 bytes. The driver
// produces, the client consumes; a full ring takes no more frames (those
// bytes are lost, the frames it holds keep their order) until the client
// reads.
#include "drivers/kernel/support/KernelNamespace.h"

#include <cstddef>
#include <cstdint>

TALVO_KERNEL_BEGIN

#pragma pack(push, 4)

// Filler byte of raw MIDI: carried wherever no data byte goes, never data.
constexpr uint8_t kMidiFiller = 0xFD;

template <uint32_t C, class Index> struct ByteQueue {
    uint32_t count; // bytes held; changed only by atomic add
    uint8_t data[C];
    Index writeIndex; // producer only
    Index readIndex;  // consumer only

    static constexpr uint32_t kCapacity = C;

    void init();
    void initNoMemSet();
    // Stores what fits of n bytes; returns how many went in.
    [[nodiscard]] uint32_t put(const char* src, uint32_t n);
    // Takes up to n bytes; returns how many came out.
    uint32_t get(char* dst, uint32_t n);
    uint32_t held() const { return __atomic_load_n(&count, __ATOMIC_ACQUIRE); }
};

using Queue64K = ByteQueue<65536, uint16_t>;
using Queue256 = ByteQueue<256, uint8_t>;

static_assert(sizeof(Queue64K) == 65544);
static_assert(offsetof(Queue64K, data) == 4);
static_assert(offsetof(Queue64K, writeIndex) == 65540);
static_assert(offsetof(Queue64K, readIndex) == 65542);
static_assert(offsetof(Queue256, writeIndex) == 260);

struct MidiIOElement {
    uint64_t hostTime; // absolute time when the frame was stored
    uint32_t count;    // data bytes, 1..8; 0 = empty slot
    uint8_t data[8];
};
static_assert(sizeof(MidiIOElement) == 20);
static_assert(offsetof(MidiIOElement, count) == 8);
static_assert(offsetof(MidiIOElement, data) == 12);

struct MidiIO {
    static constexpr uint32_t kElements = 8192;
    MidiIOElement elements[kElements];
    uint32_t readIndex;  // consumer only
    uint32_t writeIndex; // producer only

    void init();
    // The client detaching; nothing is written.
    void close(const char* path);
    bool readyForRead() const;
    // Takes the oldest frame; false when empty or out is null.
    [[nodiscard]] bool get(MidiIOElement* out);
    // Stores the n bytes, fillers skipped, as frames of up to 8 bytes, as
    // far as the ring has room; returns the bytes stored.
    [[nodiscard]] uint32_t putFrame(const uint8_t* bytes, int n);
    // One byte as a one-byte frame; false for the filler.
    [[nodiscard]] bool putByte(uint8_t b);
};
static_assert(sizeof(MidiIO) == 8192 * 20 + 8);
static_assert(offsetof(MidiIO, readIndex) == 163840);
static_assert(offsetof(MidiIO, writeIndex) == 163844);

struct MidiSM {
    uint16_t vendorID;
    uint16_t productID;
    char manufacturer[256];
    char product[256];
    char deviceUID[256];
    uint32_t terminating; // 1 while the driver ends the port
    int32_t uProcessCounter;
    Queue64K output[2]; // client -> device ports 0 and 1
    MidiIO input[2];    // device ports 0 and 1 -> client
};
static_assert(sizeof(MidiSM) == 459564);
static_assert(offsetof(MidiSM, manufacturer) == 4);
static_assert(offsetof(MidiSM, product) == 260);
static_assert(offsetof(MidiSM, deviceUID) == 516);
static_assert(offsetof(MidiSM, terminating) == 772);
static_assert(offsetof(MidiSM, uProcessCounter) == 776);
static_assert(offsetof(MidiSM, output) == 780);
static_assert(offsetof(MidiSM, output) + sizeof(Queue64K) == 66324);
static_assert(offsetof(MidiSM, input) == 131868);
static_assert(offsetof(MidiSM, input) + sizeof(MidiIO) == 295716);

#pragma pack(pop)

extern template struct ByteQueue<65536, uint16_t>;
extern template struct ByteQueue<256, uint8_t>;

TALVO_KERNEL_END
