#pragma once
// The fixed channel counts of the Varnak Farlink models.
#include "drivers/common/DeviceIdentities.h"

#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace commons {

struct ChannelCounts {
    uint32_t input;
    uint32_t output;
};

// Products 4 and 6: 8 in / 6 out; product 8: 10 in / 12 out; other Varnak
// products 2 / 2.
constexpr ChannelCounts varnakChannelCounts(uint16_t product)
{
    if (product == 4 || product == 6)
        return {8, 6};
    if (product == kVarnakFarlink12Product)
        return {10, 12};
    return {2, 2};
}

} // namespace commons

TALVO_DRIVER_END
