// The wrapper on the real core: the component state restored and saved on
// the host's main thread while its audio thread processes blocks with
// parameter changes, notes and patches. The restored states carry automation
// blocks (as a mapping host saves them), so each restore empties and fills
// the slots the audio thread automates. A stress for the sanitizers
// (ThreadSanitizer runs it too), bounded in rounds; the forced interleavings
// are the remote model's own tests.
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/VSTPlugIn.h"
#include "wrappers/vst3/VST3Wrapper.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3wrapper::test;

namespace {

constexpr int32 kFrames = 128;
constexpr int kRestores = 4;
constexpr int kMaxBlocks = 3000;
constexpr int kAutomatedSlots = 8;
constexpr int kLockedPart = 0;

using Bytes = std::vector<uint8>;

void PutBig32(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8(value >> shift));
}

uint32_t GetBig32(const uint8* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// An automation block: slot n holds the path's instance of part n.
Bytes AutomationBlock(const std::string& path)
{
    Bytes block {0xFF, 0xE9, 0x7D, 0x73, 0xBA, 0xF4, 0x4F, 0x44, 0x27, 0x88, 0x98, 0xE8, 0x79, 0x55, 0xFA, 0x9E, 0x5B};
    PutBig32(block, kAutomatedSlots);
    for (int slot = 0; slot < kAutomatedSlots; ++slot) {
        PutBig32(block, uint32_t(slot));
        PutBig32(block, uint32_t(slot));
        block.insert(block.end(), path.begin(), path.end());
        block.push_back(0);
    }
    return block;
}

// The core's state ("MIDI", the byte count, items of a length and bytes)
// with its first item, the automation block, replaced.
Bytes WithAutomationBlock(const Bytes& state, const Bytes& block)
{
    if (state.size() < 12 || state[0] != 'M')
        return {};
    const uint32_t first = GetBig32(state.data() + 8);
    Bytes items;
    PutBig32(items, uint32_t(block.size()));
    items.insert(items.end(), block.begin(), block.end());
    items.insert(items.end(), state.begin() + 12 + first, state.end());
    Bytes out(state.begin(), state.begin() + 4);
    PutBig32(out, uint32_t(items.size()));
    out.insert(out.end(), items.begin(), items.end());
    return out;
}

// A patch for the edit buffer of a part (the synthesizer's single dump).
Bytes EditBufferPatch(int part)
{
    Bytes dump(524, 0);
    const uint8 header[] = {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x10, 0x00};
    std::copy(std::begin(header), std::end(header), dump.begin());
    dump[8] = uint8(part);
    dump.back() = 0xF7;
    return dump;
}

class Vst3RestoreWhilePlaying : public WrapperFixture {
protected:
    Vst3RestoreWhilePlaying() : WrapperFixture(wrappers::test::CoreKind::Real) {}
};

TEST_F(Vst3RestoreWhilePlaying, StatesRestoredBesideParameterChangesNotesAndPatches)
{
    auto instance = initialized();
    ASSERT_EQ(instance->setup(kRealtime, kFrames), kResultOk);
    ASSERT_EQ(instance->activate(true), kResultOk);
    instance->shapeBuses(kFrames);

    vst3test::MemoryStream saved;
    ASSERT_EQ(instance->saveState(saved), kResultOk);
    const Bytes states[] = {WithAutomationBlock(saved.bytes(), AutomationBlock("Filter 1/Cutoff")),
                            WithAutomationBlock(saved.bytes(), AutomationBlock("Filter 1/Resonance"))};
    for (const Bytes& state : states)
        ASSERT_FALSE(state.empty());
    vst3test::MemoryStream opening(states[0]);
    ASSERT_EQ(instance->loadState(opening), kResultOk);
    CVSTPlugIn* core = static_cast<VST3Wrapper*>(instance->component())->getCore();
    ASSERT_TRUE(core->getRemoteDevice()->automation().getUseParameterMapping()) << "the automation block was taken";

    std::atomic<bool> restoring {true};
    int blocks = 0;
    std::thread audio([&] {
        vst3test::ParameterChanges changes;
        vst3test::EventList events;
        for (; blocks < kMaxBlocks && (restoring.load() || blocks < kRestores); ++blocks) {
            changes.clear();
            events.clear();
            for (int slot = 0; slot < kAutomatedSlots; ++slot)
                changes.add(ParamID(slot), 0, double((blocks + slot) % 128) / 127.0);
            events.noteOn(0, 60, 0.8f, 0).noteOff(0, 60, 0.0f, kFrames / 2);
            if (blocks % 8 == 0)
                events.sysEx(EditBufferPatch(kLockedPart), 1);
            instance->process(kFrames, &changes, &events);
        }
    });
    for (int round = 0; round < kRestores; ++round) {
        vst3test::MemoryStream state(states[round % 2]);
        EXPECT_EQ(instance->loadState(state), kResultOk);
        vst3test::MemoryStream again;
        EXPECT_EQ(instance->saveState(again), kResultOk);
        EXPECT_FALSE(again.bytes().empty());
    }
    restoring = false;
    audio.join();
    EXPECT_GE(blocks, kRestores);

    // Nothing the audio thread delivered waits any more: the next change
    // goes in with the next block.
    vst3test::ParameterChanges last;
    last.add(ParamID(1), 0, 1.0);
    instance->process(kFrames, &last);
    EXPECT_DOUBLE_EQ(instance->controller()->getParamNormalized(1), 1.0);
    ASSERT_EQ(instance->activate(false), kResultOk);
}

} // namespace
