// The plug-in object's operations on the remote device: parameter setting,
// the host's slot names, suspend and resume, and the audio block.
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Each test gets its device from ready(), which runs init() and then empties the link's record, so
// what stands in mLink->midi afterwards comes from the test's own calls. The tests call the device
// directly and compare the recorded messages, or the text, state bytes and samples it hands back.
class RemoteDeviceOperationsTest : public RemoteDeviceTest {
protected:
    // Both switches are set before init(), so the device initialises with them. The record is
    // cleared last, or messages from init() would spoil the counts.
    std::unique_ptr<CRemoteDevice> ready(bool mapping = false, bool rtas = false)
    {
        auto device = make(kZnRow);
        device->setUseParameterMapping(mapping);
        device->setHostIsRtasWrapper(rtas);
        device->init();
        mLink->midi.clear();
        return device;
    }
};

TEST_F(RemoteDeviceOperationsTest, SettingAnUnchangedValueSendsOnlyWhenForced)
{
    auto device = ready();
    device->setParameterValue("Osc 1/Shape", 1, 90, false);
    ASSERT_EQ(1u, mLink->midi.size());
    const Bytes first = mLink->midi[0];
    // The value is the last byte but one of the message.
    EXPECT_EQ(90, first.at(first.size() - 2));
    device->setParameterValue("Osc 1/Shape", 1, 90, false);
    EXPECT_EQ(1u, mLink->midi.size()) << "unchanged, not forced";
    device->setParameterValue("Osc 1/Shape", 1, 90, true);
    ASSERT_EQ(2u, mLink->midi.size());
    EXPECT_EQ(first, mLink->midi[1]) << "the same bytes again";
}

TEST_F(RemoteDeviceOperationsTest, SlotNamesForTheHost)
{
    struct Case {
        bool mapping;
        bool rtas;
        const char* parameter;
        int part;
        std::string expected; // "%s": the instance's part-prefixed name
    };
    // Part 3 counts from zero, hence "Part 04/". Either switch alone drops that prefix.
    const Case cases[] = {
        {false, false, "Osc 1/Shape", 3, "Part 04/%s"},
        {true, false, "Osc 1/Shape", 3, "%s"},
        {false, true, "Osc 1/Shape", 3, "%s"},
        {false, false, "Multi Parameters/Clock Tempo", 0, "Global/%s"},
    };
    for (const Case& c : cases) {
        auto device = ready(c.mapping, c.rtas);
        CParameterInstance* instance = device->getParameterInstance(c.parameter, c.part);
        ASSERT_NE(nullptr, instance);
        device->automation().assign(9000, instance);
        std::string expected = c.expected;
        // Each expected text must contain "%s": replace() throws when find() returns npos.
        expected.replace(expected.find("%s"), 2, instance->getPartPrefixedName());
        char text[64];
        device->getParameterName(9000, text, sizeof text);
        EXPECT_EQ(expected, text) << c.parameter << " mapping " << c.mapping << " rtas " << c.rtas;
        device->getParameterName(9001, text, sizeof text);
        EXPECT_STREQ("(unmapped)", text);
        device->getParameterLabel(9000, text, sizeof text);
        EXPECT_STREQ("", text);
    }
}

TEST_F(RemoteDeviceOperationsTest, ResumeWithoutSuspendChangesNothing)
{
    auto device = ready();
    void* data = nullptr;
    device->resume();
    ASSERT_GT(device->getChunk(&data), 0);
    // A copy, because data points at the device's block, which is read again through the same
    // pointer after the second resume().
    const Bytes before(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + 8);
    device->resume(); // not suspended: the block stays
    EXPECT_EQ(before, Bytes(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + 8));
}

TEST_F(RemoteDeviceOperationsTest, ABlockWithoutARunningDeviceIsSilenceAndOfflineBlocksNotesOnce)
{
    auto device = ready();
    device->setNumOutputs(2);
    // Filled with 0.5, so that zeros prove the call wrote the buffers.
    std::vector<float> left(64, 0.5f), right(64, 0.5f);
    float* outputs[] = {left.data(), right.data()};
    device->process(nullptr, outputs, 64, true, false);
    EXPECT_EQ(std::vector<float>(64, 0.0f), left);
    EXPECT_EQ(std::vector<float>(64, 0.0f), right);

    // Notes are unblocked first, so the first offline block has something to do. It sends 16
    // messages and leaves notes blocked, and the second adds none.
    device->setNotesBlocked(false);
    mLink->midi.clear();
    device->process(nullptr, outputs, 64, true, true);
    device->process(nullptr, outputs, 64, true, true);
    ASSERT_EQ(16u, mLink->midi.size()) << "one all-notes-off on the 16 channels";
    // 0xBF is a control change on channel 16, the last one, and 0x7B is controller 123, all notes
    // off.
    EXPECT_EQ((Bytes {0xBF, 0x7B, 0x00}), mLink->midi[15]);
    EXPECT_TRUE(device->areNotesBlocked());
}

} // namespace
