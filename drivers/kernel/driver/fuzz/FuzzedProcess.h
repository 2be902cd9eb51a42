#pragma once
// For the user-client fuzz targets: one simulated process with a connection
// of each of the kernel driver's four user-client types and every block it
// could map, and its requests through the connections' own methods.
#include "drivers/common/records/DriverProtocol.h"
#include "platform/system/testing/FuzzInput.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/iokit/user/IOKitLib.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace userclientfuzz {

constexpr uint32_t kClientTypes[] = {UCT_AUDIO, UCT_MIDI, UCT_CTRL, UCT_AUDIOSERVER};
constexpr uint32_t kAudioClient = 0;
constexpr uint32_t kMidiClient = 1;
constexpr uint32_t kControlClient = 2;
constexpr uint32_t kServerClient = 3;
constexpr uint32_t kRequestSelectorAudio = 0;
constexpr uint32_t kRequestSelectorServer = 6;

// A block one connection mapped.
struct Block {
    uint32_t connection;
    uint8_t* bytes;
    size_t size;
};

class FuzzedProcess {
public:
    explicit FuzzedProcess(FuzzedDataProvider& in) : mIn(in)
    {
        mTask = platform::iokit::test::CreateTask("fuzz");
        Reconnect();
    }
    ~FuzzedProcess()
    {
        for (io_connect_t& c : mConnections)
            if (c)
                platform::test::Fuzzed(IOServiceClose(c));
        if (mEntry)
            platform::test::Fuzzed(IOObjectRelease(mEntry));
        platform::iokit::test::ReleaseTask(mTask);
    }
    FuzzedProcess(const FuzzedProcess&) = delete;
    FuzzedProcess& operator=(const FuzzedProcess&) = delete;

    // (Re)opens connection k and maps every block type it offers.
    void Open(uint32_t k)
    {
        Close(k);
        if (mEntry)
            platform::test::Fuzzed(IOServiceOpen(mEntry, platform::iokit::test::TaskPort(mTask), kClientTypes[k], &mConnections[k]));
        for (uint32_t type = 0; type < 8; ++type)
            Map(k, type);
    }
    // Closes connection k (closing unmaps what it mapped).
    void Close(uint32_t k)
    {
        if (mConnections[k])
            platform::test::Fuzzed(IOServiceClose(mConnections[k]));
        mConnections[k] = 0;
        std::erase_if(mBlocks, [k](const Block& b) { return b.connection == k; });
    }
    // The process ends (its connections go as a dead client's, with what
    // they mapped); a new one takes its place with no connection open.
    void EndProgram()
    {
        platform::iokit::test::ReleaseTask(mTask);
        mTask = platform::iokit::test::CreateTask("fuzz");
        for (io_connect_t& c : mConnections)
            c = 0;
        mBlocks.clear();
    }
    // Opens every connection again on the driver's first service now (a
    // device plugged again is a new service).
    void Reconnect()
    {
        if (mEntry)
            platform::test::Fuzzed(IOObjectRelease(mEntry));
        mEntry = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass));
        for (uint32_t k = 0; k < 4; ++k)
            Open(k);
    }
    void Map(uint32_t k, uint32_t type)
    {
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        if (mConnections[k] &&
            IOConnectMapMemory(mConnections[k], type, platform::iokit::test::TaskPort(mTask), &address, &size,
                               kIOMapAnywhere) == kIOReturnSuccess &&
            address && size)
            mBlocks.push_back({k, reinterpret_cast<uint8_t*>(address), size_t(size)});
    }

    io_connect_t Connection(uint32_t k) const { return mConnections[k]; }
    io_connect_t Pick() { return mConnections[mIn.ConsumeIntegralInRange<uint32_t>(0, 3)]; }
    const std::vector<Block>& Blocks() const { return mBlocks; }

    // Fills the record's bytes from the input (what is left stays as it was).
    void Fill(void* record, size_t size)
    {
        const std::vector<uint8_t> bytes = mIn.ConsumeBytes<uint8_t>(size);
        if (!bytes.empty())
            std::memcpy(record, bytes.data(), bytes.size());
    }
    // A request record through the audio or the audio-server client.
    [[nodiscard]] IOReturn SendRequest(bool server, OSXDispatch& record)
    {
        OSXDispatch reply = record;
        size_t size = sizeof reply;
        return IOConnectCallStructMethod(mConnections[server ? kServerClient : kAudioClient],
                                         server ? kRequestSelectorServer : kRequestSelectorAudio, &record,
                                         sizeof record, &reply, &size);
    }
    // A request record through the MIDI client's structure method.
    [[nodiscard]] IOReturn SendMidiRequest(OSXDispatch& record)
    {
        OSXDispatch reply = record;
        IOByteCount size = sizeof reply;
        return IOConnectMethodStructureIStructureO(mConnections[kMidiClient], 0, sizeof record, &size, &record,
                                                   &reply);
    }
    // A device command record through the control client.
    [[nodiscard]] IOReturn SendCommand(JV_Dispatch& command)
    {
        JV_Dispatch reply = command;
        IOByteCount size = sizeof reply;
        return IOConnectMethodStructureIStructureO(mConnections[kControlClient], 0, sizeof command, &size,
                                                   &command, &reply);
    }
    // Configures the device, attaches the audio client and starts the
    // audio-server client's stream.
    void Start()
    {
        OSXDispatch configure{};
        configure.iReq = Req_ConfigureDevice;
        platform::test::Fuzzed(SendRequest(false, configure));
        OSXDispatch attach{};
        attach.iReq = Req_AttachClient;
        attach.body.words[0] = 1234;
        attach.iValue = 512;
        platform::test::Fuzzed(SendRequest(false, attach));
        uint64_t frames = 512, slot = 0;
        uint32_t count = 1;
        platform::test::Fuzzed(IOConnectCallScalarMethod(mConnections[kServerClient], 2, &frames, 1, &slot, &count));
    }

private:
    FuzzedDataProvider& mIn;
    io_service_t mEntry = 0;
    task_t mTask = nullptr;
    io_connect_t mConnections[4] = {};
    std::vector<Block> mBlocks;
};

} // namespace userclientfuzz
