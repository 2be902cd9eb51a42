// The host-automation table: assignment, host values and their echoes,
// edit gestures on the virtual clock, and the automation block.
#include "plugin/model/DefinitionSet.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/VSTAutomation.h"
#include "plugin/model/tests/GateSeam.h"
#include "platform/system/HostClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kNsPerMs = 1'000'000;

// Records the automation hooks as "begin <i>", "value <i> <v>", "end <i>".
class HostLog : public CNotificationListener {
public:
    void CatchAutomationValue(CVSTAutomationObject*, int index, float value) override
    {
        add("value " + std::to_string(index) + " " + std::to_string(static_cast<int>(value * 127.0f + 0.5f)));
    }
    void CatchBeginEdit(CVSTAutomationObject*, int index) override { add("begin " + std::to_string(index)); }
    void CatchEndEdit(CVSTAutomationObject*, int index) override { add("end " + std::to_string(index)); }
    void CatchDisplayUpdate(CVSTAutomationObject*) override { add("display"); }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> hold(mLock);
        std::vector<std::string> out;
        out.swap(mEvents);
        return out;
    }

private:
    // Casts come from the reporting thread and from idle.
    void add(std::string event)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mEvents.push_back(std::move(event));
    }
    std::mutex mLock;
    std::vector<std::string> mEvents;
};

using Events = std::vector<std::string>;

class VSTAutomationTest : public ::testing::Test {
protected:
    VSTAutomationTest()
    {
        const std::string document = R"(<D><ParameterSets>
            <S name="Filter 1"><Parameter name="Cutoff" part="all" automatable="true"/>
                               <Parameter name="Resonance" part="all" automatable="true"/></S>
            <S name="Global"><Parameter name="Tempo"/></S>
          </ParameterSets><Initialisation/></D>)";
        EXPECT_TRUE(mSet.readFromMemory(reinterpret_cast<const unsigned char*>(document.data()), document.size()));
        mCutoff = mSet.findParameter("Filter 1/Cutoff");
        mResonance = mSet.findParameter("Filter 1/Resonance");
        mTempo = mSet.findParameter("Global/Tempo");
        mTable->addListener(&mHost);
    }
    void advanceMs(uint64_t ms) { platform::clock::Advance(ms * kNsPerMs); }

    platform::clock::ScopedVirtual mClock;
    CDefinitionSet mSet {nullptr, nullptr};
    CParameter* mCutoff = nullptr;
    CParameter* mResonance = nullptr;
    CParameter* mTempo = nullptr;
    std::unique_ptr<CVSTAutomation> mTable = std::make_unique<CVSTAutomation>(&mSet);
    HostLog mHost;
};

TEST_F(VSTAutomationTest, NewTableIsEmpty)
{
    for (int slot : {0, 124, CVSTAutomation::kSlots - 1}) {
        EXPECT_EQ(nullptr, mTable->getInstance(slot));
        EXPECT_FLOAT_EQ(0.5f, mTable->getHostValue(slot));
        EXPECT_TRUE(mTable->isSlotUsed(slot));
    }
    mTable->setUseParameterMapping(false);
    EXPECT_FALSE(mTable->isSlotUsed(0));
    EXPECT_FALSE(mTable->isSlotUsed(CVSTAutomation::kSlots - 1));
}

TEST_F(VSTAutomationTest, AssignMovesDetachesAndFillsTheLowestFreeSlot)
{
    CParameterInstance* cutoff3 = mCutoff->getInstance(3);
    mTable->assign(7, cutoff3);
    EXPECT_EQ(7, cutoff3->getAutomationIndex());
    mTable->assign(12, cutoff3);
    EXPECT_EQ(nullptr, mTable->getInstance(7));
    EXPECT_EQ(12, cutoff3->getAutomationIndex());

    CParameterInstance* resonance = mResonance->getInstance(0);
    mTable->assign(12, resonance);
    EXPECT_EQ(-1, cutoff3->getAutomationIndex());
    EXPECT_EQ(resonance, mTable->getInstance(12));

    mTable->assign(-1, cutoff3);
    EXPECT_EQ(0, cutoff3->getAutomationIndex());
    mTable->assign(12, nullptr);
    EXPECT_EQ(-1, resonance->getAutomationIndex());
    EXPECT_FALSE(mTable->containsInstance(resonance));
    EXPECT_TRUE(mTable->containsInstance(cutoff3));

    mTable->assignByCaster(20, mTempo, -1);
    EXPECT_EQ(mTempo->getInstance(0), mTable->getInstance(20));
    mTable->assignByCaster(20, nullptr, 0);
    EXPECT_EQ(nullptr, mTable->getInstance(20));
}

TEST_F(VSTAutomationTest, FreeSlotSearchStartsInThePartsBlock)
{
    EXPECT_EQ(2 * 640 + 128, mTable->findFreeSlot(mCutoff->getInstance(2)));
    EXPECT_EQ(0, mTable->findFreeSlot(mTempo->getInstance(0)));
    mTable->assign(2 * 640 + 128, mResonance->getInstance(2));
    EXPECT_EQ(2 * 640 + 129, mTable->findFreeSlot(mCutoff->getInstance(2)));
}

TEST_F(VSTAutomationTest, GestureBeginsAtIdleAndEndsAfterTheQuietTime)
{
    CParameterInstance* cutoff = mCutoff->getInstance(0);
    mTable->assign(5, cutoff);
    cutoff->setValueAndAutomate(64, false, true);
    EXPECT_EQ(Events {}, mHost.take());
    mTable->idle();
    EXPECT_EQ((Events {"begin 5", "value 5 64"}), mHost.take());
    mTable->idle();
    EXPECT_EQ(Events {}, mHost.take());

    advanceMs(100);
    cutoff->automateValue(70);
    EXPECT_EQ((Events {"value 5 70"}), mHost.take());
    advanceMs(200);
    mTable->idle();
    EXPECT_EQ(Events {}, mHost.take());
    advanceMs(80); // the tick moves in 1/60 s steps
    mTable->idle();
    EXPECT_EQ((Events {"end 5"}), mHost.take());
    mTable->idle();
    EXPECT_EQ(Events {}, mHost.take());
}

// A change whose value the host has is no edit: no gesture, no report.
// The host has what it set, what it was told, and what a restored state
// brought (taken when it is decoded); reading a value does not give it the
// value (a host that polls still hears a change on the synthesizer's
// panel). A state the host handed over ends with a display update at the
// next idle; the starting state does not.
TEST_F(VSTAutomationTest, AChangeTheHostHasIsNoEditAndARestoreAsksForADisplayUpdate)
{
    struct Case {
        const char* what;
        std::function<void(CParameterInstance*)> before; // the host's part, value 64 in the model afterwards
        Events reported;
    };
    const Case cases[] = {
        {"the host set it", [this](CParameterInstance*) { mTable->setHostValue(5, 64.0f / 127.0f); }, {}},
        {"it was told", [](CParameterInstance* cutoff) { cutoff->automateValue(64); }, {}},
        {"a restore brought it, the host asked for it",
         [this](CParameterInstance* cutoff) {
             cutoff->setValue(64, false);
             mTable->takeRestoredValues(true);
         },
         {"display"}},
        {"the starting state brought it",
         [this](CParameterInstance* cutoff) {
             cutoff->setValue(64, false);
             mTable->takeRestoredValues(false);
         },
         {}},
        {"the host only read it (a panel edit)",
         [this](CParameterInstance* cutoff) {
             cutoff->setValue(64, false);
             mTable->getHostValue(5);
         },
         {"begin 5", "value 5 64"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mTable = std::make_unique<CVSTAutomation>(&mSet);
        mTable->addListener(&mHost);
        CParameterInstance* cutoff = mCutoff->getInstance(0);
        cutoff->setValue(10, false);
        mTable->assign(5, cutoff);
        c.before(cutoff);
        mHost.take();
        cutoff->setValueAndAutomate(64, false, true); // the value again, from the model
        mTable->idle();
        EXPECT_EQ(c.reported, mHost.take());
        advanceMs(300);
        mTable->idle();
        const bool began = std::find(c.reported.begin(), c.reported.end(), "begin 5") != c.reported.end();
        EXPECT_EQ(began ? Events {"end 5"} : Events {}, mHost.take()) << "only a gesture that began ends";
        EXPECT_FLOAT_EQ(64.0f / 127.0f, mTable->getHostValue(5));
        mTable->assign(5, nullptr); // the instance outlives the case's table
    }
}

TEST_F(VSTAutomationTest, GestureOpenAcrossTheTickWrapEnds)
{
    // Put the clock 100 ms before the 32-bit millisecond count wraps.
    platform::clock::AdvanceTo(((uint64_t(1) << 32) - 100) * kNsPerMs);
    CParameterInstance* cutoff = mCutoff->getInstance(0);
    mTable->assign(1, cutoff);
    cutoff->setValueAndAutomate(10, false, true);
    mTable->idle();
    EXPECT_EQ((Events {"begin 1", "value 1 10"}), mHost.take());
    advanceMs(200); // the tick has wrapped, the deadline has not passed
    mTable->idle();
    EXPECT_EQ(Events {}, mHost.take());
    advanceMs(100);
    mTable->idle();
    EXPECT_EQ((Events {"end 1"}), mHost.take());
}

// The host's copy of a report is the reported change (no new number,
// however often it comes) while the host's format can hand it back; any
// other value is the host's own, and so is the reported one after the
// window: inside the report (a VST 2 plug-in's own setParameterAutomated,
// an Audio Unit host), until the end of the first process call the host
// gathers after the report reached it (VST 3: a report made during a call
// goes with the call after it, one made between calls with the next or the
// call after; a report whose telling returned after the call it was made
// in had ended counts from there, since the host may have gathered its next
// call without it (before, it counted from when it was made, and its copy
// in the call after next was a new change); a copy that waited for the
// gate is judged by when the host set it), through the
// control (RTAS: until the host sets another value; an earlier report's
// value is the host's own). A load or a new assignment of the slot ends the
// window: the reported value after it is the host's own, and a VST 3 copy
// still due changes nothing (before, every window stayed open until the
// host set another value). A VST 3 host hands back every report since its
// last call: an earlier report's copy changes nothing while its own window
// lasts (before, only the last report was kept, and an earlier one's copy
// was applied as a new change). While a VST 3 host has the plug-in switched
// off, a value it sets outside a report and a process call is its own; the
// copies it owes come once it switches the plug-in on again, in its first
// call (before, the window stayed open as long as the plug-in was off, and
// the host's own value was taken for a copy).
TEST_F(VSTAutomationTest, TheHostsCopyOfAReportComesWhileItsFormatCanHandItBack)
{
    using Window = CReportCopies::Window;
    enum Step {
        kEarlierReport, // 20 reported
        kReport,        // 30 reported
        kReportEchoed,  // 30 reported, the host setting it inside the report: its copy
        kReportOutlastingTheCall, // 30 reported; while it is told the host's call ends (it gathers the next without it)
        kCopy,          // the host sets 30: the report's change again
        kStale,         // the host sets 30: changes nothing
        kOwn,           // the host sets 30: a new change
        kOwnEarlier,    // the host sets 20: a new change
        kOther,         // the host sets 50: a new change
        kBegins,        // the host's process call
        kEnds,
        kCall,          // a whole process call that hands nothing back
        kLongRun,       // 2^29 process calls that hand nothing back (a signed 32-bit difference of moments turns)
        kLoad,          // a state with 100
        kAssign,        // the slot assigned again
        kDeferredCopy,  // the host sets 30 while another thread holds the gate, inside its next process call
        kEarlierCopy,   // the host sets 20: changes nothing
        kSwitchOff,     // the host switches the plug-in off (VST 3: deactivates it, or processing off)
        kSwitchOn,
    };
    struct Case {
        const char* format;
        Window window;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"inside the report", Window::kInsideReport, {kReportEchoed, kOwn}},
        {"inside the report, then a load", Window::kInsideReport, {kReportEchoed, kLoad, kOwn}},
        {"the next process call", Window::kNextProcessCall,
         {kReport, kCopy, kBegins, kCopy, kCopy, kEnds, kCall, kOwn}},
        {"the call after next (gathered before the report)", Window::kNextProcessCall,
         {kReport, kCall, kBegins, kCopy, kEnds, kOwn}},
        {"a report during a call", Window::kNextProcessCall,
         {kBegins, kReport, kEnds, kBegins, kCopy, kEnds, kBegins, kOwn, kEnds}},
        {"a report during a call, told after the call ended", Window::kNextProcessCall,
         {kBegins, kReportOutlastingTheCall, kCall, kBegins, kCopy, kEnds, kOwn}},
        {"a copy that waited for the gate", Window::kNextProcessCall, {kReport, kDeferredCopy, kCall, kOwn}},
        {"a copy that waited for the gate, in the call after next", Window::kNextProcessCall,
         {kReport, kCall, kDeferredCopy, kOwn}},
        {"the next process call, another value first", Window::kNextProcessCall, {kReport, kOther, kOwn}},
        {"a load before the next process call", Window::kNextProcessCall,
         {kReport, kLoad, kBegins, kStale, kEnds, kCall, kOwn}},
        {"a load, then a run of 2^29 calls (a 32-bit moment turns)", Window::kNextProcessCall,
         {kReport, kLoad, kBegins, kStale, kEnds, kCall, kLongRun, kOwn}},
        {"a report, then a run of 2^29 calls (a 32-bit moment turns)", Window::kNextProcessCall,
         {kReport, kCall, kCall, kLongRun, kOwn}},
        {"an assignment before the next process call", Window::kNextProcessCall,
         {kReport, kAssign, kBegins, kStale, kEnds, kCall, kOwn}},
        {"two reports before the next process call", Window::kNextProcessCall,
         {kEarlierReport, kReport, kEarlierCopy, kCopy, kBegins, kEarlierCopy, kCopy, kEnds, kCall, kOwnEarlier}},
        {"an earlier report whose calls are over", Window::kNextProcessCall,
         {kEarlierReport, kCall, kBegins, kReport, kEnds, kOwnEarlier}},
        {"two reports, then a load", Window::kNextProcessCall,
         {kEarlierReport, kReport, kLoad, kBegins, kEarlierCopy, kStale, kEnds, kCall, kOwn}},
        {"switched off after the report", Window::kNextProcessCall, {kReport, kSwitchOff, kOwn}},
        {"switched off, then a load", Window::kNextProcessCall, {kReport, kSwitchOff, kLoad, kOwn}},
        {"switched off, two reports", Window::kNextProcessCall, {kEarlierReport, kReport, kSwitchOff, kOwnEarlier}},
        {"switched on again: the first call hands it back", Window::kNextProcessCall,
         {kEarlierReport, kReport, kSwitchOff, kSwitchOn, kEarlierCopy, kCopy, kBegins, kCopy, kEnds, kCall, kOwn}},
        {"switched on again after a load", Window::kNextProcessCall,
         {kReport, kSwitchOff, kLoad, kSwitchOn, kBegins, kStale, kEnds, kCall, kOwn}},
        {"a process call while switched off hands it back", Window::kNextProcessCall,
         {kReport, kSwitchOff, kBegins, kCopy, kEnds, kOwn}},
        {"reports while switched off", Window::kNextProcessCall,
         {kSwitchOff, kEarlierReport, kReportEchoed, kSwitchOn, kEarlierCopy, kCopy, kBegins, kCopy, kEnds, kCall,
          kOwn}},
        {"through the control", Window::kThroughControl,
         {kEarlierReport, kReport, kCopy, kBegins, kEnds, kCopy, kOwnEarlier, kOwn}},
        {"through the control, then a load", Window::kThroughControl, {kReport, kCopy, kLoad, kOwn}},
        {"through the control, then an assignment", Window::kThroughControl, {kReport, kAssign, kOwn}},
    };
    CParameterInstance* cutoff = mCutoff->getInstance(0);
    bool echo = false;
    bool endCall = false;
    struct Echo : CNotificationListener {
        std::function<void(int, float)> inside;
        void CatchAutomationValue(CVSTAutomationObject*, int index, float value) override { inside(index, value); }
    } host;
    host.inside = [&](int index, float value) {
        if (echo)
            mTable->setHostValue(index, value);
        if (endCall)
            mTable->hostProcessCall(false);
    };
    mTable->addListener(&host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        mTable->hostSwitched(true);
        mTable->setCopyWindow(c.window);
        cutoff->setValue(10, false);
        mTable->assign(3, cutoff);
        for (size_t n = 0; n < c.steps.size(); ++n) {
            SCOPED_TRACE("step " + std::to_string(n + 1));
            const int before = cutoff->getValue();
            const uint64_t arrival = cutoff->getArrival();
            const auto set = [&](int value) { mTable->setHostValue(3, float(value) / 127.0f); };
            switch (c.steps[n]) {
            case kEarlierReport:
            case kReport:
            case kReportEchoed:
            case kReportOutlastingTheCall: {
                echo = c.steps[n] == kReportEchoed;
                endCall = c.steps[n] == kReportOutlastingTheCall;
                const CModelGate::Hold gate(mTable->gate());
                const uint64_t number = mTable->gate().nextArrival();
                const CModelGate::Change change(mTable->gate(), number);
                cutoff->setValueAndAutomate(c.steps[n] == kEarlierReport ? 20 : 30, false, false);
                echo = endCall = false;
                EXPECT_EQ(number, cutoff->getArrival()) << "a copy inside the report is no new change";
                break;
            }
            case kCopy:
            case kStale:
            case kEarlierCopy:
                set(c.steps[n] == kEarlierCopy ? 20 : 30);
                EXPECT_EQ(before, cutoff->getValue());
                EXPECT_EQ(arrival, cutoff->getArrival()) << "no new change";
                break;
            case kOwn:
            case kOwnEarlier:
            case kOther:
                set(c.steps[n] == kOwn ? 30 : c.steps[n] == kOwnEarlier ? 20 : 50);
                EXPECT_EQ(c.steps[n] == kOwn ? 30 : c.steps[n] == kOwnEarlier ? 20 : 50, cutoff->getValue());
                EXPECT_GT(cutoff->getArrival(), arrival) << "a new change";
                break;
            case kBegins:
            case kEnds:
                mTable->hostProcessCall(c.steps[n] == kBegins);
                break;
            case kCall:
                mTable->hostProcessCall(true);
                mTable->hostProcessCall(false);
                break;
            case kLongRun:
                mTable->skipHostCalls(uint64_t(1) << 29);
                break;
            case kSwitchOff:
            case kSwitchOn:
                mTable->hostSwitched(c.steps[n] == kSwitchOn);
                break;
            case kLoad: {
                const CModelGate::Hold gate(mTable->gate());
                const CModelGate::Change load(mTable->gate(), mTable->gate().nextArrival());
                cutoff->setValue(100, false);
                mTable->takeRestoredValues(true);
                break;
            }
            case kAssign:
                mTable->assign(3, cutoff);
                break;
            case kDeferredCopy: {
                {
                    InsideOnAnotherThread other(mTable->gate(), true);
                    mTable->hostProcessCall(true);
                    set(30);
                    mTable->hostProcessCall(false);
                } // the hold's end applies it, after the call ended
                EXPECT_EQ(before, cutoff->getValue());
                EXPECT_EQ(arrival, cutoff->getArrival()) << "no new change";
                break;
            }
            }
        }
        mHost.take();
    }
    mTable->hostSwitched(true);
    mTable->setCopyWindow(Window::kInsideReport);
}

// More earlier reports inside their windows than the pool keeps (a VST 3
// host, no process call among them). Of a slot's earlier reports of one
// value only the newest is kept: a knob turned back and forth through 100
// values, more often than the pool holds reports, keeps 99 of them, and a
// value equal to none is the host's own at once (before, the oldest were
// forgotten and that value changed nothing). More different values than the
// pool holds, over several slots: the oldest are forgotten, and until the
// end of the host's call after next a value equal to no report it keeps
// changes nothing (it may be the copy of a forgotten one); after that call
// the same value is the host's own.
TEST_F(VSTAutomationTest, WhileAForgottenReportsCopyCanComeAValueEqualToNoneChangesNothing)
{
    constexpr int kValues = 100;
    constexpr int kFirstSlot = 3;
    struct Case {
        const char* what;
        int slots;
        int rounds;
        bool forgotten;
    };
    const Case cases[] = {
        {"one slot turned through its values more often than the pool holds reports", 1,
         CReportCopies::kEarlierReports / kValues + 1, false},
        {"more values than the pool holds, over several slots", CReportCopies::kEarlierReports / kValues + 1, 1,
         true},
    };
    mTable->setCopyWindow(CReportCopies::Window::kNextProcessCall);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CParameterInstance*> turned;
        for (int n = 0; n < c.slots; ++n) {
            CParameterInstance* instance = (n % 2 ? mResonance : mCutoff)->getInstance(n / 2);
            instance->setValue(10, false);
            mTable->assign(kFirstSlot + n, instance);
            turned.push_back(instance);
        }
        for (int round = 0; round < c.rounds; ++round)
            for (CParameterInstance* instance : turned)
                for (int value = 0; value < kValues; ++value) {
                    const CModelGate::Hold gate(mTable->gate());
                    const CModelGate::Change change(mTable->gate(), mTable->gate().nextArrival());
                    instance->setValueAndAutomate(value, false, false);
                }
        CParameterInstance* first = turned.front();
        const int last = first->getValue();
        mTable->setHostValue(kFirstSlot, 120.0f / 127.0f);
        EXPECT_EQ(c.forgotten ? last : 120, first->getValue());
        if (c.forgotten) {
            for (int call = 0; call < 2; ++call) {
                mTable->hostProcessCall(true);
                mTable->hostProcessCall(false);
            }
            mTable->setHostValue(kFirstSlot, 120.0f / 127.0f);
            EXPECT_EQ(120, first->getValue()) << "after the call after next";
        }
        for (int n = 0; n < c.slots; ++n)
            mTable->assign(kFirstSlot + n, nullptr);
        mHost.take();
    }
    mTable->setCopyWindow(CReportCopies::Window::kInsideReport);
}

TEST_F(VSTAutomationTest, EchoesFromTheHostThreadWhileTheEditorReports)
{
    CParameterInstance* cutoff = mCutoff->getInstance(0);
    mTable->assign(3, cutoff);
    constexpr int kRounds = 2000;
    std::thread host([&] {
        for (int i = 0; i < kRounds; ++i)
            mTable->setHostValue(3, 0.0f);
    });
    for (int i = 0; i < kRounds; ++i)
        cutoff->automateValue(i % 128);
    host.join();
    mHost.take();
    // However the two threads met, a value the host was not told last is
    // its own: applied.
    for (int i = 0; i <= kRounds; ++i)
        mTable->setHostValue(3, 1.0f);
    EXPECT_EQ(127, cutoff->getValue());
}

// A host value that finds the model's gate taken (a restore under way on
// another thread) neither waits nor is lost: the gate's next holder applies
// the newest one, and judges there whether it is the host's copy of the
// last report (an earlier report's value is the host's own). Meanwhile the
// host reads back the value it set last.
TEST_F(VSTAutomationTest, AHostValueThatFindsTheGateTakenIsAppliedByItsNextHolder)
{
    struct Case {
        const char* what;
        bool takenByHold; // else by another thread's visit, whose end applies nothing
        std::vector<int> reported; // values set and reported to the host before
        std::vector<int> values;
        int readBack; // while the gate is taken
        int applied;
    };
    const Case cases[] = {
        {"the hold's end applies the newest", true, {}, {20, 40}, 40, 40},
        {"after a visit the next entry applies it", false, {}, {20, 40}, 40, 40},
        {"an earlier report's value is the host's own", true, {10, 15}, {10}, 10, 10},
    };
    CParameterInstance* cutoff = mCutoff->getInstance(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cutoff->setValue(10, false);
        mTable->assign(3, cutoff);
        for (int value : c.reported)
            cutoff->setValueAndAutomate(value, false, false);
        const int before = cutoff->getValue();
        {
            InsideOnAnotherThread other(mTable->gate(), c.takenByHold);
            ASSERT_TRUE(other.entered());
            for (int value : c.values) {
                mTable->setHostValue(3, float(value) / 127.0f);
                EXPECT_EQ(before, cutoff->getValue()) << "not applied while the gate is taken";
            }
            EXPECT_FLOAT_EQ(float(c.readBack) / 127.0f, mTable->getHostValue(3));
        }
        if (!c.takenByHold)
            mTable->getHostValue(3); // the next entry, any thread's
        EXPECT_EQ(c.applied, cutoff->getValue());
        mHost.take();
    }
}

// Two of the host's threads (a VST 3 host's UI and audio threads) set one
// slot while the model is busy (another thread holds its gate): both values
// wait for the gate's next holder. One thread is stopped inside its call,
// its value stored for the holder and not yet marked for it, while the
// other sets its value whole: that one arrived last. The model takes the
// value that arrived last, and the host reads back what the model took, at
// once and whenever it finds the model busy again, also after a later value
// applied at once. (Before, the value and its read-back mark were handed
// over in two steps each: one thread's value was applied while the other's
// mark stayed, and every read that met the model busy answered the other
// value for good.)
TEST_F(VSTAutomationTest, TwoHostThreadsSettingASlotWhileTheModelIsBusyReadBackWhatItTook)
{
    struct Case {
        const char* what;
        int stopped; // set by the thread stopped inside its call
        int whole;   // set whole meanwhile by the other thread: the last to arrive
        int later;   // set afterwards with the model free
    };
    const Case cases[] = {
        {"two values", 14, 109, 64},
        {"the same value twice", 30, 30, 31},
        {"the stopped value is the one the slot holds", 10, 90, 20},
    };
    CParameterInstance* cutoff = mCutoff->getInstance(0);
    const auto normalized = [](int value) { return float(value) / 127.0f; };
    const auto readWhileBusy = [&] {
        const InsideOnAnotherThread holder(mTable->gate(), true);
        return mTable->getHostValue(3);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cutoff->setValue(10, false);
        mTable->assign(3, cutoff);
        {
            const InsideOnAnotherThread holder(mTable->gate(), true);
            ASSERT_TRUE(holder.entered());
            GateSeam seam(mTable->gate());
            seam.stopAt(CModelGate::Point::kHostValueWaits);
            std::thread stopped([&] { mTable->setHostValue(3, normalized(c.stopped)); });
            seam.waitFor(CModelGate::Point::kHostValueWaits);
            mTable->setHostValue(3, normalized(c.whole));
            seam.release(CModelGate::Point::kHostValueWaits);
            stopped.join();
            EXPECT_EQ(10, cutoff->getValue()) << "not applied while the model is busy";
            EXPECT_FLOAT_EQ(normalized(c.whole), mTable->getHostValue(3)) << "read back while waiting";
        } // the holder's end applies what waited
        EXPECT_EQ(c.whole, cutoff->getValue()) << "the last to arrive";
        EXPECT_FLOAT_EQ(normalized(c.whole), mTable->getHostValue(3));
        EXPECT_FLOAT_EQ(normalized(c.whole), readWhileBusy()) << "read back while the model is busy";
        mTable->setHostValue(3, normalized(c.later));
        EXPECT_EQ(c.later, cutoff->getValue());
        EXPECT_FLOAT_EQ(normalized(c.later), readWhileBusy()) << "read back while the model is busy, later";
        mHost.take();
    }
}

TEST_F(VSTAutomationTest, GesturesFromAnotherThreadWhileIdleRuns)
{
    CParameterInstance* cutoff = mCutoff->getInstance(0);
    mTable->assign(6, cutoff);
    // Reports from another thread while the main thread opens gestures and
    // runs idle (the instance's value itself is only set on the main thread,
    // inside the model's gate as every door sets it: a report reads it there).
    std::thread reporter([&] {
        for (int i = 0; i < 500; ++i)
            cutoff->automateValue(i % 128);
    });
    for (int i = 0; i < 500; ++i) {
        if (i % 50 == 0) {
            const CModelGate::Hold gate(mTable->gate());
            cutoff->setValueAndAutomate(i % 128, false, true);
        }
        mTable->idle();
    }
    reporter.join();
    mTable->idle();
    advanceMs(300);
    mTable->idle();
    const Events events = mHost.take();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "begin 6"));
    EXPECT_EQ("end 6", events.back());
}

TEST_F(VSTAutomationTest, BlockRoundTrip)
{
    mTable->assignByCaster(0, mCutoff, 3);
    mTable->assignByCaster(9, mTempo, -1);
    const unsigned char* block = nullptr;
    const size_t length = mTable->writeChunk(&block);
    ASSERT_EQ(21u + (9 + 15) + (9 + 12), length);
    const std::vector<unsigned char> saved(block, block + length);
    EXPECT_EQ(0xFF, saved[0]);
    EXPECT_EQ(2, saved[20]);
    EXPECT_EQ((std::vector<unsigned char> {0, 0, 0, 0, 0, 0, 0, 3}),
              std::vector<unsigned char>(saved.begin() + 21, saved.begin() + 29));
    EXPECT_EQ((std::vector<unsigned char> {0, 0, 0, 9, 0xFF, 0xFF, 0xFF, 0xFF}),
              std::vector<unsigned char>(saved.begin() + 45, saved.begin() + 53));

    mTable->assignByCaster(50, mResonance, 1);
    EXPECT_EQ(2, mTable->readChunk(saved.data(), saved.size()));
    EXPECT_EQ(mCutoff->getInstance(3), mTable->getInstance(0));
    EXPECT_EQ(mTempo->getInstance(0), mTable->getInstance(9));
    EXPECT_EQ(nullptr, mTable->getInstance(50));

    mTable->setUseParameterMapping(false);
    EXPECT_EQ(0u, mTable->writeChunk(&block));
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(0, mTable->readChunk(saved.data(), saved.size()));
}

TEST_F(VSTAutomationTest, EmptyBlockLeavesTheTableAlone)
{
    mTable->assign(4, mCutoff->getInstance(0));
    const unsigned char* block = nullptr;
    CVSTAutomation other(&mSet);
    const size_t length = other.writeChunk(&block);
    ASSERT_EQ(21u, length);
    EXPECT_EQ(0, mTable->readChunk(block, length));
    EXPECT_EQ(mCutoff->getInstance(0), mTable->getInstance(4));
}

// Block with the given entries (slot, part, path bytes as written).
std::vector<unsigned char> block(uint32_t count, const std::vector<std::tuple<int32_t, int32_t, std::string>>& entries)
{
    std::vector<unsigned char> out {0xFF, 0xE9, 0x7D, 0x73, 0xBA, 0xF4, 0x4F, 0x44, 0x27,
                                    0x88, 0x98, 0xE8, 0x79, 0x55, 0xFA, 0x9E, 0x5B};
    auto put = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>(v >> shift));
    };
    put(count);
    for (const auto& [slot, part, path] : entries) {
        put(static_cast<uint32_t>(slot));
        put(static_cast<uint32_t>(part));
        out.insert(out.end(), path.begin(), path.end());
    }
    return out;
}

// A block is read whole before anything changes: a damaged one (an entry
// beyond the data or the table, a count that does not match its entries)
// answers 0 and leaves every slot as it was, reading nothing past its end.
TEST_F(VSTAutomationTest, ADamagedBlockChangesNothingAndReadsNothingPast)
{
    using std::string;
    const string cutoff("Filter 1/Cutoff\0", 16);
    struct Case {
        const char* what;
        int32_t count;
        std::vector<std::tuple<int32_t, int32_t, string>> entries;
        int32_t answer;
    };
    const Case cases[] = {
        {"well formed", 2, {{1, 0, cutoff}, {2, 1, cutoff}}, 2},
        {"slot beyond the table", 2, {{1, 0, cutoff}, {CVSTAutomation::kSlots, 1, cutoff}}, 0},
        {"negative slot", 2, {{1, 0, cutoff}, {-5, 1, cutoff}}, 0},
        {"part beyond 15", 2, {{1, 0, cutoff}, {2, 16, cutoff}}, 0},
        {"part below -1", 2, {{1, 0, cutoff}, {2, -2, cutoff}}, 0},
        {"path without its zero", 2, {{1, 0, cutoff}, {2, 1, "Filter 1/Cutoff"}}, 0},
        {"entry cut off", 2, {{1, 0, cutoff}, {2, 1, ""}}, 0},
        {"fewer entries than counted", 3, {{1, 0, cutoff}, {2, 1, cutoff}}, 0},
        {"more entries than counted", 1, {{1, 0, cutoff}, {2, 1, cutoff}}, 0},
        {"a count of none with entries", 0, {{1, 0, cutoff}}, 0},
        {"a negative count", -1, {{1, 0, cutoff}}, 0},
    };
    for (const Case& c : cases) {
        mTable->assign(1, mResonance->getInstance(0));
        mTable->assign(2, mTempo->getInstance(0));
        std::vector<unsigned char> data = block(static_cast<uint32_t>(c.count), c.entries);
        // An exactly sized heap copy lets the sanitizer see any read past it.
        auto exact = std::make_unique<unsigned char[]>(data.size());
        std::copy(data.begin(), data.end(), exact.get());
        EXPECT_EQ(c.answer == 2, mTable->isIntactChunk(exact.get(), data.size())) << c.what;
        EXPECT_EQ(c.answer, mTable->readChunk(exact.get(), data.size())) << c.what;
        if (c.answer) {
            EXPECT_EQ(mCutoff->getInstance(0), mTable->getInstance(1)) << c.what;
            EXPECT_EQ(mCutoff->getInstance(1), mTable->getInstance(2)) << c.what;
        } else {
            EXPECT_EQ(mResonance->getInstance(0), mTable->getInstance(1)) << c.what;
            EXPECT_EQ(mTempo->getInstance(0), mTable->getInstance(2)) << c.what;
        }
    }
}

TEST_F(VSTAutomationTest, RefusedBlocksAndUnknownPaths)
{
    mTable->assign(8, mCutoff->getInstance(0));
    std::vector<unsigned char> bad = block(1, {{8, 0, std::string("Filter 1/Cutoff\0", 16)}});
    bad[5] ^= 1;
    EXPECT_EQ(0, mTable->readChunk(bad.data(), bad.size()));
    EXPECT_EQ(0, mTable->readChunk(bad.data(), 20));
    EXPECT_EQ(mCutoff->getInstance(0), mTable->getInstance(8));

    const std::vector<unsigned char> unknown = block(1, {{8, 0, std::string("Filter 9/Gone\0", 14)}});
    mTable->assign(8, mCutoff->getInstance(0));
    EXPECT_EQ(1, mTable->readChunk(unknown.data(), unknown.size()));
    EXPECT_EQ(nullptr, mTable->getInstance(8));
}

TEST_F(VSTAutomationTest, SlotNamesAndDisplays)
{
    mCutoff->setShortName("Cutoff");
    mTempo->setShortName("Tempo");
    mTable->assign(0, mCutoff->getInstance(3));
    mTable->assign(1, mTempo->getInstance(0));
    mCutoff->setValue(3, 64, false);
    struct Case {
        bool mapping;
        bool wrapper;
        const char* cutoff;
        const char* tempo;
    };
    const Case cases[] = {
        {true, false, "[4] Cutoff", "Tempo"},
        {false, false, "Part 04/[4] Cutoff", "Global/Tempo"},
        {false, true, "[4] Cutoff", "Global/Tempo"},
    };
    for (const Case& c : cases) {
        mTable->setUseParameterMapping(c.mapping);
        EXPECT_EQ(c.cutoff, mTable->getSlotName(0, c.wrapper));
        EXPECT_EQ(c.tempo, mTable->getSlotName(1, c.wrapper));
        EXPECT_EQ("(unmapped)", mTable->getSlotName(2, c.wrapper));
    }
    EXPECT_EQ(" 64", mTable->getSlotDisplay(0));
    EXPECT_EQ("127", mTable->getSlotDisplayForValue(0, 1.0f));
    EXPECT_EQ("", mTable->getSlotDisplay(2));
    EXPECT_EQ("", mTable->getSlotDisplayForValue(2, 1.0f));
}

TEST_F(VSTAutomationTest, DisplayRefreshReachesTheListenersOnce)
{
    mTable->refreshHostDisplay();
    EXPECT_EQ((Events {"display"}), mHost.take());
}

} // namespace
