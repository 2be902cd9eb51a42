// The device object's MIDI through the synthesizer's MIDI driver: starting
// the driver's slot, messages from another thread reaching the driver with
// the next host block, the idle service while the host does not process,
// and the synthesizer's packets decoded for the remote model.
#include "plugin/devicelink/tests/DeviceObjectFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace devicelinktest;
namespace clk = platform::clock;

constexpr int32_t FourCC(const char (&code)[5])
{
    return int32_t(uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
                   uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3])));
}

uint32_t Word(std::initializer_list<uint8_t> packet)
{
    uint32_t word = 0;
    std::memcpy(&word, std::data(packet), 4);
    return word;
}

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
        std::thread host([this] {
            std::vector<float> channel(kHostBlock);
            float* outputs[6] = {channel.data(), channel.data(), channel.data(),
                                 channel.data(), channel.data(), channel.data()};
            mLink->audioProcessing(nullptr, outputs, kHostBlock, false, false);
        });
        host.join();
    }
    std::vector<uint32_t> Sent() { return mMidiDriver->TakeEvents(kLocation); }

    static constexpr long kHostBlock = 128;
};

TEST_F(DeviceObjectMidiTest, ConnectionStartsTheDriversSlotAndAMessageFromTheMainThreadGoesWithTheNextHostBlock)
{
    // The request crosses the message port on a thread of its own: a real-time
    // bound only against a hung port (virtual time would rush the run loop).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (mMidiDriver->Requests(kLocation).empty() && std::chrono::steady_clock::now() < limit) {
        Pump();
        std::this_thread::yield();
    }
    const std::vector<int32_t> requests = mMidiDriver->Requests(kLocation);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), FourCC("st03"));
    EXPECT_FALSE(mLink->getHardwareStatus(TalvoDeviceObject::kStatusMidi));

    const uint8_t note[3] = {0x91, 60, 100};
    mLink->SendMidiEvent(note, 3, 0, 2);
    EXPECT_TRUE(Sent().empty());
    HostBlock();
    EXPECT_EQ(Sent(), std::vector<uint32_t>{Word({0x29, 0x91, 60, 100})});

    // A 40-byte SysEx takes the slow queue; one block sends a 64-byte budget.
    std::vector<uint8_t> sysEx(40, 0x22);
    sysEx.front() = 0xF0;
    sysEx.back() = 0xF7;
    mLink->SendMidiEvent(sysEx.data(), sysEx.size(), 0, 2);
    HostBlock();
    const std::vector<uint32_t> first = Sent();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front() & 0xFF, 0x34u);
    HostBlock();
    EXPECT_EQ(first.size() + Sent().size(), 14u);
}

TEST_F(DeviceObjectMidiTest, IdleServiceSendsActiveSensingAndQueuedMessagesWhileTheHostIsQuiet)
{
    const uint8_t controller[3] = {0xB0, 7, 100};
    mLink->SendMidiEvent(controller, 3, 0, 2);
    clk::Advance(50 * clk::kNsPerMs);
    mLink->isConnected(&mRecord); // active sensing went out 50 ms ago, at the opening check
    EXPECT_EQ(Sent(), std::vector<uint32_t>{Word({0x2B, 0xB0, 7, 100})});

    clk::Advance(100 * clk::kNsPerMs);
    mLink->isConnected(&mRecord);
    EXPECT_TRUE(Sent().empty());
    clk::Advance(250 * clk::kNsPerMs);
    mLink->isConnected(&mRecord);
    EXPECT_EQ(Sent(), std::vector<uint32_t>{Word({0x2F, 0xFE, 0, 0})});

    // A host block takes MIDI back: no active sensing while the host runs.
    HostBlock();
    clk::Advance(20 * clk::kNsPerMs);
    mLink->isConnected(&mRecord);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(DeviceObjectMidiTest, PacketsFromTheSynthesizerReachTheDefaultQueueAtTheNextConnectionCheck)
{
    const uint32_t packets[] = {Word({0x34, 0xF0, 0x00, 0x21}), Word({0x09, 0x90, 0x3C, 0x00}),
                                Word({0x36, 0x5A, 0xF7, 0x00})};
    for (uint32_t packet : packets)
        ASSERT_TRUE(mMidiDriver->SendEvent(kLocation, packet));
    EXPECT_TRUE(mSink.events.empty());
    mLink->isConnected(&mRecord);
    const std::vector<MidiSink::Event> expected = {{{0x90, 0x3C, 0x00}, 0}, {{0xF0, 0x00, 0x21, 0x5A, 0xF7}, 3}};
    EXPECT_EQ(mSink.events, expected);
}

TEST_F(DeviceObjectMidiTest, AnalogOutSettingsGoOutAtTheNextHostBlockForEveryChangedPart)
{
    mLink->updateLatencies(5); // marks all parts
    mLink->setPartFlag(1, true);
    std::vector<uint32_t> sent;
    for (int block = 0; block < 20; ++block) {
        HostBlock();
        for (uint32_t word : Sent())
            sent.push_back(word);
    }
    // Sixteen 11-byte messages of four packets each, part by part.
    ASSERT_EQ(sent.size(), 16u * 4);
    for (uint8_t part = 0; part < 16; ++part) {
        const uint32_t* packets = &sent[part * 4];
        EXPECT_EQ(packets[2], Word({0x24, 0x6F, part, 0x7F})) << int(part);
        EXPECT_EQ(packets[3], Word({0x26, uint8_t(part == 1 ? 5 : 0), 0xF7, 0})) << int(part);
    }
    HostBlock();
    EXPECT_TRUE(Sent().empty()); // sent once
}

TEST_F(DeviceObjectMidiTest, AStreamThatDoesNotStartStopsMidiSendingAndIsReported)
{
    mLink->resume(); // the stub's service is not configured: the start answers its status
    EXPECT_TRUE(mLink->getHardwareStatus(TalvoDeviceObject::kStatusAudio));
    const uint8_t note[3] = {0x90, 60, 100};
    mLink->SendMidiEvent(note, 3, 0, 2);
    HostBlock();
    HostBlock();
    EXPECT_TRUE(Sent().empty());
    EXPECT_GT(mLink->getMidiQueueLoad(), 0);
}

} // namespace
