#pragma once
// A program of the client API on the full-stack rig (the real kernel driver
// on the simulated synthesizer, threads mode), as the tests of where each
// call may be made and the generated sequences drive it: every tc_ call by
// name with its answer as text, made from the program's thread or from
// inside any of its callbacks, each required to return within a bound of
// host time; the synthesizer configured as the audio server would, other
// streaming clients of the kernel attaching beside the program, the
// synthesizer pulled and plugged in again. Everything here runs in the
// child process of a test (drivers/client/testing/BoundedChild.h).
#include "drivers/client/api/TalvoClient.h"
#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/client/testing/BoundedChild.h"
#include "drivers/client/testing/OtherClient.h"
#include "sim/rig/AudioServerActivation.h"
#include "sim/rig/FullStackRig.h"
#include "sim/talvo/VendorProtocol.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace clienttest {

// Where the program is when it makes a call.
enum class Where { Program, IOProc, Attached, Detached, Message };
const char* NameOf(Where where);

// The tc_ calls, made with ordinary arguments, then the odd ones.
enum class Call {
    Init,
    NumDevices,
    DeviceID,
    DeviceInfo,
    Open,
    IsOpen,
    CurrentID,
    DriverVersion,
    LibraryVersion,
    HostVersion,
    RequestIn,     // the synthesizer's mode probe: vendor IN, 16 bytes
    RequestInDone, // the same through the form that tells the bytes moved
    Samplerate,
    SetSamplerate, // 48 kHz
    IsMaster,
    Buffersize,
    Start, // 256 frames
    ConfigStatus,
    Latencies,
    GetIntParam, // inputs exclusive
    SetIntParam, // inputs exclusive, 0
    Bandwidth,
    Hubs,
    ClientInfo, // and its release
    FreeNull,
    Stop,
    Close,
    Term,
    // Odd arguments.
    OpenNull,
    OpenUnknown,
    DeviceIDFar,
    DeviceInfoFar,
    RequestNullIn,   // no buffer for 16 bytes, both forms
    RequestNullOut,  // the same host to device
    RequestOddEnums, // directions and levels between their enumeration's values
    RequestTooLong,  // 129 bytes
    SetSamplerateWide, // 2^32 + 44100
    StartWide,         // 2^32 + 64 frames
    SetIntParamWide,   // inputs exclusive, 2^32
    IntParamOdd,       // parameter 3, get and set
};
constexpr int kCallCount = int(Call::IntParamOdd) + 1;
constexpr int kOrdinaryCalls = int(Call::Term) + 1;
const char* NameOf(Call call);

// The answer of tc_start, as text.
constexpr const char* kStartFailedText = "start failed";
constexpr const char* kRefusedHereText = "refused here";

// What a test wraps around the library's own calls that one MakeCall makes
// (a real-time probe counting what they do); the rest of MakeCall, its
// answer's text, stays outside.
class CallAround {
public:
    virtual void run(void (*calls)(void* context), void* context) = 0;

protected:
    ~CallAround() = default;
};

// Makes one call; `id` is the device the program knows (for tc_open, and to
// tell "id" from "other" in a device ID answered).
std::string MakeCall(TalvoClient& program, Call call, void* id, CallAround* around = nullptr);

// What each call with odd arguments answers with the synthesizer open (the
// arguments checked at the door, TalvoClient.h); tc_start's wide frame size
// is not among them (it starts the stream).
const std::map<Call, std::string>& DoorAnswers();

// What each call refused inside usbIOProc answers there (TalvoClient.h's
// table), ordinary and odd arguments alike, with the synthesizer streaming,
// and how many of the library's calls it refuses (each a line of the log,
// written by the next stop off the cycle). The other calls answer there as
// from the program's thread; tc_stop is made after the cycle.
struct RefusedCall {
    std::string answer;
    int refusals;
};
const std::map<Call, RefusedCall>& RefusedInsideUsbIOProc();
// What every call on a client answers inside another client's usbIOProc
// (refused, as without a record; tc_getLibraryVersion runs), and how many of
// the library's calls it refuses (each written by the other client's next
// stop).
const std::map<Call, RefusedCall>& RefusedInsideAnotherClientsUsbIOProc();

// A program whose callbacks record what it was told and run, once each, a
// body given for the next callback of a kind.
class ContextProgram : public TalvoClient {
public:
    using Body = std::function<void(void* id)>;

    void talvoAttached(void* id) override;
    void talvoDetached(void* id) override;
    void usbMessage(void* id, long kind, long a, long b) override;
    void usbIOProc(unsigned long frames, unsigned long inChannels, unsigned long inBytes, int* inData,
                   unsigned long outChannels, unsigned long outBytes, int* outData,
                   unsigned long sampleTime) override;

    // Runs `body` inside the next callback of that kind (not Program).
    void inside(Where where, Body body);
    // The bodies given have all run to their end.
    bool bodiesDone() const;

    struct Told {
        std::string what; // "attached", "detached", "message <kind>"
        void* id;
    };
    std::vector<Told> told() const;
    // Puts a mark among what was told (a test's own event, id null).
    void mark(const std::string& what);
    // How many talvoDetached have returned.
    int detachedCount() const { return mDetached.load(); }
    long cycles() const { return mCycles.load(); }
    // Callbacks running now, and the most at once of a message beside a
    // removal report of the same device (must stay 0).
    int overlaps() const { return mOverlaps.load(); }
    void* lastAttached() const { return mLastAttached.load(); }

private:
    void enter(Where where, const std::string& what, void* id);
    void leave(Where where, void* id);
    void runBody(Where where, void* id);

    mutable std::mutex mLock;
    Body mBodies[5];
    int mBodiesPending = 0;
    std::vector<Told> mTold;
    std::atomic<long> mCycles{0};
    std::atomic<int> mDetached{0};
    std::atomic<int> mOverlaps{0};
    std::atomic<void*> mLastAttached{nullptr};
    void* mInMessage = nullptr;
    void* mInDetached = nullptr;
};

// Makes calls for a test: each one's step told to the child's log, its
// answer returned, and a call that took longer than the bound (host time)
// failed.
class CallMaker {
public:
    // Host time: the longest a call waits is tc_init's set-up of the
    // devices present (its publish delay, 100 ms, and the description).
    static constexpr uint64_t kBoundNs = 1'000'000'000ull;
    explicit CallMaker(ChildLog& log) : mLog(log) {}
    std::string make(TalvoClient& program, Call call, void* id, Where where);
    // Makes the call and fails the log unless it answers `expected`.
    void expect(TalvoClient& program, Call call, void* id, Where where, const std::string& expected);
    // The same for each row, in order.
    struct Row {
        Call call;
        std::string answer;
    };
    void expect(TalvoClient& program, void* id, Where where, const std::vector<Row>& rows);
    // The longest call so far (ns of host time) and its name.
    uint64_t longest() const { return mLongest.load(); }
    std::string longestCall() const;
    // Calls made from each place.
    int made(Where where) const { return mMade[int(where)].load(); }

private:
    ChildLog& mLog;
    std::atomic<int> mMade[5] = {};
    std::atomic<uint64_t> mLongest{0};
    mutable std::mutex mLock;
    std::string mLongestCall;
};

// The rig in threads mode with the synthesizer plugged in and configured
// as the audio server's activation would (again after a replug).
class RigWorld {
public:
    RigWorld();
    ~RigWorld();
    sim::rig::FullStackRig& rig() { return mRig; }
    bool runUntil(const std::function<bool()>& done, uint32_t timeoutMs) { return mRig.RunUntil(done, timeoutMs); }
    // Attaches one more other client; false when the kernel refused it.
    bool attachOther();
    void detachOther();
    size_t others() const { return mOthers.size(); }
    bool unplug();
    bool replug();
    bool plugged() const { return mPlugged; }
    // Another client of the kernel (as the audio server's device does when
    // its user picks an input) has the kernel apply the data-source
    // selectors: every client is told of the change. False when the kernel
    // refused the request.
    bool changeDataSource();

private:
    sim::rig::FullStackRig mRig;
    std::shared_ptr<sim::VendorProtocol> mVendor;
    std::unique_ptr<sim::rig::AudioServerActivation> mActivation;
    std::vector<std::unique_ptr<OtherClient>> mOthers;
    bool mPlugged = false;
};

// A test's program on the rig, in the child process: the rig world, the
// program, the calls it makes and the child's log.
struct ProgramWorld {
    // Virtual time a test waits at most for what it made happen.
    static constexpr uint32_t kWaitMs = 3000;

    RigWorld rig;
    ContextProgram program;
    CallMaker calls;
    ChildLog& log;
    explicit ProgramWorld(ChildLog& l) : calls(l), log(l) {}

    void check(bool condition, const std::string& what);
    bool waitFor(const std::function<bool()>& done, const std::string& what);
    std::string make(Call call, void* id, Where where = Where::Program);
    void expect(void* id, Where where, const std::vector<CallMaker::Row>& rows);
    void expectAll(void* id, Where where, const std::map<Call, std::string>& answers);
    // Initialises; the synthesizer's ID (told within tc_init).
    void* init();
    // Initialises, opens the synthesizer and starts it; its ID.
    void* stream();
    // The synthesizer pulled; once the program heard of it (`detached`
    // removals told in all).
    void unplug(int detached);
};

// Runs `body` in a child process on a fresh rig, and the program's tc_term
// after it, under a wall-clock limit: the outcome names what the child found
// wrong, or the call under way when it hung or crashed.
ChildOutcome RunProgramOnTheRig(const std::function<void(ProgramWorld&)>& body);

} // namespace clienttest
