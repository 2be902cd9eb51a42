/*
 * Turns one call of the client API into a line of text and checks that text against tables of
 * fixed answers, with the real driver and a simulated synthesizer underneath. MakeCall makes the
 * library calls of one Call and writes their results; CallMaker times it, logs it before and
 * after, and compares the answer. ContextProgram records what the library tells the program and
 * runs bodies left for its callbacks, so the same calls can be made from inside them. RigWorld
 * plugs and unplugs the device and holds the other clients. RunProgramOnTheRig puts all of this
 * into a child process under a time limit, where ProgramWorld offers the usual openings: init,
 * then open, start and wait for cycles.
 */
#include "drivers/client/api/tests/ProgramOnTheRig.h"

#include "platform/iokit/user/IOKitLib.h"
#include "sim/rig/ReleaseHeld.h"
#include "platform/system/HostClock.h"

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <unistd.h>

namespace clienttest {

namespace {

namespace clk = platform::clock;

// As the audio server activates the synthesizer: 44.1 kHz, six 24-bit
// inputs, two 24-bit outputs.
constexpr JvChannelSettings kSynthSettings = {44100, 6, 24, 2, 24, 0};
// The synthesizer's mode probe (SynthesizerVendorCodes.h): wIndex 34, 16
// bytes, answered by its vendor protocol.
constexpr unsigned short kModeProbe = 34;
constexpr unsigned short kProbeLength = 16;
// Added to a valid value, this leaves the low 32 bits as they were: 2^32 + 44100 cut to 32 bits
// reads 44100 again. A library that narrowed its argument would therefore take the wide value for
// a good one, and the answer would show it.
constexpr unsigned long kWide = 1ul << 32;

sim::rig::RigOptions Threads()
{
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    // RigWorld's constructor does the plugging itself, after it has installed the protocol.
    options.plugSynthesizer = false; // plugged with its vendor protocol
    return options;
}

std::string Bool(bool value)
{
    return value ? "true" : "false";
}

// Gives an address as text that stays the same from run to run. Null is tested first, so a null
// pointer reads "null" even when `id` is null too.
std::string Pointer(const void* pointer, const void* id)
{
    return !pointer ? "null" : pointer == id ? "id" : "other";
}

std::string Hex(unsigned long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// The two codes the library names get their own text, which the tables compare with. Another value
// is shown in hex through an unsigned cast, so on a 64-bit long -2 would read 0xfffffffffffffffe.
std::string StartAnswer(long answer)
{
    if (answer == 0)
        return "0";
    if (answer == TalvoClient::kStartFailed)
        return kStartFailedText;
    if (answer == TalvoClient::kRefusedHere)
        return kRefusedHereText;
    return Hex((unsigned long)answer);
}

std::string Number(long value)
{
    return std::to_string(value);
}

// For version numbers that depend on the driver or the host: the answer tells just whether there
// was one, so a table needs no exact number.
std::string Set(unsigned long value)
{
    return value ? "set" : "0";
}

} // namespace

// Indexed by the enumerator's value: the names have to stand in the order of Where, and a new
// place needs its name here.
const char* NameOf(Where where)
{
    static const char* const names[] = {"the program's thread", "usbIOProc", "talvoAttached", "talvoDetached",
                                        "usbMessage"};
    return names[int(where)];
}

// Indexed by the enumerator's value, in the order of Call. The array has kCallCount entries, so a
// name left out at the end would be a null pointer, and building a std::string from it in
// CallMaker::make would be undefined.
const char* NameOf(Call call)
{
    static const char* const names[kCallCount] = {
        "tc_init",          "tc_getNumDevices",      "tc_getDeviceID",         "tc_getDeviceInfo",
        "tc_open",          "tc_isOpen",             "tc_getCurrentDeviceID",  "tc_getAudioDriverVersion",
        "tc_getLibraryVersion", "tc_getHostInterfaceVersion", "tc_request",    "tc_request (bytes moved)",
        "tc_getSamplerate", "tc_setSamplerate",      "tc_isPluginMaster",      "tc_getBuffersize",
        "tc_start",         "tc_getConfigStatus",    "tc_getLatencies",        "tc_getIntParam",
        "tc_setIntParam",   "tc_getBandwidthAvailable", "tc_getNumOfHubs",     "tc_getClientInfo",
        "tc_freeClientInfo (null)", "tc_stop",       "tc_close",               "tc_term",
        "tc_open (null)",   "tc_open (unknown)",     "tc_getDeviceID (far)",   "tc_getDeviceInfo (far)",
        "tc_request (null, IN)", "tc_request (null, OUT)", "tc_request (odd fields)", "tc_request (129 bytes)",
        "tc_setSamplerate (2^32 + 44100)", "tc_start (2^32 + 64)", "tc_setIntParam (2^32)",
        "tc_get/setIntParam (3)"};
    return names[int(call)];
}

namespace {

// Runs `calls` (the library's calls of one MakeCall) inside `around`, when given.
template <class Calls>
void Within(CallAround* around, Calls&& calls)
{
    if (!around) {
        calls();
        return;
    }
    // The lambda captures nothing and so converts to a plain function pointer; the callable itself
    // travels as the context. Its address is good just for this statement's duration, so `run` has
    // to call it before returning and must not keep it.
    around->run([](void* context) { (*static_cast<std::remove_reference_t<Calls>*>(context))(); }, &calls);
}

} // namespace

// `id` is both the device that tc_open is given and the one that returned pointers are compared
// with. Text is built outside `around`, so what that measures or guards is the library's calls and
// not the string work.
std::string MakeCall(TalvoClient& p, Call call, void* id, CallAround* around)
{
    // Each case makes its calls inside `in`, then writes the answer's text.
    auto in = [around](auto&& calls) { Within(around, calls); };
    bool ok = false, ok2 = false;
    long number = 0, number2 = 0;
    // Not zero, so that a zero in the answer was written by the call: a refused tc_getLatencies
    // that clears both reads "false 0 0", one that leaves them alone "false 7 7".
    unsigned long in1 = 7, in2 = 7;
    void* pointer = nullptr;
    void* pointer2 = nullptr;
    unsigned short done = 0;
    switch (call) {
    case Call::Init:
        in([&] { ok = p.tc_init(); });
        return Bool(ok);
    case Call::NumDevices:
        in([&] { number = long(p.tc_getNumDevices()); });
        return Number(number);
    case Call::DeviceID:
        in([&] { pointer = p.tc_getDeviceID(0); });
        return Pointer(pointer, id);
    case Call::DeviceInfo: {
        TC_DeviceInfo info{};
        in([&] { ok = p.tc_getDeviceInfo(0, info); });
        if (!ok)
            return "false";
        return "true " + Hex(info.idVendor) + ":" + Hex(info.idProduct) + " " + info.productName;
    }
    case Call::Open:
        in([&] { ok = p.tc_open(id); });
        return Bool(ok);
    case Call::IsOpen:
        in([&] { ok = p.tc_isOpen(); });
        return Bool(ok);
    case Call::CurrentID:
        in([&] { pointer = p.tc_getCurrentDeviceID(); });
        return Pointer(pointer, id);
    case Call::DriverVersion:
        in([&] { in1 = p.tc_getAudioDriverVersion(); });
        return Set(in1);
    case Call::LibraryVersion:
        in([&] { in1 = p.tc_getLibraryVersion(); });
        return Hex(in1);
    case Call::HostVersion:
        in([&] { in1 = p.tc_getHostInterfaceVersion(); });
        return Set(in1);
    case Call::RequestIn: {
        char reply[kProbeLength] = {};
        in([&] {
            ok = p.tc_request(REQ_IN, REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, 0, kModeProbe, reply, kProbeLength);
        });
        return Bool(ok);
    }
    case Call::RequestInDone: {
        char reply[kProbeLength] = {};
        in([&] {
            ok = p.tc_request(REQ_IN, REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, 0, kModeProbe, reply, kProbeLength, done);
        });
        return Bool(ok) + " " + Number(done);
    }
    case Call::Samplerate:
        in([&] { in1 = p.tc_getSamplerate(); });
        return Number(long(in1));
    case Call::SetSamplerate:
        in([&] { ok = p.tc_setSamplerate(48000); });
        return Bool(ok);
    case Call::IsMaster:
        in([&] { ok = p.tc_isPluginMaster(); });
        return Bool(ok);
    case Call::Buffersize:
        in([&] { in1 = p.tc_getBuffersize(); });
        return Number(long(in1));
    case Call::Start:
        in([&] { number = p.tc_start(256); });
        return StartAnswer(number);
    case Call::ConfigStatus:
        in([&] { number = p.tc_getConfigStatus(); });
        return Hex((unsigned long)number);
    case Call::Latencies:
        in([&] { ok = p.tc_getLatencies(in1, in2); });
        return Bool(ok) + " " + Number(long(in1)) + " " + Number(long(in2));
    case Call::GetIntParam:
        in([&] { number = p.tc_getIntParam(E_TC_INPUTS_EXCLUSIVE); });
        return Number(number);
    case Call::SetIntParam:
        in([&] { number = p.tc_setIntParam(E_TC_INPUTS_EXCLUSIVE, 0); });
        return Number(number);
    case Call::Bandwidth:
        in([&] { number = p.tc_getBandwidthAvailable(); });
        return Number(number);
    case Call::Hubs:
        in([&] { number = p.tc_getNumOfHubs(); });
        return Number(number);
    // A well-formed list marks one entry as the program's own, so " self" should appear once; the
    // text would repeat it for a second marked entry.
    case Call::ClientInfo: {
        TC_ClientInfoList* list = nullptr;
        in([&] { list = p.tc_getClientInfo(); });
        std::string text = list ? "clients " + Number(long(list->count)) : "null";
        for (uint64_t i = 0; list && i < list->count; ++i)
            if (list->entries[i].isSelf)
                text += " self";
        // Freed after the entries have been read, in a second run of `around`. This is reached
        // with a null list as well, when tc_getClientInfo was refused.
        in([&] { p.tc_freeClientInfo(list); });
        return text;
    }
    case Call::FreeNull:
        in([&] { p.tc_freeClientInfo(nullptr); });
        return "done";
    case Call::Stop:
        in([&] { p.tc_stop(); });
        return "done";
    case Call::Close:
        in([&] { p.tc_close(); });
        return "done";
    case Call::Term:
        in([&] { p.tc_term(); });
        return "done";
    case Call::OpenNull:
        in([&] { ok = p.tc_open(nullptr); });
        return Bool(ok);
    case Call::OpenUnknown: {
        // Device IDs are addresses of the library's device objects, so the address of this static
        // is a valid pointer that cannot be one of them.
        static char unknown;
        in([&] { ok = p.tc_open(&unknown); });
        return Bool(ok);
    }
    case Call::DeviceIDFar:
        in([&] {
            pointer = p.tc_getDeviceID(1000);
            // The largest index there is: a bounds check that adds one to it before comparing
            // would wrap to 0 and let it pass.
            pointer2 = p.tc_getDeviceID(~0ul);
        });
        return Pointer(pointer, id) + " " + Pointer(pointer2, id);
    case Call::DeviceInfoFar: {
        TC_DeviceInfo info{};
        in([&] {
            ok = p.tc_getDeviceInfo(1000, info);
            ok2 = p.tc_getDeviceInfo(~0ul, info);
        });
        return Bool(ok) + " " + Bool(ok2);
    }
    case Call::RequestNullIn:
    case Call::RequestNullOut: {
        const bool isIn = call == Call::RequestNullIn;
        const EReqDirection direction = isIn ? REQ_IN : REQ_OUT;
        const EReqRequest request = isIn ? REQ_GETCUR : REQ_SETCUR;
        // Set to a value no refused request should report: the expected "false false 0" proves
        // that the call with a count cleared it, while 7 would mean it returned without touching
        // it.
        done = 7;
        in([&] {
            ok = p.tc_request(direction, REQ_VENDOR, REQ_INTERFACE, request, 0, kModeProbe, nullptr, kProbeLength);
            ok2 = p.tc_request(direction, REQ_VENDOR, REQ_INTERFACE, request, 0, kModeProbe, nullptr, kProbeLength,
                               done);
        });
        return Bool(ok) + " " + Bool(ok2) + " " + Number(done);
    }
    case Call::RequestOddEnums: {
        char reply[kProbeLength] = {};
        // Values between the enumerations' own (beyond their range a
        // value is no longer one of the type's).
        bool answers[4] = {};
        in([&] {
            answers[0] = p.tc_request(EReqDirection(1), REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, 0, kModeProbe, reply,
                                      kProbeLength);
            answers[1] = p.tc_request(EReqDirection(0xC0), REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, 0, kModeProbe,
                                      reply, kProbeLength);
            answers[2] =
                p.tc_request(REQ_IN, EReqLevel(96), REQ_INTERFACE, REQ_GETCUR, 0, kModeProbe, reply, kProbeLength);
            answers[3] =
                p.tc_request(REQ_IN, EReqLevel(16), REQ_INTERFACE, REQ_GETCUR, 0, kModeProbe, reply, kProbeLength);
        });
        std::string text;
        for (bool answer : answers)
            text += (text.empty() ? "" : " ") + Bool(answer);
        return text;
    }
    case Call::RequestTooLong: {
        // As long as the length passed, so that a library which accepted the request would still
        // write within the buffer.
        char reply[129] = {};
        in([&] { ok = p.tc_request(REQ_IN, REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, 0, kModeProbe, reply, 129); });
        return Bool(ok);
    }
    case Call::SetSamplerateWide:
        in([&] { ok = p.tc_setSamplerate(kWide + 44100); });
        return Bool(ok);
    case Call::StartWide:
        in([&] {
            number = p.tc_start(kWide + 64);
            // Read straight after the start, so the answer holds the frame size in force too.
            // Inside usbIOProc of a stream started with 256 frames the start is refused and the
            // size stays, which gives the refusal's text and " 256".
            in1 = p.tc_getBuffersize();
        });
        return StartAnswer(number) + " " + Number(long(in1));
    case Call::SetIntParamWide:
        in([&] {
            // The low 32 bits of this value are zero. With a device the expected answer is "1 0":
            // a value narrowed to 32 bits would give 0 in the first place too. The second call
            // sets the parameter back to 0 for the calls that follow.
            number = p.tc_setIntParam(E_TC_INPUTS_EXCLUSIVE, long(kWide));
            number2 = p.tc_setIntParam(E_TC_INPUTS_EXCLUSIVE, 0);
        });
        return Number(number) + " " + Number(number2);
    case Call::IntParamOdd:
        in([&] {
            number = p.tc_getIntParam(E_TC_INT_PARAM(3));
            number2 = p.tc_setIntParam(E_TC_INT_PARAM(3), 1);
        });
        return Number(number) + " " + Number(number2);
    }
    // Reached just for a value that is none of the enumerators handled above.
    return "?";
}

// Answers that follow from the arguments, whichever thread or callback makes the call. The wide
// tc_start is left out because its text ends with the frame size in force, which depends on the
// state. The map is built once, at the first call, and that is thread-safe for a function's
// static.
const std::map<Call, std::string>& DoorAnswers()
{
    static const std::map<Call, std::string> answers = {
        {Call::OpenNull, "false"},
        {Call::OpenUnknown, "false"},
        {Call::DeviceIDFar, "null null"},
        {Call::DeviceInfoFar, "false false"},
        {Call::RequestNullIn, "false false 0"},
        {Call::RequestNullOut, "false false 0"},
        {Call::RequestOddEnums, "false false false false"},
        {Call::RequestTooLong, "false"},
        {Call::SetSamplerateWide, "false"},
        {Call::SetIntParamWide, "1 0"},
        {Call::IntParamOdd, "-1 -1"},
    };
    return answers;
}

// The number beside each answer counts the library calls of that MakeCall case that are refused: 4
// for the four odd requests, 2 where a case calls twice, 1 for the client list, whose freeing is
// not refused. A case in MakeCall that gains a call may need its number changed here.
const std::map<Call, RefusedCall>& RefusedInsideUsbIOProc()
{
    static const std::map<Call, RefusedCall> refused = {
        {Call::Init, {"false", 1}},
        {Call::NumDevices, {"0", 1}},
        {Call::DeviceID, {"null", 1}},
        {Call::DeviceInfo, {"false", 1}},
        {Call::Open, {"false", 1}},
        {Call::RequestIn, {"false", 1}},
        {Call::RequestInDone, {"false 0", 1}},
        {Call::SetSamplerate, {"false", 1}},
        {Call::Start, {kRefusedHereText, 1}},
        {Call::ConfigStatus, {Hex((unsigned long)TalvoClient::kRefusedHere), 1}},
        {Call::GetIntParam, {"-1", 1}},
        {Call::SetIntParam, {"-1", 1}},
        {Call::Bandwidth, {"0", 1}},
        {Call::Hubs, {"0", 1}},
        {Call::ClientInfo, {"null", 1}},
        {Call::Close, {"done", 1}},
        {Call::Term, {"done", 1}},
        {Call::OpenNull, {"false", 1}},
        {Call::OpenUnknown, {"false", 1}},
        {Call::DeviceIDFar, {"null null", 2}},
        {Call::DeviceInfoFar, {"false false", 2}},
        {Call::RequestNullIn, {"false false 0", 2}},
        {Call::RequestNullOut, {"false false 0", 2}},
        {Call::RequestOddEnums, {"false false false false", 4}},
        {Call::RequestTooLong, {"false", 1}},
        {Call::SetSamplerateWide, {"false", 1}},
        {Call::StartWide, {std::string(kRefusedHereText) + " 256", 1}}, // and the frame size read
        {Call::SetIntParamWide, {"-1 -1", 2}},
        {Call::IntParamOdd, {"-1 -1", 2}},
    };
    return refused;
}

const std::map<Call, RefusedCall>& RefusedInsideAnotherClientsUsbIOProc()
{
    static const std::map<Call, RefusedCall> refused = [] {
        // Refused where they are refused inside the client's own usbIOProc
        // (tc_start and tc_getBuffersize both, in the wide start)...
        std::map<Call, RefusedCall> calls = RefusedInsideUsbIOProc();
        // This replaces the entry copied from the other table, and has to be an assignment: the
        // insert below leaves keys that exist as they are. The frame size is refused here as well,
        // hence 0 in place of 256 and two refusals in place of one.
        calls[Call::StartWide] = {std::string(kRefusedHereText) + " 0", 2};
        // ... and the others too, answering as without a record.
        const std::map<Call, RefusedCall> others = {
            {Call::IsOpen, {"false", 1}},         {Call::CurrentID, {"null", 1}},
            {Call::DriverVersion, {"0", 1}},      {Call::LibraryVersion, {"0x3030b00", 0}},
            {Call::HostVersion, {"0", 1}},        {Call::Samplerate, {"0", 1}},
            {Call::IsMaster, {"false", 1}},       {Call::Buffersize, {"0", 1}},
            {Call::Latencies, {"false 0 0", 1}},  {Call::FreeNull, {"done", 0}},
            {Call::Stop, {"done", 1}}};
        // The rows with 0 refusals, the library's version and the freeing of null, are answered as
        // usual even here.
        calls.insert(others.begin(), others.end());
        return calls;
    }();
    return refused;
}

// ---- the program ---------------------------------------------------------------------------------------------------

void ContextProgram::enter(Where where, const std::string& what, void* id)
{
    // The record and the overlap test share one lock, so of two callbacks that run side by side
    // the second to enter sees the first.
    std::lock_guard lock(mLock);
    mTold.push_back({what, id});
    // Each side looks for the other, so an overlap counts once whichever came first: with a
    // message for device A under way, a detach of A adds one and a detach of B adds none. Null
    // stands for nothing under way, so an ID must not be null.
    if (where == Where::Message) {
        mInMessage = id;
        if (mInDetached == id)
            ++mOverlaps;
    } else if (where == Where::Detached) {
        mInDetached = id;
        if (mInMessage == id)
            ++mOverlaps;
    }
}

void ContextProgram::leave(Where where, void*)
{
    // Called after the callback's body has run, so the span tested for overlaps covers the calls
    // made inside the callback too.
    std::lock_guard lock(mLock);
    if (where == Where::Message)
        mInMessage = nullptr;
    else if (where == Where::Detached)
        mInDetached = nullptr;
}

void ContextProgram::runBody(Where where, void* id)
{
    Body body;
    {
        std::lock_guard lock(mLock);
        // Taken out under the lock but run after it is released. The body calls the library, which
        // may tell the program something and so come back to enter(), and it may leave a new body
        // through inside(); either would deadlock on this mutex if it were still held.
        body = std::move(mBodies[int(where)]);
        // A moved-from std::function has no specified content; emptying it makes the body run once
        // and lets inside() see the place as free.
        mBodies[int(where)] = nullptr;
    }
    if (!body)
        return;
    body(id);
    std::lock_guard lock(mLock);
    // Counted down after the body has returned, so bodiesDone() means that the bodies have
    // finished, not merely that they were picked up.
    --mBodiesPending;
}

void ContextProgram::inside(Where where, Body body)
{
    std::lock_guard lock(mLock);
    // A body still waiting is replaced and will not run, so the count rises just for an empty
    // place. Two bodies left for usbIOProc before its next cycle count as 1, and the one that runs
    // brings it back to 0.
    if (!mBodies[int(where)])
        ++mBodiesPending;
    mBodies[int(where)] = std::move(body);
}

bool ContextProgram::bodiesDone() const
{
    std::lock_guard lock(mLock);
    return mBodiesPending == 0;
}

// Puts the test's own event into the same list, in order with what the library told; Its ID is
// null, as it belongs to no device.
void ContextProgram::mark(const std::string& what)
{
    std::lock_guard lock(mLock);
    mTold.push_back({what, nullptr});
}

std::vector<ContextProgram::Told> ContextProgram::told() const
{
    // Returns a copy made under the lock, so the caller can walk through it while callbacks go on
    // adding entries.
    std::lock_guard lock(mLock);
    return mTold;
}

void ContextProgram::talvoAttached(void* id)
{
    // Stored before the body runs, so calls made from inside this callback or from another thread
    // can already use the new ID. A detach does not clear it: later calls may be given the ID of a
    // device that is gone.
    mLastAttached = id;
    enter(Where::Attached, "attached", id);
    runBody(Where::Attached, id);
    leave(Where::Attached, id);
}

void ContextProgram::talvoDetached(void* id)
{
    enter(Where::Detached, "detached", id);
    runBody(Where::Detached, id);
    leave(Where::Detached, id);
    // Counted last: whoever waits for detachedCount() finds the callback's body finished and its
    // place left.
    ++mDetached;
}

void ContextProgram::usbMessage(void* id, long kind, long, long)
{
    enter(Where::Message, "message " + std::to_string(kind), id);
    runBody(Where::Message, id);
    leave(Where::Message, id);
}

void ContextProgram::usbIOProc(unsigned long frames, unsigned long, unsigned long, int*, unsigned long outChannels,
                               unsigned long, int* outData, unsigned long)
{
    ++mCycles;
    // Silence is written before the body runs, so the output is defined whatever the body does.
    // The size covers all interleaved channels: 256 frames of 2 channels are 2048 bytes with a
    // 4-byte int.
    if (outData)
        std::memset(outData, 0, frames * outChannels * sizeof(int));
    runBody(Where::IOProc, mLastAttached.load());
}

// ---- bounded calls -----------------------------------------------------------------------------------------------

std::string CallMaker::make(TalvoClient& program, Call call, void* id, Where where)
{
    const std::string name = std::string(NameOf(call)) + " from " + NameOf(where);
    ++mMade[int(where)];
    // Logged before the call is made, so that a call which hangs or crashes the child is named by
    // the last step.
    mLog.step(name);
    const uint64_t start = clk::Now();
    std::string answer = MakeCall(program, call, id);
    const uint64_t took = clk::Now() - start;
    // This catches a call that was slow but came back; one that does not return is left to the
    // child's time limit.
    if (took > kBoundNs)
        mLog.fail(name + " took " + std::to_string(took / clk::kNsPerMs) + " ms");
    {
        // The comparison and both writes happen under one lock. Otherwise two threads could each
        // find their call the longest and leave the time of one beside the name of the other.
        std::lock_guard lock(mLock);
        if (took > mLongest.load()) {
            mLongest = took;
            mLongestCall = name;
        }
    }
    mLog.step(name + " answered " + answer);
    return answer;
}

void CallMaker::expect(TalvoClient& program, Call call, void* id, Where where, const std::string& expected)
{
    const std::string answer = make(program, call, id, where);
    if (answer != expected)
        mLog.fail(std::string(NameOf(call)) + " from " + NameOf(where) + " answered \"" + answer + "\", not \"" +
                  expected + "\"");
}

void CallMaker::expect(TalvoClient& program, void* id, Where where, const std::vector<Row>& rows)
{
    // The rows run in the order given and build on each other's state, as an open has to precede
    // its start.
    for (const Row& row : rows)
        expect(program, row.call, id, where, row.answer);
}

std::string CallMaker::longestCall() const
{
    std::lock_guard lock(mLock);
    return mLongestCall;
}

// ---- the world -------------------------------------------------------------------------------------------------

RigWorld::RigWorld() : mRig(Threads())
{
    // The vendor protocol goes in before the device is plugged, so it is there to answer from the
    // first request on. The activation comes last, when there is a device for it to configure.
    mVendor = sim::VendorProtocol::Install(mRig.Synth());
    mPlugged = mRig.PlugSynthesizer() != 0;
    mActivation = std::make_unique<sim::rig::AudioServerActivation>(kSynthSettings);
}

RigWorld::~RigWorld()
{
    // A destructor's body runs before the members are destroyed, so the other clients let go while
    // the rig still exists, in whatever order the members are declared.
    mOthers.clear();
}

bool RigWorld::attachOther()
{
    auto other = std::make_unique<OtherClient>();
    // A client that failed to attach is destroyed on return and not kept, so mOthers holds
    // attached ones alone.
    const bool attached = other->attached();
    if (attached)
        mOthers.push_back(std::move(other));
    return attached;
}

void RigWorld::detachOther()
{
    if (!mOthers.empty())
        mOthers.pop_back();
}

bool RigWorld::changeDataSource()
{
    io_service_t service = sim::rig::CopyFirstDriverService();
    if (!service)
        return false;
    DriverConnection connection(service);
    // The reference from the lookup is given back once the connection has been made from it, and
    // before the result is known, so both outcomes release it.
    sim::ReleaseHeld(service);
    return connection.ioIsOpen() && connection.callDriver(Req_UpdateDataSourceSelector);
}

bool RigWorld::unplug()
{
    if (!mPlugged)
        return false;
    // The other clients go before the device does, so none of them is left holding a connection to
    // a removed one.
    mOthers.clear();
    // A failed removal leaves mPlugged true, so unplug() can be tried again and replug() still
    // refuses.
    mPlugged = !mRig.Unplug(mRig.SynthId());
    return !mPlugged;
}

bool RigWorld::replug()
{
    if (mPlugged)
        return false;
    // PlugSynthesizer gives 0 on failure; the device then counts as unplugged and a later replug()
    // tries again.
    mPlugged = mRig.PlugSynthesizer() != 0;
    return mPlugged;
}

// ---- a program's test on the rig -------------------------------------------------------------------------------

void ProgramWorld::check(bool condition, const std::string& what)
{
    if (!condition)
        log.fail(what);
}

bool ProgramWorld::waitFor(const std::function<bool()>& done, const std::string& what)
{
    // Runs the rig while it waits, since arrivals and removals are delivered on its run loop. A
    // timeout is logged as a failure and also returned, so the caller can leave out steps that
    // depend on it.
    const bool came = rig.runUntil(done, kWaitMs);
    check(came, "never came: " + what);
    return came;
}

std::string ProgramWorld::make(Call call, void* id, Where where)
{
    return calls.make(program, call, id, where);
}

void ProgramWorld::expect(void* id, Where where, const std::vector<CallMaker::Row>& rows)
{
    calls.expect(program, id, where, rows);
}

void ProgramWorld::expectAll(void* id, Where where, const std::map<Call, std::string>& answers)
{
    // The map is walked in the order of the enumerators, not in the order in which its rows are
    // written, so that is the order in which the calls affect the program's state.
    for (const auto& [call, answer] : answers)
        calls.expect(program, call, id, where, answer);
}

void* ProgramWorld::init()
{
    expect(nullptr, Where::Program, {{Call::Init, "true"}});
    // Valid because devices already present are told within tc_init: the synthesizer has to be
    // plugged in when this runs.
    void* id = program.lastAttached();
    check(id != nullptr, "no talvoAttached within tc_init");
    return id;
}

void* ProgramWorld::stream()
{
    void* id = init();
    expect(id, Where::Program, {{Call::Open, "true"}, {Call::Start, "0"}});
    // Waits for the fifth cycle, so that the caller starts from a stream that is running and not
    // merely started.
    waitFor([&] { return program.cycles() > 4; }, "usbIOProc after tc_start");
    return id;
}

void ProgramWorld::unplug(int detached)
{
    check(rig.unplug(), "unplugged");
    // `detached` is the total since the program was made, not an increase: 1 for the first
    // removal, 2 for the second.
    waitFor([&] { return program.detachedCount() == detached; }, "the removal");
}

ChildOutcome RunProgramOnTheRig(const std::function<void(ProgramWorld&)>& body)
{
    // Wall-clock limit of one child (a sanitizer build on a loaded machine
    // takes a few seconds; a hang is what this catches).
    constexpr unsigned kChildLimitMs = 120'000;
    return RunInChild(
        [&](ChildLog& log) {
            // Built inside the child, so the rig, its threads and the driver's state belong to
            // that process and nothing carries over to the next test.
            ProgramWorld world(log);
            body(world);
            // The program ends while the rig is still there, before the world's members are
            // destroyed.
            world.program.tc_term();
        },
        kChildLimitMs);
}

} // namespace clienttest
