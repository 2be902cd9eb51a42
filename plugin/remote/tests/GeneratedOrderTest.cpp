// Generated sequences of changes through every door the model takes them
// from (host values through the slots and the host's copies of what it was
// told, the host's parameter messages and patches, panel edits, loaded
// states, edits in the editor, the soft knob from the host's slot, the
// host's MIDI and the synthesizer's panel) on two parameters of the first
// part, with idle steps, saves and loads of a state without the part
// between them, without and with the simulated synthesizer. Once a sequence
// has settled (an idle step), the parameter, what the host reads, a saved
// state and the synthesizer hold, for each parameter, the value of the last
// change that reached the model. A failure names its seed and the shortest
// sequence found that still fails, replayed on a fresh model.
//
// TALVO_ORDER_SEQUENCES sets how many sequences run for each setting (1000
// by default, 100 under ThreadSanitizer; more for a soak outside CI);
// TALVO_ORDER_SEED the first seed.
#include "platform/system/testing/GeneratedSequences.h"
#include "plugin/remote/tests/ArrivalOrderFixture.h"

#include <cstdint>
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

// One step: a change from a source, the host handing back what it was told
// of a parameter's slot, or a step that decodes what waits.
struct Step {
    enum Kind { kChange, kCopy, kIdleStep, kSave, kLoadOtherParts } kind = kIdleStep;
    Source source = Source::kHostValue;
    int parameter = 0; // index into kParameters
    int value = 0;
};

std::string Describe(const Step& step)
{
    const std::string parameter = kParameters[step.parameter].path;
    switch (step.kind) {
    case Step::kChange:
        return std::string(Name(step.source)) + " sets " +
               (Sets(step.source, kResonance) ? parameter : std::string(kCutoff.path)) + " to " +
               std::to_string(step.value);
    case Step::kCopy: return "the host hands back what it was told of " + parameter;
    case Step::kIdleStep: return "an idle step";
    case Step::kSave: return "a save";
    case Step::kLoadOtherParts: return "a load of a state without the part";
    }
    return "";
}

std::string Describe(const std::vector<Step>& steps)
{
    std::ostringstream text;
    for (size_t n = 0; n < steps.size(); ++n)
        text << "\n  " << n + 1 << ". " << Describe(steps[n]);
    return text.str();
}

std::vector<Step> Generate(uint64_t seed)
{
    constexpr Source kSources[] = {Source::kHostValue,    Source::kHostMessage,  Source::kHostPatch,
                                   Source::kPanelEdit,    Source::kLoadedState,  Source::kEditorEdit,
                                   Source::kHostSoftknob, Source::kHostSoftknobMessage, Source::kPanelSoftknob};
    platform::test::SeededRandom random(seed);
    std::vector<Step> steps(size_t(2 + random.below(kLongestSequence - 1)));
    for (Step& step : steps) {
        const int roll = random.below(20);
        step.parameter = random.below(2);
        if (roll < 12) {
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
    return steps;
}

// The host as the test keeps track of it: what it was told of each slot and
// whether it set the slot to another value since (its copy is then a new
// value of its own).
class Host : public CNotificationListener {
public:
    void CatchAutomationValue(CVSTAutomationObject*, int slot, float value) override
    {
        told[slot] = value;
        setSince[slot] = false;
    }
    std::map<int, float> told;
    std::map<int, bool> setSince;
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
    }

    // Whether a value the host sets on the instance's slot is its copy of
    // what it was told: equal to it, and no other value set since.
    bool isCopy(CParameterInstance* target, int value)
    {
        const int slot = target->getAutomationIndex();
        const auto told = mHostRecord->told.find(slot);
        return told != mHostRecord->told.end() && !mHostRecord->setSince[slot] &&
               target->normalizedToValue(told->second) == value;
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
            break;
        }
        case Step::kCopy: {
            const int slot = target->getAutomationIndex();
            const auto told = mHostRecord->told.find(slot);
            // A host hands back only what it was told, before it sets a
            // value of its own.
            if (told != mHostRecord->told.end() && !mHostRecord->setSince[slot])
                mDevice->setAutomationValue(slot, told->second);
            break;
        }
        case Step::kIdleStep: decode(Path::kIdleStep); break;
        case Step::kSave: decode(Path::kSave); break;
        case Step::kLoadOtherParts: decode(Path::kLoad); break;
        }
    }

    // The sequence, settled, then where it ended other than on its last
    // changes; empty when it did not.
    std::string play(const std::vector<Step>& steps)
    {
        for (const Step& step : steps)
            run(step);
        decode(Path::kIdleStep);
        std::string found;
        for (size_t n = 0; n < std::size(kParameters); ++n) {
            const std::string one = mismatch(kParameters[n], mExpected[n]);
            if (!one.empty())
                found += (found.empty() ? "" : "; ") + one;
        }
        return found;
    }

    // Played on a fresh model.
    std::string replay(bool synthesizer, const std::vector<Step>& steps)
    {
        begin(synthesizer);
        return HasFatalFailure() ? "no model" : play(steps);
    }

    // The shortest sequence found, leaving steps out one at a time, that
    // still fails on a fresh model.
    std::vector<Step> shrink(bool synthesizer, const std::vector<Step>& steps)
    {
        return platform::test::Shrink<Step>(
            steps, [&](const std::vector<Step>& fewer) { return !replay(synthesizer, fewer).empty(); });
    }

    void runSequences(bool synthesizer);

    std::unique_ptr<Host> mHostRecord;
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
        const std::vector<Step> steps = Generate(seed);
        const std::string found = play(steps);
        if (found.empty())
            continue;
        const std::vector<Step> shortest = shrink(synthesizer, steps);
        const bool alone = !replay(synthesizer, shortest).empty();
        ADD_FAILURE() << "seed " << seed << (synthesizer ? ", the synthesizer connected" : ", no synthesizer")
                      << ": " << found << "\nthe sequence:" << Describe(steps)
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
