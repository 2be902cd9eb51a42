#pragma once
// Points in the driver's handling of its clients where a test builds an
// interleaving: `reach` calls the hook a test set, on the thread that reached
// the point, in test builds only (elsewhere it does nothing). One hook for
// the process; the hook tells threads apart itself.
#include "drivers/kernel/support/KernelNamespace.h"

TALVO_KERNEL_BEGIN

enum class DriverTestPoint {
    // A request is about to take the service's dispatch lock.
    DispatchLockWanted,
    // Someone wants the dispatch lock and found it held: it waits.
    DispatchLockBusy,
    // A close found calls of its connection under way and waits for them.
    CloseWaitsForCalls,
    // A MIDI client link took an attach: the client is not yet in place.
    MidiAttachTaken,
    // A MIDI client link took a detach: the client is not yet released.
    MidiDetachTaken,
    // A completion holds a MIDI link's client and is about to wake it.
    MidiClientWaking,
    // A detach (or the block owner's end) waits for a wake-up under way.
    MidiDetachWaitsForWake,
    // A read completion is about to store input bytes into a MIDI block.
    MidiInputArriving,
    // An output chain found nothing to send and is about to end.
    MidiChainFoundQueuesEmpty,
    // A close waits for its connection's vendor transfers to come back.
    CloseWaitsForTransfers,
    // A streaming client's ring is laid out for the settings in force; the
    // client is not yet attached.
    StreamingClientPrepared,
    // A vendor transfer's completion passed its client's call gate and is
    // about to answer the program.
    VendorTransferCompleting,
    // The bulk output's encoder is about to be chosen (a stream's start, or
    // a setting with the service pass held off).
    BulkEncoderChoosing,
    // A stream control or a setting waits for the service pass under way to
    // end.
    ServicePassBusy,
    // The routing command is about to choose the coders and post-processor
    // its routing words select.
    RoutingCodersChoosing,
};

using DriverTestHook = void (*)(DriverTestPoint point, void* context);
void setDriverTestHook(DriverTestHook hook, void* context);
void reachTestPoint(DriverTestPoint point);

TALVO_KERNEL_END
