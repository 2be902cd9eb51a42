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
// another value; a load ends that). Beside them, the values the plug-in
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
#include "plugin/remote/tests/ArrivalOrderFixture.h"

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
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
    enum Kind { kChange, kCopy, kIdleStep, kSave, kLoadOtherParts, kOwnValue } kind = kIdleStep;
    Source source = Source::kHostValue;
    int parameter = 0; // index into kParameters
    int value = 0;
    int door = 0; // a kOwnValue step's: index into kOwnDoors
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

std::string Describe(Format format, const Step& step)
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
        case Format::kVst3: return "the host's process call hands back what it was told since its last one";
        case Format::kRtas: return "the host's control sends back what it was told of " + parameter;
        }
        return "";
    case Step::kIdleStep: return "an idle step";
    case Step::kSave: return "a save";
    case Step::kLoadOtherParts: return "a load of a state without the part";
    case Step::kOwnValue: return std::string(kOwnDoors[step.door].name) + " sets " + std::to_string(step.value);
    }
    return "";
}

std::string Describe(const Sequence& sequence)
{
    static const char* const kFormats[] = {"a plain VST 2 host", "a VST 3 host", "an RTAS host"};
    std::ostringstream text;
    text << "\n  under " << kFormats[int(sequence.format)];
    for (size_t n = 0; n < sequence.steps.size(); ++n)
        text << "\n  " << n + 1 << ". " << Describe(sequence.format, sequence.steps[n]);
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
    for (Step& step : steps) {
        const int roll = random.below(24);
        step.parameter = random.below(2);
        if (roll >= 20) {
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
// value of its own), whether a load came since, at which of its process
// calls it was told, and what it has yet to hand back in its next one.
class Host : public CNotificationListener {
public:
    void CatchAutomationValue(CVSTAutomationObject*, int slot, float value) override
    {
        told[slot] = value;
        setSince[slot] = false;
        loadSince[slot] = false;
        toldAtCall[slot] = processCalls;
        handBack.insert(slot);
    }
    void loaded()
    {
        for (auto& [slot, since] : loadSince)
            since = true;
    }
    void forget()
    {
        told.clear();
        setSince.clear();
        loadSince.clear();
        toldAtCall.clear();
        handBack.clear();
    }
    std::map<int, float> told;
    std::map<int, bool> setSince;
    std::map<int, bool> loadSince;
    std::map<int, int> toldAtCall;
    std::set<int> handBack;
    int processCalls = 0;
};

class GeneratedOrder : public Fixture {
protected:
    // The model goes before the host's record it casts to.
    ~GeneratedOrder() override { mDevice.reset(); }

    void begin(bool synthesizer)
    {
        // The model before goes (in `start`) before the record it cast to.
        std::unique_ptr<Host> previous = std::exchange(mHostRecord, std::make_unique<Host>());
        start(synthesizer);
        mDevice->automation().addListener(mHostRecord.get());
        for (size_t n = 0; n < std::size(kParameters); ++n)
            mExpected[n] = instance(kParameters[n])->getValue();
        for (size_t n = 0; n < kOwnValues; ++n)
            mOwnExpected[n] = own(Own(n))->getValue();
    }

    // Whether a value the host sets on the instance's slot counts as its
    // copy of what it was told (which changes nothing): equal to it, no
    // other value set since, and while the format's copy can come (a VST
    // 3 copy after a load is stale and changes nothing too).
    bool isCopy(CParameterInstance* target, int value)
    {
        const int slot = target->getAutomationIndex();
        const auto told = mHostRecord->told.find(slot);
        if (told == mHostRecord->told.end() || mHostRecord->setSince[slot] ||
            target->normalizedToValue(told->second) != value)
            return false;
        switch (mFormat) {
        case Format::kVst2: return false;
        case Format::kVst3: return mHostRecord->toldAtCall[slot] == mHostRecord->processCalls;
        case Format::kRtas: return !mHostRecord->loadSince[slot];
        }
        return false;
    }

    void hostSets(CParameterInstance* target, int value)
    {
        if (!isCopy(target, value))
            mHostRecord->setSince[target->getAutomationIndex()] = true;
    }

    void run(const Step& step)
    {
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
            if (mFormat == Format::kVst3)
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
        }
        // A loaded state carries the wheel as it was saved.
        if (step.kind == Step::kLoadOtherParts || (step.kind == Step::kChange && step.source == Source::kLoadedState))
            mOwnExpected[size_t(Own::kModwheel)] = ModwheelIn(mState);
    }

    // ---- the values the plug-in sets outside any message, and the wheel

    CParameterInstance* own(Own value) const
    {
        const OwnPlace& place = kOwnPlaces[size_t(value)];
        return mDevice->getParameterInstance(place.path, place.part);
    }

    void fromPanel(Own value, int set)
    {
        const OwnPlace& place = kOwnPlaces[size_t(value)];
        if (mEngine) {
            EXPECT_TRUE(mEngine->PanelEdit(place.page, place.part, place.number, static_cast<uint8_t>(set)));
        }
        fromSynthesizer(sim::sysex::ParameterMessage(uint8_t(place.page), uint8_t(place.part), uint8_t(place.number),
                                                     uint8_t(set)));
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
    // host's own value, the RTAS control's send-back).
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

    // A VST 3 host's process call: it hands back what it was told since its
    // last one, of the slots it set no value of its own since (its queue's
    // last value would be that one).
    void handBackInAProcessCall()
    {
        mDevice->automation().hostProcessCall(true);
        for (const int slot : mHostRecord->handBack)
            if (!mHostRecord->setSince[slot])
                mDevice->setAutomationValue(slot, mHostRecord->told[slot]);
        mDevice->automation().hostProcessCall(false);
        mHostRecord->handBack.clear();
        ++mHostRecord->processCalls;
    }

    // The sequence, settled, then where it ended other than on its last
    // changes; empty when it did not.
    std::string play(const Sequence& sequence)
    {
        // What the host was told before is another format's.
        mFormat = sequence.format;
        mDevice->automation().setCopyWindow(WindowOf(mFormat));
        mHostRecord->forget();
        for (const Step& step : sequence.steps)
            run(step);
        decode(Path::kIdleStep);
        std::string found;
        for (size_t n = 0; n < std::size(kParameters); ++n) {
            const std::string one = mismatch(kParameters[n], mExpected[n]);
            if (!one.empty())
                found += (found.empty() ? "" : "; ") + one;
        }
        if (const std::string one = ownMismatch(); !one.empty())
            found += (found.empty() ? "" : "; ") + one;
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
