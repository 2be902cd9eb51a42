#pragma once
// Other makers' device models that the server driver treats by USB identity:
// the mixer maker's models whose mixer mode is kept and restored, its model
// whose channel counts follow its mode, its models with a 5 ms safety base
// (one of them with extra output latency) and the framework firm's model
// with 60 frames of extra input safety offset. The numbers are this
// project's own, beside the identities of drivers/common/DeviceIdentities.h.
#include "drivers/common/DeviceIdentities.h"

namespace jvas {

constexpr DeviceIdentity kMixerModels[] = {
    {kMixerMakerVendorID, kMixerProductA, kAnyRelease},
    {kMixerMakerVendorID, kMixerProductB, kAnyRelease},
};
constexpr DeviceIdentity kChannelModeModel = {kMixerMakerVendorID, 0x8050, kAnyRelease};
constexpr DeviceIdentity kFiveMsSafetyModels[] = {
    {kMixerMakerVendorID, kMixerProductB, kAnyRelease},
    {kMixerMakerVendorID, 0x8060, kAnyRelease},
    {kMixerMakerVendorID, 0x8061, kAnyRelease},
};
constexpr DeviceIdentity kExtraLatencyModel = {kMixerMakerVendorID, 0x8060, kAnyRelease};
constexpr DeviceIdentity kSixChannelModel = {kVantrelVendorID, kSixOutputProductID, kAnyRelease};
constexpr DeviceIdentity kExtraInputSafetyModel = {kVantrelVendorID, 0x5B10, kAnyRelease};

} // namespace jvas
