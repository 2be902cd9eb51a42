#pragma once
// A device object on the device library over a published kernel service of
// the driver's class, with the synthesizer's MIDI driver serving the
// device's location and a virtual clock that sleeping advances.
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "drivers/client/testing/ClientTestSupport.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "platform/coremidi/MidiDriver.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"

#include <memory>
#include <vector>

namespace devicelinktest {

constexpr uint32_t kLocation = 0x14200000;

// Keeps what the link delivers from the synthesizer.
class MidiSink : public CMidiQueue {
public:
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long, int cable) override
    {
        events.push_back({std::vector<uint8_t>(bytes, bytes + length), cable});
    }
    struct Event {
        std::vector<uint8_t> bytes;
        int cable;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
};

class Owner : public CHardwareInterfaceOwner {
public:
    void setReopenRequested() override { reopenRequested = true; }
    void ProcessFilteredEventsQueue(long) override {}
    bool reopenRequested = false;
};

class DeviceObjectFixture : public ServiceFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    // The link under test (a test may give a subclass).
    virtual std::unique_ptr<TalvoDeviceObject> MakeLink() { return std::make_unique<TalvoDeviceObject>(); }

    // Publishes the synthesizer's service with its state block filled and the
    // configuration status its kernel answers (by default "not configured").
    // The stub attaches a stream but moves no audio; a test that needs the
    // start refused makes the stub refuse Req_AttachClient.
    int Publish(uint32_t configStatus = uint32_t(kIOReturnInvalid));
    // Opens the link through the connection check (which starts MIDI).
    void Open(long outputs = 6, long inputs = 2);
    // Opens the link and resumes it: the audio buffers are built. The kernel
    // service stub moves no audio; tests step the IO cycles themselves
    // through the client callback.
    void OpenAndResume(long outputs = 6, long inputs = 2);

    platform::test::TempRoot mRoot;
    platform::clock::ScopedVirtual mClock{platform::clock::kNsPerSec, true};
    APIDeviceInfo mInfo{};
    TalvoDeviceInstanceInfo mRecord;
    std::unique_ptr<platform::coremidi::MidiDriver> mMidiDriver;
    std::unique_ptr<TalvoDeviceObject> mLink;
    MidiSink mSink;
    Owner mOwner;
    int mService = -1;
};

} // namespace devicelinktest
