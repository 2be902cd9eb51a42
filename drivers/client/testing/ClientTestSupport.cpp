/*
 * Builds the device description that the stub's services hand to the device library under test.
 */
#include "drivers/client/testing/ClientTestSupport.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/testing/APIDeviceInfoBuilder.h"

namespace clienttest {

APIDeviceInfo SynthesizerInfo(uint8_t inChannels, uint8_t outChannels)
{
    // Alternate 0 of each streaming interface carries no channels. Endpoint 0x82 has the USB
    // direction bit 0x80 set, so it is the input; 0x01 is the output.
    drivercommon::test::APIDeviceInfoBuilder builder(kMorvexVendorID, kTalvoZNProductID, 0x0100);
    builder.configuration()
        .interface(0, 1)
        .interface(1).alternate(0, 0, 0).alternate(1, 24, outChannels).rates({44100, 48000, 96000}).endpoint(0x01, 392)
        .interface(2).alternate(0, 0, 0).alternate(1, 24, inChannels).rates({44100, 48000, 96000}).endpoint(0x82, 392);
    return builder.info();
}

} // namespace clienttest
