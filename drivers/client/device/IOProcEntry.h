#pragma once
// One registered client IOProc of a device object: the callback, its client
// data, which streams it uses and whether it is started. The entry's address
// is the IOProc ID handed to the client.
#include "drivers/common/SharedRecords.h"
#include "platform/coreaudio/AudioHardware.h"

#include <atomic>

class QvOSXDevice;

class IOProcEntry {
public:
    IOProcEntry(QvOSXDevice* device, AudioDeviceIOProc proc, void* clientData);

    bool hasIOProc(AudioDeviceIOProc proc) const;
    bool hasIOProcWithClientData(AudioDeviceIOProc proc, void* clientData) const;
    void start();
    void stop();
    bool hasIOProcIn() const { return m_pIOProc && m_bInput; }
    bool hasIOProcOut() const { return m_pIOProc && m_bOutput; }
    void setStreamUsage(const AudioHardwareIOProcStreamUsage* usage, bool isInput);
    void getStreamUsage(AudioHardwareIOProcStreamUsage* usage, bool isInput) const;
    // Calls the IOProc when started; `outputSide` gives the output channel
    // count of the stand-in list when the device has no output.
    bool callIOProc(UInt32 first, const AudioTimeStamp* now, const AudioBufferList* in,
                    const AudioTimeStamp* inTime, AudioBufferList* out, const AudioTimeStamp* outTime,
                    const JvChannelSettings& outputSide);

    QvOSXDevice* m_pDevice;
    AudioDeviceIOProc m_pIOProc;
    void* m_pClientData;
    std::atomic<bool> m_bInput{true};
    std::atomic<bool> m_bOutput{true};
    std::atomic<bool> m_bStarted{false};
};
