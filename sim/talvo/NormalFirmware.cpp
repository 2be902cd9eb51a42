/*
 * Answers the vendor requests of a running synthesizer. A flash read takes three steps: Out checks
 * the request and starts a job, Tick finishes the job and fills mData, and In reports the status
 * and hands the data over. An empty mData means that nothing is ready.
 */
#include "sim/talvo/NormalFirmware.h"
#include "platform/system/Log.h"

#include <algorithm>

namespace sim {

using namespace vendor;

NormalFirmware::NormalFirmware(const FlashMemory& flash, const VendorTimings& timings,
                               std::function<void()> restartToBootLoader)
    : mFlash(flash), mTimings(timings), mRestartToBootLoader(std::move(restartToBootLoader))
{
}

void NormalFirmware::Reset()
{
    // Cancelling the job keeps a read begun before the reset from filling mData afterwards.
    mJob.Cancel();
    mData.reset();
}

ControlReply NormalFirmware::Out(uint16_t index, std::span<const uint8_t> data, uint64_t frame)
{
    if (index == kRestartToBootLoader) {
        if (data.size() != 1 || data[0] != kRestartByte)
            return ControlReply::Stall();
        mRestartToBootLoader();
        return ControlReply::Ok(1);
    }
    if (index == kFlashReadRequest) {
        if (data.size() != 3)
            return ControlReply::Stall();
        const int bank = data[0];
        // The offset comes high byte first; 0x7F 0xF0 gives 32752, the last offset from which 16
        // bytes still fit.
        const uint32_t offset = uint32_t(data[1]) << 8 | data[2];
        if (!FlashMemory::IsBank(bank) || offset + kNormalReadLength > FlashMemory::kBankSize)
            return ControlReply::Stall();
        // A new request replaces whatever an earlier one left.
        mData.reset();
        // Starting a job replaces an unfinished one, whose data then never appears. The flash is
        // read when the job ends, so it returns what the bank holds at that moment.
        mJob.Start(frame, mTimings.normalRead, [this, bank, offset] {
            std::array<uint8_t, kNormalReadLength> bytes;
            platform::log::LogIfFailed(mFlash.Read(bank, offset, bytes), "Read");
            mData = bytes;
        });
        return ControlReply::Ok(3);
    }
    return ControlReply::Stall();
}

ControlReply NormalFirmware::In(uint16_t index, std::span<uint8_t> out)
{
    switch (index) {
    case kFlashReadStatus:
        if (out.empty())
            return ControlReply::Stall();
        // Asking for the status leaves the data in place.
        out[0] = mData ? kReadReady : 0x00;
        return ControlReply::Ok(1);
    case kFlashReadData:
        return mData ? HandOverData(out) : ControlReply::Stall();
    case kModeProbe: {
        // Index 34 serves both data and probe, and waiting data goes first.
        if (mData)
            return HandOverData(out);
        // The firmware's answer: no boot-loader mark in byte 15.
        const size_t n = std::min<size_t>(out.size(), kProbeLength);
        std::fill_n(out.begin(), n, 0);
        return ControlReply::Ok(uint32_t(n));
    }
    default:
        return ControlReply::Stall();
    }
}

ControlReply NormalFirmware::HandOverData(std::span<uint8_t> out)
{
    const size_t n = std::min(out.size(), mData->size());
    std::copy_n(mData->begin(), n, out.begin());
    // The data is dropped even when the buffer was too short to take it all.
    mData.reset();
    return ControlReply::Ok(uint32_t(n));
}

} // namespace sim
