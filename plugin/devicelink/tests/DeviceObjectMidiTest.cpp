// The device object's MIDI through the synthesizer's MIDI driver: starting
// the driver's slot, messages from another thread reaching the driver with
// the next host block, the idle service while the host does not process,
// the synthesizer's packets decoded for the remote model, and messages from
// several threads at once.
#include "plugin/devicelink/tests/DeviceObjectMidiFixture.h"
#include "plugin/devicelink/UsbMidiPacketizer.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace {

using namespace devicelinktest;
namespace clk = platform::clock;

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
    // The kernel takes no stream: the start answers the status word.
    kernelstub::FailRequest(mService, Req_AttachClient);
    mLink->resume();
    EXPECT_TRUE(mLink->getHardwareStatus(TalvoDeviceObject::kStatusAudio));
    const uint8_t note[3] = {0x90, 60, 100};
    mLink->SendMidiEvent(note, 3, 0, 2);
    HostBlock();
    HostBlock();
    EXPECT_TRUE(Sent().empty());
    EXPECT_GT(mLink->getMidiQueueLoad(), 0);
}

// A driver that takes packets only while the flush waits: the flush goes on
// until the dump (in the slow queue, more than one budget) and the parameter
// queued behind it have all reached the driver.
TEST_F(DeviceObjectFlushTest, TheFlushReturnsOnceEverythingSentBeforeItReachedTheDriver)
{
    SendTheSwitch();
    std::vector<uint32_t> taken;
    const auto take = [&] {
        const std::vector<uint32_t> words = Sent();
        taken.insert(taken.end(), words.begin(), words.end());
    };
    Link().whilePausing = take;
    mLink->flushMIDIQueue();
    take();
    EXPECT_EQ(SysExMessages(taken), (std::vector<std::vector<uint8_t>>{mDump, mParameter}));
    EXPECT_EQ(mLink->getMidiQueueLoad(), 0);
}

// Another thread holds the MIDI role across the flush's first drain (a host
// block): the flush waits for it and then sends what waited.
TEST_F(DeviceObjectFlushTest, TheFlushWaitsForTheMidiRoleAnotherThreadHolds)
{
    const uint8_t note[3] = {0x91, 60, 100};
    mLink->SendMidiEvent(note, 3, 0, 2);
    RoleHolder holder(Link());
    Link().whilePausing = [&] { holder.Release(); };
    mLink->flushMIDIQueue();
    holder.Release();
    EXPECT_EQ(Sent(), std::vector<uint32_t>{Word({0x29, 0x91, 60, 100})});
}

// A driver that takes nothing: the flush gives up after its steps and says
// what it could not send, and so does the close after it (sleeping moves
// the virtual clock: the flush runs through all its steps at once).
TEST_F(DeviceObjectFlushTest, AFlushThatCannotSendEverythingSaysWhatItLeft)
{
    const size_t dumpPackets = (mDump.size() + 2) / 3 * 4, parameterPackets = (mParameter.size() + 2) / 3 * 4;
    const std::string left =
        std::to_string(dumpPackets + parameterPackets - kBudget) + " bytes of packets and 0 bytes of messages";
    SendTheSwitch();
    platform::log::Capture log;
    mLink->flushMIDIQueue();
    EXPECT_TRUE(log.Contains("flushMIDIQueue: " + left)) << log.Text();
    mLink->closeDevice();
    EXPECT_TRUE(log.Contains("closeDevice: " + left)) << log.Text();
}

// A host thread running `body`, stopped in the fast buffer at the step `at`
// (once armed: from the start, or where the body arms it) until the main
// thread pauses (a flush's step, a try for the MIDI role) or the test lets
// it go on.
struct StoppedSender {
    StoppedSender(SeamedLink& link, CMidiPacketRing::Step at, bool armed, std::function<void(StoppedWriter&)> body)
        : mLink(link)
    {
        stopped.at = at;
        stopped.armed = armed;
        link.SetFastBufferSeam(&StoppedWriter::RingSeam, &stopped);
        link.whilePausing = [this] { GoOn(); };
        host = std::thread([this, body] { body(stopped); });
        while (!stopped.inside)
            std::this_thread::yield();
    }
    ~StoppedSender()
    {
        GoOn();
        mLink.SetFastBufferSeam(nullptr, nullptr);
        mLink.whilePausing = nullptr;
    }
    void GoOn()
    {
        stopped.goOn = true;
        if (host.joinable())
            host.join();
    }
    SeamedLink& mLink;
    StoppedWriter stopped;
    std::thread host;
};

// The host's thread inside its append of a message into the fast buffer
// (sent before the close) while the link is closed and opened again. With
// `closeLetsItGo` the stop of MIDI waits for it; else it holds the MIDI role
// across the whole close, the stop gives up (logged) and keeps the driver
// connection, and the open's reset waits for it. Either way nothing of it
// reaches the synthesizer after the reopen (its write position stored after
// a reset brought the bytes before it back), and MIDI starts again on one
// connection: the one a stop left is stopped first (a new one took its
// place, and it stayed started and was never deleted).
} // namespace

void devicelinktest::DeviceObjectDeferredMidiTest::CloseAndOpenBesideASenderInsideItsAppend(bool closeLetsItGo)
{
    const uint8_t before[3] = {0x90, 60, 100}, after[3] = {0x90, 62, 100};
    StoppedSender sender(Link(), CMidiPacketRing::Step::Appending, false, [&](StoppedWriter& stopped) {
        ProcessBlock(); // the MIDI-processing thread
        stopped.armed = true;
        mLink->SendMidiEvent(before, 3, 0, 2);
    });
    if (!closeLetsItGo)
        Link().whilePausing = nullptr;
    platform::log::Capture log;
    mLink->closeDevice();
    EXPECT_EQ(log.Contains("stopMidi: the MIDI role stayed taken"), !closeLetsItGo) << log.Text();
    EXPECT_EQ(mLink->getMidiQueueLoad() > 0, closeLetsItGo) << "the sender's append ended within the close";
    Link().whilePausing = [&] { sender.GoOn(); };
    mLink->isConnected(&mRecord);
    sender.GoOn();
    ASSERT_TRUE(mLink->isOpened());
    HostBlock();
    std::vector<uint32_t> sent = Sent();
    std::erase(sent, Word({0x2F, 0xFE, 0, 0})); // the idle service's active sensing at the reopen
    EXPECT_TRUE(sent.empty()) << "nothing from before the close";
    mLink->SendMidiEvent(after, 3, 0, 2);
    HostBlock();
    EXPECT_EQ(Sent(), std::vector<uint32_t>{Word({0x29, 0x90, 62, 100})});
    ASSERT_TRUE(mMidiDriver->WaitForRequests(kLocation, 3));
    EXPECT_EQ(mMidiDriver->Requests(kLocation), (std::vector<int32_t>{FourCC("st03"), FourCC("stop"), FourCC("st03")}));
}

namespace {

TEST_F(DeviceObjectDeferredMidiTest, TheCloseWaitsForASenderInsideItsAppend)
{
    CloseAndOpenBesideASenderInsideItsAppend(true);
}

TEST_F(DeviceObjectDeferredMidiTest, AfterAStopThatCouldNotTakeTheMidiRoleTheOpenWaitsForTheSenderAndStopsTheConnectionLeft)
{
    CloseAndOpenBesideASenderInsideItsAppend(false);
}

// A pacing step stopped between handing the fast buffer's packets to the
// driver and its slow queue's, while the link closes: the stop of MIDI waits
// for it before the driver connection goes (the step went on through a
// connection already deleted).
TEST_F(DeviceObjectDeferredMidiTest, TheCloseWaitsForAPacingStepSendingThroughTheDriverConnection)
{
    HostBlock(); // the link's initialisation ends: long SysEx takes the slow queue
    const uint8_t note[3] = {0x91, 60, 100};
    const std::vector<uint8_t> sysEx = SysExOf(40, 0x33);
    mLink->SendMidiEvent(note, 3, 0, 2);
    mLink->SendMidiEvent(sysEx.data(), sysEx.size(), 0, 2);
    StoppedSender sender(Link(), CMidiPacketRing::Step::Consuming, true, [&](StoppedWriter&) { ProcessBlock(); });
    mLink->closeDevice();
    sender.GoOn();
    const std::vector<uint32_t> sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), Word({0x29, 0x91, 60, 100}));
    EXPECT_EQ(SysExMessages(sent), std::vector<std::vector<uint8_t>>{sysEx});
}

// The clear while a pacing step is inside its take of what the driver
// accepted: the clear waits for it, so the step's read position does not
// land beyond the emptied buffer (which sent stale bytes after it).
TEST_F(DeviceObjectDeferredMidiTest, TheClearWaitsForAPacingStepInsideItsTake)
{
    const uint8_t first[3] = {0xB0, 1, 1}, later[3] = {0xB0, 2, 2};
    mLink->SendMidiEvent(first, 3, 0, 2);
    StoppedSender sender(Link(), CMidiPacketRing::Step::Consuming, true, [&](StoppedWriter&) { ProcessBlock(); });
    mLink->clearMIDIQueue();
    sender.GoOn();
    mLink->SendMidiEvent(later, 3, 0, 2);
    HostBlock();
    // The clear emptied the driver's ring too.
    EXPECT_EQ(Sent(), std::vector<uint32_t>{Word({0x2B, 0xB0, 2, 2})});
}

// A message whose writer has reserved its place but not written it yet
// holds back the messages queued after it (nothing is read half written,
// the order stays); they all go once it is written.
TEST_F(DeviceObjectDeferredMidiTest, AMessageStillBeingWrittenHoldsBackThoseQueuedAfterIt)
{
    StoppedWriter stopped;
    Link().SetDeferredSeam(&StoppedWriter::Seam, &stopped);
    const uint8_t first[3] = {0xB0, 1, 1}, second[3] = {0xB1, 2, 2}, third[3] = {0xB1, 2, 3};
    std::thread writer([&] { mLink->SendMidiEvent(first, 3, 0, 2); });
    while (!stopped.inside)
        std::this_thread::yield();
    mLink->SendMidiEvent(second, 3, 0, 2);
    mLink->SendMidiEvent(third, 3, 0, 2);
    HostBlock();
    EXPECT_TRUE(Sent().empty()) << "nothing passes the message still being written";
    stopped.goOn = true;
    writer.join();
    HostBlock();
    EXPECT_EQ(Sent(), (std::vector<uint32_t>{Word({0x2B, 0xB0, 1, 1}), Word({0x2B, 0xB1, 2, 2}),
                                             Word({0x2B, 0xB1, 2, 3})}));
    EXPECT_EQ(mLink->getDroppedMidiMessages(), 0);
}

// Another thread's message held between its reservation and its write, until
// Release.
struct HeldMessage {
    HeldMessage(DeviceObjectDeferredMidiTest& test, TalvoDeviceObject& link, const uint8_t (&bytes)[3])
    {
        test.Link().SetDeferredSeam(&StoppedWriter::Seam, &stopped);
        writer = std::thread([&link, &bytes] { link.SendMidiEvent(bytes, 3, 0, 2); });
        while (!stopped.inside)
            std::this_thread::yield();
    }
    ~HeldMessage() { Release(); }
    void Release()
    {
        stopped.goOn = true;
        if (writer.joinable())
            writer.join();
    }
    StoppedWriter stopped;
    std::thread writer;
};

// The host's audio thread sends a note-on before its first block (it is not
// the MIDI thread yet: deferred), behind another thread's message still
// being written; its block makes it the MIDI thread, and the drain stops at
// that message. Its note-off in the same block queues behind the note-on
// instead of going out first (the note would hang).
TEST_F(DeviceObjectDeferredMidiTest, TheAudioThreadsNoteOffWaitsForItsNoteOnHeldBehindAnotherThreadsMessage)
{
    const uint8_t other[3] = {0xB2, 3, 3}, noteOn[3] = {0x90, 60, 100}, noteOff[3] = {0x80, 60, 0};
    HeldMessage held(*this, *mLink, other);
    std::thread host([&] {
        mLink->SendMidiEvent(noteOn, 3, 0, 2);
        ProcessBlock();
        mLink->SendMidiEvent(noteOff, 3, 0, 2);
        ProcessBlock();
    });
    host.join();
    held.Release();
    HostBlock();
    EXPECT_EQ(Sent(), (std::vector<uint32_t>{Word({0x2B, 0xB2, 3, 3}), Word({0x29, 0x90, 60, 100}),
                                             Word({0x28, 0x80, 60, 0})}));
}

// A message waiting in the deferred buffer was sent before the
// MIDI-processing thread's next one, which goes behind it instead of
// straight out: another thread's (the recall's item), or that thread's own,
// deferred while the flush's loop held the MIDI role. The next block's drain
// sends both, in that order.
TEST_F(DeviceObjectDeferredMidiTest, TheMidiThreadsMessageGoesBehindOneWaitingInTheDeferredBuffer)
{
    const uint8_t waiting[3] = {0xB0, 74, 20}, host[3] = {0xB0, 74, 100};
    const auto anotherThreads = [&] { std::thread([&] { mLink->SendMidiEvent(waiting, 3, 0, 2); }).join(); };
    const auto itsOwnWhileTheFlushHoldsTheRole = [&] {
        RoleHolder flush(Link());
        mLink->SendMidiEvent(waiting, 3, 0, 2); // the role is taken: deferred
        flush.Release();
    };
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"another thread's message", anotherThreads},
        {"its own message, deferred while the flush held the role", itsOwnWhileTheFlushHoldsTheRole},
    };
    for (const auto& [name, deferCase] : cases) {
        SCOPED_TRACE(name);
        const std::function<void()>& defer = deferCase;
        std::thread hostThread([&] {
            ProcessBlock(); // the MIDI-processing thread from here
            defer();
            mLink->SendMidiEvent(host, 3, 0, 2);
            ProcessBlock();
        });
        hostThread.join();
        EXPECT_EQ(Sent(), (std::vector<uint32_t>{Word({0x2B, 0xB0, 74, 20}), Word({0x2B, 0xB0, 74, 100})}));
    }
}

// The idle service's active sensing goes behind the main thread's message
// deferred before it, which waits behind another thread's.
TEST_F(DeviceObjectDeferredMidiTest, TheIdleServicesActiveSensingWaitsForTheMainThreadsEarlierMessage)
{
    const uint8_t other[3] = {0xB2, 3, 3}, controller[3] = {0xB0, 7, 100};
    HeldMessage held(*this, *mLink, other);
    mLink->SendMidiEvent(controller, 3, 0, 2);
    clk::Advance(400 * clk::kNsPerMs); // the idle service owns MIDI; active sensing is due
    mLink->isConnected(&mRecord);
    held.Release();
    clk::Advance(10 * clk::kNsPerMs);
    mLink->isConnected(&mRecord);
    EXPECT_EQ(Sent(), (std::vector<uint32_t>{Word({0x2B, 0xB2, 3, 3}), Word({0x2B, 0xB0, 7, 100}),
                                             Word({0x2F, 0xFE, 0, 0})}));
}

// A deferred message goes out as it was sent: on the time-stamped port's
// cable, and a port the link does not send on is dropped as on the direct
// path.
TEST_F(DeviceObjectMidiTest, ADeferredMessageKeepsItsPort)
{
    const uint8_t note[3] = {0x91, 60, 100};
    mLink->SendMidiEvent(note, 3, 0, 5);
    mLink->SendMidiEvent(note, 3, 0, 0);
    HostBlock();
    EXPECT_EQ(Sent(), std::vector<uint32_t>{Word({0x59, 0x91, 60, 100})});
}

// Three threads send SysEx messages of many lengths at once while the host
// thread's blocks take them: each thread's messages reach the synthesizer
// whole and in its order (a message that finds a buffer full is dropped
// whole and counted).
TEST_F(DeviceObjectDeferredMidiTest, MessagesFromSeveralThreadsArriveWholeInEachThreadsOrder)
{
    constexpr int kWriters = 3;
    constexpr int kMessages = 40;
    const auto message = [](int writer, int n) {
        std::vector<uint8_t> bytes(size_t(14 + (n * 5 + writer) % 40), uint8_t((writer * 16 + n) & 0x7F));
        bytes[0] = 0xF0;
        bytes[1] = uint8_t(writer);
        bytes[2] = uint8_t(n);
        bytes.back() = 0xF7;
        return bytes;
    };
    HostBlock(); // the link's initialisation ends: long SysEx takes the bulk cable
    std::atomic<int> writing{kWriters};
    std::vector<uint32_t> sent;
    std::thread host([&] {
        // Until the writers are done and everything went out; the bound only
        // against a link that stopped sending.
        for (int block = 0; block < 100000; ++block) {
            const bool done = writing == 0;
            ProcessBlock();
            const std::vector<uint32_t> words = Sent();
            sent.insert(sent.end(), words.begin(), words.end());
            if (done && mLink->getMidiQueueLoad() == 0)
                break;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int n = 0; n < kMessages; ++n) {
                const std::vector<uint8_t> bytes = message(w, n);
                mLink->SendMidiEvent(bytes.data(), bytes.size(), 0, 2);
            }
            --writing;
        });
    for (std::thread& writer : writers)
        writer.join();
    host.join();

    int next[kWriters] = {};
    size_t arrived = 0;
    for (const std::vector<uint8_t>& bytes : SysExMessages(sent, kMidiCableBulk)) {
        ASSERT_GE(bytes.size(), 3u) << "only whole SysEx messages on the bulk cable";
        const int w = bytes[1], n = bytes[2];
        ASSERT_LT(w, kWriters);
        EXPECT_GE(n, next[w]) << "writer " << w;
        EXPECT_EQ(bytes, message(w, n)) << "writer " << w << " message " << n;
        next[w] = n + 1;
        ++arrived;
    }
    EXPECT_EQ(long(arrived) + mLink->getDroppedMidiMessages(), kWriters * kMessages);
}

} // namespace
