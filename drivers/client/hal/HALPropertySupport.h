#pragma once
// Small helpers of the HAL plug-in's property switch: the request-failure
// line, the notices, copying a text into a caller's buffer, reading a value
// of the caller's buffer whatever its alignment, and the hold on a device
// for the length of one call.
#include "drivers/client/device/QvOSXDevice.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// "<plug-in object> <text> <selector's four characters>" at warning level.
void tracerequest(const char* text, uint32_t selector);
// "XRLIB: <text>" at notice level.
void halNotice(const char* text);
// Copies the text with its zero when it fits `size` bytes (size becomes its
// length + 1); else the first `size` bytes with the last made 0. Nothing
// for a null pointer or a capacity of 0.
void copyStringToTarget(const char* text, char* target, uint32_t& size);

template <class T> T readValue(const void* data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

template <class T> void writeValue(void* data, const T& value)
{
    std::memcpy(data, &value, sizeof value);
}

// Runs `fill` on an aligned copy of the `count` values of T at `data` and
// copies them back: the caller's buffer need not be aligned for T, and
// what `fill` leaves alone stays as the caller had it. The result of `fill`.
template <class T, class Fill> auto fillAligned(void* data, size_t count, Fill&& fill)
{
    std::vector<T> values(std::max<size_t>(count, 1));
    std::memcpy(values.data(), data, count * sizeof(T));
    const auto result = fill(values.data());
    std::memcpy(data, values.data(), count * sizeof(T));
    return result;
}

// Releases the device's lookup reference when the call ends.
class DeviceHold {
public:
    explicit DeviceHold(QvOSXDevice* device) : mDevice(device) {}
    ~DeviceHold()
    {
        if (mDevice)
            mDevice->decReferences();
    }
    DeviceHold(const DeviceHold&) = delete;
    DeviceHold& operator=(const DeviceHold&) = delete;
    QvOSXDevice* get() const { return mDevice; }
    QvOSXDevice* operator->() const { return mDevice; }
    explicit operator bool() const { return mDevice != nullptr; }

private:
    QvOSXDevice* mDevice;
};
