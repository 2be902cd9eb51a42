/*
 * Tests the MIDI byte queue, a ring whose header and data share one block of memory and which
 * overwrites its oldest bytes when full. Ring supplies that block with guard bytes behind it. The
 * tests cover the accepted sizes, a traced sequence of puts and gets, null buffers, headers with
 * damaged fields, and a writer and a reader on two threads. A queue must pass init before it is
 * used, and the damaged headers are made by overwriting fields after that.
 */
#include "drivers/tools/MidiQueue.h"

#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

using platform::log::Capture;

// A queue in memory of its exact size, followed by guard bytes that must
// never change.
class Ring {
public:
    // The whole block starts as 0xA5, header included, so the queue holds no usable values until
    // init has run.
    explicit Ring(unsigned size) : mMemory(MidiQueue::kHeaderSize + size + kGuard, 0xA5), mSize(size) {}
    MidiQueue& q() { return *reinterpret_cast<MidiQueue*>(mMemory.data()); }
    // Header plus data without the guard: the memory size that the checking forms of put and get
    // are told.
    unsigned area() const { return MidiQueue::kHeaderSize + mSize; }
    bool guardIntact() const
    {
        for (unsigned i = area(); i < mMemory.size(); ++i)
            if (mMemory[i] != 0xA5)
                return false;
        return true;
    }

private:
    static constexpr unsigned kGuard = 64;
    alignas(8) std::vector<unsigned char> mMemory;
    unsigned mSize;
};

// Gives n consecutive characters, so a lost or misplaced byte is visible: Bytes('e', 6) is
// "efghij".
std::string Bytes(char from, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += char(from + i);
    return s;
}

TEST(MidiQueue, InitAcceptsSixteenToThirtyTwoKilobytes)
{
    struct Case {
        unsigned size;
        bool ok;
    };
    for (Case c : {Case{15, false}, Case{16, true}, Case{32768, true}, Case{32769, false}}) {
        // The memory is clamped to an accepted size even when the size passed to init is not, so
        // 15 is tried on a 16-byte ring and 32769 on one of 32768.
        Ring r(c.size < 16 ? 16 : (c.size > 32768 ? 32768 : c.size));
        // Marks the first four bytes, where mWritePos lies; a refused init must leave them as they
        // are.
        std::memset(&r.q(), 0x77, 4);
        EXPECT_EQ(r.q().init(c.size), c.ok) << c.size;
        if (!c.ok) {
            EXPECT_EQ(r.q().mWritePos, 0x77777777u) << "memory left untouched";
        }
    }
    Ring r(64);
    ASSERT_TRUE(r.q().init(64));
    int used = -1, free = -1;
    EXPECT_EQ(r.q().getLength(used, free), 64);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(free, 64);
}

TEST(MidiQueue, OverwritesTheOldestBytes)
{
    // One 16-byte ring through a sequence of puts and gets.
    struct Step {
        const char* what;
        bool isPut;
        std::string bytes; // put: what to write; get: what must come out
        int n;             // get: how many are asked for
        int result;
        unsigned used, readPos, writePos;
        const char* kernelLog; // overrun line of the kernel build, or null
    };
    // The result of a put counts the bytes that found room, not those written. In the second put,
    // 6 bytes fill the ring and the other 4 overwrite "abcd" at 0-3, so reading moves on to 4, the
    // new oldest byte. The 14-byte put starts at 12 with 12 bytes free: it returns 12, ends at (12
    // + 14) % 16 = 10 and pushes the read position from 8 to 10.
    const Step steps[] = {
        {"get from empty", false, "", 4, 0, 0, 0, 0, nullptr},
        {"put 10", true, Bytes('a', 10), 0, 10, 10, 0, 10, nullptr},
        {"put 10 more: 6 find room", true, Bytes('A', 10), 0, 6, 16, 4, 4,
         "USB: MIDI BUFFER Overrun #2!!!!!!!!!!!!!!!!!! 16\n"},
        {"get the last 16, oldest first", false, Bytes('e', 6) + Bytes('A', 10), 16, 16, 0, 4, 4, nullptr},
        {"put 8", true, Bytes('0', 8), 0, 8, 8, 4, 12, nullptr},
        {"get 4", false, Bytes('0', 4), 4, 4, 4, 8, 12, nullptr},
        {"put 14 over the read position", true, Bytes('a', 14), 0, 12, 16, 10, 10,
         "USB: MIDI BUFFER Overrun #1!!!!!!!!!!!!!!!!!! 16\n"},
        // Ring now: e..n at 0-9, the unread 6 and 7 at 10-11, a..d at 12-15.
        {"get across the end", false, "67" + Bytes('a', 8), 10, 10, 6, 4, 10, nullptr},
        {"get more than there is", false, Bytes('i', 6), 16, 6, 0, 10, 10, nullptr},
        {"put longer than the ring", true, Bytes('A', 40), 0, 16, 16, 2, 2,
         "USB: MIDI BUFFER Overrun #1!!!!!!!!!!!!!!!!!! 16\n"
         "USB: MIDI BUFFER Overrun #2!!!!!!!!!!!!!!!!!! 16\n"
         "USB: MIDI BUFFER Overrun #2!!!!!!!!!!!!!!!!!! 16\n"},
        {"get keeps the last 16 of them", false, Bytes('A' + 24, 16), 16, 16, 0, 2, 2, nullptr},
    };
    Ring r(16);
    ASSERT_TRUE(r.q().init(16));
    for (const auto& s : steps) {
        Capture capture;
        if (s.isPut) {
            EXPECT_EQ(r.q().put(s.bytes.data(), int(s.bytes.size())), s.result) << s.what;
        } else {
            std::string out(size_t(s.n), '\0');
            int got = r.q().get(out.data(), s.n);
            EXPECT_EQ(got, s.result) << s.what;
            // Cut to what was delivered, so a get that asks for 16 and receives 6 is compared with
            // 6 characters.
            out.resize(size_t(got > 0 ? got : 0));
            EXPECT_EQ(out, s.bytes) << s.what;
        }
        EXPECT_EQ(r.q().mUsed, s.used) << s.what;
        EXPECT_EQ(r.q().mReadPos, s.readPos) << s.what;
        EXPECT_EQ(r.q().mWritePos, s.writePos) << s.what;
        // Only the kernel build reports overruns; in other builds the same steps must log nothing.
        bool kernel = qvbuild::kKind == qvbuild::Kind::Kernel;
        EXPECT_EQ(capture.Text(), kernel && s.kernelLog ? s.kernelLog : "") << s.what;
    }
    EXPECT_TRUE(r.guardIntact());
}

TEST(MidiQueue, NullBuffersMovePositionsOnly)
{
    Ring r(32);
    ASSERT_TRUE(r.q().init(32));
    // A null source still takes up 5 bytes, so "xyz" lies behind them and comes out only after the
    // null get has skipped the same 5.
    EXPECT_EQ(r.q().put(nullptr, 5), 5);
    EXPECT_EQ(r.q().put("xyz", 3), 3);
    EXPECT_EQ(r.q().get(nullptr, 5), 5); // dropped
    char out[3];
    EXPECT_EQ(r.q().get(out, 3), 3);
    EXPECT_EQ(std::string(out, 3), "xyz");
    EXPECT_EQ(r.q().put("a", 0), 0);
    EXPECT_EQ(r.q().get(out, -1), 0);
}

TEST(MidiQueue, DamagedHeaderNeverLeadsOutsideTheRing)
{
    struct Case {
        const char* what;
        uint32_t writePos, readPos, used, size;
    };
    const Case cases[] = {
        {"size zero", 0, 0, 0, 0},
        {"size beyond the maximum", 0, 0, 0, 0x7FFFFFFF},
        {"size beyond the memory", 0, 0, 0, 64},
        {"write position past the end", 500, 0, 0, 16},
        {"read position past the end", 0, 0xFFFFFFF0, 4, 16},
        {"count larger than the ring", 3, 3, 1000, 16},
    };
    for (const auto& c : cases) {
        Ring r(16);
        ASSERT_TRUE(r.q().init(16));
        r.q().mWritePos = c.writePos;
        r.q().mReadPos = c.readPos;
        r.q().mUsed = c.used;
        r.q().mSize = c.size;
        char out[64];
        EXPECT_EQ(r.q().put("0123456789", 10, r.area()), 0) << c.what;
        EXPECT_EQ(r.q().get(out, 64, r.area()), 0) << c.what;
        // Only the size of 64 takes this branch: it lies within the permitted range, so nothing in
        // the header itself gives it away. The calls without a memory size are left out for it,
        // while 0x7FFFFFFF exceeds kMaxSize and is refused by both forms.
        if (c.size > 16 && c.size <= MidiQueue::kMaxSize) {
            // Only the form told the memory's size can see this one.
            EXPECT_TRUE(r.guardIntact()) << c.what;
        } else {
            EXPECT_EQ(r.q().put("0123456789", 10), 0) << c.what;
            EXPECT_EQ(r.q().get(out, 64), 0) << c.what;
        }
        Capture capture;
        EXPECT_FALSE(r.q().check(r.area())) << c.what;
        EXPECT_TRUE(capture.Contains("MidiQueue: damaged header")) << c.what;
        // Both start at -1, so a value that getLength left unset would fail the checks below.
        int used = -1, free = -1;
        r.q().getLength(used, free);
        EXPECT_GE(used, 0) << c.what;
        EXPECT_GE(free, 0) << c.what;
        EXPECT_TRUE(r.guardIntact()) << c.what;
    }
}

TEST(MidiQueue, WriterAndReaderOnTwoThreads)
{
    // The writer waits for room, so nothing is overwritten: the reader must
    // receive every byte in order while both go round the ring many times.
    constexpr int kTotal = 20000;
    Ring r(64);
    ASSERT_TRUE(r.q().init(64));
    std::thread writer([&] {
        int sent = 0;
        // Chunks run from 1 to 13 bytes and start over, while the reader asks for 7. Neither
        // length divides the ring size of 64, so transfers keep crossing its end at different
        // places.
        for (int chunk = 1; sent < kTotal; chunk = chunk % 13 + 1) {
            int n = std::min(chunk, kTotal - sent);
            int used = 0, free = 0;
            // getLength returns the free room. Only this thread uses it up, so room once seen can
            // only grow before the put.
            while (r.q().getLength(used, free) < n)
                std::this_thread::yield();
            char bytes[13];
            // Multiplying by 7 gives a pattern that repeats only after 256 bytes. That is longer
            // than the ring, so a skipped or repeated round of 64 bytes changes the values.
            for (int i = 0; i < n; ++i)
                bytes[i] = char((sent + i) * 7);
            ASSERT_EQ(r.q().put(bytes, n), n);
            sent += n;
        }
    });
    std::vector<char> received;
    while (int(received.size()) < kTotal) {
        char bytes[7];
        // An empty queue gives 0: nothing is appended then, and the thread yields to let the
        // writer run.
        int got = r.q().get(bytes, 7);
        received.insert(received.end(), bytes, bytes + got);
        if (got == 0)
            std::this_thread::yield();
    }
    writer.join();
    for (int i = 0; i < kTotal; ++i)
        ASSERT_EQ(received[size_t(i)], char(i * 7)) << i;
    EXPECT_TRUE(r.guardIntact());
}

} // namespace
