// The device object's MIDI on the full-stack rig: the outside MIDI driver
// serves the sound engine's interface that the real kernel driver publishes,
// the link's start request opens it, an edit-buffer request reaches the
// simulated synthesizer's SysEx engine and its single dump comes back to the
// link's default MIDI queue; unplugging drops the slot and closes the link,
// plugging in again reopens it.
#include "plugin/devicelink/DeviceLinkHooks.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/devicelink/UsbMidiPacketizer.h"
#include "platform/system/testing/TempRoot.h"
#include "sim/rig/AudioServerActivation.h"
#include "sim/rig/FullStackRig.h"
#include "sim/talvo/SysExEngine.h"
#include "sim/talvo/VendorProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

// The test program's process-wide lock of its device objects.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

// What the link delivers from the synthesizer (on the test's thread).
class MidiSink : public CMidiQueue {
public:
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long, int cable) override
    {
        // The bytes are copied because CUsbMidiReceiver hands out a pointer into a buffer that it
        // fills again with the next SysEx.
        messages.push_back({std::vector<uint8_t>(bytes, bytes + length), cable});
    }
    struct Message {
        std::vector<uint8_t> bytes;
        int cable;
    };
    std::vector<Message> messages;
};

// Both callbacks do nothing, so the tests run the connection check themselves through CheckUntil.
class Owner : public CHardwareInterfaceOwner {
public:
    void setReopenRequested() override {}
    void ProcessFilteredEventsQueue(long) override {}
};

sim::rig::RigOptions Threads()
{
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    // Starts unplugged, so that SetUp can install the simulated engines and start the MIDI driver
    // before the synthesizer appears.
    options.plugSynthesizer = false;
    return options;
}

class DeviceObjectBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The vendor protocol comes first because the SysEx engine is installed with it.
        auto vendor = sim::VendorProtocol::Install(rig.Synth());
        sim::SysExEngine::Install(rig.Synth(), vendor);
        midi = rig.StartMidiDriver();
        ASSERT_NE(midi, nullptr);
        ASSERT_NE(rig.PlugSynthesizer(1), 0u);

        link->setOwner(&owner);
        link->setDefaultMidiQueue(&sink);
        link->setNumOutputs(6);
        link->setNumInputs(2);
        link->setSampleRate(96000.0f);
        link->setBlockSize(512);
        ASSERT_TRUE(link->initialize());
        TC_DeviceInfo info{};
        // The rig's services run on threads, so the device may take a while to show up in the
        // link's list; its information is read only after that.
        ASSERT_TRUE(rig.RunUntil([&] { return link->tc_getNumDevices() > 0; }, 2000));
        ASSERT_TRUE(link->tc_getDeviceInfo(0, info));
        // The location is the only field filled in. It identifies the synthesizer both to
        // isConnected and, through Location(), in the MIDI driver's calls and slot table.
        record.mLocationID = info.uniqueLocationID;
    }
    void TearDown() override
    {
        // A test that fails halfway may leave the link closed, hence the check. Closing and
        // terminating happen here because the sink and the owner, declared after the link, are
        // destroyed before it.
        if (link->isOpened())
            link->closeDevice();
        link->terminate();
    }

    // The connection check, as the owner's timer runs it, until `done`.
    bool CheckUntil(const std::function<bool()>& done, uint32_t ms = 3000)
    {
        return rig.RunUntil(
            [&] {
                // Its result is ignored; the call is made for its effect. Running it before the
                // condition on each round is what lets the link open, close and reopen while the
                // test waits.
                link->isConnected(&record);
                return done();
            },
            ms);
    }
    uint32_t Location() const { return uint32_t(record.mLocationID); }
    bool SlotServed() const
    {
        // A slot belongs to the synthesizer when its key equals the 32-bit location.
        for (size_t i = 0; i < midi->Table()->slotCount; ++i)
            if (midi->Slot(i)->key == Location())
                return true;
        return false;
    }

    platform::test::TempRoot root;
    // Declared ahead of the link, so the rig is still alive when the link is destroyed.
    sim::rig::FullStackRig rig{Threads()};
    sim::rig::AudioServerActivation activation{{48000, 6, 24, 2, 24, 0}};
    platform::coremidi::MidiDriver* midi = nullptr;
    std::unique_ptr<TalvoDeviceObject> link = std::make_unique<TalvoDeviceObject>();
    TalvoDeviceInstanceInfo record;
    MidiSink sink;
    Owner owner;
};

TEST_F(DeviceObjectBridgeTest, StartRequestOpensTheEngineInterfaceAndAnEditBufferComesBack)
{
    // The interface opens only some time after the device is found, so this waits for the driver
    // to report it before checking the link.
    ASSERT_TRUE(CheckUntil([&] { return midi->UsbInterfaceOpen(Location()); }));
    EXPECT_TRUE(link->isOpened());
    // A clear status means the part is working, so the check expects false.
    EXPECT_FALSE(link->getHardwareStatus(TalvoDeviceObject::kStatusMidi)) << "MIDI runs";
    const std::vector<int32_t> requests = midi->Requests(Location());
    ASSERT_FALSE(requests.empty());
    // The start request is four characters packed with the first in the highest byte: "st03" is
    // 0x73743033. It has to be the first request the driver logged for this location.
    EXPECT_EQ(requests.front(), int32_t('s') << 24 | int32_t('t') << 16 | int32_t('0') << 8 | int32_t('3'));
    EXPECT_EQ(midi->UnservedInterfaces(),
              (std::vector<platform::coremidi::UsbMidiDevices::Unserved>{
                  {Location(), sim::Synthesizer::kMidiPortsInterface}}));

    // At ten bytes this is below the bulk limit, so with an empty slow queue it travels as four
    // packets on the normal cable. Byte 6 is 0x30 here and 0x10 in the dump that answers it.
    const uint8_t request[10] = {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x30, 0x00, 0x00, 0xF7};
    // Taken before sending, so the arrival time logged by the simulated engine can be compared
    // with it below.
    const uint64_t sent = rig.Now();
    link->SendMidiEvent(request, sizeof request, 0, kMidiCableNormal);
    // Looks the dump up by its length of 524 bytes, since other messages may arrive as well. It
    // searches afresh on each call because a growing vector invalidates earlier iterators.
    auto dump = [&] {
        return std::find_if(sink.messages.begin(), sink.messages.end(),
                            [](const MidiSink::Message& m) { return m.bytes.size() == 524; });
    };
    ASSERT_TRUE(CheckUntil([&] { return dump() != sink.messages.end(); }));
    EXPECT_EQ(dump()->bytes.front(), 0xF0);
    EXPECT_EQ(dump()->bytes[6], 0x10) << "a single dump";
    EXPECT_EQ(dump()->bytes.back(), 0xF7);

    // Held in a local so that the iterator found next stays valid for the checks after it.
    const auto received = rig.Synth().EngineMidi().Messages();
    auto asked = std::find_if(received.begin(), received.end(), [&](const sim::MidiPort::Logged& m) {
        return m.bytes == std::vector<uint8_t>(request, request + sizeof request);
    });
    ASSERT_NE(asked, received.end()) << "the request went through the engine's interface";
    EXPECT_GE(asked->hostTime, sent);
    EXPECT_TRUE(rig.Synth().MidiPorts().Messages().empty()) << "the MIDI ports' interface is not served";
}

TEST_F(DeviceObjectBridgeTest, UnplugDropsTheSlotAndClosesTheLinkReplugResumesIt)
{
    ASSERT_TRUE(CheckUntil([&] { return midi->UsbInterfaceOpen(Location()); }));
    // Opening alone does not start the audio; the link is ready and streaming only after this
    // call.
    link->resume(); // the host's resume
    ASSERT_TRUE(link->isReady());
    ASSERT_FALSE(link->getHardwareStatus(TalvoDeviceObject::kStatusAudio)) << "the stream runs";

    EXPECT_TRUE(rig.Unplug(rig.SynthId()));
    // Closing is not immediate: it takes further connection checks to notice that the device has
    // gone.
    ASSERT_TRUE(CheckUntil([&] { return !link->isOpened(); }));
    EXPECT_FALSE(SlotServed());

    ASSERT_NE(rig.PlugSynthesizer(1), 0u);
    // Both sides must be back, the link itself and the driver's USB interface, before the state
    // after the replug means anything.
    ASSERT_TRUE(CheckUntil([&] { return link->isOpened() && midi->UsbInterfaceOpen(Location()); }));
    EXPECT_TRUE(SlotServed());
    // No second resume() was made, so the link has carried its resumed state across the
    // unplugging.
    EXPECT_TRUE(link->isReady()) << "resumed";
    // Polled rather than checked once, because the stream may start later than the link reports
    // ready.
    EXPECT_TRUE(CheckUntil([&] { return !link->getHardwareStatus(TalvoDeviceObject::kStatusAudio); }));

    // Suspended by its owner, the link reopens after a replug without resuming.
    link->suspend();
    EXPECT_TRUE(rig.Unplug(rig.SynthId()));
    ASSERT_TRUE(CheckUntil([&] { return !link->isOpened(); }));
    ASSERT_NE(rig.PlugSynthesizer(1), 0u);
    ASSERT_TRUE(CheckUntil([&] { return link->isOpened() && midi->UsbInterfaceOpen(Location()); }));
    // The counterpart of the first replug: the device is open again, but the suspend() made before
    // unplugging still holds.
    EXPECT_FALSE(link->isReady()) << "not resumed";
}

} // namespace
