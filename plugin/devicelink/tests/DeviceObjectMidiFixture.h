#pragma once
// The device object's MIDI tests' fixtures: the link opened over the
// synthesizer's MIDI driver, host blocks on a thread of their own, the
// link with the seams of its MIDI path, and the packets the driver got
// read back as messages.
#include "plugin/devicelink/tests/DeviceObjectFixture.h"
#include "plugin/devicelink/testing/SeamedLink.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace devicelinktest {

inline constexpr int32_t FourCC(const char (&code)[5])
{
    return int32_t(uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
                   uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3])));
}

inline uint32_t Word(std::initializer_list<uint8_t> packet)
{
    uint32_t word = 0;
    std::memcpy(&word, std::data(packet), 4);
    return word;
}

// The device library attaches to the stream's buffers on a thread of its
// own after the first start that follows an open, and writes its record of
// the device's settings there under a lock its readers do not take (its
// rate, which the link's resume reads): a test that resumes or rebuilds
// the link again waits for that attach (its log line), and so reads after
// it.
class LibraryAttaches {
public:
    size_t Attaches() const { return mLog.Count("ThreadRun, attach with framesize"); }
    // Until the library attached once more than `before`.
    void WaitForAttach(size_t before) const
    {
        while (Attaches() <= before)
            std::this_thread::yield();
    }

private:
    platform::log::Capture mLog;
};

class DeviceObjectMidiTest : public DeviceObjectFixture {
protected:
    void SetUp() override
    {
        DeviceObjectFixture::SetUp();
        ASSERT_TRUE(mMidiDriver->AddDevice(kLocation));
        Publish();
        mLink->setBlockSize(kHostBlock);
        Open();
        mLink->setInitMark(); // nothing to initialise: bulk is sent from the start
        Sent();               // the idle service's first active sensing
    }
    // One host block on a host thread of its own.
    void HostBlock()
    {
        std::thread host([this] { ProcessBlock(); });
        host.join();
    }
    void ProcessBlock()
    {
        std::vector<float> channel(kHostBlock);
        float* outputs[6] = {channel.data(), channel.data(), channel.data(),
                             channel.data(), channel.data(), channel.data()};
        mLink->audioProcessing(nullptr, outputs, kHostBlock, false, false);
    }
    std::vector<uint32_t> Sent() { return mMidiDriver->TakeEvents(kLocation); }
    // The host resumes the link opened (and not resumed) by the fixture:
    // its buffers are built and the library attaches.
    void ResumeAfterOpen()
    {
        const size_t attaches = mLibrary.Attaches();
        mLink->resume();
        mLibrary.WaitForAttach(attaches);
    }

    LibraryAttaches mLibrary;

    static constexpr long kHostBlock = 128;
};

// The link with the seams of its MIDI path.
class DeviceObjectDeferredMidiTest : public DeviceObjectMidiTest {
public:
    SeamedLink& Link() { return static_cast<SeamedLink&>(*mLink); }

protected:
    std::unique_ptr<TalvoDeviceObject> MakeLink() override { return std::make_unique<SeamedLink>(); }
    void CloseAndOpenBesideASenderInsideItsAppend(bool closeLetsItGo);
};

// Stops the first writer through the seam until the test lets it go on.
struct StoppedWriter {
    std::atomic<bool> armed{true};
    std::atomic<bool> inside{false};
    std::atomic<bool> goOn{false};
    static void Seam(void* context)
    {
        auto& self = *static_cast<StoppedWriter*>(context);
        if (!self.armed.exchange(false))
            return;
        self.inside = true;
        while (!self.goOn)
            std::this_thread::yield();
    }
    // The packet ring's seam: stops there at the step `at`, once armed.
    CMidiPacketRing::Step at = CMidiPacketRing::Step::Appending;
    static void RingSeam(void* context, CMidiPacketRing::Step step)
    {
        if (step == static_cast<StoppedWriter*>(context)->at)
            Seam(context);
    }
};

// The SysEx messages in the packets the driver got: of any cable, other
// packets passed over; or of `cable` only, where a packet of another kind
// ends the list with an empty message.
inline std::vector<std::vector<uint8_t>> SysExMessages(const std::vector<uint32_t>& words, int cable = -1)
{
    std::vector<std::vector<uint8_t>> messages;
    std::vector<uint8_t> message;
    for (uint32_t word : words) {
        uint8_t packet[4];
        std::memcpy(packet, &word, 4);
        const int index = packet[0] & 0x0F;
        const bool sysEx = index >= 4 && index <= 7 && (cable < 0 || packet[0] >> 4 == cable);
        if (!sysEx && cable >= 0) {
            messages.emplace_back();
            break;
        }
        if (!sysEx)
            continue;
        message.insert(message.end(), packet + 1, packet + (index == 4 ? 4 : index - 3));
        if (index != 4)
            messages.push_back(std::exchange(message, {}));
    }
    return messages;
}

inline std::vector<uint8_t> SysExOf(size_t size, uint8_t fill)
{
    std::vector<uint8_t> bytes(size, fill);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

// The close's switch out of plug-in mode: a single dump and a parameter
// behind it, sent from the main thread (deferred), then flushed. The host
// plays blocks of 2048 frames (a budget of 512 bytes per step): the flush
// resumes the link, and the stub's stream does not start, which leaves the
// idle service's budget at nothing.
class DeviceObjectFlushTest : public DeviceObjectDeferredMidiTest {
protected:
    static constexpr long kFlushHostBlock = 2048;
    static constexpr size_t kBudget = kFlushHostBlock / 4;
    void SetUp() override
    {
        DeviceObjectDeferredMidiTest::SetUp();
        HostBlock(); // the host plays; the link's initialisation ends
        mLink->setBlockSize(kFlushHostBlock);
    }
    void SendTheSwitch()
    {
        mLink->SendMidiEvent(mDump.data(), mDump.size(), 0, 2);
        mLink->SendMidiEvent(mParameter.data(), mParameter.size(), 0, 2);
    }
    const std::vector<uint8_t> mDump = SysExOf(524, 0x11);
    const std::vector<uint8_t> mParameter = SysExOf(11, 0x22);
};

} // namespace devicelinktest
