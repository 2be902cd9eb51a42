// The editor's generated table edits, carried over to every control of the
// shipped layout that follows the panel part, on the installed bundle's
// editor on the rig: generated sequences of the user's presses, moves (of
// any size, Shift pressed or let go on the way), releases, second presses
// (the middle or the right button in a drag or without one), opened fields,
// typing's ends (numbers in and beyond the range, with a fraction, blanks,
// and texts that are no number), and arrow keys, with changes of the panel
// part (from the host, the model and the panel-part menu), of the page (the
// model, the user's page buttons: the other page's controls hide), of
// parameters' enabled states, the host closing and opening the editor's
// window and suspending and resuming the instance, values and programs from the synthesizer and values from the host
// in between, and the editor's timer. After each of the user's steps only
// the part its edit began on has changed, and only in what the control
// edits; a typing's end leaves its text (or, for a number field, the number
// it names, limited to the range; nothing for a text that is no number) on
// the part the field opened on; the host's gestures of an edit begin and
// end on the slots of that part, and an edit ended by another step than its
// release (the window's close, its page hidden, a second press) has ended
// every gesture it began. Over each whole sequence every value the host was
// told lay inside a gesture begun on its slot, no gesture is open at its end,
// and every control shows its parameter. Each sequence is played again with
// every run of moves made one move: the values must come out the same. A
// failure names its seed and the shortest sequence found that still fails.
//
// TALVO_PANEL_EDITS_SEQUENCES sets how many sequences run (default below;
// more for a soak outside CI), TALVO_PANEL_EDITS_SEED the first seed.
#include "plugin/core/tests/EditorOnRigFixture.h"
#include "plugin/editor/KMultiControl.h"
#include "platform/system/testing/GeneratedSequences.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CKeyCode.h"
#include "platform/vstgui/ScriptedInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using editorrig::TalvoControlEditorOnRig;
using editorrig::Trimmed;
using From = TalvoControlEditorOnRig::From;
namespace script = platform::vstgui;

constexpr int kDefaultSequences = 8;
constexpr int kLongestSequence = 16;
constexpr int kParts = 16;
// Parts the sequences show and change: a few, so that edits and changes
// meet on them.
constexpr int kPartsUsed[] = {0, 2, 5};

const char* const kCutoff = "Filter 1/Cutoff";
const char* const kAttack = "Amp Envelope/Attack";
const char* const kName = "Single Patch Name/Name";
const char* const kPatch = "Multi Part Parameter/Patch";
const char* const kPage = "TalvoControl/Editor Page";
constexpr int kCutoffNumber = 40, kAttackNumber = 59; // on "Page A"

// The steps of the arpeggiator's pattern the sequences edit, the last four
// of its 32 (where a press lands depends on the steps after it, which the
// sequences then reset too), and their parameters.
constexpr int kPatternSteps = 4, kFirstPatternStep = 29;
std::vector<const char*> PatternParameters()
{
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> list;
        for (int n = kFirstPatternStep; n < kFirstPatternStep + kPatternSteps; ++n)
            for (const char* leaf : {" Bitfield", " Length", " Velocity"})
                list.push_back("Arpeggiator User Pattern/Step " + std::to_string(n) + leaf);
        return list;
    }();
    std::vector<const char*> parameters;
    for (const std::string& path : paths)
        parameters.push_back(path.c_str());
    return parameters;
}

// The controls of the shipped layout that follow the panel part, on the
// sound page (0) and the mixer page (1), and what their edits may change.
// Where the press lands: the control's centre, an envelope's first stage's
// handle (the attack, a filter response's cutoff),
// a pattern step's column with Alt (its gate) or a handle of its bar.
enum Kind { kDrag, kField, kNameField };
enum PressAt { kCentre, kStageHandle, kStepGate, kStepHandle };
struct Control {
    const char* view;
    Kind kind;
    std::vector<const char*> parameters;
    int maximum = 0; // of a field's typed numbers
    int page = 0;
    PressAt at = kCentre;
};
const std::vector<Control>& Controls()
{
    static const std::vector<Control> controls = {
        {"Filter 1/Cutoff", kDrag, {kCutoff}},
        {"Osc 1/Volume", kDrag, {"Osc 1/Volume"}},
        {"Osc 2/Volume", kDrag, {"Osc 2/Volume"}},
        {"Filter 1/Keytrack", kDrag, {"Filter 1/Keytrack"}},
        {"Filter 1/Envelope Amount", kDrag, {"Filter 1/Envelope Amount"}},
        {"Filter 1/Drive", kDrag, {"Filter 1/Drive"}},
        {"Transpose", kDrag, {"Common/Transpose"}},
        {"Octave Up", kDrag, {"Osc 1/Octave"}},
        {"Osc 1 Sync", kDrag, {"Osc 1/Sync"}},
        {"Amp Envelope", kDrag,
         {kAttack, "Amp Envelope/Decay", "Amp Envelope/Sustain", "Amp Envelope/Sustain Time", "Amp Envelope/Release"},
         0, 0, kStageHandle},
        {"Low Pass", kDrag, {kCutoff, "Filter 1/Resonance"}, 0, 0, kStageHandle},
        {"Osc 1 Shape Display", kDrag, {"Osc 1/Pulsewidth", "Osc 1/Shape", "Osc 1/Wave"}},
        {"Osc 2 Hypersaw Display", kDrag, {"Osc 2/DetuneSpread", "Osc 2/Density"}, 0, 1},
        {"Arpeggiator", kDrag, PatternParameters(), 0, 1, kStepGate},
        {"Arpeggiator", kDrag, PatternParameters(), 0, 1, kStepHandle},
        {"Cutoff Value", kField, {kCutoff}, 127},
        {"Transpose", kField, {"Common/Transpose"}, 48},
        {"Browser Patch Name", kNameField, {kName}},
    };
    return controls;
}
std::vector<int> OfKind(bool fields, int page)
{
    std::vector<int> found;
    for (size_t n = 0; n < Controls().size(); ++n)
        if ((Controls()[n].kind != kDrag) == fields && Controls()[n].page == page)
            found.push_back(int(n));
    return found;
}
// Every parameter the controls edit.
std::vector<std::string> Watched()
{
    std::vector<std::string> watched;
    for (const Control& control : Controls())
        for (const char* path : control.parameters)
            if (std::find(watched.begin(), watched.end(), path) == watched.end())
                watched.push_back(path);
    return watched;
}

// What a typing's end gives a number field: a number of the range, beyond
// it either way or far beyond, one with a fraction or blanks around, or a
// text that is no number. A name field takes a name.
enum TextKind {
    kInRange,
    kOver,
    kNegative,
    kHuge,
    kFraction,
    kBlanks,
    kEmpty,
    kSpaces,
    kLetters,
    kNaN,
    kOff,
    kTextKinds
};
std::string TypedText(TextKind kind, int serial, int maximum)
{
    switch (kind) {
    case kInRange: return std::to_string((37 * serial + 11) % (maximum + 1));
    case kOver: return std::to_string(maximum + 1 + serial % 50);
    case kNegative: return "-" + std::to_string(1 + serial % 9);
    case kHuge: return "99999999999";
    case kFraction: return std::to_string(serial % (maximum + 1)) + ".9";
    case kBlanks: return " " + std::to_string((5 * serial) % (maximum + 1)) + " ";
    case kEmpty: return "";
    case kSpaces: return "   ";
    case kLetters: return "abc";
    case kNaN: return "nan";
    case kOff: return "off";
    case kTextKinds: break;
    }
    return "";
}

// The parameters whose enabled state the sequences switch: a knob's, a
// field's and a response's (the cutoff), an envelope stage's, an XY
// display's axis and a pattern bar's.
const std::vector<const char*>& Switched()
{
    static const std::vector<const char*> paths = {kCutoff, kAttack, "Osc 1/Pulsewidth", "Osc 1/Volume",
                                                   "Arpeggiator User Pattern/Step 30 Length"};
    return paths;
}

struct Step {
    enum Kind {
        kPress,       // the user presses `control` (Shift with `what` 1, Alt with 2)
        kMove,        // the mouse moves by dx, dy (Shift toggled with `what` 1)
        kRelease,     // the mouse button goes up
        kOpenField,   // a double click opens the field `control` for typing, which goes on
        kFinish,      // the typing ends with the text of `what`
        kKey,         // Shift and the up (`what` 1) or down arrow on `control`
        kPanelPart,   // the panel part becomes `part`, from `door`
        kPage,        // the page becomes `what` (0 sound, 1 mixer), by the model or the user (`door`)
        kSynthValue,  // the synthesizer's cutoff (`what` 0) or attack of `part` becomes `value`
        kSynthProgram, // the synthesizer's part `part` takes program `value` of the first RAM bank
        kHostValue,   // the host sets the cutoff of `part` to `value`
        kTimer,       // rig time passes (the editor's and the plug-in's timers)
        kClose,       // the host closes the editor's window
        kReopen,      // the host opens it again
        kEnable,      // the model disables (`value` 0) or enables parameter `what` of Switched() for `part`
        kSecondPress, // a second button (`what` 0 middle, 1 right) is pressed on `control` and let go
        kSuspend,     // the host suspends the instance and resumes it (a held drag goes on)
    } kind = kTimer;
    int control = 0;
    int what = 0;
    CCoord dx = 0, dy = 0;
    int part = 0;
    int value = 0;
    From door = From::kHost;
};

std::string Describe(const Step& step)
{
    const bool names = step.kind == Step::kPress || step.kind == Step::kOpenField || step.kind == Step::kKey ||
                       step.kind == Step::kSecondPress;
    const std::string control = names ? Controls()[size_t(step.control)].view : "";
    std::ostringstream text;
    switch (step.kind) {
    case Step::kPress: {
        const PressAt at = Controls()[size_t(step.control)].at;
        text << "the user presses \"" << control << "\""
             << (at == kStepGate ? " on the gate of step " : at == kStepHandle ? " on the bar of step " : "");
        if (at == kStepGate || at == kStepHandle)
            text << step.value;
        text << (step.what == 1 ? " with Shift" : step.what == 2 ? " with Alt" : "");
        break;
    }
    case Step::kMove: text << "the mouse moves by " << step.dx << ", " << step.dy << (step.what ? ", Shift toggled" : ""); break;
    case Step::kRelease: text << "the mouse button goes up"; break;
    case Step::kOpenField: text << "the user opens the field \"" << control << "\" and types on"; break;
    case Step::kFinish: text << "the typing ends (text " << step.what << " of kind " << step.value << ")"; break;
    case Step::kKey: text << "Shift-" << (step.what ? "up" : "down") << " on \"" << control << "\""; break;
    case Step::kPanelPart:
        text << "the panel part becomes part " << step.part + 1 << ", from " << TalvoControlEditorOnRig::Name(step.door);
        break;
    case Step::kPage:
        text << "the page becomes " << (step.what ? "the mixer" : "the sound page") << " by "
             << (step.door == From::kModel ? "the model" : "the user");
        break;
    case Step::kSynthValue:
        text << "the synthesizer's " << (step.what ? "attack" : "cutoff") << " of part " << step.part + 1 << " becomes "
             << step.value;
        break;
    case Step::kSynthProgram:
        text << "the synthesizer's part " << step.part + 1 << " takes program " << step.value;
        break;
    case Step::kHostValue: text << "the host sets the cutoff of part " << step.part + 1 << " to " << step.value; break;
    case Step::kTimer: text << "rig time passes"; break;
    case Step::kClose: text << "the host closes the editor's window"; break;
    case Step::kReopen: text << "the host opens the editor's window again"; break;
    case Step::kEnable:
        text << "the model " << (step.value ? "enables" : "disables") << " \"" << Switched()[size_t(step.what)]
             << "\" of part " << step.part + 1;
        break;
    case Step::kSecondPress:
        text << "the " << (step.what ? "right" : "middle") << " button is pressed on \"" << control << "\" and let go";
        break;
    case Step::kSuspend: text << "the host suspends the instance and resumes it"; break;
    }
    return text.str();
}

// The steps of a seed. What the user does fits what they are in the midst
// of (a move only with the button down, a press or a field only on the
// sound page and with the button up, nothing of the user's while the window
// is closed); Play still takes any order.
std::vector<Step> Generate(uint64_t seed)
{
    platform::test::SeededRandom random(seed);
    const std::vector<int> drags[] = {OfKind(false, 0), OfKind(false, 1)}, fields = OfKind(true, 0);
    std::vector<Step> steps;
    bool held = false, waiting = false, closed = false;
    int page = 0, texts = 0, programs = 0;
    const int length = 4 + random.below(kLongestSequence - 3);
    auto part = [&] { return kPartsUsed[random.below(3)]; };
    auto user = [&](Step::Kind kind) {
        return kind == Step::kPress || kind == Step::kMove || kind == Step::kRelease || kind == Step::kOpenField ||
               kind == Step::kKey || kind == Step::kSecondPress;
    };
    while (int(steps.size()) < length) {
        Step step;
        step.kind = platform::test::Weighted<Step::Kind>(
            random, {{3, Step::kPress}, {6, Step::kMove}, {2, Step::kRelease}, {2, Step::kOpenField},
                     {2, Step::kFinish}, {1, Step::kKey}, {4, Step::kPanelPart}, {1, Step::kPage},
                     {1, Step::kSynthValue}, {1, Step::kSynthProgram}, {1, Step::kHostValue}, {1, Step::kTimer},
                     {1, Step::kClose}, {2, Step::kReopen}, {1, Step::kEnable}, {1, Step::kSecondPress},
                     {1, Step::kSuspend}});
        step.part = part();
        if (closed && user(step.kind))
            continue;
        switch (step.kind) {
        case Step::kPress:
            if (held)
                continue;
            step.control = drags[page][size_t(random.below(int(drags[page].size())))];
            step.what = random.weighted({6, 2, 1});
            step.value = kFirstPatternStep + random.below(kPatternSteps); // a pattern step
            held = true;
            break;
        case Step::kMove:
            if (!held)
                continue;
            step.dx = random.below(13) - 6;
            step.dy = random.below(13) - 6;
            step.what = random.below(6) == 0;
            break;
        case Step::kRelease:
            if (!held)
                continue;
            held = false;
            break;
        case Step::kOpenField:
            if (held || page != 0)
                continue;
            step.control = fields[size_t(random.below(int(fields.size())))];
            waiting = true;
            break;
        case Step::kFinish:
            step.what = texts++;
            step.value = random.below(kTextKinds);
            waiting = false;
            break;
        case Step::kKey:
            if (page != 0)
                continue;
            step.control = drags[0][size_t(random.below(3))];
            step.what = random.below(2);
            break;
        case Step::kPanelPart:
            step.door = platform::test::Weighted<From>(random, {{2, From::kHost}, {2, From::kModel}, {1, From::kMenu}});
            if (step.door == From::kMenu && (held || closed))
                step.door = From::kModel;
            break;
        case Step::kPage:
            step.what = 1 - page;
            step.door = held || closed || random.below(2) ? From::kModel : From::kMenu;
            page = step.what;
            held = false; // the held control's page hides: its press ends
            break;
        case Step::kSynthValue:
            step.what = random.below(2);
            step.value = random.below(128);
            break;
        case Step::kSynthProgram:
            step.value = 10 + programs++;
            break;
        case Step::kHostValue:
            step.value = random.below(128);
            break;
        case Step::kTimer:
            break;
        case Step::kClose:
            if (closed)
                continue;
            closed = true;
            held = waiting = false; // the press and the typing end with the window
            break;
        case Step::kReopen:
            if (!closed)
                continue;
            closed = false;
            break;
        case Step::kEnable:
            step.what = random.below(int(Switched().size()));
            step.value = random.below(2);
            break;
        case Step::kSecondPress:
            step.control = drags[page][size_t(random.below(int(drags[page].size())))];
            step.what = random.below(2);
            held = false; // the held press ends first
            break;
        case Step::kSuspend:
            break;
        }
        steps.push_back(step);
    }
    if (held)
        steps.push_back({Step::kRelease});
    if (waiting) {
        Step finish{Step::kFinish};
        finish.what = texts;
        steps.push_back(finish);
    }
    if (closed)
        steps.push_back({Step::kReopen});
    return steps;
}

// The same steps with each run of moves made one move to where the run
// ended (a move that toggles Shift starts a run of its own).
std::vector<Step> Merged(const std::vector<Step>& steps)
{
    std::vector<Step> merged;
    for (const Step& step : steps) {
        if (step.kind == Step::kMove && !step.what && !merged.empty() && merged.back().kind == Step::kMove) {
            merged.back().dx += step.dx;
            merged.back().dy += step.dy;
            continue;
        }
        merged.push_back(step);
    }
    return merged;
}

class GeneratedTableEditsOnRig : public TalvoControlEditorOnRig {
protected:
    using Values = std::map<std::pair<std::string, int>, std::string>;
    using Gestures = std::vector<std::pair<int, bool>>;

    // Every watched parameter's text for every part.
    Values Snapshot()
    {
        Values values;
        for (const std::string& path : Watched())
            for (int part = 0; part < kParts; ++part)
                values[{path, part}] = Parameter(path)->getDisplayText(part);
        return values;
    }

    // The plug-in and the synthesizer at the sequence's start: the editor
    // open, part 1 shown on the sound page, every switched parameter
    // enabled, every watched value of the parts the sequences use at a
    // value of its own (the other parts change only by a fault, which the
    // steps' checks find) and a name no program has, no gesture open and
    // nothing requested of the host.
    void Reset()
    {
        ASSERT_TRUE(editor->open());
        (void)script::FinishTyping(""); // a typing a failed sequence left
        ShowPart(From::kHost, 0);
        Parameter(kPage)->setValue(0, 0, true);
        for (const char* path : Switched())
            for (int part : kPartsUsed)
                Parameter(path)->getInstance(part)->setEnabled(true);
        for (const std::string& path : Watched()) {
            CParameter* parameter = Parameter(path);
            for (int part : kPartsUsed) {
                if (path == kName) {
                    parameter->setValueFromString(part, "Name " + std::to_string(part), true);
                    continue;
                }
                const int low = parameter->getMinimum(part), high = parameter->getMaximum(part);
                parameter->setValue(part, low + (7 * part + int(path.size())) % (high - low + 1), true);
            }
        }
        editor->tick(kGesturesEnd);
        host.clearRequests();
    }
    // Rig time after which every gesture the model's automation began has
    // ended (250 ms after its last value).
    static constexpr uint32_t kGesturesEnd = 300;

    // Where the user presses the control (the buttons may gain Alt); none
    // when the control offers no such place now.
    std::optional<CPoint> PressPoint(const Control& control, int patternStep, long& buttons)
    {
        switch (control.at) {
        case kCentre:
            return editor->centreOf(control.view);
        case kStageHandle:
            return editor->envelopeHandle(control.view, 1);
        case kStepGate: {
            buttons |= kAlt;
            const CRect rect = editor->rectOf(control.view);
            return CPoint(rect.left + (patternStep - 1) * rect.width() / 32 + 3, (rect.top + rect.bottom) / 2);
        }
        case kStepHandle:
            return PatternBarHandle(control.view, patternStep);
        }
        return std::nullopt;
    }
    std::string Name(int program)
    {
        return Trimmed(BankPatchName(program));
    }

    // The host's begin and end edits from request `from` on.
    Gestures GesturesFrom(size_t from) const
    {
        Gestures gestures;
        const std::vector<vst2test::HostRequest> all = host.requests();
        for (size_t n = from; n < all.size(); ++n)
            if (all[n].opcode == audioMasterBeginEdit || all[n].opcode == audioMasterEndEdit)
                gestures.emplace_back(all[n].index, all[n].opcode == audioMasterBeginEdit);
        return gestures;
    }
    // The slots of the control's parameters for a part.
    std::vector<int> SlotsOf(const Control& control, int part)
    {
        std::vector<int> slots;
        for (const char* path : control.parameters)
            slots.push_back(SlotOf(path, part));
        return slots;
    }
    static bool Among(const std::vector<int>& slots, int slot)
    {
        return std::find(slots.begin(), slots.end(), slot) != slots.end();
    }
    // The gestures of one edit, whole: each ends after it began and none is
    // left open. The fault, or "".
    static std::string Unbalanced(const Gestures& gestures)
    {
        std::map<int, int> open;
        for (const auto& [slot, begins] : gestures)
            if ((open[slot] += begins ? 1 : -1) < 0)
                return "the host's gesture ended on slot " + std::to_string(slot) + " before it began";
        for (const auto& [slot, count] : open)
            if (count != 0)
                return "the host's gesture on slot " + std::to_string(slot) + " never ended";
        return "";
    }
    // Every request of the host since the sequence's start against the
    // rule: a value told on a slot only while a gesture is open there, no
    // end before its begin, none open at the end. The fault, or "".
    std::string HostRequestsFault() const
    {
        std::map<int, int> open;
        const std::vector<vst2test::HostRequest> all = host.requests();
        for (size_t n = 0; n < all.size(); ++n) {
            const vst2test::HostRequest& request = all[n];
            const std::string at = "request " + std::to_string(n + 1) + " on slot " + std::to_string(request.index);
            if (request.opcode == audioMasterBeginEdit)
                ++open[request.index];
            else if (request.opcode == audioMasterEndEdit && open[request.index]-- == 0)
                return at + ": a gesture ended that never began";
            else if (request.opcode == audioMasterAutomate && open[request.index] == 0)
                return at + ": a value told outside any gesture";
        }
        for (const auto& [slot, count] : open)
            if (count != 0)
                return "the host's gesture on slot " + std::to_string(slot) + " never ended";
        return "";
    }
    // Every control of the list that follows the panel part shows its
    // parameter's value of the part shown (a display: the value of the
    // parameter it addressed last); the first that does not, or "". The
    // controls' classes live in the bundle: only kit operations and the
    // mix-in's virtual ones are called.
    std::string ControlNotShowingItsParameter()
    {
        const int part = PanelPart();
        for (const Control& control : Controls()) {
            if (control.page != Parameter(kPage)->getValue(0) || control.at == kStepGate ||
                control.at == kStepHandle)
                continue; // the pattern's value is its step under the mouse
            CView* view = editor->viewOf(control.view);
            if (!view || !view->isTypeOf("CControl"))
                return std::string("\"") + control.view + "\" is no control";
            auto* kit = static_cast<CControl*>(view);
            CParameter* parameter = Parameter(control.parameters[0]);
            if (control.parameters.size() > 1 || control.at == kStageHandle) {
                auto* display = view->isTypeOf("KMultiControl") ? static_cast<KMultiControl*>(view) : nullptr;
                parameter = display ? display->getParameter() : nullptr;
                if (!parameter)
                    continue; // nothing addressed yet
            }
            // An inverse knob holds (and draws) the parameter's value and
            // answers its mirror.
            const bool inverse = view->isTypeOf("KInverseVerticalKnob") || view->isTypeOf("KInverseHorizontalKnob");
            const float shown = inverse ? 1.f - kit->getValue() : kit->getValue();
            const float value = parameter->getNormalizedValue(part);
            if (std::fabs(shown - value) > 0.5f / 127)
                return std::string("\"") + control.view + "\" shows " + std::to_string(shown) + ", its parameter " +
                       std::to_string(value) + " of part " + std::to_string(part + 1);
        }
        return "";
    }

    // The expected text of the field's parameter after the typing's end:
    // the typed name, the number a number names (limited to the range, a
    // fraction's whole part; the list's own texts for a parameter with a
    // value list, which a number beyond it does not name), the text before
    // for a text that is no number.
    std::string Expected(const Control& field, int part, const std::string& typed, const std::string& before)
    {
        if (field.kind == kNameField)
            return typed;
        CParameter* parameter = Parameter(field.parameters[0]);
        const int low = parameter->getMinimum(part), high = parameter->getMaximum(part);
        // A decimal number, blanks around it: sign, digits, a fraction.
        const size_t first = typed.find_first_not_of(' '), last = typed.find_last_not_of(' ');
        if (first == std::string::npos)
            return before;
        const std::string number = typed.substr(first, last - first + 1);
        const size_t digits = number.find_first_not_of("+-") == 1 || number.find_first_not_of("+-") == 0
                                  ? number.find_first_not_of("+-")
                                  : std::string::npos;
        const std::string body = digits == std::string::npos ? "" : number.substr(digits);
        const bool decimal = !body.empty() && body.find_first_not_of("0123456789.") == std::string::npos &&
                             std::count(body.begin(), body.end(), '.') <= 1 && body != ".";
        if (!decimal)
            return before;
        const bool whole = body.find('.') == std::string::npos;
        long long value = std::strtoll(number.c_str(), nullptr, 10); // saturates
        if (value < low || value > high || !whole) {
            if (parameter->getValueList(part))
                return before; // only the list's own texts and whole numbers in the range
            value = std::clamp<long long>(value, low, high);
        }
        return Trimmed(parameter->getDisplayTextForValue(part, int(value)));
    }

    // Plays the steps from a fresh start and checks each step against the
    // rule, then the whole sequence. The first fault (empty: none); `end`
    // gets the watched values at the end.
    std::string Play(const std::vector<Step>& steps, Values* end = nullptr)
    {
        Reset();
        struct Edit {
            int control = -1;
            int part = 0;
            long buttons = kLButton;
            Gestures gestures;
        };
        std::optional<Edit> held;
        struct Field {
            int control = -1;
            int part = 0;
        };
        std::optional<Field> waiting;
        int page = 0;
        bool closed = false;
        // The held edit ended by a step: its gestures (those of the step on
        // its slots) join it, and the whole edit must have ended them all.
        auto endHeld = [&](const Gestures& gestures) -> std::string {
            if (!held)
                return "";
            const std::vector<int> slots = SlotsOf(Controls()[size_t(held->control)], held->part);
            for (const auto& gesture : gestures)
                if (Among(slots, gesture.first))
                    held->gestures.push_back(gesture);
            const std::string fault = Unbalanced(held->gestures);
            held.reset();
            return fault.empty() ? "" : "the held edit ended: " + fault;
        };
        for (size_t n = 0; n < steps.size(); ++n) {
            const Step& step = steps[n];
            const bool names = step.kind == Step::kPress || step.kind == Step::kOpenField ||
                               step.kind == Step::kKey || step.kind == Step::kSecondPress;
            const Control* control = names ? &Controls()[size_t(step.control)] : nullptr;
            const std::string where = "step " + std::to_string(n + 1) + " (" + Describe(step) + "): ";
            const bool user = names || step.kind == Step::kMove || step.kind == Step::kRelease;
            if (closed && user)
                continue;
            const Values before = Snapshot();
            const size_t requests = host.requests().size();
            // The part and control the step's edit may change (none: the
            // step is no edit of the user's).
            std::optional<std::pair<int, const Control*>> edits;
            switch (step.kind) {
            case Step::kPress: {
                if (held || page != control->page)
                    continue;
                Edit edit;
                edit.control = step.control;
                edit.part = PanelPart();
                edit.buttons = kLButton | (step.what == 1 ? kShift : step.what == 2 ? kAlt : 0);
                const std::optional<CPoint> point = PressPoint(*control, step.value, edit.buttons);
                if (!point)
                    continue; // nothing to take the press (a silent step has no bar)
                Press(*point, edit.buttons);
                held = edit;
                edits = {{held->part, control}};
                break;
            }
            case Step::kMove:
                if (!held)
                    continue;
                if (step.what)
                    held->buttons ^= kShift;
                MoveBy(step.dx, step.dy, held->buttons);
                edits = {{held->part, &Controls()[size_t(held->control)]}};
                break;
            case Step::kRelease:
                if (!held)
                    continue;
                Release(held->buttons);
                edits = {{held->part, &Controls()[size_t(held->control)]}};
                break;
            case Step::kOpenField: {
                if (held || page != 0)
                    continue;
                // A disabled field opens nothing (its typing would wait for
                // the next field that opens).
                if (!editor->viewOf(control->view)->getMouseEnabled())
                    continue;
                script::TypeLater();
                const int opened = script::TextFieldsOpened();
                script::Click(editor->frame(), editor->centreOf(control->view), kLButton | kDoubleClick);
                if (script::TextFieldsOpened() == opened)
                    return where + "the field did not open";
                waiting = Field{step.control, PanelPart()};
                break;
            }
            case Step::kFinish: {
                const Control* field = waiting ? &Controls()[size_t(waiting->control)] : nullptr;
                std::string text = "N" + std::to_string(step.what);
                if (field && field->kind == kField)
                    text = TypedText(TextKind(step.value), step.what, field->maximum);
                const std::string shownBefore =
                    field ? Trimmed(Parameter(field->parameters[0])->getDisplayText(waiting->part)) : "";
                const bool landed = script::FinishTyping(text);
                if (landed != bool(waiting))
                    return where + (landed ? "the typing reached a field that was not open" : "no field took the typing");
                if (!landed)
                    break;
                edits = {{waiting->part, field}};
                const std::string expected = Expected(*field, waiting->part, text, shownBefore);
                const std::string shown = Trimmed(Parameter(field->parameters[0])->getDisplayText(waiting->part));
                if (shown != expected)
                    return where + "part " + std::to_string(waiting->part + 1) + " shows \"" + shown + "\", not \"" +
                           expected + "\" (typed \"" + text + "\")";
                break;
            }
            case Step::kKey: {
                if (page != 0)
                    continue;
                CKeyCode key{};
                key.virt = static_cast<unsigned char>(step.what ? kVKeyUp : kVKeyDown);
                key.modifier = kModifierShift;
                // A key lands at once on the part shown, or, on a control
                // in a drag, on the drag's part inside its gesture.
                const bool dragged = held && std::string(Controls()[size_t(held->control)].view) == control->view;
                edits = {{dragged ? held->part : PanelPart(), control}};
                editor->viewOf(control->view)->onKeyDown(key);
                break;
            }
            case Step::kPanelPart:
                ShowPart(held || closed ? (step.door == From::kMenu ? From::kModel : step.door) : step.door, step.part);
                break;
            case Step::kPage:
                if (step.door == From::kModel || held || closed)
                    Parameter(kPage)->setValue(0, step.what, true);
                else
                    script::Click(editor->frame(), editor->centreOf(step.what ? "Mixer" : "Sound"));
                // The held control's page hides: its press ends there, before
                // any timer runs.
                if (step.what != page)
                    if (std::string fault = endHeld(GesturesFrom(requests)); !fault.empty())
                        return where + fault;
                page = step.what;
                editor->tick(30);
                break;
            case Step::kSynthValue: {
                const char* path = step.what ? kAttack : kCutoff;
                rig.Rig().Synth().EngineMidi().Send(
                    talvo::test::kSoundEngineCable,
                    talvo::test::PageAParameterMessage(step.part, step.what ? kAttackNumber : kCutoffNumber, step.value));
                if (!editor->tickUntil([&] { return Parameter(path)->getValue(step.part) == step.value; }, 5000))
                    return where + "the model never took the synthesizer's value";
                break;
            }
            case Step::kSynthProgram: {
                if (!rig.Engine().PanelProgramChange(step.part, kShownBank, step.value))
                    return where + "the synthesizer refused the program";
                const std::string name = Name(step.value);
                if (!editor->tickUntil(
                        [&] {
                            return Parameter(kPatch)->getValue(step.part) == step.value &&
                                   Trimmed(Parameter(kName)->getDisplayText(step.part)) == name;
                        },
                        5000))
                    return where + "the model never took the program";
                editor->tick(40);
                break;
            }
            case Step::kHostValue:
                host.setParameter(SlotOf(kCutoff, step.part), step.value / 127.f);
                editor->tick(20);
                break;
            case Step::kTimer:
                editor->tick(30);
                break;
            case Step::kClose: {
                if (closed)
                    continue;
                editor->close();
                closed = true;
                waiting.reset(); // the typing ends with nothing
                // What the editor asks of the host inside the host's call
                // reaches it at the plug-in's next idle.
                editor->tick(20);
                if (std::string fault = endHeld(GesturesFrom(requests)); !fault.empty())
                    return where + fault;
                if (Snapshot() != before)
                    return where + "a value changed";
                break;
            }
            case Step::kReopen:
                if (!closed)
                    continue;
                if (!editor->open())
                    return where + "the editor did not open";
                closed = false;
                break;
            case Step::kEnable: {
                Parameter(Switched()[size_t(step.what)])->getInstance(step.part)->setEnabled(step.value != 0);
                // A control or a display's parameter disabled in a drag ends
                // (that parameter's) edit: its ends join the held edit, whose
                // release checks it whole.
                const Gestures gestures = GesturesFrom(requests);
                const std::vector<int> slots =
                    held ? SlotsOf(Controls()[size_t(held->control)], held->part) : std::vector<int>();
                for (const auto& gesture : gestures) {
                    if (!Among(slots, gesture.first) || gesture.second)
                        return where + "a gesture " + (gesture.second ? "began" : "ended") + " on slot " +
                               std::to_string(gesture.first) + " outside the held edit";
                    held->gestures.push_back(gesture);
                }
                break;
            }
            case Step::kSuspend:
                // Processing stops and starts again; the editor and a drag
                // in it go on (the release's check finds a drag ended here).
                host.suspend();
                editor->tick(20);
                host.resume();
                editor->tick(20);
                break;
            case Step::kSecondPress: {
                const long button = step.what ? kRButton : kMButton;
                CPoint point = editor->centreOf(control->view);
                editor->frame()->onMouseDown(point, button);
                editor->frame()->onMouseUp(point, button);
                // The held edit ended first; the second press may begin and
                // end an edit of its own (its button drags nothing).
                const Gestures gestures = GesturesFrom(requests);
                const int heldPart = held ? held->part : -1;
                const Control* heldControl = held ? &Controls()[size_t(held->control)] : nullptr;
                if (std::string fault = endHeld(gestures); !fault.empty())
                    return where + fault;
                const std::vector<int> heldSlots = heldControl ? SlotsOf(*heldControl, heldPart) : std::vector<int>();
                const std::vector<int> ownSlots = SlotsOf(*control, PanelPart());
                Gestures own;
                for (const auto& gesture : gestures) {
                    if (Among(heldSlots, gesture.first))
                        continue;
                    if (!Among(ownSlots, gesture.first))
                        return where + "a gesture on slot " + std::to_string(gesture.first) +
                               ", neither the held edit's nor the pressed control's";
                    own.push_back(gesture);
                }
                if (std::string fault = Unbalanced(own); !fault.empty())
                    return where + fault;
                if (Snapshot() != before)
                    return where + "a value changed";
                break;
            }
            }
            if (!edits)
                continue;
            // Only the part the edit began on changed, and only in what the
            // control edits.
            const auto& [part, edited] = *edits;
            const Values after = Snapshot();
            for (const auto& [key, text] : after) {
                if (before.at(key) == text)
                    continue;
                const bool its = std::find(edited->parameters.begin(), edited->parameters.end(), key.first) !=
                                 edited->parameters.end();
                if (key.second != part || !its)
                    return where + "\"" + key.first + "\" of part " + std::to_string(key.second + 1) + " changed (\"" +
                           before.at(key) + "\" to \"" + text + "\"), the edit began on part " +
                           std::to_string(part + 1) + (its ? "" : " and edits no such parameter");
            }
            // The host's gestures of the edit: on the slots of its part; a
            // press, its moves and its release begin and end each once.
            const Gestures gestures = GesturesFrom(requests);
            const std::vector<int> slots = SlotsOf(*edited, part);
            for (const auto& gesture : gestures)
                if (!Among(slots, gesture.first))
                    return where + "the host's gesture " + (gesture.second ? "began" : "ended") + " on slot " +
                           std::to_string(gesture.first) + ", not a slot of part " + std::to_string(part + 1);
            const bool spans = step.kind == Step::kPress || step.kind == Step::kMove || step.kind == Step::kRelease;
            if (spans)
                held->gestures.insert(held->gestures.end(), gestures.begin(), gestures.end());
            if (step.kind == Step::kRelease) {
                if (std::string fault = endHeld({}); !fault.empty())
                    return where + fault;
            } else if (!spans) {
                if (std::string fault = Unbalanced(gestures); !fault.empty())
                    return where + fault;
            }
            if (step.kind == Step::kFinish)
                waiting.reset();
        }
        if (end)
            *end = Snapshot();
        // A shortened sequence may leave the button down, a field open or
        // the window closed.
        if (held)
            Release(held->buttons);
        if (waiting) {
            EXPECT_TRUE(script::FinishTyping(""));
        }
        if (closed && !editor->open())
            return "the editor did not open at the end";
        editor->tick(kGesturesEnd);
        if (std::string fault = HostRequestsFault(); !fault.empty())
            return "over the sequence: " + fault;
        if (std::string fault = ControlNotShowingItsParameter(); !fault.empty())
            return "at the end: " + fault;
        return "";
    }

    // A sequence played as generated, then with each run of moves made one:
    // both follow the rule and end with the same values.
    std::string PlayBothWays(const std::vector<Step>& steps)
    {
        Values split, whole;
        if (std::string fault = Play(steps, &split); !fault.empty())
            return fault;
        if (std::string fault = Play(Merged(steps), &whole); !fault.empty())
            return "the moves merged: " + fault;
        for (const auto& [key, text] : split)
            if (whole.at(key) != text)
                return "\"" + key.first + "\" of part " + std::to_string(key.second + 1) + " ends at \"" + text +
                       "\" after the moves as generated, at \"" + whole.at(key) + "\" after them merged";
        return "";
    }
};

TEST_F(GeneratedTableEditsOnRig, EveryEditOfThePanelPartLandsOnItsStartingPartAndSlot)
{
    StartAndOpen();
    for (const std::string& path : Watched())
        ASSERT_NE(Parameter(path), nullptr) << path;
    const platform::test::SequenceRange range =
        platform::test::SequenceRange::FromEnvironment("PANEL_EDITS", kDefaultSequences);
    const std::string fault = platform::test::FirstFailingSequence<Step>(
        range.count, range.first, Generate, [&](const std::vector<Step>& steps) { return PlayBothWays(steps); },
        Describe);
    EXPECT_EQ(fault, "");
}

} // namespace
