#pragma once
// The device's client table and output mixing. Up to eight streaming clients
// attach their output rings; each USB output transfer reads every
// synchronised client's ring at one common sample position, adds them,
// clamps the sum to 24 bits, meters the output peaks, runs the optional
// output mixer and encodes the result for the device.
//
// The table is published in the device state block (DriverSM) for user space
// to read. The driver itself works only from its own copy in kernel memory:
// the block is writable by user space, so no pointer, use counter or count
// is ever taken from it.
#include "drivers/common/SharedRecords.h"
#include "drivers/kernel/streaming/OutputMixers.h"
#include "drivers/kernel/streaming/PcmCoders.h"
#include "drivers/kernel/support/KeSync.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

struct JV_MixerFraction {
    int32_t channel;
    JV_Fraction left;
    JV_Fraction right;
};
static_assert(sizeof(JV_MixerFraction) == 20);

constexpr unsigned kMixerChannels = 32;

struct JV_MixerFractions {
    JV_Fraction left[kMixerChannels];
    JV_Fraction right[kMixerChannels];
};
static_assert(sizeof(JV_MixerFractions) == 512);

// Samples of the largest isochronous packet group the mixing buffer holds,
// and its wire size.
constexpr uint32_t ISOC_TEMP_SAMPLES = 8192;
constexpr uint32_t kIsocTempBytes = ISOC_TEMP_SAMPLES * 3;

// The state of one mixing pass.
struct ClientDataIOInfo {
    AudioSampleConverter pConverter; // copy for the first client read, add afterwards
    void (*pFill)(int32_t*, int);    // for an excluded client: clear first, nothing afterwards
    int32_t* pDest;
    uint32_t uSamples;
    uint32_t uFrames;
    uint64_t pExclusiveOwner;
};

class DriverData {
public:
    // A new table for the device's state block (reference count 1), or null
    // when the memory is not there.
    [[nodiscard]] static DriverData* create(DriverSM* sm);
    void retain();
    void release();
    // Cuts the table off from the state block before the block goes away.
    void sharedMemoryDestroyed();

    uint32_t countClients() const;
    bool isClientAttached(uint64_t client) const;
    // Takes the first free slot for the client and its output ring, whose
    // geometry the caller kept when it set the ring up; false when every
    // slot is taken, the client is 0 or already holds a slot.
    [[nodiscard]] bool attachClient(uint64_t client, AudioSM* ring, const AudioRingGeometry& shape, int processID, int& slot,
                      uint32_t ioBufferFrames);
    void detachClient(uint64_t client);
    void detachAllClients();
    void reinitClientsForStreaming(const JvChannelSettings& settings);

    void setConverters(PcmEncoder coder);
    void setOutMixer(OutputMixer mixer);
    void setMixerFraction(JV_MixerFraction& fraction);
    void setMixerFractions(const JV_MixerFractions& fractions);
    void setRoutingMatrix(const int8_t* routing);
    void dumpClientList() const;
    // Copies the output peaks and clears them.
    void readOutputPeaks(int32_t (&peaks)[kMixerChannels]);
    // Device meters reported by the vendor port: an entry set, or raised by
    // `delta`; entries outside the table are dropped.
    void setOutputPeak(uint32_t entry, int32_t value);
    void addToOutputPeak(uint32_t entry, int32_t delta);

    // Service thread: synchronises newly attached clients and publishes the
    // driver's output position to every ring.
    void rtsCheckAttachClients(uint64_t framePos, uint64_t outputPos, uint64_t hostTime);
    // Service thread: fills `bytes` bytes of one isochronous packet group.
    void rtsIsocOutput(uint8_t* usbBuffer, uint32_t bytes, uint64_t samplePos, uint32_t frames);
    // Service thread: the smallest number of sample frames any client with an
    // output ring has written beyond `outputPos`, and how many such clients
    // there are (both 0 without clients).
    void rtsGetMinAvailableFrames(int& minimum, int& count, uint64_t outputPos);
    // Service thread: mixes into the caller's buffer of `count` samples.
    void rtsBulkOutput(int32_t* samples, uint32_t count, uint64_t samplePos, uint32_t frames);
    void rtsInterruptOutput(int32_t* samples, uint32_t count, uint64_t samplePos, uint32_t frames);

    const JV_Fraction* fractionsLeft() const { return mFractionsLeft; }
    const JV_Fraction* fractionsRight() const { return mFractionsRight; }
    const int8_t* routingMatrix() const { return mRoutingMatrix; }

private:
    // The driver's own record of one slot.
    struct Slot {
        uint32_t use;       // taken by atomic add: the mixing pass and detach
        uint64_t client;    // 0: free
        AudioSM* ring;
        AudioRingGeometry shape; // as the ring was set up, never read back from it
        int32_t processID;
        uint32_t ioBufferFrames;
    };

    DriverData() = default;
    ~DriverData() = default;
    DriverSM* table() const { return __atomic_load_n(&m_pDriverSM, __ATOMIC_ACQUIRE); }
    void publish(int index);
    // Takes a slot whose ring is synchronised; false when it is busy or not.
    [[nodiscard]] bool takeIfAttached(int index);
    void take(int index);
    void give(int index) { __atomic_sub_fetch(&mSlots[index].use, 1u, __ATOMIC_ACQ_REL); }
    void detachSlot(int index);
    // Reads every synchronised client into the destination; false when none was read.
    bool mixClients(const DriverSM& sm, int32_t* destination, uint32_t samples, uint64_t samplePos, uint32_t frames);
    void readClient(ClientDataIOInfo& info, const Slot& slot, uint64_t samplePos) const;
    void meterPeaks(uint32_t samples, uint32_t frames);
    void mixIntoBuffer(int32_t* samples, uint32_t count, uint64_t samplePos, uint32_t frames);
    // What stopped the last isochronous pass; each reason is logged once in a row.
    enum class IsocState : uint8_t { Mixing, NoTable, NoClients, NoCoder };
    void reportIsocState(IsocState state, const char* text);

    uint32_t mRetainCount = 0;
    DriverSM* m_pDriverSM = nullptr;
    Mutex mTableLock; // separates attach, detach and re-initialisation
    Slot mSlots[kDriverClientSlots] = {};
    uint32_t mNumClients = 0;
    PcmEncoder mPCM_FORMAT_CONVERTER_HOST_TO_USB = nullptr;
    OutputMixer mOutMixer = nullptr;
    int32_t mOutputPeaks[kMixerChannels] = {};
    JV_Fraction mFractionsLeft[kMixerChannels] = {};
    JV_Fraction mFractionsRight[kMixerChannels] = {};
    int8_t mRoutingMatrix[kMixerChannels] = {};
    IsocState mIsocState = IsocState::Mixing; // service thread only
    int32_t mMixBuffer[ISOC_TEMP_SAMPLES] = {};
};

TALVO_KERNEL_END
