/*
 * Forwards a user client's calls to the bus and passes the object's own address as the client
 * identity, so Open, Close and IsOpen all speak of the same holder. No device state is kept here:
 * the getters ask the bus again on each call and fall back to a default once it has no record of
 * the id.
 */
#include "platform/usb/UserDevice.h"

namespace platform::usb {

namespace {
bool ChangesConfiguration(const SetupPacket& s)
{
    // The type test matters because class and vendor requests may reuse the same request numbers.
    return s.Type() == request::kStandard && !s.IsIn() &&
           (s.bRequest == request::kSetConfiguration || s.bRequest == request::kSetInterface ||
            s.bRequest == request::kSetAddress);
}
} // namespace

Status UserDevice::Open() { return mBus.Open(mId, this, Bus::ClientKind::User, false); }

void UserDevice::Close() { mBus.Close(mId, this); }

bool UserDevice::IsOpen() const { return mBus.IsOpenBy(mId, this); }

Status UserDevice::DeviceRequest(const SetupPacket& setup, void* data, uint32_t* actual, uint32_t noDataTimeoutMs,
                                 uint32_t completionTimeoutMs)
{
    if (!mBus.IsConnected(mId))
        return status::kNoDevice;
    // Without an open, SET_CONFIGURATION gives kExclusiveAccess if someone else holds the device
    // and kNotOpen if nobody does.
    if (ChangesConfiguration(setup) && !IsOpen())
        return mBus.IsOpen(mId) ? status::kExclusiveAccess : status::kNotOpen;
    return mBus.DeviceRequest(mId, setup, data, actual, noDataTimeoutMs, completionTimeoutMs);
}

uint16_t UserDevice::VendorID() const
{
    auto info = mBus.Info(mId);
    return info ? info->VendorID() : 0;
}

uint16_t UserDevice::ProductID() const
{
    auto info = mBus.Info(mId);
    return info ? info->ProductID() : 0;
}

uint32_t UserDevice::LocationID() const
{
    auto info = mBus.Info(mId);
    return info ? info->locationID : 0;
}

uint8_t UserDevice::DeviceClass() const
{
    auto info = mBus.Info(mId);
    // Offset 4 is bDeviceClass, so a shorter descriptor yields 0.
    return info && info->deviceDescriptor.size() > 4 ? info->deviceDescriptor[4] : 0;
}

Speed UserDevice::DeviceSpeed() const
{
    auto info = mBus.Info(mId);
    return info ? info->speed : Speed::Full;
}

} // namespace platform::usb
