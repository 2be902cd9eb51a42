/*
 * Turns gestures on a grid of patch names into operations on the bank that selectedBank() returns.
 * A drag leaves as text from getDragText and comes back through onDrop, which sends a part's edit
 * buffer to dropEditBuffer and everything else to dropReferences. The bank is fetched anew in each
 * handler rather than kept, and the two drop helpers rely on onDrop having found one that accepts
 * data. Changes to the bank's contents by a drop run between beginChange and endChange. The second
 * table only sets its own grid size and name layout and leaves the rest to KTable.
 */
#include "plugin/editor/KPatchTable.h"

#include "plugin/editor/KBitmapFont.h"
#include "plugin/editor/KEditorServices.h"
#include "plugin/editor/KRemoteModel.h"
#include "plugin/editor/KRepositoryParameters.h"
#include "plugin/editor/KTextFields.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/Parameter.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/NumberText.h"
#include "platform/vstgui/CDragContainer.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kPatchRows = 16;
constexpr int kPatchColumns = 8;
// The acceptance a table gives a drag it takes.
constexpr int32_t kDragAccepted = 3;

// A patch reference of a drag text: its index (when it has one) and key path.
struct Reference {
    // When false, the line had no tab: index is then a filler 0 and the destination comes from the
    // reference before it.
    bool indexed;
    int index;
    std::string path;
};

} // namespace

// ---------------------------------------------------------------- KPatchTable

KPatchTable* KPatchTable::create(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
{
    return new KPatchTable(size, listener, tag, background);
}

KPatchTable::KPatchTable(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : KTable(size, listener, tag, kPatchRows, kPatchColumns, false, background)
{
    setWantsFocus(true);
    setNameLength(10);
    setNumberWidth(18);
    setNameWidth(63);
    numberCells("%3d", "Entry %3d");
    setGridColour(kTransparentCColor);
}

bool KPatchTable::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KPatchTable") == 0) || KTable::isTypeOf(type);
}

// The same acceptsData test guards drops, so a bank that refuses data can be neither renamed in
// nor dropped on, while canDrag still lets its patches be dragged out.
bool KPatchTable::canEditCells()
{
    KSelectedBankParameter* bank = selectedBank();
    return bank && bank->acceptsData();
}

bool KPatchTable::canDrag()
{
    return selectedBank() != nullptr;
}

bool KPatchTable::isDraggable(int index)
{
    KSelectedBankParameter* bank = selectedBank();
    return bank && bank->isEntryInitialized(index);
}

// For index 5, a bank shown as "Bank A" and a cell titled "Bass", the text is "5", a tab, then
// "Bank A/005 Bass". dropReferences splits at the first tab, so the index must stay in front of
// it. The leading digit also keeps the text out of onDrop's edit buffer branch, which looks for an
// 'E'.
std::string KPatchTable::getDragText(int index)
{
    CParameter* shown = getReloadParameter();
    char number[16];
    std::snprintf(number, sizeof number, "%03d ", index);
    return std::string(intToString(index)) + "\t" + (shown ? shown->getDisplayText(0) : std::string()) + "/" +
           number + getCell(index).title;
}

void KPatchTable::valueChanged(CControl* control)
{
    KSelectedBankParameter* bank = selectedBank();
    if (!bank) {
        KTable::valueChanged(control);
        return;
    }
    // Notifications from controls other than the open cell editor are ignored while a bank is
    // shown.
    if (!control || control != getCellEditor())
        return;
    // Text and cell are both fetched before closeCellEditor ends the edit they belong to. A
    // negative cell means no edit is pending, and the field then closes without a rename.
    const std::string text = getCellEditor()->getText();
    const int cell = takeEditedCell();
    closeCellEditor();
    if (cell < 0)
        return;
    // The bank gets the new name first, then the cell's own copy is changed so the grid shows it
    // too.
    bank->renamePatch(cell, text);
    setCellName(cell, text);
}

std::string KPatchTable::shownScope()
{
    CParameter* shown = getReloadParameter();
    return shown ? shown->getDisplayText(0) : std::string();
}

void KPatchTable::answerDrag(CDragContainer* drag, bool accept)
{
    // The acceptance is set even when the table has no frame; only the cursor change needs one.
    drag->setAcceptance(accept ? kDragAccepted : 0);
    if (CFrame* frame = getFrame())
        frame->setCursor(accept ? kCursorCopy : kCursorNotAllowed);
}

void KPatchTable::onDragEnter(CDragContainer* drag, const CPoint&)
{
    KSelectedBankParameter* bank = selectedBank();
    if (!drag || !bank)
        return;
    for (int32_t i = 0; i < drag->getCount(); ++i)
        if (drag->getType(i) == CDragContainer::kUnicodeText)
            answerDrag(drag, bank->acceptsData());
}

void KPatchTable::onDragMove(CDragContainer* drag, const CPoint& where)
{
    KSelectedBankParameter* bank = selectedBank();
    if (!drag || !bank || drag->getType(0) != CDragContainer::kUnicodeText)
        return;
    const bool accept = bank->acceptsData();
    answerDrag(drag, accept);
    if (accept)
        setDropHighlight(getCellAt(where, mSize));
}

void KPatchTable::onDragLeave(CDragContainer* drag, const CPoint&)
{
    setDropHighlight(-1);
    if (drag)
        answerDrag(drag, false);
}

bool KPatchTable::onDrop(CDragContainer* drag, const CPoint& where)
{
    // Cleared before any check, so a refused drop leaves no highlighted slot behind.
    setDropHighlight(-1);
    KSelectedBankParameter* bank = selectedBank();
    if (!drag || !bank || drag->getCount() < 1 || !bank->acceptsData())
        return false;
    const int target = getCellAt(where, mSize);
    int32_t size = 0;
    int32_t type = CDragContainer::kError;
    const auto* first = static_cast<const char*>(drag->first(size, type));
    if (!first || type != CDragContainer::kUnicodeText)
        return false;
    // The length is bounded by the item's size as well as by a NUL, because dragged data need not
    // be terminated.
    const std::string text(first, strnlen(first, static_cast<size_t>(size)));
    // Both the 'E' and a tab are required: "E3", a tab and a name stores part 3's edit buffer,
    // whereas "E3" alone is treated as a reference path.
    if (text.size() > 1 && text[0] == 'E' && text.find('\t') != std::string::npos)
        return dropEditBuffer(text, target);
    dropReferences(*drag, target);
    setDropHighlight(-1);
    return true;
}

bool KPatchTable::dropEditBuffer(const std::string& text, int target)
{
    // The part must be a decimal 0..15: the text may come from anywhere.
    const std::string number = text.substr(1, text.find('\t') - 1);
    // With "E12" and a tab, the tab is at position 3 and the number is "12". An empty number, a
    // sign or a third digit gives -1 and is refused below; the two-digit limit also keeps the
    // conversion far from overflow.
    const bool decimal = !number.empty() && number.size() <= 2 &&
                         std::all_of(number.begin(), number.end(), [](char c) { return std::isdigit(c) != 0; });
    const long part = decimal ? stringToLong(number.c_str()) : -1;
    if (part < 0 || part >= CParameter::kParts) {
        debug("Patch table: edit buffer drop of part '%s' refused\n", number.c_str());
        return false;
    }
    KEditorServices* services = EditorServicesOf(this);
    KRemoteModel* remote = services ? services->getRemoteModel() : nullptr;
    CMidiMemoryQueue queue;
    if (remote)
        remote->getSingleDump(&queue, static_cast<int>(part));
    // No services, no remote model or no dump all end here with an empty queue. The drop still
    // counts as handled, but the bank is not touched.
    if (queue.size() < 1) {
        debug("Patch table: no edit buffer of part %ld to store\n", part);
        return true;
    }
    KSelectedBankParameter* bank = selectedBank();
    bank->beginChange();
    bank->receivePatch(queue.getItem(0), queue.getItemSize(0), target);
    bank->endChange();
    return true;
}

// Works in three passes: collect the references from the text items of the drag, compute a
// destination for each, then exchange or copy them in an order that suits the direction of the
// move.
void KPatchTable::dropReferences(CDragContainer& drag, int target)
{
    std::vector<Reference> references;
    int32_t size = 0;
    int32_t type = CDragContainer::kError;
    for (const void* data = drag.first(size, type); data; data = drag.next(size, type)) {
        if (type != CDragContainer::kUnicodeText)
            continue;
        const auto* text = static_cast<const char*>(data);
        const std::string items(text, strnlen(text, static_cast<size_t>(size)));
        size_t start = 0;
        // The bound is inclusive and start moves one past each line end, so the last line needs no
        // newline: after it, start is size + 1 and the loop stops. Carriage returns are removed,
        // so CRLF text splits the same way, and blank lines are dropped.
        while (start <= items.size()) {
            size_t end = items.find('\n', start);
            if (end == std::string::npos)
                end = items.size();
            std::string line = items.substr(start, end - start);
            start = end + 1;
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            if (line.empty())
                continue;
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) {
                references.push_back({false, 0, line});
                continue;
            }
            // The text may come from any application: a slot number beyond an
            // int would wrap onto another slot, so its reference is refused
            // (the others still land, placed from the first one accepted);
            // the places below are reckoned wide enough for any int.
            const long index = stringToLong(line.substr(0, tab).c_str());
            if (index < INT_MIN || index > INT_MAX) {
                debug("Patch table: reference '%s' names no slot, skipped\n", line.c_str());
                continue;
            }
            references.push_back({true, static_cast<int>(index), line.substr(tab + 1)});
        }
    }
    if (references.empty())
        return;
    // Indexed references keep their spacing: slots 3, 4 and 7 dropped on 10 give an offset of 7
    // and land on 10, 11 and 14. A reference without an index takes the slot after the previous
    // destination, or the target when it comes first. If the first one has no index, the offset is
    // the target itself.
    const long long first = references.front().indexed ? references.front().index : 0;
    const long long offset = target - first;
    std::vector<long long> destinations;
    for (const Reference& reference : references)
        destinations.push_back(reference.indexed ? reference.index + offset
                                                 : destinations.empty() ? target : destinations.back() + 1);
    KSelectedBankParameter* bank = selectedBank();
    // Read once before the loop, so one drop either exchanges throughout or copies throughout; the
    // flag is cleared only after the last patch.
    const bool exchange = bank->isDragInProgress();
    bank->beginChange();
    for (size_t n = 0; n < references.size(); ++n) {
        // Moving a block down starts at its end, so no patch is overwritten
        // before it has moved.
        const size_t k = target < first ? n : references.size() - 1 - n;
        const long long place = destinations[k];
        // Overhanging references are skipped singly: slots 3 and 4 dropped on 127 place the first
        // on 127, while the second would need 128 and is left out.
        if (place < 0 || place >= getCellCount()) {
            debug("Patch table: reference '%s' would land on slot %lld, skipped\n", references[k].path.c_str(),
                  place);
            continue;
        }
        const int destination = static_cast<int>(place);
        if (exchange)
            bank->exchangePatchWithPath(destination, references[k].path);
        else
            bank->copyPatchFromPath(destination, references[k].path);
    }
    bank->endChange();
    bank->setDragInProgress(false);
}

void KPatchTable::drawCell(CDrawContext* context, int index, const CRect& rect, KBitmapFont* normal,
                           KBitmapFont* selected)
{
    // The name fills the rightmost mNameWidth units of the cell. With a right edge of 100 and a
    // width of 63 it spans 37 to 100, and the highlight spans 35 to 99, starting one unit higher.
    const CRect nameArea(rect.right - mNameWidth, rect.top, rect.right, rect.bottom);
    const CRect highlight(nameArea.left - 2, nameArea.top - 1, nameArea.right - 1, nameArea.bottom);
    KBitmapFont* font = drawCellState(context, index, highlight, normal, selected);
    const std::string& name = getCell(index).title;
    // drawCellState picks the bitmap font for the cell's state; when it returns none, the context
    // draws the name with its own font.
    if (font)
        font->drawString(context, nameArea, name.c_str(), mNameAlignment, KBitmapFont::kAlignBottom, 1.f);
    else
        context->drawString(name.c_str(), nameArea, kitAlign(mNameAlignment));
}

// ------------------------------------------------------- KRemoteTemplateTable

KRemoteTemplateTable* KRemoteTemplateTable::create(const CRect& size, CControlListener* listener, long tag,
                                                   CBitmap* background)
{
    return new KRemoteTemplateTable(size, listener, tag, background);
}

KRemoteTemplateTable::KRemoteTemplateTable(const CRect& size, CControlListener* listener, long tag,
                                           CBitmap* background)
    : KTable(size, listener, tag, 8, 4, false, background)
{
    setNameLength(16);
    setNumberWidth(16);
    setNameWidth(96);
    numberCells("%2d", "Entry %2d");
    setGridColour(kTransparentCColor);
}

bool KRemoteTemplateTable::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KRemoteTemplateTable") == 0) || KTable::isTypeOf(type);
}
