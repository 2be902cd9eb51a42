// Changes to one parameter from every source the model takes them from, in
// the order they reach it: a value the host sets through a slot, the host's
// parameter message, the host's patch for the part's edit buffer, an edit on
// the synthesizer's panel, a loaded state, an edit in the plug-in's editor. Whichever decodes the messages
// waiting (the idle step, a save, a load), the parameter, what the host
// reads, the saved state and the synthesizer end on the change that reached
// the model last. Interleavings with other threads are forced at the model
// gate's seam points, a producer of the incoming ring stopped inside its
// write among them.
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "plugin/editor/KModelEdit.h"

#include "platform/system/HostClock.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/tests/GateSeam.h"
#include "plugin/remote/tests/ListedDeviceRegistry.h"
#include "sim/talvo/SysExEngine.h"
#include "sim/talvo/SysExFormat.h"
#include "sim/talvo/VendorProtocol.h"

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Point = CModelGate::Point;

// The first part's Filter 1/Cutoff: page A (0) number 40, byte 49 of a
// single dump, byte 40 of the synthesizer's patch record. The first idle
// step after a load recalls the multi dump and this part's patch.
constexpr int kPart = 0;
constexpr int kCutoffPage = 0;
constexpr int kCutoffNumber = 40;
constexpr size_t kCutoffDumpByte = 49;
constexpr size_t kCutoffRecordByte = 40;
constexpr unsigned long kLocation = 0x14100000;
constexpr uint64_t kTickNs = 10 * platform::clock::kNsPerMs;

enum class Source { kHostValue, kHostMessage, kHostPatch, kPanelEdit, kLoadedState, kEditorEdit };
enum class Path { kIdleStep, kSave, kLoad };
constexpr Source kSources[] = {Source::kHostValue, Source::kHostMessage, Source::kHostPatch, Source::kPanelEdit,
                               Source::kLoadedState, Source::kEditorEdit};

const char* Name(Source source)
{
    switch (source) {
    case Source::kHostValue: return "a host value through a slot";
    case Source::kHostMessage: return "the host's parameter message";
    case Source::kHostPatch: return "the host's patch for the edit buffer";
    case Source::kPanelEdit: return "a panel edit on the synthesizer";
    case Source::kLoadedState: return "a loaded state";
    case Source::kEditorEdit: return "an edit in the editor";
    }
    return "";
}

const char* Name(Path path)
{
    switch (path) {
    case Path::kIdleStep: return "the idle step";
    case Path::kSave: return "a save";
    case Path::kLoad: return "a load of a state without the part";
    }
    return "";
}

Bytes CutoffMessage(int value)
{
    return sim::sysex::ParameterMessage(kCutoffPage, kPart, kCutoffNumber, static_cast<uint8_t>(value));
}

Bytes HostPatch(int value)
{
    Bytes dump = EditBufferDump(kPart);
    dump[kCutoffDumpByte] = static_cast<unsigned char>(value);
    CMidiMessage::recalcChecksum(dump.data(), dump.size());
    return dump;
}

Bytes Blob(const CMidiMemoryQueue& queue)
{
    Bytes blob(queue.getBlobSize());
    queue.writeBlob(blob.data(), blob.size());
    return blob;
}

// The part's cutoff in a state (-1 when it does not carry the part).
int CutoffIn(const Bytes& state)
{
    CMidiMemoryQueue items;
    if (!items.readBlob(state.data(), state.size()))
        return -1;
    for (int n = 0; n < items.size(); ++n)
        if (items.getItemSize(n) == unsigned(kLongDumpLength) && items.getItem(n)[8] == kPart)
            return items.getItem(n)[kCutoffDumpByte];
    return -1;
}

// The state with the part's cutoff set to `value`; without the part's
// patch for a negative value.
Bytes WithCutoff(const Bytes& state, int value)
{
    CMidiMemoryQueue items;
    EXPECT_TRUE(items.readBlob(state.data(), state.size()));
    CMidiMemoryQueue changed;
    for (int n = 0; n < items.size(); ++n) {
        Bytes item(items.getItem(n), items.getItem(n) + items.getItemSize(n));
        if (item.size() == unsigned(kLongDumpLength) && item[8] == kPart) {
            if (value < 0)
                continue;
            item[kCutoffDumpByte] = static_cast<unsigned char>(value);
            CMidiMessage::recalcChecksum(item.data(), item.size());
        }
        changed.SendMidiEvent(item.data(), item.size(), 0, 2);
    }
    return Blob(changed);
}

// The host as the plug-in object makes it for the model: every value
// reported to it comes straight back as its value for the slot.
class EchoingHost : public CNotificationListener {
public:
    explicit EchoingHost(CRemoteDevice& device) : mDevice(device) {}
    void CatchAutomationValue(CVSTAutomationObject*, int slot, float value) override
    {
        if (const std::function<void()> before = std::exchange(beforeNextEcho, nullptr))
            before();
        mDevice.setAutomationValue(slot, value);
    }
    // Runs once, before the next echo.
    std::function<void()> beforeNextEcho;

private:
    CRemoteDevice& mDevice;
};

class ArrivalOrder : public RemoteDeviceTest {
protected:
    // A state of the model as it starts, and the same without the part.
    void SetUp() override
    {
        auto device = make(kZnRow);
        device->setUseParameterMapping(true);
        device->init();
        device->idle();
        mState = save(*device);
        mOtherParts = WithCutoff(mState, -1);
        ASSERT_GE(CutoffIn(mState), 0);
        ASSERT_EQ(-1, CutoffIn(mOtherParts));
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
    void start(bool synthesizer)
    {
        mLink = std::make_shared<DeviceObjectRecord>();
        mEngine.reset();
        mDevice = make(kZnRow);
        mDevice->setUseParameterMapping(true);
        mDevice->setDeviceManager(&mRegistry);
        mDevice->init();
        mHost = std::make_unique<EchoingHost>(*mDevice);
        mDevice->automation().addListener(mHost.get());
        if (synthesizer) {
            mEngine = std::make_shared<sim::SysExEngine>(std::make_shared<sim::VendorProtocol>());
            ASSERT_TRUE(mEngine->WithMemory([](sim::PatchMemory& memory) {
                return memory.RouteParameter(kCutoffPage, kCutoffNumber, kCutoffRecordByte);
            }));
            mLink->synthesizer = [engine = mEngine](const Bytes& message) { return engine->Receive(message); };
            mRegistry.Remove(kLocation);
            mRegistry.Add(kZnRow, "Studio", "SN0001", kLocation, mDevice->getVersionString().c_str());
            mLink->connectedLocation = kLocation;
        }
        mDevice->idle();
        ASSERT_EQ(synthesizer, mDevice->isHardwareConnected());
        finishRecall();
        mDevice->updateUI();
        mCutoff = mDevice->getParameterInstance("Filter 1/Cutoff", kPart);
        ASSERT_NE(nullptr, mCutoff);
        mSlot = mCutoff->getAutomationIndex();
        ASSERT_GE(mSlot, 0) << "the cutoff has a slot";
    }

    // The idle steps until the chunk queue went to the synthesizer.
    void finishRecall()
    {
        for (int tick = 0; tick < 100 && mDevice->initDumpQueue().size() > 0; ++tick) {
            platform::clock::Advance(kTickNs);
            mDevice->idle();
        }
        ASSERT_EQ(0, mDevice->initDumpQueue().size());
    }

    void load(const Bytes& state) { EXPECT_EQ(long(state.size()), mDevice->setChunk(state.data(), long(state.size()))); }

    void change(Source source, int value)
    {
        switch (source) {
        case Source::kHostValue:
            mDevice->setAutomationValue(mSlot, mCutoff->valueToNormalized(value));
            break;
        case Source::kHostMessage: {
            const Bytes message = CutoffMessage(value);
            mDevice->fromHostQueue()->SendMidiEvent(message.data(), message.size(), 0, 2);
            break;
        }
        case Source::kHostPatch: {
            const Bytes patch = HostPatch(value);
            mDevice->fromHostQueue()->SendMidiEvent(patch.data(), patch.size(), 0, 2);
            break;
        }
        case Source::kPanelEdit:
            if (mEngine) {
                panelEdit(value);
            } else {
                const Bytes message = CutoffMessage(value);
                mDevice->fromDeviceQueue()->SendMidiEvent(message.data(), message.size(), 0, 0);
            }
            break;
        case Source::kLoadedState:
            load(WithCutoff(mState, value));
            break;
        case Source::kEditorEdit: {
            // As a control's row writes its value (a control bound to a
            // slot goes through the host's echo, a host value).
            const KModelEdit edit(mDevice.get());
            mCutoff->setValue(value, true);
            break;
        }
        }
    }

    void panelEdit(int value)
    {
        EXPECT_TRUE(mEngine->PanelEdit(kCutoffPage, kPart, kCutoffNumber, static_cast<uint8_t>(value)));
        const Bytes message = CutoffMessage(value);
        mDevice->fromDeviceQueue()->SendMidiEvent(message.data(), message.size(), 0, 0);
    }

    void decode(Path path)
    {
        switch (path) {
        case Path::kIdleStep:
            platform::clock::Advance(kTickNs);
            mDevice->idle();
            mDevice->updateUI();
            break;
        case Path::kSave:
            save(*mDevice);
            break;
        case Path::kLoad:
            load(mOtherParts);
            break;
        }
    }

    int synthesizerCutoff()
    {
        const auto record = mEngine->WithMemory(
            [](sim::PatchMemory& memory) { return memory.Read(sim::PatchMemory::kEditBuffers, kPart); });
        return record ? int((*record)[kCutoffRecordByte]) : -1;
    }

    // The parameter, what the host reads, the saved state and the
    // synthesizer (once the recall went to it) hold `value`.
    void expectEverywhere(int value)
    {
        EXPECT_EQ(value, mCutoff->getValue()) << "the parameter";
        EXPECT_FLOAT_EQ(mCutoff->valueToNormalized(value), mDevice->getAutomationValue(mSlot)) << "what the host reads";
        EXPECT_EQ(value, CutoffIn(save(*mDevice))) << "the saved state";
        if (!mEngine)
            return;
        finishRecall();
        mDevice->updateUI();
        EXPECT_EQ(value, synthesizerCutoff()) << "the synthesizer";
        EXPECT_EQ(value, mCutoff->getValue()) << "the parameter, after the recall";
    }

    platform::clock::ScopedVirtual mClock {1'000'000'000ull, true};
    ListedDeviceRegistry mRegistry;
    std::shared_ptr<sim::SysExEngine> mEngine;
    std::unique_ptr<EchoingHost> mHost; // outlives the model it listens to
    std::unique_ptr<CRemoteDevice> mDevice;
    CParameterInstance* mCutoff = nullptr;
    int mSlot = -1;
    Bytes mState;
    Bytes mOtherParts;
};

// Each source followed by each other, each pair decoded by each path, with
// and without the synthesizer: everything ends on the second change (before,
// a message decoded after a newer host value put its older value back, with
// the synthesizer connected the recall sent a loaded patch without the
// host's MIDI or the panel edit that came after the load, and a load that
// did not carry the part dropped the recall of the one before). One model
// for each setting, every case with values of its own.
TEST_F(ArrivalOrder, TheChangeThatArrivedLastWinsEverywhere)
{
    for (const bool synthesizer : {false, true}) {
        start(synthesizer);
        if (HasFatalFailure())
            return;
        int value = 1;
        for (const Path path : {Path::kIdleStep, Path::kSave, Path::kLoad})
            for (const Source first : kSources)
                for (const Source second : kSources) {
                    if (first == second)
                        continue;
                    SCOPED_TRACE(std::string(Name(first)) + ", then " + Name(second) + ", decoded by " +
                                 Name(path) + (synthesizer ? ", the synthesizer connected" : ", no synthesizer"));
                    change(first, value);
                    change(second, value + 1);
                    decode(path);
                    expectEverywhere(value + 1);
                    value = value + 3 > 127 ? 1 : value + 2; // fresh values, within the range
                }
    }
}

// The host loads while the thread that delivers the synthesizer's MIDI is
// stopped inside its write of a panel edit into the incoming ring: the
// load returns with its state in the parameters, and the panel edit, older
// than the load, leaves them so when it is decoded, as it does a value the
// host set after the load (before, the load waited in the ring behind the
// panel edit: it returned with none of its state, which then landed at the
// next idle step over the host's later value).
TEST_F(ArrivalOrder, ALoadDoesNotWaitForAMessageAnotherThreadIsWriting)
{
    start(false);
    const Bytes state = WithCutoff(mState, 90);
    CParameterInstance* resonance = mDevice->getParameterInstance("Filter 1/Resonance", kPart);
    ASSERT_NE(nullptr, resonance);
    const int loadedResonance = resonance->getValue();
    resonance->setValue(loadedResonance == 10 ? 11 : 10, false);

    GateSeam seam(mDevice->modelGate());
    seam.stopAt(Point::kIncomingReserved);
    const Bytes edit = CutoffMessage(30);
    std::thread delivering([&] { mDevice->fromDeviceQueue()->SendMidiEvent(edit.data(), edit.size(), 0, 0); });
    seam.waitFor(Point::kIncomingReserved);
    std::atomic<bool> loaded {false};
    std::thread host([&] {
        load(state);
        loaded = true;
    });
    host.join();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(90, mCutoff->getValue()) << "the state is in the parameters when the load returns";
    EXPECT_EQ(loadedResonance, resonance->getValue());
    EXPECT_FLOAT_EQ(mCutoff->valueToNormalized(90), mDevice->getAutomationValue(mSlot));

    mDevice->setAutomationValue(mSlot, mCutoff->valueToNormalized(100));
    seam.release(Point::kIncomingReserved);
    delivering.join();
    decode(Path::kIdleStep);
    EXPECT_EQ(100, mCutoff->getValue()) << "the host's value after the load stays";
    EXPECT_EQ(loadedResonance, resonance->getValue()) << "as loaded";
    EXPECT_EQ(100, CutoffIn(save(*mDevice)));
}

// The host's value waits for the gate (another thread inside) or is inside
// it, not yet set, when a panel edit for the same parameter arrives: the
// synthesizer is sent the host's value after its own edit, so the model ends
// on it too (before, the panel edit decoded later put its value back).
TEST_F(ArrivalOrder, AHostValueIsNewerThanWhatArrivedBeforeItWasSet)
{
    struct Case {
        const char* what;
        bool insideTheGate; // else it waits for another thread's hold
    };
    for (const Case& c : {Case {"inside the gate", true}, Case {"waiting for another thread's hold", false}}) {
        SCOPED_TRACE(c.what);
        start(true);
        if (HasFatalFailure())
            return;
        {
            GateSeam seam(mDevice->modelGate());
            const Point point = c.insideTheGate ? Point::kHostValueInside : Point::kIdleStep;
            seam.stopAt(point);
            std::thread holder;
            if (!c.insideTheGate) {
                holder = std::thread([&] { mDevice->idle(); });
                seam.waitFor(point);
            }
            std::thread audio([&] { mDevice->setAutomationValue(mSlot, mCutoff->valueToNormalized(90)); });
            if (c.insideTheGate)
                seam.waitFor(point);
            else
                audio.join();
            panelEdit(30);
            seam.release(point);
            if (audio.joinable())
                audio.join();
            if (holder.joinable())
                holder.join();
        }
        EXPECT_EQ(90, synthesizerCutoff()) << "sent after the panel edit";
        decode(Path::kIdleStep);
        expectEverywhere(90);
    }
}

// The host sets the value the parameter already has while a panel edit
// waits to be decoded: the host's value is the newer, and the synthesizer,
// which holds the panel edit's, is sent it again (before, the panel edit
// was decoded over it). The echo of a value reported to the host is no
// newer change: a panel edit that arrived before it came back still wins.
TEST_F(ArrivalOrder, AValueTheHostSetsIsNewerThanAWaitingMessageItsEchoIsNot)
{
    struct Case {
        const char* what;
        bool echo;
        int expected;
    };
    for (const Case& c : {Case {"the host's value", false, 40}, Case {"the echo of a report", true, 31}}) {
        SCOPED_TRACE(c.what);
        start(true);
        if (HasFatalFailure())
            return;
        change(Source::kHostValue, 40);
        decode(Path::kIdleStep);
        panelEdit(30);
        if (c.echo) {
            // Decoded and reported; a second edit arrives before the echo.
            mHost->beforeNextEcho = [&] { panelEdit(31); };
            decode(Path::kIdleStep);
            EXPECT_EQ(nullptr, mHost->beforeNextEcho) << "the panel edit was reported";
        } else {
            change(Source::kHostValue, 40);
        }
        decode(Path::kIdleStep);
        expectEverywhere(c.expected);
    }
}

} // namespace
