/*
 * Draws a grid of named cells and turns mouse and key input into selection, drags, in-place
 * renames and reports to the listener. The selection methods update the cell flags, mirror them
 * into the bank when the list parameter is one, and move mCurrentCell, which getValue() hands to
 * the listener. Changes in the model come in through setParameterValue, which reloads names or
 * moves the selection. Hit testing and drawing share the rectangle helpers, so both depend on the
 * cell size being recomputed whenever the view size changes. A rename spans several calls:
 * startCellEdit records the cell and its scope, and valueChanged applies the text only if that
 * scope still holds.
 */
#include "plugin/editor/KTable.h"
#include "plugin/util/StepLog.h"

#include "plugin/editor/KBitmapFont.h"
#include "plugin/editor/KModelEdit.h"
#include "plugin/editor/KRepositoryParameters.h"
#include "plugin/editor/KTextFields.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ValueList.h"
#include "plugin/util/DebugLog.h"
#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CDragContainer.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CKeyCode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A drag needs a move of more than this many pixels on either axis: a move of 2 is still a click,
// a move of 3 starts the drag.
constexpr CCoord kDragThreshold = 2;

} // namespace

// Rows and columns are raised to at least 1 because getRow, getColumn and computeCellSize divide
// by them. mCellCount is computed from mRows and mColumnCount, so those two must stay declared
// before it in the class.
KTable::KTable(const CRect& size, CControlListener* listener, long tag, int rows, int columns, bool hasHeader,
               CBitmap* background)
    : KMultiControl(size, listener, tag, background), mRows(rows > 0 ? rows : 1),
      mColumnCount(columns > 0 ? columns : 1), mCellCount(mRows * mColumnCount), mHasHeader(hasHeader)
{
    mColumns.resize(static_cast<size_t>(mColumnCount));
    for (int c = 0; c < mColumnCount; ++c)
        mColumns[static_cast<size_t>(c)].title = "Col " + std::to_string(c + 1);
    mCells.resize(static_cast<size_t>(mCellCount));
    for (int i = 0; i < mCellCount; ++i)
        mCells[static_cast<size_t>(i)].title = "Entry " + std::to_string(i + 1);
    computeCellSize();
}

// The offscreen surface and the cell editor keep their null defaults: the destructor releases
// both, so a shared pointer would be released twice. The edited cell likewise stays at -1.
KTable::KTable(const KTable& source)
    : KMultiControl(source), CControlListener(), mColumns(source.mColumns), mCells(source.mCells),
      mNumberWidth(source.mNumberWidth), mNameWidth(source.mNameWidth), mNameLength(source.mNameLength),
      mNameAlignment(source.mNameAlignment), mSelectionColour(source.mSelectionColour),
      mGridColour(source.mGridColour), mHeaderStyle(source.mHeaderStyle), mCellStyle(source.mCellStyle),
      mDragPending(source.mDragPending), mMouseDownPoint(source.mMouseDownPoint), mLoadedScope(source.mLoadedScope),
      mCellHeight(source.mCellHeight), mCellWidth(source.mCellWidth), mRows(source.mRows),
      mColumnCount(source.mColumnCount), mCellCount(source.mCellCount), mHasHeader(source.mHasHeader),
      mDropHighlight(source.mDropHighlight), mHighlightColour(source.mHighlightColour),
      mCurrentCell(source.mCurrentCell), mUseOffscreen(source.mUseOffscreen),
      mReloadParameter(source.mReloadParameter), mListParameter(source.mListParameter),
      mTargetParameter(source.mTargetParameter)
{
}

KTable::~KTable()
{
    // The editor holds this table as its listener, so it is taken out of its parent before the
    // table goes away.
    closeCellEditor();
    if (mOffscreen)
        mOffscreen->forget();
}

bool KTable::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KTable") == 0) || KMultiControl::isTypeOf(type);
}

void KTable::computeCellSize()
{
    // The header takes the height of one ordinary row, so it counts as an extra row here.
    const int rows = mRows + (mHasHeader ? 1 : 0);
    // Adding 0.5 before the cast rounds to the nearest pixel. The cells need not fill the view
    // exactly: a height of 100 over 17 rows gives 5.88, so 6 each and 102 in total.
    mCellHeight = static_cast<int>(static_cast<double>(mSize.height()) / rows + 0.5);
    mCellWidth = static_cast<int>(static_cast<double>(mSize.width()) / mColumnCount + 0.5);
}

void KTable::setViewSize(const CRect& size, bool invalidate)
{
    // The base class goes first because computeCellSize reads the new size from mSize. The
    // offscreen surface is replaced later, at the next draw.
    KMultiControl::setViewSize(size, invalidate);
    computeCellSize();
    setDirty(true);
}

void KTable::setReloadParameter(CParameter* parameter)
{
    mReloadParameter = parameter;
    setCurrentParameter(parameter);
    // Taken here as well as in reloadNames, so that a rename begun before any reload has a scope
    // to compare with.
    mLoadedScope = shownScope();
}

bool KTable::hasParameter(CParameter* parameter) const
{
    // Null is ruled out first; otherwise it would match any of the three parameters that is not
    // set.
    return parameter && (parameter == mReloadParameter || parameter == mListParameter ||
                         parameter == mTargetParameter);
}

void KTable::setColumnTitle(int column, const std::string& text)
{
    if (column < 0 || column >= mColumnCount)
        return;
    mColumns[static_cast<size_t>(column)].title = text;
    setDirty(true);
}

void KTable::setCellName(int index, const std::string& text)
{
    if (!inGrid(index))
        return;
    std::string name = text;
    // The length counts bytes, not characters. With a length of 4, "Bass Drum" becomes "Bass" and
    // "Kit" becomes "Kit " with a trailing space; a length below 1 leaves the name as it is.
    if (mNameLength >= 1)
        name.resize(static_cast<size_t>(mNameLength), ' ');
    mCells[static_cast<size_t>(index)].title = name;
    setDirty(true);
}

void KTable::setCellNumber(int index, const std::string& text)
{
    if (!inGrid(index))
        return;
    mCells[static_cast<size_t>(index)].number = text;
    setDirty(true);
}

// Each format must hold at most one conversion, and it must take an int. Numbering starts at 0,
// and snprintf cuts a result longer than 31 characters to fit the buffer.
void KTable::numberCells(const char* numberFormat, const char* nameFormat)
{
    for (int i = 0; i < mCellCount; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, numberFormat, i);
        setCellNumber(i, text);
        std::snprintf(text, sizeof text, nameFormat, i);
        setCellName(i, text);
    }
}

void KTable::setHeaderTextStyle(CFontRef font, int size, int style, const CColor& colour)
{
    mHeaderStyle = {font, size, style, colour};
    setDirty(true);
}

void KTable::setCellTextStyle(CFontRef font, int size, int style, const CColor& colour)
{
    mCellStyle = {font, size, style, colour};
    setDirty(true);
}

void KTable::setSelectionColour(const CColor& colour)
{
    mSelectionColour = colour;
    // Doubling saturates, because a plain uint8_t product would wrap: 100 gives 200, 127 gives
    // 254, and 128 or more gives 255. Alpha is carried over unchanged.
    auto twice = [](uint8_t component) { return static_cast<uint8_t>(component >= 128 ? 255 : component * 2); };
    mHighlightColour = CColor{twice(colour.red), twice(colour.green), twice(colour.blue), colour.alpha};
    setDirty(true);
}

void KTable::setGridColour(const CColor& colour)
{
    mGridColour = colour;
    setDirty(true);
}

void KTable::setDropHighlight(int index)
{
    mDropHighlight = index;
    setDirty(true);
}

KSelectedBankParameter* KTable::selectedBank() const
{
    // Yields null both when no list parameter is set and when it is of another type, so callers
    // test the result before they mirror a selection.
    return dynamic_cast<KSelectedBankParameter*>(mListParameter);
}

// The index is not checked here; callers must pass one inside the grid. Changing the flag by
// another route would leave the bank's copy behind.
void KTable::setCellSelected(int index, bool selected)
{
    mCells[static_cast<size_t>(index)].selected = selected;
    if (KSelectedBankParameter* bank = selectedBank())
        bank->setSelected(index, selected);
}

void KTable::clearSelection()
{
    if (KSelectedBankParameter* bank = selectedBank())
        bank->clearSelection();
    for (KTableEntry& cell : mCells)
        cell.selected = false;
    setDirty(true);
}

// An index outside the grid still clears the selection when keepOthers is false, but leaves
// mCurrentCell where it was.
void KTable::selectCell(int index, bool keepOthers)
{
    if (!keepOthers)
        clearSelection();
    if (!inGrid(index))
        return;
    mCurrentCell = index;
    setCellSelected(index, true);
    setDirty(true);
}

void KTable::toggleCell(int index)
{
    if (!inGrid(index))
        return;
    // Toggling a cell off still makes it the current cell, so a later shift-click extends from it.
    setCellSelected(index, !mCells[static_cast<size_t>(index)].selected);
    mCurrentCell = index;
    setDirty(true);
}

void KTable::selectRange(int from, int to, bool keepOthers)
{
    if (!keepOthers)
        clearSelection();
    // The ends may come in either order and may lie outside the grid: 5 to 2 selects cells 2 to 5,
    // and -1 to 3, as when no cell is current yet, selects 0 to 3.
    for (int i = std::max(0, std::min(from, to)); i <= std::max(from, to) && i < mCellCount; ++i)
        setCellSelected(i, true);
    if (inGrid(to))
        mCurrentCell = to;
    setDirty(true);
}

void KTable::reloadNames(int part)
{
    if (!mListParameter)
        return;
    // Recorded together with the names, so that takeEditedCell can tell whether the model has
    // since moved to another scope.
    mLoadedScope = shownScope();
    const int maximum = mListParameter->getMaximum(part);
    // A parameter value serves directly as the cell index. Values beyond the grid are dropped by
    // the check in setCellName.
    for (int value = mListParameter->getMinimum(part); value <= maximum; ++value)
        setCellName(value, mListParameter->getDisplayTextForValue(part, value));
    setDirty(true);
}

void KTable::setParameterValue(CParameter* parameter, float value)
{
    if (!parameter)
        return;
    // These are separate tests rather than alternatives, since one parameter may fill both roles;
    // the names are then reloaded before the cell is selected.
    if (parameter == mReloadParameter)
        reloadNames(0);
    if (parameter == mListParameter) {
        // The value is taken as a cell index and its fraction is cut off, so 3.7 selects cell 3.
        // The listener is not told, because this change came from the model.
        selectCell(static_cast<int>(value), false);
        invalid();
    }
    if (parameter == mReloadParameter && selectedBank())
        invalid();
}

// Built from the rounded cell size rather than from the view size, so its edges meet those of the
// cells. The header row lies above it.
CRect KTable::getTableRect(const CPoint& origin) const
{
    CRect rect(origin.x, origin.y, origin.x + mColumnCount * mCellWidth, origin.y + mRows * mCellHeight);
    if (mHasHeader)
        rect.offset(0, mCellHeight);
    return rect;
}

// The origin is the table's top left corner in the target's coordinates: the view's corner for hit
// tests and direct drawing, (0, 0) for the offscreen surface.
CRect KTable::getCellRect(int index, const CPoint& origin) const
{
    const CRect table = getTableRect(origin);
    const CCoord left = table.left + getColumn(index) * mCellWidth;
    const CCoord top = table.top + getRow(index) * mCellHeight;
    return CRect(left, top, left + mCellWidth, top + mCellHeight);
}

CRect KTable::getHeaderRect(int column, const CPoint& origin) const
{
    const CCoord left = origin.x + column * mCellWidth;
    return CRect(left, origin.y, left + mCellWidth, origin.y + mCellHeight);
}

int KTable::getRowAt(const CPoint& point, const CRect& rect) const
{
    const CRect table = getTableRect(CPoint(rect.left, rect.top));
    const int row = mCellHeight > 0 ? (point.y - table.top) / mCellHeight : 0;
    // Clamping means every point maps to some cell. With a header and cells 20 high, y = 45 gives
    // (45 - 20) / 20, row 1, while a press on the header at y = 5 lands in row 0.
    return std::clamp(row, 0, mRows - 1);
}

int KTable::getColumnAt(const CPoint& point, const CRect& rect) const
{
    const CRect table = getTableRect(CPoint(rect.left, rect.top));
    const int column = mCellWidth > 0 ? (point.x - table.left) / mCellWidth : 0;
    return std::clamp(column, 0, mColumnCount - 1);
}

int KTable::getCellAt(const CPoint& point, const CRect& rect) const
{
    return getCellIndex(getRowAt(point, rect), getColumnAt(point, rect));
}

// The listener receives the control itself and reads mCurrentCell through getValue(), so the cell
// must be selected before this call. With asEdit the report is enclosed in beginEdit and endEdit.
void KTable::reportChoice(bool asEdit)
{
    setCurrentParameter(mTargetParameter);
    if (asEdit)
        beginEdit();
    if (getListener())
        getListener()->valueChanged(this);
    if (asEdit)
        endEdit();
}

void KTable::closeCellEditor()
{
    mEditedCell = -1;
    KTextEdit* editor = mCellEditor;
    if (!editor)
        return;
    // Cleared before the focus changes and the view is removed: if either step makes the editor
    // report its text, valueChanged no longer recognises it and ignores the report.
    mCellEditor = nullptr;
    CFrame* frame = editor->getFrame();
    // Focus is dropped only when the editor holds it, so that another view keeps its own.
    if (frame && frame->getFocusView() == editor)
        frame->setFocusView(nullptr);
    // With a parent, removeView also releases the reference; without one, the reference from
    // creation is released directly.
    if (CViewContainer* parent = editor->getParentView())
        debugIfFailed(parent->removeView(editor, true), "removeView");
    else
        editor->forget();
}

CMouseEventResult KTable::onMouseDown(CPoint& where, const long& buttons)
{
    if (!KControlEx::isVisible())
        return kMouseEventNotHandled;
    // Done for any button, before the press is interpreted, so a click elsewhere never leaves a
    // field open over a cell.
    closeCellEditor();
    beginPress();
    if (CFrame* frame = getFrame())
        frame->setFocusView(this);
    mDragPending = false;
    mDragStarted = false;
    mMouseDownPoint = where;
    if (!(buttons & kLButton))
        return kMouseEventHandled;
    const int cell = getCellAt(where, mSize);
    // The order of these tests matters: a double click wins over the modifiers, and alt wins over
    // the test for a selected cell. Only the double click reports a choice; the other branches
    // change the selection or open the name field.
    if (buttons & kDoubleClick) {
        selectCell(cell, false);
        reportChoice(true);
    } else if (buttons & kAlt) {
        startCellEdit(where, buttons);
    } else if (mCells[static_cast<size_t>(cell)].selected && buttons == kLButton) {
        // A plain press on a selected cell leaves the selection alone, so that several cells can
        // be dragged together. If no drag follows, onMouseUp reduces the selection to the one
        // cell.
        mDragPending = true;
    } else if (buttons & kShift) {
        selectRange(mCurrentCell, cell, true);
    } else if (buttons & kControl) {
        toggleCell(cell);
    } else {
        selectCell(cell, false);
    }
    return kMouseEventHandled;
}

CMouseEventResult KTable::onMouseMoved(CPoint& where, const long& buttons)
{
    if (!(buttons & kLButton) || mDragStarted)
        return kMouseEventHandled;
    if (std::abs(where.x - mMouseDownPoint.x) > kDragThreshold ||
        std::abs(where.y - mMouseDownPoint.y) > kDragThreshold) {
        // Clearing the pending flag keeps onMouseUp from reducing the selection after a drag.
        // mDragStarted blocks further drags until the next press.
        mDragPending = false;
        mDragStarted = true;
        debug("Drag starts at v: %d h: %d", where.y, where.x);
        startDrag(where, buttons);
    }
    return kMouseEventHandled;
}

CMouseEventResult KTable::onMouseCancel()
{
    mDragPending = false;
    cancelPress();
    return kMouseEventHandled;
}

CMouseEventResult KTable::onMouseUp(CPoint& where, const long&)
{
    if (mDragPending) {
        mDragPending = false;
        selectCell(getCellAt(where, mSize), false);
    }
    endPress();
    return kMouseEventHandled;
}

int32_t KTable::onKeyDown(CKeyCode& key)
{
    int target = 0;
    switch (key.virt) {
    case kVKeyEnd: target = mCellCount - 1; break;
    case kVKeyHome: target = 0; break;
    // Cells are numbered down the columns, so a sideways step is a whole column of mRows cells.
    // With 8 rows, left from cell 10 goes to 2, and left from cell 3 gives -5, which is clamped to
    // 0.
    case kVKeyLeft: target = mCurrentCell - mRows; break;
    case kVKeyUp: target = mCurrentCell - 1; break;
    case kVKeyRight: target = mCurrentCell + mRows; break;
    case kVKeyDown: target = mCurrentCell + 1; break;
    // -1 tells the caller that the key was not used; 1 tells it that the key was consumed.
    default: return -1;
    }
    if (target == mCurrentCell)
        return 1;
    target = std::clamp(target, 0, mCellCount - 1);
    if (key.modifier & kModifierShift) {
        // The range runs from the current cell, which then moves to the target. Repeated
        // shift-arrows therefore only add cells; reversing direction does not deselect any.
        selectRange(mCurrentCell, target, true);
    } else if (key.modifier & kModifierControl) {
        selectCell(target, true);
    } else {
        selectCell(target, false);
        // Only an unmodified key reports a choice; extending the selection with shift or control
        // stays within the table and its bank.
        reportChoice(false);
    }
    return 1;
}

void KTable::startDrag(const CPoint& where, long)
{
    if (!canDrag())
        return;
    // The bank is fetched once, so that the same object that had its drag flag set gets it cleared
    // again.
    KSelectedBankParameter* bank = selectedBank();
    if (bank)
        bank->setDragInProgress(true);
    std::string text;
    // Collects one line per cell that is both selected and accepted by isDraggable, in index
    // order, thus down each column in turn.
    for (int i = 0; i < mCellCount; ++i)
        if (mCells[static_cast<size_t>(i)].selected && isDraggable(i))
            text += getDragText(i) + "\n";
    auto* source = new CDropSource;
    // The added 1 includes the terminating zero. With no text nothing is added, so the count below
    // stays 0 and no drag is begun.
    if (!text.empty())
        debugIfFailed(source->add(text.c_str(), static_cast<int32_t>(text.size() + 1), CDragContainer::kUnicodeText), "add");
    auto* image = new CBitmap(mSize.width(), mSize.height());
    // Places the image's top left corner relative to the pointer: with the table's left edge at
    // 100 and the pointer at 130, the x offset is -30.
    const CPoint offset(mSize.left - where.x, mSize.top - where.y);
    if (source->getCount() > 0)
        if (CFrame* frame = getFrame())
            frame->doDrag(source, offset, image);
    if (bank)
        bank->setDragInProgress(false);
    setDropHighlight(-1);
    image->forget();
    source->forget();
}

void KTable::startCellEdit(const CPoint& where, long)
{
    if (!canEditCells())
        return;
    const int cell = getCellAt(where, mSize);
    if (!inGrid(cell))
        return;
    // Clears cell by cell through setCellSelected, which keeps the bank's flags in step, then
    // leaves just the edited cell selected.
    for (int i = 0; i < mCellCount; ++i)
        setCellSelected(i, false);
    setCellSelected(cell, true);
    mCurrentCell = cell;
    mEditedCell = cell;
    // The scope comes from the names on display, not from shownScope(), since the model may
    // already have moved on while the old names are still shown.
    mEditedScope = mLoadedScope;
    const CRect cellRect = getCellRect(cell, CPoint(mSize.left, mSize.top));
    // The same area in which drawCell puts the name, so the field covers the name and leaves the
    // number label visible.
    const CRect nameArea(cellRect.right - mNameWidth, cellRect.top, cellRect.right, cellRect.bottom);
    if (!mCellEditor)
        mCellEditor = new KTextEdit(nameArea, this, kCellEditorTag, "", nullptr, 0x1000);
    KTextEdit* editor = mCellEditor;
    editor->setViewSize(nameArea);
    editor->setMouseableArea(nameArea);
    editor->setMouseEnabled(true);
    editor->setFont(kNormalFont);
    editor->setText(mCells[static_cast<size_t>(cell)].title.c_str());
    editor->setHoriAlign(kLeftText);
    editor->setFontColor(kBlackCColor);
    editor->setBackColor(kWhiteCColor);
    editor->setWantsFocus(true);
    CFrame* frame = getFrame();
    CViewContainer* parent = getParentView() ? getParentView() : frame;
    if (!editor->getParentView() && parent)
        debugIfFailed(parent->addView(editor), "addView");
    if (frame)
        frame->setFocusView(editor);
    // Typing may end the edit (and release the editor) before the press
    // returns: hold it for the call.
    editor->remember();
    CPoint press = where;
    // Hands the opening click on to the new field as a double click at the same point.
    editor->onMouseDown(press, kLButton | kDoubleClick);
    // The field may already have been closed by that press. Because a reference is still held, its
    // address cannot have been reused, so comparing pointers is reliable.
    if (mCellEditor == editor)
        editor->setMouseEnabled(false);
    editor->forget();
}

int KTable::takeEditedCell()
{
    const int cell = mEditedCell;
    // Reset before the scope test, so a refused name is used up too and a second report finds no
    // cell.
    mEditedCell = -1;
    if (cell >= 0 && shownScope() != mEditedScope) {
        debug("A name typed for cell %d of '%s' is not applied: the model names '%s' now\n", cell,
              mEditedScope.c_str(), shownScope().c_str());
        return -1;
    }
    return cell;
}

void KTable::valueChanged(CControl* control)
{
    if (!control || control != mCellEditor)
        return;
    // The order is essential: the text is copied while the editor still exists, and the cell is
    // taken before closeCellEditor resets it to -1.
    const std::string text = mCellEditor->getText();
    const int cell = takeEditedCell();
    closeCellEditor();
    if (cell < 0)
        return;
    KModelEdit edit(this);
    // A target parameter of its own receives the text as its value, and the listener is told.
    // Otherwise the text replaces the entry at the cell's index in the list parameter's value
    // list, and that parameter signals the change.
    if (mTargetParameter && mTargetParameter != mListParameter) {
        setCurrentParameter(mTargetParameter);
        mTargetParameter->setValueFromString(0, text, true);
        if (getListener())
            getListener()->valueChanged(this);
    } else if (mListParameter) {
        setCurrentParameter(mListParameter);
        if (CValueListInstance* list = mListParameter->getValueList(0))
            list->setEntry(cell, text, -1);
        mListParameter->CastSignal(mListParameter, 0, cell);
    }
    // Updates the shown name directly, without waiting for a reload, and applies the configured
    // name length.
    setCellName(cell, text);
}

void KTable::prepareOffscreen()
{
    // The surface is kept between draws and replaced only when the view's size has changed.
    if (mOffscreen && (mOffscreen->getWidth() != mSize.width() || mOffscreen->getHeight() != mSize.height())) {
        mOffscreen->forget();
        mOffscreen = nullptr;
    }
    if (!mOffscreen)
        mOffscreen = new COffscreenContext(mSize.width(), mSize.height(), kTransparentCColor);
    setDirty(true);
}

void KTable::draw(CDrawContext* context)
{
    if (!KControlEx::isVisible()) {
        // The dirty flag is cleared although nothing is drawn, so a hidden table does not keep
        // asking for a redraw.
        setDirty(false);
        return;
    }
    CDrawContext* target = context;
    CPoint origin(mSize.left, mSize.top);
    if (mUseOffscreen) {
        prepareOffscreen();
        mOffscreen->beginDraw();
        // The surface still holds the previous frame, which would show through wherever the new
        // one leaves pixels untouched.
        mOffscreen->erase(kTransparentCColor);
        target = mOffscreen;
        // The surface has its own coordinates starting at (0, 0); copyFrom later moves the result
        // to the view's position.
        origin = CPoint();
    }
    updateBackground();
    const CRect area(origin.x, origin.y, origin.x + mSize.width(), origin.y + mSize.height());
    if (mBackground)
        mBackground->draw(target, area, CPoint());
    drawHeader(target, origin);
    drawCells(target, origin);
    drawGrid(target, origin);
    drawOverlay(target, origin);
    continueFade();
    if (mUseOffscreen) {
        mOffscreen->endDraw();
        mOffscreen->copyFrom(context, mSize);
    }
    // Drawn straight to the context after the copy, so that the field lies on top of the cells.
    if (mCellEditor)
        mCellEditor->draw(context);
    setDirty(false);
}

void KTable::drawHeader(CDrawContext* context, const CPoint& origin)
{
    if (!mHasHeader)
        return;
    context->setFontColor(mHeaderStyle.colour);
    for (int c = 0; c < mColumnCount; ++c)
        drawColumnTitle(context, c, getHeaderRect(c, origin));
}

void KTable::drawColumnTitle(CDrawContext* context, int column, const CRect& rect)
{
    // Header titles are centred: no setting chooses another alignment.
    context->drawString(mColumns[static_cast<size_t>(column)].title.c_str(), rect, kCenterText);
}

void KTable::drawCells(CDrawContext* context, const CPoint& origin)
{
    context->setFontColor(mCellStyle.colour);
    KBitmapFont* normal = getRoleFont(kRoleControlFont);
    KBitmapFont* selected = getRoleFont(kRoleSelectedFont);
    // Without a font for selected cells the normal one serves both. If that is missing too,
    // drawCell falls back to the context's own text drawing.
    if (!selected)
        selected = normal;
    for (int i = 0; i < mCellCount; ++i)
        drawCell(context, i, getCellRect(i, origin), normal, selected);
}

KBitmapFont* KTable::drawCellState(CDrawContext* context, int index, const CRect& rect, KBitmapFont* normal,
                                   KBitmapFont* selected)
{
    // The drop highlight comes before selection, so a cell that is both shows only the highlight.
    // The index -1 matches no cell and turns it off.
    if (index == mDropHighlight) {
        context->setFillColor(mHighlightColour);
        context->drawRect(rect, kDrawFilled);
        return selected;
    }
    if (!mCells[static_cast<size_t>(index)].selected)
        return normal;
    CFrame* frame = getFrame();
    // Selected cells are filled only while the table itself has the focus. While the name field
    // has it, the edited cell is just framed and keeps the normal font.
    if (frame && frame->getFocusView() == this) {
        context->setFillColor(mSelectionColour);
        context->drawRect(rect, kDrawFilled);
        return selected;
    }
    context->setFrameColor(mSelectionColour);
    context->drawRect(rect, kDrawStroked);
    return normal;
}

void KTable::drawCell(CDrawContext* context, int index, const CRect& rect, KBitmapFont* normal,
                      KBitmapFont* selected)
{
    KBitmapFont* font = drawCellState(context, index, rect, normal, selected);
    const KTableEntry& cell = mCells[static_cast<size_t>(index)];
    // The number takes a strip at the left edge and the name one at the right. With the default
    // widths of 18 and 60, a cell 100 wide has its number at 0 to 18 and its name at 40 to 100;
    // below 78 the two overlap.
    const CRect numberArea(rect.left, rect.top, rect.left + mNumberWidth, rect.bottom);
    const CRect nameArea(rect.right - mNameWidth, rect.top, rect.right, rect.bottom);
    if (font) {
        font->drawString(context, numberArea, cell.number.c_str(), 2, 0, 1.f);
        font->drawString(context, nameArea, cell.title.c_str(), mNameAlignment, 0, 1.f);
        return;
    }
    context->drawString(cell.number.c_str(), numberArea, kRightText);
    context->drawString(cell.title.c_str(), nameArea, kitAlign(mNameAlignment));
}

void KTable::drawGrid(CDrawContext* context, const CPoint& origin)
{
    // A transparent grid colour turns the lines off. Otherwise each header cell gets a frame,
    // while the body gets a single outline with no lines between its cells.
    if (mGridColour == kTransparentCColor)
        return;
    context->setFrameColor(mGridColour);
    if (mHasHeader)
        for (int c = 0; c < mColumnCount; ++c)
            context->drawRect(getHeaderRect(c, origin), kDrawStroked);
    context->drawRect(getTableRect(origin), kDrawStroked);
}
