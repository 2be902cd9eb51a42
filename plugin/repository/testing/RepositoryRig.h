#pragma once
// Test support: the repository meets the simulated synthesizer over the whole
// stack, as the remote device will connect it. The full-stack rig runs its
// threads; the synthesizer runs the vendor protocol and the SysEx engine;
// the outside MIDI driver serves its sound engine's interface and the audio
// server's activation configures the kernel device. A real device link
// (`TalvoDeviceObject`) opens it; `CDeviceLinkRepositoryAdapter` makes the
// link's MIDI output the repository's target and hands what the synthesizer
// answers to the repository's FIFO. No engine is mirrored: requests reach
// the engine through the MIDI driver's bridge and the kernel driver.
//
// The caller holds a temporary root and the repository; the engine's
// memory and flash may be filled before or after the link opens.
#include "plugin/devicelink/CHardwareInterfaceOwner.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/model/MidiQueue.h"
#include "plugin/repository/testing/RepositoryRequestLog.h"
#include "sim/rig/AudioServerActivation.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/PeriodicStep.h"
#include "sim/talvo/SysExEngine.h"
#include "sim/talvo/VendorProtocol.h"

#include <cstdint>
#include <functional>
#include <memory>

class CRepository;

// The repository's target: each message is logged and goes to the device
// link with the repository's cable; the link's messages from the
// synthesizer go to the repository's FIFO (cable 0).
class CDeviceLinkRepositoryAdapter : public CMidiQueue, public CRepositoryRequestLog, public CHardwareInterfaceOwner {
public:
    CDeviceLinkRepositoryAdapter(TalvoDeviceObject& link, CRepository& repository);
    ~CDeviceLinkRepositoryAdapter() override;

    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;
    // Nothing is held back, and the test reopens nothing.
    void setReopenRequested() override {}
    void ProcessFilteredEventsQueue(long) override {}

private:
    class Replies : public CMidiQueue {
    public:
        explicit Replies(CRepository& repository) : mRepository(repository) {}
        void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;

    private:
        CRepository& mRepository;
    };

    TalvoDeviceObject& mLink;
    Replies mReplies;
};

class RepositoryRig {
public:
    static constexpr uint32_t kTickMs = 10; // the plug-in's idle period

    explicit RepositoryRig(CRepository& repository);
    ~RepositoryRig();
    RepositoryRig(const RepositoryRig&) = delete;
    RepositoryRig& operator=(const RepositoryRig&) = delete;

    // The synthesizer plugged and its device configured, the link open and
    // the sound engine's MIDI interface served.
    bool Ready() const { return mReady; }
    // When not ready, the step that failed (empty when ready).
    const char* FailedStep() const { return mFailedStep; }
    sim::SysExEngine& Engine() { return *mEngine; }
    sim::VendorProtocol& Vendor() { return *mVendor; }
    CDeviceLinkRepositoryAdapter& Link() { return *mAdapter; }
    sim::rig::FullStackRig& Rig() { return *mRig; }

    // Rig time passes; every 10 ms the link's connection check and MIDI
    // service run, then one repository idle step, until `done`. False after
    // `timeoutMs` of rig time.
    bool IdleUntil(const std::function<bool()>& done, uint32_t timeoutMs);
    // One idle period.
    void Tick();
    // Idle until the synchronisation rests; `progress` hears the
    // repository's sync progress (0 to 127) at every idle step.
    bool Settle(uint32_t timeoutMs = 120'000, const std::function<void(int)>& progress = {});

private:
    CRepository& mRepository;
    std::unique_ptr<sim::rig::FullStackRig> mRig;
    std::shared_ptr<sim::VendorProtocol> mVendor;
    std::shared_ptr<sim::SysExEngine> mEngine;
    std::unique_ptr<sim::rig::AudioServerActivation> mActivation;
    std::unique_ptr<TalvoDeviceObject> mLinkObject;
    std::unique_ptr<CDeviceLinkRepositoryAdapter> mAdapter;
    TalvoDeviceInstanceInfo mRecord{};
    std::unique_ptr<sim::rig::PeriodicStep> mIdle; // the connection check and the repository's idle
    bool mReady = false;
    const char* mFailedStep = "";
};
