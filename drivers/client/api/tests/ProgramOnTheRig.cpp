#include "drivers/client/api/tests/ProgramOnTheRig.h"

#include "platform/iokit/user/IOKitLib.h"
#include "platform/system/HostClock.h"

#include <cstdio>
#include <cstring>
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
constexpr unsigned long kWide = 1ul << 32;

sim::rig::RigOptions Threads()
{
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    options.plugSynthesizer = false; // plugged with its vendor protocol
    return options;
}

std::string Bool(bool value)
{
    return value ? "true" : "false";
}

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

std::string Set(unsigned long value)
{
    return value ? "set" : "0";
}

} // namespace

const char* NameOf(Where where)
{
    static const char* const names[] = {"the program's thread", "usbIOProc", "talvoAttached", "talvoDetached",
                                        "usbMessage"};
    return names[int(where)];
}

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

std::string MakeCall(TalvoClient& p, Call call, void* id)
{
    switch (call) {
    case Call::Init:
        return Bool(p.tc_init());
    case Call::NumDevices:
        return Number(long(p.tc_getNumDevices()));
    case Call::DeviceID:
        return Pointer(p.tc_getDeviceID(0), id);
    case Call::DeviceInfo: {
        TC_DeviceInfo info{};
        if (!p.tc_getDeviceInfo(0, info))
            return "false";
        return "true " + Hex(info.idVendor) + ":" + Hex(info.idProduct) + " " + info.productName;
    }
    case Call::Open:
        return Bool(p.tc_open(id));
    case Call::IsOpen:
        return Bool(p.tc_isOpen());
    case Call::CurrentID:
        return Pointer(p.tc_getCurrentDeviceID(), id);
    case Call::DriverVersion:
        return Set(p.tc_getAudioDriverVersion());
    case Call::LibraryVersion:
        return Hex(p.tc_getLibraryVersion());
    case Call::HostVersion:
        return Set(p.tc_getHostInterfaceVersion());
    case Call::RequestIn: {
        char reply[kProbeLength] = {};
        return Bool(p.tc_request(REQ_IN, REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, 0, kModeProbe, reply, kProbeLength));
    }
    case Call::RequestInDone: {
        char reply[kProbeLength] = {};
        unsigned short done = 0;
        const bool ok =
            p.tc_request(REQ_IN, REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, 0, kModeProbe, reply, kProbeLength, done);
        return Bool(ok) + " " + Number(done);
    }
    case Call::Samplerate:
        return Number(long(p.tc_getSamplerate()));
    case Call::SetSamplerate:
        return Bool(p.tc_setSamplerate(48000));
    case Call::IsMaster:
        return Bool(p.tc_isPluginMaster());
    case Call::Buffersize:
        return Number(long(p.tc_getBuffersize()));
    case Call::Start:
        return StartAnswer(p.tc_start(256));
    case Call::ConfigStatus:
        return Hex((unsigned long)p.tc_getConfigStatus());
    case Call::Latencies: {
        unsigned long in = 7, out = 7;
        const bool ok = p.tc_getLatencies(in, out);
        return Bool(ok) + " " + Number(long(in)) + " " + Number(long(out));
    }
    case Call::GetIntParam:
        return Number(p.tc_getIntParam(E_TC_INPUTS_EXCLUSIVE));
    case Call::SetIntParam:
        return Number(p.tc_setIntParam(E_TC_INPUTS_EXCLUSIVE, 0));
    case Call::Bandwidth:
        return Number(p.tc_getBandwidthAvailable());
    case Call::Hubs:
        return Number(p.tc_getNumOfHubs());
    case Call::ClientInfo: {
        TC_ClientInfoList* list = p.tc_getClientInfo();
        std::string text = list ? "clients " + Number(long(list->count)) : "null";
        for (uint64_t i = 0; list && i < list->count; ++i)
            if (list->entries[i].isSelf)
                text += " self";
        p.tc_freeClientInfo(list);
        return text;
    }
    case Call::FreeNull:
        p.tc_freeClientInfo(nullptr);
        return "done";
    case Call::Stop:
        p.tc_stop();
        return "done";
    case Call::Close:
        p.tc_close();
        return "done";
    case Call::Term:
        p.tc_term();
        return "done";
    case Call::OpenNull:
        return Bool(p.tc_open(nullptr));
    case Call::OpenUnknown: {
        static char unknown;
        return Bool(p.tc_open(&unknown));
    }
    case Call::DeviceIDFar:
        return Pointer(p.tc_getDeviceID(1000), id) + " " + Pointer(p.tc_getDeviceID(~0ul), id);
    case Call::DeviceInfoFar: {
        TC_DeviceInfo info{};
        return Bool(p.tc_getDeviceInfo(1000, info)) + " " + Bool(p.tc_getDeviceInfo(~0ul, info));
    }
    case Call::RequestNullIn:
    case Call::RequestNullOut: {
        const bool in = call == Call::RequestNullIn;
        const EReqDirection direction = in ? REQ_IN : REQ_OUT;
        const EReqRequest request = in ? REQ_GETCUR : REQ_SETCUR;
        const bool plain = p.tc_request(direction, REQ_VENDOR, REQ_INTERFACE, request, 0, kModeProbe, nullptr,
                                        kProbeLength);
        unsigned short done = 7;
        const bool told = p.tc_request(direction, REQ_VENDOR, REQ_INTERFACE, request, 0, kModeProbe, nullptr,
                                       kProbeLength, done);
        return Bool(plain) + " " + Bool(told) + " " + Number(done);
    }
    case Call::RequestOddEnums: {
        char reply[kProbeLength] = {};
        std::string text;
        // Values between the enumerations' own (beyond their range a
        // value is no longer one of the type's).
        const bool answers[] = {
            p.tc_request(EReqDirection(1), REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, 0, kModeProbe, reply, kProbeLength),
            p.tc_request(EReqDirection(0xC0), REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, 0, kModeProbe, reply,
                         kProbeLength),
            p.tc_request(REQ_IN, EReqLevel(96), REQ_INTERFACE, REQ_GETCUR, 0, kModeProbe, reply, kProbeLength),
            p.tc_request(REQ_IN, EReqLevel(16), REQ_INTERFACE, REQ_GETCUR, 0, kModeProbe, reply, kProbeLength),
        };
        for (bool answer : answers)
            text += (text.empty() ? "" : " ") + Bool(answer);
        return text;
    }
    case Call::RequestTooLong: {
        char reply[129] = {};
        return Bool(p.tc_request(REQ_IN, REQ_VENDOR, REQ_INTERFACE, REQ_GETCUR, 0, kModeProbe, reply, 129));
    }
    case Call::SetSamplerateWide:
        return Bool(p.tc_setSamplerate(kWide + 44100));
    case Call::StartWide: {
        const std::string answer = StartAnswer(p.tc_start(kWide + 64));
        return answer + " " + Number(long(p.tc_getBuffersize()));
    }
    case Call::SetIntParamWide: {
        const long claimed = p.tc_setIntParam(E_TC_INPUTS_EXCLUSIVE, long(kWide));
        return Number(claimed) + " " + Number(p.tc_setIntParam(E_TC_INPUTS_EXCLUSIVE, 0));
    }
    case Call::IntParamOdd:
        return Number(p.tc_getIntParam(E_TC_INT_PARAM(3))) + " " + Number(p.tc_setIntParam(E_TC_INT_PARAM(3), 1));
    }
    return "?";
}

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

// ---- the program ---------------------------------------------------------------------------------------------------

void ContextProgram::enter(Where where, const std::string& what, void* id)
{
    std::lock_guard lock(mLock);
    mTold.push_back({what, id});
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
        body = std::move(mBodies[int(where)]);
        mBodies[int(where)] = nullptr;
    }
    if (!body)
        return;
    body(id);
    std::lock_guard lock(mLock);
    --mBodiesPending;
}

void ContextProgram::inside(Where where, Body body)
{
    std::lock_guard lock(mLock);
    if (!mBodies[int(where)])
        ++mBodiesPending;
    mBodies[int(where)] = std::move(body);
}

bool ContextProgram::bodiesDone() const
{
    std::lock_guard lock(mLock);
    return mBodiesPending == 0;
}

void ContextProgram::mark(const std::string& what)
{
    std::lock_guard lock(mLock);
    mTold.push_back({what, nullptr});
}

std::vector<ContextProgram::Told> ContextProgram::told() const
{
    std::lock_guard lock(mLock);
    return mTold;
}

void ContextProgram::talvoAttached(void* id)
{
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
    if (outData)
        std::memset(outData, 0, frames * outChannels * sizeof(int));
    runBody(Where::IOProc, mLastAttached.load());
}

// ---- bounded calls -----------------------------------------------------------------------------------------------

std::string CallMaker::make(TalvoClient& program, Call call, void* id, Where where)
{
    const std::string name = std::string(NameOf(call)) + " from " + NameOf(where);
    ++mMade[int(where)];
    mLog.step(name);
    const uint64_t start = clk::Now();
    std::string answer = MakeCall(program, call, id);
    const uint64_t took = clk::Now() - start;
    if (took > kBoundNs)
        mLog.fail(name + " took " + std::to_string(took / clk::kNsPerMs) + " ms");
    {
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
    for (const Row& row : rows)
        expect(program, row.call, id, where, row.answer);
}

std::string CallMaker::longestCall() const
{
    std::lock_guard lock(mLock);
    return mLongestCall;
}

// ---- the world -------------------------------------------------------------------------------------------------

OtherClient::OtherClient()
{
    io_service_t service = sim::rig::CopyFirstDriverService();
    if (!service)
        return;
    mConnection = std::make_unique<DriverConnection>(service);
    IOObjectRelease(service);
    if (!mConnection->ioIsOpen())
        return;
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    if (IOConnectMapMemory(mConnection->mConnection, SMT_AUDIO_OUT, mach_task_self(), &address, &size,
                           kIOMapAnywhere) != kIOReturnSuccess)
        return;
    mRing = address;
    DriverConnection::DispatchScope scope(*mConnection);
    mConnection->mDispatch.body.words[0] = uint32_t(getpid());
    mAttached = mConnection->callAttach(256);
}

OtherClient::~OtherClient()
{
    if (!mConnection)
        return;
    if (mAttached)
        mConnection->callDetach();
    if (mRing)
        IOConnectUnmapMemory(mConnection->mConnection, SMT_AUDIO_OUT, mach_task_self(), mRing);
}

RigWorld::RigWorld() : mRig(Threads())
{
    mVendor = sim::VendorProtocol::Install(mRig.Synth());
    mPlugged = mRig.PlugSynthesizer() != 0;
    mActivation = std::make_unique<sim::rig::AudioServerActivation>(kSynthSettings);
}

RigWorld::~RigWorld()
{
    mOthers.clear();
}

bool RigWorld::attachOther()
{
    auto other = std::make_unique<OtherClient>();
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
    IOObjectRelease(service);
    return connection.ioIsOpen() && connection.callDriver(Req_UpdateDataSourceSelector);
}

bool RigWorld::unplug()
{
    if (!mPlugged)
        return false;
    mOthers.clear();
    mPlugged = !mRig.Unplug(mRig.SynthId());
    return !mPlugged;
}

bool RigWorld::replug()
{
    if (mPlugged)
        return false;
    mPlugged = mRig.PlugSynthesizer() != 0;
    return mPlugged;
}

} // namespace clienttest
