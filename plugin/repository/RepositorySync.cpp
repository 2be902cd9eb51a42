// The repository's synchronisation with the synthesizer's banks: one small
// step per idle tick. First every writable bank's CRCs are fetched and
// compared with the cached contents; then slots the user changed are
// transmitted and slots not known are requested, one at a time, paced by a
// clock and given up after a fixed number of tries.
#include "plugin/repository/Repository.h"
#include "plugin/util/StepLog.h"

#include "device/sysex/SysExHeader.h"
#include "plugin/repository/SaveProblems.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/repository/TalvoBanksLocation.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/Tick.h"

#include <cstring>

namespace {

constexpr int64_t kCRCWait = 5;      // seconds until a CRC request is repeated
constexpr int64_t kPatchWait = 10;   // seconds until a patch request is repeated
constexpr int64_t kIdleWait = 16;    // seconds between steps that find nothing
constexpr int64_t kClockKept = 6;    // a clock this far ahead is kept while patches are requested
constexpr int kCRCRepeatsWarned = 3; // above: action 34 on every further request
constexpr int kCRCRepeatsGivenUp = 6;
constexpr int kPatchRepeatsGivenUp = 3;
constexpr int kPatchGiveUps = 3;
constexpr int64_t kSaveRetryWait = 10; // seconds until a save cycle that kept a change runs again

constexpr unsigned char kCRCPrelude = 0x07;
constexpr unsigned char kPatchPrelude = 0x04;

int64_t nowSeconds() { return static_cast<int64_t>(getTick() / 1000); }

void sendMessage(CMidiQueue* target, std::initializer_list<unsigned char> body)
{
    unsigned char message[16];
    size_t n = 0;
    for (unsigned char b : talvo::sysex::kHeader)
        message[n++] = b;
    message[n++] = talvo::sysex::kDeviceId;
    for (unsigned char b : body)
        message[n++] = b;
    message[n++] = talvo::sysex::kEnd;
    target->SendMidiEvent(message, n, 0, 2);
}

void sendPrelude(CMidiQueue* target, unsigned char what) { sendMessage(target, {0x74, 0x01, 0x7E, what}); }

} // namespace

void CRepository::resetRequestClockIfOut()
{
    std::lock_guard lock(mLock);
    if (mPatchesToRequest != 0 && mNextRequestClock >= nowSeconds() + kClockKept)
        return;
    mNextRequestClock = 0;
}

int CRepository::getSyncProgress() const
{
    if (mSyncPeak <= 0)
        return 127;
    const int progress = 128 - ((mPatchesToSend + mPatchesToRequest) * 128) / mSyncPeak;
    return progress < 0 ? 0 : progress > 126 ? 126 : progress;
}

void CRepository::sendCRCRequest(CMidiQueue* target, int bank)
{
    if (!target)
        return;
    debug("SYNC:: Sending CRC Request for Bank RAM %d\n", bank);
    sendPrelude(target, kCRCPrelude);
    sendMessage(target, {talvo::sysex::kBankCRCRequest, static_cast<unsigned char>(bank & 0x7F)});
    debug("SYNC:: Requesting CRCs from Talvo for Bank (%d)\n", bank);
}

void CRepository::sendPatchRequest(CMidiQueue* target, int bank, int program)
{
    if (!target)
        return;
    sendPrelude(target, kPatchPrelude);
    debug("SYNC:: Requesting single patch (%d,%d)\n", bank, program);
    sendMessage(target, {talvo::sysex::kPatchRequest, static_cast<unsigned char>(bank & 0x7F),
                         static_cast<unsigned char>(program & 0x7F)});
}

bool CRepository::SendMidiToFIFO(const unsigned char* bytes, unsigned long length, long time, int cable)
{
    // The place is taken before the dump goes in: several threads may hand
    // dumps over, and none may pass the bound. An idle that does not drain
    // (closing, no device banks) leaves the places taken.
    if (mFifoPlacesTaken.fetch_add(1, std::memory_order_relaxed) >= kMostDumpsWaiting) {
        mFifoPlacesTaken.fetch_sub(1, std::memory_order_relaxed);
        mFifoRefused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    mFifo.SendMidiEvent(bytes, length, time, cable);
    return true;
}

void CRepository::takeFromFifo(int count, CMidiQueue* target)
{
    for (; count > 0 && mFifo.SendFirstItemToMidiQueueAndRemoveIt(target, -1); --count)
        mFifoPlacesTaken.fetch_sub(1, std::memory_order_relaxed);
}

void CRepository::reportRefusedDumps()
{
    if (const long refused = mFifoRefused.exchange(0, std::memory_order_relaxed))
        debug("ERROR: %ld bank messages from the synthesizer refused, %d already waited for the repository\n",
              refused, kMostDumpsWaiting);
}

void CRepository::requestCRCsForAllBanks()
{
    // A synchronisation starts from what the synthesizer holds: bank dumps
    // that waited from before (another connection) would be replayed over
    // its newer content. Those that come in meanwhile are the new ones.
    if (const int stale = mFifo.size()) {
        debug("SYNC:: %d bank messages from before the synchronisation dropped\n", stale);
        takeFromFifo(stale, nullptr);
    }
    {
        std::lock_guard lock(mLock);
        if (mTalvoBanks)
            for (CTalvoBank* bank : mTalvoBanks->getBanks())
                bank->setNeedCRC(true);
        mSyncPending = true;
    }
    resetRequestClockIfOut();
}

int CRepository::getNumBanksNeedingCRC()
{
    std::lock_guard lock(mLock);
    int count = 0;
    if (mTalvoBanks)
        for (CTalvoBank* bank : mTalvoBanks->getBanks())
            count += bank->needsCRC() ? 1 : 0;
    return count;
}

void CRepository::doInitializeAll()
{
    std::lock_guard lock(mLock);
    mSyncPending = false;
    if (!mTalvoBanks)
        return;
    for (CTalvoBank* bank : mTalvoBanks->getBanks()) {
        bank->setNeedCRC(false);
        for (int program = 0; program < CTalvoBank::kSlots; ++program) {
            CSinglePatchNode* slot = bank->getSlot(program);
            if (slot && !slot->isInitialized())
                slot->doInitialize();
        }
    }
}

bool CRepository::idle(CMidiQueue* target)
{
    reportRefusedDumps();
    {
        std::lock_guard lock(mLock);
        if (mClosing)
            return false;
    }
    if (mTalvoBanks) {
        // The dumps waiting now; later ones wait for the next idle.
        if (const int waiting = mFifo.size()) {
            debug("CRepository::FIFO has received an item, sending it into me\n");
            takeFromFifo(waiting, this);
            debug("CRepository::FIFO: Sending done\n");
        }
        if (nowSeconds() >= mNextRequestClock)
            checkSyncState(target);
    } else {
        debug("mTalvoBanks = 0\n");
    }
    if (mNeedsSaveCycle) {
        std::lock_guard lock(mLock);
        debugIfFailed(SaveUnsavedPatches(), "SaveUnsavedPatches");
    }
    // Whoever holds the repository, a failed save is tried again from its
    // idle (a cycle just made resets the retry's clock).
    retrySaves();
    return true;
}

void CRepository::checkSyncState(CMidiQueue* target)
{
    if (!target)
        return;
    std::lock_guard lock(mLock);
    if (mClosing)
        return;
    const int64_t now = nowSeconds();
    bool acted = false;
    mAwaitingAnswer = false; // answered, or its wait ran out

    if (mSyncPending) {
        CTalvoBank* pending = nullptr;
        if (mTalvoBanks)
            for (CTalvoBank* bank : mTalvoBanks->getBanks())
                if (bank->needsCRC()) {
                    pending = bank;
                    break;
                }
        if (pending) {
            const int bankNum = pending->getBankNum();
            if (bankNum == mLastCRCBank) {
                ++mSyncFailures;
                if (mSyncFailures > kCRCRepeatsWarned)
                    execute(static_cast<kTriggerActionsEnum>(RepositoryLists::kActionSyncFailed), RepositoryLists::kSync,
                            1, nullptr);
                if (mSyncFailures >= kCRCRepeatsGivenUp) {
                    doInitializeAll();
                    mSyncPending = false;
                    execute(static_cast<kTriggerActionsEnum>(RepositoryLists::kActionSyncTrouble),
                            RepositoryLists::kSync, 1, nullptr);
                }
            } else {
                mSyncFailures = 0;
            }
            mNextRequestClock = now + kCRCWait;
            debug("SYNC:: mNextRequestClock set to +5\n");
            mLastCRCBank = bankNum;
            sendCRCRequest(target, bankNum);
            mAwaitingAnswer = true;
            acted = true;
        } else {
            mSyncPending = false;
        }
    }

    if (!acted) {
        int bankNum = 0, program = 0, nextBank = -1, nextProgram = -1;
        CSinglePatchNode* slot = nullptr;
        bool found = false;
        if (mTalvoBanks)
            for (CTalvoBank* bank : mTalvoBanks->getBanks())
                if ((found = bank->getUnsyncedLocation(bankNum, program, slot, nextBank, nextProgram)))
                    break;
        if (found && slot) {
            debug("SYNC:: Sending patch '%s' to talvo (%d,%d)\n", slot->getName().c_str(), bankNum, program);
            slot->setNeedSyncToDevice(false);
            slot->sendToTargetQueue(target, bankNum, program, 2, false, false, false);
            mNextRequestClock = 0;
            mLastCRCBank = -1;
            mRequestRepeats = 0;
            acted = true;
        } else if (found) {
            debug("SYNC:: Requesting bank %d patch %d\n", bankNum, program);
            if (bankNum == mLastRequestedBank && program == mLastRequestedProgram) {
                ++mRequestRepeats;
                debug("SYNC:: ERROR: patch (%d,%d) requested again (%d)\n", bankNum, program, mRequestRepeats);
                if (mRequestRepeats >= kPatchRepeatsGivenUp) {
                    execute(static_cast<kTriggerActionsEnum>(RepositoryLists::kActionSyncTrouble),
                            RepositoryLists::kSync, 0, nullptr);
                    ++mSyncFailures;
                    if (mSyncFailures >= kPatchGiveUps) {
                        doInitializeAll();
                    } else if (CSinglePatchNode* given = getPatchByProgram(bankNum, program)) {
                        given->doInitialize();
                        mRequestRepeats = 0;
                    }
                }
            } else {
                mRequestRepeats = 0;
            }
            mLastRequestedBank = bankNum;
            mLastRequestedProgram = program;
            debug("SYNC:: requesting %d %d\n", bankNum, program);
            sendPatchRequest(target, bankNum, program);
            mNextRequestClock = now + kPatchWait;
            mAwaitingAnswer = true;
            acted = true;
        } else {
            mNextRequestClock = now + kIdleWait;
        }
    }
    syncBookkeeping(acted);
}

void CRepository::syncBookkeeping(bool acted)
{
    int toSend = 0, toRequest = 0;
    if (acted && mTalvoBanks)
        for (CTalvoBank* bank : mTalvoBanks->getBanks()) {
            toSend += bank->getNumItemsToSync();
            toRequest += bank->getNumItemsToRequest();
        }
    const int old = mPatchesToSend + mPatchesToRequest;
    if (old > mSyncPeak)
        mSyncPeak = old;
    if (old == 0)
        mSyncPeak = 0;
    mPatchesToSend = toSend;
    mPatchesToRequest = toRequest;
}

bool CRepository::SaveUnsavedPatches()
{
    debug("starting patch save cycle\n");
    endChanges(); // what the bank table's bracket changed ends with its save
    bool saved = false;
    CSaveProblems problems;
    {
        std::lock_guard lock(mLock);
        const CSharedRepository::Hold folders(*mShared);
        std::map<std::string, CRepositoryLocation*> locations = mLocationsByKey;
        for (auto& [key, location] : locations)
            saved = location->SaveIfNeeded() || saved;
    }
    debug("patch save cycle done\n");
    // Changed slots go out at the next step, but not while a request waits
    // for its answer: the CRC wait (5 s) is shorter than what the clock rule
    // keeps, so the request would go out again on the next tick, answered
    // twice, and a late second answer would be taken for a later request.
    bool awaiting = false;
    {
        std::lock_guard lock(mLock);
        awaiting = mAwaitingAnswer && mNextRequestClock > nowSeconds();
        mSaveRetryClock = problems.anyKept() ? nowSeconds() + kSaveRetryWait : -1;
    }
    if (saved && !awaiting) {
        debug("resetting clock so sync can start\n");
        resetRequestClockIfOut();
        debug("cache cleared\n");
    }
    // A save that failed keeps its marks: the next cycle (the next store,
    // the next answer's, the closing one) tries it again, and retrySaves
    // runs one when none came for kSaveRetryWait.
    mNeedsSaveCycle = false;
    tellSaveProblems(problems);
    return saved;
}

void CRepository::retrySaves()
{
    {
        std::lock_guard lock(mLock);
        if (mClosing || mSaveRetryClock < 0 || nowSeconds() < mSaveRetryClock)
            return;
    }
    debugIfFailed(SaveUnsavedPatches(), "SaveUnsavedPatches");
}

void CRepository::saveBeforeClosing()
{
    {
        std::lock_guard lock(mLock);
        if (mClosingSaveMade)
            return;
        mClosingSaveMade = true;
    }
    debugIfFailed(SaveUnsavedPatches(), "SaveUnsavedPatches");
}

void CRepository::tellSaveProblems(CSaveProblems& problems)
{
    for (CSaveProblem& problem : problems.take())
        announce(RepositoryLists::kActionSaveProblem, RepositoryLists::kSync, 0, &problem);
}
