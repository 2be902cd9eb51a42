// The remote device's set-up, device link and teardown over each model's
// shipped definitions, with a recording double of the device link.
#include "plugin/remote/RemoteDevice.h"

#include "device/registry/TalvoDeviceDefinitions.h"
#include "plugin/devicelink/DeviceLinkHooks.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/tests/RemoteDeviceFixture.h"
#include "plugin/repository/PatchTemplates.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

// The test program's process-wide lock of the device objects.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

// Each part queues one long dump ahead of the shorter messages, so the queue index of a dump
// equals its part number. The loop below relies on that order.
TEST_F(RemoteDeviceTest, InitQueuesOneInitDumpPerPartThenThePerformanceMessages)
{
    // The row goes to make() to choose the model, and parts is the count expected of it: four for
    // row 1, sixteen for rows 0 and 2.
    struct Case {
        int row;
        int parts;
    };
    for (const Case& c : {Case {1, 4}, Case {0, 16}, Case {2, 16}}) {
        platform::log::Capture log;
        auto device = make(c.row);
        device->init();
        EXPECT_TRUE(log.Contains("midimessages are now in remotedevice object")) << c.row;

        const CMidiMemoryQueue& queue = device->initDumpQueue();
        // Strictly greater, because the item at index c.parts is read after the loop and must
        // exist. An assertion that stops the test keeps the indexed reads below within the queue.
        ASSERT_GT(queue.size(), c.parts) << c.row;
        for (int part = 0; part < c.parts; ++part) {
            // The length is settled before bytes 7 and 8 are read, so a short message in a dump's
            // place ends the test here.
            ASSERT_EQ(unsigned(kLongDumpLength), queue.getItemSize(part)) << c.row << " part " << part;
            EXPECT_EQ(0, queue.getItem(part)[7]) << "bank of part " << part;
            EXPECT_EQ(part, queue.getItem(part)[8]) << "program of part " << part;
        }
        // Then the performance controllers: short messages only.
        EXPECT_LT(queue.getItemSize(c.parts), unsigned(kLongDumpLength)) << c.row;
        // The recall count is compared with the queue's data size, not with its number of items.
        EXPECT_EQ(queue.getDataSize(), device->getRecallItemCount()) << c.row;
        EXPECT_TRUE(device->isInitialized());
        EXPECT_TRUE(device->isReadyForIdle());

        int slots = 0;
        for (int slot = 0; slot < CVSTAutomation::kSlots; ++slot)
            slots += device->automation().getInstance(slot) ? 1 : 0;
        // Six slots are filled for each part: 24 with four parts, 96 with sixteen.
        EXPECT_EQ(6 * c.parts, slots) << c.row;
    }
}

TEST_F(RemoteDeviceTest, WithoutParameterMappingTheAutomationListAssignsTheSlots)
{
    // Part in the list counts from one while getParameterInstance counts from zero, so Part 2 is
    // looked up as 1 below and Part 1 as 0.
    install("automationMR.xml", "<AutomationList>"
                                "<Automation Parameter=\"Filter 1/Cutoff\" Part=\"2\" Index=\"500\"/>"
                                "<Automation Parameter=\"Filter 1/Resonance\" Part=\"1\" Index=\"7\"/>"
                                "</AutomationList>");
    struct Case {
        bool rtasWrapper;
        int cutoffSlot, resonanceSlot;
    };
    // Without the wrapper each entry lands on its own Index, 500 and 7. With it the Index is
    // disregarded and the entries take slots in list order, Cutoff 0 and Resonance 1.
    for (const Case& c : {Case {false, 500, 7}, Case {true, 0, 1}}) {
        auto device = make(1);
        // Both settings must be in place before init(), which assigns the slots.
        device->setUseParameterMapping(false);
        device->setHostIsRtasWrapper(c.rtasWrapper);
        device->init();
        EXPECT_EQ(2, device->getAutomationEntryCount()) << c.rtasWrapper;
        EXPECT_EQ(device->getParameterInstance("Filter 1/Cutoff", 1), device->automation().getInstance(c.cutoffSlot))
            << c.rtasWrapper;
        EXPECT_EQ(device->getParameterInstance("Filter 1/Resonance", 0),
                  device->automation().getInstance(c.resonanceSlot))
            << c.rtasWrapper;
        // No default assignment besides the list.
        EXPECT_EQ(nullptr, device->automation().getInstance(23)) << c.rtasWrapper;
    }
}

TEST_F(RemoteDeviceTest, InitialSyncProgressStartsElseTheRecallProgressStandsIn)
{
    {
        // The inner scope destroys this device before the definitions it was made from are
        // replaced.
        auto device = make(0);
        device->init();
        EXPECT_EQ(127, device->getParameterInstance("TalvoControl/InitialSyncProgress", 0)->getListIndex());
        // With InitialSyncProgress defined, RecallProgress stays at 1. The second half expects 127
        // here instead, which shows that the start value moved over.
        EXPECT_EQ(1, device->getParameterInstance("TalvoControl/RecallProgress", 0)->getListIndex());
    }
    std::string remote = Resource("remotedevice.xml");
    const std::string line = "<Parameter name=\"InitialSyncProgress\" maxValue=\"127\"/>";
    // erase() throws when given npos as its position, so a definition file without this exact text
    // must stop the test first.
    ASSERT_NE(std::string::npos, remote.find(line));
    remote.erase(remote.find(line), line.size());
    install("remotedevice.xml", remote);

    auto device = make(0);
    device->init();
    EXPECT_EQ(nullptr, device->getParameter("TalvoControl/InitialSyncProgress"));
    EXPECT_EQ(127, device->getParameterInstance("TalvoControl/RecallProgress", 0)->getListIndex());
}

TEST_F(RemoteDeviceTest, DeviceLinkIsMadeOnceAndSetUp)
{
    auto device = make(1);
    device->setNumInputs(2);
    device->setNumOutputs(6);
    device->init();
    ASSERT_NE(nullptr, device->deviceObject());
    EXPECT_TRUE(link(*device)->listensTo(device.get()));

    // init() has already made the link, so this call reports success and leaves both counters at
    // one.
    EXPECT_TRUE(device->initHardwareInterface());
    EXPECT_EQ(1, mLink->created);
    EXPECT_EQ(1, mLink->initialized);
    EXPECT_EQ("5.1.7.00", device->getRequiredFirmwareVersion());

    // The counters belong to the fixture's recording and not to the device, so they can still be
    // read once the device is gone.
    device.reset();
    EXPECT_EQ(1, mLink->terminated);
    EXPECT_EQ(1, mLink->destroyed);
}

TEST_F(RemoteDeviceTest, FailingDeviceLinkIsDeletedAndTheModelRuns)
{
    platform::log::Capture log;
    // The false argument makes the link's initialization fail, while init() still carries on with
    // the model.
    auto device = make(0, false);
    device->init();
    EXPECT_TRUE(log.Contains("FAILED to initialize hardware interface"));
    EXPECT_EQ(nullptr, device->deviceObject());
    EXPECT_EQ(1, mLink->created);
    EXPECT_EQ(1, mLink->destroyed);
    EXPECT_TRUE(device->isInitialized());
    // Sixteen part dumps and at least one further message are queued even though there is no link.
    EXPECT_GT(device->initDumpQueue().size(), 16);

    // A later call tries again with a new link.
    EXPECT_FALSE(device->initHardwareInterface());
    // Created and destroyed rise together, so a failed attempt leaves no link behind.
    EXPECT_EQ(2, mLink->created);
    EXPECT_EQ(2, mLink->destroyed);
}

TEST_F(RemoteDeviceTest, SecondInitIsRefusedAndChangesNothing)
{
    auto device = make(1);
    device->init();
    // Both sizes are taken after the first init(), so a second pass that queued or defined
    // anything again would show up as growth.
    const int queued = device->initDumpQueue().size();
    const size_t parameters = device->definitions().getParameters().size();

    platform::log::Capture log;
    device->init();
    EXPECT_TRUE(log.Contains("ERROR: CRemoteDevice::init() was called twice"));
    EXPECT_EQ(queued, device->initDumpQueue().size());
    EXPECT_EQ(parameters, device->definitions().getParameters().size());
    EXPECT_EQ(1, mLink->created);
}

TEST_F(RemoteDeviceTest, DestructionWithoutInitMakesNoLink)
{
    make(0).reset();
    EXPECT_EQ(0, mLink->created);
}

TEST_F(RemoteDeviceTest, CopiedPartPatchGoesToTheTargetPart)
{
    auto device = make(0);
    device->init();
    // Drops whatever init() sent, so that the copy's dump is the only message and sits at index 0.
    mLink->midi.clear();

    std::vector<unsigned char> dump(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
    dump[400] = 0x55; // a byte no parameter of the dump covers
    ASSERT_TRUE(device->setPartDump(1, dump.data(), dump.size()));
    // Sets the target's link to 1 beforehand, so the 0 expected after the copy shows that copying
    // resets it.
    device->setParameterValue("TalvoControl Links/Filter Link", 3, 1, true);

    ASSERT_TRUE(device->copyPartPatch(1, 3));
    ASSERT_EQ(1u, mLink->midi.size());
    const std::vector<unsigned char>& sent = mLink->midi[0];
    ASSERT_EQ(dump.size(), sent.size());
    EXPECT_EQ(2, mLink->cables[0]);
    EXPECT_EQ(0, sent[7]);
    // The program byte names the target part 3, although the dump was stored for part 1.
    EXPECT_EQ(3, sent[8]);
    EXPECT_EQ(0x20, sent[10]);
    // The marker survives, so the copy carries the stored bytes themselves and not just values the
    // parameters know.
    EXPECT_EQ(0x55, sent[400]);
    EXPECT_EQ(0, device->getParameterInstance("TalvoControl Links/Filter Link", 3)->getListIndex());
    EXPECT_EQ(1, device->getPatchHistoryCount(3));
    // The target part keeps exactly the bytes that were sent, readdressed header included.
    EXPECT_EQ(0, std::memcmp(device->getPartDump(3), sent.data(), sent.size()));
}

TEST_F(RemoteDeviceTest, CopyPartPatchRefusesWhatItCannotCopy)
{
    auto device = make(1);
    device->init();
    mLink->midi.clear();
    std::vector<unsigned char> dump(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
    // Gives source part 0 a valid dump, so the refusals that start from it come from the part
    // numbers and not from a lack of data.
    ASSERT_TRUE(device->setPartDump(0, dump.data(), dump.size()));

    struct Case {
        int source, target;
    };
    // The same part; parts the four-part model lacks.
    for (const Case& c : {Case {0, 0}, Case {0, 4}, Case {-1, 0}, Case {0, 16}})
        EXPECT_FALSE(device->copyPartPatch(c.source, c.target)) << c.source << "->" << c.target;
    EXPECT_TRUE(mLink->midi.empty());
    // A dump one byte short is refused; the full length was accepted above.
    EXPECT_FALSE(device->setPartDump(0, dump.data(), dump.size() - 1));
}

TEST_F(RemoteDeviceTest, HistoryKeepsTheLastTenCopies)
{
    auto device = make(0);
    device->init();
    std::vector<unsigned char> dump(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
    for (int n = 0; n < CRemoteDevice::kPatchHistoryDepth + 2; ++n) {
        // Tags each round's dump with its number, which makes every copy distinct and lets the
        // entries be told apart later.
        dump[400] = static_cast<unsigned char>(n);
        ASSERT_TRUE(device->setPartDump(0, dump.data(), dump.size()));
        ASSERT_TRUE(device->copyPartPatch(0, 5));
    }
    // Twelve copies, tagged 0 to 11, leave ten entries: entry 0 holds 11 and entry 9 holds 2.
    EXPECT_EQ(CRemoteDevice::kPatchHistoryDepth, device->getPatchHistoryCount(5));
    unsigned long length = 0;
    EXPECT_EQ(CRemoteDevice::kPatchHistoryDepth + 1, device->getPatchHistoryEntry(5, 0, &length)[400]) << "newest first";
    EXPECT_EQ(2, device->getPatchHistoryEntry(5, 9, &length)[400]) << "the two oldest fell out";

    // A dump equal to entry 4 moves to the front; the count stays.
    const std::vector<unsigned char> fifth(device->getPatchHistoryEntry(5, 4, &length),
                                           device->getPatchHistoryEntry(5, 4, &length) + length);
    // Entry 4 holds tag 7, and pushing it again turns 11, 10, 9, 8, 7, 6 into 7, 11, 10, 9, 8, 6.
    // The bytes were copied out first because the push rearranges the history they came from.
    device->pushPatchHistory(5, fifth.data(), fifth.size());
    EXPECT_EQ(CRemoteDevice::kPatchHistoryDepth, device->getPatchHistoryCount(5));
    EXPECT_EQ(fifth[400], device->getPatchHistoryEntry(5, 0, &length)[400]);
    EXPECT_EQ(CRemoteDevice::kPatchHistoryDepth + 1, device->getPatchHistoryEntry(5, 1, &length)[400]);
    // Entry 5 still holds 6, since only the entries ahead of the moved one shift back by a place.
    EXPECT_EQ(fifth[400] - 1, device->getPatchHistoryEntry(5, 5, &length)[400]);
}

} // namespace
