// The device model's side of the client table: streaming clients attach and
// detach through it, the stream setup hands it the output coder, and the
// device commands read its output peaks.
#include "drivers/kernel/driver/DriverData.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstring>

TALVO_KERNEL_BEGIN

void QvDevice::setConverters(PcmEncoder encoder)
{
    if (m_pDriverData)
        m_pDriverData->setConverters(encoder);
}

int QvDevice::attachStreamingClient(uint64_t client, AudioSM* output, const AudioRingGeometry& shape,
                                    uint32_t processID, uint32_t bufferFrames)
{
    int slot = -1;
    // The slot number comes back through the reference argument. A missing client table and a
    // refused attach both give -1, so the caller can't tell them apart.
    if (!m_pDriverData || !m_pDriverData->attachClient(client, output, shape, int(processID), slot, bufferFrames))
        return -1;
    return slot;
}

bool QvDevice::detachStreamingClient(uint64_t client)
{
    // Asking first lets the caller learn whether anything was detached: an unknown client, or one
    // already detached, gives false.
    if (!m_pDriverData || !m_pDriverData->isClientAttached(client))
        return false;
    m_pDriverData->detachClient(client);
    return true;
}

bool QvDevice::isStreamingClientAttached(uint64_t client) const
{
    return m_pDriverData && m_pDriverData->isClientAttached(client);
}

uint32_t QvDevice::countStreamingClients() const { return m_pDriverData ? m_pDriverData->countClients() : 0; }

void QvDevice::reinitClientRings()
{
    if (m_pDriverData)
        m_pDriverData->reinitClientsForStreaming(settingsInForce());
}

void QvDevice::detachAllClients()
{
    if (!m_pDriverData) {
        IOLog("USB: %s\n", "theDriverData IS NULL");
        return;
    }
    m_pDriverData->detachAllClients();
}

void QvDevice::readOutputPeaks(int32_t (&peaks)[32])
{
    if (m_pDriverData)
        m_pDriverData->readOutputPeaks(peaks);
    else
        std::memset(peaks, 0, sizeof peaks);
}

void QvDevice::releaseDriverData()
{
    if (!m_pDriverData)
        return;
    // The table is told that the shared memory is gone while this reference still holds it.
    // Clearing the pointer afterwards makes a second call do nothing and sends the other methods
    // here down their null branches.
    m_pDriverData->sharedMemoryDestroyed();
    m_pDriverData->release();
    m_pDriverData = nullptr;
}

TALVO_KERNEL_END
