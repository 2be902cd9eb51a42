// Generated sequences of changes through every door the model takes them
// from (host values through the slots and what the host does with what it
// was told, the host's parameter messages and patches, panel edits, loaded
// states, edits in the editor, the soft knob from the host's slot, the
// host's MIDI and the synthesizer's panel) on two parameters of the first
// part, with idle steps, saves and loads of a state without the part
// between them, without and with the simulated synthesizer, each sequence
// under one host format: a plain VST 2 host (its copy of a report comes
// inside it; what it sets later is its own value, also one it was told), a
// VST 3 host (it hands back what it was told in its next process call) or
// an RTAS host (its control sends back what it was told until the host sets
// another value; a load ends that). A VST 3 host hands back every report
// since it gathered its last call (several of a slot: each on the controller
// before the call, the last in it); it gathers a call before it calls
// process, and a report made in between (a panel edit decoded meanwhile)
// goes with the call after; it has quiet periods with the plug-in switched
// off (no process call; what it sets then is its own, also what it was told,
// and what it owes comes once the plug-in is on again) and long runs of
// calls (2^29, where a signed 32-bit difference of moments turns; reached through the
// model's seam); the editor's knob may be dragged through more values
// before its next call than the pool of earlier reports holds. The
// synthesizer's knob turns in steps, each decoded and reported but the
// last. The host's MIDI may be held between the synthesizer and the incoming
// ring (sent, not yet in the ring; or its entry reserved, not yet written)
// while an idle step runs, recalling a load; and a host block on its audio
// thread may carry the part's output (page D) and the clock tempo (page E),
// which wait in the controller filter for the link's MIDI service, then the
// part's patch.
// The synthesizer's part changes program (on its panel, or by the host's
// MIDI), to a bank the repository caches or to one it does not, its edit
// buffer's answer coming later, within the step, or held on the
// synthesizer's wire (which then holds everything the synthesizer sends,
// in its order, until it catches up) while the host's changes reach it;
// two of the host's threads set one slot while the model is busy (one
// stopped inside its call); and a dump of the synthesizer is cut on the
// wire (its last packets lost where the driver's ring was full) before its
// panel's next message, which goes through the device link's receiver.
// Beside them, the values the plug-in
// sets outside any message and a remote-state controller: the host's
// modulation wheel message and loads carrying the wheel (so around the
// recalls that follow a load), the host's tempo for the clock and the
// synthesizer's, the outputs the plug-in allows and the synthesizer's. (The
// panel part a wrapper chooses has no message that could be decoded over
// it, and it would move the soft knob messages to another part: it stays
// on the first; RestoreWhilePlayingTest has its door.) Once a sequence has
// settled (an idle step), the parameter, what the host reads, a saved state
// and the synthesizer hold, for each parameter, the value of the last
// change that reached the model. A failure names its seed and the shortest
// sequence found that still fails, replayed on a fresh model.
//
// TALVO_ORDER_SEQUENCES sets how many sequences run for each setting (1000
// by default, 100 under ThreadSanitizer; more for a soak outside CI);
// TALVO_ORDER_SEED the first seed.
#include "platform/system/testing/GeneratedSequences.h"
#include "plugin/devicelink/UsbMidiReceiver.h"
#include "plugin/model/tests/GateSeam.h"
#include "plugin/remote/tests/ArrivalOrderFixture.h"
#include "sim/midi/UsbMidi.h"
#include "sim/talvo/SysExFormat.h"

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace arrivalorder;

// The sequences run on one thread: under ThreadSanitizer, whose build runs
// every test of this program, a tenth of them keeps the run short.
#if defined(__SANITIZE_THREAD__)
constexpr int kDefaultSequences = 100;
#else
constexpr int kDefaultSequences = 1000;
#endif
constexpr int kLongestSequence = 14;
// The values a turn of the synthesizer's knob steps through.
constexpr int kKnobSteps = 3;

// The host's format: how long its copy of a report can come.
enum class Format { kVst2, kVst3, kRtas };

CReportCopies::Window WindowOf(Format format)
{
    switch (format) {
    case Format::kVst2: return CReportCopies::Window::kInsideReport;
    case Format::kVst3: return CReportCopies::Window::kNextProcessCall;
    case Format::kRtas: return CReportCopies::Window::kThroughControl;
    }
    return CReportCopies::Window::kInsideReport;
}

// One step: a change from a source, the host doing what its format does
// with what it was told, or a step that decodes what waits.
struct Step {
    enum Kind {
        kChange,
        kCopy,
        kIdleStep,
        kSave,
        kLoadOtherParts,
        kOwnValue,
        kSwitch,
        kHeldHostMidi,
        kKnobTurn,
        kGapCall,
        kLongRun,
        kDrag,
        kHostBlock,
        kProgramChange,
        kWireCatchesUp,
        kTwoHostThreads,
        kCutOnTheWire,
    } kind = kIdleStep;
    Source source = Source::kHostValue;
    int parameter = 0; // index into kParameters
    int value = 0;     // a kSwitch step's: 1 on, 0 off; a kKnobTurn step's: the first of its values
    int door = 0;      // a kOwnValue step's: index into kOwnDoors; a kHeldHostMidi step's: 1 the wheel
    int held = 0;      // a kHeldHostMidi step's: index into kHeldAt
    int outputs = 0;   // a kHostBlock step's: the part's output
    int tempo = 0;     // a kHostBlock step's: the clock tempo
    // A kProgramChange step's bank (1 cached, 2 not) and program, and when
    // its answer comes (kAnswers); a kTwoHostThreads step's second value
    // (`value` the first, whose thread stops inside its call); a
    // kCutOnTheWire step's packets of the dump that arrive.
    int bank = 0;
    int program = 0;
    int answer = 0;
    int second = 0;
    int kept = 0;
};

// When a program change's answer comes: at a later idle step (its request
// 150 ms after the change), within the step, or with the synthesizer's
// reply held on its wire (from the step on, until the wire catches up).
enum Answer { kLater, kWithinTheStep, kReplyHeld, kAnswers };
constexpr const char* kAnswerNames[kAnswers] = {"answered later", "answered within the step",
                                                "its reply held on the synthesizer's wire"};
constexpr int kProgramChangePrograms = 8;
// The dump's packets that arrive when the rest of it and the panel's next
// message (11 bytes) make a dump's 524 bytes.
constexpr int kGluedToADump = 171;
// Idle steps that take a program change to its answer (the request 150 ms
// after it) and what the synthesizer is owed after that.
constexpr int kAnswerIdleSteps = 17;

// The host's long run of process calls: where a signed 32-bit difference of
// the host's moments (four a call) turns, bringing an old window back.
constexpr int64_t kLongRunCalls = int64_t(1) << 29;
// The values a drag of the editor's knob passes, cycling, before the host's
// next call: more reports than the pool of earlier reports holds.
constexpr int kDragReports = CReportCopies::kEarlierReports + 10;
constexpr int kDragValues = 100;

// Where the host's MIDI is held while an idle step runs.
struct HeldAt {
    const char* name;
    CModelGate::Point point;
};
constexpr HeldAt kHeldAt[] = {
    {"sent to the synthesizer, not yet in the ring", CModelGate::Point::kSentToSynthesizer},
    {"its entry in the ring reserved, not yet written", CModelGate::Point::kIncomingReserved},
};

// ---- the values the plug-in sets outside any message, and the wheel

// What the steps of kind kOwnValue track: the part's modulation wheel, the
// clock tempo and the part's second outputs.
enum class Own { kModwheel, kTempo, kOutputs, kCount };
struct OwnDoor {
    const char* name;
    Own value;
    int range; // values 0 .. range - 1
};
constexpr OwnDoor kOwnDoors[] = {
    {"the host's modulation wheel message", Own::kModwheel, 128},
    {"a load carrying the modulation wheel", Own::kModwheel, 128},
    {"the host's tempo for the clock", Own::kTempo, 128},
    {"the tempo on the synthesizer's panel", Own::kTempo, 128},
    {"the outputs the plug-in allows", Own::kOutputs, 17},
    {"the outputs on the synthesizer's panel", Own::kOutputs, 17},
};
// Each tracked value's parameter and part, and where the synthesizer keeps
// it (page, number).
struct OwnPlace {
    const char* path;
    int part;
    int page, number;
};
constexpr OwnPlace kOwnPlaces[] = {
    {"Performance/Modwheel", kPart, 2, kModwheel},
    {"Multi Parameters/Clock Tempo", 0, 4, 16},
    {"Multi Part Parameter/Output Select Control2", kPart, 3, 41},
};
constexpr size_t kOwnValues = size_t(Own::kCount);

// ----

struct Sequence {
    Format format = Format::kVst2;
    std::vector<Step> steps;
};

std::string Describe(Format format, const Step& step, bool switchedOff)
{
    const std::string parameter = kParameters[step.parameter].path;
    switch (step.kind) {
    case Step::kChange:
        return std::string(Name(step.source)) + " sets " +
               (Sets(step.source, kResonance) ? parameter : std::string(kCutoff.path)) + " to " +
               std::to_string(step.value);
    case Step::kCopy:
        switch (format) {
        case Format::kVst2: return "the host sets what it was told of " + parameter + " again";
        case Format::kVst3:
            return switchedOff ? "the host sets what it was told of " + parameter + " again (the plug-in off)"
                               : "the host's process call hands back what it was told since its last one";
        case Format::kRtas: return "the host's control sends back what it was told of " + parameter;
        }
        return "";
    case Step::kIdleStep: return "an idle step";
    case Step::kSave: return "a save";
    case Step::kLoadOtherParts: return "a load of a state without the part";
    case Step::kOwnValue: return std::string(kOwnDoors[step.door].name) + " sets " + std::to_string(step.value);
    case Step::kSwitch:
        return step.value ? "the host switches the plug-in on again" : "the host switches the plug-in off (VST 3: deactivates it)";
    case Step::kHeldHostMidi:
        return std::string(step.door ? "the host's modulation wheel message" : "the host's parameter message") +
               " sets " + (step.door ? std::string("the wheel") : parameter) + " to " + std::to_string(step.value) +
               ", held " + kHeldAt[step.held].name + " while an idle step runs";
    case Step::kKnobTurn:
        return "the synthesizer's knob turns " + parameter + " from " + std::to_string(step.value) + " to " +
               std::to_string(step.value + kKnobSteps - 1) + ", each step but the last decoded by an idle step";
    case Step::kGapCall:
        return "the host gathers its next call; a panel edit sets " + parameter + " to " +
               std::to_string(step.value) + ", decoded by an idle step" +
               (format == Format::kVst3 && !switchedOff ? "; then the host's process call" : "");
    case Step::kLongRun:
        return "the host's long run of process calls (" + std::to_string(kLongRunCalls) +
               "), then it sets what it was told of " + parameter + " again";
    case Step::kDrag:
        return "the editor's knob dragged over " + parameter + " through " + std::to_string(kDragReports) +
               " values, ending on " + std::to_string((kDragReports - 1) % kDragValues);
    case Step::kHostBlock:
        return "the host's block on its audio thread: the part's output " + std::to_string(step.outputs) +
               ", the clock tempo " + std::to_string(step.tempo) + ", then its patch with " + parameter + " at " +
               std::to_string(step.value);
    case Step::kProgramChange:
        return std::string(step.door ? "the host's MIDI" : "the synthesizer's panel") + " changes the part to bank " +
               std::to_string(step.bank) + (step.bank == 1 ? " (cached)" : " (not cached)") + ", program " +
               std::to_string(step.program) + ", " + kAnswerNames[step.answer];
    case Step::kWireCatchesUp: return "the synthesizer's wire catches up";
    case Step::kTwoHostThreads:
        return "two of the host's threads set " + parameter + " while the model is busy: " +
               std::to_string(step.value) + " (its thread stopped inside the call), then " +
               std::to_string(step.second);
    case Step::kCutOnTheWire:
        return "the synthesizer's dump of the part cut on the wire after " + std::to_string(step.kept) +
               " packets, then a panel edit sets " + parameter + " to " + std::to_string(step.value);
    }
    return "";
}

std::string Describe(const Sequence& sequence)
{
    static const char* const kFormats[] = {"a plain VST 2 host", "a VST 3 host", "an RTAS host"};
    std::ostringstream text;
    text << "\n  under " << kFormats[int(sequence.format)];
    bool switchedOff = false;
    for (size_t n = 0; n < sequence.steps.size(); ++n) {
        const Step& step = sequence.steps[n];
        text << "\n  " << n + 1 << ". " << Describe(sequence.format, step, switchedOff);
        if (step.kind == Step::kSwitch)
            switchedOff = step.value == 0;
    }
    return text.str();
}

Sequence Generate(uint64_t seed)
{
    constexpr Source kSources[] = {Source::kHostValue,    Source::kHostMessage,  Source::kHostPatch,
                                   Source::kPanelEdit,    Source::kLoadedState,  Source::kEditorEdit,
                                   Source::kHostSoftknob, Source::kHostSoftknobMessage, Source::kPanelSoftknob};
    platform::test::SeededRandom random(seed);
    Sequence sequence;
    sequence.format = Format(random.below(3));
    std::vector<Step>& steps = sequence.steps;
    steps.resize(size_t(2 + random.below(kLongestSequence - 1)));
    bool on = true;
    for (Step& step : steps) {
        const int roll = random.below(48);
        step.parameter = random.below(2);
        if (roll >= 44) {
            step.kind = Step::kProgramChange;
            step.door = random.below(2);
            step.bank = 1 + random.below(2);
            step.program = random.below(kProgramChangePrograms);
            step.answer = random.below(kAnswers);
        } else if (roll == 43) {
            step.kind = Step::kWireCatchesUp;
        } else if (roll >= 41) {
            step.kind = Step::kTwoHostThreads;
            step.value = random.below(128);
            step.second = random.below(128);
        } else if (roll == 40) {
            step.kind = Step::kCutOnTheWire;
            step.value = random.below(128);
            step.kept = random.below(2) ? kGluedToADump : 1 + random.below(174);
        } else if (roll >= 39 && sequence.format == Format::kVst3) {
            // Only a VST 3 host's copies are judged against earlier reports.
            step.kind = Step::kDrag;
        } else if (roll >= 37) {
            step.kind = Step::kLongRun;
        } else if (roll >= 34) {
            step.kind = Step::kHostBlock;
            step.value = random.below(128);
            step.outputs = random.below(kOwnDoors[4].range);
            step.tempo = random.below(kOwnDoors[2].range);
        } else if (roll >= 30) {
            step.kind = Step::kGapCall;
            step.value = random.below(128);
        } else if (roll >= 28) {
            step.kind = Step::kKnobTurn;
            step.value = random.below(128 - kKnobSteps + 1);
        } else if (roll >= 26) {
            step.kind = Step::kHeldHostMidi;
            step.door = random.below(2);
            step.held = random.below(int(std::size(kHeldAt)));
            step.value = random.below(128);
        } else if (roll >= 24) {
            step.kind = Step::kSwitch;
            on = !on;
            step.value = on ? 1 : 0;
        } else if (roll >= 20) {
            step.kind = Step::kOwnValue;
            step.door = random.below(int(std::size(kOwnDoors)));
            step.value = random.below(kOwnDoors[step.door].range);
        } else if (roll < 12) {
            step.kind = Step::kChange;
            step.source = kSources[random.below(int(std::size(kSources)))];
            step.value = random.below(128);
        } else if (roll < 15) {
            step.kind = Step::kCopy;
        } else if (roll < 17) {
            step.kind = Step::kIdleStep;
        } else if (roll < 19) {
            step.kind = Step::kSave;
        } else {
            step.kind = Step::kLoadOtherParts;
        }
    }
    return sequence;
}

// The host as the test keeps track of it: what it was told of each slot,
// whether it set the slot to another value since (its copy is then a new
// value of its own), whether a load came since, and, for a VST 3 host, each
// report whose copy it may still hand back (the last process call that can
// carry it, as far as the plug-in can tell: a report told during a call
// goes with the next call, one told between calls with the next or, when the
// host gathered that call already, the call after), what it hands back with
// the next call it gathers, and whether it has the plug-in switched off.
class Host : public CNotificationListener {
public:
    struct Owed {
        float value;
        int64_t lastCall; // counted from the first call
    };
    void CatchAutomationValue(CVSTAutomationObject*, int slot, float value) override
    {
        told[slot] = value;
        setSince[slot] = false;
        loadSince[slot] = false;
        owed[slot].push_back({value, processCalls + 2});
        toHandBack[slot].push_back(value);
    }
    void loaded()
    {
        for (auto& [slot, since] : loadSince)
            since = true;
    }
    // A value of its own: nothing it was told of the slot before comes back.
    void ownValue(int slot)
    {
        setSince[slot] = true;
        owed[slot].clear();
        toHandBack[slot].clear();
    }
    // Whether `value` is the host's copy of a report of the slot it still
    // owes (`same` compares as the instance takes values).
    template <class Same>
    bool owes(int slot, const Same& same) const
    {
        const auto found = owed.find(slot);
        if (found == owed.end())
            return false;
        for (const Owed& report : found->second)
            if (same(report.value))
                return true;
        return false;
    }
    // `calls` calls ended: the copies they were the last chance for are gone.
    void callsEnded(int64_t calls)
    {
        processCalls += calls;
        for (auto& [slot, reports] : owed)
            std::erase_if(reports, [&](const Owed& report) { return report.lastCall <= processCalls; });
    }
    // What the host hands back with the call it gathers now, by slot.
    std::map<int, std::vector<float>> gather()
    {
        std::map<int, std::vector<float>> gathered;
        for (auto& [slot, values] : toHandBack)
            if (!values.empty())
                gathered[slot] = std::exchange(values, {});
        return gathered;
    }
    void forget()
    {
        told.clear();
        setSince.clear();
        loadSince.clear();
        owed.clear();
        toHandBack.clear();
        switchedOff = false;
    }
    std::map<int, float> told;
    std::map<int, bool> setSince;
    std::map<int, bool> loadSince;
    std::map<int, std::vector<Owed>> owed;
    std::map<int, std::vector<float>> toHandBack;
    int64_t processCalls = 0;
    bool insideCall = false;
    bool switchedOff = false;
};

class GeneratedOrder : public Fixture {
protected:
    // The model goes before the host's record it casts to.
    ~GeneratedOrder() override { mDevice.reset(); }

    void begin(bool synthesizer)
    {
        // The model before goes (in `start`) before the record it cast to.
        std::unique_ptr<Host> previous = std::exchange(mHostRecord, std::make_unique<Host>());
        // The synthesizer's first bank cached, its second not.
        start(synthesizer, synthesizer ? 1 : 0);
        mAnswerDue = false;
        mStepFound.clear();
        mDevice->automation().addListener(mHostRecord.get());
        for (size_t n = 0; n < std::size(kParameters); ++n)
            mExpected[n] = instance(kParameters[n])->getValue();
        for (size_t n = 0; n < kOwnValues; ++n)
            mOwnExpected[n] = own(Own(n))->getValue();
    }

    // Whether a value the host sets on the instance's slot (outside a call)
    // counts as its copy of what it was told (which changes nothing): a
    // VST 3 host's, equal to a report it still owes while the plug-in is
    // on (a copy after a load is stale and changes nothing too); an RTAS
    // host's, equal to what it was told last, no other value set and no
    // load since.
    bool isCopy(CParameterInstance* target, int value)
    {
        const int slot = target->getAutomationIndex();
        switch (mFormat) {
        case Format::kVst2: return false;
        case Format::kVst3:
            return !mHostRecord->switchedOff &&
                   mHostRecord->owes(slot, [&](float told) { return target->normalizedToValue(told) == value; });
        case Format::kRtas: {
            const auto told = mHostRecord->told.find(slot);
            return told != mHostRecord->told.end() && !mHostRecord->setSince[slot] &&
                   target->normalizedToValue(told->second) == value && !mHostRecord->loadSince[slot];
        }
        }
        return false;
    }

    void hostSets(CParameterInstance* target, int value)
    {
        if (!isCopy(target, value))
            mHostRecord->ownValue(target->getAutomationIndex());
    }

    // Whether the step's change is made on the synthesizer: its message
    // goes behind what the synthesizer's wire holds, so the wire catches up
    // first (the sequences' changes reach the model in their order).
    static bool madeOnTheSynthesizer(const Step& step)
    {
        switch (step.kind) {
        case Step::kChange: return step.source == Source::kPanelEdit || step.source == Source::kPanelSoftknob;
        case Step::kOwnValue: return step.door == 3 || step.door == 5;
        case Step::kKnobTurn:
        case Step::kGapCall:
        case Step::kCutOnTheWire: return true;
        case Step::kProgramChange: return step.door == 0;
        default: return false;
        }
    }

    void run(const Step& step)
    {
        if (madeOnTheSynthesizer(step))
            releaseWire();
        const PageParameter& parameter = kParameters[step.parameter];
        CParameterInstance* target = instance(parameter);
        switch (step.kind) {
        case Step::kChange: {
            // What the change sets, as it reaches the model.
            std::map<int, int> sets;
            switch (step.source) {
            case Source::kHostValue:
                if (!isCopy(target, step.value))
                    sets[step.parameter] = step.value;
                hostSets(target, step.value);
                break;
            case Source::kHostSoftknob:
                if (!isCopy(mSoftknob, step.value))
                    sets[0] = step.value;
                hostSets(mSoftknob, step.value);
                break;
            case Source::kHostSoftknobMessage:
            case Source::kPanelSoftknob:
                sets[0] = step.value;
                break;
            case Source::kHostPatch:
                // The patch carries the model's other values as they are.
                sets[1 - step.parameter] = instance(kParameters[1 - step.parameter])->getValue();
                sets[step.parameter] = step.value;
                break;
            case Source::kLoadedState:
                sets[1 - step.parameter] = ValueIn(mState, kParameters[1 - step.parameter]);
                sets[step.parameter] = step.value;
                break;
            default:
                sets[step.parameter] = step.value;
                break;
            }
            change(step.source, step.value, parameter);
            for (const auto& [n, value] : sets)
                mExpected[size_t(n)] = value;
            if (step.source == Source::kLoadedState)
                mHostRecord->loaded();
            break;
        }
        case Step::kCopy:
            // A VST 3 host makes no process call while the plug-in is off.
            if (mFormat == Format::kVst3 && !mHostRecord->switchedOff)
                handBackInAProcessCall();
            else
                setWhatItWasTold(target, step.parameter);
            break;
        case Step::kIdleStep: decode(Path::kIdleStep); break;
        case Step::kSave: decode(Path::kSave); break;
        case Step::kLoadOtherParts:
            decode(Path::kLoad);
            mHostRecord->loaded();
            break;
        case Step::kOwnValue: runOwn(step); break;
        case Step::kSwitch:
            mDevice->automation().hostSwitched(step.value != 0);
            mHostRecord->switchedOff = step.value == 0;
            break;
        case Step::kKnobTurn:
            for (int n = 0; n < kKnobSteps; ++n) {
                change(Source::kPanelEdit, step.value + n, parameter);
                if (n + 1 < kKnobSteps)
                    decode(Path::kIdleStep);
            }
            mExpected[size_t(step.parameter)] = step.value + kKnobSteps - 1;
            break;
        case Step::kHeldHostMidi:
            holdHostMidi(step);
            if (step.door)
                mOwnExpected[size_t(Own::kModwheel)] = step.value;
            else
                mExpected[size_t(step.parameter)] = step.value;
            break;
        case Step::kGapCall: {
            // A panel edit decoded (and reported) after the host gathered
            // its next call.
            const auto gap = [&] {
                change(Source::kPanelEdit, step.value, parameter);
                decode(Path::kIdleStep);
                mExpected[size_t(step.parameter)] = step.value;
            };
            if (mFormat == Format::kVst3 && !mHostRecord->switchedOff)
                handBackInAProcessCall(gap);
            else
                gap();
            break;
        }
        case Step::kLongRun:
            // The run's first calls hand back what the host owes, and every
            // window is over after the second; then the host sets what it
            // was told of the parameter again (its automation playing what
            // it recorded): its own value.
            if (mFormat == Format::kVst3 && !mHostRecord->switchedOff)
                for (int call = 0; call < 2; ++call)
                    handBackInAProcessCall();
            mDevice->automation().skipHostCalls(uint64_t(kLongRunCalls));
            mHostRecord->callsEnded(kLongRunCalls);
            setWhatItWasTold(target, step.parameter);
            break;
        case Step::kDrag:
            for (int n = 0; n < kDragReports; ++n) {
                const KModelEdit edit(mDevice.get());
                target->automateValue(n % kDragValues);
            }
            mExpected[size_t(step.parameter)] = (kDragReports - 1) % kDragValues;
            break;
        case Step::kProgramChange: programChange(step); break;
        case Step::kWireCatchesUp: releaseWire(); break;
        case Step::kTwoHostThreads: twoHostThreads(step); break;
        case Step::kCutOnTheWire: cutOnTheWire(step); break;
        case Step::kHostBlock:
            // Thinned by the controller filter: the values wait there for
            // the link's next MIDI service, behind the patch.
            mDevice->EnterAudioThread();
            fromHost(OwnMessage(Own::kOutputs, step.outputs));
            fromHost(OwnMessage(Own::kTempo, step.tempo));
            run(Step {Step::kChange, Source::kHostPatch, step.parameter, step.value});
            mDevice->LeaveAudioThread();
            mOwnExpected[size_t(Own::kOutputs)] = step.outputs;
            mOwnExpected[size_t(Own::kTempo)] = step.tempo;
            break;
        }
        // A loaded state carries the wheel as it was saved.
        if (step.kind == Step::kLoadOtherParts || (step.kind == Step::kChange && step.source == Source::kLoadedState))
            mOwnExpected[size_t(Own::kModwheel)] = ModwheelIn(mState);
    }

    // ---- program changes, the host's threads, the wire

    // The part changes program; with the synthesizer, its edit buffer is
    // the bank's patch (the cutoff and resonance of BankValue) from then
    // on, until a later change.
    void programChange(const Step& step)
    {
        if (step.door == 0 && mEngine) {
            EXPECT_TRUE(mEngine->PanelProgramChange(kPart, step.bank, step.program));
        }
        for (const Bytes& message : ProgramChange(step.bank, step.program))
            step.door == 0 ? fromSynthesizer(message) : fromHost(message);
        if (!mEngine)
            return;
        for (size_t n = 0; n < std::size(kParameters); ++n)
            mExpected[n] = BankValue(step.bank, step.program, kParameters[n]);
        mAnswerDue = true;
        if (step.answer == kReplyHeld)
            holdWire();
        if (step.answer != kLater)
            for (int tick = 0; tick < kAnswerIdleSteps; ++tick)
                decode(Path::kIdleStep);
    }

    // The model busy (its idle step stopped inside the gate on another
    // thread); one of the host's threads stopped inside its call, its
    // value stored, while another sets a value whole: that one arrived
    // last. While the model is busy the host reads back what arrived last.
    void twoHostThreads(const Step& step)
    {
        CParameterInstance* target = instance(kParameters[step.parameter]);
        // A copy of a report is judged by the value applied alone: the
        // sequences' host sets values of its own here.
        if (isCopy(target, step.value) || isCopy(target, step.second))
            return;
        const int slot = target->getAutomationIndex();
        const float first = target->valueToNormalized(step.value);
        const float second = target->valueToNormalized(step.second);
        auto readBack = [&](const char* when) {
            const int read = target->normalizedToValue(mDevice->getAutomationValue(slot));
            if (read != step.second)
                mStepFound += std::string(mStepFound.empty() ? "" : "; ") + "what the host reads " + when +
                              " holds " + std::to_string(read) + " instead of " + std::to_string(step.second);
        };
        {
            GateSeam seam(mDevice->modelGate());
            seam.stopAt(CModelGate::Point::kIdleStep);
            seam.stopAt(CModelGate::Point::kHostValueWaits);
            std::thread busy([&] { mDevice->idle(); });
            seam.waitFor(CModelGate::Point::kIdleStep);
            std::thread stopped([&] { mDevice->setAutomationValue(slot, first); });
            seam.waitFor(CModelGate::Point::kHostValueWaits);
            mDevice->setAutomationValue(slot, second);
            seam.release(CModelGate::Point::kHostValueWaits);
            stopped.join();
            readBack("while the model is busy");
            seam.release(CModelGate::Point::kIdleStep);
            busy.join();
        }
        hostSets(target, step.value);
        hostSets(target, step.second);
        mExpected[size_t(step.parameter)] = step.second;
    }

    // The synthesizer's dump of the part's edit buffer (what it holds: lost,
    // it changes nothing) loses its last packets on the wire; its panel's
    // next message follows. Both go through the device link's receiver.
    void cutOnTheWire(const Step& step)
    {
        releaseWire(); // what it held goes first
        unsigned char held[kLongDumpLength];
        Bytes dump;
        if (mEngine) {
            const auto record = mEngine->WithMemory(
                [](sim::PatchMemory& memory) { return memory.Read(sim::PatchMemory::kEditBuffers, kPart); });
            ASSERT_TRUE(record.has_value());
            dump = sim::sysex::SingleDump(*record, 0, kPart);
        } else {
            ASSERT_TRUE(mDevice->getSingleDump(kPart, held));
            dump.assign(std::begin(held), std::end(held));
        }
        const std::vector<sim::MidiPacket> packets = sim::EncodeUsbMidi(0, dump);
        ASSERT_LT(size_t(step.kept), packets.size());
        for (int n = 0; n < step.kept; ++n)
            mWireReceiver.Receive(packets[size_t(n)].data(), mDevice->fromDeviceQueue());
        const PageParameter& parameter = kParameters[step.parameter];
        if (mEngine) {
            EXPECT_TRUE(mEngine->PanelEdit(0, kPart, parameter.number, static_cast<uint8_t>(step.value)));
        }
        for (const sim::MidiPacket& packet : sim::EncodeUsbMidi(0, ParameterMessage(parameter, step.value)))
            mWireReceiver.Receive(packet.data(), mDevice->fromDeviceQueue());
        mExpected[size_t(step.parameter)] = step.value;
    }

    // ---- the values the plug-in sets outside any message, and the wheel

    CParameterInstance* own(Own value) const
    {
        const OwnPlace& place = kOwnPlaces[size_t(value)];
        return mDevice->getParameterInstance(place.path, place.part);
    }

    // The parameter message that sets the tracked value (on the
    // synthesizer's panel, or in the host's MIDI).
    static Bytes OwnMessage(Own value, int set)
    {
        const OwnPlace& place = kOwnPlaces[size_t(value)];
        return sim::sysex::ParameterMessage(uint8_t(place.page), uint8_t(place.part), uint8_t(place.number),
                                            uint8_t(set));
    }

    void fromPanel(Own value, int set)
    {
        const OwnPlace& place = kOwnPlaces[size_t(value)];
        if (mEngine) {
            EXPECT_TRUE(mEngine->PanelEdit(place.page, place.part, place.number, static_cast<uint8_t>(set)));
        }
        fromSynthesizer(OwnMessage(value, set));
    }

    void runOwn(const Step& step)
    {
        const Own value = kOwnDoors[step.door].value;
        switch (step.door) {
        case 0: fromHost(ModwheelMessage(step.value)); break;
        case 1:
            load(WithModwheel(mOtherParts, step.value));
            mHostRecord->loaded();
            break;
        case 2: mDevice->setClockTempoIndex(own(value)->getParameter(), step.value); break;
        case 4:
            mDevice->setSettingFromText(kOwnPlaces[size_t(value)].path, kOwnPlaces[size_t(value)].part,
                                        own(value)->getDisplayTextForValue(step.value));
            break;
        default: fromPanel(value, step.value); break;
        }
        mOwnExpected[size_t(value)] = step.value;
    }

    // Where the tracked values do not hold the last change's (the model,
    // and the synthesizer once the recall went to it; a save writes the
    // model's wheel); empty when they all do. After `mismatch`, which
    // finished the recall.
    std::string ownMismatch()
    {
        std::string found;
        auto check = [&](Own value, const char* where, int held) {
            const int expected = mOwnExpected[size_t(value)];
            if (held != expected)
                found += std::string(found.empty() ? "" : "; ") + kOwnPlaces[size_t(value)].path + " should be " +
                         std::to_string(expected) + ": " + where + " holds " + std::to_string(held);
        };
        for (size_t n = 0; n < kOwnValues; ++n) {
            const OwnPlace& place = kOwnPlaces[n];
            check(Own(n), "the parameter", own(Own(n))->getValue());
            if (mEngine)
                check(Own(n), "the synthesizer", synthesizerParameter(place.page, place.part, place.number));
        }
        return found;
    }

    int mOwnExpected[kOwnValues] = {};

    // ----

    // The host sets what it was told of the parameter's slot (a plain VST 2
    // host's own value, the RTAS control's send-back, a VST 3 host's own
    // value while the plug-in is off).
    void setWhatItWasTold(CParameterInstance* target, int parameter)
    {
        const int slot = target->getAutomationIndex();
        const auto told = mHostRecord->told.find(slot);
        if (told == mHostRecord->told.end())
            return;
        const int value = target->normalizedToValue(told->second);
        if (!isCopy(target, value))
            mExpected[size_t(parameter)] = value;
        hostSets(target, value);
        mDevice->setAutomationValue(slot, told->second);
    }

    // A VST 3 host's process call: it gathers what it hands back, every
    // report since it gathered its last call of the slots it set no value of
    // its own since; `betweenGatheringAndCall` runs next (what it reports
    // goes with the call after); then the host hands the gathered reports
    // back on the controller before the call, and the last of each slot in
    // the call (its queue's last value). A report made during the call (a
    // soft knob's destination) goes with the next call.
    void handBackInAProcessCall(const std::function<void()>& betweenGatheringAndCall = {})
    {
        const std::map<int, std::vector<float>> gathered = mHostRecord->gather();
        if (betweenGatheringAndCall)
            betweenGatheringAndCall();
        for (const auto& [slot, values] : gathered)
            for (const float value : values)
                mDevice->setAutomationValue(slot, value);
        mDevice->automation().hostProcessCall(true);
        mHostRecord->insideCall = true;
        for (const auto& [slot, values] : gathered)
            mDevice->setAutomationValue(slot, values.back());
        mDevice->automation().hostProcessCall(false);
        mHostRecord->insideCall = false;
        mHostRecord->callsEnded(1);
    }

    // The host's message, held between the synthesizer and the incoming ring
    // while an idle step runs there (on this thread: the seam runs it).
    void holdHostMidi(const Step& step)
    {
        struct Held {
            CModelGate::Point point;
            bool armed;
            GeneratedOrder* test;
        } held {kHeldAt[step.held].point, true, this};
        mDevice->modelGate().setSeam(
            [](void* context, CModelGate::Point point) {
                auto& h = *static_cast<Held*>(context);
                if (!h.armed || point != h.point)
                    return;
                h.armed = false;
                h.test->decode(Path::kIdleStep);
            },
            &held);
        fromHost(step.door ? ModwheelMessage(step.value) : ParameterMessage(kParameters[step.parameter], step.value));
        mDevice->modelGate().setSeam(nullptr, nullptr);
        EXPECT_FALSE(held.armed) << "the message passed " << kHeldAt[step.held].name;
    }

    // The sequence, settled, then where it ended other than on its last
    // changes; empty when it did not.
    std::string play(const Sequence& sequence)
    {
        // What the host was told before is another format's.
        mFormat = sequence.format;
        mDevice->automation().setCopyWindow(WindowOf(mFormat));
        mDevice->automation().hostSwitched(true);
        mHostRecord->forget();
        for (const Step& step : sequence.steps)
            run(step);
        // Settled: the synthesizer's wire caught up, the edit buffer's
        // answers in and what the synthesizer is owed after them sent.
        releaseWire();
        if (std::exchange(mAnswerDue, false))
            for (int tick = 0; tick < kAnswerIdleSteps; ++tick)
                decode(Path::kIdleStep);
        decode(Path::kIdleStep);
        std::vector<std::pair<const PageParameter*, int>> expected;
        for (size_t n = 0; n < std::size(kParameters); ++n)
            expected.emplace_back(&kParameters[n], mExpected[n]);
        std::string found = std::exchange(mStepFound, {});
        if (const std::string all = mismatches(expected); !all.empty())
            found += (found.empty() ? "" : "; ") + all;
        if (const std::string one = ownMismatch(); !one.empty())
            found += (found.empty() ? "" : "; ") + one;
        if (const std::string busy = readWhileBusy(); !busy.empty())
            found += (found.empty() ? "" : "; ") + busy;
        return found;
    }

    // What the host reads of each parameter's slot while another thread
    // holds the model's gate, where it differs from the last change.
    std::string readWhileBusy()
    {
        std::string found;
        const InsideOnAnotherThread holder(mDevice->modelGate(), true);
        for (size_t n = 0; n < std::size(kParameters); ++n) {
            CParameterInstance* target = instance(kParameters[n]);
            const int read = target->normalizedToValue(mDevice->getAutomationValue(target->getAutomationIndex()));
            if (read != mExpected[n])
                found += std::string(found.empty() ? "" : "; ") + kParameters[n].path + " should be " +
                         std::to_string(mExpected[n]) + ": what the host reads while the model is busy holds " +
                         std::to_string(read);
        }
        return found;
    }

    // Played on a fresh model.
    std::string replay(bool synthesizer, const Sequence& sequence)
    {
        begin(synthesizer);
        return HasFatalFailure() ? "no model" : play(sequence);
    }

    // The shortest sequence found, leaving steps out one at a time, that
    // still fails on a fresh model.
    Sequence shrink(bool synthesizer, Sequence sequence)
    {
        sequence.steps = platform::test::Shrink<Step>(sequence.steps, [&](const std::vector<Step>& fewer) {
            Sequence without = sequence;
            without.steps = fewer;
            return !replay(synthesizer, without).empty();
        });
        return sequence;
    }

    void runSequences(bool synthesizer);

    std::unique_ptr<Host> mHostRecord;
    Format mFormat = Format::kVst2;
    int mExpected[std::size(kParameters)] = {};
    // A program change's answer still to come.
    bool mAnswerDue = false;
    // What a step found where the parameters did not hold the last change.
    std::string mStepFound;
    // The device link's receiver of the synthesizer's packets.
    CUsbMidiReceiver mWireReceiver;
};

// Sequences on one model for the setting, each on from where the one before
// ended.
void GeneratedOrder::runSequences(bool synthesizer)
{
    const int sequences = platform::test::EnvironmentNumber("TALVO_ORDER_SEQUENCES", kDefaultSequences);
    const uint64_t firstSeed = uint64_t(platform::test::EnvironmentNumber("TALVO_ORDER_SEED", 1));
    begin(synthesizer);
    ASSERT_FALSE(HasFatalFailure());
    for (int n = 0; n < sequences; ++n) {
        const uint64_t seed = firstSeed + uint64_t(n);
        const Sequence sequence = Generate(seed);
        const std::string found = play(sequence);
        if (found.empty())
            continue;
        const Sequence shortest = shrink(synthesizer, sequence);
        const bool alone = !replay(synthesizer, shortest).empty();
        ADD_FAILURE() << "seed " << seed << (synthesizer ? ", the synthesizer connected" : ", no synthesizer")
                      << ": " << found << "\nthe sequence:" << Describe(sequence)
                      << (alone ? "\nthe shortest that fails on a fresh model:" + Describe(shortest)
                                : std::string("\n(it fails only after the sequences before it)"));
        return;
    }
}

TEST_F(GeneratedOrder, TheLastChangeToArriveIsWhereEverythingEndsWithoutTheSynthesizer)
{
    runSequences(false);
}

TEST_F(GeneratedOrder, TheLastChangeToArriveIsWhereEverythingEndsWithTheSynthesizer)
{
    runSequences(true);
}

} // namespace
