#pragma once
// Completes the descriptor model of devices that declare their streaming
// interfaces as vendor-specific or declare no usable formats: marks
// interfaces as audio streaming, clears unwanted alternates and writes format
// parts into chosen alternates, from the device's feature record or from a
// fixed table of devices. Works on the first configuration only.
#include "drivers/common/VIDPID.h"
#include "drivers/kernel/support/QvSimpleArray.h"
#include "drivers/kernel/usb/DeviceSpecificData.h"

TALVO_KERNEL_BEGIN

class QvInterfaceDescriptor;

namespace USB {

void buildDummyDescriptor(const VIDPID& device, QvSimpleArray& configurations, bool highSpeed,
                          DeviceSpecificData& specific);

// The devices whose formats are synthesised whatever their feature record
// says (the device that loses 32000 Hz afterwards is not among them).
bool isInDummyDescriptorList(const VIDPID& device);

} // namespace USB

// Fills `alternate` of the interface with one format (rates as bits of
// genAddSRBitmap), and a second one unless any of the second values is -1.
void addSingleAlternate(QvInterfaceDescriptor* interface, int alternate, int channels, int bits, int rateBits,
                        int channels2 = -1, int bits2 = -1, int rateBits2 = -1);

TALVO_KERNEL_END
