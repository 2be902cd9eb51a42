#include "drivers/common/SharedRecords.h"

#include "drivers/common/testing/SharedBlock.h"
#include "drivers/common/testing/StoreTrap.h"

#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

namespace {

// The layouts themselves are checked at compile time beside each record; here
// what a copy between the two sides relies on.
template <class... Records>
constexpr bool allPlain()
{
    return ((std::is_trivially_copyable_v<Records> && std::is_standard_layout_v<Records>) && ...);
}
static_assert(allPlain<AudioSM, TimeStampsBuffer, JV_TimeStampsBufferData, AudioTSData, VarnakSM, APIDeviceInfo,
                       APIDeviceInfoScanResult, JV_DeviceDescriptor, JvChannelSettings, JvZkExtData,
                       JV_Varnak_ChannelMap, JV_Varnak_ConfigAndMap, OSXDispatch, JV_Dispatch, JV_StateChange,
                       DriverSM, ClientData, XsDeviceControls>());

TEST(SharedRecords, RequestRecordViews)
{
    OSXDispatch request{};
    request.iReq = Req_Dispatch;
    request.body.dispatch.command() = EJV_SetWMCodecValues;
    request.body.dispatch.halves[2] = 1;      // codec at byte 4
    request.body.dispatch.halves[3] = 0x12;   // register at byte 6
    request.body.dispatch.halves[4] = 0xABCD; // value at byte 8
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&request);
    EXPECT_EQ(raw[8], EJV_SetWMCodecValues);
    EXPECT_EQ(raw[12], 1);
    EXPECT_EQ(raw[14], 0x12);
    EXPECT_EQ(raw[16], 0xCD);
    EXPECT_EQ(raw[17], 0xAB);
    const JV_StateChange change = JV_StateChange::make(STC_ClientAttached, 2, 0x1122334455667788ull, 0);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&change);
    EXPECT_EQ(bytes[0], 36);
    EXPECT_EQ(bytes[4], STC_ClientAttached);
    EXPECT_EQ(bytes[8], 2);
    EXPECT_EQ(bytes[12], 0x88); // sender, little-endian at 12
    EXPECT_EQ(bytes[19], 0x11);
    for (int i = 20; i < 36; ++i)
        EXPECT_EQ(bytes[i], 0) << i;

    request.body.words[0] = 0x11223344;
    request.body.words[1] = 0x55667788;
    EXPECT_EQ(request.result64(), 0x5566778811223344ull);
}

// A 64-bit field written by one thread is never seen half old, half new, in
// each of its placements: 8-aligned, 4-aligned inside a cache line, and
// straddling two cache lines. The writer starts only once the reader runs, so
// every write lands while reads are going on.
TEST(SharedRecords, SixtyFourBitFieldsAreNeverTorn)
{
    struct alignas(64) Lines {
        uint8_t bytes[192];
    };
    drivercommon::test::SharedBlock<Lines> block;
    constexpr uint64_t kA = 0x00000000FFFFFFFFull, kB = 0xFFFFFFFF00000000ull;
    // A locked write across two cache lines takes the bus for a long while:
    // fewer of them still overlap thousands of reads each.
    const struct {
        size_t offset;
        int writes;
    } placements[] = {{64, 20000}, {68, 20000}, {124, 2000}};
    for (const auto& placement : placements) {
        const size_t offset = placement.offset;
        const int writes = placement.writes;
        SharedU64& field = *reinterpret_cast<SharedU64*>(block->bytes + offset);
        field = kA;
        std::atomic<bool> reading{false};
        std::atomic<bool> done{false};
        std::thread writer([&] {
            while (!reading.load())
                std::this_thread::yield();
            for (int i = 0; i < writes; ++i)
                field = (i & 1) ? kA : kB;
            done = true;
        });
        uint64_t torn = 0, reads = 0;
        reading = true;
        while (!done.load()) {
            const uint64_t v = field;
            torn += (v != kA && v != kB);
            ++reads;
        }
        writer.join();
        EXPECT_EQ(torn, 0u) << "offset " << offset << " after " << reads << " reads";
    }
}

// The lock-free zero test: 0 only when both halves are 0, wherever the field
// lies (aligned, 8n + 4, across two cache lines).
TEST(SharedRecords, ZeroTestReadsBothHalves)
{
    struct alignas(64) Lines {
        uint8_t bytes[192];
    };
    drivercommon::test::SharedBlock<Lines> block;
    for (size_t offset : {64, 68, 124})
        for (uint64_t value : {0ull, 1ull, 0x100000000ull, 0x8000000000000000ull, ~0ull}) {
            SharedU64& field = *reinterpret_cast<SharedU64*>(block->bytes + offset);
            field = value;
            EXPECT_EQ(field.readsZero(), value == 0) << "offset " << offset << " value " << value;
        }
}

// The zero test's rule, with a writer put between its two loads: a change
// that passes through 0 reads as 0 only when 0 was held between the loads;
// a change straight between two nonzero values can read as 0 (why the
// fields it is used on are cleared before they are set); a field that stays
// nonzero never reads as 0.
TEST(SharedRecords, TheZeroTestIsExactWhereChangesPassThroughZero)
{
#if defined(__SANITIZE_THREAD__)
    // The trap steps the processor's own loads; under ThreadSanitizer each
    // load is a call into its runtime, which defers the step's signal past
    // the second load. One thread: the address-sanitizer build runs it.
    GTEST_SKIP() << "the access trap needs uninstrumented loads";
#endif
    struct alignas(4096) Page {
        uint8_t bytes[4096];
    };
    drivercommon::test::SharedBlock<Page> block;
    const struct Case {
        const char* what;
        uint64_t before, after;
        bool throughZero;
        bool readsZero;
    } cases[] = {
        {"to another owner through 0", 0x100000000ull, 5, true, true},
        {"straight to another owner: torn to 0", 0x100000000ull, 5, false, true},
        {"straight, halves that do not tear to 0", 5, 0x100000000ull, false, false},
        {"unchanged", 0x100000005ull, 0x100000005ull, false, false},
    };
    for (size_t offset : {64, 68, 124})
        for (const Case& c : cases) {
            SharedU64& field = *reinterpret_cast<SharedU64*>(block->bytes + offset);
            field = c.before;
            bool zero = false;
            int accesses = 0;
            drivercommon::test::TrapAccesses(
                block.get(), 1, [&] { zero = field.readsZero(); },
                [&] {
                    if (++accesses != 1)
                        return; // after the low half's load only
                    if (c.throughZero)
                        field = 0;
                    field = c.after;
                });
            EXPECT_EQ(zero, c.readsZero) << c.what << " at offset " << offset;
        }
}

// The compare-exchange stores only over the expected value, wherever the
// field lies.
TEST(SharedRecords, CompareExchangeStoresOnlyOverTheExpectedValue)
{
    struct alignas(64) Lines {
        uint8_t bytes[192];
    };
    drivercommon::test::SharedBlock<Lines> block;
    for (size_t offset : {64, 68, 124}) {
        SharedU64& field = *reinterpret_cast<SharedU64*>(block->bytes + offset);
        field = 0x1234567800000001ull;
        EXPECT_FALSE(field.compareExchange(1, 0)) << "offset " << offset;
        EXPECT_EQ(field.load(), 0x1234567800000001ull) << "offset " << offset;
        EXPECT_TRUE(field.compareExchange(0x1234567800000001ull, 0x80000000ffffffffull)) << "offset " << offset;
        EXPECT_EQ(field.load(), 0x80000000ffffffffull) << "offset " << offset;
    }
}

} // namespace

namespace {

TEST(SharedRecords, CountsFromTheStateBlockAreCheckedBeforeIndexing)
{
    drivercommon::test::SharedBlock<DriverSM> state;
    EXPECT_EQ(state->clientSlot(0), &state->mClients[0]);
    EXPECT_EQ(state->clientSlot(7), &state->mClients[7]);
    EXPECT_EQ(state->clientSlot(-1), nullptr);
    EXPECT_EQ(state->clientSlot(8), nullptr);

    XsControlGroup& group = state->mControls.cOut;
    const struct {
        uint32_t count;
        unsigned used;
    } groups[] = {{0, 0}, {3, 3}, {8, 8}, {9, 8}, {0xFFFFFFFF, 8}};
    for (const auto& c : groups) {
        group.iCount = c.count;
        EXPECT_EQ(group.endpointCount(), c.used) << c.count;
    }
    XsEndpoint& endpoint = group.cEndpoints[0];
    const struct {
        int16_t channels;
        unsigned entries;
    } endpoints[] = {{-1, 1}, {0, 0}, {2, 2}, {8, 8}, {9, 8}, {32767, 8}, {-5, 1}};
    for (const auto& c : endpoints) {
        endpoint.iChannels = c.channels;
        EXPECT_EQ(endpoint.volumeEntries(), c.entries) << c.channels;
    }
}

} // namespace
