// The device link's flush, clear and close beside the remote model's
// controller filter while other threads send: every message reaches the
// driver whole, once and in its sender's order; a flush waits for what was
// sent before it and for nothing sent after it; nothing sent before a close
// goes out after it; nothing is freed under a holder of the MIDI role.
#include "plugin/devicelink/tests/DeviceObjectMidiFixture.h"
#include "device/sysex/SysExHeader.h"
#include "platform/system/Log.h"
#include "platform/system/testing/GeneratedSequences.h"
#include "plugin/remote/ControllerFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace devicelinktest;
namespace clk = platform::clock;
using Bytes = std::vector<uint8_t>;

// The remote model's side of the link: the real controller filter, given
// the host's values as the model gives it those of the host's audio thread,
// its packets written straight into the link's driver as the model writes
// them (the model's walk of the filter, with its tick of 1/60 s).
class FilterOwner final : public CHardwareInterfaceOwner {
public:
    explicit FilterOwner(TalvoDeviceObject& link) : mWriter(link, refuse) {}
    void setReopenRequested() override {}
    void ProcessFilteredEventsQueue(long budget) override { mFilter->emit(budget, Tick(), mWriter); }
    uint32_t FilteredEventsMark() override { return mFilter->mark(); }
    long ReleaseFilteredEvents(long budget, uint32_t mark) override
    {
        mFilter->release(budget, Tick(), mWriter);
        return mFilter->heldUpTo(mark);
    }
    // The host's value, on the one thread that gives them.
    void HostValue(const Bytes& message)
    {
        ASSERT_EQ(mFilter->take(message.data(), message.size(), 2), CControllerFilter::Result::kTaken);
    }
    std::atomic<bool> refuse{false}; // the driver refuses the filter's packets

private:
    static uint64_t Tick() { return clk::Now() / (clk::kNsPerSec / 60); }
    class Writer : public CControllerFilter::Writer {
    public:
        Writer(TalvoDeviceObject& link, std::atomic<bool>& refuse) : mLink(link), mRefuse(refuse) {}
        bool writePackets(unsigned char* bytes, unsigned long count) override
        {
            return !mRefuse && mLink.tc_midiSend(bytes, count);
        }

    private:
        TalvoDeviceObject& mLink;
        std::atomic<bool>& mRefuse;
    };
    std::unique_ptr<CControllerFilter> mFilter = std::make_unique<CControllerFilter>();
    Writer mWriter;
};

Bytes Controller(int channel, int number, int value)
{
    return {uint8_t(0xB0 | channel), uint8_t(number), uint8_t(value)};
}

// A parameter of page A as the host's MIDI carries it (11 bytes).
Bytes PageA(int part, int number, int value)
{
    const unsigned char* h = talvo::sysex::kHeader;
    return {h[0], h[1], h[2], h[3], h[4], talvo::sysex::kDeviceId, 0x6E, uint8_t(part), uint8_t(number),
            uint8_t(value), talvo::sysex::kEnd};
}

// The flush's fixture (a budget of 512 bytes per step) with the filter as
// the link's owner.
class DeviceObjectCloseTest : public DeviceObjectFlushTest {
protected:
    void SetUp() override
    {
        DeviceObjectFlushTest::SetUp();
        mFilter = std::make_unique<FilterOwner>(*mLink);
        mLink->setOwner(mFilter.get());
    }
    // What the driver got so far, kept.
    void Take()
    {
        const std::vector<uint32_t> words = Sent();
        mTaken.insert(mTaken.end(), words.begin(), words.end());
    }
    std::unique_ptr<FilterOwner> mFilter;
    std::vector<uint32_t> mTaken;
};

// The close's clear makes the link initialise: everything goes through the
// fast buffer. A dump waits, the filter holds a page A value, and while the
// flush pauses another thread sends a second dump, which the next step
// packs behind the marks and cuts at its budget: the filter's packets go
// to the driver only once that dump is whole there (they went between its
// first packets and its end, on the same cable: the synthesizer got one
// broken SysEx instead of the dump and the value).
TEST_F(DeviceObjectCloseTest, TheFiltersValuesGoBetweenWholeMessagesNotIntoOneTheFlushCut)
{
    const Bytes first = SysExOf(524, 0x11), second = SysExOf(524, 0x22), value = PageA(3, 40, 61);
    mLink->clearMIDIQueue();
    mFilter->HostValue(value);
    mLink->SendMidiEvent(first.data(), first.size(), 0, 2);
    bool sentSecond = false;
    Link().whilePausing = [&] {
        Take();
        if (!std::exchange(sentSecond, true))
            std::thread([&] { mLink->SendMidiEvent(second.data(), second.size(), 0, 2); }).join();
    };
    mLink->flushMIDIQueue();
    Take();
    EXPECT_EQ(SysExMessages(mTaken, kMidiCableNormal), (std::vector<Bytes>{first, second, value}));
}

// A host still playing a controller lane beside the close's flush (a new
// value at every pause; the close's clear makes the link initialise, which
// gives the filter no budget but the flush's): the flush waits until the
// lane's value from before it went out (or a newer value of the lane did),
// not for the values after it (it ran its hundred steps, a second on the
// host's main thread, three at each close).
TEST_F(DeviceObjectCloseTest, AFlushBesideAHostPlayingAControllerLaneWaitsOnlyForWhatWasSentBeforeIt)
{
    mLink->clearMIDIQueue();
    SendTheSwitch(); // two steps' worth
    mFilter->HostValue(Controller(0, 74, 20));
    int pauses = 0, lane = 21;
    Link().whilePausing = [&] {
        ++pauses;
        Take();
        mFilter->HostValue(Controller(0, 74, lane++));
    };
    mLink->flushMIDIQueue();
    Take();
    EXPECT_EQ(pauses, 1) << "one pause for the switch's second step";
    EXPECT_EQ(SysExMessages(mTaken), (std::vector<Bytes>{mDump, mParameter}));
    EXPECT_NE(std::find(mTaken.begin(), mTaken.end(), Word({0x2B, 0xB0, 74, 21})), mTaken.end())
        << "the lane's newest value went out for the one from before the flush";
}

// A value from before the flush that the driver does not take: the flush
// ends after its steps and says what the filter still holds (it said
// nothing of it).
TEST_F(DeviceObjectCloseTest, AFlushThatCannotSendTheFiltersValuesSaysHowManyItLeft)
{
    mFilter->HostValue(Controller(0, 74, 20));
    mFilter->HostValue(PageA(2, 40, 33));
    mFilter->refuse = true;
    platform::log::Capture log;
    mLink->flushMIDIQueue();
    EXPECT_TRUE(log.Contains("flushMIDIQueue: 2 controller values sent before it, held back by the controller "
                             "filter, not sent"))
        << log.Text();
}

// A note and four parameters of the normal cable in the fast buffer, a
// step of 64 bytes: it ends inside the fourth parameter.
class DeviceObjectCutMessageTest : public DeviceObjectMidiTest {
protected:
    void SetUp() override
    {
        DeviceObjectMidiTest::SetUp();
        for (uint8_t n = 0; n < 4; ++n)
            mParameters.push_back(PageA(1, 40 + n, 10 + n));
    }
    void SendAndCutTheFourth()
    {
        const uint8_t note[3] = {0x91, 60, 100};
        std::thread host([&] {
            ProcessBlock(); // the MIDI-processing thread
            mLink->SendMidiEvent(note, 3, 0, 5);
            for (const Bytes& parameter : mParameters)
                mLink->SendMidiEvent(parameter.data(), parameter.size(), 0, 2);
            ProcessBlock(); // the note, three parameters and three packets of the fourth
        });
        host.join();
    }
    std::vector<Bytes> mParameters;
};

// The clear right after that step keeps the fourth parameter's rest (ahead
// of what the link sends next) and leaves the driver's ring alone while a
// SysEx waits there: the synthesizer gets the parameter whole and then the
// switch sent after the clear (the rest was dropped: the fourth
// parameter's start took the switch into it, one broken SysEx).
TEST_F(DeviceObjectCutMessageTest, TheClearKeepsTheRestOfAMessageTheDriverBegan)
{
    const Bytes theSwitch = PageA(0, 100, 1);
    for (const bool driverTookThem : {true, false}) {
        SCOPED_TRACE(driverTookThem ? "the driver took the first packets" : "they wait in the driver's ring");
        SendAndCutTheFourth();
        std::vector<uint32_t> taken;
        if (driverTookThem)
            taken = Sent();
        mLink->clearMIDIQueue();
        const std::vector<uint32_t> kept = Sent(); // the driver takes what its ring kept
        taken.insert(taken.end(), kept.begin(), kept.end());
        mLink->SendMidiEvent(theSwitch.data(), theSwitch.size(), 0, 2);
        HostBlock();
        HostBlock();
        const std::vector<uint32_t> rest = Sent();
        taken.insert(taken.end(), rest.begin(), rest.end());
        std::vector<Bytes> expected = mParameters;
        expected.push_back(theSwitch);
        EXPECT_EQ(SysExMessages(taken), expected);
        mLink->setInitMark();
        HostBlock();
    }
}

// The close right after that step: the stop of MIDI hands the driver the
// fourth parameter's rest first (the synthesizer kept its start open).
TEST_F(DeviceObjectCutMessageTest, TheCloseSendsTheRestOfAMessageTheDriverBegan)
{
    SendAndCutTheFourth();
    mLink->closeDevice();
    EXPECT_EQ(SysExMessages(Sent()), mParameters);
}

// Another thread holds the MIDI role across the close and the next open:
// the stop and the open's reset give up. A note the main thread sent before
// the close (which the close reports as not sent) is dropped before MIDI
// runs again, and one sent after the open goes out (the first went out
// after the reopen, once the role was free).
TEST_F(DeviceObjectDeferredMidiTest, WhatACloseLeftIsNotSentAfterAnOpenThatFoundTheMidiRoleTaken)
{
    const uint8_t before[3] = {0x90, 60, 100}, after[3] = {0x90, 62, 100};
    mLink->SendMidiEvent(before, 3, 0, 2);
    RoleHolder holder(Link());
    ASSERT_TRUE(holder.held);
    platform::log::Capture log;
    mLink->closeDevice();
    EXPECT_TRUE(log.Contains("closeDevice: 0 bytes of packets and 3 bytes of messages")) << log.Text();
    ASSERT_TRUE(mLink->isConnected(&mRecord)); // MIDI does not start while the role stays taken
    mLink->SendMidiEvent(after, 3, 0, 2);
    holder.Release();
    mLink->isConnected(&mRecord); // MIDI starts; the idle service sends
    HostBlock();
    std::vector<uint32_t> sent = Sent();
    std::erase(sent, Word({0x2F, 0xFE, 0, 0}));
    EXPECT_EQ(sent, std::vector<uint32_t>{Word({0x29, 0x90, 62, 100})});
}

// Three flushes (the close's) on a driver that takes nothing (the device
// gone, not yet noticed): the first waits its steps, the others give up
// once a step hands the driver nothing (each waited its second: three on
// the host's main thread). A driver that takes again is waited for again.
TEST_F(DeviceObjectFlushTest, FlushesOnADriverThatTakesNothingWaitTheirStepsOnce)
{
    SendTheSwitch();
    int pauses = 0;
    Link().whilePausing = [&] { ++pauses; };
    platform::log::Capture log;
    for (int flush = 0; flush < 3; ++flush)
        mLink->flushMIDIQueue();
    EXPECT_EQ(pauses, 99);
    EXPECT_TRUE(log.Contains("flushMIDIQueue: the MIDI driver took nothing for 990 ms")) << log.Text();
    std::vector<uint32_t> taken = Sent();
    Link().whilePausing = [&] {
        const std::vector<uint32_t> words = Sent();
        taken.insert(taken.end(), words.begin(), words.end());
    };
    mLink->flushMIDIQueue();
    const std::vector<uint32_t> words = Sent();
    taken.insert(taken.end(), words.begin(), words.end());
    EXPECT_EQ(SysExMessages(taken), (std::vector<Bytes>{mDump, mParameter}));
}

// Another thread holds the MIDI role across the close and the object's
// end: the destructor waits for it before anything is freed (it waited a
// second and freed the buffers and the object under the holder, which then
// wrote into freed memory).
TEST_F(DeviceObjectDeferredMidiTest, TheObjectIsNotFreedUnderAHolderOfTheMidiRole)
{
    RoleHolder holder(Link());
    ASSERT_TRUE(holder.held);
    mLink->closeDevice(); // the stop gives up and keeps the connection
    mLink->terminate();
    std::atomic<bool> gone{false};
    std::thread end([&, link = mLink.release()] {
        delete link;
        gone = true;
    });
    // Each try for the role moves the virtual clock: the holder lets go
    // two seconds into the wait, or once the object is gone.
    const uint64_t start = clk::Now();
    while (!gone && clk::Now() - start < 2 * clk::kNsPerSec)
        std::this_thread::yield();
    EXPECT_FALSE(gone) << "freed under the holder";
    holder.Release();
    end.join();
    mLink = MakeLink();
}

// ---- generated: flushes, clears and closes beside threads that send

// A writer's message: its number in bytes 3 and 4, a length of 6 to 45
// bytes (the short ones through the fast buffer, the long ones through the
// slow queue on the bulk cable).
Bytes WriterMessage(int writer, int n)
{
    Bytes bytes(size_t(6 + (n * 7 + writer * 13) % 40), uint8_t((writer * 16 + n) & 0x7F));
    bytes[0] = 0xF0;
    bytes[1] = 0x7D;
    bytes[2] = uint8_t(writer);
    bytes[3] = uint8_t(n & 0x7F);
    bytes[4] = uint8_t(n >> 7);
    bytes.back() = 0xF7;
    return bytes;
}

// The driver's packets read back per cable as the synthesizer reads them:
// a SysEx begun on a cable ends before the next begins there. Answers the
// messages in arrival order with their place among the packets, or the
// first fault.
struct Arrival {
    Bytes bytes;
    size_t at; // the packet that ended it
};
std::string ReadBack(const std::vector<uint32_t>& words, std::vector<Arrival>& out)
{
    std::array<Bytes, 16> open;
    for (size_t at = 0; at < words.size(); ++at) {
        uint8_t packet[4];
        std::memcpy(packet, &words[at], 4);
        const int cable = packet[0] >> 4, index = packet[0] & 0x0F;
        if (index >= 4 && index <= 7) {
            const bool begins = packet[1] == 0xF0;
            if (begins == !open[cable].empty())
                return "packet " + std::to_string(at) + " on cable " + std::to_string(cable) +
                       (begins ? " begins a SysEx inside another" : " continues no SysEx");
            open[cable].insert(open[cable].end(), packet + 1, packet + (index == 4 ? 4 : index - 3));
            if (index != 4)
                out.push_back({std::exchange(open[cable], {}), at});
        } else if (index == 0x0B || index == 0x0A) {
            out.push_back({Bytes(packet + 1, packet + 4), at});
        }
    }
    return "";
}

class GeneratedCloseTest : public DeviceObjectCloseTest {
protected:
    static constexpr int kWriters = 2;
    static constexpr int kMessages = 60;
    static constexpr int kLaneValues = 40;
    static constexpr long kGeneratedHostBlock = 256;

    void SetUp() override
    {
        DeviceObjectCloseTest::SetUp();
        mLink->setBlockSize(kGeneratedHostBlock); // a budget of 64 bytes: steps end inside messages
        ResumeAfterOpen(); // the link runs (its stream cannot start here): the flushes do not resume it
        mLink->setInitMark();
        Link().whilePausing = [this] { Take(); };
    }
    // The host's thread: the blocks the main thread allows, each with a new
    // value of one of two controller lanes or of a page A lane, until
    // `mStop`. Nothing holds them: they run across every close, open,
    // block-size and rate change.
    void Host()
    {
        int block = 0;
        while (!mStop) {
            if (block >= mAllowed) {
                std::this_thread::yield();
                continue;
            }
            const int value = block / 3;
            if (value < kLaneValues) {
                if (block % 3 < 2)
                    mFilter->HostValue(Controller(block % 3, 74, value));
                else
                    mFilter->HostValue(PageA(3, 40, value));
            }
            ProcessBlock();
            mBlocks = ++block;
        }
    }
    // The library's IO thread: a cycle of silence from the synthesizer for
    // each host block, until `mStop` (the stub's stream does not run: the
    // test calls the link's IO callback as the library does).
    void IO()
    {
        std::vector<int> in(kHostBlock * 6), out(kHostBlock * 2);
        unsigned long sampleTime = 0;
        for (int cycles = 0; !mStop;) {
            if (cycles >= mBlocks) {
                std::this_thread::yield();
                continue;
            }
            mLink->usbIOProc(kHostBlock, 6, in.size() * 4, in.data(), 2, out.size() * 4, out.data(), sampleTime);
            sampleTime += kHostBlock;
            ++cycles;
        }
    }
    // The model's close and the next connection check's open, the host's
    // blocks going on (the open rebuilds the audio buffers under them);
    // `sentBefore`: each writer's count as the close began.
    void CloseAndOpen()
    {
        mLink->clearMIDIQueue();
        mLink->flushMIDIQueue();
        mLink->flushMIDIQueue();
        mLink->closeDevice();
        Take();
        mCloses.push_back({mTaken.size(), {}});
        for (int w = 0; w < kWriters; ++w)
            mCloses.back().sentBefore[w] = mSentBefore[w];
        const size_t attaches = mLibrary.Attaches();
        ASSERT_TRUE(mLink->isConnected(&mRecord));
        mLibrary.WaitForAttach(attaches);
        mLink->setInitMark();
    }
    void RunSequence(uint64_t seed);
    void CheckSequence();

    struct Close {
        size_t at;                          // packets the driver got before it ended
        std::array<int, kWriters> sentBefore; // each writer's count as the close began
    };
    std::atomic<bool> mStop{false};
    std::atomic<int> mBlocks{0}, mAllowed{0};
    // Each writer's count of messages it began to hand over, and handed over.
    std::array<std::atomic<int>, kWriters> mSending{}, mSent{};
    std::array<int, kWriters> mSentBefore{};
    std::array<int, kWriters> mSentAfterLastDrop{}; // messages begun as the last clear or close ended
    std::vector<Close> mCloses;
};

void GeneratedCloseTest::RunSequence(uint64_t seed)
{
    mStop = false;
    mBlocks = 0;
    mAllowed = 0;
    for (int w = 0; w < kWriters; ++w)
        mSending[w] = mSent[w] = mSentBefore[w] = mSentAfterLastDrop[w] = 0;
    mCloses.clear();
    mTaken.clear();
    platform::test::SeededRandom random(seed);
    std::thread host([this] { Host(); });
    std::thread io([this] { IO(); });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([this, w] {
            // One message every two host blocks, along the lanes.
            for (int n = 0; n < kMessages; ++n) {
                while (mBlocks < 2 * n && !mStop)
                    std::this_thread::yield();
                const Bytes bytes = WriterMessage(w, n);
                mSending[w] = n + 1;
                mLink->SendMidiEvent(bytes.data(), bytes.size(), 0, 2);
                mSent[w] = n + 1;
            }
        });
    // Until the writers and the lanes are done: a few host blocks beside
    // each flush, close's clear and flush, close, new host or IO block size
    // or new host rate (clears and closes while the writers write).
    while (mBlocks < 3 * kLaneValues || mSent[0] < kMessages || mSent[1] < kMessages) {
        while (mBlocks < mAllowed)
            std::this_thread::yield();
        for (int w = 0; w < kWriters; ++w)
            mSentBefore[w] = mSent[w];
        mAllowed += 1 + random.below(4);
        const bool writing = mSent[0] < kMessages || mSent[1] < kMessages;
        const int choice = random.below(12);
        const int kind = !writing || choice < 6 ? 0 : choice < 8 ? 1 : choice < 9 ? 2 : choice < 10 ? 3 : choice < 11 ? 4 : 5;
        if (random.below(2) == 0)
            Take(); // the driver took what it got so far (or lags, and the steps' budgets shrink)
        switch (kind) {
        case 0:
            mLink->flushMIDIQueue();
            break;
        case 1: // the close's clear and flush: the deferred messages stay for the flush
            mLink->clearMIDIQueue();
            mLink->flushMIDIQueue();
            mLink->setInitMark();
            break;
        case 2:
            CloseAndOpen();
            break;
        case 3: // the host's block size (the steps' budgets with it): the buffers are rebuilt
            mLink->setBlockSize(kGeneratedHostBlock << random.below(2));
            break;
        case 4:
            mLink->setUSBBlockSize(64 << random.below(3));
            break;
        default: {
            const float rates[] = {44100.0f, 48000.0f, 96000.0f};
            mLink->setSampleRate(rates[random.below(3)]);
            break;
        }
        }
        if (kind == 1 || kind == 2)
            for (int w = 0; w < kWriters; ++w)
                mSentAfterLastDrop[w] = mSending[w];
        Take();
    }
    for (std::thread& writer : writers)
        writer.join();
    mAllowed = INT_MAX;
    mStop = true;
    host.join();
    io.join();
    for (int flush = 0; flush < 10 && mLink->getMidiQueueLoad() > 0; ++flush)
        mLink->flushMIDIQueue();
    mLink->flushMIDIQueue(); // and what the filter holds
    Take();
}

void GeneratedCloseTest::CheckSequence()
{
    std::vector<Arrival> arrivals;
    const std::string fault = ReadBack(mTaken, arrivals);
    ASSERT_EQ(fault, "");
    std::array<int, kWriters> next{}, arrivedSinceLastDrop{};
    std::map<std::pair<int, int>, int> lanes; // (controller or page A, channel) -> last value
    const Bytes timeStampReset(std::begin(CTimeStampSync::kResetMessage), std::end(CTimeStampSync::kResetMessage));
    for (const Arrival& arrival : arrivals) {
        const Bytes& bytes = arrival.bytes;
        if (bytes == timeStampReset)
            continue; // the IO cycles' own
        if (bytes.size() > 4 && bytes[1] == 0x7D) {
            const int w = bytes[2], n = bytes[3] | bytes[4] << 7;
            ASSERT_LT(w, kWriters);
            EXPECT_EQ(bytes, WriterMessage(w, n)) << "writer " << w << " message " << n;
            EXPECT_GE(n, next[w]) << "writer " << w << ": again, or after a later one";
            for (const Close& close : mCloses)
                EXPECT_FALSE(arrival.at >= close.at && n < close.sentBefore[w])
                    << "writer " << w << " message " << n << " from before a close arrived after it";
            next[w] = n + 1;
            arrivedSinceLastDrop[w] += n >= mSentAfterLastDrop[w];
        } else {
            const bool controller = bytes.size() == 3;
            const int channel = controller ? bytes[0] & 0x0F : bytes[7], value = controller ? bytes[2] : bytes[9];
            const auto lane = lanes.try_emplace({controller, channel}, -1).first;
            EXPECT_GT(value, lane->second) << (controller ? "controller " : "page A ") << channel;
            lane->second = value;
        }
    }
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(arrivedSinceLastDrop[w], kMessages - mSentAfterLastDrop[w])
            << "writer " << w << ": every message sent after the last clear or close";
    EXPECT_EQ(lanes.size(), 3u);
    for (const auto& [lane, last] : lanes)
        EXPECT_EQ(last, kLaneValues - 1) << "each lane ends on its last value";
}

// Seeded sequences of flushes, the close's clears, closes, new host and IO
// block sizes and new host rates while two threads send SysEx of many
// lengths, the host's thread plays blocks with three lanes of values the
// controller filter thins and the library's IO thread runs a cycle per
// block, neither held across a close, an open or a rebuild of the audio
// buffers (under the address sanitizer and ThreadSanitizer: nothing they
// read is rebuilt or freed under them): on every cable
// each SysEx arrives whole; each writer's messages at most once and in its
// order; nothing a writer sent before a close arrives after it; every
// message sent after the last clear or close arrives; each lane's values
// in their order, ending on its last. Three sequences, one under
// ThreadSanitizer, where a close and open takes half a second (a soak sets
// TALVO_CLOSE_SEQUENCES, and TALVO_CLOSE_SEED the first seed).
#if defined(__SANITIZE_THREAD__)
constexpr int kCloseSequences = 1;
#else
constexpr int kCloseSequences = 3;
#endif
TEST_F(GeneratedCloseTest, EveryMessageArrivesWholeOnceAndInOrderAcrossFlushesClearsAndCloses)
{
    const int first = platform::test::EnvironmentNumber("TALVO_CLOSE_SEED", 1);
    const int sequences = platform::test::EnvironmentNumber("TALVO_CLOSE_SEQUENCES", kCloseSequences);
    for (int seed = first; seed < first + sequences && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RunSequence(uint64_t(seed));
        CheckSequence();
    }
    EXPECT_EQ(mLink->getDroppedMidiMessages(), 0);
}

} // namespace
