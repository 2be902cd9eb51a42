// MIDI to and from the synthesizer through its outside MIDI driver: queueing
// from any thread, packetising, pacing tied to the host's blocks, the idle
// service while the host does not process, time stamps, and decoding.
#include "plugin/devicelink/TalvoDeviceObject.h"

#include "plugin/devicelink/UsbMidiPacketizer.h"
#include "plugin/midilink/PluginMIDIConnection.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/Tick.h"
#include "platform/system/Sleep.h"

#include <cstring>
#include <vector>
#include "plugin/util/StepLog.h"

namespace {
constexpr int64_t kIdleTakeOverMs = 40;
constexpr int64_t kActiveSensingMs = 300;
constexpr int kFlushTries = 100;
constexpr uint64_t kFlushStepMs = 10;
// Steps in a row of a flush that ran out of them in which the driver took
// nothing: it is taken for stalled (half a second).
constexpr int kStalledFlushSteps = 50;
// Waiting for the MIDI role: a host block or a message holds it for
// microseconds; the bound only against a holder that never lets go.
constexpr int kRoleTries = 1000;
constexpr uint64_t kRoleTryMs = 1;
constexpr unsigned long kDriverPacketSize = 32;
constexpr int kMidiStartKind = 3;

// The driver connection as the sender's output.
class ConnectionOutput : public CMidiDriverOutput {
public:
    explicit ConnectionOutput(PluginMIDIConnection& connection) : mConnection(connection) {}
    void getMIDIBufferStatus(unsigned long& used, unsigned long& free) override
    {
        mConnection.getMIDIBufferStatus(used, free);
    }
    bool WriteMIDI(unsigned char* bytes, unsigned long length) override
    {
        return mConnection.WriteMIDI(bytes, length);
    }

private:
    PluginMIDIConnection& mConnection;
};

} // namespace

// ---- the MIDI role
//
// The rule: one thread at a time holds the MIDI role, and only while it
// holds it does a thread write, send from or empty the fast buffer and the
// slow queue (CMidiPacketRing's rule), drain or clear the deferred buffer,
// change the sender's state, or use and replace the driver connection.
// - The host's audio thread and the idle service take it with
//   compare-and-swap and never wait for it: a message that finds it taken is
//   deferred, a pacing step that finds it taken sends with the next block.
// - The flush, the clear, the open's reset and the stop of MIDI run on the
//   main thread and wait for it (the sleeper's short steps, bounded): each
//   empties or replaces what a holder may be using.
// - It is re-entrant on the holding thread.
// - Nothing sent before a close goes out after it, and nothing is freed
//   under a holder:
//   path                                 with the role taken               test
//   stop of MIDI (close)                 gives up after a second; keeps    DeviceObjectDeferredMidiTest.AfterAStopThatCouldNotTakeTheMidiRoleTheOpenWaitsForTheSenderAndStopsTheConnectionLeft
//                                        the connection
//   open's reset                         waits a second; then owes it:     DeviceObjectDeferredMidiTest.WhatACloseLeftIsNotSentAfterAnOpenThatFoundTheMidiRoleTaken
//                                        the start of MIDI drops what was
//                                        sent before the open first, or
//                                        MIDI does not start
//   destructor                           waits without bound (logged)      DeviceObjectDeferredMidiTest.TheObjectIsNotFreedUnderAHolderOfTheMidiRole

// ---- whole messages
//
// The rule: every message reaches the driver whole on its cable. The
// packets of one message lie together in one ring (the MIDI role appends
// all of them before anything is taken); a step that hands the driver part
// of one (its budget ended inside it, or the driver refused a piece) has
// opened it there, and the rest goes before anything else on that cable.
// Every path that hands the driver packets:
//   path                                 keeps the rule by                  test
//   pacing step: fast buffer's piece     ring order                         (a)
//   pacing step: slow queue's piece      nothing after a fast piece that    (b)
//                                        ends inside a message; a normal-
//                                        cable SysEx not cut at its end
//   pacing step: the filter's packets    as the slow queue's piece          (b)
//   flush: the filter's packets          only while neither ring is inside  (c)(g)
//                                        a message; the flush ends between
//                                        whole messages
//   clear (the close's)                  the rest of a message begun stays  (d)(g)
//                                        ahead in the fast buffer; the
//                                        driver's ring emptied only without
//                                        a SysEx in it
//   stop of MIDI                         the rest of a message begun goes   (e)
//                                        to the driver before the stop
//   open's reset, owed reset             nothing of the old connection's    (f)
//                                        packets goes on the new one
// (a) DeviceObjectDeferredMidiTest.MessagesFromSeveralThreadsArriveWholeInEachThreadsOrder,
// (b) MidiSenderTest.AStepThatStoppedInsideAMessageSendsNothingMore,
// (c) DeviceObjectCloseTest.TheFiltersValuesGoBetweenWholeMessagesNotIntoOneTheFlushCut,
// (d) DeviceObjectCutMessageTest.TheClearKeepsTheRestOfAMessageTheDriverBegan,
// (e) DeviceObjectCutMessageTest.TheCloseSendsTheRestOfAMessageTheDriverBegan,
// (f) DeviceObjectDeferredMidiTest.WhatACloseLeftIsNotSentAfterAnOpenThatFoundTheMidiRoleTaken,
// (g) GeneratedCloseTest.EveryMessageArrivesWholeOnceAndInOrderAcrossFlushesClearsAndCloses
//     (flushes, clears and closes among threads sending SysEx and the
//     host's controller values, read back per cable).

bool TalvoDeviceObject::claimMidi()
{
    const std::thread::id self = std::this_thread::get_id();
    if (mMidiBusy.load(std::memory_order_acquire) == self) {
        ++mMidiBusyDepth;
        return true;
    }
    std::thread::id none;
    if (!mMidiBusy.compare_exchange_strong(none, self, std::memory_order_acq_rel))
        return false;
    mMidiBusyDepth = 1;
    return true;
}

void TalvoDeviceObject::releaseMidi()
{
    if (--mMidiBusyDepth == 0)
        mMidiBusy.store(std::thread::id(), std::memory_order_release);
}

void TalvoDeviceObject::midiPause(uint64_t ms)
{
    platform::SleepMs(ms);
}

void TalvoDeviceObject::readersPause(uint64_t ms)
{
    platform::SleepMs(ms);
}

void TalvoDeviceObject::claimMidiWithoutBound()
{
    for (int tries = 1; !claimMidi(); ++tries) {
        if (tries % kRoleTries == 0)
            debug("TalvoDeviceObject: the MIDI role still taken after %d s; the MIDI buffers wait for it\n",
                  tries / kRoleTries);
        midiPause(kRoleTryMs);
    }
}

bool TalvoDeviceObject::waitForMidiRole(const char* what)
{
    for (int tries = 0; tries < kRoleTries; ++tries) {
        if (claimMidi())
            return true;
        midiPause(kRoleTryMs);
    }
    debug("TalvoDeviceObject: %s: the MIDI role stayed taken, nothing done\n", what);
    return false;
}

void TalvoDeviceObject::countDroppedMidi()
{
    mDroppedMidi.fetch_add(1, std::memory_order_relaxed);
}

// ---- sending

void TalvoDeviceObject::SendMidiEvent(const unsigned char* bytes, unsigned long size, long samplePos, int port)
{
    if (size == 0)
        return;
    // The MIDI-processing thread sends at once while nothing waits in the
    // deferred buffer. A message waiting there was sent before this one:
    // another thread's (the recall's item, a value a decode sends), or this
    // thread's own from before it held the MIDI role or while another thread
    // held it (a flush), possibly held back behind a message still being
    // written. Sent at once, this message would reach the synthesizer before
    // it; it goes behind it instead, and the next drain sends both in order.
    // Only the MIDI role drains, so the answer holds while this thread holds
    // it. (The cost: while messages wait there, this thread's go out with the
    // next drain, which is also the pacing step that hands the packets sent
    // at once to the driver; their time stamps are taken at the drain.)
    // Only while MIDI runs: after a stop nothing is written into the packet
    // buffers until a pacing step takes MIDI up again.
    if (mMidiRunning.load(std::memory_order_acquire) &&
        std::this_thread::get_id() == mMidiThread.load(std::memory_order_acquire) && claimMidi()) {
        const bool behind = mDeferred->Waits();
        if (!behind)
            sendMidiNow(bytes, size, samplePos, port);
        releaseMidi();
        if (!behind)
            return;
    }
    if (!mDeferred->Append(bytes, size, samplePos, port))
        countDroppedMidi();
}

// The MIDI role's: one message into the packet buffers.
void TalvoDeviceObject::sendMidiNow(const unsigned char* bytes, unsigned long size, long samplePos, int port)
{
    if ((bytes[0] & 0xF0) == 0x90 || mSequencerPlaying)
        mSync.postpone();
    if (mSync.isWaiting() && mSync.samplesSinceReset() < mLuxuryDelay && samplePos <= 0)
        samplePos = 1;
    if (mUseTimeStamps) {
        // Against output converter 0's read position: read only while the
        // buffers are not rebuilt (meanwhile the message goes unstamped).
        const CAudioReaders::Read read(mAudioReaders);
        if (read && !mOutputConverters.empty())
            checkTimeStampAndOutputDelay(bytes, size, samplePos, port);
    }
    WriteMIDIEventToDevice(bytes, size, port);
}

void TalvoDeviceObject::WriteMIDIEventToDevice(const unsigned char* bytes, unsigned long size, int port)
{
    if (CUsbMidiPacketizer::Write(bytes, size, port, mSenderState.initializing, *mFast, *mSlow) ==
        CUsbMidiPacketizer::Result::Full)
        countDroppedMidi();
}

void TalvoDeviceObject::writeToMIDIDeviceBuffer(const unsigned char* packet)
{
    if (!mFast->Append(packet, 1))
        countDroppedMidi();
}

void TalvoDeviceObject::processMIDI()
{
    if (!mMidiRunning)
        return;
    if (!claimMidi())
        return; // another thread is sending; this one's messages wait in the deferred buffer
    mMidiThread.store(std::this_thread::get_id(), std::memory_order_release);
    (void)drainDeferred(); // a message still being written goes with the next drain
    sendMIDIDeviceBuffer();
    releaseMidi();
}

bool TalvoDeviceObject::drainDeferred()
{
    // Each message as it was sent: its port (a port the link does not send
    // on is dropped here as on the direct path) and its sample position (the
    // events of a block sent while deferred keep their spacing for the time
    // stamps).
    return mDeferred->Drain([this](const CDeferredMidiBuffer::Message& message) {
        sendMidiNow(message.bytes, message.size, message.samplePos, message.port);
    });
}

void TalvoDeviceObject::sendMIDIDeviceBuffer()
{
    if (!mMidiRunning || !mMidiConnection)
        return;
    ConnectionOutput output(*mMidiConnection);
    CMidiSender::Send(midiBudget(), *mFast, *mSlow, mSenderState, output, mOwner);
}

long TalvoDeviceObject::midiBudget() const
{
    return CMidiSender::Budget(mIdleOwnsMidi, long(mMidiOutputSize.load()), mHostBlockSize.load());
}

void TalvoDeviceObject::pacingStep(long frames)
{
    if (mPacingRestart.exchange(false, std::memory_order_acq_rel))
        mMidiSampleAccumulator = 0;
    const long hostBlock = mHostBlockSize.load(std::memory_order_relaxed);
    if (mMidiSampleAccumulator + frames >= hostBlock) {
        processMIDI();
        mMidiSampleAccumulator -= hostBlock;
        mFirstBlock = true;
    } else {
        mFirstBlock = false;
    }
    mMidiSampleAccumulator += frames;
}

void TalvoDeviceObject::idleMidiService()
{
    const int64_t now = getTick();
    const int64_t lastProcess = mLastProcessTick.load(std::memory_order_relaxed);
    if (now - lastProcess > kIdleTakeOverMs) {
        if (!mIdleOwnsMidi.exchange(true))
            mLastActiveSensingTick = lastProcess - kIdleTakeOverMs;
    } else if (!mIdleOwnsMidi) {
        return;
    }
    if (!mIdleOwnsMidi)
        return;
    if (now - mLastActiveSensingTick > kActiveSensingMs) {
        // Behind this thread's messages still deferred: the drain below
        // sends them in order.
        static const unsigned char activeSensing = 0xFE;
        if (!mDeferred->Append(&activeSensing, 1, 0, 2))
            countDroppedMidi();
        mLastActiveSensingTick = now;
    }
    processMIDI();
    mMidiThread.store(std::thread::id(), std::memory_order_release);

    const long dropped = mDroppedMidi.load(std::memory_order_relaxed);
    if (dropped != mDroppedMidiLogged) {
        debug("TalvoDeviceObject: %ld MIDI messages dropped, a buffer was full\n", dropped - mDroppedMidiLogged);
        mDroppedMidiLogged = dropped;
    }
}

void TalvoDeviceObject::flushMIDIQueue()
{
    // A suspended link runs for the flush and is suspended again after it;
    // whether the host suspended it stays as it was (a link suspended by a
    // close, which the next connection check reopens and resumes, stays
    // resumed by that check).
    const bool wasSuspended = mSuspended;
    if (wasSuspended)
        doResume();
    // Everything sent before the flush reaches the driver: first what waits
    // in the deferred buffer (the role waited for, which a host block may
    // hold), then the fast buffer and the slow queue up to where they stood
    // once that drain left nothing waiting. One budget per step, as the
    // driver takes it, the steps 10 ms apart, at most kFlushTries of them;
    // what is still waiting then is reported. Once taken, the marks hold:
    // nothing sent later is waited for. Until then, a drain that ends beside
    // a message another thread is still writing into the deferred buffer
    // puts them off by a step, so that message is waited for too (it takes
    // the writer microseconds; the steps bound it). Then what the owner's
    // controller filter held when the flush began: each step hands on all
    // it holds, whatever its pacing and whether or not the sender
    // initialises (which gives the filter no budget), until a step finds
    // none of the values from before the flush held (the filter's mark; a
    // host still playing a controller lane offers new ones all along, which
    // are not waited for). Its packets go straight into the driver, so only
    // where no message the driver began is cut: a step whose budget ended
    // inside one (another thread's message, packed after the marks) sends
    // its rest first; and the flush ends between whole messages. A driver
    // that took nothing in the last half second of a flush that ran out of
    // steps makes the next flush give up after its first step that hands
    // it nothing (the device gone, not yet noticed: the close flushes three
    // times on the host's main thread).
    //   what the flush waits for                      test
    //   messages deferred before it (the role waited   DeviceObjectFlushTest.TheFlushWaitsForTheMidiRoleAnotherThreadHolds
    //   for)
    //   packets up to the marks                        DeviceObjectFlushTest.TheFlushReturnsOnceEverythingSentBeforeItReachedTheDriver
    //   the filter's values up to its mark, not after  DeviceObjectCloseTest.AFlushBesideAHostPlayingAControllerLaneWaitsOnlyForWhatWasSentBeforeIt,
    //                                                  RemoteDeviceRigTest.TheCloseBesideAHostPlayingAControllerLaneWaitsOnlyForItsValuesFromBeforeIt
    //   the rest of a message the driver began         DeviceObjectCloseTest.TheFiltersValuesGoBetweenWholeMessagesNotIntoOneTheFlushCut
    //   a driver that takes nothing: once              DeviceObjectFlushTest.FlushesOnADriverThatTakesNothingWaitTheirStepsOnce
    //   what it left, logged                           DeviceObjectFlushTest.AFlushThatCannotSendEverythingSaysWhatItLeft,
    //                                                  DeviceObjectCloseTest.AFlushThatCannotSendTheFiltersValuesSaysHowManyItLeft
    const uint32_t filterMark = mOwner ? mOwner->FilteredEventsMark() : 0;
    bool drained = false, sent = false;
    uint64_t fastMark = 0, slowMark = 0;
    long held = 0;
    int quietSteps = 0; // steps in a row in which the driver took nothing
    for (int step = 0; step < kFlushTries && mMidiRunning; ++step) {
        if (step > 0)
            midiPause(kFlushStepMs);
        if (!claimMidi()) {
            ++quietSteps;
            continue;
        }
        const uint64_t takenBefore = mFast->Taken() + mSlow->Taken();
        const long heldBefore = held;
        if (drainDeferred() && !drained) {
            drained = true;
            fastMark = mFast->Appended();
            slowMark = mSlow->Appended();
        }
        sendMIDIDeviceBuffer();
        sent = drained && mFast->Taken() >= fastMark && mSlow->Taken() >= slowMark;
        if (sent && (mFast->InsideMessage() || mSlow->InsideMessage()))
            sent = false; // the rest of the message the driver began first
        if (sent && mOwner && mMidiConnection) {
            held = mOwner->ReleaseFilteredEvents(midiBudget(), filterMark);
            sent = held == 0;
        }
        const bool tookSome = mFast->Taken() + mSlow->Taken() != takenBefore || held < heldBefore;
        releaseMidi();
        quietSteps = tookSome ? 0 : quietSteps + 1;
        if (sent || (mMidiDriverStalled && quietSteps > 0))
            break;
    }
    mMidiThread.store(std::thread::id(), std::memory_order_release);
    if (!sent) {
        logUnsentMidi("flushMIDIQueue", held);
        if (quietSteps >= kStalledFlushSteps && !mMidiDriverStalled)
            debug("TalvoDeviceObject: flushMIDIQueue: the MIDI driver took nothing for %d ms; the next flush "
                  "gives up once a step hands it nothing\n",
                  int(quietSteps * kFlushStepMs));
    }
    mMidiDriverStalled = !sent && (mMidiDriverStalled || quietSteps >= kStalledFlushSteps) && quietSteps > 0;
    if (wasSuspended)
        doSuspend();
}

void TalvoDeviceObject::logUnsentMidi(const char* when, long heldValues)
{
    const size_t packets = mFast->Waiting() + mSlow->Waiting();
    const size_t messages = mDeferred->Waiting();
    if (packets || messages)
        debug("TalvoDeviceObject: %s: %zu bytes of packets and %zu bytes of messages for the synthesizer not sent\n",
              when, packets, messages);
    if (heldValues > 0)
        debug("TalvoDeviceObject: %s: %ld controller values sent before it, held back by the controller filter, "
              "not sent\n",
              when, heldValues);
}

void TalvoDeviceObject::clearMIDIQueue()
{
    if (!waitForMidiRole("clearMIDIQueue"))
        return;
    // Whole messages only. The rest of a message whose first packets the
    // driver took (a step's budget ended inside it) stays, ahead of
    // everything, in the fast buffer (which the initialising sender sends):
    // dropped, it left the synthesizer a SysEx without its end, and the next
    // SysEx on its cable (the close's switch out of plug-in mode) was taken
    // into it and lost. The driver's ring is emptied only when no SysEx
    // packet waits in it: a SysEx there may have begun at the driver or
    // continue here (it holds at most about one step's packets).
    std::vector<uint8_t> begun = mFast->BegunMessage();
    const std::vector<uint8_t> slowBegun = mSlow->BegunMessage();
    begun.insert(begun.end(), slowBegun.begin(), slowBegun.end());
    mFast->Reset();
    mSlow->Discard();
    mSenderState = {true, CMidiPacketRing::kCapacity / 2};
    if (!begun.empty())
        debugIfFailed(mFast->Append(begun.data(), begun.size() / 4),
                      "TalvoDeviceObject: clearMIDIQueue: keeping the rest of a begun message");
    if (mMidiConnection && !mMidiConnection->sysExWaiting())
        tc_midiClearBuffer();
    releaseMidi();
}

void TalvoDeviceObject::resetMidiBuffers()
{
    mReceiver->Reset();
    const uint32_t mark = mDeferred->Mark();
    if (!claimMidi()) {
        // Another thread holds the role (it may have held it across the
        // close): what was sent before this open is dropped before MIDI
        // starts (startMidi), what is sent after it stays.
        mMidiResetOwed = true;
        mMidiResetDeferredMark = mark;
        if (!waitForMidiRole("resetMidiBuffers"))
            return;
    }
    dropMidiBefore(mark);
    mMidiResetOwed = false;
    releaseMidi();
}

size_t TalvoDeviceObject::dropMidiBefore(uint32_t deferredMark)
{
    const size_t bytes = mFast->Waiting() + mSlow->Waiting() + mDeferred->DropBefore(deferredMark);
    mFast->Reset();
    mSlow->Reset();
    return bytes;
}

long TalvoDeviceObject::getMidiQueueLoad()
{
    return long(mSlow->Waiting() + mFast->Waiting() + mDeferred->Waiting()) * 3 / 4;
}

// ---- time stamps

void TalvoDeviceObject::checkTimeStampAndOutputDelay(const unsigned char* bytes, unsigned long size, long samplePos,
                                                     int)
{
    applyTimeStamperRequests();
    audioSeam(AudioStep::TimeStamp);
    const CMidiTimeStamper::Settings settings{mController1.getInitialFactor(), mLuxuryLatencyOffset.load(),
                                              mLuxuryDelay.load(),           mUseLuxuryLatency,
                                              mRealtimeHeuristic.load(),     mSequencerPlaying.load()};
    const CMidiTimeStamper::Result result = mTimeStamper.stamp(bytes, size, samplePos,
                                                               mOutputConverters[0]->getReadIndex(),
                                                               mSync.clockOffset(), settings);
    if (result.timeWarp)
        scheduleTimeStampReset(50, 1000);
    if (result.stamp)
        WriteMIDIEventToDevice(result.message, 3, kMidiCableTimeStamped);
}

void TalvoDeviceObject::applyTimeStamperRequests()
{
    if (mTimeStamperReset.exchange(false, std::memory_order_acq_rel))
        mTimeStamper.reset();
    switch (mTransportRequest.exchange(kNoTransport, std::memory_order_acq_rel)) {
    case kTransportPlays:
        mTimeStamper.transport(true, false);
        break;
    case kTransportStopsRealtime:
        mTimeStamper.transport(false, true);
        break;
    default:
        break;
    }
}

void TalvoDeviceObject::sequencerTransportMessage(bool playing)
{
    if (playing == mSequencerPlaying)
        return;
    mSequencerPlaying = playing;
    // The time stamper is the MIDI role's: its holder applies the change
    // before its next stamp. Of several changes before that, the last that
    // changes anything decides (a start sets what a stop with the realtime
    // heuristic sets anew, and a stop without it changes nothing).
    if (playing)
        mTransportRequest = kTransportPlays;
    else if (mRealtimeHeuristic)
        mTransportRequest = kTransportStopsRealtime;
    if (!playing)
        scheduleTimeStampReset(250, 50);
}

// ---- receiving

void TalvoDeviceObject::ReceiveUSBMIDIEvent(const unsigned char* packet)
{
    mReceiver->Receive(packet, mDefaultMidiQueue);
}

// ---- the driver connection

bool TalvoDeviceObject::tc_midiStart(unsigned long& outSize, unsigned long& inSize)
{
    outSize = 0;
    inSize = 0;
    auto* connection = new PluginMIDIConnection(mDeviceInfo.uniqueLocationID);
    if (!connection->Init()) {
        debugIfFailed(connection->Stop(), "Stop");
        connection->Term();
        delete connection;
        return false;
    }
    mMidiConnection = connection;
    outSize = kDriverPacketSize;
    inSize = kDriverPacketSize;
    debugIfFailed(connection->Start(kMidiStartKind), "Start");
    return true;
}

void TalvoDeviceObject::startMidi()
{
    // A connection that a stop left (the MIDI role stayed taken) is stopped
    // first; while it stays, MIDI does not start: a new connection would
    // leave it started and never deleted.
    if (mMidiConnection)
        stopMidi();
    if (mMidiConnection) {
        mMidiRunning = false;
        return;
    }
    // The reset the open owes (it found the MIDI role taken): what was sent
    // before the open, which the close reported as not sent, is dropped
    // before MIDI runs; until the role is free, MIDI does not start (the
    // next connection check tries again; nothing waits here).
    if (mMidiResetOwed) {
        if (!claimMidi()) {
            mMidiRunning = false;
            return;
        }
        const size_t dropped = dropMidiBefore(mMidiResetDeferredMark);
        mMidiResetOwed = false;
        releaseMidi();
        debug("TalvoDeviceObject: startMidi: %zu bytes for the synthesizer from before the open dropped\n", dropped);
    }
    unsigned long outputSize = 0;
    mMidiRunning = tc_midiStart(outputSize, mMidiInputSize);
    mMidiOutputSize = outputSize;
}

void TalvoDeviceObject::stopMidi()
{
    // No pacing step or message starts sending from here on; one under way
    // holds the MIDI role and still uses the connection, which goes once it
    // is done. The host's thread is no longer the MIDI-processing thread:
    // its messages wait in the deferred buffer until MIDI runs again.
    mMidiRunning = false;
    mMidiThread.store(std::thread::id(), std::memory_order_release);
    if (!mMidiConnection || !waitForMidiRole("stopMidi"))
        return; // a connection kept goes at the next start or stop, or with the object
    // The rest of a message whose first packets the driver took goes to it
    // before the stop, beyond the budget (one message): the synthesizer
    // would keep that SysEx open and take the next one on its cable into it.
    // (The fast buffer may hold two such rests after a clear: its own and
    // the slow queue's.)
    for (CMidiPacketRing* ring : {mFast.get(), mSlow.get()})
        for (std::vector<uint8_t> rest = ring->BegunMessage();
             !rest.empty() && mMidiConnection->WriteMIDI(rest.data(), rest.size()); rest = ring->BegunMessage())
            ring->Consume(rest.size());
    debugIfFailed(mMidiConnection->Stop(), "Stop");
    mMidiConnection->Term();
    delete mMidiConnection;
    mMidiConnection = nullptr;
    releaseMidi();
}

bool TalvoDeviceObject::tc_midiSend(unsigned char* bytes, unsigned long count)
{
    return mMidiConnection && mMidiConnection->WriteMIDI(bytes, count);
}

void TalvoDeviceObject::tc_midiClearBuffer()
{
    if (mMidiConnection)
        mMidiConnection->clearBuffer();
}

void TalvoDeviceObject::tc_midiGetBufferStatus(unsigned long& used, unsigned long& free)
{
    if (mMidiConnection)
        mMidiConnection->getMIDIBufferStatus(used, free);
}
