#pragma once
// Test support: a device object with seams in its MIDI path, and another
// thread holding its MIDI role.
#include "plugin/devicelink/TalvoDeviceObject.h"

#include <atomic>
#include <functional>
#include <thread>

namespace devicelinktest {

// Seams: one in the deferred buffer (a writer stopped between reserving its
// record and writing it), one in the fast buffer (a sender stopped before it
// moves a position), and the main thread's pause (a flush's step, a try for
// the MIDI role), where a test acts while that thread waits.
class SeamedLink : public TalvoDeviceObject {
public:
    void SetDeferredSeam(void (*seam)(void*), void* context) { mDeferred->SetFillSeam(seam, context); }
    void SetFastBufferSeam(void (*seam)(void*, CMidiPacketRing::Step), void* context)
    {
        mFast->SetSeam(seam, context);
    }
    void SetAudioSeam(AudioSeam seam, void* context)
    {
        mAudioSeam = seam;
        mAudioSeamContext = context;
    }
    using TalvoDeviceObject::AudioStep;
    // Runs while a rebuild of the audio buffers waits for their readers,
    // before its pause.
    std::function<void()> whileRebuildWaits;
    // Runs when a thread is about to take a pacing step or the idle
    // service's MIDI turn (before it asks for the MIDI role).
    std::function<void()> whileProcessingMidi;
    // Runs while the main thread pauses in a flush or waits for the MIDI
    // role, before the pause.
    std::function<void()> whilePausing;
    // Holds the MIDI role while `during` runs, as the flush's loop does:
    // without becoming the MIDI-processing thread. False, `during` not run,
    // when the role was taken.
    template <class During> [[nodiscard]] bool HoldingTheMidiRole(During&& during)
    {
        if (!claimMidi())
            return false;
        during();
        releaseMidi();
        return true;
    }

protected:
    void midiPause(uint64_t ms) override
    {
        if (whilePausing)
            whilePausing();
        TalvoDeviceObject::midiPause(ms);
    }
    void processMIDI() override
    {
        if (whileProcessingMidi)
            whileProcessingMidi();
        TalvoDeviceObject::processMIDI();
    }
    void readersPause(uint64_t ms) override
    {
        if (whileRebuildWaits)
            whileRebuildWaits();
        TalvoDeviceObject::readersPause(ms);
    }
};

// Another thread holding the MIDI role, as the flush's loop or a host block
// holds it (not as the MIDI-processing thread), from its construction until
// Release. `held` is false when the role was taken by another.
struct RoleHolder {
    explicit RoleHolder(SeamedLink& link)
    {
        holder = std::thread([this, &link] {
            // A role another holds leaves `held` false, which the test asks.
            (void)link.HoldingTheMidiRole([this] {
                held = true;
                there = true;
                while (!letGo)
                    std::this_thread::yield();
            });
            there = true;
        });
        while (!there)
            std::this_thread::yield();
    }
    ~RoleHolder() { Release(); }
    void Release()
    {
        letGo = true;
        if (holder.joinable())
            holder.join();
    }
    std::atomic<bool> held{false}, there{false}, letGo{false};
    std::thread holder;
};

} // namespace devicelinktest
