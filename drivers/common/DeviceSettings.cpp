/*
 * Fills two settings records with defaults, resets out-of-range modes in one, and turns the
 * other's stored channel codes into per-channel usage flags. One pair of mapping functions serves
 * the 10-in/12-out Varnak model, a second pair every other device. The record holds codes rather
 * than indexes, so output code 0 means channel 4 on that model but channel 2 elsewhere.
 */
#include "drivers/common/records/DeviceSettings.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/VIDPID.h"

#include <algorithm>
#include <iterator>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

// ---- JvZkExtData -----------------------------------------------------------------

void JvZkExtData::setDefaults()
{
    mClockSource = 0;
    mUSB1Mode = 0;
    mDigitalOutMode = 0;
    mDigitalOutSelector = 0;
    mRoutingIn[0] = 0;
    mRoutingIn[1] = 1;
    mRoutingIn[2] = 2;
    mRoutingOut[0] = 0;
    mRoutingOut[1] = 1;
}

void JvZkExtData::validate()
{
    // A mode of 0 or 1 stays; 2 or more falls back to the default 0.
    for (uint32_t* mode : {&mClockSource, &mUSB1Mode, &mDigitalOutMode})
        if (*mode > 1)
            *mode = 0;
}

// ---- JV_Varnak_ChannelMap -----------------------------------------------------------

void JV_Varnak_ChannelMap::setDefaults(const VIDPID&)
{
    // The fills must come first, or they would wipe the two stereo codes set below.
    std::fill(std::begin(mInputCodes), std::end(mInputCodes), kVarnakNoChannel);
    std::fill(std::begin(mOutputCodes), std::end(mOutputCodes), kVarnakNoChannel);
    mInputCodes[0] = 160;
    mInputCodes[1] = 161;
    mOutputCodes[0] = 32;
    mOutputCodes[1] = 33;
}

namespace {

// Channel index a code stands for on the 10-in/12-out model, or -1.
int farlink12Input(uint32_t code)
{
    if (code == 160 || code == 161)
        return int(code - 160);
    // Codes 128 to 135 give 2 to 9, completing the ten inputs.
    if (code >= 128 && code <= 135)
        return int(code - 128) + 2;
    return -1;
}
int farlink12Output(uint32_t code)
{
    if (code == 32 || code == 33)
        return int(code - 32);
    if (code == 70 || code == 71)
        return int(code - 70) + 2;
    // The code is unsigned, so no lower bound is needed; 0 to 7 give 4 to 11.
    if (code <= 7)
        return int(code) + 4;
    return -1;
}
// ...and on every other device.
int otherInput(uint32_t code)
{
    if (code == 160 || code == 161)
        return int(code - 160);
    if (code >= 128 && code <= 131)
        return int(code - 128) + 2;
    if (code == 192 || code == 193)
        return int(code - 192) + 6;
    return -1;
}
int otherOutput(uint32_t code)
{
    if (code == 32 || code == 33)
        return int(code - 32);
    if (code <= 3)
        return int(code) + 2;
    return -1;
}

} // namespace

void JV_Varnak_ChannelMap::getUsageList(bool* inputsUsed, bool* outputsUsed, const VIDPID& device) const
{
    // Both arrays must hold 16 flags, though the highest index set is 11.
    std::fill(inputsUsed, inputsUsed + 16, false);
    std::fill(outputsUsed, outputsUsed + 16, false);
    const bool farlink12 = device.isDevice(kVarnakVendorID, kVarnakFarlink12Product, kAnyRelease);
    for (int k = 0; k < 8; ++k) {
        const int input = farlink12 ? farlink12Input(mInputCodes[k]) : otherInput(mInputCodes[k]);
        const int output = farlink12 ? farlink12Output(mOutputCodes[k]) : otherOutput(mOutputCodes[k]);
        // Unknown codes (-1) are skipped, and a duplicate code just sets its flag again.
        if (input >= 0)
            inputsUsed[input] = true;
        if (output >= 0)
            outputsUsed[output] = true;
    }
}

TALVO_COMMON_END
