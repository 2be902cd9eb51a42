// Changes to one parameter from every source the model takes them from, in
// the order they reach it: a value the host sets through a slot, the host's
// parameter message, the host's patch for the part's edit buffer, an edit on
// the synthesizer's panel, a loaded state, an edit in the plug-in's editor,
// and the soft knob set on either side. Whichever decodes the messages
// waiting (the idle step, a save, a load), the parameter, what the host
// reads, the saved state and the synthesizer end on the change that reached
// the model last. Interleavings with other threads are forced at the model
// gate's seam points, a producer of the incoming ring stopped inside its
// write among them.
#include "plugin/remote/tests/ArrivalOrderFixture.h"

#include "plugin/model/tests/GateSeam.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace arrivalorder;
using Point = CModelGate::Point;

constexpr Source kSources[] = {Source::kHostValue,    Source::kHostMessage,  Source::kHostPatch,
                               Source::kPanelEdit,    Source::kLoadedState,  Source::kEditorEdit,
                               Source::kHostSoftknob, Source::kHostSoftknobMessage, Source::kPanelSoftknob};

class ArrivalOrder : public Fixture {
protected:
    void panelEdit(int value) { change(Source::kPanelEdit, value); }
    int slot() const { return mCutoff->getAutomationIndex(); }
};

// Each source followed by each other, each pair decoded by each path, with
// and without the synthesizer: everything ends on the second change (before,
// a message decoded after a newer host value put its older value back, with
// the synthesizer connected the recall sent a loaded patch without the
// host's MIDI or the panel edit that came after the load, and a load that
// did not carry the part dropped the recall of the one before; a soft knob
// set its destination without the order of its change, both ways round, and
// a save left the cutoff the host's soft knob message set for the next idle
// step). One model for each setting, every case with values of its own.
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
    const Bytes state = WithValues(mState, {{&kCutoff, 90}});
    CParameterInstance* resonance = mDevice->getParameterInstance("Filter 1/Resonance", kPart);
    ASSERT_NE(nullptr, resonance);
    const int loadedResonance = resonance->getValue();
    resonance->setValue(loadedResonance == 10 ? 11 : 10, false);

    GateSeam seam(mDevice->modelGate());
    seam.stopAt(Point::kIncomingReserved);
    const Bytes edit = ParameterMessage(kCutoff, 30);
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
    EXPECT_FLOAT_EQ(mCutoff->valueToNormalized(90), mDevice->getAutomationValue(slot()));

    hostValue(mCutoff, 100);
    seam.release(Point::kIncomingReserved);
    delivering.join();
    decode(Path::kIdleStep);
    EXPECT_EQ(100, mCutoff->getValue()) << "the host's value after the load stays";
    EXPECT_EQ(loadedResonance, resonance->getValue()) << "as loaded";
    EXPECT_EQ(100, ValueIn(save(*mDevice), kCutoff));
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
            std::thread audio([&] { hostValue(mCutoff, 90); });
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
        EXPECT_EQ(90, synthesizerValue(kCutoff)) << "sent after the panel edit";
        decode(Path::kIdleStep);
        expectEverywhere(90);
    }
}

// The host sets the value the parameter already has while a panel edit
// waits to be decoded: the host's value is the newer, and the synthesizer,
// which holds the panel edit's, is sent it again (before, the panel edit
// was decoded over it). The host's copy of a report is no newer change:
// see the test after this one.
TEST_F(ArrivalOrder, AValueTheHostSetsIsNewerThanAWaitingMessage)
{
    start(true);
    ASSERT_FALSE(HasFatalFailure());
    change(Source::kHostValue, 40);
    decode(Path::kIdleStep);
    panelEdit(30);
    change(Source::kHostValue, 40);
    decode(Path::kIdleStep);
    expectEverywhere(40);
}

// Two panel edits; the first is decoded and reported, and the second
// arrives before the host's copy of the report comes back: the second is
// where everything ends, however the format hands the report back while it
// can (before, a VST 3 host's copy in its next process call, and the RTAS
// control's, came after the report's echo count was spent and took a
// number newer than the waiting edit, which the decode then left out: a
// knob turned on the synthesizer lost its last step). A plain VST 2 host
// has the copy inside the report: the reported value it sets later is its
// own change, newer than the waiting edit.
TEST_F(ArrivalOrder, TheHostsCopyOfAReportIsTheReportedChangeWhileItsFormatCanHandItBack)
{
    using Window = CReportCopies::Window;
    enum class Later { None, OnTheControllerAndInTheNextProcessCall, ThroughTheControl, SetByTheHost };
    struct Case {
        const char* host;
        Window window;
        Later later;
        int ends;
    };
    const Case cases[] = {
        {"VST 2 or an Audio Unit host: set inside the report", Window::kInsideReport, Later::None, 31},
        {"VST 3: set on the controller and handed back in the next process call", Window::kNextProcessCall,
         Later::OnTheControllerAndInTheNextProcessCall, 31},
        {"RTAS: sent back through the host's control, whose round trip moves the value", Window::kThroughControl,
         Later::ThroughTheControl, 31},
        {"a plain VST 2 host sets the reported value again later", Window::kInsideReport, Later::SetByTheHost, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        start(true);
        if (HasFatalFailure())
            return;
        mDevice->automation().setCopyWindow(c.window);
        panelEdit(30);
        mHost->beforeNextEcho = [&] { panelEdit(31); };
        decode(Path::kIdleStep);
        ASSERT_EQ(nullptr, mHost->beforeNextEcho) << "the first panel edit was reported";
        const float told = mHost->told.at(slot());
        switch (c.later) {
        case Later::None:
            break;
        case Later::OnTheControllerAndInTheNextProcessCall:
            mDevice->setAutomationValue(slot(), told);
            mDevice->automation().hostProcessCall(true);
            mDevice->setAutomationValue(slot(), told);
            mDevice->automation().hostProcessCall(false);
            break;
        case Later::ThroughTheControl:
            mDevice->setAutomationValue(slot(), std::nextafter(told, 1.0f));
            break;
        case Later::SetByTheHost:
            mDevice->setAutomationValue(slot(), told);
            break;
        }
        decode(Path::kIdleStep);
        expectEverywhere(c.ends);
    }
}

// A value the host sets after it set another value of the slot is a new
// change, also when it equals what the plug-in reported before: it stays
// over a panel edit that arrived before it.
TEST_F(ArrivalOrder, AReportedValueTheHostSetsAfterAnotherIsANewChange)
{
    start(true);
    panelEdit(30);
    decode(Path::kIdleStep);
    const float told = mHost->told.at(slot());
    hostValue(mCutoff, 50);
    panelEdit(31);
    mDevice->setAutomationValue(slot(), told);
    decode(Path::kIdleStep);
    expectEverywhere(30);
}

// A decode leaves out a panel edit older than a host value the parameter
// had already (sent nowhere) and sends the host's value again, while a newer
// change waits behind it in the ring: the newer change is where everything
// ends (before, the value sent again overtook it on the synthesizer, which
// ended on the host's value while the model took the newer one).
TEST_F(ArrivalOrder, AValueSentAgainAtADecodeDoesNotOvertakeANewerChange)
{
    struct Case {
        const char* what;
        bool copy;     // the host's value is its copy of the report, else set again after a value of its own
        Source newest; // arrives after the host's value
    };
    const Case cases[] = {
        {"the host's copy of a report, then a panel edit", true, Source::kPanelEdit},
        {"the host's copy of a report, then the host's patch", true, Source::kHostPatch},
        {"a host value set again, then a panel edit", false, Source::kPanelEdit},
        {"a host value set again, then the host's patch", false, Source::kHostPatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(true);
        if (HasFatalFailure())
            return;
        // A copy that comes after the idle step: the RTAS control's.
        mDevice->automation().setCopyWindow(CReportCopies::Window::kThroughControl);
        if (c.copy)
            panelEdit(18);
        else
            hostValue(mCutoff, 18);
        decode(Path::kIdleStep);
        panelEdit(4);
        if (c.copy)
            mDevice->setAutomationValue(slot(), mHost->told.at(slot()));
        else
            hostValue(mCutoff, 18);
        change(c.newest, 122);
        decode(Path::kIdleStep);
        expectEverywhere(122);
    }
}

// An edit in the editor takes its number when it sets and sends a value, and
// one for the value the parameter shows already: a panel edit that arrived
// before (after the edit began, or waiting for the decode) is older (before,
// the edit's number was taken when it began, and an edit to the value shown
// took none: the decode put the panel's value into the model, while the
// synthesizer held the editor's or the user's edit was lost).
TEST_F(ArrivalOrder, AnEditInTheEditorIsNewerThanWhatArrivedBeforeItSetItsValue)
{
    struct Case {
        const char* what;
        bool arrivesInsideTheEdit;
    };
    for (const Case& c : {Case {"a panel edit arrives after the edit began", true},
                          Case {"the edit sets the value shown while a panel edit waits", false}}) {
        SCOPED_TRACE(c.what);
        start(true);
        if (HasFatalFailure())
            return;
        hostValue(mCutoff, 40);
        decode(Path::kIdleStep);
        if (!c.arrivesInsideTheEdit)
            panelEdit(30);
        {
            const KModelEdit edit(mDevice.get());
            if (c.arrivesInsideTheEdit)
                panelEdit(30);
            mCutoff->setValue(c.arrivesInsideTheEdit ? 60 : 40, true);
        }
        decode(Path::kIdleStep);
        expectEverywhere(c.arrivesInsideTheEdit ? 60 : 40);
    }
}

// Two loads while a synthesizer is connected, the second before the recall
// of the first went out and without controller messages of its own: the
// first load's controller messages (modulation wheel, expression) still go
// to the synthesizer, as its patches do (before, they were dropped with the
// recall they waited in).
TEST_F(ArrivalOrder, ALoadDuringARecallKeepsTheEarlierLoadsControllerMessages)
{
    start(true);
    ASSERT_FALSE(HasFatalFailure());
    const int value = ModwheelIn(mState) == 99 ? 98 : 99;
    ASSERT_GE(ModwheelIn(mState), 0) << "the state carries controller messages";
    load(WithModwheel(mState, value));
    load(WithModwheel(mState, -1));
    mLink->midi.clear();
    finishRecall();
    EXPECT_NE(std::find(mLink->midi.begin(), mLink->midi.end(), ModwheelMessage(value)), mLink->midi.end())
        << "the first load's controller message reached the synthesizer";
}

// The host's controller message after a load, while the load's recall is
// under way (with a second load, without controller messages of its own,
// before or after the host's message): it reached the synthesizer at once
// and the model, and the recall sends the model's value, so that the
// synthesizer, the parameter and a saved state end on it (before, the
// recall sent the state's older value as saved: the synthesizer ended on 20
// while the model and a save held 100).
TEST_F(ArrivalOrder, TheRecallSendsNoControllerValueOlderThanTheHostsMessageAfterTheLoad)
{
    enum class Second { kNone, kBeforeTheHostsMessage, kAfterIt };
    struct Case {
        const char* what;
        Second second;
    };
    const Case cases[] = {
        {"one load", Second::kNone},
        {"a second load before the host's message", Second::kBeforeTheHostsMessage},
        {"a second load after the host's message", Second::kAfterIt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(true);
        if (HasFatalFailure())
            return;
        load(WithModwheel(mState, 20));
        if (c.second == Second::kBeforeTheHostsMessage)
            load(WithModwheel(mState, -1));
        fromHost(ModwheelMessage(100));
        if (c.second == Second::kAfterIt)
            load(WithModwheel(mState, -1));
        finishRecall();
        mDevice->updateUI();
        EXPECT_EQ(100, synthesizerParameter(2, kPart, kModwheel)) << "the synthesizer";
        EXPECT_EQ(100, modwheel()->getValue()) << "the parameter";
        EXPECT_EQ(100, ModwheelIn(save(*mDevice))) << "the saved state";
    }
}

// The host's message after a load, stopped on its thread after it went to
// the synthesizer and before it is in the incoming ring (before its entry
// there, or with its entry reserved and not yet written), while the idle
// steps recall the load: the recall waits for it, then sends the model's
// value with it, so that the synthesizer, the parameter and a saved state
// end on the host's value (before, the decode stopped short of the message
// and the recall sent the load's 20 after the host's 100: the synthesizer
// ended on 20, the model on 100).
TEST_F(ArrivalOrder, TheRecallSendsNothingOlderThanAHostMessageOnItsWayIntoTheModel)
{
    struct Case {
        const char* what;
        Point heldAt;
        bool wheel; // else the cutoff's parameter message
    };
    const Case cases[] = {
        {"the cutoff, before its entry in the ring", Point::kSentToSynthesizer, false},
        {"the cutoff, its entry reserved", Point::kIncomingReserved, false},
        {"the wheel, before its entry in the ring", Point::kSentToSynthesizer, true},
        {"the wheel, its entry reserved", Point::kIncomingReserved, true},
    };
    start(true);
    if (HasFatalFailure())
        return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(WithModwheel(WithValues(mState, {{&kCutoff, 20}}), 20));
        {
            GateSeam seam(mDevice->modelGate());
            seam.stopAt(c.heldAt);
            std::thread host([&] { fromHost(c.wheel ? ModwheelMessage(100) : ParameterMessage(kCutoff, 100)); });
            seam.waitFor(c.heldAt);
            // Idle steps enough for the whole recall.
            for (int tick = 0; tick < 40 && mDevice->initDumpQueue().size() > 0; ++tick)
                decode(Path::kIdleStep);
            seam.release(c.heldAt);
            host.join();
        }
        decode(Path::kIdleStep);
        if (!c.wheel) {
            expectEverywhere(100);
            continue;
        }
        finishRecall();
        mDevice->updateUI();
        EXPECT_EQ(100, synthesizerParameter(2, kPart, kModwheel)) << "the synthesizer";
        EXPECT_EQ(100, modwheel()->getValue()) << "the parameter";
        EXPECT_EQ(100, ModwheelIn(save(*mDevice))) << "the saved state";
    }
}

// The host's soft knob message (its destination the cutoff) waits in the
// ring, and the host's cutoff message after it is stopped on its way into
// the model (as above) while an idle step decodes the soft knob message,
// whose destination the plug-in sends to the synthesizer: that send waits
// until the cutoff message is in the model, so that the synthesizer ends on
// the host's last value as the model does (before, the soft knob's value
// went after the cutoff message: the synthesizer ended on 72, the model on
// 93).
TEST_F(ArrivalOrder, WhatADecodeSendsWaitsForAHostMessageOnItsWayIntoTheModel)
{
    start(true);
    if (HasFatalFailure())
        return;
    for (const Point heldAt : {Point::kSentToSynthesizer, Point::kIncomingReserved}) {
        SCOPED_TRACE(heldAt == Point::kSentToSynthesizer ? "before its entry in the ring" : "its entry reserved");
        fromHost(SoftknobMessage(72));
        {
            GateSeam seam(mDevice->modelGate());
            seam.stopAt(heldAt);
            std::thread host([&] { fromHost(ParameterMessage(kCutoff, 93)); });
            seam.waitFor(heldAt);
            decode(Path::kIdleStep);
            seam.release(heldAt);
            host.join();
        }
        decode(Path::kIdleStep);
        expectEverywhere(93);
    }
}

// Values the plug-in sets outside any message, on the audio thread or in
// one of the host's calls (the host's tempo for the clock, the outputs its
// audio setup allows), while an older message from the synthesizer's panel
// for the same parameter waits to be decoded: they are newer, and the
// parameter ends where the synthesizer does (before, they took no order,
// and the panel's older value, decoded later, replaced them in the model
// while the synthesizer held the plug-in's).
TEST_F(ArrivalOrder, ValuesThePlugInSetsAreNewerThanAMessageWaitingFromThePanel)
{
    struct Case {
        const char* what;
        int page, part, number;
        const char* path;
        std::function<void(CRemoteDevice&)> set;
        int value;
    };
    const Case cases[] = {
        {"the host's tempo for the clock", 4, 0, 16, "Multi Parameters/Clock Tempo",
         [](CRemoteDevice& device) { device.setClockTempoIndex(device.getParameter("Multi Parameters/Clock Tempo"), 90); },
         90},
        {"the outputs the audio setup allows", 3, kPart, 41, "Multi Part Parameter/Output Select Control2",
         [](CRemoteDevice& device) {
             device.setSettingFromText("Multi Part Parameter/Output Select Control2", kPart, "USB1 L+R");
         },
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(true);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(mEngine->PanelEdit(c.page, c.part, c.number, 3));
        fromSynthesizer(sim::sysex::ParameterMessage(c.page, c.part, c.number, 3));
        c.set(*mDevice);
        decode(Path::kIdleStep);
        EXPECT_EQ(c.value, synthesizerParameter(c.page, c.part, c.number)) << "the synthesizer";
        EXPECT_EQ(c.value, mDevice->getParameterInstance(c.path, c.part)->getValue()) << "the parameter";
    }
}

// Two plug-in objects in one process: what the second takes on the thread
// where an edit in the first's editor is open (here the host's tempo) takes
// none of the first model's numbers, which count on another gate; the
// second synthesizer's tempo that arrives after it is the newer there
// (before, the change scopes were one per thread: the second's tempo took
// the first edit's number, far ahead of the second model's own, and its
// synthesizer's later tempo was left out).
TEST_F(ArrivalOrder, AnotherPlugInObjectWrittenInsideAnEditTakesNoneOfItsNumbers)
{
    start(false);
    ASSERT_FALSE(HasFatalFailure());
    for (int value = 0; value < 40; ++value)
        hostValue(mCutoff, value); // the first model's numbers run ahead
    auto second = make(kZnRow);
    second->init();
    second->idle();
    CParameter* tempo = second->getParameter("Multi Parameters/Clock Tempo");
    ASSERT_NE(nullptr, tempo);
    {
        const KModelEdit edit(mDevice.get());
        mCutoff->setValue(41, true);
        second->setClockTempoIndex(tempo, 90);
    }
    const Bytes panel = sim::sysex::ParameterMessage(4, 0, 16, 30);
    second->fromDeviceQueue()->SendMidiEvent(panel.data(), panel.size(), 0, 0);
    second->updateUI();
    EXPECT_EQ(30, tempo->getListIndex(0)) << "the second synthesizer's tempo, after the host's";
    EXPECT_EQ(41, mCutoff->getValue());
}

// The part's output (page D) and the clock tempo (page E), set by the host's
// MIDI on its audio thread: the controller filter holds them for the link's
// next MIDI service, and a patch passing meanwhile (the host's own for the
// part's edit buffer in the same block, a load's recall, a dump for a
// bank's program) does not drop them, since it does not carry them: the
// synthesizer ends on them as the model does (before, every single dump
// dropped the part's waiting values but the performance controllers, and
// the synthesizer never got them). A page A value of the part survives a
// dump for a bank's program too, which sets no part's values.
TEST_F(ArrivalOrder, ThePartsSettingsTheHostSentOutlastAPatchThatDoesNotCarryThem)
{
    enum class Patch { kTheHostsForThePart, kALoadsRecall, kTheHostsForABanksProgram };
    struct Case {
        const char* what;
        Patch patch;
    };
    const Case cases[] = {
        {"the host's patch for the part in the same block", Patch::kTheHostsForThePart},
        {"a load's recall", Patch::kALoadsRecall},
        {"the host's patch for a bank's program", Patch::kTheHostsForABanksProgram},
    };
    constexpr int kOutputs = 5, kTempo = 77, kCutoffValue = 33;
    const Bytes outputs = sim::sysex::ParameterMessage(3, kPart, 41, kOutputs);
    const Bytes tempo = sim::sysex::ParameterMessage(4, 0, 16, kTempo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(true);
        if (HasFatalFailure())
            return;
        if (c.patch == Patch::kALoadsRecall)
            load(mState);
        Bytes bankPatch = EditBufferDump(kPart);
        bankPatch[7] = 1; // RAM bank A
        bankPatch[8] = 5;
        CMidiMessage::recalcChecksum(bankPatch.data(), bankPatch.size());
        mDevice->EnterAudioThread();
        fromHost(outputs);
        fromHost(tempo);
        if (c.patch == Patch::kTheHostsForABanksProgram)
            fromHost(ParameterMessage(kCutoff, kCutoffValue));
        if (c.patch == Patch::kTheHostsForThePart)
            change(Source::kHostPatch, kCutoffValue);
        if (c.patch == Patch::kTheHostsForABanksProgram)
            fromHost(bankPatch);
        mDevice->LeaveAudioThread();
        decode(Path::kIdleStep);
        finishRecall();
        mDevice->updateUI();
        EXPECT_EQ(kOutputs, synthesizerParameter(3, kPart, 41)) << "the synthesizer's part output";
        EXPECT_EQ(kTempo, synthesizerParameter(4, 0, 16)) << "the synthesizer's clock tempo";
        EXPECT_EQ(kOutputs, mDevice->getParameterInstance("Multi Part Parameter/Output Select Control2", kPart)->getValue())
            << "the part output";
        EXPECT_EQ(kTempo, mDevice->getParameterInstance("Multi Parameters/Clock Tempo", 0)->getValue())
            << "the clock tempo";
        if (c.patch != Patch::kALoadsRecall)
            expectEverywhere(kCutoffValue);
    }
}

// A state carrying a parameter message the recall sends as it was loaded
// (the clock tempo at 20), and the host's message of the same parameter
// after the load (100), on the main thread (sent at once) or on its audio
// thread (held by the controller filter): the recall sends the host's value,
// so that the synthesizer ends on it as the model does (before, the recall
// sent the loaded 20 over it; the filter even dropped the host's waiting
// value as older than the recall's). The host's message before the load
// leaves the loaded value everywhere.
TEST_F(ArrivalOrder, TheRecallSendsALoadedParameterMessageWithTheValueSentSinceTheLoad)
{
    enum class Host { kBeforeTheLoad, kAfterItOnTheMainThread, kAfterItOnItsAudioThread };
    struct Case {
        const char* what;
        Host host;
        int ends;
    };
    const Case cases[] = {
        {"the host's message before the load", Host::kBeforeTheLoad, 20},
        {"the host's message after it, on the main thread", Host::kAfterItOnTheMainThread, 100},
        {"the host's message after it, on its audio thread", Host::kAfterItOnItsAudioThread, 100},
    };
    CMidiMemoryQueue items;
    ASSERT_TRUE(items.readBlob(mState.data(), mState.size()));
    const Bytes loadedTempo = sim::sysex::ParameterMessage(4, 0, 16, 20);
    items.SendMidiEvent(loadedTempo.data(), loadedTempo.size(), 0, 2);
    const Bytes state = Blob(items);
    const Bytes hostsTempo = sim::sysex::ParameterMessage(4, 0, 16, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(true);
        if (HasFatalFailure())
            return;
        if (c.host == Host::kBeforeTheLoad)
            fromHost(hostsTempo);
        load(state);
        if (c.host == Host::kAfterItOnItsAudioThread)
            mDevice->EnterAudioThread();
        if (c.host != Host::kBeforeTheLoad)
            fromHost(hostsTempo);
        mDevice->LeaveAudioThread();
        finishRecall();
        mDevice->updateUI();
        EXPECT_EQ(c.ends, synthesizerParameter(4, 0, 16)) << "the synthesizer";
        EXPECT_EQ(c.ends, mDevice->getParameterInstance("Multi Parameters/Clock Tempo", 0)->getValue())
            << "the parameter";
    }
}

} // namespace

namespace {

using namespace arrivalorder;

// A program change of the first part (on the synthesizer's panel, or in the
// host's MIDI); 150 ms later the model asks for the part's edit buffer (no
// bank cache here). The synthesizer builds its reply at once, and a change
// of the cutoff reaches the model and the synthesizer after that and before
// the reply reaches the model: the reply stands for the edit buffer as the
// program change left it, so the later change stays in the model, what the
// host reads and a saved state, as on the synthesizer (before, the reply was
// decoded as the newest arrival: the model and a save went back to the
// reply's older cutoff). A change that reached the synthesizer before it
// built the reply is in the reply: the same everywhere either way.
TEST_F(ArrivalOrder, AChangeAfterTheSynthesizerBuiltItsEditBufferReplyStays)
{
    enum class ProgramChange { kPanel, kHostMidi };
    struct Case {
        const char* what;
        ProgramChange programChange;
        Source then;
        bool afterTheReply; // the change comes after the synthesizer built its reply
    };
    const Case cases[] = {
        {"the panel's program change, the host's value after the reply", ProgramChange::kPanel, Source::kHostValue,
         true},
        {"the host's program change, its message after the reply", ProgramChange::kHostMidi, Source::kHostMessage,
         true},
        {"the host's program change, its value after the reply", ProgramChange::kHostMidi, Source::kHostValue, true},
        {"the panel's program change, the host's value before the request", ProgramChange::kPanel,
         Source::kHostValue, false},
        {"the host's program change, a panel edit before the request", ProgramChange::kHostMidi, Source::kPanelEdit,
         false},
    };
    start(true);
    ASSERT_FALSE(HasFatalFailure());
    CParameter* patch = mDevice->getParameter("Multi Part Parameter/Patch");
    // The synthesizer's reply to an edit-buffer request, held on its way
    // while `holding` (the stand-in outlives the test's body).
    struct Held {
        bool holding = false;
        std::vector<Bytes> replies;
    };
    const auto hold = std::make_shared<Held>();
    mLink->synthesizer = [hold, synthesizer = mLink->synthesizer](const Bytes& message) {
        std::vector<Bytes> answers = synthesizer(message);
        const bool request = message.size() == 10 && message[6] == 0x30 && message[7] == 0;
        if (!hold->holding || !request)
            return answers;
        hold->replies.insert(hold->replies.end(), answers.begin(), answers.end());
        return std::vector<Bytes> {};
    };
    int program = 20;
    int value = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++program;
        value += 3;
        for (const Bytes& message : arrivalorder::ProgramChange(1, program))
            c.programChange == ProgramChange::kPanel ? fromSynthesizer(message) : fromHost(message);
        decode(Path::kIdleStep);
        ASSERT_EQ(program, patch->getValue(kPart));
        hold->holding = true;
        hold->replies.clear();
        if (!c.afterTheReply)
            change(c.then, value);
        for (int tick = 0; tick < 30 && hold->replies.empty(); ++tick)
            decode(Path::kIdleStep); // the request goes out 150 ms after the change
        hold->holding = false;
        ASSERT_FALSE(hold->replies.empty()) << "the synthesizer replied";
        if (c.afterTheReply)
            change(c.then, value);
        for (const Bytes& reply : hold->replies)
            fromSynthesizer(reply);
        decode(Path::kIdleStep);
        decode(Path::kIdleStep);
        expectEverywhere(value);
    }
}

} // namespace

namespace {

using namespace arrivalorder;

// A value from the synthesizer's panel outside the parameter's range (Osc 1
// Keyfollow, 0 to 3): the model limits it to its range and sends the
// synthesizer the value it took, so the two hold one value (before, the
// model held 3 and the synthesizer the 9 it sent). A value within the range
// goes nowhere.
TEST_F(ArrivalOrder, AValueFromTheSynthesizerOutsideItsRangeIsSentBackAsTheModelTookIt)
{
    constexpr int kKeyfollow = 50; // page A
    struct Case {
        int sent, held;
        bool sentBack;
    };
    const Case cases[] = {{9, 3, true}, {127, 3, true}, {2, 2, false}};
    start(true);
    ASSERT_FALSE(HasFatalFailure());
    CParameterInstance* keyfollow = mDevice->getParameterInstance("Osc 1/Keyfollow", kPart);
    ASSERT_NE(nullptr, keyfollow);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        keyfollow->setValue(0, true);
        mLink->midi.clear();
        ASSERT_TRUE(mEngine->PanelEdit(0, kPart, kKeyfollow, uint8_t(c.sent)));
        fromSynthesizer(sim::sysex::ParameterMessage(0, kPart, kKeyfollow, uint8_t(c.sent)));
        decode(Path::kIdleStep);
        EXPECT_EQ(c.held, keyfollow->getValue()) << "the model";
        EXPECT_EQ(c.held, synthesizerParameter(0, kPart, kKeyfollow)) << "the synthesizer";
        EXPECT_EQ(c.sentBack, !mLink->midi.empty()) << "sent back";
    }
}

} // namespace

namespace {

using namespace arrivalorder;

// A program change of the first part (the host's MIDI, which reaches the
// synthesizer at once) comes after changes whose values the plug-in still
// owes the synthesizer: a load's recall of the part's patch, what the
// decoding of the host's soft knob message sends (its destination, the
// cutoff), the part's patch owed after an earlier program change's reply
// (a section of the part locked). The program change arrived last: the
// model, what the host reads, a save and the synthesizer end on its patch
// (before, each older value went to the synthesizer after the program
// change, and the reply to its request carried it back into the model).
TEST_F(ArrivalOrder, AProgramChangeIsNotUndoneOnTheSynthesizerByOlderValuesStillOwed)
{
    struct Case {
        const char* what;
        std::function<void()> before;
    };
    constexpr int kBank = 2; // not cached: the synthesizer replies
    const auto programChange = [this](int bank, int program) {
        for (const Bytes& message : ProgramChange(bank, program))
            fromHost(message);
    };
    const Case cases[] = {
        {"a load's recall of the part's patch",
         [this] { load(WithValues(mState, {{&kCutoff, 80}})); }},
        {"the host's soft knob message decoded after",
         [this] { change(Source::kHostSoftknobMessage, 93); }},
        {"the part's patch owed after an earlier program change's reply",
         [&] {
             mDevice->setParameterValue("Locks/Osc Lock", kPart, 1, true);
             programChange(kBank, 1);
             holdWire();
             for (int tick = 0; tick < 20 && !wireHolds(); ++tick)
                 decode(Path::kIdleStep);
             ASSERT_TRUE(wireHolds()) << "the reply";
             releaseWire(); // the reply arrives: its patch is owed
         }},
    };
    int program = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(true, 1);
        ASSERT_FALSE(HasFatalFailure());
        c.before();
        ASSERT_FALSE(HasFatalFailure());
        ++program;
        programChange(kBank, program);
        for (int tick = 0; tick < 20; ++tick)
            decode(Path::kIdleStep);
        for (const PageParameter& parameter : kParameters)
            EXPECT_EQ("", mismatch(parameter, BankValue(kBank, program, parameter))) << parameter.path;
    }
}

} // namespace
