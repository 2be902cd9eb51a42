/*
 * Checks the flight recorder from single records up to the issue file. Records go into one ring
 * shared by the whole process, so tests cannot assume an empty ring or a known position: they
 * locate themselves with a marker record or overwrite every slot first. Recording works without an
 * owner; ownership governs the registered blocks, which CreateIssueFile turns into the chunks of
 * the file. A test that takes ownership must give it back, or the next InitFlightRecorder fails.
 */
#include "plugin/shell/FlightRecorder.h"
#include "plugin/shell/IssueBlocks.h"
#include "plugin/shell/IssueFile.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace Morvex::Issues;

// Returns the match with the lowest index, not the newest one, so callers search for codes that
// occur once in the ring.
const FlightRecordEntry* FindCode(int32_t code)
{
    for (uint32_t i = 0; i < kFlightRecordCount; ++i)
        if (FlightRecords()[i].code == code)
            return &FlightRecords()[i];
    return nullptr;
}

// The index the next record takes. The ring and its index are the
// process's: a marker of a code no earlier record carries shows where
// writing stands.
uint32_t NextRecordIndex()
{
    static int32_t markers = 0;
    // Counts down from -1001, so each call's marker differs from earlier ones and from the -1 used
    // by the wrap test.
    const int32_t code = -1000 - ++markers;
    FlightRecord(code, 0, "marker", 0, 0);
    const FlightRecordEntry* marker = FindCode(code);
    // The modulo covers a marker in the last slot, after which writing continues at index 0.
    return marker ? uint32_t(marker - FlightRecords() + 1) % kFlightRecordCount : 0;
}

// Takes the whole payload, not just the text up to its terminator, so that the zero padding is
// compared too.
std::string Payload(const FlightRecordEntry& record)
{
    return std::string(reinterpret_cast<const char*>(record.payload), sizeof record.payload);
}

TEST(FlightRecorder, OneOwnerAtATime)
{
    // Only the addresses matter: they identify the owners.
    int first = 0, second = 0;
    EXPECT_FALSE(InitFlightRecorder(nullptr));
    ASSERT_TRUE(InitFlightRecorder(&first));
    EXPECT_FALSE(InitFlightRecorder(&second)) << "a living owner keeps the recorder";
    EXPECT_FALSE(ExitFlightRecorder(&second));

    const auto& blocks = RegisteredBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks.front()->key(), FourCC("FRec"));
    EXPECT_EQ(blocks.front()->name(), "Flightrecorder");
    // The extra 8 bytes are the chunk header, a four-character key and a four-byte length.
    EXPECT_EQ(blocks.front()->getSize(), 6'291'456u + 8);
    EXPECT_EQ(blocks.back()->key(), FourCC("FRHd"));
    EXPECT_EQ(blocks.back()->getSize(), 16u + 8);
    EXPECT_EQ(FlightRecorderInfo().size, 16u);
    EXPECT_GT(FlightRecorderInfo().unitsPerSecond, 0);

    EXPECT_TRUE(ExitFlightRecorder(&first));
    EXPECT_TRUE(RegisteredBlocks().empty());
    EXPECT_FALSE(ExitFlightRecorder(&first));
    EXPECT_TRUE(InitFlightRecorder(&second)) << "a later object becomes the next owner";
    EXPECT_TRUE(ExitFlightRecorder(&second));
}

TEST(FlightRecorder, RecordFieldsAndPayloads)
{
    EXPECT_TRUE(gFlightRecording.load());
    unsigned char data[64];
    for (int i = 0; i < 64; ++i)
        data[i] = static_cast<unsigned char>(0xC0 + i);
    const std::string longText(100, 'x');

    // Nothing else may record between this call and the four records below, or written(k) would
    // point at the wrong entries.
    const uint32_t first = NextRecordIndex();
    FlightRecord(kFlightRecordHostTimeInfo, 0x2e02, data, 24, 12.5f);
    FlightRecord(501, -7, "sync lost", 0, 0.25f);
    // Of the 100 characters 63 are kept, leaving the last payload byte as terminator.
    FlightRecord(502, 0, longText.c_str(), 1, 0);
    FlightRecord(503, 0, nullptr, 0, 0);
    // The records follow one another in the order written.
    const auto written = [&](uint32_t k) { return &FlightRecords()[(first + k) % kFlightRecordCount]; };

    const FlightRecordEntry* binary = written(0);
    EXPECT_EQ(binary->code, kFlightRecordHostTimeInfo);
    EXPECT_EQ(binary->flags, 24);
    EXPECT_EQ(binary->value, 0x2e02);
    EXPECT_EQ(binary->value2, 12.5f);
    EXPECT_EQ(binary->processID, getpid());
    EXPECT_EQ(binary->threadID, uint32_t(::syscall(SYS_gettid)));
    EXPECT_GT(binary->time, 0u);
    // The 24 passed as flags does not shorten the copy: all 64 bytes arrive, so the source buffer
    // must be that long.
    EXPECT_EQ(std::memcmp(binary->payload, data, 64), 0);

    struct Case {
        int32_t code;
        int32_t flags;
        std::string text;
    } texts[] = {{501, 0, "sync lost"}, {502, 1, std::string(63, 'x')}, {503, 0, ""}};
    for (uint32_t k = 1; k <= 3; ++k) {
        const Case& c = texts[k - 1];
        const FlightRecordEntry* record = written(k);
        EXPECT_EQ(record->code, c.code);
        EXPECT_EQ(record->flags, c.flags);
        EXPECT_EQ(Payload(*record), c.text + std::string(64 - c.text.size(), '\0')) << c.code;
    }
    // Equal times are allowed, since neighbouring records may fall on the same clock reading.
    EXPECT_LE(binary->time, written(3)->time);
}

TEST(FlightRecorder, RingWrapsOverwritingTheOldestInOrder)
{
    FlightRecord(-1, 0, "marker", 0, 0);
    const FlightRecordEntry* marker = FindCode(-1);
    ASSERT_NE(marker, nullptr);
    const uint32_t start = uint32_t(marker - FlightRecords());
    // Record j lands at start + j, so the last one, j = kFlightRecordCount, comes round to start
    // and replaces the marker.
    for (int32_t j = 1; j <= int32_t(kFlightRecordCount); ++j)
        FlightRecord(j, j, nullptr, 0, 0);
    for (uint32_t j = 1; j <= kFlightRecordCount; ++j)
        ASSERT_EQ(FlightRecords()[(start + j) % kFlightRecordCount].code, int32_t(j)) << j;
    EXPECT_EQ(FindCode(-1), nullptr) << "the marker was overwritten last";
}

TEST(FlightRecorder, WritersOnManyThreadsEachGetTheirOwnRecord)
{
    // The ring is the process's: records an earlier run left are written over.
    for (uint32_t i = 0; i < kFlightRecordCount; ++i)
        FlightRecord(0, 0, nullptr, 0, 0);
    constexpr int kThreads = 4;
    // Gives 8000 distinct codes, 100000 to 107999; the ring must hold at least that many, or early
    // records would be lost before the check.
    constexpr int kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                FlightRecord(100000 + t * kEach + i, t, "worker", 2, 0);
        });
    for (auto& thread : threads)
        thread.join();
    std::set<int32_t> seen;
    for (uint32_t i = 0; i < kFlightRecordCount; ++i) {
        const FlightRecordEntry& record = FlightRecords()[i];
        if (record.code >= 100000 && record.code < 100000 + kThreads * kEach) {
            // A failed insert means that one record occupies two slots.
            EXPECT_TRUE(seen.insert(record.code).second) << record.code;
            EXPECT_EQ(record.flags, 2);
            // The code reveals its writer: 104005 gives 4005 / 2000 = 2, the value thread 2
            // passed.
            EXPECT_EQ(record.value, (record.code - 100000) / kEach);
        }
    }
    EXPECT_EQ(seen.size(), size_t(kThreads * kEach));
}

TEST(FlightRecorder, IssueFileHoldsTheRingAndItsHeader)
{
    platform::test::TempRoot root;
    // Writing a file makes the desktop folder exist before the issue file is created there.
    root.WriteFile("/Users/tester/Desktop/.keep", "");
    int owner = 0;
    ASSERT_TRUE(InitFlightRecorder(&owner));
    FlightRecord(4242, 1, "in the file", 0, 0);
    ASSERT_TRUE(CreateIssueFile("{DESKTOP}/Talvo ZN System Profile"));
    ASSERT_TRUE(ExitFlightRecorder(&owner));

    std::string file;
    // The file is found by its extension; if there is none, the string stays empty and the size
    // check fails.
    for (const auto& entry : std::filesystem::directory_iterator(root.Host("/Users/tester/Desktop")))
        if (entry.path().extension() == ".issue")
            file = root.ReadFile("/Users/tester/Desktop/" + entry.path().filename().string());
    const size_t ringSize = kFlightRecordCount * sizeof(FlightRecordEntry);
    ASSERT_EQ(file.size(), 8 + 8 + ringSize + 8 + 16);
    // Counts everything after the first 8 bytes: the ring's chunk header, the ring, the second
    // chunk header and its 16 bytes.
    const uint32_t total = uint32_t(ringSize + 8 + 16 + 8);
    EXPECT_EQ(file.substr(0, 8), std::string("RIFF") + std::string(reinterpret_cast<const char*>(&total), 4));
    // The explicit length of 4 keeps the zero bytes, at which the string would otherwise end; the
    // bytes are 0x600000, or 6291456, lowest byte first.
    EXPECT_EQ(file.substr(8, 8), std::string("FRec") + std::string("\x00\x00\x60\x00", 4));
    // The ring starts at 16, after two 8-byte headers. It is compared with live memory, so nothing
    // may be recorded after the file is created.
    EXPECT_EQ(file.compare(16, ringSize, reinterpret_cast<const char*>(FlightRecords()), ringSize), 0);
    EXPECT_NE(file.find("in the file"), std::string::npos);
    const std::string header = file.substr(16 + ringSize);
    EXPECT_EQ(header.substr(0, 8), std::string("FRHd") + std::string("\x10\0\0\0", 4));
    EXPECT_EQ(header.substr(8), std::string(reinterpret_cast<const char*>(&FlightRecorderInfo()), 16));
}

} // namespace
