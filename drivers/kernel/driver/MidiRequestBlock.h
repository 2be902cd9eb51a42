#pragma once
// One raw-MIDI USB request block: a 4096-byte aligned transfer buffer and the
// flags that follow it through a transfer. An output packet carries port 0's
// bytes at 0..3 and port 1's at 4..7, the filler 0xFD where no byte goes.
#include "drivers/kernel/driver/MidiSharedBlock.h"
#include "drivers/kernel/driver/StreamGate.h"
#include "drivers/kernel/driver/UsbMidiPattern.h"
#include "drivers/tools/MidiQueue.h"

#include <atomic>
#include <cstdint>

class IOBufferMemoryDescriptor;

TALVO_KERNEL_BEGIN

class MidiRB {
public:
    // An output packet's bytes: port 0, port 1 and the 4-byte trailer.
    static constexpr uint32_t kWritePacketBytes = 12;

    explicit MidiRB(uint16_t length);
    virtual ~MidiRB();
    MidiRB(const MidiRB&) = delete;
    MidiRB& operator=(const MidiRB&) = delete;

    bool isInitialized() const { return mBytes != nullptr; }
    uint8_t* getData() const { return mBytes; }
    uint32_t length() const { return mLength; }
    IOBufferMemoryDescriptor* memory() const { return mMemory; }

    bool isUsed() const { return mInUse.load(std::memory_order_acquire) != 0; }
    bool isCancelRequested() const { return mCancel.load(std::memory_order_acquire) != 0; }
    bool isAutoDelete() const { return mDeleteOnCompletion.load(std::memory_order_acquire) != 0; }
    void setCancel(bool value) { mCancel.store(value ? 1 : 0, std::memory_order_release); }
    // The stream gate of the transport's device, referenced for the block's
    // life: its completion enters it before it looks at the block's mark;
    // the transport takes, marks and releases its blocks inside it.
    void setGate(StreamGate* gate) { mGate.set(gate); }
    StreamGate* gate() const { return mGate.get(); }

    // Clearing the in-use flag clears the cancel flag too; a block marked
    // delete-on-completion is then destroyed.
    void setUsed(bool used);
    void setAutoDeleteOnCompletion(bool value);
    // Destroys a free block at once; a block in use goes when its transfer ends.
    void release();

    void initReadMidi();
    void initWriteMidi();
    // Fills an output packet within the next budget; returns the bytes still
    // queued on both ports (0 when both were empty).
    uint32_t placeMidiData(USBMidiPattern& pattern, MidiQueue& port0, MidiQueue& port1);
    // The same from the output queues of a MIDI block.
    uint32_t placeMidiData(USBMidiPattern& pattern, Queue64K& port0, Queue64K& port1);
    // Passes an input packet's bytes to the two rings; returns the bytes stored.
    uint32_t getMidiData(MidiIO& port0, MidiIO& port1);

private:
    template <class Queue> uint32_t place(USBMidiPattern& pattern, Queue& port0, Queue& port1);

    IOBufferMemoryDescriptor* mMemory = nullptr;
    uint8_t* mBytes = nullptr;
    uint32_t mLength = 0;
    // Changed inside the stream gate, read by the transport's stop with the
    // gate opened: atomic bytes.
    std::atomic<uint8_t> mCancel{0};
    std::atomic<uint8_t> mInUse{0};
    std::atomic<uint8_t> mDeleteOnCompletion{0};
    StreamGate::Reference mGate;
};

TALVO_KERNEL_END
