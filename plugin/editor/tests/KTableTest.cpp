/*
 * Checks a grid of cells and the two browsers built on it: selection by keys and mouse, dragging,
 * drops, renaming and drawing. Cells are numbered down the columns, so an index is column * rows +
 * row, and the tests work out clicks and expected values from that. The fixture holds the frame
 * and a recorder for reported values; bank and parameter doubles record what the browsers pass on.
 * Scripted drops and typed text have to be queued before the click or drag that uses them, while
 * the editor tests build the table from a layout.
 */
#include "plugin/editor/KPatchTable.h"

#include "plugin/editor/KTextFields.h"
#include "plugin/editor/tests/ControlTestSupport.h"
#include "plugin/editor/tests/LayoutEditorFixture.h"
#include "plugin/editor/tests/RepositoryParameterDoubles.h"
#include "plugin/model/MidiQueue.h"
#include "plugin/model/ValueList.h"
#include "platform/system/Log.h"
#include "platform/vstgui/CDragContainer.h"
#include "platform/vstgui/CKeyCode.h"
#include "platform/vstgui/ScriptedInput.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

namespace script = platform::vstgui;
using repodouble::RecordingParameter;
using repodouble::SelectedBankDouble;
using Texts = std::vector<std::string>;

// A table whose selected cells drag as their numbers.
struct DraggingTable : KTable {
    using KTable::KTable;
    bool canDrag() override { return true; }
    bool isDraggable(int) override { return true; }
    std::string getDragText(int index) override { return std::to_string(index); }
};

// The remote model answering a part's edit buffer with "dump <part>".
struct DumpModel : edittest::TestModel {
    // Answers at once into the queue handed in. The length is that of the text without a
    // terminating zero, so a bank double receives exactly "dump 2" for part 2. With silentPart at
    // -1 the parts asked for are answered; set to a part, that one sends nothing.
    void getSingleDump(CMidiQueue* queue, int part) override
    {
        if (part == silentPart)
            return;
        const std::string dump = "dump " + std::to_string(part);
        queue->SendMidiEvent(reinterpret_cast<const unsigned char*>(dump.data()), dump.size(), 0, 0);
    }
    int silentPart = -1;
};

class TableFixture : public ::testing::Test {
protected:
    TableFixture()
    {
        editor.model = &model;
        frame = new CFrame(CRect(0, 0, 500, 400), nullptr, &editor);
    }
    // Tables added to the frame are released with it. Tests that build one table per case take it
    // out again with removeView(table, true), so that the next one does not share its place in the
    // frame.
    ~TableFixture() override { frame->forget(); }
    template <class Table = KTable>
    Table* Add(Table* table)
    {
        EXPECT_TRUE(frame->addView(table));
        return table;
    }
    DraggingTable* Plain(int rows = 16, int columns = 8)
    {
        // 400 / 8 columns and 160 / 16 rows give cells of 50 by 10 without a header, the sizes
        // behind the positions used in the tests.
        return Add(new DraggingTable(CRect(0, 0, 400, 160), &recorder, 0, rows, columns, false));
    }
    std::set<int> Selected(const KTable& table) const
    {
        std::set<int> cells;
        for (int i = 0; i < table.getCellCount(); ++i)
            if (table.getCell(i).selected)
                cells.insert(i);
        return cells;
    }
    // The centre of a cell of a table at the frame's origin.
    static CPoint Centre(const KTable& table, int index)
    {
        // The view's own left and top serve as origin, so the centre comes out in frame
        // coordinates for a table placed lower too, such as the second browser at top 200.
        const CRect r = table.getCellRect(index, CPoint(table.getViewSize().left, table.getViewSize().top));
        return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    CMouseEventResult Press(KTable& table, const CPoint& at, long buttons = kLButton)
    {
        CPoint where = at;
        return table.onMouseDown(where, buttons);
    }

    platform::test::TempRoot root;
    DumpModel model;
    controltest::ModeEditor editor;
    controltest::Recorder recorder;
    CFrame* frame = nullptr;
};

class KTableTest : public TableFixture {};

TEST_F(KTableTest, CellsRunDownTheColumns)
{
    KTable* table = Plain();
    EXPECT_EQ(table->getCellWidth(), 50);
    EXPECT_EQ(table->getCellHeight(), 10);
    // x 60 is in column 1 and y 5 in row 0, so the index is 1 * 16 + 0 = 16.
    EXPECT_EQ(table->getCellAt(CPoint(60, 5), table->getViewSize()), 16);
    EXPECT_EQ(table->getCellAt(CPoint(999, -4), table->getViewSize()), 7 * 16); // clamped to the grid
    EXPECT_EQ(table->getCell(16).title, "Entry 17");
    EXPECT_EQ(table->getColumnTitle(7), "Col 8");
    auto* headed = Add(new KTable(CRect(0, 200, 400, 370), nullptr, 0, 16, 8, true));
    EXPECT_EQ(headed->getCellHeight(), 10); // 170 / 17
    // The header takes the height of one row, so cell 0 starts at 200 + 10.
    EXPECT_EQ(headed->getCellRect(0, CPoint(0, 200)), CRect(0, 210, 50, 220));
}

TEST_F(KTableTest, KeysMoveTheCurrentCell)
{
    // Right and Left move by a column of 16: 3 + 16 = 19, while 3 - 16 falls below the grid and is
    // held at 0. Down from 127 stays there but still reports, unlike Home on cell 0. With Shift
    // the range from the old cell is selected and with Control the new cell is added; neither
    // reports.
    struct Case {
        int start;
        unsigned char key;
        unsigned char modifier;
        int current;
        std::set<int> selected;
        size_t reports;
    } cases[] = {
        {3, kVKeyRight, 0, 19, {19}, 1},
        {3, kVKeyLeft, 0, 0, {0}, 1},
        {3, kVKeyUp, 0, 2, {2}, 1},
        {3, kVKeyDown, 0, 4, {4}, 1},
        {127, kVKeyDown, 0, 127, {127}, 1}, // the last cell again, alone
        {0, kVKeyHome, 0, 0, {0}, 0},       // no move
        {3, kVKeyEnd, 0, 127, {127}, 1},
        {3, kVKeyRight, kModifierShift, 19, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 0},
        {3, kVKeyRight, kModifierControl, 19, {3, 19}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " key " << int(c.key) << " mod " << int(c.modifier));
        KTable* table = Plain();
        table->selectCell(c.start, false);
        // Whatever selectCell may have reported is dropped, so the count below covers the key
        // alone.
        recorder.values.clear();
        CKeyCode key;
        key.virt = c.key;
        key.modifier = c.modifier;
        EXPECT_EQ(table->onKeyDown(key), 1);
        EXPECT_EQ(table->getCurrentCell(), c.current);
        EXPECT_EQ(Selected(*table), c.selected);
        EXPECT_EQ(recorder.values.size(), c.reports);
        if (c.reports) {
            EXPECT_EQ(recorder.values.back(), static_cast<float>(c.current));
        }
        // A plain character without a virtual key is not the table's business; -1 leaves it to
        // others.
        CKeyCode other;
        other.character = 'a';
        EXPECT_EQ(table->onKeyDown(other), -1);
        EXPECT_TRUE(frame->removeView(table, true));
    }
}

TEST_F(KTableTest, ShiftSelectsARangeAndControlTogglesACell)
{
    KTable* table = Plain();
    script::Click(frame, Centre(*table, 2));
    // Shift selects from the current cell, 2, to the one clicked.
    script::Click(frame, Centre(*table, 5), kLButton | kShift);
    EXPECT_EQ(Selected(*table), (std::set<int>{2, 3, 4, 5}));
    EXPECT_EQ(table->getCurrentCell(), 5);
    script::Click(frame, Centre(*table, 4), kLButton | kControl);
    EXPECT_EQ(Selected(*table), (std::set<int>{2, 3, 5}));
    // The cell that Control switched off still becomes the current one, so the current cell need
    // not be selected.
    EXPECT_EQ(table->getCurrentCell(), 4);
    EXPECT_TRUE(recorder.values.empty()); // single clicks choose nothing
}

TEST_F(KTableTest, APressOnTheSelectionSelectsOnReleaseOrDragsBeyondTwoUnits)
{
    // Two units still count as a click and three start a drag. The press on cell 3 cannot decide
    // yet, so it must leave the selection of 2 to 5 alone; otherwise a drag could never carry more
    // than one cell.
    for (int distance : {2, 3}) {
        SCOPED_TRACE(distance);
        KTable* table = Plain();
        table->selectRange(2, 5, false);
        const CPoint at = Centre(*table, 3);
        // The count runs on from earlier drags, so only its difference says anything about this
        // press.
        const int drags = script::DragsStarted();
        Press(*table, at);
        EXPECT_EQ(Selected(*table), (std::set<int>{2, 3, 4, 5})); // kept while pressed
        CPoint moved(at.x + distance, at.y);
        table->onMouseMoved(moved, kLButton);
        // The second move at the same place would start another drag if the table did not remember
        // that this press already had one.
        table->onMouseMoved(moved, kLButton);
        table->onMouseUp(moved, 0);
        if (distance == 2) {
            EXPECT_EQ(script::DragsStarted(), drags);
            EXPECT_EQ(Selected(*table), (std::set<int>{3}));
        } else {
            EXPECT_EQ(script::DragsStarted(), drags + 1); // once per press
            const auto items = script::LastDragItems();
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items[0].first, CDragContainer::kUnicodeText);
            // Four digits, four line ends and the zero make 9 bytes; the explicit length keeps the
            // zero in the expected string.
            EXPECT_EQ(items[0].second, std::string("2\n3\n4\n5\n", 9)); // with its terminating zero
            EXPECT_EQ(Selected(*table), (std::set<int>{2, 3, 4, 5}));
        }
        EXPECT_TRUE(frame->removeView(table, true));
    }
}

TEST_F(KTableTest, NamesTakeTheNameLengthAndTheHighlightDoublesTheSelectionColour)
{
    KTable* table = Plain();
    table->setNameLength(10);
    table->setCellName(0, "Lead");
    table->setCellName(1, "Fourteen chars");
    // The last cell is 127, so this name must be ignored instead of written past the end.
    table->setCellName(128, "outside");
    EXPECT_EQ(table->getCell(0).title, "Lead      ");
    EXPECT_EQ(table->getCell(1).title, "Fourteen c");
    table->setSelectionColour(CColor{200, 40, 100, 255});
    // Each colour channel is doubled and held at 255: 200 becomes 400 and is cut to 255, 40
    // becomes 80 and 100 becomes 200. Alpha stays as it is.
    EXPECT_EQ(table->getHighlightColour(), (CColor{255, 80, 200, 255}));
}

TEST_F(KTableTest, ADoubleClickReportsTheCellAsAnEditAndASingleClickNothing)
{
    KTable* table = Plain();
    script::Click(frame, Centre(*table, 40));
    EXPECT_TRUE(recorder.values.empty());
    script::Click(frame, Centre(*table, 40), kLButton | kDoubleClick);
    // The value reported is the index of the cell, wrapped in one begin and end like any other
    // edit.
    EXPECT_EQ(recorder.values, (std::vector<float>{40.f}));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"begin", "end"}));
}

TEST_F(KTableTest, SelectedCellsAreFilledWithFocusAndFramedWithout)
{
    KTable* table = Plain();
    table->setSelectionColour(CColor{200, 40, 100, 255});
    // Without visible grid lines, the pixels at the corner of a cell show the selection frame
    // alone.
    table->setGridColour(kTransparentCColor);
    table->selectCell(17, false);
    table->setDropHighlight(33);
    const CRect cell = table->getCellRect(17, CPoint());
    // Marks the frame dirty and lets it draw before reading the pixel, so that each reading shows
    // the state at that moment.
    auto at = [&](CCoord x, CCoord y) {
        frame->setDirty(true);
        frame->idle();
        return frame->getContext()->getPoint(CPoint(x, y));
    };
    // One unit in from the corner tells a frame from a filling: the corner has the selection
    // colour in both cases, the point inside only with focus.
    EXPECT_NE(at(cell.left + 1, cell.top + 1), (CColor{200, 40, 100, 255})); // framed only
    EXPECT_EQ(at(cell.left, cell.top), (CColor{200, 40, 100, 255}));
    frame->setFocusView(table);
    EXPECT_EQ(at(cell.left + 1, cell.top + 1), (CColor{200, 40, 100, 255}));
    const CRect highlight = table->getCellRect(33, CPoint());
    EXPECT_NE(at(highlight.left + 1, highlight.top + 1), kTransparentCColor);
    ASSERT_NE(table->getOffscreen(), nullptr);
    EXPECT_TRUE(frame->getContext()->writePNG("/table.png"));
}

// ----------------------------------------------------------------- KPatchTable

class KPatchTableTest : public TableFixture {
protected:
    KPatchTable* Browser(SelectedBankDouble& bank, CCoord top = 0)
    {
        auto* table = Add(KPatchTable::create(CRect(0, top, 400, top + 160), &recorder, 0, nullptr));
        // The three roles are bound separately: one parameter says which bank is shown, another
        // supplies the names, the third takes the edits. Here one bank double plays the last two.
        table->setReloadParameter(&shown);
        table->setListParameter(&bank);
        table->setTargetParameter(&bank);
        return table;
    }
    // The text of this parameter is the bank name in dragged references, as in "RAM A/005".
    RecordingParameter shown{model, "Repository Actions/Selected Bank", Texts{"RAM A"}};
    SelectedBankDouble bankA{model, "A", "A"};
    SelectedBankDouble bankB{model, "B", "B"};
};

TEST_F(KPatchTableTest, StartsWithNumberedEntriesAndMirrorsItsSelection)
{
    KPatchTable* table = Browser(bankA);
    // Patch slots are numbered from 0, unlike the plain table, whose cell 16 is called "Entry 17".
    // Titles are padded to ten characters.
    EXPECT_EQ(table->getCell(5).number, "  5");
    EXPECT_EQ(table->getCell(5).title, "Entry   5 ");
    EXPECT_TRUE(table->isTypeOf("KTable") && table->isTypeOf("KPatchTable"));
    table->selectRange(3, 5, false);
    EXPECT_EQ(bankA.selected, (std::map<int, bool>{{3, true}, {4, true}, {5, true}}));
    // A reference is the slot, a tab, the bank name and three-digit slot, then the padded title; a
    // drop reads the slot number back from the front.
    EXPECT_EQ(table->getDragText(5), "5\tRAM A/005 Entry   5 ");
}

TEST_F(KPatchTableTest, DraggedPatchesExchangeWithinTheBankAndCopyIntoAnother)
{
    // The first patch selected lands on the target and the others keep their distance: onto 10,
    // patches 3, 4, 5 go to 10, 11, 12. Moving up runs from the last patch and moving down from
    // the first. Onto 1, starting with 5 would put it into slot 3 before patch 3 had been moved to
    // 1.
    struct Case {
        bool otherBank;
        int target;
        SelectedBankDouble::Calls exchanges, copies;
    } cases[] = {
        {false, 10, {{12, "RAM A/005 Entry   5 "}, {11, "RAM A/004 Entry   4 "}, {10, "RAM A/003 Entry   3 "}}, {}},
        {false, 1, {{1, "RAM A/003 Entry   3 "}, {2, "RAM A/004 Entry   4 "}, {3, "RAM A/005 Entry   5 "}}, {}},
        {true, 10, {}, {{12, "RAM A/005 Entry   5 "}, {11, "RAM A/004 Entry   4 "}, {10, "RAM A/003 Entry   3 "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.otherBank << " onto " << c.target);
        // Fresh banks give each case empty call lists. They hide nothing from the next round, but
        // the tables using them must be removed before they go out of scope.
        SelectedBankDouble source(model, "A", "A");
        SelectedBankDouble other(model, "B", "B");
        KPatchTable* from = Browser(source);
        KPatchTable* to = c.otherBank ? Browser(other, 200) : from;
        from->selectRange(3, 5, false);
        script::DropNextDragAt(Centre(*to, c.target));
        // The drag is picked up at cell 4, the middle of the selection, to show that the landing
        // slots count from the first patch, not from the one under the mouse.
        const CPoint at = Centre(*from, 4);
        script::Drag(frame, at, CPoint(at.x + 10, at.y));
        SelectedBankDouble& shownBank = c.otherBank ? other : source;
        EXPECT_EQ(shownBank.exchanges, c.exchanges);
        EXPECT_EQ(shownBank.copies, c.copies);
        EXPECT_EQ(shownBank.changes, 0);
        if (c.otherBank) {
            EXPECT_TRUE(source.exchanges.empty() && source.copies.empty());
        }
        EXPECT_FALSE(source.dragging);
        EXPECT_EQ(to->getDropHighlight(), -1);
        EXPECT_TRUE(frame->removeView(from, true));
        if (to != from) {
            EXPECT_TRUE(frame->removeView(to, true));
        }
    }
}

TEST_F(KPatchTableTest, DroppedEditBufferIsStoredInTheSlot)
{
    KPatchTable* table = Browser(bankA);
    // "E2" names the edit buffer of part 2. The slot gets what the model sends for that part, not
    // the name that follows the tab.
    EXPECT_TRUE(script::DropText(frame, Centre(*table, 7), "E2\tMy Patch"));
    EXPECT_EQ(bankA.received, (SelectedBankDouble::Calls{{7, "dump 2"}}));
    EXPECT_EQ(bankA.changes, 0);
    // A part the model cannot render stores nothing; a part that is no
    // decimal 0..15 is refused.
    model.silentPart = 3;
    // The drop itself is accepted although nothing arrives to be stored, so the result says that
    // the text was understood, not that a slot changed.
    EXPECT_TRUE(script::DropText(frame, Centre(*table, 8), "E3\tSilent"));
    platform::log::Capture log;
    for (const char* refused : {"E16\tx", "E-1\tx", "Ex\tx", "E\tx", "E123456789012\tx"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(script::DropText(frame, Centre(*table, 9), refused));
    }
    EXPECT_EQ(bankA.received.size(), 1u);
    // Each refused text is logged once: one too high, one negative, one without a number, one
    // empty and one too long for a part.
    EXPECT_EQ(log.Count("edit buffer drop of part"), 5u);
}

TEST_F(KPatchTableTest, ReferencesLandingBeyondTheBankAreSkipped)
{
    KPatchTable* table = Browser(bankA);
    platform::log::Capture log;
    // The first reference, 0, is dropped on 126, so 1 lands on 127 and 2 would need 128, one past
    // the bank. The empty line between them is passed over, and the copies run from the last to
    // the first.
    EXPECT_TRUE(script::DropText(frame, Centre(*table, 126), "0\tX/000 a\n1\tX/001 b\n\n2\tX/002 c\n"));
    EXPECT_EQ(bankA.copies, (SelectedBankDouble::Calls{{127, "X/001 b"}, {126, "X/000 a"}}));
    EXPECT_EQ(log.Count("would land on slot 128"), 1u);
}

// Dropped text may come from any application: a slot number beyond what a
// slot can be names no slot (it neither wraps onto one nor overflows the
// offset arithmetic); the references beside it still land.
TEST_F(KPatchTableTest, AReferenceWithAHugeSlotNumberLandsNowhere)
{
    // 4294967297 cut to 32 bits would be 1 and land on slot 11. In the second case the offset is
    // 10 - 2147483647, and adding -2147483648 in 32 bits would wrap to 11 as well. In the third
    // the first number is no slot, so it cannot set the offset either; reference 1 does, and lands
    // on 10.
    struct Case {
        const char* text;
        SelectedBankDouble::Calls copies;
    } cases[] = {
        {"0\tX/000 a\n4294967297\tX/001 b\n", {{10, "X/000 a"}}},
        {"2147483647\tX/000 a\n-2147483648\tX/001 b\n", {{10, "X/000 a"}}},
        {"9223372036854775807\tX/000 a\n1\tX/001 b\n-99999999999999999999\tX/002 c\n", {{10, "X/001 b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SelectedBankDouble bank(model, "A", "A");
        KPatchTable* table = Browser(bank);
        EXPECT_TRUE(script::DropText(frame, Centre(*table, 10), c.text));
        EXPECT_EQ(bank.copies, c.copies);
        EXPECT_TRUE(frame->removeView(table, true));
    }
}

TEST_F(KPatchTableTest, RenamingPadsTheCellAndRenamesThePatch)
{
    KPatchTable* table = Browser(bankA);
    const int opened = script::TextFieldsOpened();
    // Typing is queued first, because the field opened by the Alt click takes it at once and
    // closes again, which is why no cell editor is left below.
    script::TypeText("Fat Bass");
    script::Click(frame, Centre(*table, 20), kLButton | kAlt);
    EXPECT_EQ(script::TextFieldsOpened(), opened + 1);
    EXPECT_EQ(bankA.renames, (SelectedBankDouble::Calls{{20, "Fat Bass"}}));
    // The bank receives the name as typed; only the cell pads it to ten characters.
    EXPECT_EQ(table->getCell(20).title, "Fat Bass  ");
    EXPECT_EQ(table->getCellEditor(), nullptr);
    EXPECT_EQ(table->getCurrentCell(), 20);
}

TEST_F(KPatchTableTest, AReadOnlyBankRefusesDropsAndRenaming)
{
    bankA.writable = false;
    KPatchTable* table = Browser(bankA);
    // No typing is queued for the field that must not open: queued typing
    // outlives the test and would go into the next test's first field.
    const int opened = script::TextFieldsOpened();
    script::Click(frame, Centre(*table, 20), kLButton | kAlt);
    EXPECT_EQ(script::TextFieldsOpened(), opened);
    EXPECT_FALSE(script::DropText(frame, Centre(*table, 7), "E2\tMy Patch"));
    EXPECT_FALSE(script::DropText(frame, Centre(*table, 7), "3\tRAM A/003 x"));
    // The cursor tells the user of the refusal while nothing reaches the bank.
    EXPECT_EQ(frame->getCursor(), kCursorNotAllowed);
    EXPECT_TRUE(bankA.renames.empty() && bankA.received.empty() && bankA.copies.empty());
    // Empty slots stay out of drags.
    bankA.writable = true;
    bankA.empty = 4;
    table->selectRange(3, 5, false);
    // This point lies outside the table, which ends at 400 by 160, so the drag carries its text
    // but lands in no slot.
    script::DropNextDragAt(CPoint(450, 300));
    const CPoint at = Centre(*table, 3);
    script::Drag(frame, at, CPoint(at.x + 10, at.y));
    ASSERT_FALSE(script::LastDragItems().empty());
    EXPECT_EQ(script::LastDragItems()[0].second, std::string("3\tRAM A/003 Entry   3 \n5\tRAM A/005 Entry   5 \n") + '\0');
}

// The real editor with the browser of a layout.
class KPatchTableEditorTest : public edittest::LayoutEditor {};

TEST_F(KPatchTableEditorTest, ADoubleClickChoosesThePatchAndTheShownBankReloadsTheNames)
{
    auto& shown = Make<RecordingParameter>("Repository Actions/Selected Bank", Texts{"RAM A", "RAM B"});
    auto& bank = Make<SelectedBankDouble>("Repository Actions/Current Bank Table", "Pad");
    Open("<PatchBrowser Parameter='Repository Actions/Selected Bank'>"
         "<Size left='0' top='0' width='400' height='160'/></PatchBrowser>");
    auto* table = Bound<KPatchTable>(nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getReloadParameter(), &shown);
    EXPECT_EQ(table->getListParameter(), &bank);
    // Column 2 and row 3 give cell 2 * 16 + 3 = 35, the value the bank must receive.
    script::Click(editor->getFrame(), CPoint(2 * 50 + 25, 3 * 10 + 5), kLButton | kDoubleClick);
    EXPECT_EQ(bank.values, (std::vector<std::pair<int, int>>{{0, 35}}));
    // Changing the shown bank is what makes the table fetch its names again: the cell then reads
    // "Pad 9" from the bank double, padded to ten characters.
    shown.setValue(0, 1, false);
    EXPECT_EQ(table->getCell(9).title, "Pad 9     ");
}

// -------------------------------------------------------- KRemoteTemplateTable

class KRemoteTemplateTableTest : public edittest::LayoutEditor {};

TEST_F(KRemoteTemplateTableTest, FillsFromTheListRenamesIntoItAndDragsNothing)
{
    Texts names;
    for (int i = 0; i < 20; ++i)
        names.push_back("Template " + std::to_string(i));
    auto& templates = Make<RecordingParameter>("Remote/Template", names);
    Open("<RemoteBrowser Parameter='Remote/Template'><Size left='0' top='0' width='400' height='160'/></RemoteBrowser>");
    auto* table = Bound<KRemoteTemplateTable>(nullptr);
    ASSERT_NE(table, nullptr);
    editor->refreshParameterViews(&templates, 0);
    // Names are padded to 16 characters here. The list ends at entry 19, so cell 20 keeps its
    // placeholder instead of reading past the end.
    EXPECT_EQ(table->getCell(19).title, "Template 19     ");
    EXPECT_EQ(table->getCell(20).title, "Entry 20        ");

    // Records the part and entry signalled, to show that a rename announces the one entry it
    // changed.
    struct Heard : CNotificationListener {
        void CatchSignal(CParameter*, int part, int entry) override { entries.emplace_back(part, entry); }
        std::vector<std::pair<int, int>> entries;
    } heard;
    templates.addListener(&heard);
    script::TypeText("Drums");
    // Rows are 20 units high in this table, so y 110 is the middle of row 5 in the first column.
    script::Click(editor->getFrame(), CPoint(50, 5 * 20 + 10), kLButton | kAlt); // cell 5
    EXPECT_EQ(templates.getValueList(0)->getText(5), "Drums");
    EXPECT_EQ(heard.entries, (std::vector<std::pair<int, int>>{{0, 5}}));
    EXPECT_EQ(table->getCell(5).title, "Drums           ");
    // The listener is a local of this test, so it is taken off before it goes out of scope.
    templates.removeListener(&heard);

    const int drags = script::DragsStarted();
    // 30 units are far beyond the two that start a drag in a table that allows it, so an unchanged
    // count means this one refuses.
    script::Drag(editor->getFrame(), CPoint(50, 110), CPoint(80, 110));
    EXPECT_EQ(script::DragsStarted(), drags);
}

} // namespace
