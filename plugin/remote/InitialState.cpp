/*
 * Fills a queue with the start-up messages by reusing one dump buffer for the parts and then
 * letting the performance instances add their own.
 */
#include "plugin/remote/InitialState.h"
#include "plugin/util/StepLog.h"

#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/RemoteDeviceProtocol.h"
#include "plugin/repository/PatchLevelUpdate.h"
#include "plugin/repository/PatchTemplates.h"

namespace {
using remoteprotocol::kControlCable;
using remoteprotocol::kEditBufferBank;
} // namespace

unsigned long CInitialState::queue(CMidiMemoryQueue& queue, int partCount,
                                   const std::vector<CParameterInstance*>& performance)
{
    std::vector<unsigned char> dump(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
    // Done once before the loop, so the dumps of all parts share one patch level.
    debugIfFailed(DoPatchUpdateInMemory(dump), "DoPatchUpdateInMemory");
    for (int part = 0; part < partCount; ++part) {
        // Only the target changes from pass to pass: part 3 gets program 3.
        debugIfFailed(CMidiMessage::changeTarget(dump.data(), dump.size(), kEditBufferBank, part), "changeTarget");
        queue.SendMidiEvent(dump.data(), dump.size(), 0, kControlCable);
    }
    // Null entries are skipped.
    for (CParameterInstance* instance : performance)
        if (instance)
            instance->sendToQueue(&queue);
    return queue.getDataSize();
}
