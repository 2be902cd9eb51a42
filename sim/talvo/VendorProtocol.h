#pragma once
// The synthesizer's side of its USB vendor protocol: the firmware's requests
// in normal operation, the boot loader's in update mode, the restarts between
// the two (each re-enumerates the device, in the boot loader under its own
// identity when one is set), and the memory both work on. Work that takes
// time on the device runs on the bus's frame clock (VendorTimings).
//
//   auto synth = std::make_shared<Synthesizer>();
//   auto device = VendorProtocol::Install(*synth, options);
//   device->WithFlash([](FlashMemory& f) { FactoryContent{}.WriteTo(f); });
//   bus.Plug(synth, bus.RootHub(), 1);
//
// Thread-safe: the bus thread serves requests while a test looks at the
// state through the accessors.
#include "sim/talvo/BootLoader.h"
#include "sim/talvo/NormalFirmware.h"
#include "sim/talvo/Synthesizer.h"

#include <functional>
#include <memory>
#include <span>
#include <mutex>
#include <optional>

namespace sim {

enum class DeviceMode { Normal, BootLoader };

struct VendorOptions {
    VendorTimings timings;
    uint16_t bootLoaderRevision = 530; // 0: a loader too old to answer the revision command
    bool startInBootLoader = false;
    // The identity the boot loader enumerates with; none: the same as in
    // normal operation.
    std::optional<SynthIdentity> bootLoaderIdentity;
};

class VendorProtocol final : public VendorRequestHandler {
public:
    explicit VendorProtocol(VendorOptions options = {});

    // Makes a protocol the synthesizer's vendor handler (before it is plugged
    // in, so that a device that starts in the boot loader shows that identity).
    static std::shared_ptr<VendorProtocol> Install(Synthesizer& synth, VendorOptions options = {});

    DeviceMode Mode() const;
    // Restarts done (each one a re-enumeration).
    uint32_t Restarts() const;

    // The device is switched on (after a power cut, while it is unplugged):
    // work in progress is gone, and it starts its firmware only when the
    // last installation was marked complete (byte 0 of flash bank 191 is 0)
    // and EXIT is not held; otherwise it stays in its boot loader.
    void PowerUp(Synthesizer& synth, bool exitHeld = false);
    // Test support: the first boot-loader command for which `when` holds
    // trips the cut. With `losePower` the device loses its power there: that
    // command and every later request go unanswered, until PowerUp. Without
    // it the cable is cut: the device carries that command out and keeps its
    // power, but neither that command nor any later request is answered
    // until it is unplugged (the test pulls the cable when it sees the cut
    // tripped) and plugged in again. So even a cut at the last command of
    // an operation leaves the host without its answer.
    using CommandMatch = std::function<bool(std::span<const uint8_t> command)>;
    void CutWhen(CommandMatch when, bool losePower);
    bool CutTripped() const;
    bool Powered() const;

    // Runs `f` on the memory with the device's state locked.
    template <class F>
    auto WithFlash(F&& f)
    {
        std::lock_guard<std::mutex> g(mMutex);
        return f(mFlash);
    }

    std::array<uint8_t, vendor::kDisplayBytes> Display() const;
    uint32_t DisplayRefreshes() const;
    bool ProgressLed() const;
    bool PanelLeds() const;

    // VendorRequestHandler
    ControlReply OnVendorRequest(Synthesizer& synth, const SetupPacket& setup, std::span<uint8_t> data) override;
    void OnFrame(Synthesizer& synth, uint64_t frame) override;
    void OnDetached(Synthesizer& synth) override;

private:
    void ScheduleRestart(Synthesizer& synth, DeviceMode into, uint64_t frame);
    void SwitchTo(Synthesizer& synth, DeviceMode mode);

    mutable std::mutex mMutex;
    VendorOptions mOptions;
    FlashMemory mFlash;
    BootLoader mBootLoader;
    NormalFirmware mFirmware;
    DeviceMode mMode;
    DeviceJob mRestart;
    std::optional<DeviceMode> mRestartInto; // set by a command, acted on in the request's frame
    SynthIdentity mNormalIdentity;
    uint32_t mRestarts = 0;
    bool mPowered = true;
    CommandMatch mCutWhen;
    bool mCutLosesPower = false;
    bool mCutTripped = false;
    bool mCableCut = false; // a cable cut tripped, the device not unplugged since
};

} // namespace sim
