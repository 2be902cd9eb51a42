// Control requests on endpoint 0 with their retries, and the loading of the
// configuration descriptors at start.
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/usb/IOUSBDevice.h"
#include "platform/usb/IOUSBPipe.h"

#include <cstring>

namespace {
constexpr UInt32 kNoDataTimeout = 100;
constexpr UInt32 kCompletionTimeout = 500;
constexpr uint32_t kMaxDescriptorSet = 4096;
constexpr uint32_t kRequestPauseMs = 2; // before each control request of the devices that need it
} // namespace

IOReturn QvKernelDeviceTalvo::deviceRequest(uint32_t direction, uint32_t level, uint32_t recipient, uint8_t request,
                                            uint16_t value, uint16_t index, void* data, uint32_t& length, bool,
                                            int tries)
{
    QvIOTrace t(nullptr, 0);
    // The count is of repeats after the first attempt, since the loop runs from 0 to tries
    // inclusive: 5 allows six sends, and 0 or a negative number still allows two.
    tries = tries < 1 ? 1 : tries > 5 ? 5 : tries;
    IOUSBDevice* device = m_pUSBDevice;
    if (!device) {
        t.trace("Device is NULL returning");
        return kIOReturnError;
    }
    // This reference keeps the device object alive while a request blocks. Every way out of the
    // loop is a break, so the release below is always reached; a return inside the loop would leak
    // the reference.
    device->retain();
    const uint8_t type = uint8_t(level | direction | recipient);
    const bool in = direction == kDirectionIn;
    const uint32_t requested = length;
    const bool pausesBeforeRequests = m_pDevice && m_pDevice->hasRole(KernelDeviceRole::ControlRequestPause);
    IOReturn result = kIOReturnError;
    for (int attempt = 0; attempt <= tries; ++attempt) {
        // A device error ends the attempts at once, while other failures, a stall among them, are
        // tried again. The caller gets the result of the last request sent, or kIOReturnError when
        // termination came before the first.
        if (attempt > 0 && result == kIOReturnDeviceError) {
            t.trace("kIOReturnDeviceError (2E9) returning");
            break;
        }
        if (isTerminateRequested()) {
            t.trace("m_bTerminateRequested returning");
            break;
        }
        // Cleared before each attempt, so bytes left by a failed read can't pass for part of a
        // later, shorter answer.
        if (in && data && requested) {
            t.trace("clearing memory");
            std::memset(data, 0, requested);
        }
        if (pausesBeforeRequests)
            IOSleep(kRequestPauseMs);
        IOLog("before m_pUSBDevice->DeviceRequest size=%d 0x%02x-%02x-%04x-%04x\n", requested, type, request, value,
              index);
        IOUSBDevRequest setup = {type, request, value, index, uint16_t(requested), data, 0};
        result = device->DeviceRequest(&setup, kNoDataTimeout, kCompletionTimeout);
        if (result == kIOReturnSuccess) {
            t.trace("success");
            if (in && data) {
                IOLog("transfered bytes %d\n", setup.wLenDone);
                // Only a successful read changes length; after a failure or a write the caller
                // still has the number it passed in.
                length = setup.wLenDone;
            }
            break;
        }
        IOLog("DeviceRequest returns %08X\n", result);
        IOLog("USB: %s 0x%X 0x%X\n", "   deviceRequest Callresult/iRetry:", result, attempt);
        // The halt on the default pipe is cleared before the next attempt, which could otherwise
        // meet the same stall.
        if (result == kIOUSBPipeStalled) {
            IOLog("USB: %s\n", "PIPE STALLED");
            if (IOUSBPipe* zero = device->GetPipeZero())
                IOLog("USB: %s 0x%X\n", "pPipeZero->ClearPipeStall returned", zero->ClearPipeStall(true));
            else
                IOLog("USB: %s\n", "PipeZero not found");
        }
        t.trace("failure");
    }
    device->release();
    return result;
}

bool QvKernelDeviceTalvo::usbLoadConfigurations()
{
    QvIOTrace t(nullptr, 0);
    DriverSM* sm = m_pDevice ? m_pDevice->getDriverSM() : nullptr;
    if (!sm || !m_pUSBDevice)
        return false;
    // The 192 kHz family is run in its first configuration only.
    if (m_pDevice->isKRN192Compatible()) {
        t.trace("KRN192: configuration 2 disabled");
        sm->mNumConfigurations = 1;
        m_pDevice->m_DeviceDescriptor.bNumConfigurations = 1;
    }
    const uint8_t count = sm->mNumConfigurations;
    if (count == 0)
        return true;
    bool result = true;
    for (uint8_t n = 1; n <= count; ++n) {
        t.trace("GetConfigurationDescriptor", n);
        // One buffer serves every configuration in turn, so a descriptor must be scanned before
        // the next pass overwrites it.
        std::memset(sm->mDescriptorBuffer, 0, sizeof sm->mDescriptorBuffer);
        IOReturn status = m_pUSBDevice->GetConfigurationDescriptor(n, sm->mDescriptorBuffer, kMaxDescriptorSet);
        if (status != kIOReturnSuccess) {
            t.tracex("m_pUSBDevice->GetConfigurationDescriptor failed with status", int(status));
            if (n > 1) {
                IOLog("GetConfigurationDescriptor %d failed with status%08X\n", n, status);
                // With every earlier configuration loaded, a failure past the first cuts the count
                // and still succeeds: if 2 of 3 can't be read, the driver goes on with 1. After an
                // earlier failure the count stays and the answer remains false.
                if (result) {
                    sm->mNumConfigurations = uint8_t(n - 1);
                    m_pDevice->m_DeviceDescriptor.bNumConfigurations = uint8_t(n - 1);
                    IOLog("...XMOS bug: continue with %d configurations\n", n - 1);
                    return true;
                }
            }
            result = false;
            continue;
        }
        // The total length is little-endian in bytes 2 and 3 of the descriptor: 0x2C, 0x01 gives
        // 300. It is the device's own claim, so it is capped at the size asked for before the scan
        // relies on it.
        uint32_t total = uint32_t(sm->mDescriptorBuffer[2]) | uint32_t(sm->mDescriptorBuffer[3]) << 8;
        if (total > kMaxDescriptorSet)
            total = kMaxDescriptorSet;
        t.trace("uDescriptorLength length is ", int(total));
        USBByteBuffer buffer(sm->mDescriptorBuffer, total);
        if (!m_pDevice->scanConfigurationDescriptors(buffer)) {
            t.trace("scan failed");
            result = false;
        }
    }
    return result;
}
