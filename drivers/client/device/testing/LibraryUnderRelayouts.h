#pragma once
// Test support: the device library streaming against the kernel stub (6
// inputs, 2 outputs at 44.1 kHz, one IOProc that checks what it is handed),
// its IO cycles run by the caller against the kernel's side of the rings
// (RingKernel) while other clients' configuration changes lay them out
// again. Each cycle is checked: no frame handed on that the ring did not hold
// at its position (silence only with a count), each buffer's output at its
// place; and on request, whole frames in both rings and the host's time
// going on (never back, never past the frames delivered).
//
// The header names no type of the library's build, so that a test program
// of the server driver's build can run the library's cycles beside the
// server's on the same input ring. The caller sets the file root and a
// virtual clock first; the stub's services go with the object.
#include "drivers/common/testing/RingKernel.h"

#include <cstdint>
#include <memory>
#include <string>

namespace clienttest {

class LibraryUnderRelayouts {
public:
    LibraryUnderRelayouts();
    ~LibraryUnderRelayouts();
    LibraryUnderRelayouts(const LibraryUnderRelayouts&) = delete;
    LibraryUnderRelayouts& operator=(const LibraryUnderRelayouts&) = delete;

    // False when the device could not be set up for streaming.
    bool Ready() const;
    // The device's rings: the input for the RingKernel, the output one of its clients.
    AudioSM& Input();
    AudioSM& Output();

    // One IO cycle, checked.
    void Cycle(const drivercommon::test::RingKernel& kernel);
    // One IO cycle with the rings laid out anew as `kernel` prepared them,
    // after the cycle's access number `access` (from 0) to the header of its
    // output ring (or its input ring), checked. Answers whether that
    // happened (not when the cycle made fewer accesses).
    bool CycleRelaidAt(drivercommon::test::RingKernel& kernel, bool outputRing, size_t access);
    // The library takes the kernel's configuration as its configuration
    // notice does (the settings from its state block, new IO buffers), with
    // `frames` as its frame size (0: the one it has).
    void TakeConfiguration(const drivercommon::test::RingKernel& kernel, unsigned frames = 0);
    // Whole frames in both rings (when `rings`: where a cycle or a re-layout
    // may have written), and the host's time going on (never back, never
    // past the host clock). `clockFollowedFrames`: the host clock moved on
    // only with the frames delivered since the last check; when it moved on
    // by itself (another client's waits), the current time, which runs on
    // with the clock, may be ahead of the frames until the library's next
    // update.
    void Check(const drivercommon::test::RingKernel& kernel, bool rings, bool clockFollowedFrames = true);

    uint64_t RelaidCycles() const; // cycles that met a re-layout (counted by the library)
    uint32_t Overruns() const;
    size_t Calls() const;          // IOProc calls so far
    uint32_t LastLayout() const;   // the layout of the last call's frames (low 5 bits)
    double CurrentSampleTime() const;

private:
    struct State;
    std::unique_ptr<State> mState;
};

} // namespace clienttest
