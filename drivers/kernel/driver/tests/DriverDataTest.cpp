// The client table and output mixing: slots, synchronisation of new clients,
// the sum of several clients' output rings with its clamp, exclusive owners,
// peaks, the packet-group checks and re-initialisation for new settings.
#include "drivers/kernel/driver/DriverData.h"

#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Drives DriverData directly on zeroed heap blocks that stand in for shared memory. The fixture
// owns the DriverSM block and the client rings; tests attach clients, let the service pass
// synchronise them, write samples straight into the rings and compare what the mixing leaves in an
// output buffer. That order matters: a ring needs its geometry before it is attached, and a client
// adds nothing to the mix until a service pass has run after its attach. Ring samples are 24-bit
// integers and mixed samples occupy the top three bytes of a 32-bit word, hence the shifts by 8 in
// the expected values.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using Block = std::unique_ptr<T, FreeDeleter>;
// The memory comes from calloc and no constructor runs, so the block must go back through free,
// not delete. Tests rely on the all-zero start, for example for empty client slots.
template <class T> Block<T> ZeroBlock() { return Block<T>(static_cast<T*>(std::calloc(1, sizeof(T)))); }

// The geometry a ring was set up with, as its owner keeps it.
AudioRingGeometry Shape(const AudioSM* ring)
{
    // The result is a copy, so a test can later overwrite the ring's own fields without changing
    // what was handed to attachClient.
    AudioRingGeometry shape;
    EXPECT_TRUE(ring->geometry(shape.channels, shape.maxFrames));
    return shape;
}

constexpr uint64_t kClient = 0x1000;
constexpr uint32_t kFrames = 8;

class DriverDataTest : public ::testing::Test {
protected:
    // Must be declared before data, whose initialiser already uses this block.
    Block<DriverSM> sm = ZeroBlock<DriverSM>();
    DriverData* data = DriverData::create(sm.get());
    // Holds pointers, so growth of the vector moves no ring and the raw pointers given to tests
    // and client slots stay valid for the whole test.
    std::vector<Block<AudioSM>> rings;

    // TearDown runs before the fixture's members are destroyed, so the table is released while the
    // shared block and the rings it refers to still exist.
    void TearDown() override { data->release(); }

    AudioSM* Ring(unsigned channels = 2)
    {
        rings.push_back(ZeroBlock<AudioSM>());
        rings.back()->init(channels, 48000);
        return rings.back().get();
    }
    // Attaches a new client with a ring of `channels` and returns the ring.
    AudioSM* Attach(uint64_t client, unsigned channels = 2)
    {
        AudioSM* ring = Ring(channels);
        int slot = -1;
        // A failed EXPECT lets the helper go on and return the ring; ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(data->attachClient(client, ring, Shape(ring), 100, slot, 512));
        return ring;
    }
    // The arguments are the frame position, the output position and the host time, which the
    // synchronised rings take over.
    void Synchronise() { data->rtsCheckAttachClients(0, 0, 0); }
    // Fills every sample of `frames` frames from ring position `position`.
    static void Fill(AudioSM& ring, uint64_t position, int32_t value, uint32_t frames = kFrames)
    {
        // Read from the ring itself, so a test must fill before it tampers with mChannelsPerFrame
        // or mMaxFrames.
        const unsigned channels = ring.mChannelsPerFrame;
        for (uint32_t f = 0; f < frames; ++f)
            for (unsigned c = 0; c < channels; ++c)
                ring.mBuffer[((position + f) % ring.mMaxFrames) * channels + c] = value;
    }
    std::vector<int32_t> Bulk(uint64_t position = 0, uint32_t channels = 2)
    {
        // The pattern is neither silence nor an expected sum, so a sample the mixing failed to
        // write shows up in the comparison.
        std::vector<int32_t> out(kFrames * channels, 0x5A5A5A5A);
        // The second argument counts samples, not frames or bytes: 16 for eight stereo frames.
        data->rtsBulkOutput(out.data(), uint32_t(out.size()), position, kFrames);
        return out;
    }
};

TEST_F(DriverDataTest, CreateSetsPairGainsAndIdentityRouting)
{
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < 32; ++i) {
        // Even channels feed only the left side and odd ones only the right, so 0/1, 2/3 and so on
        // form stereo pairs.
        const bool even = i % 2 == 0;
        EXPECT_EQ(data->fractionsLeft()[i].num, even ? 1 : 0) << i;
        EXPECT_EQ(data->fractionsRight()[i].num, even ? 0 : 1) << i;
        EXPECT_EQ(data->fractionsLeft()[i].den, 1);
        EXPECT_EQ(data->fractionsRight()[i].den, 1);
        EXPECT_EQ(data->routingMatrix()[i], i);
    }
    EXPECT_EQ(data->countClients(), 0u);
}

TEST_F(DriverDataTest, EightSlotsFillInOrderAndANinthAttachFails)
{
    for (uint64_t i = 0; i < 8; ++i) {
        AudioSM* ring = Ring();
        int slot = -1;
        // Process id and buffer size differ for each client, so a value stored in the wrong slot
        // would be noticed.
        ASSERT_TRUE(data->attachClient(kClient + i, ring, Shape(ring), int(100 + i), slot, uint32_t(64 * (i + 1))));
        EXPECT_EQ(slot, int(i));
        const ClientData& shared = sm->mClients[i];
        EXPECT_EQ(shared.mClientID.load(), kClient + i);
        EXPECT_EQ(shared.mOutputRing.load(), uint64_t(reinterpret_cast<uintptr_t>(ring)));
        EXPECT_EQ(shared.mProcessID.load(), 100 + i);
        EXPECT_EQ(shared.mIOBufferSize.load(), 64 * (i + 1));
        // State 2 means waiting for synchronisation; the service pass turns it into 1.
        EXPECT_EQ(ring->mClientState.load(), 2u);
    }
    // 99 is no valid slot, so finding it unchanged proves that a refused attach leaves the output
    // argument alone.
    int slot = 99;
    AudioSM* ninth = Ring();
    EXPECT_FALSE(data->attachClient(kClient + 8, ninth, Shape(ninth), 1, slot, 64));
    EXPECT_EQ(slot, 99);
    EXPECT_EQ(data->countClients(), 8u);
    EXPECT_EQ(sm->mAttachedClients.load(), 8u);
    EXPECT_TRUE(data->isClientAttached(kClient + 7));
    EXPECT_FALSE(data->isClientAttached(kClient + 8));
}

TEST_F(DriverDataTest, DetachFreesTheSlotForTheNextAttach)
{
    for (uint64_t i = 0; i < 3; ++i)
        Attach(kClient + i);
    // Removing the middle client leaves slot 1 free as well as 3 to 7, so the next attach shows
    // that the lowest free slot is taken.
    data->detachClient(kClient + 1);
    data->detachClient(0x9999); // holds no slot: nothing happens
    EXPECT_EQ(data->countClients(), 2u);
    EXPECT_FALSE(data->isClientAttached(kClient + 1));
    EXPECT_EQ(sm->mClients[1].mClientID.load(), 0u);
    EXPECT_EQ(sm->mClients[1].mOutputRing.load(), 0u);
    EXPECT_EQ(sm->mClients[1].mProcessID.load(), 0u);

    int slot = -1;
    AudioSM* ring = Ring();
    ASSERT_TRUE(data->attachClient(kClient + 5, ring, Shape(ring), 1, slot, 64));
    EXPECT_EQ(slot, 1);
    // 0 is the id a freed slot holds, so it cannot name a client.
    EXPECT_FALSE(data->attachClient(0, ring, Shape(ring), 1, slot, 64)); // no client

    data->detachAllClients();
    EXPECT_EQ(data->countClients(), 0u);
    EXPECT_EQ(sm->mAttachedClients.load(), 0u);
    for (const ClientData& c : sm->mClients)
        EXPECT_EQ(c.mClientID.load(), 0u);
}

TEST_F(DriverDataTest, AClientHoldsAtMostOneSlot)
{
    AudioSM* ring = Attach(kClient);
    int slot = -1;
    // A second slot for the same id could survive the detach below and keep pointing at a ring its
    // owner is about to free.
    EXPECT_FALSE(data->attachClient(kClient, ring, Shape(ring), 100, slot, 512));
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(data->countClients(), 1u);
    // One detach leaves nothing that still points at the client's ring.
    data->detachClient(kClient);
    EXPECT_FALSE(data->isClientAttached(kClient));
    EXPECT_EQ(data->countClients(), 0u);
    for (const ClientData& c : sm->mClients)
        EXPECT_EQ(c.mOutputRing.load(), 0u);
}

TEST_F(DriverDataTest, AClientsRingIsMixedByTheGeometryItWasSetUpWith)
{
    AudioSM* ring = Attach(kClient, 2);
    Synchronise();
    Fill(*ring, 0, 1000);
    // User space rewrites the shape after the attach; the mix keeps reading
    // two-channel frames from the ring as it was set up.
    ring->mChannelsPerFrame = 1;
    ring->mMaxFrames = 1;
    EXPECT_EQ(Bulk(), std::vector<int32_t>(kFrames * 2, 1000 << 8));
    // mMaxFrames is still 1 here, so both shared fields are now wrong and the output must still
    // not change.
    ring->mChannelsPerFrame = 97612894;
    EXPECT_EQ(Bulk(), std::vector<int32_t>(kFrames * 2, 1000 << 8));
}

TEST_F(DriverDataTest, ANewClientIsHeardOnlyAfterTheServicePassSynchronisedIt)
{
    AudioSM* first = Attach(kClient);
    Synchronise();
    AudioSM* late = Attach(kClient + 1);
    Fill(*first, 0, 10);
    Fill(*late, 0, 20);
    EXPECT_EQ(Bulk()[0], 10 << 8);

    platform::log::Capture log;
    data->rtsCheckAttachClients(4800, 4096, 777);
    EXPECT_TRUE(log.Contains("DriverData::rtsCheckAttachClients, client 1 framePos 4800 timestamp 777"));
    EXPECT_EQ(log.Count("rtsCheckAttachClients"), 1u); // the synchronised ring is not taken again
    EXPECT_EQ(late->mClientState.load(), 1u);
    EXPECT_EQ(late->mClientFramePos.load(), 4800u);
    EXPECT_EQ(late->mFramePos.load(), 4800u);
    EXPECT_EQ(late->mAttachHostTime.load(), 777u);
    EXPECT_EQ(late->mAttachFramePos.load(), 4800u);
    EXPECT_EQ(late->mAttachOutputPos.load(), 4096u);
    EXPECT_EQ(first->mKernelOutputPos.load(), 4096u); // every ring learns the output position
    // Stays at the 0 of the first pass: attach positions are written once, when a ring is
    // synchronised, while mKernelOutputPos follows later passes.
    EXPECT_EQ(first->mAttachOutputPos.load(), 0u);
    // 10 + 20, both written before the pass, so synchronising keeps the samples already in the
    // ring.
    EXPECT_EQ(Bulk()[0], 30 << 8);
}

TEST_F(DriverDataTest, ClientsAreSummedAndClampedTo24Bits)
{
    // The sum is limited to -8388608..8388607 before the shift. 8388607 + 1 becomes 8388607 and
    // gives 0x7FFFFF00; shifted unclamped, 8388608 would turn into the most negative word.
    // -4194304 twice lands exactly on the lower limit and needs no clamping.
    struct Case {
        int32_t a, b;
        int32_t expected;
    } cases[] = {
        {1000, 2000, 3000 << 8},
        {-5, 5, 0},
        {8388607, 8388607, int32_t(0x7FFFFF00)},
        {8388607, 1, int32_t(0x7FFFFF00)},
        {8388607, 0, 8388607 << 8},
        {-8388608, -1, int32_t(0x80000000)},
        {-8388608, 0, int32_t(0x80000000)}, // -8388608 << 8 is the same word
        {-4194304, -4194304, int32_t(0x80000000)},
    };
    AudioSM* a = Attach(kClient);
    AudioSM* b = Attach(kClient + 1);
    Synchronise();
    for (const Case& k : cases) {
        Fill(*a, 0, k.a);
        Fill(*b, 0, k.b);
        const std::vector<int32_t> out = Bulk();
        for (int32_t s : out)
            ASSERT_EQ(s, k.expected) << k.a << " + " << k.b;
    }
}

TEST_F(DriverDataTest, EveryClientIsReadAtTheCommonPositionWhateverItsOwnPosition)
{
    AudioSM* behind = Attach(kClient);
    AudioSM* ahead = Attach(kClient + 1);
    Synchronise();
    behind->mFramePos = 100;   // has written less than the driver reads
    ahead->mFramePos = 90000;  // has written far ahead
    const uint64_t maxFrames = behind->mMaxFrames;
    // The eight frames take the last four ring frames, maxFrames - 4 to maxFrames - 1, and then
    // frames 0 to 3. Frame 4 is therefore the first one outside the group.
    const uint64_t position = 3 * maxFrames - 4; // wraps inside the group
    Fill(*behind, position, 1);
    Fill(*ahead, position, 2);
    Fill(*ahead, 4, 50, 1); // the frame after the group is not read
    for (int32_t s : Bulk(position))
        EXPECT_EQ(s, 3 << 8);
    EXPECT_EQ(behind->mFramePos.load(), 100u); // reading moves no ring position
    EXPECT_EQ(ahead->mFramePos.load(), 90000u);
}

TEST_F(DriverDataTest, ExclusiveOwnerDecidesWhoIsHeard)
{
    AudioSM* a = Attach(kClient);
    AudioSM* b = Attach(kClient + 1);
    Synchronise();
    Fill(*a, 0, 7);
    Fill(*b, 0, 9);
    // Owner 0 means nobody is exclusive, so 7 + 9 = 16 is heard. An owner that holds no slot
    // silences everyone instead of falling back to the sum.
    struct Case {
        uint64_t owner;
        int32_t expected;
    } cases[] = {{0, 16 << 8}, {kClient, 7 << 8}, {kClient + 1, 9 << 8}, {0xDEAD, 0}};
    for (const Case& k : cases) {
        sm->mOutputsExclusiveOwner = k.owner;
        for (int32_t s : Bulk())
            EXPECT_EQ(s, k.expected) << std::hex << k.owner;
    }
}

TEST_F(DriverDataTest, WithoutClientsOrTableTheBufferIsClearedOrLeftAlone)
{
    EXPECT_EQ(Bulk(), std::vector<int32_t>(kFrames * 2, 0));
    AudioSM* ring = Attach(kClient); // attached but not synchronised: silence
    Fill(*ring, 0, 5);
    EXPECT_EQ(Bulk(), std::vector<int32_t>(kFrames * 2, 0));
    // The client was never detached, yet the count drops to 0 because the table itself is gone.
    data->sharedMemoryDestroyed();
    EXPECT_EQ(data->countClients(), 0u);
    // Filled with 3 rather than 0 to tell a buffer left alone from one that was cleared.
    std::vector<int32_t> out(4, 3);
    data->rtsInterruptOutput(out.data(), 4, 0, 2);
    EXPECT_EQ(out, std::vector<int32_t>(4, 3));
    platform::log::Capture log;
    data->rtsCheckAttachClients(0, 0, 0);
    EXPECT_TRUE(log.Contains("!!! m_pDriverSM NULL"));
}

TEST_F(DriverDataTest, RingWithMoreChannelsThanTheStreamIsSilentAndWritesNothingOutside)
{
    AudioSM* wide = Attach(kClient, 8);
    AudioSM* fitting = Attach(kClient + 1, 2);
    Synchronise();
    Fill(*wide, 0, 100);
    Fill(*fitting, 0, 1);
    // Exactly the two-channel group: an eight-channel read would overrun it.
    EXPECT_EQ(Bulk(), std::vector<int32_t>(kFrames * 2, 1 << 8));
    wide->mChannelsPerFrame = 0; // broken geometry written by user space
    EXPECT_EQ(Bulk(), std::vector<int32_t>(kFrames * 2, 1 << 8));
}

TEST_F(DriverDataTest, DetachWhileTheServiceThreadMixesNeverReadsAFreedRing)
{
    // The mixing runs without pause while clients come and go and their rings
    // are freed right after the detach (the sanitizer build catches a read of
    // a freed ring).
    std::atomic<bool> stop{false};
    std::thread service([&] {
        // Two channels make this ISOC_TEMP_SAMPLES samples per call.
        constexpr uint32_t frames = ISOC_TEMP_SAMPLES / 2; // a long read widens the window
        std::vector<int32_t> out(frames * 2);
        while (!stop.load()) {
            data->rtsCheckAttachClients(0, 0, 0);
            data->rtsBulkOutput(out.data(), uint32_t(out.size()), 0, frames);
        }
    });
    for (int round = 0; round < 200; ++round) {
        Block<AudioSM> ring = ZeroBlock<AudioSM>();
        ring->init(2, 48000);
        int slot = -1;
        ASSERT_TRUE(data->attachClient(kClient, ring.get(), Shape(ring.get()), 1, slot, 64));
        // Without this wait the ring could be detached before it was ever mixed, and the round
        // would test nothing.
        while (ring->mClientState.load() != 1) // until the service thread synchronised it
            std::this_thread::yield();
        // Must not return while the service thread can still read the ring, because the next line
        // frees it.
        data->detachClient(kClient);
        ring.reset();
    }
    // The thread uses stop and data by reference, so it has to end before the test returns and
    // TearDown releases the table.
    stop = true;
    service.join();
    EXPECT_EQ(data->countClients(), 0u);
}

// Global because the mixer is a plain function with nowhere to keep state; a test resets it before
// counting.
uint32_t gMixerCalls = 0;
uint32_t CountingMixer(uint32_t* samples, uint32_t frames, JV_Fraction*, JV_Fraction*, char* routing)
{
    ++gMixerCalls;
    // Shows that the identity routing set up by create reaches the mixer.
    EXPECT_EQ(routing[3], 3);
    // The last sample of a stereo group, index 15 for eight frames.
    samples[frames * 2 - 1] = 0x11223344; // the coder sees what the mixer left
    return ~0u;
}

class IsocOutputTest : public DriverDataTest {
protected:
    // Eight stereo frames of four-byte words, 64 bytes, prefilled with 0xEE so that untouched
    // bytes differ from silence.
    std::vector<uint8_t> usb = std::vector<uint8_t>(kFrames * 2 * 4, 0xEE);
    void Run(uint32_t bytes = kFrames * 2 * 4) { data->rtsIsocOutput(usb.data(), bytes, 0, kFrames); }
    int32_t Word(size_t i) const
    {
        int32_t v;
        // Copied because a byte buffer may not be read through an int32_t pointer.
        std::memcpy(&v, &usb[i * 4], 4);
        return v;
    }
};

TEST_F(IsocOutputTest, MixedGroupIsMeteredMixedAndEncoded)
{
    data->setConverters(pcmTo32LSB);
    AudioSM* a = Attach(kClient);
    AudioSM* b = Attach(kClient + 1);
    Synchronise();
    for (uint32_t f = 0; f < kFrames; ++f) {
        a->mBuffer[f * 2] = int32_t(f) * 100; // left rises to 700
        a->mBuffer[f * 2 + 1] = -300;         // right only negative
        b->mBuffer[f * 2] = 5;
        b->mBuffer[f * 2 + 1] = -1;
    }
    Run();
    // Word 6 is the left sample of frame 3: 3 * 100 from one client and 5 from the other.
    EXPECT_EQ(Word(2 * 3), (300 + 5) << 8);
    EXPECT_EQ(Word(1), -301 * 256);

    int32_t peaks[32];
    data->readOutputPeaks(peaks);
    // The highest left sum is in frame 7, so the meter sees the mixed signal, already shifted, and
    // not a single client's.
    EXPECT_EQ(peaks[0], (700 + 5) << 8);
    EXPECT_EQ(peaks[1], 0); // a channel with only negative samples keeps 0
    data->readOutputPeaks(peaks);
    EXPECT_EQ(peaks[0], 0); // reading cleared them

    gMixerCalls = 0;
    data->setOutMixer(CountingMixer);
    Run();
    EXPECT_EQ(gMixerCalls, 1u);
    EXPECT_EQ(Word(kFrames * 2 - 1), 0x11223344);
}

TEST_F(IsocOutputTest, GroupsTheMixingCannotServeLeaveTheBufferAlone)
{
    Attach(kClient);
    Synchronise();
    // The frame count stays at eight, so only the coder or the byte count causes the refusal. 8193
    // four-byte samples are 2001 in the hexadecimal message; the last row, 6145 samples, is aimed
    // at the byte limit.
    struct Case {
        PcmEncoder coder;
        uint32_t bytes;
        const char* log;
    } cases[] = {
        {nullptr, 64, "mPCM_FORMAT_CONVERTER_HOST_TO_USB is NULL"},
        {pcmTo32LSB, 8193 * 4, "cCDInfo.uSamples:00002001 > ISOC_TEMP_SAMPLES"},
        {pcmTo32LSB, 24580, "uBytes:24580 > ISOC_TEMP_SAMPLES*3"},
    };
    for (const Case& k : cases) {
        data->setConverters(k.coder);
        std::vector<uint8_t> big(k.bytes, 0xEE);
        platform::log::Capture log;
        data->rtsIsocOutput(big.data(), k.bytes, 0, kFrames);
        EXPECT_TRUE(log.Contains(k.log)) << log.Text();
        EXPECT_EQ(big, std::vector<uint8_t>(k.bytes, 0xEE)) << k.log;
    }
}

TEST_F(IsocOutputTest, WithoutClientsTheGroupIsSilence)
{
    data->setConverters(pcmTo32LSB);
    platform::log::Capture log;
    Run();
    Run();
    EXPECT_EQ(usb, std::vector<uint8_t>(usb.size(), 0));
    EXPECT_EQ(log.Count("rtsIsocOutput numClients NULL!!"), 1u); // not once per packet group
    // Being attached, even unsynchronised, is enough to arm the message again, so the next group
    // without clients logs a second time.
    Attach(kClient);
    Run();
    data->detachAllClients();
    Run();
    EXPECT_EQ(log.Count("rtsIsocOutput numClients NULL!!"), 2u);
}

TEST_F(DriverDataTest, NewSettingsReinitialiseRingsAndResynchroniseOnlySynchronisedOnes)
{
    AudioSM* synced = Attach(kClient);
    Synchronise();
    AudioSM* waiting = Attach(kClient + 1);
    Fill(*synced, 0, 4);
    // The ring gets the larger of the two channel counts: 6 for 2 in and 6 out, 4 for 4 in and
    // none out.
    struct Case {
        uint32_t in, out, channels;
    } cases[] = {{2, 6, 6}, {4, 0, 4}};
    for (const Case& k : cases) {
        // Set by hand each round, because the previous one left the states at 2 and 0. Only a ring
        // in state 1 is sent back to wait for synchronisation; one still waiting ends in 0.
        synced->mClientState = 1;
        waiting->mClientState = 2;
        platform::log::Capture log;
        data->reinitClientsForStreaming(JvChannelSettings{44100, k.in, 24, k.out, 24, 0});
        EXPECT_EQ(log.Count("...found attached client"), 1u);
        EXPECT_EQ(synced->mClientState.load(), 2u);
        EXPECT_EQ(waiting->mClientState.load(), 0u);
        EXPECT_EQ(synced->mChannelsPerFrame, k.channels);
        EXPECT_EQ(synced->mFrequency.load(), 44100u);
        EXPECT_EQ(synced->mBuffer[0], 0);
    }
}

TEST_F(DriverDataTest, MixerSettersStoreFractionsAndRouting)
{
    // Channel 3 with left 2/0 and right -1/4. The zero denominator is replaced by 1, both in the
    // stored fraction and in this record.
    JV_MixerFraction f{3, {2, 0}, {-1, 4}};
    data->setMixerFraction(f);
    EXPECT_EQ(f.left.den, 1); // corrected in the caller's record
    EXPECT_EQ(data->fractionsLeft()[3].num, 2);
    EXPECT_EQ(data->fractionsLeft()[3].den, 1);
    EXPECT_EQ(data->fractionsRight()[3].den, 4);
    // Channels run from 0 to 31, so 32 is the first index outside the tables.
    JV_MixerFraction outside{32, {5, 5}, {5, 5}};
    data->setMixerFraction(outside); // no such channel: nothing stored

    JV_MixerFractions all{};
    for (int i = 0; i < 32; ++i)
        all.left[i] = all.right[i] = {i, 7};
    data->setMixerFractions(all);
    EXPECT_EQ(data->fractionsRight()[31].num, 31);

    int8_t routing[32];
    for (int i = 0; i < 32; ++i)
        routing[i] = int8_t(-i);
    platform::log::Capture log;
    data->setRoutingMatrix(routing);
    // A null matrix changes nothing, which is why entry 5 still reads -5 below while the log holds
    // two entries.
    data->setRoutingMatrix(nullptr); // logs the matrix in force
    EXPECT_EQ(data->routingMatrix()[5], -5);
    EXPECT_EQ(log.Count("setRoutingMatrix"), 2u);
    EXPECT_TRUE(log.Contains(" 5->-5"));
}

} // namespace
