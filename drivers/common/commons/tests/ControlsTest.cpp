/*
 * Checks how the device class answers control calls by reading the shared state block and by
 * sending requests to a scripted kernel. All but the curve test run on a fixture that connects a
 * device and fills in the output endpoints, while the input group is left empty. A volume or mute
 * change writes the wish into the block, keeps the old value in a saved copy, sends the request
 * and takes the wish back on refusal; savedAtRequest and wantedAtRequest show both states at the
 * moment of the request. The block, the scripted answers and the request counts carry on from step
 * to step within a test, so the order of its statements matters.
 */
#include "drivers/common/commons/tests/CommonsFixture.h"

#include "drivers/common/commons/CommonsLog.h"
#include "platform/system/Log.h"

#include <cmath>
#include <cstring>
#include <string>

namespace commons::test {
namespace {

// The curves give 6 dB per halving and spread 72 dB evenly over the scalar. A level of 0.5 is -6
// dB and so scalar 1 - 6/72, while scalar 0.5 is -36 dB and so level 2^(-36/6) = 2^-6. Levels too
// small for the range, zero included, stop at -72 dB instead of running to minus infinity.
TEST(VolumeCurves, SeventyTwoDecibelRange)
{
    struct Case {
        float (*curve)(float, int);
        float in, out;
    } cases[] = {
        {volumeFloatToDB, 1.0f, 0.0f},          {volumeFloatToDB, 0.5f, -6.0f},
        {volumeFloatToDB, 0.25f, -12.0f},       {volumeFloatToDB, 1e-9f, -72.0f},
        {volumeFloatToDB, 0.0f, -72.0f},        {volumeFloatToScalar, 0.5f, 1.0f - 6.0f / 72.0f},
        {volumeScalarToDB, 1.0f, 0.0f},         {volumeScalarToDB, 0.5f, -36.0f},
        {volumeScalarToFloat, 1.0f, 1.0f},      {volumeScalarToFloat, 0.5f, std::exp2(-6.0f)},
        {volumeScalarToFloat, 0.0f, 0.0f},
    };
    // The tolerance is fine enough to prove that scalar 0 gives true silence: -72 dB taken through
    // the curve would be 2^-12, about 0.00024, and would fail against 0.
    for (const Case& c : cases)
        EXPECT_NEAR(c.curve(c.in, 0), c.out, 1e-5f) << c.in;
}

class Controls : public CommonsTest {
protected:
    void SetUp() override
    {
        device().connect(settings(48000, 6, 24, 2, 24));
        // Only the output group is filled in. Selector 0x01 has bit 0 set, which makes "Main" the
        // current endpoint that the volume and mute calls work on.
        XsControlGroup& out = device().block->mControls.cOut;
        out.iCount = 2;
        out.iSelector = 0x01;
        std::strcpy(out.cEndpoints[0].szName, "Main");
        std::strcpy(out.cEndpoints[1].szName, "Phones");
        XsEndpoint& main = out.cEndpoints[0];
        main.bHasVolume = 1;
        main.bHasMute = 1;
        main.iChannels = 2;
        // Each entry holds minimum, current and maximum in steps of 1/256 dB, here -60, -10 and 0
        // dB. Entries past the two channels in use are filled as well, so a test can see that a
        // channel without a volume is left alone.
        for (auto& v : main.cVolume)
            v = {-256 * 60, -256 * 10, 0};
    }
    // Gives a reference into the shared block itself, so a test sees what the device has just
    // written and can change the record behind the device's back.
    XsEndpoint& main() { return device().block->mControls.cOut.cEndpoints[0]; }
    // The monitor-matrix interface with `inputs` inputs, whose kernel holds
    // the monitor value in `held`.
    void monitorMatrix(uint32_t inputs, uint32_t& held)
    {
        // The description selects the monitor-matrix behaviour, and the input count set next to it
        // decides which pairs exist.
        device().describe(APIDeviceInfoBuilder(kMonitorMatrixMakerVendorID, kMonitorMatrixProductID, 1).configuration());
        device().m_cTrueChannels.iInChannels = inputs;
        // Both handlers keep a reference to `held`, so the caller's variable must outlive every
        // monitor request. Reads and updates share it, which makes it act as the kernel's one
        // stored value.
        device().kernel.on(Req_GetMonitorValue, [&held](OSXDispatch& d) {
            d.body.words[0] = held;
            return true;
        });
        device().kernel.on(Req_UpdateMonitorStatus, [&held](OSXDispatch& d) {
            held = d.body.words[0];
            return true;
        });
    }
};

// An endpoint count of -1 means a single master volume on channel 0. A positive count gives
// volumes to channels 1 up to the count and none to channel 0. The count is not the only limit:
// with 100 claimed, channel 9 still has no volume.
TEST_F(Controls, VolumeChannelsFollowTheEndpointCount)
{
    struct Case {
        int16_t channels;
        int channel;
        bool can;
    } cases[] = {{-1, 0, true}, {-1, 1, false}, {2, 0, false}, {2, 1, true}, {2, 2, true}, {2, 3, false},
                 {100, 9, false}};
    for (const Case& c : cases) {
        main().iChannels = c.channels;
        EXPECT_EQ(device().canVolume(false, c.channel), c.can) << c.channels << "/" << c.channel;
    }
    // Back to a valid endpoint, so that each refusal below has one cause: first a direction
    // without channels, then an endpoint without the volume flag.
    main().iChannels = 2;
    device().m_cTrueChannels.iOutChannels = 0;
    EXPECT_FALSE(device().canVolume(false, 1)) << "a direction without channels";
    device().m_cTrueChannels.iOutChannels = 2;
    main().bHasVolume = 0;
    EXPECT_FALSE(device().canVolume(false, 1));
}

TEST_F(Controls, VolumeReadsInDecibelsAndScalar)
{
    // The scalar is the position within the channel's own range, not the 72 dB curve: (-10 - -60)
    // / (0 - -60) = 50/60.
    float db = 0;
    float scalar = 0;
    ASSERT_TRUE(device().getVolumeDB(false, 1, db));
    EXPECT_EQ(db, -10.0f);
    ASSERT_TRUE(device().getVolumeScalar(false, 1, scalar));
    EXPECT_NEAR(scalar, 50.0f / 60.0f, 1e-6f);
    // setVolumeDB answers true but sends nothing, so a caller must not take its answer as a change
    // of level. The empty call list also shows that the two reads above came from the block
    // without asking the kernel.
    EXPECT_TRUE(device().setVolumeDB(false, 1, -3.0f));
    EXPECT_TRUE(device().kernel.calls.empty()) << "setting decibels changes nothing";
    // With minimum equal to maximum the scalar would be a division by zero, so the getter has to
    // answer false.
    main().cVolume[0] = {0, 0, 0};
    EXPECT_FALSE(device().getVolumeScalar(false, 1, scalar)) << "no range";
}

TEST_F(Controls, VolumeChangeFollowsTheSaveChangeRequestProtocol)
{
    // Scalar 2.0 is limited to 1 and lands on the channel's maximum, 0 dB. Channel 2 is entry 1 of
    // the array, and when the request arrives the saved copy still has -10 dB while the block
    // already has 0.
    EXPECT_TRUE(device().setVolumeScalar(false, 2, 2.0f)); // acts as 1
    ASSERT_EQ(device().kernel.count(Req_UpdateVolumeStatus), 1u);
    EXPECT_EQ(device().kernel.savedAtRequest.cOut.cEndpoints[0].cVolume[1].cur, -256 * 10);
    EXPECT_EQ(device().kernel.wantedAtRequest.cOut.cEndpoints[0].cVolume[1].cur, 0);
    EXPECT_EQ(device().kernel.lastSent[Req_UpdateVolumeStatus].body.words[0], 0u) << "apply";

    // The level is put at the maximum by hand, so the next call finds its target in force and must
    // succeed without a second request.
    main().cVolume[1].cur = 0;
    EXPECT_TRUE(device().setVolumeScalar(false, 2, 1.0f));
    EXPECT_EQ(device().kernel.count(Req_UpdateVolumeStatus), 1u) << "already there";

    // A level the kernel does not take is not in force: false, and the
    // record says the level the kernel runs.
    device().kernel.fail(Req_UpdateVolumeStatus);
    EXPECT_FALSE(device().setVolumeScalar(false, 2, 0.0f)) << "a refused level answered as set";
    EXPECT_EQ(main().cVolume[1].cur, 0) << "the record as it was";
}

// Several channels in one request: the kernel takes all of them or none.
// Channels without a volume are left out; with none, nothing is sent.
TEST_F(Controls, LevelsOfSeveralChannelsGoInOneRequest)
{
    // Half of the range -60 to 0 dB is -30 dB, or -7680 steps. Channel 3 is skipped without
    // failing the call, because the other two have a volume.
    EXPECT_TRUE(device().setVolumeScalars(false, {1, 2, 3}, 0.5f));
    ASSERT_EQ(device().kernel.count(Req_UpdateVolumeStatus), 1u);
    EXPECT_EQ(main().cVolume[0].cur, -256 * 30);
    EXPECT_EQ(main().cVolume[1].cur, -256 * 30);
    EXPECT_EQ(main().cVolume[2].cur, -256 * 10) << "channel 3 has no volume";
    EXPECT_TRUE(device().setVolumeScalars(false, {1, 2}, 0.5f));
    EXPECT_EQ(device().kernel.count(Req_UpdateVolumeStatus), 1u) << "already in force";
    // Channel 0 has no volume here because the endpoint counts two separate channels, and channel
    // 3 lies past that count. With nobody left to set, the answer is false, unlike the "already in
    // force" case above.
    EXPECT_FALSE(device().setVolumeScalars(false, {0, 3}, 0.5f)) << "no channel with a volume";
    EXPECT_EQ(device().kernel.count(Req_UpdateVolumeStatus), 1u);
    // Not-a-number passes every ordinary range comparison as false, so it has to be caught before
    // conversion to a step; as 0 it gives the minimum, -60 dB.
    EXPECT_TRUE(device().setVolumeScalars(false, {1}, std::nanf("")));
    EXPECT_EQ(main().cVolume[0].cur, -256 * 60) << "not a number as 0";
    device().kernel.fail(Req_UpdateVolumeStatus);
    EXPECT_FALSE(device().setVolumeScalars(false, {1, 2}, 1.0f));
    EXPECT_EQ(main().cVolume[0].cur, -256 * 60) << "refused: both as they were";
    EXPECT_EQ(main().cVolume[1].cur, -256 * 30) << "refused: both as they were";
}

// A refused change takes back its own wish only: another process's wish
// written into the shared block while the request was under way stays
// (before, the whole saved copy was put back over it).
TEST_F(Controls, ARefusedChangeTakesBackOnlyItsOwnWish)
{
    XsEndpoint& phones = device().block->mControls.cOut.cEndpoints[1];
    phones.bHasMute = 1;
    // The handler runs while the request is under way, after the wish for channel 2 is in the
    // block and before it is taken back. That is the moment in which another process could write.
    device().kernel.on(Req_UpdateVolumeStatus, [&](OSXDispatch&) {
        phones.iMute = 1; // another process's wish, not yet asked for
        return false;     // and this request never reached the kernel
    });
    EXPECT_FALSE(device().setVolumeScalar(false, 2, 0.0f));
    EXPECT_EQ(main().cVolume[1].cur, -256 * 10) << "this wish taken back";
    EXPECT_EQ(phones.iMute, 1) << "the other process's wish stays";
}

// A level in decibels: each channel at the nearest of its own steps
// (1/256 dB) within its own range, in one request; the range as the record
// holds it.
TEST_F(Controls, LevelsInDecibelsLandOnTheNearestStepOfEachChannel)
{
    // Channel 2 gets a narrower range, -20 to -5 dB, so one decibel value can land on different
    // steps in the two channels.
    main().cVolume[1] = {-256 * 20, -256 * 10, -256 * 5};
    int minimum = 0, maximum = 0;
    ASSERT_TRUE(device().getVolumeRange(false, 2, minimum, maximum));
    EXPECT_EQ(minimum, -256 * 20);
    EXPECT_EQ(maximum, -256 * 5);
    EXPECT_FALSE(device().getVolumeRange(false, 3, minimum, maximum)) << "no volume";
    const int both[] = {1, 2};
    // For -3.3 dB the exact step is -3.3 * 256 = -844.8, which rounds to -845 on channel 1, while
    // channel 2 stops at its maximum of -5 dB. At -30 dB channel 2 stops at its minimum of -20 dB.
    // Not-a-number gives each channel its own minimum.
    struct Case {
        float db;
        int16_t first, second;
    } cases[] = {{-12.0f, -256 * 12, -256 * 12}, {-30.0f, -256 * 30, -256 * 20}, {-3.3f, -845, -256 * 5},
                 {-70.0f, -256 * 60, -256 * 20}, {std::nanf(""), -256 * 60, -256 * 20}};
    for (const Case& c : cases) {
        const size_t sent = device().kernel.count(Req_UpdateVolumeStatus);
        EXPECT_TRUE(device().setVolumeDecibels(false, both, c.db)) << c.db;
        // An upper bound, not an exact count: the last case asks for the levels that the case
        // before it has already set, so no request is needed there.
        EXPECT_LE(device().kernel.count(Req_UpdateVolumeStatus), sent + 1) << "one request";
        EXPECT_EQ(main().cVolume[0].cur, c.first) << c.db;
        EXPECT_EQ(main().cVolume[1].cur, c.second) << c.db;
    }
    device().kernel.fail(Req_UpdateVolumeStatus);
    EXPECT_FALSE(device().setVolumeDecibels(false, both, -1.0f)) << "refused";
    EXPECT_EQ(main().cVolume[0].cur, -256 * 60) << "the record as it was";
}

TEST_F(Controls, MuteOnlyOnTheMasterChannel)
{
    // The mute byte is read as signed, so 0xFF comes back as -1. That is also the answer for a
    // channel without a mute, and a caller cannot tell the two apart by value.
    main().iMute = 0xFF;
    EXPECT_EQ(device().getMute(false, 0), -1) << "sign-extended";
    EXPECT_EQ(device().getMute(false, 1), -1) << "no mute on channel 1";
    main().iMute = 0;
    EXPECT_FALSE(device().setMute(false, 1, 1));
    // The record already says 0, so this succeeds without a request; only the change to 1 below
    // reaches the kernel.
    EXPECT_TRUE(device().setMute(false, 0, 0));
    EXPECT_EQ(device().kernel.count(Req_UpdateMuteStatus), 0u);
    EXPECT_TRUE(device().setMute(false, 0, 1));
    EXPECT_EQ(device().kernel.count(Req_UpdateMuteStatus), 1u);
    EXPECT_EQ(device().kernel.wantedAtRequest.cOut.cEndpoints[0].iMute, 1);
    EXPECT_EQ(device().kernel.savedAtRequest.cOut.cEndpoints[0].iMute, 0);
    // Refused by the kernel: not in force, the record as it was.
    device().kernel.fail(Req_UpdateMuteStatus);
    EXPECT_FALSE(device().setMute(false, 0, 0)) << "a refused mute answered as set";
    EXPECT_EQ(main().iMute, 1);
}

TEST_F(Controls, MonitorOfAnOrdinaryDevice)
{
    device().kernel.replyWord(Req_GetCanMonitor, 1);
    device().kernel.replyWord(Req_GetMonitorValue, 1);
    // Starts at a value that is neither on nor off, so the check for 1 below proves that the
    // getter wrote it.
    uint32_t on = 7;
    EXPECT_EQ(device().getMonitor(false, 0, on), kIOReturnError);
    EXPECT_EQ(device().getMonitor(true, 0, on), 0);
    EXPECT_EQ(on, 1u);
    // An ordinary device has one monitor switch, on input channel 0. The output direction and the
    // separate input channels have none, even when the kernel says it can monitor.
    EXPECT_FALSE(device().canMonitor(true, 1));
    EXPECT_TRUE(device().setMonitor(true, 0, 1));
    EXPECT_EQ(device().kernel.lastSent[Req_UpdateMonitorStatus].body.words[0], 1u);
    device().kernel.replyWord(Req_GetCanMonitor, 0);
    EXPECT_FALSE(device().canMonitor(true, 0));
}

TEST_F(Controls, MonitorMatrixIsBroughtInLineWithTheInputs)
{
    // The stored value names the monitored pair by its digits: 12 for inputs 1 and 2, 34 for
    // inputs 3 and 4. Reading is not free of side effects here, since getMonitor writes the
    // corrected value back to the kernel.
    uint32_t stored = 1;
    monitorMatrix(2, stored);
    uint32_t on = 0;
    EXPECT_EQ(device().getMonitor(true, 0, on), 0);
    EXPECT_EQ(stored, 12u) << "1 becomes 12 with two inputs";
    EXPECT_EQ(on, 1u);

    // With four inputs the switches sit on channels 1 to 4 and no longer on channel 0. Switching
    // on input 3 moves the stored value from 12 to 34, so input 4 then reads as on and input 1 as
    // off.
    device().m_cTrueChannels.iInChannels = 4;
    EXPECT_TRUE(device().canMonitor(true, 3));
    EXPECT_FALSE(device().canMonitor(true, 0));
    EXPECT_TRUE(device().setMonitor(true, 3, 1));
    EXPECT_EQ(stored, 34u);
    EXPECT_EQ(device().getMonitor(true, 4, on), 0);
    EXPECT_EQ(on, 1u);
    EXPECT_EQ(device().getMonitor(true, 1, on), 0);
    EXPECT_EQ(on, 0u);
}

// Every sequence of up to four switches of the 4-input matrix (each of the
// four inputs on or off), from each value in force: a switch changes only
// its own pair. The matrix monitors one pair at a time: on moves the
// monitor to the switch's pair, off ends it only when it is that pair.
TEST_F(Controls, MonitorSwitchesChangeOnlyTheirOwnPair)
{
    uint32_t held = 0;
    monitorMatrix(4, held);
    // Indexed by channel number from 1, so entry 0 is only a filler.
    const uint32_t pairOf[] = {0, 12, 12, 34, 34};
    for (uint32_t start : {0u, 12u, 34u})
        for (unsigned length = 1; length <= 4; ++length)
            for (unsigned sequence = 0; sequence < (1u << (3 * length)); ++sequence) {
                // Each sequence starts from the same kernel value again; otherwise the result of
                // the last sequence would leak into this one.
                held = start;
                std::string steps;
                for (unsigned k = 0; k < length; ++k) {
                    // Each step takes three bits of the sequence number: the low two pick the
                    // input and the third means on. Step 6, for example, is input 3 switched on,
                    // and a length of 4 gives 8^4 = 4096 sequences.
                    const unsigned step = (sequence >> (3 * k)) & 7; // input 1-4, on or off
                    const int channel = int(step % 4) + 1;
                    const bool on = step >= 4;
                    steps += std::to_string(channel) + (on ? " on, " : " off, ");
                    const uint32_t pair = pairOf[channel];
                    const uint32_t expected = on ? pair : held == pair ? 0 : held;
                    ASSERT_TRUE(device().setMonitor(true, channel, on ? 1 : 0)) << steps;
                    ASSERT_EQ(held, expected) << "from " << start << ": " << steps;
                }
            }
    // The host restoring 1 on, 2 on, 3 off, 4 off keeps 1-2 monitored.
    held = 0;
    // The first two calls leave 12 in force. The last two switch off the pair 34, which is not the
    // one held, so they must not clear it.
    for (auto [channel, on] : {std::pair{1, 1u}, {2, 1u}, {3, 0u}, {4, 0u}})
        EXPECT_TRUE(device().setMonitor(true, channel, on));
    EXPECT_EQ(held, 12u);
    // A switch off that cannot read the value in force is refused.
    device().kernel.fail(Req_GetMonitorValue);
    // Switching off depends on which pair is in force. Without that value the device cannot know
    // whether to write 0, so it must answer false and leave the kernel's value alone.
    EXPECT_FALSE(device().setMonitor(true, 3, 0));
    EXPECT_EQ(held, 12u);
}

TEST_F(Controls, DataSources)
{
    {
        platform::log::Capture log;
        // The output count comes from the block. The empty input group is still reported as one
        // source, and the trace marks that answer as a dummy.
        EXPECT_EQ(device().getNumDataSources(false), 2u);
        EXPECT_TRUE(log.Contains("for output"));
        EXPECT_FALSE(log.Contains("return dummy"));
        log.Clear();
        EXPECT_EQ(device().getNumDataSources(true), 1u) << "an empty block counts one";
        EXPECT_TRUE(log.Contains("for input"));
        EXPECT_TRUE(log.Contains("return dummy"));
    }
    platform::log::Capture log;
    // Source IDs start at 1 and end at the group's count, so both 3 of 2 and 0 are turned down
    // before a request is made.
    EXPECT_EQ(device().setDataSource(false, 3), kIOReturnBadArgument);
    EXPECT_TRUE(log.Contains("setDataSource (nogo) OUT iCount/iDS 2 3"));
    EXPECT_EQ(device().setDataSource(false, 0), kIOReturnBadArgument);
    device().block->mControls.cOut.iCount = 3;
    EXPECT_EQ(device().setDataSource(false, 3), 0);
    // The selector is a bit mask, not an ID: source 3 is stored as 1 << 2 = 4.
    EXPECT_EQ(device().kernel.wantedAtRequest.cOut.iSelector, 4);
    EXPECT_EQ(device().kernel.savedAtRequest.cOut.iSelector, 1);
    EXPECT_TRUE(log.Contains("setDataSource (ok) OUT iCount/iDS 3 3"));
    device().kernel.fail(Req_UpdateDataSourceSelector);
    EXPECT_EQ(device().setDataSource(false, 2), kIOReturnError);

    // 0x0C has bits 2 and 3 set. The lowest one decides, and bit 2 is ID 3.
    device().block->mControls.cOut.iSelector = 0x0C;
    EXPECT_EQ(device().getDataSourceID(false), 3u) << "lowest set bit";
    QvString name;
    device().getDataSourcesName(false, 2, name);
    EXPECT_STREQ(name, "Phones");
    // IDs without an endpoint, 5 on the empty input group and 0 on the output, get a general name
    // for their direction, so the caller still has something to show.
    device().getDataSourcesName(true, 5, name);
    EXPECT_STREQ(name, "Input (Core Audio)");
    device().getDataSourcesName(false, 0, name);
    EXPECT_STREQ(name, "Output (Core Audio)");
}

TEST_F(Controls, ThreeSourceInterfaceHasAFixedInputList)
{
    device().describe(APIDeviceInfoBuilder(kMonitorMatrixMakerVendorID, kThreeSourceProductID, 1).configuration());
    // The count of 3 does not come from the block, whose input group is still empty.
    EXPECT_EQ(device().getNumDataSources(true), 3u);
    EXPECT_EQ(device().setDataSource(true, 3), 0);
    // One source ID sets two fields, the input selector and the sync source, and the device is
    // then configured again.
    EXPECT_EQ(device().kernel.wantedAtRequest.cIn.iSelector, 2);
    EXPECT_EQ(device().kernel.wantedAtRequest.cSync.iCurrent, 2);
    EXPECT_TRUE(device().called("usbConfigureDevice"));
    EXPECT_EQ(device().getDataSourceID(true), 3u);
    // Selector 2 alone means ID 3. With selector 1 the sync source decides: iCurrent 2 gives ID 2
    // and iCurrent 1 gives ID 1.
    device().block->mControls.cIn.iSelector = 1;
    EXPECT_EQ(device().getDataSourceID(true), 2u);
    device().block->mControls.cSync.iCurrent = 1;
    EXPECT_EQ(device().getDataSourceID(true), 1u);
    QvString name;
    device().getDataSourcesName(true, 2, name);
    EXPECT_STREQ(name, "Analog - Sync Digital");
}

TEST_F(Controls, WithoutStateBlock)
{
    // Without the block the counts and IDs fall back to 1, while a change reports that there is no
    // device, even for an ID that would otherwise be valid.
    device().m_pDriverSM = nullptr;
    EXPECT_EQ(device().getNumDataSources(true), 1u);
    EXPECT_EQ(device().getDataSourceID(false), 1u);
    EXPECT_EQ(device().setDataSource(false, 1), kIOReturnNoDevice);
    QvString name;
    device().getDataSourcesName(false, 1, name);
    EXPECT_STREQ(name, "N/A");
    EXPECT_FALSE(device().canMute(false, 0));
    EXPECT_FALSE(device().canVolume(false, 1));
}

TEST_F(Controls, CommandGettersAndSetters)
{
    struct Case {
        long (JvAudioPluginClassCommons::*get)();
        uint32_t command;
    } getters[] = {
        {&JvAudioPluginClassCommons::getDigitalOutSelector, EJV_GetDigitalOutSelector},
        {&JvAudioPluginClassCommons::getCurrentClockSource, EJV_GetClockSource},
        {&JvAudioPluginClassCommons::getUSB1Mode, EJV_GetUSB1Mode},
        {&JvAudioPluginClassCommons::getDigitalOutMode, EJV_GetDigitalOutMode},
        {&JvAudioPluginClassCommons::getInputsExclusive, EJV_GetInputsExclusive},
        {&JvAudioPluginClassCommons::getOutputsExclusive, EJV_GetOutputsExclusive},
    };
    for (const Case& c : getters) {
        // Each getter is tried with an answer and then with a failed command. Failure is reported
        // as -1 in the return value, so -1 cannot serve as a real setting.
        device().kernel.replyWord1(c.command, 3);
        EXPECT_EQ((device().*c.get)(), 3) << c.command;
        device().kernel.failCommand(c.command);
        EXPECT_EQ((device().*c.get)(), -1) << c.command;
    }
    EXPECT_TRUE(device().setClockSource(2));
    EXPECT_EQ(device().kernel.lastSentCommand[EJV_SetClockSource].body.dispatch.words[1], 2u);
    EXPECT_FALSE(device().setFootSwitchMode(1)) << "refused by this kernel driver";

    device().kernel.onCommand(EJV_GetWMCodecValues, [](OSXDispatch& d) {
        // The handler builds its answer from both arguments, so swapped or misplaced ones would
        // show: 1 * 100 + 21 = 121.
        d.body.dispatch.halves[4] = uint16_t(d.body.dispatch.halves[2] * 100 + d.body.dispatch.halves[3]);
        return true;
    });
    EXPECT_EQ(device().getWolfsonRegister(1, 21), 121);
    EXPECT_TRUE(device().setWolfsonRegister(1, 7, 0xABCD));
    // The register value starts at byte 8 with its low byte first, so 0xABCD puts 0xCD there.
    EXPECT_EQ(device().kernel.lastSentCommand[EJV_SetWMCodecValues].body.dispatch.bytes[8], 0xCD);

    uint32_t value = 5;
    device().kernel.onCommand(EJV_GetRouting, [](OSXDispatch& d) {
        // Again both arguments are mixed into the answer, 1 * 10 + 2 = 12, to prove their order.
        d.body.dispatch.words[3] = d.body.dispatch.words[1] * 10 + d.body.dispatch.words[2];
        return true;
    });
    EXPECT_TRUE(device().getRouting(1, 2, value));
    EXPECT_EQ(value, 12u);

    platform::log::Capture log;
    device().kernel.failCommand(EJV_GetHogID);
    int pid = 0;
    EXPECT_FALSE(device().getHogID(pid));
    EXPECT_TRUE(log.Contains("getHogID failed"));
    EXPECT_TRUE(device().setHogID(42));
    EXPECT_TRUE(log.Contains("AUDIO_PLUGIN_CLASS::setHogID 42 -> 1"));
}

TEST_F(Controls, MixerModeAndValues)
{
    int32_t zero = 0;
    int32_t one = 1;
    CFNumberRef off = CFNumberCreate(nullptr, kCFNumberSInt32Type, &zero);
    CFNumberRef on = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
    EXPECT_TRUE(device().setMixerMode(off));
    const OSXDispatch& sent = device().kernel.lastSent[Req_SetMixerMode];
    // The mode travels in byte 1 and is not the caller's number: off is sent as 2 and on as 0.
    EXPECT_EQ(sent.body.bytes[0], 1);
    EXPECT_EQ(sent.body.bytes[1], 2);
    EXPECT_EQ(sent.body.bytes[2], 0xFF);
    EXPECT_TRUE(device().setMixerMode(on));
    EXPECT_EQ(device().kernel.lastSent[Req_SetMixerMode].body.bytes[1], 0);
    CFRelease(off);
    CFRelease(on);

    // The reply is two 16-bit values with the low byte first, so 0x34, 0x12 must come out as the
    // bitmap 0x1234.
    device().kernel.on(Req_GetMixerValues, [](OSXDispatch& d) {
        d.body.bytes[0] = 0x34;
        d.body.bytes[1] = 0x12;
        d.body.bytes[2] = 7;
        d.body.bytes[3] = 0;
        return true;
    });
    CFDictionaryRef values = nullptr;
    ASSERT_TRUE(device().getMixerValues(values));
    int32_t bitmap = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(values, CFSTR("MixerBitmap"))),
                     kCFNumberSInt32Type, &bitmap));
    EXPECT_EQ(bitmap, 0x1234);
    // The dictionary from the getter goes back in unchanged, which proves that both directions
    // agree on keys and byte layout: the 7 read from byte 2 is sent in byte 2 again.
    EXPECT_TRUE(device().setMixerValues(values));
    EXPECT_EQ(device().kernel.lastSent[Req_SetMixerValues].body.bytes[2], 7);
    // The getter hands its dictionary over to the caller, who must release it.
    CFRelease(values);
    EXPECT_FALSE(device().setMixerValues(nullptr));
    CFDictionaryRef empty = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    EXPECT_FALSE(device().setMixerValues(empty)) << "keys missing";
    EXPECT_FALSE(device().setMixerFractions(empty));
    CFRelease(empty);
    // Still the one request from the round trip: a null dictionary or one with missing keys is
    // refused before anything is sent.
    EXPECT_EQ(device().kernel.count(Req_SetMixerValues), 1u);
}

TEST_F(Controls, SelvornRoutingOnlyOnTheSelvorn)
{
    uint32_t value = 9;
    // Before the device is described as this product, both calls must fail without touching the
    // kernel, as the empty call list shows.
    EXPECT_EQ(device().getSelvornRouting(value), kIOReturnError);
    EXPECT_FALSE(device().setSelvornRouting(1));
    EXPECT_TRUE(device().kernel.calls.empty());
    device().describe(APIDeviceInfoBuilder(kMorvexVendorID, kSelvornProductID, 1).configuration());
    device().kernel.replyWord(Req_GetSelvornRouting, 5);
    // The traces name the class of the build they run in.
    platform::log::Capture log;
    const std::string getter = std::string("OSStatus ") + ::commons::kDeviceClassName + "::getSelvornRouting";
    const std::string setter = std::string("bool ") + ::commons::kDeviceClassName + "::setSelvornRouting";
    EXPECT_EQ(device().getSelvornRouting(value), 0);
    EXPECT_EQ(value, 5u);
    EXPECT_TRUE(device().setSelvornRouting(3));
    EXPECT_EQ(device().kernel.lastSent[Req_UpdateSelvornRouting].body.words[0], 3u);
    EXPECT_TRUE(log.Contains(getter)) << log.Text();
    EXPECT_TRUE(log.Contains(setter));
}

TEST_F(Controls, RoutingMatrixIsThirtyTwoBytes)
{
    const uint8_t shortMatrix[3] = {1, 2, 3};
    CFDataRef data = CFDataCreate(nullptr, shortMatrix, 3);
    EXPECT_FALSE(device().setRoutingMatrix(data)) << "refused by this kernel driver";
    const OSXDispatch& sent = device().kernel.lastSentCommand[EJV_SetRoutingMatrix];
    // The matrix starts at byte 4 of the command, so the third input byte, 3, lands in byte 6 and
    // the padding begins at byte 7.
    EXPECT_EQ(sent.body.dispatch.bytes[6], 3);
    EXPECT_EQ(sent.body.dispatch.bytes[7], 0) << "missing bytes are zero";
    CFRelease(data);
    CFDataRef matrix = nullptr;
    // Even when it answers false, the getter leaves a full 32-byte object behind, and the caller
    // has to release it on that path too.
    EXPECT_FALSE(device().getRoutingMatrix(matrix));
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(CFDataGetLength(matrix), 32);
    CFRelease(matrix);
}

} // namespace
} // namespace commons::test
