#pragma once
// The installer pane's engine: on a thread of its own with an event loop, ten
// times a second, one state machine claims the synthesizers through the
// device registry, restarts each into update mode, waits until all came
// back, runs one FirmwareUpdateThread per device, collects the results and
// restarts devices left in update mode. It publishes a status, a progress
// count, an action text and a device list for the pane, and asks the user
// (through the pane) when no device can be reached or the devices are in use.
//
// The installation's rule, over its whole run (checked as generated
// sequences by InstallationRule, installer_installation_rule_tests):
// - It reports success (all updates okay) only when the package was read
//   whole and every synthesizer it claimed had every bank of the package
//   written and read back alike (on that very synthesizer, its serial number
//   checked) and was marked complete. A package not read whole ends it
//   before any synthesizer is restarted or written.
// - The claim: one installation at a time, and nobody else meanwhile. The
//   registry's single-owner claim is made in state 1 and held to the end of
//   Run: the end's restarts and a start over of the restarts (state 1 again)
//   work under the same registry, which only a refused registry (nothing
//   held) gives way to. No other program can claim the synthesizers, and
//   send them its own requests, between the installation's first step and
//   its last.
// - Only the synthesizers it claimed: every vendor request that changes a
//   synthesizer goes to the one whose serial number was claimed, from the
//   first restart to the last. A USB location names a port, not a
//   synthesizer: whatever is plugged there is opened, its serial number read
//   from it (information block copy B, else copy A) and compared with the
//   claimed one before anything that changes it is sent; afterwards every
//   request goes through that device's own client entry, which reaches no
//   other synthesizer (one plugged into the port later is another entry). A
//   synthesizer that leaves while the manager waits for the restarts is
//   dropped and reported; one that was not there at the start is not taken
//   for one that was, nor updated, restarted or shown anything.
// - A synthesizer is left whole, or in its boot loader with the completion
//   mark erased (the next installation updates it): only one whose
//   completion mark was written and read back (or read as set, when it was
//   up to date) is started into normal operation. A cancel or a failure
//   ends the installation only once every update thread has ended, each at a
//   safe point (never half a bank pair); what was left is reported.
// - Progress never passes its total: during the updates the total is the sum
//   of the threads' totals, each thread's count stays within its own; before
//   them a step is counted only while below the total.
//
// Every vendor request of an installation, with what guards its identity and
// the tests that show it (reads identify; nothing that changes a synthesizer
// is sent before its serial number was checked):
//
//   request (index: command)                | sent by                       | identity guard                          | tests
//   probe (34), revision (17: 0xFE / 16)    | every open by location        | reads only; the open entry is one device | TalvoDeviceInterfaceTest
//   information block, header reads        | registry scan, CheckIdentity, | reads only (they read the serial)       | TalvoDeviceManagerTest,
//     (18 / 1 / 48 normal; 17: 'r' / 16)   | update thread's scan          |                                         | FirmwareUpdateThreadTest
//   restart into update mode (39: 'U')      | state 4, BootToBIOS           | CheckIdentity on the device opened at   | ASynthesizerSwappedIntoAClaimedOnes-
//                                           |                               | the record's port                       | PortIsNotRestarted; rule: swapped in state 4
//   display (17: 'u' bank 0, 'z'),          | update thread (ShowScreen)    | the thread's scan: serial of the device | OnlyTheClaimedSerialNumberIsUpdated;
//     progress LED (17: 'y', 'Y')           |                               | it opened, before the first display     | rule: swapped in state 6
//   completion mark erase (17: 'e' 62)      | update thread, state 2        | the same scan, same open entry          | OnlyTheClaimedSerialNumberIsUpdated
//   pair erases, block writes (17: 'e','w') | update thread, states 3 to 7  | the same scan, same open entry          | OnlyTheClaimedSerialNumberIsUpdated,
//     bank CRCs, block reads (17: 's','r') |                               |                                         | rule: every sequence (newcomer untouched)
//   restart into normal operation (17: 'x') | update thread, its last state | the same scan; after the mark was       | EveryBankWrittenIsReadBack
//                                           |                               | written and read back, or read as set   |
//   restart into normal operation (17: 'x') | CheckBIOSMode (the end, a     | only claimed serial numbers, each       | AFailedUpdateIsNotStartedOnHalfWritten-
//                                           | cancel)                       | checked on the device opened            | Firmware; rule: swapped in state 8,
//                                           |                               | (CheckIdentity), its mark read as set   | refused writes, cancels, replugs
//   (the claim itself: the single-owner     | state 1 (kept by a start over)| held to the end of Run                  | TheClaimIsHeldFromTheFirstStepToTheEnd;
//    segment, not a vendor request)         |                               |                                         | rule: another registry at every step
//
// The questions the manager asks the user through the pane, each answer and
// what it does. A question is asked by publishing its status together with
// a new question number (Progress::question: one more each time a question
// is asked, the first time or again); the pane asks for the question's sheet
// whenever the number it reads differs from the one it saw last, so a
// question asked again after an answer, with the same status as before, is
// shown again (the pane's status reaction sees only changes of the status).
// While a question is open its status stays as asked.
//
// A sheet is shown only while its question is open. The question asked last
// is kept open (mOpenQuestion: its number, its status, whether its sheet is
// shown) until it is settled: by the manager itself, when what it waited for
// came (SettleQuestion, before it moves on), or by the user's answer. The
// pane's timer shows a sheet up to a second after the poll asked for it; it
// first takes the question (TakeQuestion): still open and not yet shown, it
// is marked shown and the manager suspended in the same step, against the
// manager's own settling; otherwise nothing is shown. So a question the
// manager settled is never shown, and one whose sheet is shown is the
// user's: the manager, suspended, settles nothing meanwhile.
//
//   question  | state | status | asked when                             | sheet (message; the text says)
//   in use    | 9     | 11     | state 1: the claim is refused           | "Talvo ZN in use?"; close every host
//             |       |        | (action text "Device in use")           | application and the Control Center
//   no device | 3     | 13     | no synthesizer listed 5 s after the     | "Installer cannot connect to your
//             |       |        | first scan (action "Scanning for Talvo  | Talvo ZN."; detach the cables, start it
//             |       |        | ZN")                                    | with EXIT held in USB Update Mode, Retry
//   restarts  | 5     | 13     | not every claimed synthesizer back in   | the same connect sheet
//             |       |        | update mode 30 s after the wait began   |
//             |       |        | (action "Devices could not be rebooted")|
//
//   question  | settled by the manager (sheet not shown) | Retry                          | Cancel                    | none (sheet closed otherwise)
//   in use    | never: nothing tells that the holder let  | state 1, status 0: a new       | state 10: ends cancelled  | asked again (AskAgain): a
//             | go; only an answer settles it             | registry claims; refused again:| (14); nothing was touched | new number, shown again
//             |                                           | asked again                    |                           |
//   no device | a synthesizer listed: settled before the  | state 2, status 12: scans      | the same                  | asked again
//             | second's wait, then state 4 (or 9 with    | again; still none 5 s later:   |                           |
//             | status 10 when it cannot be claimed)      | asked again                    |                           |
//   restarts  | every awaited synthesizer back in update  | the restart sent again to each | state 10: the restarts    | asked again
//             | mode: state 6, the updates start          | claimed synthesizer not back   | under way are awaited     |
//             |                                           | that is listed in normal       | (until 30 s after the last|
//             |                                           | operation, then the wait starts| one was sent), then the   |
//             |                                           | again; not all back 30 s later:| whole ones in update mode |
//             |                                           | asked again; all back: the     | are started; ends         |
//             |                                           | updates start                  | cancelled (14)            |
//
// Every answer closes the question (Retry, Cancel) or asks it again (none);
// a page removed cancels (UserWishesToCancel), which closes it too. A Retry
// when no question is open changes nothing but the state 3 scan (as in the
// question's row). The pane's request is process-wide (GUIIdleState): a page
// clears it when entered, and a request another run left finds no question
// of this manager's open and shows nothing.
//
// Tests: every row, as the user answers through the pane's sheets, in
// InstallationRule (the questions' events: another user's program holding the
// claim, no synthesizer at first, a restart answered but never made; answers
// Retry, Cancel, none, Retry once the cause is gone, quitting, the cause
// gone just as the question is asked (settled: no sheet; in use: its sheet
// still, Retry) and quitting before the sheet (the next installation shows
// nothing), in generated orders, with sheets late and answers late; at every
// sheet the question must be open and nothing written while it is shown;
// the question must come back after each answer that leaves it open);
// ASynthesizerComingAsItsQuestionIsAskedIsUpdatedWithoutIt (settled before
// its sheet, forced: the main thread held); the pane's side in
// TalvoFlasherPaneTest (EveryQuestionAskedIsShownAgain,
// ASheetIsShownOnlyWhileItsQuestionIsOpen, ASheetRequestAnEarlierRunLeftIsNotShown).
//
// Shared with the pane's threads: what the pane shows (status, steps, texts)
// is written and read under one lock, as one snapshot (GetProgress); flags
// are atomics. The update threads list is changed by the manager's thread
// under mThreadsLock, which the user's cancel takes to stop them. The state
// machine's other fields are the manager's thread's, except the state, which
// the user's answers set between ticks.
#include "device/firmware/TalvoFirmwarePack.h"
#include "device/registry/TalvoDeviceInstanceInfo.h"
#include "framework/text/FixedString.h"
#include "framework/threading/WindowThread.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace installer {

class FirmwareUpdateThread;
class TalvoDeviceManager;

class CFirmwareUpdateManager : public Morvex::Threading::WindowThread {
public:
    static constexpr const char* kAppName = "FirmwareUpdater";
    static constexpr const char* kVersion = "5.0.0.12";

    enum Status : int32_t {
        kStatusNone = 0,
        kStatusScanning = 1,
        kStatusPreparing = 2,
        kStatusTalkingTo = 3,
        kStatusBeginningUpdate = 4,
        kStatusUpdating = 5,
        kStatusFinishing = 6,
        kStatusFinished = 7,
        kStatusInternalError = 8,
        kStatusError = 10,
        kStatusDeviceOccupied = 11,
        kStatusNoDevice = 12,
        kStatusAskUser = 13,
        kStatusCancelled = 14,
    };

    // What the pane shows, as one snapshot.
    struct Progress {
        int32_t status = kStatusNone;
        uint64_t step = 0;
        uint64_t total = 100;
        Morvex::Char::FixedString<80> action;
        Morvex::Char::FixedString<2048> devices;
        // How many questions were asked so far: a new number is a question
        // asked (again) with this status.
        uint32_t question = 0;
    };

    explicit CFirmwareUpdateManager(bool askUser);
    ~CFirmwareUpdateManager() override;

    int Run() override;
    void OnTimer(int id) override;
    // One tick of the state machine.
    virtual void Idle();
    // Starts the synthesizers it claimed that are in update mode and hold
    // their completion mark into normal operation.
    virtual void CheckBIOSMode();

    // Virtual so that a test can change the progress between two reads.
    virtual Progress GetProgress() const;
    int32_t GetCurrentStatus() const { return GetProgress().status; }
    uint64_t GetCurrentStep() const { return GetProgress().step; }
    uint64_t GetCurrentStepsTotal() const { return GetProgress().total; }
    Morvex::Char::FixedString<80> GetCurrentActionInfo() const { return GetProgress().action; }
    Morvex::Char::FixedString<2048> GetCurrentDeviceList() const { return GetProgress().devices; }
    Morvex::Char::FixedString<80> GetCurrentFirmwareRevision() const;
    int32_t GetNumberOfUpdatedDevices() const { return mDevicesUpdated.load(); }
    bool AllUpdatesOkay() const { return mAllUpdatesOkay.load(); }
    bool IsSuspended() const { return mSuspended.load(); }

    void Suspend() { mSuspended = true; }
    void Resume() { mSuspended = false; }
    // The pane, before it shows the sheet of question `number` (as it read
    // it in Progress::question): when that question is still open and its
    // sheet not shown yet, it is taken for the sheet and the manager is
    // suspended, and the status it was asked with is returned; otherwise
    // (settled meanwhile, asked again, or another run's) kStatusNone, and
    // no sheet is to be shown.
    [[nodiscard]] int32_t TakeQuestion(uint32_t number);
    // The user's answers to the question that is open (the table above).
    void UserWishesToRetry();
    // A question's sheet ended without Retry or Cancel: the manager resumes
    // and asks the open question again.
    void AskAgain();
    // Ends the installation: an update thread stops at its next safe point,
    // and the manager ends once every one has.
    void UserWishesToCancel();

    // For tests: the state machine's state.
    int32_t GetState() const { return mState.load(); }
    const std::vector<std::string>& GetLog() const { return mLog; }

protected:
    void AddLog(const std::string& text);
    void UpdateDeviceListString();
    void GetConnectedDevices();
    void GetReconnectedDevices();
    // Starts every update thread, each on a new thread, in order.
    virtual void LaunchThreads();
    // Changes what the pane reads as one step. The snapshot's rule: a read
    // (GetProgress) sees all of a change or none of it, whichever fields it
    // touches; the change is made and the read copies under the one lock
    // (mProgressLock), so a read that comes while a change is half made
    // waits for its end.
    template <class Change>
    void Publish(Change change)
    {
        std::lock_guard<std::mutex> lock(mProgressLock);
        change(mProgress);
    }
    // For tests: a read found the snapshot being changed and now waits for
    // the change to end (called before the wait, on the reader's thread).
    virtual void ReadWaits() const {}
    void SetStatus(int32_t status);
    void SetActionText(const std::string& text);
    // Asks a question: its status, a new question number, and its action
    // text when one is given, published as one.
    void Ask(int32_t status, const char* action = nullptr);
    // The manager settles the open question itself (what it waited for
    // came): false when its sheet is shown, which leaves it to the user.
    [[nodiscard]] bool SettleQuestion();
    // An answer closes the open question.
    void CloseQuestion();

    std::vector<FirmwareUpdateThread*> mUpdateThreads; // owned; changed under mThreadsLock
    std::mutex mThreadsLock;
    std::atomic<int32_t> mDevicesUpdated{0};
    mutable std::mutex mProgressLock;
    Progress mProgress;
    Morvex::Char::FixedString<80> mFirmwareRevision; // under mProgressLock
    // The question asked last while it is open: its number, the status it
    // was asked with, and whether the pane took it for its sheet. Under
    // mProgressLock; number 0: none open.
    struct OpenQuestion {
        uint32_t number = 0;
        int32_t status = kStatusNone;
        bool shown = false;
    };
    OpenQuestion mOpenQuestion;
    std::atomic<bool> mAllUpdatesOkay{false};
    std::atomic<int32_t> mState{0};

private:
    void Step();
    void Begin(int32_t first);
    [[nodiscard]] const char* SystemsNotWhole();
    void Go(int32_t next);
    void CreateRegistry();
    void ScanFirst();
    void WaitForDevices();
    void SwitchToUpdateMode();
    void NoDeviceLeft();
    void WaitForRestart();
    // Sends the restart into update mode to a claimed synthesizer, checked to
    // be it; true when it was sent and acknowledged.
    [[nodiscard]] bool RestartIntoUpdateMode(const TalvoDeviceInstanceInfo& record);
    // The user's Retry of the restarts question.
    void RetryRestarts();
    // Claims back the awaited devices that came back, drops the ones that
    // left.
    void ClaimReturningDevices();
    // A restart was sent to a claimed synthesizer that is not back yet, and
    // it may still come (30 s after the last restart sent).
    bool RestartsUnderWay() const;
    // A claimed synthesizer is back (in update mode or normal operation).
    bool Back(const TalvoDeviceInstanceInfo& record) const;
    void StartUpdates();
    void FollowUpdates();
    void Finish();
    void Stopped();
    void Cancelled();
    void End();
    // Asks every update thread, and every one made from now on, to stop at
    // its next safe point.
    void StopUpdates();
    // Waits for every update thread, deletes them and logs each one's
    // outcome; true when every one updated its device.
    [[nodiscard]] bool CollectThreads();
    bool ThreadsEnded() const;
    uint64_t StepsBurned() const;
    // One step more, while below the total.
    void AdvanceStep();
    // A record claimed back after the restarts is one of the devices claimed
    // at the start and not yet back.
    bool Awaited(const TalvoDeviceInstanceInfo& record) const;
    // Two records of one synthesizer: by serial number, or by location for a
    // device whose information could not be read.
    static bool SameSynthesizer(const TalvoDeviceInstanceInfo& a, const TalvoDeviceInstanceInfo& b);
    std::vector<TalvoDeviceInstanceInfo> ClaimedSynthesizers() const;
    // Frees every record the registry handed out to this manager.
    void ReturnClaimedRecords();
    void DropDepartedDevices();
    void DropDeparted(std::vector<TalvoDeviceInstanceInfo>& records, const std::vector<TalvoDeviceInstanceInfo>& listed);
    std::string ThreadOutcome(const FirmwareUpdateThread& thread) const;
    void DescribeDevices(unsigned long count);
    void WriteLogFile();
    static int Product(const TalvoDeviceInstanceInfo& record);
    static long Seconds();

    TalvoFirmwarePack mPackage;
    TalvoDeviceManager* mRegistry = nullptr;
    int mTickGuard = 0;
    uint64_t mLastChange = 0;
    long mWaitStart = 0;
    int32_t mTickState = 0; // the state the running tick started in
    std::vector<TalvoDeviceInstanceInfo> mDevicesToSwitch;
    std::vector<TalvoDeviceInstanceInfo> mDevicesInUpdateMode;
    // The devices claimed at the start and switched to update mode, by
    // serial number (or, for a device whose information could not be read,
    // by location): only these are awaited back and updated.
    std::vector<TalvoDeviceInstanceInfo> mAwaited;
    // Awaited devices claimed back in normal operation instead of update
    // mode: not counted as restarted (their update would fail), kept claimed.
    std::vector<TalvoDeviceInstanceInfo> mBackInNormalOperation;
    // The awaited devices a restart was sent to (and acknowledged).
    std::vector<TalvoDeviceInstanceInfo> mRestarted;
    long mRestartDeadline = 0; // 30 s after the last restart sent
    bool mAsked = false;          // the question of state 3 is open
    bool mRestartQuestion = false; // the question of state 5 is open
    std::atomic<bool> mRetryRestarts{false}; // the user's Retry of the restarts, for the next tick
    bool mSwitchingBegan = false; // devices were restarted or given back for it
    std::atomic<bool> mCancelled{false}; // under mThreadsLock when set
    uint64_t mFound = 0;
    int mLeftOut = 0; // claimed devices that refused the restart into update mode
    std::atomic<bool> mSuspended{false};
    bool mAskUser;
    int32_t mRestartRetries = 1;
    std::vector<std::string> mLog;
};

} // namespace installer
