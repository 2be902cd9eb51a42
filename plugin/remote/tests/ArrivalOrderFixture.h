#pragma once
// The sixteen-part model with a host that takes back every value reported to
// it, with or without the simulated synthesizer, and the doors a change to a
// parameter of the first part comes through: a value the host sets through a
// slot, the host's parameter message, the host's patch for the part's edit
// buffer, an edit on the synthesizer's panel, a loaded state, an edit in the
// plug-in's editor, and the first soft knob (its destination the part's
// cutoff) set by the host through its slot, by the host's soft knob message
// and on the synthesizer's panel. Whichever decodes the messages waiting (the
// idle step, a save, a load) is a step of its own. `mismatch` tells where the
// parameter, what the host reads, a saved state and the synthesizer do not
// hold a value.
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "plugin/editor/KModelEdit.h"

#include "platform/system/HostClock.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/tests/ListedDeviceRegistry.h"
#include "sim/midi/UsbMidi.h"
#include "plugin/repository/testing/SeedBankCaches.h"
#include "sim/talvo/PatchRecord.h"
#include "sim/talvo/SysExEngine.h"
#include "sim/talvo/SysExFormat.h"
#include "sim/talvo/VendorProtocol.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace arrivalorder {

using Bytes = std::vector<unsigned char>;

// The first part; the first idle step after a load recalls the multi dump
// and this part's patch.
constexpr int kPart = 0;
constexpr unsigned long kLocation = 0x14100000;
constexpr const char* kSerial = "SN0001";
constexpr uint64_t kTickNs = 10 * platform::clock::kNsPerMs;
// The controller filter's tick (1/60 s), rounded up.
constexpr uint64_t kFilterTickNs = 17 * platform::clock::kNsPerMs;

// A page-A parameter of the part: its path, number, byte of a single dump
// and byte of the synthesizer's patch record.
struct PageParameter {
    const char* path;
    int number;
    size_t dumpByte;
    size_t recordByte;
};
constexpr PageParameter kCutoff {"Filter 1/Cutoff", 40, 49, 40};
constexpr PageParameter kResonance {"Filter 1/Resonance", 42, 51, 42};
constexpr PageParameter kParameters[] = {kCutoff, kResonance};
// The synthesizer's soft knob 1 (page E, number 60, for the whole device);
// the model's first soft knob follows "Soft Knobs/Destination 1", whose
// entry 1 is Filter 1/Cutoff.
constexpr int kSoftknobPage = 4;
constexpr int kSoftknobNumber = 60;
constexpr int kCutoffDestination = 1;

enum class Source {
    kHostValue,
    kHostMessage,
    kHostPatch,
    kPanelEdit,
    kLoadedState,
    kEditorEdit,
    kHostSoftknob,
    kHostSoftknobMessage,
    kPanelSoftknob,
};
enum class Path { kIdleStep, kSave, kLoad };

inline const char* Name(Source source)
{
    switch (source) {
    case Source::kHostValue: return "a host value through a slot";
    case Source::kHostMessage: return "the host's parameter message";
    case Source::kHostPatch: return "the host's patch for the edit buffer";
    case Source::kPanelEdit: return "a panel edit on the synthesizer";
    case Source::kLoadedState: return "a loaded state";
    case Source::kEditorEdit: return "an edit in the editor";
    case Source::kHostSoftknob: return "the host's soft knob through its slot";
    case Source::kHostSoftknobMessage: return "the host's soft knob message";
    case Source::kPanelSoftknob: return "the soft knob on the synthesizer's panel";
    }
    return "";
}

// Whether a change from the source sets the parameter: a soft knob sets its
// destination, the cutoff, only.
inline bool Sets(Source source, const PageParameter& parameter)
{
    const bool softknob = source == Source::kHostSoftknob || source == Source::kHostSoftknobMessage ||
                          source == Source::kPanelSoftknob;
    return !softknob || parameter.number == kCutoff.number;
}

inline const char* Name(Path path)
{
    switch (path) {
    case Path::kIdleStep: return "the idle step";
    case Path::kSave: return "a save";
    case Path::kLoad: return "a load of a state without the part";
    }
    return "";
}

inline Bytes ParameterMessage(const PageParameter& parameter, int value)
{
    return sim::sysex::ParameterMessage(0, kPart, parameter.number, static_cast<uint8_t>(value));
}

// A program change of the part as the synthesizer's panel and a host send
// it: bank select (MSB 0, LSB bank - 1), then the program.
inline std::vector<Bytes> ProgramChange(int bank, int program)
{
    return {{uint8_t(0xB0 | kPart), 0, 0},
            {uint8_t(0xB0 | kPart), 32, uint8_t(bank - 1)},
            {uint8_t(0xC0 | kPart), uint8_t(program)}};
}

inline Bytes SoftknobMessage(int value)
{
    return sim::sysex::ParameterMessage(kSoftknobPage, 0, kSoftknobNumber, static_cast<uint8_t>(value));
}

inline Bytes Blob(const CMidiMemoryQueue& queue)
{
    Bytes blob(queue.getBlobSize());
    queue.writeBlob(blob.data(), blob.size());
    return blob;
}

// The part's value of the parameter in a state (-1 when it does not carry
// the part).
inline int ValueIn(const Bytes& state, const PageParameter& parameter)
{
    CMidiMemoryQueue items;
    if (!items.readBlob(state.data(), state.size()))
        return -1;
    for (int n = 0; n < items.size(); ++n)
        if (items.getItemSize(n) == unsigned(kLongDumpLength) && items.getItem(n)[8] == kPart)
            return items.getItem(n)[parameter.dumpByte];
    return -1;
}

// The state with the part's values set; without the part's patch for an
// empty map.
inline Bytes WithValues(const Bytes& state, const std::map<const PageParameter*, int>& values)
{
    CMidiMemoryQueue items;
    EXPECT_TRUE(items.readBlob(state.data(), state.size()));
    CMidiMemoryQueue changed;
    for (int n = 0; n < items.size(); ++n) {
        Bytes item(items.getItem(n), items.getItem(n) + items.getItemSize(n));
        if (item.size() == unsigned(kLongDumpLength) && item[8] == kPart) {
            if (values.empty())
                continue;
            for (const auto& [parameter, value] : values)
                item[parameter->dumpByte] = static_cast<unsigned char>(value);
            CMidiMessage::recalcChecksum(item.data(), item.size());
        }
        changed.SendMidiEvent(item.data(), item.size(), 0, 2);
    }
    return Blob(changed);
}

// The part's modulation wheel, a remote-state controller a state carries
// as a controller message: its message, its value in a state (-1 when the
// state carries none), and the state with its value set (or, for a
// negative value, without any controller message).
constexpr unsigned char kModwheel = 1;
inline Bytes ModwheelMessage(int value)
{
    return {static_cast<unsigned char>(0xB0 | kPart), kModwheel, static_cast<unsigned char>(value)};
}
inline bool IsController(const unsigned char* bytes, unsigned long length)
{
    return length == 3 && (bytes[0] & 0xF0) == 0xB0;
}
inline int ModwheelIn(const Bytes& state)
{
    CMidiMemoryQueue items;
    if (!items.readBlob(state.data(), state.size()))
        return -1;
    for (int n = 0; n < items.size(); ++n)
        if (IsController(items.getItem(n), items.getItemSize(n)) && items.getItem(n)[0] == (0xB0 | kPart) &&
            items.getItem(n)[1] == kModwheel)
            return items.getItem(n)[2];
    return -1;
}
inline Bytes WithModwheel(const Bytes& state, int value)
{
    CMidiMemoryQueue items;
    EXPECT_TRUE(items.readBlob(state.data(), state.size()));
    CMidiMemoryQueue changed;
    for (int n = 0; n < items.size(); ++n) {
        Bytes item(items.getItem(n), items.getItem(n) + items.getItemSize(n));
        if (IsController(item.data(), item.size())) {
            if (value < 0)
                continue;
            if (item == ModwheelMessage(item[2]))
                item[2] = static_cast<unsigned char>(value);
        }
        changed.SendMidiEvent(item.data(), item.size(), 0, 2);
    }
    return Blob(changed);
}

// The host as the plug-in object makes it for the model: every value
// reported to it comes straight back as its value for the slot (a VST 2
// plug-in's own `setParameterAutomated`, an Audio Unit host's synchronous
// echo). It keeps what it was told last of each slot, for the copies a VST
// 3 host and the RTAS control hand back later.
class EchoingHost : public CNotificationListener {
public:
    explicit EchoingHost(CRemoteDevice& device) : mDevice(device) {}
    void CatchAutomationValue(CVSTAutomationObject*, int slot, float value) override
    {
        told[slot] = value;
        if (const std::function<void()> before = std::exchange(beforeNextEcho, nullptr))
            before();
        mDevice.setAutomationValue(slot, value);
    }
    // Runs once, before the next echo.
    std::function<void()> beforeNextEcho;
    std::map<int, float> told;

private:
    CRemoteDevice& mDevice;
};

// The device link's MIDI driver for the controller filter's packets: each
// message they carry goes to the synthesizer the link stands for.
class FilterPacketsToSynthesizer final : public CControllerFilter::Writer {
public:
    explicit FilterPacketsToSynthesizer(DeviceObjectRecord& link) : mLink(link) {}
    bool writePackets(unsigned char* bytes, unsigned long count) override
    {
        std::vector<sim::UsbMidiDecoder::Message> messages;
        for (unsigned long at = 0; at + 4 <= count; at += 4)
            mDecoder.Feed({bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]}, messages);
        for (const sim::UsbMidiDecoder::Message& message : messages) {
            mLink.midi.emplace_back(message.bytes.begin(), message.bytes.end());
            if (mLink.synthesizer)
                mLink.synthesizer(mLink.midi.back());
        }
        return true;
    }

private:
    DeviceObjectRecord& mLink;
    sim::UsbMidiDecoder mDecoder;
};

class Fixture : public RemoteDeviceTest {
protected:
    // A state of the model as it starts (the first soft knob on the cutoff),
    // and the same without the part.
    void SetUp() override
    {
        auto device = make(kZnRow);
        device->setUseParameterMapping(true);
        device->init();
        aimSoftknob(*device);
        device->idle();
        mState = save(*device);
        mOtherParts = WithValues(mState, {});
        ASSERT_GE(ValueIn(mState, kCutoff), 0);
        ASSERT_EQ(-1, ValueIn(mOtherParts, kCutoff));
    }

    static void aimSoftknob(CRemoteDevice& device)
    {
        device.getParameterInstance("Soft Knobs/Destination 1", kPart)->setValue(kCutoffDestination, false);
    }

    static Bytes save(CRemoteDevice& device)
    {
        void* data = nullptr;
        const long size = device.getChunk(&data);
        return Bytes(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
    }

    // The sixteen-part model, the host echoing its reports; with
    // `synthesizer` the simulated synthesizer connected, the starting state
    // recalled to it.
    // The synthesizer's banks 1 and 2 hold patches whose cutoff and
    // resonance are these (the rest as the part's starting patch).
    static constexpr int kFilledBanks = 2;
    static int BankValue(int bank, int program, const PageParameter& parameter)
    {
        return parameter.number == kCutoff.number ? (bank * 37 + program * 11 + 5) % 128
                                                  : (bank * 53 + program * 7 + 9) % 128;
    }

    // With `cachedBanks`, the synthesizer's banks 1 and 2 hold the patches
    // above, and the repository's caches of its first `cachedBanks` banks
    // are seeded (the synthesizer has that many RAM banks): a program
    // change to a cached bank is answered from the cache, to another by the
    // synthesizer.
    void start(bool synthesizer, int cachedBanks = 0)
    {
        mLink = std::make_shared<DeviceObjectRecord>();
        mEngine.reset();
        mWire.reset();
        mDevice = make(kZnRow);
        mDevice->setUseParameterMapping(true);
        mDevice->setDeviceManager(&mRegistry);
        mDevice->init();
        aimSoftknob(*mDevice);
        mHost = std::make_unique<EchoingHost>(*mDevice);
        mDevice->automation().addListener(mHost.get());
        mFilterPackets = std::make_unique<FilterPacketsToSynthesizer>(*mLink);
        mDevice->setFilterWriter(mFilterPackets.get());
        if (synthesizer) {
            mEngine = std::make_shared<sim::SysExEngine>(std::make_shared<sim::VendorProtocol>());
            for (const PageParameter& parameter : kParameters)
                ASSERT_TRUE(mEngine->WithMemory([&](sim::PatchMemory& memory) {
                    return memory.RouteParameter(0, parameter.number, parameter.recordByte);
                }));
            mWire = std::make_shared<Wire>();
            // What the synthesizer answers goes through its wire (held there
            // while the wire holds).
            mLink->synthesizer = [engine = mEngine, wire = mWire](const Bytes& message) {
                std::vector<Bytes> answers = engine->Receive(message);
                if (!wire->holding)
                    return answers;
                wire->held.insert(wire->held.end(), answers.begin(), answers.end());
                return std::vector<Bytes> {};
            };
            if (cachedBanks > 0)
                fillBanks(cachedBanks);
            if (HasFatalFailure())
                return;
            mRegistry.Remove(kLocation);
            // No banks, or banks whose caches hold them: the initial
            // synchronisation (during which the controller filter passes
            // everything) ends at once.
            TalvoDeviceInstanceInfo& record =
                mRegistry.Add(kZnRow, "Studio", kSerial, kLocation, mDevice->getVersionString().c_str());
            record.mNumRAMBanks = cachedBanks;
            record.mNumROMBanks = 0;
            mLink->connectedLocation = kLocation;
        }
        mDevice->idle();
        ASSERT_EQ(synthesizer, mDevice->isHardwareConnected());
        finishRecall();
        for (int tick = 0; synthesizer && tick < 100 && mDevice->isInitialSyncActive(); ++tick)
            decode(Path::kIdleStep);
        ASSERT_FALSE(synthesizer && mDevice->isInitialSyncActive()) << "the initial synchronisation ended";
        mDevice->updateUI();
        mCutoff = instance(kCutoff);
        ASSERT_NE(nullptr, mCutoff);
        ASSERT_GE(mCutoff->getAutomationIndex(), 0) << "the cutoff has a slot";
        mSoftknob = mDevice->getParameterInstance("Softknobs/Softknob 1", kPart);
        ASSERT_NE(nullptr, mSoftknob);
        ASSERT_GE(mSoftknob->getAutomationIndex(), 0) << "the soft knob has a slot";
    }

    // Banks 1 and 2 of the synthesizer with the patches of BankValue, the
    // caches of the first `cachedBanks` seeded.
    void fillBanks(int cachedBanks)
    {
        unsigned char base[kLongDumpLength];
        ASSERT_TRUE(mDevice->getSingleDump(kPart, base));
        ASSERT_TRUE(mEngine->WithMemory([&](sim::PatchMemory& memory) {
            for (int bank = 1; bank <= kFilledBanks; ++bank)
                for (int program = 0; program < sim::kPrograms; ++program) {
                    Bytes dump(std::begin(base), std::end(base));
                    for (const PageParameter& parameter : kParameters)
                        dump[parameter.dumpByte] = static_cast<unsigned char>(BankValue(bank, program, parameter));
                    sim::PatchRecord record = sim::sysex::RecordFromDump(dump, sim::PatchRecord {});
                    sim::SetPatchName(record, "B" + std::to_string(bank) + " P" + std::to_string(program));
                    if (!memory.Write(bank, program, record))
                        return false;
                }
            return true;
        }));
        ASSERT_TRUE(repositorytest::SeedBankCaches(kSerial, cachedBanks, *mEngine));
    }

    CParameterInstance* instance(const PageParameter& parameter) const
    {
        return mDevice->getParameterInstance(parameter.path, kPart);
    }

    // The idle steps until the chunk queue went to the synthesizer, then
    // the link's MIDI service until what waits in the controller filter went
    // too (it sends a slot at most once a tick).
    void finishRecall()
    {
        for (int tick = 0; tick < 100 && mDevice->initDumpQueue().size() > 0; ++tick) {
            platform::clock::Advance(kTickNs);
            mDevice->idle();
        }
        ASSERT_EQ(0, mDevice->initDumpQueue().size());
        for (int tick = 0; tick < 3; ++tick) {
            platform::clock::Advance(kFilterTickNs);
            mDevice->ProcessFilteredEventsQueue(CControllerFilter::kPacketBufferBytes);
        }
    }

    void load(const Bytes& state) { EXPECT_EQ(long(state.size()), mDevice->setChunk(state.data(), long(state.size()))); }

    void hostValue(CParameterInstance* target, int value)
    {
        mDevice->setAutomationValue(target->getAutomationIndex(), target->valueToNormalized(value));
    }

    void fromHost(const Bytes& message) { mDevice->fromHostQueue()->SendMidiEvent(message.data(), message.size(), 0, 2); }
    // A message from the synthesizer, on its wire: it arrives now, or after
    // what the wire holds when it holds.
    void fromSynthesizer(const Bytes& message)
    {
        if (mWire && mWire->holding) {
            mWire->held.push_back(message);
            return;
        }
        mDevice->fromDeviceQueue()->SendMidiEvent(message.data(), message.size(), 0, 0);
    }
    // The synthesizer's wire holds what it sends (answers and its panel's
    // messages, in their order) from now until `release`: slow, not
    // reordered.
    void holdWire()
    {
        if (mWire)
            mWire->holding = true;
    }
    bool wireHolds() const { return mWire && !mWire->held.empty(); }
    void releaseWire()
    {
        if (!mWire)
            return;
        mWire->holding = false;
        for (const Bytes& message : std::exchange(mWire->held, {}))
            fromSynthesizer(message);
    }

    // A change of `parameter` from `source` (a soft knob changes the cutoff;
    // a loaded state carries `value` for the parameter, the others as they
    // are in the starting state).
    void change(Source source, int value, const PageParameter& parameter = kCutoff)
    {
        switch (source) {
        case Source::kHostValue:
            hostValue(instance(parameter), value);
            break;
        case Source::kHostMessage:
            fromHost(ParameterMessage(parameter, value));
            break;
        case Source::kHostPatch: {
            // The part's patch as the model has it, with the new value.
            unsigned char dump[kLongDumpLength];
            ASSERT_TRUE(mDevice->getSingleDump(kPart, dump));
            Bytes patch = EditBufferDump(kPart);
            std::copy(std::begin(dump) + 9, std::end(dump) - 2, patch.begin() + 9);
            patch[parameter.dumpByte] = static_cast<unsigned char>(value);
            CMidiMessage::recalcChecksum(patch.data(), patch.size());
            fromHost(patch);
            break;
        }
        case Source::kPanelEdit:
            if (mEngine) {
                EXPECT_TRUE(mEngine->PanelEdit(0, kPart, parameter.number, static_cast<uint8_t>(value)));
            }
            fromSynthesizer(ParameterMessage(parameter, value));
            break;
        case Source::kLoadedState:
            load(WithValues(mState, {{&parameter, value}}));
            break;
        case Source::kEditorEdit: {
            // As a control's row writes its value (a control bound to a
            // slot goes through the host's echo, a host value).
            const KModelEdit edit(mDevice.get());
            instance(parameter)->setValue(value, true);
            break;
        }
        case Source::kHostSoftknob:
            hostValue(mSoftknob, value);
            break;
        case Source::kHostSoftknobMessage:
            fromHost(SoftknobMessage(value));
            break;
        case Source::kPanelSoftknob:
            fromSynthesizer(SoftknobMessage(value));
            break;
        }
    }

    void decode(Path path)
    {
        switch (path) {
        case Path::kIdleStep:
            platform::clock::Advance(kTickNs);
            mDevice->idle();
            mDevice->updateUI();
            mDevice->ProcessFilteredEventsQueue(CControllerFilter::kPacketBufferBytes);
            break;
        case Path::kSave:
            save(*mDevice);
            break;
        case Path::kLoad:
            load(mOtherParts);
            break;
        }
    }

    // The part's modulation wheel in the model and on the synthesizer (its
    // controllers are kept with parameter page 2).
    CParameterInstance* modwheel() const { return mDevice->getParameterInstance("Performance/Modwheel", kPart); }
    int synthesizerParameter(int page, int part, int number)
    {
        return mEngine->WithMemory([&](sim::PatchMemory& memory) { return int(memory.Parameter(page, part, number)); });
    }

    int synthesizerValue(const PageParameter& parameter)
    {
        const auto record = mEngine->WithMemory(
            [](sim::PatchMemory& memory) { return memory.Read(sim::PatchMemory::kEditBuffers, kPart); });
        return record ? int((*record)[parameter.recordByte]) : -1;
    }

    // Where the parameter, what the host reads, a saved state and the
    // synthesizer (once the recall went to it) do not hold `value`; empty
    // when they all do.
    std::string mismatch(const PageParameter& parameter, int value) { return mismatches({{&parameter, value}}); }

    // The same for several parameters, with one save and one recall.
    std::string mismatches(const std::vector<std::pair<const PageParameter*, int>>& expected)
    {
        std::vector<std::string> found(expected.size());
        auto check = [&](size_t n, const char* where, int held) {
            if (held != expected[n].second)
                found[n] += std::string(found[n].empty() ? "" : ", ") + where + " holds " + std::to_string(held);
        };
        for (size_t n = 0; n < expected.size(); ++n) {
            CParameterInstance* target = instance(*expected[n].first);
            check(n, "the parameter", target->getValue());
            check(n, "what the host reads",
                  target->normalizedToValue(mDevice->getAutomationValue(target->getAutomationIndex())));
        }
        const Bytes saved = save(*mDevice);
        for (size_t n = 0; n < expected.size(); ++n)
            check(n, "the saved state", ValueIn(saved, *expected[n].first));
        if (mEngine) {
            finishRecall();
            mDevice->updateUI();
            for (size_t n = 0; n < expected.size(); ++n) {
                check(n, "the synthesizer", synthesizerValue(*expected[n].first));
                check(n, "the parameter after the recall", instance(*expected[n].first)->getValue());
            }
        }
        std::string text;
        for (size_t n = 0; n < expected.size(); ++n)
            if (!found[n].empty())
                text += std::string(text.empty() ? "" : "; ") + expected[n].first->path + " should be " +
                        std::to_string(expected[n].second) + ": " + found[n];
        return text;
    }

    void expectEverywhere(int value, const PageParameter& parameter = kCutoff)
    {
        EXPECT_EQ("", mismatch(parameter, value));
    }

    platform::clock::ScopedVirtual mClock {1'000'000'000ull, true};
    ListedDeviceRegistry mRegistry;
    std::shared_ptr<sim::SysExEngine> mEngine;
    struct Wire {
        bool holding = false;
        std::vector<Bytes> held;
    };
    std::shared_ptr<Wire> mWire; // with the synthesizer
    std::unique_ptr<EchoingHost> mHost; // outlives the model it listens to
    std::unique_ptr<FilterPacketsToSynthesizer> mFilterPackets; // outlives the model that writes to it
    std::unique_ptr<CRemoteDevice> mDevice;
    CParameterInstance* mCutoff = nullptr;
    CParameterInstance* mSoftknob = nullptr;
    Bytes mState;
    Bytes mOtherParts;
};

} // namespace arrivalorder
