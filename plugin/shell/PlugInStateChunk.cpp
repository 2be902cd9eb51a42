/*
 * Packs the remote model's state into one blob for the host and unpacks such a blob, in both
 * directions through a local CMidiMemoryQueue. Saving queues the automation block, then the dumps
 * in part order, and keeps the finished blob in mBuffer so that the host can read it after the
 * call returns. Restoring tells the items apart by first byte and length, and hands the dumps to
 * the parts in the order they come.
 */
#include "plugin/shell/PlugInStateChunk.h"

#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/util/DebugLog.h"

namespace {

constexpr int kHostCable = 2;
constexpr unsigned char kAutomationMark = 0xFF;

} // namespace

int32_t CPlugInStateChunk::save(CRemoteDevice& remote, int32_t partCount, void** data)
{
    if (!data)
        return 0;
    *data = nullptr;
    if (!remote.isInitialized()) {
        debug("BAD HOST WARING: not initialized yet\n");
        return 0;
    }
    CMidiMemoryQueue items;
    const unsigned char* automation = nullptr;
    const size_t automationLength = remote.automation().writeChunk(&automation);
    // With parameter mapping off the automation item is written empty.
    items.SendMidiEvent(automation, automation ? automationLength : 0, 0, kHostCable);
    for (int32_t part = 0; part < partCount && part < CRemoteDevice::kParts; ++part)
        if (const unsigned char* dump = remote.getPartDump(part))
            items.SendMidiEvent(dump, static_cast<unsigned long>(kLongDumpLength), 0, kHostCable);

    const unsigned long size = items.getBlobSize();
    mBuffer = std::make_unique<unsigned char[]>(size);
    if (items.writeBlob(mBuffer.get(), size) < 0) {
        // A failed write leaves the host with a null pointer and size 0, since *data is set only
        // after this test.
        mBuffer.reset();
        return 0;
    }
    *data = mBuffer.get();
    return static_cast<int32_t>(size);
}

int32_t CPlugInStateChunk::restore(CRemoteDevice& remote, int32_t partCount, const void* data, int32_t size)
{
    if (!data || size <= 0) {
        debug("setChunk: no state given (%d bytes)\n", static_cast<int>(size));
        return size;
    }
    CMidiMemoryQueue items;
    if (!items.readBlob(static_cast<const unsigned char*>(data), static_cast<unsigned long>(size)))
        debug("setChunk: the state is damaged; %d items restored\n", items.size());

    CMidiMemoryQueue& chunkQueue = remote.initDumpQueue();
    // Dumps left over from an earlier restore must not go out with the new ones.
    chunkQueue.clear();
    int32_t part = 0;
    for (int n = 0; n < items.size(); ++n) {
        const unsigned char* item = items.getItem(n);
        const unsigned long length = items.getItemSize(n);
        // The length is tested first, so an automation item written empty is passed over without
        // reading its first byte.
        if (length > 0 && item[0] == kAutomationMark) {
            remote.automation().readChunk(item, length);
        } else if (length == static_cast<unsigned long>(kLongDumpLength) && part < partCount) {
            remote.setPartDump(part++, item, length);
            chunkQueue.SendMidiEvent(item, length, 0, kHostCable);
        }
    }
    return size;
}

void CPlugInStateChunk::release()
{
    mBuffer.reset();
}
