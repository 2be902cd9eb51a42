// The loaded "Talvo Control.bundle" restoring and saving its state on the
// host's main thread while the host's audio thread automates its slots, plays
// notes and sends patches to a part with a locked section: a stress for the
// sanitizers (ThreadSanitizer runs it too), bounded in rounds. The forced
// interleavings are the remote model's own tests.
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/shell/VSTPlugIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr VstInt32 kFrames = 128;
constexpr int kRestores = 6;
constexpr int kMaxBlocks = 4000;
constexpr VstInt32 kMappedSlots = 125;
constexpr int kLockedPart = 3;

std::vector<uint8_t> Save(vst2test::VstTestHost& host)
{
    void* data = nullptr;
    const VstIntPtr size = host.dispatch(effGetChunk, 0, 0, &data);
    return size > 0 && data ? std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size)
                            : std::vector<uint8_t>();
}

// A patch for the edit buffer of a part (the synthesizer's single dump).
std::vector<uint8_t> EditBufferPatch(int part)
{
    std::vector<uint8_t> dump(524, 0);
    const uint8_t header[] = {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x10, 0x00};
    std::copy(std::begin(header), std::end(header), dump.begin());
    dump[8] = static_cast<uint8_t>(part);
    dump.back() = 0xF7;
    return dump;
}

TEST(TalvoControlRestoreWhilePlaying, StatesRestoredBesideAutomationNotesAndPatches)
{
    platform::test::TempRoot root;
    const std::string binary = talvo::test::InstallTalvoControlBundle();
    ASSERT_FALSE(binary.empty());
    vst2test::VstTestHost host;
    ASSERT_TRUE(host.load(binary)) << host.lastError();
    AEffect* effect = host.create();
    ASSERT_NE(effect, nullptr);
    host.start();

    // Two states whose automated values differ; the mapping host's state
    // carries its automation block, so every restore empties and fills the
    // slots the audio thread automates.
    const std::vector<uint8_t> first = Save(host);
    for (VstInt32 slot = 0; slot < kMappedSlots; slot += 7)
        effect->setParameter(effect, slot, 0.25f);
    const std::vector<uint8_t> second = Save(host);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // The patches go to a part with a locked section: merged on the way.
    char lock[] = "Locks/Osc Lock";
    auto* locked = reinterpret_cast<CParameterInstance*>(host.dispatch(
        effVendorSpecific, CCONST('m', 'r', 'v', 'x'), CCONST('g', 'p', 'f', 's'), lock, float(kLockedPart)));
    ASSERT_NE(locked, nullptr);
    locked->setValue(1, false);

    std::atomic<bool> restoring {true};
    int blocks = 0;
    std::thread audio([&] {
        const std::vector<uint8_t> patch = EditBufferPatch(kLockedPart);
        for (; blocks < kMaxBlocks && (restoring.load() || blocks < kRestores); ++blocks) {
            for (VstInt32 n = 0; n < 4; ++n)
                effect->setParameter(effect, (blocks * 4 + n) % kMappedSlots, float(blocks % 128) / 127.0f);
            (void)effect->getParameter(effect, blocks % kMappedSlots);
            vst2test::EventBlock& events = host.nextEvents();
            events.addMidi(0, 0x90, 60, 100);
            events.addMidi(kFrames / 2, 0x80, 60, 0);
            if (blocks % 8 == 0)
                events.addSysEx(1, patch);
            host.processBlock(kFrames);
        }
    });
    for (int round = 0; round < kRestores; ++round) {
        const std::vector<uint8_t>& state = round % 2 ? second : first;
        EXPECT_EQ(host.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(state.size()),
                                const_cast<uint8_t*>(state.data())),
                  static_cast<VstIntPtr>(state.size()));
        EXPECT_FALSE(Save(host).empty());
    }
    restoring = false;
    audio.join();
    EXPECT_GE(blocks, kRestores);

    // Nothing the audio thread delivered is waiting any more: the next
    // value goes in with the next block.
    effect->setParameter(effect, 7, 1.0f);
    host.processBlock(kFrames);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 7), 1.0f);
    host.suspend();
    host.close();
}

} // namespace
