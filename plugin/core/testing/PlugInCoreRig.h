#pragma once
// Test and demo support: the installed "Talvo Control.bundle" meets the
// simulated synthesizer the way it does on a real system. The full-stack rig
// runs its threads; the synthesizer is prepared as for the remote model (the
// firmware it requires, its banks, the firmware package installed), the
// outside MIDI
// driver serves its sound engine's interface, and the audio server's
// activation configures the kernel device. The caller holds a temporary
// root (the bundle is installed below it) and loads the bundle itself.
//
// The audio server's activation lives as long as the process, as the real
// server outlives every host: a core whose bundle stays loaded keeps its
// device registry watching the kernel devices, and when a later rig's
// synthesizer appears that registry waits on the main thread for the
// device's configuration. Made before any core, the activation's
// notification is served first on that run loop, so the device is
// configured by then; an activation per rig, made after the core's, would
// wait behind it and the registry would drop the device.
//
// Time: the main thread pumps its run loop while rig time passes (the
// plug-in's 10 ms idle timer fires there), and a host's audio thread is
// paced with rig time: block n starts n block lengths after the first.
#include "platform/vst2/testing/VstTestHost.h"
#include "sim/midi/UsbMidi.h"
#include "sim/rig/AudioServerActivation.h"
#include "sim/rig/FullStackRig.h"
#include "sim/talvo/SysExEngine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CRemoteDevice;

namespace talvo::test {

struct PlugInCoreRigOptions {
    // The synthesizer's audio to the host: a sine of `frequency` Hz, or with
    // `pairFrequencies` a sine of its own on each stereo pair (pair p at
    // `frequency` × (p + 1)), so that a host can tell its outputs apart.
    double frequency = 440.0;
    double amplitude = 0.5;
    bool pairFrequencies = false;
    // The model the synthesizer is (a row of the model table); the core's
    // product variant claims only its own model.
    int product = 0;
    // The repository's caches of the synthesizer's RAM banks are seeded, so
    // that the core connects as on its second opening (CRCs checked, no
    // slot read); false: the first connection, with the full initial
    // synchronisation of the banks.
    bool seedBankCaches = true;
};

class PlugInCoreRig {
public:
    explicit PlugInCoreRig(double frequency = 440.0, double amplitude = 0.5);
    explicit PlugInCoreRig(const PlugInCoreRigOptions& options);
    ~PlugInCoreRig();
    PlugInCoreRig(const PlugInCoreRig&) = delete;
    PlugInCoreRig& operator=(const PlugInCoreRig&) = delete;

    // The synthesizer plugged, its MIDI driver running, its device
    // configured; the installed bundle's binary known.
    bool Ready() const { return mReady; }
    const std::string& Binary() const { return mBinary; }
    sim::rig::FullStackRig& Rig() { return *mRig; }
    // The synthesizer's sound engine (its patch memory and edit buffers).
    sim::SysExEngine& Engine() { return *mEngine; }

    // Rig time passes (the run loop pumped) until `done`; false after
    // `timeoutMs` of rig time.
    bool RunUntil(const std::function<bool()>& done, uint32_t timeoutMs);
    // The remote model of an effect the bundle made through its plain entry.
    static CRemoteDevice* RemoteModel(AEffect* effect);
    // Rig time passes until the model connected and accepted the synthesizer
    // (within `connectMs`) and its initial sync of the banks ended (within
    // `syncMs`; host notes wait until then).
    bool WaitForSynthesizer(CRemoteDevice& model, uint32_t connectMs = 5000, uint32_t syncMs = 120'000);
    // The host (the bundle loaded) makes the plug-in through its plain entry
    // and starts it; then rig time passes until its model connected the
    // synthesizer (WaitForSynthesizer). The model; null when either failed.
    CRemoteDevice* StartConnected(vst2test::VstTestHost& host);

    // `count` blocks of `frames` on the host's audio thread, block n held
    // until n block lengths of rig time at `sampleRate` have passed since
    // the first; the main thread pumps its run loop meanwhile.
    void ProcessPaced(vst2test::VstTestHost& host, int count, int32_t frames, double sampleRate,
                      const std::function<void(int block, vst2test::EventBlock& events)>& beforeBlock = {});

    // Every message the synthesizer received on its MIDI ports and its sound
    // engine's interface (those its SysEx engine took included).
    std::vector<sim::MidiPort::Logged> MidiReceived() const;
    size_t CountReceived(const std::function<bool(const std::vector<uint8_t>& bytes)>& match) const;
    // Note-ons (velocity above 0) and note-offs (0x80, or 0x90 with velocity
    // 0) of `key` on any channel the synthesizer received.
    size_t NoteOnsReceived(uint8_t key) const;
    size_t NoteOffsReceived(uint8_t key) const;

private:
    std::unique_ptr<sim::rig::FullStackRig> mRig;
    std::shared_ptr<sim::SysExEngine> mEngine;
    std::string mBinary;
    bool mReady = false;
};

// Holds a host's audio thread to the pace of its sample rate in rig time:
// block n may start once n block lengths have passed since the pacer was
// made.
class BlockPacer {
public:
    BlockPacer(int32_t frames, double sampleRate);
    void WaitForBlock(int block) const;

private:
    uint64_t mStart;
    uint64_t mBlockNs;
};

// With `pairFrequencies`: the frequency on the core's output pair n. The
// device link gives the plug-in's outputs the synthesizer's two sound pairs
// first and its main pair third (in the three-output configuration only).
double OutputPairFrequency(const PlugInCoreRigOptions& options, int outputPair);
// Whether the last half of a recording carries a tone of `hz` (within 1 %)
// above level 0.25; otherwise `why` says what it carries.
bool CarriesTone(const std::vector<float>& recording, double sampleRate, double hz, std::string* why = nullptr);

// The frequency of a block of samples from its rising zero crossings; 0
// when it has fewer than two.
double MeasuredFrequency(const std::vector<float>& samples, double sampleRate);
// The largest magnitude in the block.
double PeakLevel(const std::vector<float>& samples);

} // namespace talvo::test
