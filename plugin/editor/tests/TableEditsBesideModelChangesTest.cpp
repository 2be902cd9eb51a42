// The editor's tables edited by the user while the model changes beside
// them on the host's audio thread (a host value, shown by the editor's
// timer): a name typed into a cell's field lands on the entry of the cell
// and bank the field was opened on, wherever the model moved the current
// cell meanwhile, or is refused when the patch browser's bank changed.
// First the cases of one interleaving each, then generated sequences of the
// user's clicks, keys, fields and typing, host values and the editor's timer
// ticks. A failure names its seed and the shortest sequence found that still
// fails, replayed on the editor reset.
//
// TALVO_TABLE_SEQUENCES sets how many sequences run (default below; more for
// a soak outside CI), TALVO_TABLE_SEED the first seed.
#include "plugin/editor/KPatchTable.h"
#include "plugin/editor/tests/EditorBehindTheGate.h"
#include "plugin/editor/tests/RepositoryParameterDoubles.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/ValueList.h"
#include "platform/system/Log.h"
#include "platform/system/testing/GeneratedSequences.h"
#include "platform/vstgui/CKeyCode.h"
#include "platform/vstgui/ScriptedInput.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace script = platform::vstgui;
using repodouble::RecordingParameter;
using repodouble::SelectedBankDouble;
using Texts = std::vector<std::string>;

#if defined(__SANITIZE_THREAD__)
constexpr int kDefaultSequences = 60;
#else
constexpr int kDefaultSequences = 200;
#endif
constexpr int kLongestSequence = 16;

// The two browsers of the layout and the host's slots of their parameters.
enum Browser { kPatches, kTemplates };
enum Slot { kShownBankSlot = 1, kBankTableSlot = 2, kTemplateSlot = 3 };
constexpr int kTemplateCount = 32;
constexpr CCoord kTemplatesTop = 200;

Texts TemplateNames()
{
    Texts names;
    for (int i = 0; i < kTemplateCount; ++i)
        names.push_back("Template " + std::to_string(i));
    return names;
}

// The host's audio thread: runs what it is given, one call at a time, while
// the test's thread waits (one thread for the whole test: a thread made per
// host value costs more than the sequences themselves).
class AudioThread {
public:
    AudioThread() : mThread([this] { Serve(); }) {}
    ~AudioThread()
    {
        Run(nullptr);
        mThread.join();
    }
    // Runs the call there (none: the thread ends) and returns once it ran.
    void Run(std::function<void()> call)
    {
        std::unique_lock<std::mutex> lock(mLock);
        mCall = std::move(call);
        mEnd = !mCall;
        mPending = true;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return !mPending; });
    }

private:
    void Serve()
    {
        std::unique_lock<std::mutex> lock(mLock);
        for (;;) {
            mChanged.wait(lock, [this] { return mPending; });
            if (mEnd) {
                mPending = false;
                mChanged.notify_all();
                return;
            }
            std::function<void()> call = std::move(mCall);
            lock.unlock();
            call();
            lock.lock();
            mPending = false;
            mChanged.notify_all();
        }
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::function<void()> mCall;
    bool mPending = false;
    bool mEnd = false;
    std::thread mThread;
};

// A template's renames, as the value list's change tells them.
struct Renamed : CNotificationListener {
    void CatchSignal(CParameter*, int part, int entry) override { entries.emplace_back(part, entry); }
    std::vector<std::pair<int, int>> entries;
};

class TablesBesideTheModel : public edittest::EditorBehindTheGate {
protected:
    void SetUp() override
    {
        EditorBehindTheGate::SetUp();
        AddFile("editor.xml", "<Editor version='1'><Frame width='400' height='360'>"
                              "<PatchBrowser Parameter='Repository Actions/Selected Bank'>"
                              "<Size left='0' top='0' width='400' height='160'/></PatchBrowser>"
                              "<RemoteBrowser Parameter='Remote/Template'>"
                              "<Size left='0' top='200' width='400' height='160'/></RemoteBrowser>"
                              "</Frame></Editor>");
        templates.addListener(&renamed);
    }
    void TearDown() override
    {
        Close();
        templates.removeListener(&renamed);
        for (Slot slot : {kShownBankSlot, kBankTableSlot, kTemplateSlot})
            automation.assign(slot, nullptr);
        EditorBehindTheGate::TearDown();
    }

    // The editor over the layout (made once), the model at its start.
    void Open()
    {
        if (!editor) {
            editor = new CVSTEditor(&plugIn);
            EXPECT_TRUE(editor->open(window.handle()));
            automation.assign(kShownBankSlot, shownBank.getInstance(0));
            automation.assign(kBankTableSlot, bank.getInstance(0));
            automation.assign(kTemplateSlot, templates.getInstance(0));
        }
        Reset();
    }
    // Every name field closed (a click on each browser: the typing held for
    // one is told nothing), what the audio thread noted shown, the values
    // and names at their start, nothing recorded.
    void Reset()
    {
        CloseFields();
        editor->onTimer();
        for (CParameter* parameter : Doubles())
            parameter->setValue(0, 0, false);
        for (int i = 0; i < kTemplateCount; ++i)
            templates.getValueList(0)->setEntry(i, "Template " + std::to_string(i), -1);
        editor->refreshParameterViews(&templates, 0);
        bank.renames.clear();
        renamed.entries.clear();
    }
    void CloseFields()
    {
        for (Browser browser : {kPatches, kTemplates})
            script::Click(Frame(), Cell(browser, 0));
        (void)script::FinishTyping(""); // a field open or none: either way none is left
    }
    void Close()
    {
        if (!editor)
            return;
        // The doubles (registered, not the model's own) stop telling it.
        CloseFields();
        for (CParameter* parameter : Doubles())
            parameter->removeListener(editor);
        delete editor;
        editor = nullptr;
    }
    std::vector<CParameter*> Doubles() { return {&shownBank, &bank, &templates}; }
    // The browser's table (the layout's controls bound to several
    // parameters).
    KTable* Table(Browser browser)
    {
        for (auto [it, end] = plugIn.views.findByParameter(nullptr); it != end; ++it)
            if (auto* table = dynamic_cast<KTable*>(it->second->getView());
                table && (browser == kPatches) == (dynamic_cast<KPatchTable*>(table) != nullptr))
                return table;
        return nullptr;
    }
    // The middle of a cell of a browser, in the frame.
    CPoint Cell(Browser browser, int cell)
    {
        KTable* table = Table(browser);
        const CRect r = table->getCellRect(cell, CPoint(table->getViewSize().left, table->getViewSize().top));
        return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    CFrame* Frame() { return editor->getFrame(); }
    // The user opens the name field of a cell (alt-click) and goes on typing.
    void OpenField(Browser browser, int cell)
    {
        script::TypeLater();
        script::Click(Frame(), Cell(browser, cell), kLButton | kAlt);
    }
    // A host value of the parameter in the slot, on the host's audio thread.
    void HostValue(Slot slot, CParameter& parameter, int value)
    {
        const float normalized = parameter.getInstance(0)->valueToNormalized(value);
        audio.Run([&] { automation.setHostValue(slot, normalized); });
    }

    RecordingParameter shownBank{plugIn.model, "Repository Actions/Selected Bank", Texts{"RAM A", "RAM B", "RAM C"}};
    SelectedBankDouble bank{plugIn.model, "Repository Actions/Current Bank Table", "Pad"};
    RecordingParameter templates{plugIn.model, "Remote/Template", TemplateNames()};
    Renamed renamed;
    AudioThread audio;
};

// A model change moves the current cell while a cell's name field is open:
// the typed name goes to the cell of the field (before, to the current cell:
// template 12 renamed instead of 5, patch 70 instead of 35). A change of the
// shown bank meanwhile refuses the rename (before, slot 35 of the other bank
// was renamed).
TEST_F(TablesBesideTheModel, ATypedNameLandsOnTheCellItsFieldWasOpenedOn)
{
    struct Case {
        const char* name;
        Browser browser;
        int opened, moved; // the field's cell, the cell the model moves to
        bool bankChanges;  // the shown bank changes meanwhile
        SelectedBankDouble::Calls patchRenames;
        std::vector<std::pair<int, int>> templateRenames;
    } cases[] = {
        {"a template", kTemplates, 5, 12, false, {}, {{0, 5}}},
        {"a patch", kPatches, 35, 70, false, {{35, "Drums"}}, {}},
        {"a patch of a bank no longer shown", kPatches, 35, 35, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        OpenField(c.browser, c.opened);
        ASSERT_NE(Table(c.browser)->getCellEditor(), nullptr);
        if (c.browser == kTemplates)
            HostValue(kTemplateSlot, templates, c.moved);
        else
            HostValue(kBankTableSlot, bank, c.moved);
        if (c.bankChanges)
            HostValue(kShownBankSlot, shownBank, 1);
        editor->onTimer();
        EXPECT_EQ(Table(c.browser)->getCurrentCell(), c.moved) << "the model moved the current cell";
        platform::log::Capture log;
        EXPECT_TRUE(script::FinishTyping("Drums"));
        EXPECT_EQ(bank.renames, c.patchRenames);
        EXPECT_EQ(renamed.entries, c.templateRenames);
        if (c.browser == kTemplates) {
            EXPECT_EQ(templates.getValueList(0)->getText(c.opened), "Drums");
        }
        EXPECT_EQ(log.Count("is not applied"), c.bankChanges ? 1u : 0u);
        EXPECT_EQ(Table(c.browser)->getCellEditor(), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Generated sequences.

struct Step {
    enum Kind {
        kOpenField,  // the user opens the name field of `cell` of `browser`, typing on
        kFinish,     // the user's typing ends (return): the name "N<what>"
        kClick,      // a plain click on `cell` of `browser` (closes that browser's field unreported)
        kDoubleClick, // chooses `cell` of `browser`
        kKey,        // an arrow key on `browser`: `what` 0..3 (left, up, right, down)
        kHostCell,   // a host value choosing `cell` of `browser` (its list parameter)
        kHostBank,   // a host value showing bank `what`
        kTimer,      // the editor's timer tick
    } kind = kTimer;
    Browser browser = kPatches;
    int cell = 0;
    int what = 0;
};

std::string Describe(const Step& step)
{
    const std::string browser = step.browser == kPatches ? "the patch browser" : "the template browser";
    const std::string cell = "cell " + std::to_string(step.cell) + " of " + browser;
    switch (step.kind) {
    case Step::kOpenField: return "the user opens the name field of " + cell;
    case Step::kFinish: return "the user's typing ends: \"N" + std::to_string(step.what) + "\"";
    case Step::kClick: return "the user clicks " + cell;
    case Step::kDoubleClick: return "the user double-clicks " + cell;
    case Step::kKey: return "the user presses arrow key " + std::to_string(step.what) + " on " + browser;
    case Step::kHostCell: return "a host value chooses " + cell;
    case Step::kHostBank: return "a host value shows bank " + std::to_string(step.what);
    case Step::kTimer: return "the editor's timer";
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
    platform::test::SeededRandom random(seed);
    std::vector<Step> steps(size_t(2 + random.below(kLongestSequence - 1)));
    int names = 0;
    for (Step& step : steps) {
        step.kind = platform::test::Weighted<Step::Kind>(
            random, {{4, Step::kOpenField}, {4, Step::kFinish}, {1, Step::kClick}, {1, Step::kDoubleClick},
                     {1, Step::kKey}, {3, Step::kHostCell}, {2, Step::kHostBank}, {4, Step::kTimer}});
        step.browser = random.below(2) == 0 ? kPatches : kTemplates;
        // A few cells, so that fields and model changes meet on them.
        step.cell = random.below(5) * 7; // in both browsers
        step.what = step.kind == Step::kFinish ? names++ : step.kind == Step::kHostBank ? random.below(3)
                                                                                        : random.below(4);
    }
    return steps;
}

// The generated sequences, each played on the editor reset.
class GeneratedTableEdits : public TablesBesideTheModel {
protected:
    // Plays the steps and checks every rename against the rule: a typed name
    // lands on the entry of the cell (and the bank) its field was opened on,
    // or nowhere. The first fault, or empty.
    std::string Play(const std::vector<Step>& steps)
    {
        Open();
        // The field waiting for the user's typing: its browser and cell, the
        // bank its browser showed when it opened; open: not yet closed by a
        // click on its browser.
        struct Field {
            bool waiting = false;
            bool open = false;
            Browser browser = kPatches;
            int cell = 0;
            int bank = 0;
        } field;
        int modelBank = 0; // the bank the model shows ("Selected Bank")
        int shownBank = 0; // the bank whose names the patch browser shows (at its last timer)
        bool bankPending = false;
        SelectedBankDouble::Calls expectedPatches;
        std::vector<std::pair<int, std::string>> expectedTemplates; // entry, name
        for (const Step& step : steps) {
            switch (step.kind) {
            case Step::kOpenField:
                // The alt-click closes the browser's own open field first
                // (its typing told nothing).
                if (field.waiting && field.browser == step.browser)
                    field.open = false;
                OpenField(step.browser, step.cell);
                field = {true, true, step.browser, step.cell, shownBank};
                break;
            case Step::kFinish: {
                const std::string name = "N" + std::to_string(step.what);
                const bool landed = script::FinishTyping(name);
                if (landed != (field.waiting && field.open))
                    return std::string("the typing ") + (landed ? "reached a field the user had closed"
                                                                : "reached no field though one was open");
                if (landed && field.browser == kTemplates)
                    expectedTemplates.emplace_back(field.cell, name);
                else if (landed && field.bank == modelBank)
                    expectedPatches.emplace_back(field.cell, name);
                field.waiting = false;
                break;
            }
            case Step::kClick:
                if (field.waiting && field.browser == step.browser)
                    field.open = false;
                script::Click(Frame(), Cell(step.browser, step.cell));
                break;
            case Step::kDoubleClick:
                if (field.waiting && field.browser == step.browser)
                    field.open = false;
                script::Click(Frame(), Cell(step.browser, step.cell), kLButton | kDoubleClick);
                break;
            case Step::kKey: {
                CKeyCode key{};
                const int keys[] = {kVKeyLeft, kVKeyUp, kVKeyRight, kVKeyDown};
                key.virt = static_cast<unsigned char>(keys[step.what]);
                Table(step.browser)->onKeyDown(key);
                break;
            }
            case Step::kHostCell:
                if (step.browser == kTemplates)
                    HostValue(kTemplateSlot, templates, step.cell);
                else
                    HostValue(kBankTableSlot, bank, step.cell);
                break;
            case Step::kHostBank:
                HostValue(kShownBankSlot, this->shownBank, step.what);
                bankPending = bankPending || step.what != modelBank;
                modelBank = step.what;
                break;
            case Step::kTimer:
                editor->onTimer();
                if (bankPending)
                    shownBank = modelBank;
                bankPending = false;
                break;
            }
        }
        if (bank.renames != expectedPatches) {
            std::ostringstream text;
            text << "the patches renamed:";
            for (const auto& [slot, name] : bank.renames)
                text << " " << slot << " \"" << name << "\"";
            text << "; the user named:";
            for (const auto& [slot, name] : expectedPatches)
                text << " " << slot << " \"" << name << "\"";
            return text.str();
        }
        std::vector<std::pair<int, int>> entries;
        for (const auto& named : expectedTemplates)
            entries.emplace_back(0, named.first);
        if (renamed.entries != entries)
            return "the templates renamed are not the ones the user named";
        for (size_t n = expectedTemplates.size(); n-- > 0;) {
            const auto& [entry, name] = expectedTemplates[n];
            bool later = false;
            for (size_t m = n + 1; m < expectedTemplates.size(); ++m)
                later = later || expectedTemplates[m].first == entry;
            if (!later && templates.getValueList(0)->getText(entry) != name)
                return "template " + std::to_string(entry) + " holds \"" + templates.getValueList(0)->getText(entry) +
                       "\", not the name typed for it";
        }
        return "";
    }
};

TEST_F(GeneratedTableEdits, ATypedNameLandsOnItsCellAndBankOrNowhere)
{
    const int sequences = platform::test::EnvironmentNumber("TALVO_TABLE_SEQUENCES", kDefaultSequences);
    const uint64_t firstSeed = uint64_t(platform::test::EnvironmentNumber("TALVO_TABLE_SEED", 1));
    for (int n = 0; n < sequences; ++n) {
        const uint64_t seed = firstSeed + uint64_t(n);
        const std::vector<Step> steps = Generate(seed);
        const std::string fault = Play(steps);
        if (fault.empty())
            continue;
        const std::vector<Step> shortest = platform::test::Shrink<Step>(
            steps, [&](const std::vector<Step>& fewer) { return !Play(fewer).empty(); });
        ADD_FAILURE() << "seed " << seed << ": " << fault << "\nthe sequence:" << Describe(steps)
                      << "\nthe shortest that fails on the editor reset (" << Play(shortest) << "):" << Describe(shortest);
        return;
    }
}

} // namespace
