#pragma once
// Test double of the device link: no device behind it; it answers
// `initialize` as told and records the MIDI it is given and its set-up
// calls. A shared record outlives the object, so a test sees its deletion.
#include "platform/system/HostClock.h"
#include "plugin/devicelink/TalvoDeviceObject.h"

#include <functional>
#include <memory>
#include <vector>

struct DeviceObjectRecord {
    int created = 0;
    int destroyed = 0;
    int initialized = 0;
    int terminated = 0;
    std::vector<std::vector<unsigned char>> midi;
    std::vector<int> cables;
    std::vector<uint64_t> times; // host clock at each message
    std::vector<long> offsets;   // each message's time in its block
    int flushes = 0;
    int clears = 0;
    long load = 0; // the MIDI queue load it reports
    bool initializing = false;
    unsigned long connectedLocation = 0; // the device it finds connected, 0 none
    int hardwareProblem = 0;             // the getHardwareStatus kind that reports a problem
    unsigned long lostTransfers = 0;     // the lost-transfer count it reports
    // Stands for the synthesizer: given each message sent, answers the
    // messages it sends back (they reach the link's default queue at once).
    std::function<std::vector<std::vector<unsigned char>>(const std::vector<unsigned char>&)> synthesizer;
};

class RecordingDeviceObjectDouble : public TalvoDeviceObject {
public:
    RecordingDeviceObjectDouble(std::shared_ptr<DeviceObjectRecord> record, bool initializes)
        : mRecord(std::move(record)), mInitializes(initializes)
    {
        ++mRecord->created;
    }
    ~RecordingDeviceObjectDouble() override { ++mRecord->destroyed; }

    bool initialize() override
    {
        ++mRecord->initialized;
        return mInitializes;
    }
    void terminate() override { ++mRecord->terminated; }
    void SendMidiEvent(const unsigned char* bytes, unsigned long size, long time, int port) override
    {
        mRecord->midi.emplace_back(bytes, bytes + size);
        mRecord->offsets.push_back(time);
        mRecord->cables.push_back(port);
        mRecord->times.push_back(platform::clock::Now());
        if (!mRecord->synthesizer || !mDefaultMidiQueue)
            return;
        for (const std::vector<unsigned char>& answer : mRecord->synthesizer(mRecord->midi.back()))
            mDefaultMidiQueue->SendMidiEvent(answer.data(), answer.size(), 0, 0);
    }
    void flushMIDIQueue() override { ++mRecord->flushes; }
    void clearMIDIQueue() override { ++mRecord->clears; }
    long getMidiQueueLoad() override { return mRecord->load; }
    bool IsInitializing() override { return mRecord->initializing; }
    bool getHardwareStatus(int kind) override { return kind == mRecord->hardwareProblem; }
    unsigned long getLostTransferCount() override { return mRecord->lostTransfers; }
    bool isConnected(TalvoDeviceInstanceInfo* info) override
    {
        return info && mRecord->connectedLocation && info->mLocationID == mRecord->connectedLocation;
    }
    bool listensTo(CHardwareInterfaceListener* listener) const
    {
        for (CHardwareInterfaceListener* each : mListeners)
            if (each == listener)
                return true;
        return false;
    }

private:
    std::shared_ptr<DeviceObjectRecord> mRecord;
    bool mInitializes;
};
