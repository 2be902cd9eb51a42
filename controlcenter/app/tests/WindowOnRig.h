#pragma once
// Test support for the application's window on the full-stack rig: the
// queued events served as the application's loop serves them, a control's
// text, and the whole flash of a simulated synthesizer.
#include "controlcenter/app/MessageWindows.h"
#include "platform/carbon/CarbonEvents.h"
#include "platform/carbon/Controls.h"
#include "sim/talvo/VendorProtocol.h"

#include <cstdint>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace apptest {

// Dispatches what is queued, as the application's loop does.
inline void ServeQueuedEvents()
{
    EventRef event = nullptr;
    while (ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event) == noErr && event) {
        (void)SendEventToEventTarget(event, GetEventDispatcherTarget()); // handled or not: the test looks at what followed
        ReleaseEvent(event);
        event = nullptr;
    }
}

// The text of a window's control (signature, number); empty without one.
inline std::string ControlText(WindowRef window, OSType signature, int id)
{
    platform::carbon::ControlState state{};
    EXPECT_TRUE(platform::carbon::GetControlState(ccwindows::Control(window, signature, id), &state));
    return state.text;
}

// Every flash bank of the synthesizer, in order.
inline std::vector<std::vector<uint8_t>> WholeFlash(sim::VendorProtocol& vendor)
{
    std::vector<std::vector<uint8_t>> banks;
    vendor.WithFlash([&](sim::FlashMemory& f) {
        for (int bank = 0; bank < 256; ++bank)
            banks.emplace_back(f.Bank(bank).begin(), f.Bank(bank).end());
        return true;
    });
    return banks;
}

} // namespace apptest
