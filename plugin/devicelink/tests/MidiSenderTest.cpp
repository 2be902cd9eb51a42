// Pacing packets into the MIDI driver: the budget per step, a driver that is
// behind, a refused write, the held-back slow queue while initialising, a
// SysEx on the normal cable that is not cut, and the owner's filtered events.
#include "plugin/devicelink/MidiSender.h"
#include "plugin/devicelink/UsbMidiPacketizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class Driver : public CMidiDriverOutput {
public:
    void getMIDIBufferStatus(unsigned long& usedOut, unsigned long& freeOut) override
    {
        usedOut = used;
        freeOut = free;
    }
    bool WriteMIDI(unsigned char* bytes, unsigned long length) override
    {
        if (refuse || ++writes == refuseWrite)
            return false;
        received.insert(received.end(), bytes, bytes + length);
        return true;
    }
    unsigned long used = 0;
    unsigned long free = 4096;
    bool refuse = false;
    int writes = 0;
    int refuseWrite = 0; // the number of the one write refused (0: none)
    Bytes received;
};

class Owner : public CHardwareInterfaceOwner {
public:
    void setReopenRequested() override {}
    void ProcessFilteredEventsQueue(long budget) override { budgets.push_back(budget); }
    std::vector<long> budgets;
};

class MidiSenderTest : public ::testing::Test {
protected:
    void Queue(size_t sysExSize, bool initializing = false)
    {
        Bytes bytes(sysExSize, 0x11);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        ASSERT_EQ(CUsbMidiPacketizer::Write(bytes.data(), bytes.size(), 2, initializing, *mFast, *mSlow),
                  CUsbMidiPacketizer::Result::Queued);
    }
    void QueueNote()
    {
        const uint8_t note[3] = {0x90, 0x40, 0x7F};
        EXPECT_EQ(CUsbMidiPacketizer::Write(note, 3, 2, false, *mFast, *mSlow), CUsbMidiPacketizer::Result::Queued);
    }
    long Send(long budget) { return CMidiSender::Send(budget, *mFast, *mSlow, mState, mDriver, &mOwner); }

    std::unique_ptr<CMidiPacketRing> mFast = std::make_unique<CMidiPacketRing>();
    std::unique_ptr<CMidiPacketRing> mSlow = std::make_unique<CMidiPacketRing>();
    CMidiSender::State mState{false, 0};
    Driver mDriver;
    Owner mOwner;
};

TEST_F(MidiSenderTest, BudgetFollowsTheHostBlockOrTheIdleService)
{
    struct Case {
        bool idle;
        long hostBlock;
        long budget;
    } cases[] = {{false, 128, 64}, {false, 255, 64}, {false, 1024, 256}, {false, 2048, 512}, {true, 128, 512}};
    for (const Case& c : cases)
        EXPECT_EQ(CMidiSender::Budget(c.idle, 32, c.hostBlock), c.budget) << c.hostBlock;
}

TEST_F(MidiSenderTest, FastBufferGoesFirstAndTheSlowQueueFillsTheRestOfTheBudget)
{
    Queue(300); // slow queue, 100 packets
    QueueNote(); // fast buffer on the time-stamped cable
    EXPECT_EQ(Send(64), 64);
    ASSERT_EQ(mDriver.received.size(), 64u);
    EXPECT_EQ(mDriver.received[0], 0x59);
    EXPECT_EQ(mDriver.received[4], 0x34);
    EXPECT_EQ(mSlow->Waiting(), 400u - 60);
    EXPECT_TRUE(mOwner.budgets.empty()); // the slow queue still holds data
}

TEST_F(MidiSenderTest, ABehindOrRefusingDriverKeepsEverythingQueued)
{
    Queue(300);
    mDriver.used = 40; // budget 64 - 40 leaves less than what waits in the driver
    EXPECT_EQ(Send(64), 0);
    mDriver.used = 20; // 44 left
    EXPECT_EQ(Send(64), 44);
    mDriver.used = 0;
    mDriver.refuse = true;
    const size_t waiting = mSlow->Waiting();
    EXPECT_EQ(Send(64), 0);
    EXPECT_EQ(mSlow->Waiting(), waiting);
}

TEST_F(MidiSenderTest, SlowQueueWaitsUntilTheFastBufferPassedTheInitMark)
{
    Queue(30, true); // fast, 10 packets
    mState = {true, mFast->WritePosition()};
    ASSERT_EQ(CUsbMidiPacketizer::Write(Bytes(20, 0xF0).data(), 20, 2, false, *mFast, *mSlow),
              CUsbMidiPacketizer::Result::Queued);
    EXPECT_EQ(Send(32), 32); // eight packets; the mark is not reached
    EXPECT_TRUE(mState.initializing);
    EXPECT_EQ(mSlow->Waiting(), 28u);
    EXPECT_EQ(Send(32), 8); // the rest of the fast buffer; the mark is passed, the slow queue still held
    EXPECT_FALSE(mState.initializing);
    EXPECT_EQ(mSlow->Waiting(), 28u);
    EXPECT_EQ(Send(32), 28);
}

TEST_F(MidiSenderTest, ASysExOnTheNormalCableIsNotCutAtTheEndOfAStep)
{
    const uint8_t controller[3] = {0xB0, 1, 2};
    Queue(40); // slow, bulk cable (14 packets)
    EXPECT_EQ(CUsbMidiPacketizer::Write(controller, 3, 2, false, *mFast, *mSlow), CUsbMidiPacketizer::Result::Queued);
    Queue(10); // slow, normal cable: 0x24 0x24 0x24 0x25
    ASSERT_EQ(mSlow->Waiting(), (14u + 1 + 4) * 4);
    EXPECT_EQ(Send(64), 60); // the bulk SysEx and the controller; the normal-cable SysEx waits whole
    EXPECT_EQ(mDriver.received[56], 0x2B);
    EXPECT_EQ(Send(64), 16);
}

TEST_F(MidiSenderTest, OwnerSendsFilteredEventsInTheRestOfTheBudgetWhenTheDriverHasRoom)
{
    QueueNote();
    EXPECT_EQ(Send(64), 4);
    ASSERT_EQ(mOwner.budgets.size(), 1u);
    EXPECT_EQ(mOwner.budgets[0], 60);
    mDriver.free = 100; // 2 x 60 does not fit
    Send(64);
    EXPECT_EQ(mOwner.budgets.size(), 1u);
}

} // namespace

// A SysEx of the normal cable in the fast buffer across the ring's end, a
// controller of that cable in the slow queue, and a driver that refuses the
// second piece of the SysEx: the step sends nothing more (it sent the slow
// queue's controller into the SysEx); the next sends the SysEx's rest first.
TEST_F(MidiSenderTest, AStepThatStoppedInsideAMessageSendsNothingMore)
{
    const size_t filler = CMidiPacketRing::kCapacity / 4 - 2;
    ASSERT_TRUE(mFast->Append(Bytes(filler * 4, 0).data(), filler));
    mFast->Consume(filler * 4); // two packets before the ring's end
    Queue(11); // the fast buffer, normal cable: 0x24 0x24 0x24 0x26
    Queue(20); // the slow queue, bulk cable
    const uint8_t controller[3] = {0xB0, 1, 2};
    // The slow queue, normal cable.
    EXPECT_EQ(CUsbMidiPacketizer::Write(controller, 3, 2, false, *mFast, *mSlow), CUsbMidiPacketizer::Result::Queued);
    mDriver.refuseWrite = 2;
    EXPECT_EQ(Send(64), 8);
    EXPECT_EQ(Send(64), 8 + 28 + 4);
    ASSERT_EQ(mDriver.received.size(), 48u);
    for (size_t packet = 0; packet < 4; ++packet)
        EXPECT_EQ(mDriver.received[packet * 4], packet < 3 ? 0x24 : 0x26) << packet;
    EXPECT_EQ(mDriver.received[44], 0x2B) << "the controller after the SysEx";
}
