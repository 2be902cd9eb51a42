#pragma once
// Records of the USB family that cross from the bus to its callers.
#include <cstddef>
#include <cstdint>

// One (micro)frame of a low-latency isochronous transfer. The bus fills the
// status, the actual count and the time stamp (host time at which the
// controller handled the frame) as the transfer progresses.
struct IOUSBLowLatencyIsocFrame {
    uint32_t frStatus;
    uint16_t frReqCount;
    uint16_t frActCount;
    uint64_t frTimeStamp;
};
static_assert(sizeof(IOUSBLowLatencyIsocFrame) == 16);
static_assert(offsetof(IOUSBLowLatencyIsocFrame, frStatus) == 0);
static_assert(offsetof(IOUSBLowLatencyIsocFrame, frReqCount) == 4);
static_assert(offsetof(IOUSBLowLatencyIsocFrame, frActCount) == 6);
static_assert(offsetof(IOUSBLowLatencyIsocFrame, frTimeStamp) == 8);
