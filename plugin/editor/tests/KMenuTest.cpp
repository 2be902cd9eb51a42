/*
 * Checks the editor's menus from layout XML to parameter: a layout is opened, drawing fills the
 * menu from its parameter, a scripted choice is clicked, and the test doubles record what was
 * sent. The list is rebuilt on drawing, so a test calls Draw before it reads the entries. Paths
 * with slashes become submenus, and a choice in one sends the whole path again. The patch-save
 * tests also pass through a file panel whose result arrives on the run loop, and the last suite
 * covers the right-click command menu of a control.
 */
#include "plugin/editor/KMenu.h"

#include "plugin/editor/KFrame.h"
#include "plugin/editor/tests/LayoutEditorFixture.h"
#include "plugin/editor/tests/RepositoryParameterDoubles.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/storage/SpecialFolders.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/Log.h"
#include "platform/vstgui/ScriptedInput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace script = platform::vstgui;
using repodouble::ContextMenuDouble;
using repodouble::CurrentBankDouble;
using repodouble::PatchSaveActionDouble;
using repodouble::RecordingParameter;

using Texts = std::vector<std::string>;
// Covers x from 10 to 110 and y from 10 to 30, so the click at (20, 20) in Choose lands inside. A
// menu placed elsewhere would not receive it.
const char* const kMenuSize = "<Size left='10' top='10' width='100' height='20'/>";

using edittest::LayoutEditor;

// Clicks the menu at (20, 20) with the user's answer queued.
class MenuEditor : public LayoutEditor {
protected:
    // The titles run from the root menu down, one for each level, as in {"Factory", "Bank B"}. The
    // answer must be queued before the click, because the menu opens and takes it while the click
    // is being handled.
    void Choose(const std::vector<std::string>& titles, long buttons = kLButton)
    {
        script::ChooseMenuItem(titles);
        script::Click(editor->getFrame(), CPoint(20, 20), buttons);
    }
    // Gives "---" for a separator without a title. A separator that has a text of its own keeps
    // it, so the two kinds can be told apart.
    static std::vector<std::string> Titles(const COptionMenu& menu)
    {
        std::vector<std::string> titles;
        for (long i = 0; i < menu.getNbEntries(); ++i)
            titles.push_back(menu.getItem(i)->isSeparator() && menu.getEntry(i)[0] == '\0' ? "---"
                                                                                           : menu.getEntry(i));
        return titles;
    }
};

// Suites named after the class under test.
class KMenuTest : public MenuEditor {};
class KHierarchicMenuTest : public MenuEditor {};
class KPatchSaveMenuTest : public MenuEditor {};
class KFrameContextMenuTest : public MenuEditor {};

TEST_F(KMenuTest, ShowsTheRangeAndSendsMinimumPlusTheChosenPosition)
{
    // The value list is taken away again, so the menu has to make its texts from the range 2 to 5.
    // The numbers are padded to three characters, which is why the titles start with spaces. "  4"
    // stands at position 2, and the minimum 2 plus 2 sends 4, to part 1.
    auto& mode = Make<RecordingParameter>("Filter/Mode", Texts{"x"});
    mode.init("Filter/Mode", 2, 5, 2, true, -1);
    mode.setValueList(nullptr);
    Open(std::string("<Menu Parameter='Filter/Mode' Part='1'>") + kMenuSize + "</Menu>");
    KMenu* menu = Bound<KMenu>(&mode);
    ASSERT_NE(menu, nullptr);
    Draw();
    EXPECT_EQ(Titles(*menu), (std::vector<std::string>{"  2", "  3", "  4", "  5"}));
    EXPECT_FALSE(menu->needsRebuild());

    Choose({"  4"});
    EXPECT_EQ(mode.values, (std::vector<std::pair<int, int>>{{1, 4}}));

    // Opening the menu shows the parameter's entry as the current one.
    mode.setValue(1, 5, false);
    // The dismissed menu changes nothing, so the click shows just which entry was current on
    // opening: the value 5 less the minimum 2 is position 3.
    script::DismissMenu();
    script::Click(editor->getFrame(), CPoint(20, 20));
    EXPECT_EQ(script::LastMenuCurrent(), 3);
}

// A layout's part that no int holds names no part: a choice in the menu
// lands on none (it once wrapped onto part 3).
TEST_F(KMenuTest, APartBeyondAnIntInTheLayoutNamesNoPart)
{
    // 4294967298 is 2^32 + 2, so keeping the low 32 bits alone would yield the valid-looking part
    // 2. The menu still opens and accepts the choice, but no value reaches the parameter.
    auto& mode = Make<RecordingParameter>("Filter/Mode", Texts{"x"});
    mode.init("Filter/Mode", 2, 5, 2, true, -1);
    mode.setValueList(nullptr);
    platform::log::Capture log;
    Open(std::string("<Menu Parameter='Filter/Mode' Part='4294967298'>") + kMenuSize + "</Menu>");
    EXPECT_TRUE(log.Contains("names no part"));
    Draw();
    Choose({"  4"});
    EXPECT_TRUE(mode.values.empty());
}

TEST_F(KMenuTest, StopsAtTheFirstEmptyTextWithTheLogLine)
{
    auto& mode = Make<RecordingParameter>("Filter/Mode", Texts{"A", "", "C"});
    Open(std::string("<Menu Parameter='Filter/Mode'>") + kMenuSize + "</Menu>");
    // The capture starts after Open and still sees the message, since the list is read while
    // drawing. Three texts make the maximum 2, and the message sets it against the one entry that
    // came before the empty text.
    platform::log::Capture log;
    Draw();
    EXPECT_EQ(Titles(*Bound<KMenu>(&mode)), (std::vector<std::string>{"A"}));
    EXPECT_TRUE(log.Contains("Parameter Filter/Mode has a bigger max value (2) than its valuelist is (1)\n"));
}

TEST_F(KMenuTest, EntryPrefixesMakeSeparatorsDisabledAndCheckedEntries)
{
    // A lone "-" is a separator with no title. "-G" and "-C" are cut off the title and set the
    // disabled or checked flag. "--- more ---" is a separator too but keeps its full text. A "-C"
    // entry also makes the whole menu checkable, which the style flag below must follow.
    struct Case {
        const char* text;
        const char* title;
        int flags;
        bool checkable;
    } cases[] = {
        {"Plain", "Plain", 0, false},
        {"-", "", CMenuItem::kSeparator, false},
        {"-GLocked", "Locked", CMenuItem::kDisabled, false},
        {"-CActive", "Active", CMenuItem::kChecked, true},
        {"--- more ---", "--- more ---", CMenuItem::kSeparator, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KMenu* menu = KMenu::create(CRect(0, 0, 50, 20), nullptr, 0, nullptr, 0);
        EXPECT_EQ(menu->getStyle() & KMenu::kCheckMarkStyle, 0);
        ASSERT_TRUE(menu->addEntry(c.text));
        ASSERT_EQ(menu->getNbEntries(), 1);
        EXPECT_EQ(menu->getItem(0)->getTitle(), c.title);
        EXPECT_EQ(menu->getItem(0)->getFlags(), c.flags);
        EXPECT_EQ(menu->isCheckable(), c.checkable);
        // With kValueListStyle, a checkable menu shows its check marks.
        EXPECT_EQ((menu->getStyle() & KMenu::kCheckMarkStyle) != 0, c.checkable);
        // The menu was not added to a frame, so the test holds the reference and has to release
        // it.
        menu->forget();
    }
}

TEST_F(KHierarchicMenuTest, NestsPathsAndSendsTheChosenPath)
{
    auto& bank = Make<CurrentBankDouble>("Repository Actions/Current Bank",
                           Texts{"Factory/Bank A", "Factory/Bank B", "User/Mine"});
    Open(std::string("<HierarchicMenu Parameter='Repository Actions/Current Bank' Part='2' Style='1024'>") +
         kMenuSize + "</HierarchicMenu>");
    auto* menu = Bound<KHierarchicMenu>(&bank);
    ASSERT_NE(menu, nullptr);
    Draw();
    ASSERT_EQ(Titles(*menu), (std::vector<std::string>{"Factory", "User"}));
    // Submenus take over the parameter and part of the root. A choice is made in the submenu, so
    // without them it would have nowhere to go.
    KMenu* factory = menu->findSubmenu("Factory");
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(Titles(*factory), (std::vector<std::string>{"Bank A", "Bank B"}));
    EXPECT_EQ(Titles(*menu->findSubmenu("User")), (std::vector<std::string>{"Mine"}));
    EXPECT_EQ(factory->getParentMenu(), menu);
    EXPECT_EQ(factory->getParameter(), &bank);
    EXPECT_EQ(factory->getPart(), 2);

    Choose({"Factory", "Bank B"});
    // The leaf's title alone would be ambiguous between folders, so the parameter receives the
    // full path, for the layout's part 2.
    EXPECT_EQ(bank.texts, (std::vector<std::pair<int, std::string>>{{2, "Factory/Bank B"}}));

    // Selecting by text marks the entry inside its submenu.
    EXPECT_TRUE(menu->selectEntryByText("Factory/Bank B"));
    EXPECT_EQ(factory->getCurrentIndex(), 1);
    EXPECT_TRUE(factory->getItem(1)->isChecked());
    EXPECT_FALSE(factory->getItem(0)->isChecked());
    EXPECT_EQ(menu->getDisplayText(), "Factory/Bank B");
    // None of these names an entry: a missing leaf, an empty leaf, a submenu instead of an entry,
    // and an unknown root title. A failed selection must leave the earlier one and its display
    // text as they were.
    for (const char* unknown : {"Factory/Bank C", "Factory/", "Factory", "Nothing"}) {
        SCOPED_TRACE(unknown);
        EXPECT_FALSE(menu->selectEntryByText(unknown));
        EXPECT_EQ(menu->getDisplayText(), "Factory/Bank B");
    }
}

// A submenu's title that only begins the selected text ("Bass" for "Bass 2/
// Deep", "Factory" for the leaf "Factory Init") is not the selected path: the
// entry marked is the one the whole text names.
TEST_F(KHierarchicMenuTest, SelectsTheEntryTheWholeTextNamesNotOneUnderATitlePrefix)
{
    // In the second case the root holds the submenu "Factory" at 0 and the entry "Factory Init" at
    // 1, hence index 1 with no holder.
    struct Case {
        Texts texts;
        const char* select;
        const char* holder; // the submenu holding the entry, or none for the root
        long index;         // the entry's place in its holder
    } cases[] = {
        {{"Bass/Deep", "Bass 2/Deep"}, "Bass 2/Deep", "Bass 2", 0},
        {{"Factory/Bank A", "Factory Init"}, "Factory Init", nullptr, 1},
    };
    Open("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        KMenu* menu = KMenu::create(CRect(0, 0, 50, 20), nullptr, 0, nullptr, KMenu::kValueListStyle);
        menu->setHierarchic(true);
        for (const std::string& text : c.texts)
            ASSERT_TRUE(menu->addEntry(text.c_str()));
        EXPECT_TRUE(menu->selectEntryByText(c.select));
        KMenu* holder = c.holder ? menu->findSubmenu(c.holder) : menu;
        ASSERT_NE(holder, nullptr);
        EXPECT_TRUE(holder->getItem(c.index)->isChecked());
        EXPECT_EQ(holder->getCurrentIndex(), c.index);
        // Takes the first text's part before the slash, "Bass" or "Factory", and looks at that
        // near-namesake submenu. Its entry must stay unchecked, since a search that matched by
        // prefix would have marked it.
        if (KMenu* other = menu->findSubmenu(c.texts[0].substr(0, c.texts[0].find('/')).c_str()); other != holder)
            EXPECT_FALSE(other->getItem(0)->isChecked());
        menu->forget();
    }
}

// A copied menu has submenus of its own, hanging in the copy: a choice in
// one of them reaches the copy, also once the source is gone.
TEST_F(KHierarchicMenuTest, ACopyHasItsOwnSubmenusThatOutliveTheSource)
{
    KMenu* source = KMenu::create(CRect(0, 0, 50, 20), nullptr, 0, nullptr, 0);
    source->setHierarchic(true);
    for (const char* text : {"Factory/Bank A", "Factory/Deep/Bank B", "User/Mine"})
        ASSERT_TRUE(source->addEntry(text));
    // The copy carries a reference of its own, so source and copy are each released once.
    // "Factory/Deep/Bank B" puts a submenu inside a submenu, which shows that the copying goes
    // below the first level.
    auto* copy = static_cast<KMenu*>(source->newCopy());
    KMenu* sourceFactory = source->findSubmenu("Factory");
    KMenu* factory = copy->findSubmenu("Factory");
    ASSERT_NE(factory, nullptr);
    EXPECT_NE(factory, sourceFactory);
    EXPECT_EQ(factory->getParentMenu(), copy);
    KMenu* deep = factory->findSubmenu("Deep");
    ASSERT_NE(deep, nullptr);
    EXPECT_NE(deep, sourceFactory->findSubmenu("Deep"));
    EXPECT_EQ(deep->getRootMenu(), copy);
    EXPECT_EQ(sourceFactory->getRootMenu(), source); // the source keeps its own
    // From here on sourceFactory points to a menu that went with its source and must not be used.
    // The checks that follow walk from the copy's submenus up to their root, which would fail if a
    // parent link still led to the source.
    source->forget();

    EXPECT_EQ(Titles(*factory), (std::vector<std::string>{"Bank A", "Deep"}));
    EXPECT_EQ(deep->getRootMenu(), copy);
    EXPECT_TRUE(copy->selectEntryByText("Factory/Deep/Bank B"));
    EXPECT_EQ(copy->getDisplayText(), "Factory/Deep/Bank B");
    copy->forget();
}

// Counts its rebuilds.
struct CountingMenu : KHierarchicMenu {
    // Uses the same rectangle as kMenuSize, because this menu is added to the frame by hand and
    // not through a layout.
    CountingMenu() : KHierarchicMenu(CRect(10, 10, 110, 30), nullptr, 0, nullptr, KMenu::kValueListStyle) {}
    void rebuild() override
    {
        ++rebuilds;
        KHierarchicMenu::rebuild();
    }
    int rebuilds = 0;
};

TEST_F(KHierarchicMenuTest, RebuildsOnceAfterAnyNumberOfListChanges)
{
    // Each kind of parameter draws its entries from its own repository list, and the menu must
    // subscribe to that one: 3 for the current bank, 2 for the current patch.
    struct Case {
        KRepositoryParameter::Kind kind;
        int list;
    } cases[] = {{KRepositoryParameter::kCurrentBank, 3}, {KRepositoryParameter::kCurrentPatch, 2}};
    Open("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        auto& bank = Make<CurrentBankDouble>("Repository Actions/Current", Texts{"Factory/Bank A"}, c.kind);
        auto* menu = new CountingMenu;
        menu->setParameter(&bank);
        ASSERT_EQ(bank.subscribers.size(), 1u);
        EXPECT_EQ(bank.subscribers[0].first, c.list);
        EXPECT_TRUE(editor->getFrame()->addView(menu));
        Draw();
        EXPECT_EQ(menu->rebuilds, 1);
        // Five changes merely mark the menu as stale. The first Draw after them rebuilds it and
        // clears the mark, the second finds nothing to do, so the count goes from 1 to 2.
        for (int i = 0; i < 5; ++i)
            bank.ListChanged();
        EXPECT_TRUE(menu->needsRebuild());
        Draw();
        Draw();
        EXPECT_EQ(menu->rebuilds, 2);
        // The second argument also releases the menu, and its end must take it off the subscriber
        // list. An entry left there would be a dangling pointer at the next list change.
        EXPECT_TRUE(editor->getFrame()->removeView(menu, true));
        EXPECT_TRUE(bank.subscribers.empty());
    }
}

TEST_F(KHierarchicMenuTest, CutsALongPathWithoutOverrun)
{
    // Twenty levels of 99 letters and a slash make 2000 characters, and "leaf" brings the path to
    // 2004, longer than the menu's text size.
    std::string path;
    for (int level = 0; level < 20; ++level)
        path += std::string(99, static_cast<char>('a' + level)) + "/";
    path += "leaf";
    ASSERT_GT(path.size(), 2000u);
    auto& bank = Make<CurrentBankDouble>("Repository Actions/Current Bank", Texts{path});
    Open(std::string("<HierarchicMenu Parameter='Repository Actions/Current Bank'>") + kMenuSize +
         "</HierarchicMenu>");
    Draw();
    std::vector<std::string> titles;
    for (int level = 0; level < 20; ++level)
        titles.push_back(std::string(99, static_cast<char>('a' + level)));
    titles.push_back("leaf");
    Choose(titles);
    ASSERT_EQ(bank.texts.size(), 1u);
    // One place of kTextSize is kept back, as a C string needs for its terminating zero. Selecting
    // by the uncut path still succeeds below, and the display text is cut at the same length.
    EXPECT_EQ(bank.texts[0].second, path.substr(0, KMenu::kTextSize - 1));
    KMenu* menu = Bound<KMenu>(&bank);
    EXPECT_TRUE(menu->selectEntryByText(path.c_str()));
    EXPECT_EQ(menu->getDisplayText(), path.substr(0, KMenu::kTextSize - 1));
}

TEST_F(KPatchSaveMenuTest, OffersCreateEmptyLibraryWhereTheLibrariesAre)
{
    // The personal folder wins when it exists, the public one steps in when it does not, and with
    // neither of them no submenu gains the entries.
    struct Case {
        std::vector<std::string> libraries;
        const char* gains; // the submenu with the new entries, or none
    } cases[] = {
        {{"Personal Libraries/Mine", "Public Libraries/Shared"}, "Personal Libraries"},
        {{"Public Libraries/Shared"}, "Public Libraries"},
        {{"Elsewhere/Other"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libraries[0]);
        auto& save = Make<PatchSaveActionDouble>("Repository Actions/Save Patch", c.libraries);
        Open(std::string("<PatchSaveMenu Parameter='Repository Actions/Save Patch'>") + kMenuSize +
             "</PatchSaveMenu>");
        auto* menu = Bound<KPatchSaveMenu>(&save);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(save.subscribers.size(), 1u);
        Draw();
        for (long i = 0; i < menu->getNbEntries(); ++i) {
            // Every library here has a folder, so each root entry is a submenu. The added entries
            // must be the last two, a separator and then the command. The size is tested first, so
            // that a submenu with a single library is not indexed before its start.
            const std::vector<std::string> titles = Titles(*menu->getSubMenu(i));
            const bool gains = c.gains && menu->getItem(i)->getTitle() == c.gains;
            EXPECT_EQ(titles.size() >= 2 && titles[titles.size() - 2] == "---" &&
                          titles.back() == "Create Empty Library",
                      gains)
                << menu->getItem(i)->getTitle();
        }
        // The editor goes while the parameter is still alive, so the empty subscriber list shows
        // that the menu signed off by itself. The pointer is cleared so that nothing uses the
        // deleted editor afterwards.
        delete editor;
        editor = nullptr;
        plugIn.views.clear();
        EXPECT_TRUE(save.subscribers.empty());
    }
}

// The plug-in removed (its editor, views and model's parameters) while the
// "Save empty library as..." panel is open: the panel's end, chosen or
// cancelled, reaches nothing of it and creates nothing (before, the menu the
// panel kept used the freed parameter).
TEST_F(KPatchSaveMenuTest, APanelEndingAfterItsPlugInWentReachesNothingOfIt)
{
    const std::string folder = expandSpecialFolders("{mydocuments}") + "/Morvex Music/Talvo ZN/Patches/";
    for (bool chosen : {true, false}) {
        SCOPED_TRACE(chosen ? "a file chosen" : "cancelled");
        auto& save = Make<PatchSaveActionDouble>("Repository Actions/Save Patch", Texts{"Personal Libraries/Mine"});
        Open(std::string("<PatchSaveMenu Parameter='Repository Actions/Save Patch'>") + kMenuSize + "</PatchSaveMenu>");
        Draw();
        // An empty list stands for a cancelled panel. The answer is queued before the menu choice
        // that opens the panel.
        script::ChooseFiles(chosen ? std::vector<std::string>{folder + "Late"} : std::vector<std::string>{});
        Choose({"Personal Libraries", "Create Empty Library"});
        Close();
        EXPECT_TRUE(save.subscribers.empty()) << "the menu left the repository's list with its editor";
        // Destroys the parameter that save refers to, so save must not be touched after this line.
        // The subscriber check stands before it for that reason.
        doubles.clear();
        platform::log::Capture log;
        // A timeout of 0 handles what is ready and returns. This is the moment the panel's result
        // is delivered, with editor and parameter already gone.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        EXPECT_FALSE(std::filesystem::exists(root.Host(folder + "Late.mid")));
        EXPECT_EQ(log.Count("nothing is created"), 1u);
    }
}

TEST_F(KPatchSaveMenuTest, CreatesAnEmptyLibraryFromOneChosenPath)
{
    auto& save = Make<PatchSaveActionDouble>("Repository Actions/Save Patch",
                               Texts{"Personal Libraries/Mine", "Public Libraries/Shared"});
    Open(std::string("<PatchSaveMenu Parameter='Repository Actions/Save Patch' Part='3'>") + kMenuSize +
         "</PatchSaveMenu>");
    Draw();
    struct Heard : CNotificationListener {
        void CatchSignal(CNotificationCaster*, int part) override { parts.push_back(part); }
        std::vector<int> parts;
    } heard;
    // The listener is a local object while the parameter belongs to the fixture, so it has to be
    // removed before the test ends.
    save.addListener(&heard);

    // A library is a choice like any other.
    Choose({"Public Libraries", "Shared"});
    EXPECT_EQ(save.texts, (std::vector<std::pair<int, std::string>>{{3, "Public Libraries/Shared"}}));

    const std::string folder = expandSpecialFolders("{mydocuments}") + "/Morvex Music/Talvo ZN/Patches/";
    ASSERT_TRUE(root.WriteFile(folder + "Mine.mid", "")); // the folder the user chooses in
    // No path is a cancel, and two paths are refused as a whole: neither file is created. The
    // single path comes without an extension, and the library is written as "Fresh.mid".
    struct Case {
        std::vector<std::string> paths;
        bool creates;
    } cases[] = {{{}, false}, {{folder + "A.mid", folder + "B.mid"}, false}, {{folder + "Fresh"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.size());
        // The runs are counted because a cancelled panel and one that did not open would look the
        // same in save.created.
        const int runs = script::FileSelectorsRun();
        script::ChooseFiles(c.paths);
        Choose({"Personal Libraries", "Create Empty Library"});
        ASSERT_EQ(script::FileSelectorsRun(), runs + 1);
        // Title, folder, default name and file type are compared for each case, so a run that was
        // cancelled or refused must not change how the next panel opens.
        const script::FileSelectorRun run = script::LastFileSelector();
        EXPECT_EQ(run.title, "Save empty library as...");
        EXPECT_EQ(run.initialDirectory, folder);
        EXPECT_EQ(run.defaultSaveName, "New Library.mid");
        EXPECT_EQ(run.extensions, (std::vector<std::pair<std::string, std::string>>{{"Talvo ZN Patch Libraries", "mid"}}));
        EXPECT_EQ(run.defaultExtension, "mid");
        EXPECT_TRUE(save.created.empty()); // the dialog ends on the run loop
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        EXPECT_EQ(save.created.size(), c.creates ? 1u : 0u);
        EXPECT_EQ(heard.parts.size(), c.creates ? 1u : 0u);
    }
    EXPECT_EQ(save.texts.size(), 1u); // "Create Empty Library" is never sent
    const std::string library = root.ReadFile(folder + "Fresh.mid");
    EXPECT_EQ(library.size(), 26u);
    // "MThd" is the tag that opens the header of a Standard MIDI File.
    EXPECT_EQ(library.substr(0, 4), "MThd");
    // One signal for the one library created, with part 0, although the menu itself works on part
    // 3.
    EXPECT_EQ(heard.parts, (std::vector<int>{0}));
    save.removeListener(&heard);
}

TEST_F(KPatchSaveMenuTest, IgnoresAnyOtherParameter)
{
    // This parameter offers a list of libraries too, but it is not a patch-save action. The menu
    // exists and holds no parameter, so it neither subscribes nor fills itself when drawn.
    auto& bank = Make<CurrentBankDouble>("Repository Actions/Current Bank", Texts{"Personal Libraries/Mine"});
    Open(std::string("<PatchSaveMenu Parameter='Repository Actions/Current Bank'>") + kMenuSize +
         "</PatchSaveMenu>");
    auto* menu = Bound<KPatchSaveMenu>(&bank);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getParameter(), nullptr);
    EXPECT_TRUE(bank.subscribers.empty());
    Draw();
    EXPECT_EQ(menu->getNbEntries(), 0);
}

TEST_F(KFrameContextMenuTest, PerformsTheChosenCommandOfTheKnobsParameter)
{
    auto& cutoff = Make<RecordingParameter>("Filter/Cutoff", Texts{"0", "1"});
    // In these command texts a tab, not a slash, parts the submenu's title from the entry: "Copy
    // to\tPart 3" is reached through "Copy to" and then "Part 3".
    auto& commands = Make<ContextMenuDouble>("TalvoControl/Context Menu",
                               Texts{"Learn", "Reset", "Copy to\tPart 2", "Copy to\tPart 3"});
    commands.setValue(4, 1, false); // "Reset" is the current command
    Open("<Knob Parameter='Filter/Cutoff' Part='4'><Size left='10' top='10' width='40' height='40'/></Knob>");
    Choose({"Copy to", "Part 3"}, kRButton);
    // The command list is asked for the knob's parameter and its part 4 before the menu is shown.
    // The chosen command goes to the command parameter under its full text, tab included, and the
    // knob's own parameter gets no value or text.
    EXPECT_EQ(commands.targets, (std::vector<std::pair<CParameter*, int>>{{&cutoff, 4}}));
    EXPECT_EQ(commands.texts, (std::vector<std::pair<int, std::string>>{{4, "Copy to\tPart 3"}}));
    EXPECT_EQ(script::LastMenuCurrent(), 1); // without check marks the current text is selected
    EXPECT_TRUE(cutoff.texts.empty() && cutoff.values.empty());

    // No menu for that parameter: the click goes on to the frame.
    commands.answer = false;
    // Leaves no answer waiting, as no menu is expected to open for this click. The command count
    // staying at 1 confirms that nothing more was sent.
    script::ClearMenuChoices();
    const CMouseEventResult result = script::Click(editor->getFrame(), CPoint(20, 20), kRButton);
    EXPECT_NE(result, kMouseEventHandledDontNeedMovedOrUpEvents);
    EXPECT_EQ(commands.texts.size(), 1u);
}

TEST_F(KFrameContextMenuTest, ATablesCommandsAreThoseOfItsShownBank)
{
    auto& shown = Make<RecordingParameter>("Browser 0/Selected Bank", Texts{"RAM A"});
    // Not used again by name here: it is the table's parameter, beside the selected bank that the
    // layout names. The commands must be asked for the selected bank, not for this one.
    Make<RecordingParameter>("Browser 0/Current Bank Table", Texts{"a", "b"});
    auto& commands = Make<ContextMenuDouble>("TalvoControl/Context Menu", Texts{"Sort Bank"});
    Open("<PatchBrowser Parameter='Browser 0/Selected Bank' Part='1'>"
         "<Size left='0' top='0' width='200' height='100'/></PatchBrowser>");
    // Asking for the commands happens before the user answers, so the target is recorded even
    // though the menu is dismissed.
    script::DismissMenu();
    script::Click(editor->getFrame(), CPoint(30, 30), kRButton);
    EXPECT_EQ(commands.targets, (std::vector<std::pair<CParameter*, int>>{{&shown, 1}}));
}

} // namespace
