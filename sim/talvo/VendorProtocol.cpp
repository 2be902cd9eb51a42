/*
 * Routes each vendor request to the firmware or the boot loader, whichever mMode names, and moves
 * the device between the two. A restart passes through three steps: a callback notes the wanted
 * mode in mRestartInto, OnVendorRequest turns that into the timed job mRestart, and OnFrame ticks
 * the job until it calls SwitchTo. Both sides work on the same mFlash, and mMutex guards all of
 * this state. A simulated cut of power or cable can interrupt the path at a chosen boot-loader
 * command.
 */
#include "sim/talvo/VendorProtocol.h"
#include "platform/system/Log.h"

#include "sim/talvo/FlashContent.h"

namespace sim {

using namespace vendor;
using platform::usb::request::kInterface;
using platform::usb::request::kVendor;

// The initializers read mOptions because `options` has been moved from by then, so mOptions has to
// stay declared ahead of the members built from it. The two callbacks only note the wanted mode,
// which lets the command that asks for a restart finish first.
VendorProtocol::VendorProtocol(VendorOptions options)
    : mOptions(std::move(options)),
      mBootLoader(mFlash, mOptions.timings, mOptions.bootLoaderRevision,
                  [this] { mRestartInto = DeviceMode::Normal; }),
      mFirmware(mFlash, mOptions.timings, [this] { mRestartInto = DeviceMode::BootLoader; }),
      mMode(mOptions.startInBootLoader ? DeviceMode::BootLoader : DeviceMode::Normal)
{
    mBootLoader.Reset();
}

std::shared_ptr<VendorProtocol> VendorProtocol::Install(Synthesizer& synth, VendorOptions options)
{
    auto protocol = std::make_shared<VendorProtocol>(std::move(options));
    // Saved before the boot loader's identity can replace it, since SwitchTo and PowerUp restore
    // the normal identity from this copy.
    protocol->mNormalIdentity = synth.Identity();
    if (protocol->mMode == DeviceMode::BootLoader && protocol->mOptions.bootLoaderIdentity)
        synth.SetIdentity(*protocol->mOptions.bootLoaderIdentity);
    synth.SetVendorHandler(protocol);
    return protocol;
}

DeviceMode VendorProtocol::Mode() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mMode;
}

uint32_t VendorProtocol::Restarts() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mRestarts;
}

std::array<uint8_t, kDisplayBytes> VendorProtocol::Display() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mBootLoader.Display();
}

uint32_t VendorProtocol::DisplayRefreshes() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mBootLoader.DisplayRefreshes();
}

bool VendorProtocol::ProgressLed() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mBootLoader.ProgressLed();
}

bool VendorProtocol::PanelLeds() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mBootLoader.PanelLeds();
}

void VendorProtocol::PowerUp(Synthesizer& synth, bool exitHeld)
{
    std::lock_guard<std::mutex> g(mMutex);
    mPowered = true;
    mRestart.Cancel();
    mRestartInto.reset();
    // Starts out as not complete, so if the read leaves it untouched the device stays in its boot
    // loader.
    uint8_t mark = 0xFF;
    platform::log::LogIfFailed(mFlash.Read(flashlayout::kCompletionBank, 0, std::span<uint8_t>(&mark, 1)), "Read");
    const DeviceMode mode = exitHeld || mark != 0 ? DeviceMode::BootLoader : DeviceMode::Normal;
    if (mode == DeviceMode::BootLoader) {
        // Coming from the boot loader, the synthesizer may already carry the loader's identity,
        // which must not overwrite the saved normal one.
        if (mMode == DeviceMode::Normal)
            mNormalIdentity = synth.Identity();
        if (mOptions.bootLoaderIdentity)
            synth.SetIdentity(*mOptions.bootLoaderIdentity);
        mBootLoader.Reset();
    } else {
        if (mMode == DeviceMode::BootLoader && mOptions.bootLoaderIdentity)
            synth.SetIdentity(mNormalIdentity);
        mFirmware.Reset();
        mBootLoader.Reset();
    }
    mMode = mode;
}

// Arms one cut and forgets an earlier trip. `when` is called with mMutex held, so it must not call
// this object's locking methods.
void VendorProtocol::CutWhen(CommandMatch when, bool losePower)
{
    std::lock_guard<std::mutex> g(mMutex);
    mCutWhen = std::move(when);
    mCutLosesPower = losePower;
    mCutTripped = false;
}

bool VendorProtocol::CutTripped() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mCutTripped;
}

bool VendorProtocol::Powered() const
{
    std::lock_guard<std::mutex> g(mMutex);
    return mPowered;
}

ControlReply VendorProtocol::OnVendorRequest(Synthesizer& synth, const SetupPacket& setup, std::span<uint8_t> data)
{
    std::lock_guard<std::mutex> g(mMutex);
    if (!mPowered)
        return ControlReply::Stall();
    const bool in = setup.IsIn();
    if (mCableCut)
        return ControlReply::Stall(); // nothing reaches it until it is plugged in again
    bool cableCutHere = false;
    // Tested before the request is validated, so a matching command trips the cut even if it would
    // be stalled below, for instance during a pending restart. Clearing mCutWhen makes it trip
    // only once.
    if (mMode == DeviceMode::BootLoader && !in && setup.wIndex == kBootCommand && mCutWhen && mCutWhen(data)) {
        mCutWhen = nullptr;
        mCutTripped = true;
        // With the power lost, the command returns here and never reaches the boot loader, so it
        // has no effect on the memory.
        if (mCutLosesPower) {
            mPowered = false;
            return ControlReply::Stall();
        }
        cableCutHere = true;
    }
    // While a restart is pending every request is stalled, so no new work can start in the mode
    // being left.
    if (setup.Type() != kVendor || setup.Recipient() != kInterface || setup.wValue != 0 ||
        setup.bRequest != (in ? kGetCur : kSetCur) || mRestart.Busy())
        return ControlReply::Stall();

    const uint64_t frame = synth.CurrentFrame();
    // The stall stands for any boot-loader request whose index matches none of the cases below.
    ControlReply reply = ControlReply::Stall();
    if (mMode == DeviceMode::Normal) {
        reply = in ? mFirmware.In(setup.wIndex, data) : mFirmware.Out(setup.wIndex, data, frame);
    } else if (in) {
        if (setup.wIndex == kBootReply)
            reply = mBootLoader.Reply(data);
        else if (setup.wIndex == kModeProbe)
            reply = mBootLoader.Probe(data);
    } else if (setup.wIndex == kBootCommand) {
        reply = mBootLoader.Command(data, frame);
    }
    // Scheduled only after the command has its reply, so the host still gets an answer; with the
    // default timings the device leaves the bus 100 frames later.
    if (mRestartInto) {
        ScheduleRestart(synth, *mRestartInto, frame);
        mRestartInto.reset();
    }
    if (cableCutHere) {
        // The device carried the command out; the host never hears of it.
        mCableCut = true;
        return ControlReply::Stall();
    }
    return reply;
}

void VendorProtocol::OnDetached(Synthesizer&)
{
    std::lock_guard<std::mutex> g(mMutex);
    mCableCut = false;
}

void VendorProtocol::ScheduleRestart(Synthesizer& synth, DeviceMode into, uint64_t frame)
{
    // The job keeps references to this object and to the synthesizer, so both must live until it
    // has run or been cancelled.
    mRestart.Start(frame, mOptions.timings.restart, [this, &synth, into] { SwitchTo(synth, into); });
}

void VendorProtocol::OnFrame(Synthesizer&, uint64_t frame)
{
    std::lock_guard<std::mutex> g(mMutex);
    if (!mPowered)
        return; // work in progress never finishes
    // Only the active side advances. A cut cable does not stop the clock, so work begun by the
    // last command still finishes.
    if (mMode == DeviceMode::Normal)
        mFirmware.Tick(frame);
    else
        mBootLoader.Tick(frame);
    // Ticked last, because the job may change mMode and reset the side it enters.
    mRestart.Tick(frame);
}

// Runs inside OnFrame with mMutex already held, so it must not lock it again. The identity and
// mode are set before Restart so that the device enumerates again with the new ones.
void VendorProtocol::SwitchTo(Synthesizer& synth, DeviceMode mode)
{
    if (mode == DeviceMode::BootLoader) {
        mNormalIdentity = synth.Identity();
        if (mOptions.bootLoaderIdentity)
            synth.SetIdentity(*mOptions.bootLoaderIdentity);
        mBootLoader.Reset();
    } else {
        if (mOptions.bootLoaderIdentity)
            synth.SetIdentity(mNormalIdentity);
        mFirmware.Reset();
    }
    mMode = mode;
    ++mRestarts;
    platform::log::LogIfFailed(synth.Restart(), "Restart");
}

} // namespace sim
