#pragma once
// Test support: the simulated synthesizer's vendor protocol with some
// requests answered by the test instead (a refusal, an answer without the
// work) or changed before the device sees them (data stored wrongly).
#include "drivers/common/SynthesizerVendorCodes.h"
#include "sim/talvo/VendorProtocol.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace installer::test {

class InterceptedVendor : public sim::VendorRequestHandler {
public:
    // Returns the reply to send instead, or nothing to pass the request (as
    // the intercept may have changed it) to the device.
    using Intercept = std::function<std::optional<platform::usb::ControlReply>(const platform::usb::SetupPacket&,
                                                                                std::span<uint8_t>)>;
    InterceptedVendor(std::shared_ptr<sim::VendorProtocol> inner, Intercept intercept)
        : mInner(std::move(inner)), mIntercept(std::move(intercept))
    {
    }
    platform::usb::ControlReply OnVendorRequest(sim::Synthesizer& synth, const platform::usb::SetupPacket& setup,
                                                std::span<uint8_t> data) override
    {
        if (const auto reply = mIntercept(setup, data))
            return *reply;
        return mInner->OnVendorRequest(synth, setup, data);
    }
    void OnFrame(sim::Synthesizer& synth, uint64_t frame) override { mInner->OnFrame(synth, frame); }

    // A boot-loader command with this code whose second byte is `argument`
    // (a write's bank; an erase's pair number, bank - 128).
    static bool IsBootCommand(const platform::usb::SetupPacket& setup, std::span<const uint8_t> data, uint8_t code,
                              int argument)
    {
        return setup.bmRequestType == talvo::vendor::kOutRequestType && setup.wIndex == talvo::vendor::kBootCommand &&
               data.size() >= 2 && data[0] == code && data[1] == argument;
    }

private:
    std::shared_ptr<sim::VendorProtocol> mInner;
    Intercept mIntercept;
};

// Puts an intercept before a plugged synthesizer's vendor protocol.
inline void Intercept(sim::Synthesizer& synth, std::shared_ptr<sim::VendorProtocol> vendor,
                      InterceptedVendor::Intercept intercept)
{
    synth.SetVendorHandler(std::make_shared<InterceptedVendor>(std::move(vendor), std::move(intercept)));
}

// The boot loader refuses (stalls) the commands with this code and argument.
inline InterceptedVendor::Intercept Refuse(uint8_t code, int argument)
{
    return [code, argument](const platform::usb::SetupPacket& setup,
                            std::span<uint8_t> data) -> std::optional<platform::usb::ControlReply> {
        if (InterceptedVendor::IsBootCommand(setup, data, code, argument))
            return platform::usb::ControlReply::Stall();
        return std::nullopt;
    };
}

// The restart from normal operation into the boot loader refused (stalled),
// or answered without restarting.
inline InterceptedVendor::Intercept RestartNotMade(bool refused)
{
    return [refused](const platform::usb::SetupPacket& setup,
                     std::span<uint8_t> data) -> std::optional<platform::usb::ControlReply> {
        if (setup.bmRequestType != talvo::vendor::kOutRequestType || setup.wIndex != talvo::vendor::kRestartToBootLoader)
            return std::nullopt;
        return refused ? platform::usb::ControlReply::Stall() : platform::usb::ControlReply::Ok(uint32_t(data.size()));
    };
}

} // namespace installer::test
