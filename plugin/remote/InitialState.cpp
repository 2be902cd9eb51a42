#include "plugin/remote/InitialState.h"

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
    DoPatchUpdateInMemory(dump);
    for (int part = 0; part < partCount; ++part) {
        CMidiMessage::changeTarget(dump.data(), dump.size(), kEditBufferBank, part);
        queue.SendMidiEvent(dump.data(), dump.size(), 0, kControlCable);
    }
    for (CParameterInstance* instance : performance)
        if (instance)
            instance->sendToQueue(&queue);
    return queue.getDataSize();
}
