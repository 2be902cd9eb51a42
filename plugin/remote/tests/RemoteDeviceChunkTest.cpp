// The plug-in's state block: what getChunk writes, what setChunk keeps, and
// how a restored state reaches the parameters without a synthesizer.
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "device/sysex/SysExHeader.h"
#include "platform/system/Log.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/repository/PatchLevelUpdate.h"
#include "plugin/repository/PatchTemplates.h"

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a state block from chosen messages, in the order given. An empty entry becomes an item of
// size 0. The size is asked after the last item is queued, because the buffer is allocated from
// it.
Bytes Blob(const std::vector<Bytes>& items)
{
    CMidiMemoryQueue queue;
    for (const Bytes& item : items)
        queue.SendMidiEvent(item.data(), item.size(), 0, 2);
    Bytes blob(queue.getBlobSize());
    queue.writeBlob(blob.data(), blob.size());
    return blob;
}

// Copies the messages out, so a list taken earlier can still be compared after the queue has been
// changed or drained.
std::vector<Bytes> Items(const CMidiMemoryQueue& queue)
{
    std::vector<Bytes> items;
    for (int n = 0; n < queue.size(); ++n)
        items.emplace_back(queue.getItem(n), queue.getItem(n) + queue.getItemSize(n));
    return items;
}

class RemoteDeviceChunkTest : public RemoteDeviceTest {
protected:
    // The mapping and host settings are made before init. No idle step follows, so tests that need
    // the initial patches decoded first call idle() themselves.
    std::unique_ptr<CRemoteDevice> ready(int row, bool mapping = true, bool fullAutomationHost = false)
    {
        auto device = make(row);
        device->setUseParameterMapping(mapping);
        device->setFullAutomationHost(fullAutomationHost);
        device->init();
        return device;
    }
    // Copies the bytes at once and does not free the pointer, which the device handed out. A size
    // of 0 gives an empty block.
    static Bytes save(CRemoteDevice& device)
    {
        void* data = nullptr;
        const long size = device.getChunk(&data);
        return size > 0 ? Bytes(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size) : Bytes {};
    }
    // A restore that is taken returns the full size of the block; a refused one returns 0.
    static void restore(CRemoteDevice& device, const Bytes& blob)
    {
        EXPECT_EQ(long(blob.size()), device.setChunk(blob.data(), long(blob.size())));
    }
};

TEST_F(RemoteDeviceChunkTest, BeforeInitTheStateIsEmpty)
{
    auto device = make(kZnRow);
    platform::log::Capture log;
    // Starts out non-null by pointing at itself, so the null found afterwards must have been
    // written by getChunk.
    void* data = &data;
    EXPECT_EQ(0, device->getChunk(&data));
    EXPECT_EQ(nullptr, data);
    EXPECT_TRUE(log.Contains("BAD HOST WARING: not initialized yet"));
}

// Fixes the order of the items: automation first, the multi dump second, then one dump per part,
// then the remote-state messages. With four parts the dumps are items 2 to 5 and item 6 is the
// first remote-state message.
TEST_F(RemoteDeviceChunkTest, TheStateHoldsAutomationMultiAndOneEditBufferDumpPerPart)
{
    struct Case {
        int row;
        int parts;
        bool mapping;
    };
    for (const Case& c : {Case {kZnRow, 16, true}, Case {kFourPartRow, 4, false}}) {
        auto device = ready(c.row, c.mapping);
        const Bytes blob = save(*device);
        ASSERT_GT(blob.size(), 8u);
        // The block is read back with the queue's own reader, so the test depends on the order of
        // items rather than on the bytes between them.
        CMidiMemoryQueue read;
        ASSERT_TRUE(read.readBlob(blob.data(), blob.size()));
        const std::vector<Bytes> items = Items(read);
        ASSERT_GT(items.size(), size_t(2 + c.parts));
        if (c.mapping)
            EXPECT_EQ(0xFF, items[0].at(0)) << "the automation block";
        else
            EXPECT_TRUE(items[0].empty()) << "mapping off: an empty automation item";
        EXPECT_EQ(0x11, items[1].at(6)) << "the multi dump";
        for (int part = 0; part < c.parts; ++part) {
            const Bytes& dump = items[2 + part];
            ASSERT_EQ(unsigned(kLongDumpLength), dump.size()) << part;
            EXPECT_EQ(0, dump[7]) << "edit buffer";
            EXPECT_EQ(part, dump[8]);
        }
        EXPECT_NE(unsigned(kLongDumpLength), items[2 + c.parts].size()) << "then the remote-state messages";
    }
}

// Saving must not alter what it saves. A value is changed beforehand, so the first save has an
// edit to take in and the second must find nothing more to do.
TEST_F(RemoteDeviceChunkTest, SavingTwiceGivesTheSameBytes)
{
    auto device = ready(kZnRow);
    device->getParameter("Osc 1/Shape")->setValue(6, 99, false);
    const Bytes first = save(*device);
    const Bytes second = save(*device);
    EXPECT_EQ(first, second);
}

// A state with fewer parts than the model fills only the parts it has. Part 2 takes 44 from the
// block, while part 5, which the block does not cover, keeps its 77.
TEST_F(RemoteDeviceChunkTest, AFourPartStateOnTheSixteenPartModelLeavesTheOtherPartsAlone)
{
    auto small = ready(kFourPartRow);
    small->idle(); // its initial patches are decoded first
    small->getParameter("Osc 1/Shape")->setValue(2, 44, false);
    const Bytes blob = save(*small);

    auto large = ready(kZnRow);
    large->idle(); // its own initial patches are decoded
    large->getParameter("Osc 1/Shape")->setValue(5, 77, false);
    restore(*large, blob);

    int dumps = 0;
    for (const Bytes& item : Items(large->initDumpQueue()))
        if (item.size() == unsigned(kLongDumpLength)) {
            // The running count doubles as the expected part number, so the dumps must be for
            // parts 0, 1, 2 and 3 in that order.
            EXPECT_EQ(dumps, item[8]);
            EXPECT_EQ(0x20, item[10]) << "marked as coming from the library";
            ++dumps;
        }
    EXPECT_EQ(4, dumps);
    // The recall's total is measured in bytes of data, not in messages.
    EXPECT_EQ(large->initDumpQueue().getDataSize(), large->getRecallItemCount());

    large->idle(); // no synthesizer: decoded on the next tick
    EXPECT_EQ(0, large->initDumpQueue().size());
    EXPECT_EQ(44, large->getParameter("Osc 1/Shape")->getValue(2));
    EXPECT_EQ(77, large->getParameter("Osc 1/Shape")->getValue(5));
}

// Four items go in and three wait afterwards. The first two differ only in byte 6: 0x6F is dropped
// and 0x6E is kept.
TEST_F(RemoteDeviceChunkTest, RestoringKeepsDropsAndUpgradesItems)
{
    const unsigned char* h = talvo::sysex::kHeader;
    const Bytes unrestored {h[0], h[1], h[2], h[3], h[4], 0x10, 0x6F, 0x00, 0x7E, 0x01, 0xF7};
    const Bytes kept {h[0], h[1], h[2], h[3], h[4], 0x10, 0x6E, 0x00, 0x7E, 0x01, 0xF7};
    Bytes old(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
    old[9] = 0; // the oldest patch level
    Bytes expected = old;
    // The expected dump takes the same two steps as the restored one, the mark in byte 10 and the
    // patch upgrade. Changing either in the restore has to be followed here.
    expected[10] = 0x20;
    EXPECT_TRUE(DoPatchUpdateInMemory(expected));
    // If the upgrade left the level in byte 9 alone, an item that was never upgraded could not be
    // told from one that was.
    ASSERT_NE(old[9], expected[9]);

    auto device = ready(kZnRow);
    restore(*device, Blob({unrestored, kept, old, {}}));
    const std::vector<Bytes> items = Items(device->initDumpQueue());
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ(kept, items[0]);
    EXPECT_EQ(expected, items[1]);
    EXPECT_TRUE(items[2].empty()) << "an empty item is carried";
    device->idle(); // and then is nothing
    EXPECT_EQ(0, device->initDumpQueue().size());
}

TEST_F(RemoteDeviceChunkTest, AnAutomationBlockSwitchesMappingOnOnlyForAFullAutomationHost)
{
    // The temporary device lives until the end of this statement and save returns a copy, so the
    // block stays valid.
    const Bytes blob = save(*ready(kZnRow, true));
    struct Case {
        bool fullAutomationHost;
        bool mappingAfter;
    };
    for (const Case& c : {Case {true, true}, Case {false, false}}) {
        auto device = ready(kZnRow, false, c.fullAutomationHost);
        // Mapping has to be off beforehand, otherwise the first case would pass without the block
        // having switched anything.
        ASSERT_FALSE(device->automation().getUseParameterMapping());
        restore(*device, blob);
        EXPECT_EQ(c.mappingAfter, device->automation().getUseParameterMapping()) << c.fullAutomationHost;
    }
}

// A block that is no whole state is refused with 0 and changes nothing: the
// recall waiting from the state before stays, the parameters keep their
// values. A cut block, an item running past the count, an item that is no
// whole message and a damaged automation block are each refused whole.
TEST_F(RemoteDeviceChunkTest, ABlockThatIsNoWholeStateIsRefusedAndChangesNothing)
{
    auto device = ready(kZnRow);
    device->idle();
    device->getParameter("Osc 1/Shape")->setValue(1, 12, false);
    const Bytes good = save(*device);
    restore(*device, good);
    const std::vector<Bytes> waiting = Items(device->initDumpQueue());
    ASSERT_FALSE(waiting.empty());
    // The saved block holds 12 and the parameter now 33, so a refused block that was applied even
    // in part would show as 12.
    device->getParameter("Osc 1/Shape")->setValue(1, 33, false);
    const unsigned char* h = talvo::sysex::kHeader;
    Bytes automation;
    {
        CMidiMemoryQueue read;
        ASSERT_TRUE(read.readBlob(good.data(), good.size()));
        automation = Items(read).at(0);
        ASSERT_EQ(0xFF, automation.at(0));
        automation.pop_back(); // the last path loses its zero byte
    }
    Bytes runsPast = good;
    runsPast[8] = 0x7F; // the first item's length runs past the count
    // The first three cases damage the block itself; the others are well-formed blocks whose
    // single item is faulty. A check of the block's structure alone would let those through.
    const struct {
        const char* what;
        Bytes block;
    } cases[] = {
        {"too short", {'M', 'I', 'D'}},
        {"cut short", Bytes(good.begin(), good.end() - 100)},
        {"an item running past the count", runsPast},
        {"a status byte inside a SysEx", Blob({{h[0], h[1], h[2], h[3], 0x90, 0xF7}})},
        {"a SysEx without its end", Blob({{h[0], h[1], h[2], h[3]}})},
        {"a controller with a status byte as its value", Blob({{0xB0, 0x07, 0xC8}})},
        {"a running-status data pair", Blob({{0x07, 0x40}})},
        {"a damaged automation block", Blob({automation})},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so the line logged for one block cannot satisfy the check
        // for the next.
        platform::log::Capture log;
        EXPECT_EQ(0, device->setChunk(c.block.data(), long(c.block.size()))) << c.what;
        EXPECT_TRUE(log.Contains("nothing restored")) << c.what;
        EXPECT_EQ(waiting, Items(device->initDumpQueue())) << c.what;
        EXPECT_EQ(33, device->getParameter("Osc 1/Shape")->getValue(1)) << c.what;
    }
    // A null block of size 0 is refused like the others.
    EXPECT_EQ(0, device->setChunk(nullptr, 0));
}

// A restored state is in the parameters when the restore returns, before
// any idle step: saving then returns it as it was restored.
TEST_F(RemoteDeviceChunkTest, ARestoredStateIsInTheParametersAtOnceAndSavedAsRestored)
{
    // The source's initial patches are decoded before the edit, so its block holds settled values
    // and the 12 is not replaced later.
    auto source = ready(kZnRow);
    source->idle();
    source->getParameter("Osc 1/Shape")->setValue(1, 12, false);
    const Bytes blob = save(*source);
    auto device = ready(kZnRow);
    restore(*device, blob);
    EXPECT_EQ(12, device->getParameter("Osc 1/Shape")->getValue(1));
    const Bytes saved = save(*device);
    // Read again after saving, since the save must not put older values back into the parameters.
    EXPECT_EQ(12, device->getParameter("Osc 1/Shape")->getValue(1));
    EXPECT_EQ(blob, saved);
}

} // namespace
