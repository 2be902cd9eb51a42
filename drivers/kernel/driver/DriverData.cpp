/*
 * Keeps a fixed table of audio clients and mixes their rings into the device's output. Attach,
 * detach and reinit work under mTableLock, while the service thread's methods take no lock and
 * claim a slot by raising its use count from zero. Whoever finds the count raised backs off: a
 * service pass skips the slot, a detach sleeps and retries. A newly attached ring waits until
 * rtsCheckAttachClients stamps it with positions and marks it synchronised; only then does
 * mixClients read it. The isochronous path adds metering, the output mixer and encoding to that
 * mix, while the bulk and interrupt paths deliver the plain samples.
 */
#include "drivers/kernel/driver/DriverData.h"

#include "drivers/kernel/support/KernelMemory.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstring>
#include <new>

TALVO_KERNEL_BEGIN

namespace {
constexpr int kSlots = int(kDriverClientSlots);
constexpr uint32_t kStateNone = 0;
// Only a ring in this state is mixed. Both waiting states are treated alike: the next
// rtsCheckAttachClients pass moves either of them here.
constexpr uint32_t kStateSynchronised = 1;
constexpr uint32_t kStateWaiting = 2;
constexpr uint32_t kStateWaitingToo = 3;
// Clients write 24-bit values right-aligned; the sum is clamped to that range.
constexpr int32_t kSampleMin = -8388608;
constexpr int32_t kSampleLimit = 8388608;

uint64_t addressOf(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

// Acquire loads pair with the release stores below: a reader that sees a new pointer also sees
// what was written before it, such as the slot's shape stored ahead of its ring.
template <class T> T atomicLoad(const T& value) { return __atomic_load_n(&value, __ATOMIC_ACQUIRE); }
template <class T> void atomicStore(T& target, T value) { __atomic_store_n(&target, value, __ATOMIC_RELEASE); }
} // namespace

DriverData* DriverData::create(DriverSM* sm)
{
    void* memory = memAllocZero(sizeof(DriverData));
    if (!memory) {
        QvIOTrace("DriverData::create()", 0).trace("IOMalloc failed");
        return nullptr;
    }
    // Placement new on memory from memAllocZero, so release() has to run the destructor by hand
    // and give the memory back with the same size.
    auto* data = new (memory) DriverData();
    // This first reference belongs to the caller, who ends it with release().
    data->mRetainCount = 1;
    data->m_pDriverSM = sm;
    // Default mix: even channels go fully left, odd ones fully right, and each channel routes to
    // itself. Channel 2 gets left 1/1 and right 0/1, channel 3 the reverse.
    for (unsigned i = 0; i < kMixerChannels; ++i) {
        const bool left = (i % 2) == 0;
        data->mFractionsLeft[i] = {left ? 1 : 0, 1};
        data->mFractionsRight[i] = {left ? 0 : 1, 1};
        data->mRoutingMatrix[i] = int8_t(i);
    }
    return data;
}

void DriverData::retain() { __atomic_add_fetch(&mRetainCount, 1u, __ATOMIC_ACQ_REL); }

// The thread that brings the count to zero destroys the object, so a caller must not touch it
// after giving up its reference.
void DriverData::release()
{
    if (__atomic_sub_fetch(&mRetainCount, 1u, __ATOMIC_ACQ_REL) != 0)
        return;
    this->~DriverData();
    memFree(this, sizeof(DriverData));
}

// Client slots stay filled when the pointer is cleared. They can still be detached afterwards,
// because publish() and detachAllClients() check table() before writing to it.
void DriverData::sharedMemoryDestroyed() { atomicStore(m_pDriverSM, static_cast<DriverSM*>(nullptr)); }

uint32_t DriverData::countClients() const { return table() ? atomicLoad(mNumClients) : 0; }

bool DriverData::isClientAttached(uint64_t client) const
{
    // Zero marks a free slot, so without this check a zero client would match any empty one.
    if (client == 0)
        return false;
    for (const Slot& s : mSlots)
        if (atomicLoad(s.client) == client)
            return true;
    return false;
}

// Copies one slot and the client count into the shared table. Both callers hold mTableLock, so the
// plain reads of the slot cannot meet another attach or detach.
void DriverData::publish(int index)
{
    DriverSM* sm = table();
    if (!sm)
        return;
    const Slot& s = mSlots[index];
    ClientData& shared = sm->mClients[index];
    shared.mProcessID = uint32_t(s.processID);
    shared.mIOBufferSize = s.ioBufferFrames;
    shared.mOutputRing = addressOf(s.ring);
    shared.mClientID = s.client;
    sm->mAttachedClients = mNumClients;
}

// Returns false, with `slot` untouched, for a client already present, a full table or a zero
// client. A null ring is accepted: that client occupies a slot and is counted, but the mixing
// passes skip it.
bool DriverData::attachClient(uint64_t client, AudioSM* ring, const AudioRingGeometry& shape, int processID,
                              int& slot, uint32_t ioBufferFrames)
{
    QvIOTrace t("DriverData::attachClient", 0);
    t.traceptr1("With audioSM", ring);
    CriticalSection lock(mTableLock);
    // One slot per client: a second slot would outlive the ring once the
    // client detached and freed it.
    for (const Slot& s : mSlots)
        if (client != 0 && s.client == client) {
            t.trace("already attached");
            return false;
        }
    int index = 0;
    while (index < kSlots && mSlots[index].client != 0)
        ++index;
    if (index == kSlots) {
        t.trace("no free slot found");
        return false;
    }
    t.trace("free slot at index", index);
    if (client == 0)
        return false;
    Slot& s = mSlots[index];
    // The slot's details go in before client and ring are published, since a service pass may pick
    // the slot up as soon as it sees the ring.
    s.processID = processID;
    s.ioBufferFrames = ioBufferFrames;
    s.shape = shape;
    IOLog("USB: %s %d\n", "ClientData__attach for process id ", processID);
    IOLog("USB: %s 0x%p\n", "ClientData__attach pAudioSM  ", static_cast<void*>(ring));
    // The ring waits for synchronisation before the service thread can see it.
    if (ring)
        ring->mClientState = kStateWaiting;
    atomicStore(s.client, client);
    atomicStore(s.ring, ring);
    slot = index;
    atomicStore(mNumClients, mNumClients + 1);
    publish(index);
    return true;
}

// Claims the slot by being the one that raises the count from 0 to 1. A loser takes its own
// increment back before sleeping, so that it does not keep the others out. It may sleep, so the
// service thread uses takeIfAttached() or a single try instead.
void DriverData::take(int index)
{
    // A mixing pass that holds the slot finishes within one service cycle.
    uint32_t previous = __atomic_fetch_add(&mSlots[index].use, 1u, __ATOMIC_ACQ_REL);
    while (previous != 0) {
        IOLog("ClientData__detach OSAtomicAdd32 returned %d\n", int(previous + 1));
        give(index);
        IOSleep(1);
        previous = __atomic_fetch_add(&mSlots[index].use, 1u, __ATOMIC_ACQ_REL);
    }
}

void DriverData::detachSlot(int index)
{
    Slot& s = mSlots[index];
    // Once the slot is claimed no pass is reading the ring, and later passes find a null pointer.
    // That is why the client may free its ring after the detach returns.
    take(index);
    atomicStore(s.ring, static_cast<AudioSM*>(nullptr));
    atomicStore(s.client, uint64_t(0));
    s.shape = {};
    s.processID = 0;
    s.ioBufferFrames = 0;
    give(index);
    atomicStore(mNumClients, mNumClients - 1);
    // The slot is empty by now, so this writes zeros over the client's shared entry along with the
    // lowered count.
    publish(index);
}

void DriverData::detachClient(uint64_t client)
{
    if (client == 0)
        return;
    CriticalSection lock(mTableLock);
    for (int i = 0; i < kSlots; ++i)
        if (mSlots[i].client == client) {
            detachSlot(i);
            return;
        }
}

// Each detachSlot() call may sleep until a mixing pass lets go of its slot, and mTableLock stays
// held throughout.
void DriverData::detachAllClients()
{
    CriticalSection lock(mTableLock);
    for (int i = 0; i < kSlots; ++i)
        if (mSlots[i].client != 0)
            detachSlot(i);
    atomicStore(mNumClients, 0u);
    if (DriverSM* sm = table())
        sm->mAttachedClients = 0;
}

void DriverData::reinitClientsForStreaming(const JvChannelSettings& settings)
{
    QvIOTrace t("DriverData::reinitClientsForStreaming", 0);
    CriticalSection lock(mTableLock);
    // The output channel count decides the ring layout; the input count stands in only when there
    // are no outputs. A negative count becomes 0 below.
    const int channels = settings.iOutChannels != 0 ? settings.iOutChannels : settings.iInChannels;
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = mSlots[i];
        AudioSM* ring = s.ring;
        if (s.client == 0 || !ring)
            continue;
        take(i); // the geometry changes with the ring: no mixing pass sees one without the other
        const bool synchronised = ring->mClientState == kStateSynchronised;
        if (synchronised)
            IOLog("...found attached client\n");
        s.shape = ring->init(unsigned(channels < 0 ? 0 : channels), unsigned(settings.iFrequency));
        // The old positions no longer apply to the new layout, so the ring is silent until
        // rtsCheckAttachClients stamps it again.
        if (synchronised)
            ring->mClientState = kStateWaiting;
        give(i);
    }
}

void DriverData::setConverters(PcmEncoder coder)
{
    IOLog("DriverData::setConverters AC3 %p\n", reinterpret_cast<void*>(coder));
    // A null coder is allowed: rtsIsocOutput then reports the condition once and encodes nothing.
    atomicStore(mPCM_FORMAT_CONVERTER_HOST_TO_USB, coder);
}

void DriverData::setOutMixer(OutputMixer mixer) { atomicStore(mOutMixer, mixer); }

// A zero denominator becomes 1 in the caller's own structure, even when the channel is out of
// range and nothing is stored.
void DriverData::setMixerFraction(JV_MixerFraction& fraction)
{
    if (fraction.left.den == 0)
        fraction.left.den = 1;
    if (fraction.right.den == 0)
        fraction.right.den = 1;
    // The tables have one entry per channel; other channels are ignored.
    if (fraction.channel < 0 || fraction.channel >= int(kMixerChannels))
        return;
    mFractionsLeft[fraction.channel] = fraction.left;
    mFractionsRight[fraction.channel] = fraction.right;
}

void DriverData::setMixerFractions(const JV_MixerFractions& fractions)
{
    std::memcpy(mFractionsLeft, fractions.left, sizeof mFractionsLeft);
    std::memcpy(mFractionsRight, fractions.right, sizeof mFractionsRight);
}

void DriverData::setRoutingMatrix(const int8_t* routing)
{
    // A null matrix keeps the current routing; the log below then shows the entries already in
    // force.
    if (routing)
        std::memcpy(mRoutingMatrix, routing, sizeof mRoutingMatrix);
    IOLog("USB: %s\n", "setRoutingMatrix");
    IOLog("Routing");
    for (int i = 0; i < 6; ++i)
        IOLog(" %d->%d", i, int(mRoutingMatrix[i]));
    IOLog("\n");
}

void DriverData::dumpClientList() const
{
    QvIOTrace t("DriverData::dumpClientList", 0);
    t.trace("numClients ", int(countClients()));
    for (const Slot& s : mSlots)
        t.traceptr1("kuc", reinterpret_cast<const void*>(uintptr_t(atomicLoad(s.client))));
}

void DriverData::readOutputPeaks(int32_t (&peaks)[kMixerChannels])
{
    // Reading also resets: the exchange swaps in 0 in one step, so a peak covers the time since
    // the previous read and no update is lost between reading and clearing.
    for (unsigned c = 0; c < kMixerChannels; ++c)
        peaks[c] = __atomic_exchange_n(&mOutputPeaks[c], 0, __ATOMIC_ACQ_REL);
}

void DriverData::setOutputPeak(uint32_t entry, int32_t value)
{
    if (entry < kMixerChannels)
        __atomic_store_n(&mOutputPeaks[entry], value, __ATOMIC_RELEASE);
}

void DriverData::addToOutputPeak(uint32_t entry, int32_t delta)
{
    if (entry < kMixerChannels)
        __atomic_fetch_add(&mOutputPeaks[entry], delta, __ATOMIC_ACQ_REL);
}

// ---- Service thread ---------------------------------------------------------

bool DriverData::takeIfAttached(int index)
{
    Slot& s = mSlots[index];
    if (atomicLoad(s.client) == 0)
        return false;
    const uint32_t previous = __atomic_fetch_add(&s.use, 1u, __ATOMIC_ACQ_REL);
    if (previous != 0) {
        IOLog("ClientData__isAttachedLocked OSAtomicAdd32 returned %d\n", int(previous + 1));
        give(index);
        return false;
    }
    // Read the ring only while holding the slot: detach clears it under the same count.
    const AudioSM* ring = atomicLoad(s.ring);
    // The client is checked a second time because a detach may have emptied the slot between the
    // first look and the claim.
    if (atomicLoad(s.client) != 0 && ring && ring->mClientState == kStateSynchronised)
        return true;
    give(index);
    return false;
}

// `minimum` means something only when `count` is not 0, as both are 0 when no client has a ring.
// Rings still waiting for synchronisation are counted too.
void DriverData::rtsGetMinAvailableFrames(int& minimum, int& count, uint64_t outputPos)
{
    minimum = 0;
    count = 0;
    if (!table()) {
        IOLog("rtsGetMinAvailableFrames pDriverSM NULL!!!\n");
        return;
    }
    for (int i = 0; i < int(kDriverClientSlots); ++i) {
        Slot& s = mSlots[i];
        // A slot being detached is passed over for this pass.
        if (__atomic_fetch_add(&s.use, 1u, __ATOMIC_ACQ_REL) != 0) {
            give(i);
            continue;
        }
        const AudioSM* ring = atomicLoad(s.ring);
        if (atomicLoad(s.client) != 0 && ring) {
            // Unsigned arithmetic wraps and the cast brings the sign back. With mFramePos 1000,
            // outputPos 1200 and mWriteOffset 512, the sum is -200 + 512 = 312 frames; with an
            // offset of 100 it is -100, a client that has fallen behind.
            const int available = int(uint32_t(ring->mFramePos.load() - outputPos) + uint32_t(ring->mWriteOffset.load()));
            minimum = count == 0 ? available : (available < minimum ? available : minimum);
            ++count;
        }
        give(i);
    }
}

void DriverData::rtsCheckAttachClients(uint64_t framePos, uint64_t outputPos, uint64_t hostTime)
{
    if (!table()) {
        IOLog("!!! m_pDriverSM NULL");
        return;
    }
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = mSlots[i];
        // A cheap look that skips empty slots; the ring is loaded again once the slot is held, as
        // it may have gone meanwhile.
        if (!atomicLoad(s.ring))
            continue;
        // Hold the slot while touching the ring: a detaching client frees it afterwards.
        if (__atomic_fetch_add(&s.use, 1u, __ATOMIC_ACQ_REL) != 0) {
            give(i);
            continue;
        }
        if (AudioSM* ring = atomicLoad(s.ring)) {
            const uint32_t state = ring->mClientState;
            if (state == kStateWaiting || state == kStateWaitingToo) {
                uint64_t nanoseconds = 0;
                absolutetime_to_nanoseconds(mach_absolute_time(), &nanoseconds);
                IOLog("@%lld DriverData::rtsCheckAttachClients, client %d framePos %d timestamp %llu\n",
                      (long long)(nanoseconds / 1000000), i, int(uint32_t(framePos)), (unsigned long long)hostTime);
                // Both frame positions start at the service's current frame, so a client that
                // joins late begins level with the stream rather than at zero.
                ring->mClientFramePos = framePos;
                ring->mFramePos = framePos;
                ring->mClientState = kStateSynchronised;
                ring->mAttachHostTime = hostTime;
                ring->mAttachFramePos = framePos;
                ring->mAttachOutputPos = outputPos;
            }
            // Refreshed on every pass for waiting and synchronised rings alike, so the client can
            // follow the device's position.
            ring->mKernelOutputPos = outputPos;
        }
        give(i);
    }
}

void DriverData::readClient(ClientDataIOInfo& info, const Slot& slot, uint64_t samplePos) const
{
    // Every client is read at the same absolute position; a client left out
    // by an exclusive owner, or whose ring does not fit the destination,
    // contributes silence.
    const uint64_t client = atomicLoad(slot.client);
    const AudioSM* ring = atomicLoad(slot.ring);
    // An owner of 0 means nobody has the outputs to themselves, and all clients are heard.
    const bool excluded = info.pExclusiveOwner != 0 && client != info.pExclusiveOwner;
    if (excluded || !ring ||
        !ring->readInto(slot.shape, samplePos, info.pDest, info.uFrames, info.uSamples, info.pConverter))
        info.pFill(info.pDest, int(info.uSamples));
}

bool DriverData::mixClients(const DriverSM& sm, int32_t* destination, uint32_t samples, uint64_t samplePos,
                            uint32_t frames)
{
    // The first client copies into the destination, which saves clearing it beforehand. If that
    // client yields nothing, the fill must clear instead, or old samples would remain.
    ClientDataIOInfo info{audioInt32CopySet, audioInt32Clear, destination, samples, frames,
                          sm.mOutputsExclusiveOwner.load()};
    bool any = false;
    for (int i = 0; i < kSlots; ++i) {
        if (!takeIfAttached(i))
            continue;
        readClient(info, mSlots[i], samplePos);
        give(i);
        // From the second client on, samples are added and the fill must leave the sum alone,
        // otherwise one silent client would wipe out those before it.
        info.pConverter = audioInt32CopyAdd;
        info.pFill = audioInt32ClearNot;
        any = true;
    }
    // Clamped once, after the last client. Clamping after each one could change the result: with a
    // limit of 100, 80 + 50 - 40 gives 90 at the end, but 60 if cut to 100 halfway.
    if (any)
        audioInt32Saturate(destination, int(samples));
    else
        audioInt32Clear(destination, int(samples));
    return any;
}

void DriverData::meterPeaks(uint32_t samples, uint32_t frames)
{
    if (frames == 0)
        return;
    // Samples are interleaved: 480 samples in 48 frames make 10 channels, and channel 3 of frame 2
    // sits at index 23. Channels beyond kMixerChannels are not metered.
    const uint32_t channels = samples / frames;
    const uint32_t metered = channels < kMixerChannels ? channels : kMixerChannels;
    for (uint32_t f = 0; f < frames; ++f) {
        const int32_t* frame = &mMixBuffer[f * channels];
        for (uint32_t c = 0; c < metered; ++c)
            if (frame[c] > atomicLoad(mOutputPeaks[c]))
                atomicStore(mOutputPeaks[c], frame[c]);
    }
}

void DriverData::reportIsocState(IsocState state, const char* text)
{
    // Logged when the pass first meets the condition, not on every packet group.
    if (mIsocState == state)
        return;
    mIsocState = state;
    IOLog("USB: %s\n", text);
}

void DriverData::rtsIsocOutput(uint8_t* usbBuffer, uint32_t bytes, uint64_t samplePos, uint32_t frames)
{
    const DriverSM* sm = table();
    if (!sm) {
        reportIsocState(IsocState::NoTable, "rtsIsocOutput m_pDriverSM NULL!!");
        return;
    }
    if (atomicLoad(mNumClients) == 0) {
        if (usbBuffer)
            std::memset(usbBuffer, 0, bytes);
        reportIsocState(IsocState::NoClients, "rtsIsocOutput numClients NULL!!");
        return;
    }
    const PcmEncoder coder = atomicLoad(mPCM_FORMAT_CONVERTER_HOST_TO_USB);
    if (!coder) {
        reportIsocState(IsocState::NoCoder, "mPCM_FORMAT_CONVERTER_HOST_TO_USB is NULL");
        return;
    }
    // Setting the state here lets a condition be logged again if it returns after normal mixing.
    mIsocState = IsocState::Mixing;
    // With null buffers the coder converts nothing and only tells how many samples fit in `bytes`.
    // Both sizes are checked before mMixBuffer is written.
    const uint32_t samples = coder(nullptr, nullptr, bytes);
    if (samples > ISOC_TEMP_SAMPLES) {
        IOLog("cCDInfo.uSamples:%08X > ISOC_TEMP_SAMPLES\n", samples);
        return;
    }
    if (bytes > kIsocTempBytes) {
        IOLog("uBytes:%d > ISOC_TEMP_SAMPLES*3\n", int(bytes));
        return;
    }
    mixClients(*sm, mMixBuffer, samples, samplePos, frames);
    // Peaks are taken ahead of the output mixer, so they show the clients' sum before fractions
    // and routing are applied.
    meterPeaks(samples, frames);
    if (OutputMixer mixer = atomicLoad(mOutMixer))
        mixer(reinterpret_cast<uint32_t*>(mMixBuffer), frames, mFractionsLeft, mFractionsRight,
              reinterpret_cast<char*>(mRoutingMatrix));
    // Without a USB buffer, mixing and metering still run, which keeps the peaks current.
    if (usbBuffer)
        coder(reinterpret_cast<char*>(usbBuffer), mMixBuffer, bytes);
}

// Shared by the bulk and interrupt paths, which get samples without metering, output mixer or
// encoding. With no clients the buffer is cleared; with no shared table it is left as it was.
void DriverData::mixIntoBuffer(int32_t* samples, uint32_t count, uint64_t samplePos, uint32_t frames)
{
    const DriverSM* sm = table();
    if (!sm || !samples)
        return;
    if (atomicLoad(mNumClients) == 0) {
        audioInt32Clear(samples, int(count));
        return;
    }
    mixClients(*sm, samples, count, samplePos, frames);
}

void DriverData::rtsBulkOutput(int32_t* samples, uint32_t count, uint64_t samplePos, uint32_t frames)
{
    mixIntoBuffer(samples, count, samplePos, frames);
}

void DriverData::rtsInterruptOutput(int32_t* samples, uint32_t count, uint64_t samplePos, uint32_t frames)
{
    mixIntoBuffer(samples, count, samplePos, frames);
}

TALVO_KERNEL_END
