#include "framework/ipc/MemoryConduit.h"
#include "IpcProcesses.h"
#include "IpcTestNames.h"
#include "platform/system/Log.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Morvex::Threading::IPC::MemoryConduit;
constexpr size_t kCapacity = 2048;

std::vector<unsigned char> Pattern(size_t n)
{
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    return bytes;
}

TEST(MemoryConduit, LongWriteArrivesInChunksOfTheCapacity)
{
    platform::test::TempRoot root;
    std::string name = ipctest::Unique(root, "conduit");
    const auto sent = Pattern(5000);
    std::vector<unsigned char> received;
    {
        MemoryConduit reader(name.c_str(), false, kCapacity);
        ASSERT_TRUE(reader.IsOkay());
        bool written = false;
        std::thread writerThread([&] {
            MemoryConduit writer(name.c_str(), true, kCapacity);
            written = writer.Write(sent.data(), sent.size());
        });
        // Whole chunks into a big buffer, and one chunk in pieces.
        struct Step {
            size_t buffer;
            size_t expect;
            size_t leftAfter;
        } steps[] = {{4096, 2048, 0}, {1000, 1000, 1048}, {1000, 1000, 48}, {1000, 48, 0}, {4096, 904, 0}};
        unsigned char buffer[4096];
        for (const auto& s : steps) {
            size_t n = reader.Read(buffer, s.buffer);
            EXPECT_EQ(n, s.expect);
            if (s.leftAfter) { // after a whole chunk the writer may already have sent the next
                EXPECT_EQ(reader.BytesAvailable(), s.leftAfter);
            }
            received.insert(received.end(), buffer, buffer + n);
        }
        writerThread.join();
        EXPECT_TRUE(written);
        EXPECT_EQ(reader.Read(buffer, sizeof buffer), 0u); // the writer is gone
    }
    EXPECT_EQ(received, sent);
    ipctest::UnlinkConduit(name);
}

TEST(MemoryConduit, BytesCrossFromAnotherProcess)
{
    platform::test::TempRoot root;
    std::string name = ipctest::Unique(root, "conduit-fork");
    const auto sent = Pattern(5000);
    std::vector<unsigned char> received;
    int childResult = -1;
    {
        MemoryConduit reader(name.c_str(), false, kCapacity);
        ASSERT_TRUE(reader.IsOkay());
        const pid_t child = ::fork();
        if (child == 0) {
            // The child leaves with _exit: nothing of the parent is torn down twice.
            bool written = false;
            {
                MemoryConduit writer(name.c_str(), true, kCapacity);
                written = writer.IsOkay() && writer.Write(sent.data(), sent.size());
            }
            ::_exit(written ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        unsigned char buffer[4096];
        while (received.size() < sent.size()) {
            const size_t n = reader.Read(buffer, sizeof buffer);
            if (n == 0)
                break;
            received.insert(received.end(), buffer, buffer + n);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        childResult = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    EXPECT_EQ(childResult, 0);
    EXPECT_EQ(received, sent);
    ipctest::UnlinkConduit(name);
}

TEST(MemoryConduit, AbortWakesAWaitingWriter)
{
    platform::test::TempRoot root;
    std::string name = ipctest::Unique(root, "abort");
    const auto sent = Pattern(5000);
    {
        MemoryConduit reader(name.c_str(), false, kCapacity);
        bool written = true;
        std::thread writerThread([&] {
            MemoryConduit writer(name.c_str(), true, kCapacity);
            written = writer.Write(sent.data(), sent.size());
        });
        unsigned char buffer[kCapacity];
        EXPECT_EQ(reader.Read(buffer, sizeof buffer), kCapacity);
        // The writer sends the second chunk and waits for room for the third.
        reader.Abort();
        writerThread.join();
        EXPECT_FALSE(written);
        // A second chunk that arrived before the abort is still handed out; then nothing.
        size_t drained = 0;
        while (size_t n = reader.Read(buffer, 1000))
            drained += n;
        EXPECT_TRUE(drained == 0 || drained == kCapacity) << drained;
        EXPECT_EQ(reader.Read(buffer, 10), 0u);
    }
    ipctest::UnlinkConduit(name);
}

TEST(MemoryConduit, EmptyReadWaitsForAChunkAndKeepsIt)
{
    platform::test::TempRoot root;
    std::string name = ipctest::Unique(root, "empty");
    {
        MemoryConduit reader(name.c_str(), false, 16);
        bool written = false;
        std::thread writerThread([&] {
            MemoryConduit writer(name.c_str(), true, 16);
            written = writer.Write("hello", 5) && writer.Write("world", 5);
        });
        char buffer[16];
        EXPECT_EQ(reader.Read(buffer, 0), 0u); // waits for the first chunk
        EXPECT_EQ(reader.BytesAvailable(), 5u);
        // The chunk in hand is read without waiting for another one.
        auto next = std::async(std::launch::async, [&] { return reader.Read(buffer, sizeof buffer); });
        if (next.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waited for a second chunk";
            reader.Abort(); // frees the writer, whose end wakes the read
        }
        EXPECT_EQ(next.get(), 5u);
        EXPECT_EQ(std::string(buffer, 5), "hello");
        EXPECT_EQ(reader.Read(buffer, sizeof buffer), 5u);
        EXPECT_EQ(std::string(buffer, 5), "world");
        writerThread.join();
        EXPECT_TRUE(written);
    }
    ipctest::UnlinkConduit(name);
}

// A writer made with a larger capacity than its reader made the segment:
// each of its chunks reaches the reader whole, none cut to the reader's size.
TEST(MemoryConduit, AReaderSmallerThanItsWriterTakesWholeChunks)
{
    platform::test::TempRoot root;
    std::string name = ipctest::Unique(root, "smaller");
    const auto sent = Pattern(7000);
    std::vector<unsigned char> received;
    {
        auto writer = std::make_unique<MemoryConduit>(name.c_str(), true, 4096);
        ASSERT_TRUE(writer->IsOkay());
        std::thread readerThread([&] {
            MemoryConduit reader(name.c_str(), false, 1024);
            unsigned char buffer[8192];
            while (size_t n = reader.Read(buffer, sizeof buffer))
                received.insert(received.end(), buffer, buffer + n);
        });
        EXPECT_TRUE(writer->Write(sent.data(), sent.size()));
        writer.reset(); // its end wakes the reader's last read
        readerThread.join();
    }
    EXPECT_EQ(received, sent);
    ipctest::UnlinkConduit(name);
}

// The other process claims a chunk larger than the segment: the reader
// takes the data area only, and says so.
TEST(MemoryConduit, AChunkClaimingMoreThanTheSegmentIsCutAndLogged)
{
    platform::test::TempRoot root;
    std::string name = ipctest::Unique(root, "claim");
    {
        MemoryConduit reader(name.c_str(), false, 64);
        Morvex::Threading::IPC::SharedMemory peer(name.c_str(), 64 + sizeof(Morvex::Threading::IPC::ConduitHeader));
        ASSERT_NE(peer.GetMemory(), nullptr);
        Morvex::Threading::IPC::ConduitSegment(peer.GetMemory()).SetFill(uint64_t(1) << 40);
        EXPECT_TRUE(Morvex::Threading::Signal((name + ".Sink").c_str()).Set());
        platform::log::Capture log;
        unsigned char buffer[256];
        EXPECT_EQ(reader.Read(buffer, sizeof buffer), 64u);
        EXPECT_EQ(log.Count("a chunk of 1099511627776 bytes claimed in a data area of 64"), 1u);
    }
    ipctest::UnlinkConduit(name);
}

TEST(MemoryConduit, EachSideOnlyDoesItsOwnPart)
{
    platform::test::TempRoot root;
    std::string name = ipctest::Unique(root, "sides");
    {
        MemoryConduit writer(name.c_str(), true, 16);
        unsigned char buffer[4];
        EXPECT_EQ(writer.Read(buffer, sizeof buffer), 0u);
        EXPECT_EQ(writer.BytesAvailable(), 0u);
        MemoryConduit reader(name.c_str(), false, 16);
        EXPECT_FALSE(reader.Write("x", 1));
    }
    ipctest::UnlinkConduit(name);
}

// What a side does, and what it tells: the sizes its reads took ("2048 0"),
// or what its write answered.
std::string Nothing(MemoryConduit&) { return ""; }
std::string ReadsUntilNothing(MemoryConduit& conduit)
{
    std::string told;
    unsigned char buffer[4096];
    for (size_t n = 1; n != 0;) {
        n = conduit.Read(buffer, sizeof buffer);
        told += (told.empty() ? "" : " ") + std::to_string(n);
    }
    return told;
}
std::string ReadsOneChunk(MemoryConduit& conduit)
{
    unsigned char buffer[kCapacity];
    return std::to_string(conduit.Read(buffer, sizeof buffer));
}
std::string WritesChunks(MemoryConduit& conduit, size_t chunks)
{
    const auto bytes = Pattern(chunks * kCapacity);
    return conduit.Write(bytes.data(), bytes.size()) ? "true" : "false";
}
std::string WritesOneChunk(MemoryConduit& conduit) { return WritesChunks(conduit, 1); }
std::string WritesTwoChunks(MemoryConduit& conduit) { return WritesChunks(conduit, 2); }
std::string WritesThreeChunks(MemoryConduit& conduit) { return WritesChunks(conduit, 3); }

// The other side's process is killed while a side waits for it (or before
// it starts its calls): the wait ends, the call says so, and it is logged;
// what the writer handed over whole before it was killed is still read.
TEST(MemoryConduit, AWaitEndsWhenItsPeerIsKilled)
{
    using Script = std::string (*)(MemoryConduit&);
    struct Case {
        const char* what;
        bool survivorReads;
        Script peer;           // the peer's part before it is killed
        Script before;         // the survivor's part before that
        Script after;          // the survivor's calls that must end
        bool killWhileWaiting; // else before the survivor's calls
        const char* told;
    } cases[] = {
        {"a reader waiting for the first chunk", true, Nothing, Nothing, ReadsUntilNothing, true, "0 logged"},
        {"a reader waiting for the next chunk", true, WritesOneChunk, Nothing, ReadsUntilNothing, true,
         "2048 0 logged"},
        {"a writer waiting for its reader to start", false, Nothing, Nothing, WritesOneChunk, true, "false logged"},
        {"a writer waiting for room for a chunk", false, ReadsOneChunk, Nothing, WritesThreeChunks, true,
         "false logged"},
        {"a reader of a chunk handed over before the writer was killed", true, WritesTwoChunks, ReadsOneChunk,
         ReadsUntilNothing, false, "2048 0 logged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::test::TempRoot root;
        const std::string name = ipctest::Unique(root, "killed");
        ipctest::Program survivor("survivor", [&](const ipctest::Program::Line& line) {
            MemoryConduit conduit(name.c_str(), !c.survivorReads, kCapacity);
            line.Say(conduit.IsOkay() ? "open" : "not open");
            line.Say(c.before(conduit));
            line.Await();
            platform::log::Capture log;
            std::string told = c.after(conduit);
            if (log.Contains("the other side ended without closing"))
                told += " logged";
            line.Say(told);
            return 0;
        });
        ASSERT_EQ(survivor.Next(), "open");
        ipctest::Program peer("peer", [&](const ipctest::Program::Line& line) {
            MemoryConduit conduit(name.c_str(), c.survivorReads, kCapacity);
            line.Say(conduit.IsOkay() ? "open" : "not open");
            line.Say(c.peer(conduit));
            line.Await(); // until killed
            return 0;
        });
        ASSERT_EQ(peer.Next(), "open");
        ASSERT_TRUE(survivor.Next().has_value()); // its part before
        if (c.killWhileWaiting)
            survivor.Send();
        ASSERT_TRUE(peer.Next().has_value()) << "the peer's part did not end";
        if (c.killWhileWaiting) {
            ASSERT_TRUE(survivor.Sleeps("futex")) << "the survivor never waited";
        }
        peer.Kill();
        if (!c.killWhileWaiting)
            survivor.Send();
        const auto told = survivor.Next();
        EXPECT_EQ(told.value_or("nothing: it still waited " + std::to_string(ipctest::kGuardSeconds) +
                                " s after its peer was killed"),
                  c.told);
        EXPECT_EQ(survivor.End(), 0);
        ipctest::UnlinkConduit(name);
        ipctest::RemoveSegmentsLeftBy({peer.Pid()});
    }
}

// A conduit has one writer and one reader: a second side of a kind is
// refused and its end leaves the pair's conduit as it was.
TEST(MemoryConduit, ASecondSideOfAKindIsRefused)
{
    for (bool secondReads : {true, false}) {
        SCOPED_TRACE(secondReads ? "a second reader" : "a second writer");
        platform::test::TempRoot root;
        const std::string name = ipctest::Unique(root, "second");
        {
            MemoryConduit reader(name.c_str(), false, 16);
            MemoryConduit writer(name.c_str(), true, 16);
            platform::log::Capture log;
            {
                MemoryConduit second(name.c_str(), !secondReads, 16);
                EXPECT_FALSE(second.IsOkay());
                EXPECT_TRUE(log.Contains(std::string("has a ") + (secondReads ? "reader" : "writer") +
                                         " already; refused"))
                    << log.Text();
                if (!second.IsOkay()) { // (an admitted second side would wait for its turn)
                    EXPECT_FALSE(second.Write("x", 1));
                    char byte;
                    EXPECT_EQ(second.Read(&byte, 1), 0u);
                }
            }
            EXPECT_TRUE(reader.HasPeer());
            EXPECT_TRUE(writer.HasPeer());
            // The pair still works: what the writer sends arrives. (Were the
            // conduit dead, the reader is woken so the test ends.)
            size_t received = 0;
            char buffer[16] = {};
            std::thread reading([&] { received = reader.Read(buffer, sizeof buffer); });
            const bool sent = writer.Write("hello", 5);
            EXPECT_TRUE(sent);
            if (!sent) {
                EXPECT_TRUE(Morvex::Threading::Signal((name + ".Sink").c_str()).Set());
            }
            reading.join();
            EXPECT_EQ(std::string(buffer, received), "hello");
        }
        ipctest::UnlinkConduit(name);
    }
}

} // namespace
