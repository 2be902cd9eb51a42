#pragma once
// Searching a device description for the alternate setting that carries a
// stream format, and the USB bandwidth such streams take.
#include "drivers/common/records/DeviceDescription.h"

#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

// Searches configuration `configuration` for an alternate setting with `bits`
// and `channels` that offers `rate` (a continuous range only unless
// discreteOnly) and suits the search direction.
APIDeviceInfoScanResult scanAPIDeviceInfo(const APIDeviceInfo& info, unsigned configuration, unsigned rate,
                                          uint8_t bits, uint8_t channels, bool discreteOnly, bool isOutput);

// Bytes per millisecond of the found streams.
unsigned usbCalculateBandwidth(APIDeviceInfoScanResult& input, APIDeviceInfoScanResult& output);

// 16 -> 2, 20 and 24 -> 3, 32 -> 4, else 0.
int getBytesFromBits(int bits);
uint8_t QvAudio__bytesFromBits(int bits);

TALVO_COMMON_END
