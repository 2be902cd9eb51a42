#pragma once
// The one chain of output writes of a MIDI block (vendor port, raw-MIDI
// transport): a client's process request starts it when none runs, each
// write's completion takes the next step, and a step that finds nothing to
// send ends it.
//
// Rule: the kernel's own flag says whether a chain runs (the block's
// `uProcessCounter` lives in memory the client writes: it may stop its own
// output, never start a second chain on the same queues and blocks). A
// request that finds a chain running leaves its bytes to it; so a chain
// that ends looks at the queues once more after it let go of the flag, and
// takes the chain again when bytes came meanwhile (unless the request that
// queued them took it first). No byte queued before a process request is
// left behind when the last chain ends.
//
// | path                                   | what it does                       | test                               |
// |----------------------------------------|------------------------------------|------------------------------------|
// | process request, no chain              | `begin` takes the flag, runs a step | MidiRigTest, VendorPortTest        |
// | process request, chain running         | `begin` refuses, bytes left to it  | CompletionInterleavingTest (chain) |
// | step finds queues empty, bytes came    | `endOrResume` takes it again       | CompletionInterleavingTest (chain) |
// | step finds queues empty, none came     | `endOrResume` ends it              | VendorPortTest, UsbMidiTransportTest |
// | write fails, is cancelled or given up  | `end`                              | UsbMidiTransportTest               |
#include "drivers/kernel/driver/DriverTestPoints.h"
#include "drivers/kernel/driver/MidiSharedBlock.h"

#include <atomic>

TALVO_KERNEL_BEGIN

class MidiOutputChain {
public:
    // A client's process request: counts it in the block's counter and
    // takes the chain when none runs. True: the caller runs the chain.
    [[nodiscard]] bool begin(MidiSM* block);
    // Ends the chain (once; a second end does nothing).
    void end(MidiSM* block);
    // A step found nothing to send: ends the chain, looks again, and takes
    // it back when `hasBytes` now finds bytes and no request took it first.
    // True: the caller goes on with the chain.
    template <class HasBytes> bool endOrResume(MidiSM* block, HasBytes hasBytes)
    {
        reachTestPoint(DriverTestPoint::MidiChainFoundQueuesEmpty);
        end(block);
        return hasBytes() && begin(block);
    }
    bool running() const { return mRunning.load(std::memory_order_acquire); }

private:
    std::atomic<bool> mRunning{false};
};

TALVO_KERNEL_END
