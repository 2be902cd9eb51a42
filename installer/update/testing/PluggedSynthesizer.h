/*
 * Builds a simulated synthesizer, fills its flash and only then plugs it into the bus, so whatever
 * enumerates it finds the content in place. Tests then reach the flash through the vendor protocol
 * object, beside the bus.
 */
#pragma once
// Test support: a simulated synthesizer with the vendor protocol (one-frame
// timings) and factory flash content, plugged into a root port of a bus, and
// its flash read back.
#include "platform/usb/Bus.h"
#include "sim/talvo/FlashContent.h"
#include "sim/talvo/VendorProtocol.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace installer::test {

struct PluggedSynthesizer {
    struct Options {
        bool bootLoader = true;
        uint16_t revision = 530;
        sim::FactoryContent content;
        std::function<void(sim::FlashMemory&)> flash; // after the content
    };

    PluggedSynthesizer(platform::usb::Bus& bus, uint8_t port, const Options& options) : content(options.content)
    {
        synth = std::make_shared<sim::Synthesizer>();
        sim::VendorOptions vendorOptions;
        vendorOptions.timings = sim::VendorTimings::Fast();
        vendorOptions.startInBootLoader = options.bootLoader;
        vendorOptions.bootLoaderRevision = options.revision;
        vendor = sim::VendorProtocol::Install(*synth, vendorOptions);
        // The factory content goes in first, so the hook can overwrite or erase parts of it, such
        // as one information block copy.
        vendor->WithFlash([&](sim::FlashMemory& f) {
            options.content.WriteTo(f);
            if (options.flash)
                options.flash(f);
            return true;
        });
        id = bus.Plug(synth, bus.RootHub(), port);
    }

    // Reads the flash model without a bus request, so a check adds no transfer to the bus capture.
    std::vector<uint8_t> Flash(int bank, uint32_t offset = 0, size_t n = 32768) const
    {
        std::vector<uint8_t> out(n);
        vendor->WithFlash([&](sim::FlashMemory& f) { return f.Read(bank, offset, out); });
        return out;
    }

    static std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

    std::shared_ptr<sim::Synthesizer> synth;
    // Stays the inner protocol when a test puts an intercept before it, so Flash still works.
    std::shared_ptr<sim::VendorProtocol> vendor;
    platform::usb::DeviceId id = 0;
    // The content as asked for; changes by the hook or an update do not show here.
    sim::FactoryContent content;
};

} // namespace installer::test
