#include "framework/ipc/MemoryConduit.h"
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

} // namespace
