#pragma once
// The raw-MIDI transport of devices whose vendor port carries plain MIDI
// bytes: a private MIDI block, an IN and an OUT pipe and four read and four
// write request blocks. Reads are kept queued while the transport runs.
#include "drivers/common/records/DriverState.h"
#include "drivers/kernel/driver/MidiRequestBlock.h"
#include "drivers/kernel/driver/SharedMemory.h"

#include "platform/iokit/IOReturn.h"

#include <cstdint>

class QvKernelDeviceTalvo;

TALVO_KERNEL_BEGIN

class QvInterfaceDescriptor;
class QvPipeDescriptor;

class USBMidiDevice {
public:
    static constexpr int kBlocks = 4;
    static constexpr uint32_t kWriteBytes = 9;

    explicit USBMidiDevice(QvKernelDeviceTalvo& service);
    USBMidiDevice(const USBMidiDevice&) = delete;
    USBMidiDevice& operator=(const USBMidiDevice&) = delete;

    void retain();
    void release();

    bool init(bool highSpeed, DriverSM* driverSM);
    void term();
    void terminateRBs();

    void assignPipes(QvInterfaceDescriptor* midiInterface);
    // Opens the OUT, then the IN pipe; true when every pipe there is opened.
    bool initPipes();
    void closePipes();
    void configurationDone();

    void start();
    void stop();
    void requestMidiIn();
    MidiRB* findFreeRequestBlock(bool read);
    bool read(MidiRB* rb);
    bool write(MidiRB* rb);

    uint32_t getAllocatedBandWidth() const;
    void processMidi();
    void requestMidiOut() {}

    static void readComplete(void* target, void* parameter, IOReturn status, UInt32 remaining);
    static void writeComplete(void* target, void* parameter, IOReturn status, UInt32 remaining);

    MidiSM* midiSM() const { return mMidiSM; }
    bool isStarted() const { return mStarted; }
    QvPipeDescriptor* m_pcMidiInPipe = nullptr;
    QvPipeDescriptor* m_pcMidiOutPipe = nullptr;

private:
    ~USBMidiDevice() = default;
    void releaseBlocks();
    void cancelMidiRB(MidiRB* rb);

    QvKernelDeviceTalvo& mService;
    uint32_t mRefCount = 1;
    bool mHighSpeed = false;
    bool mStarted = false;
    MidiRB* mWriteRB[kBlocks] = {};
    MidiRB* mReadRB[kBlocks] = {};
    USBMidiPattern mPattern;
    SharedMemory mMemory;
    MidiSM* mMidiSM = nullptr;
};

TALVO_KERNEL_END
