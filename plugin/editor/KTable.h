#pragma once
// The editor's grid of text cells: rows x columns cells numbered down the
// columns (cell = row + column x rows), an optional header row of column
// titles, selection by mouse and keyboard, in-place renaming of a cell and
// dragging the selected cells as text. Each cell shows a number label and a
// name. Bound to up to three parameters: one whose change reloads the names,
// one whose value list holds the names and whose value marks the current
// cell, and one that receives the user's choice (the control's value, the
// current cell). The patch browser and the remote template browser are its
// subclasses.
//
// What the user's action lands on, by door: the cell (and entry) it named
// when it acted, or nothing; the model may move the current cell between the
// act and its end (a host value on the audio thread, shown by the editor's
// timer). Each row is tested in tests/KTableTest.cpp or
// tests/TableEditsBesideModelChangesTest.cpp (generated sequences of all but
// the drop).
// | door                      | lands on                                        |
// |---------------------------|-------------------------------------------------|
// | double click, arrow key   | the cell under the click / the key's target,    |
// |                           | chosen at once (the current cell then)          |
// | alt-click, typing's end   | the cell whose field it was, of the scope (the  |
// |                           | patch browser's bank) its names showed then;    |
// |                           | refused (logged) when the model names another   |
// | a click closing the field | nothing: the typing in it is not applied        |
// | a drop                    | the cell under the drop (tests/KTableTest.cpp)  |
// | the model's value         | the current cell moves; an open field keeps its |
// |                           | own cell                                        |
#include "plugin/editor/KMultiControl.h"
#include "platform/vstgui/CControl.h"
#include "platform/vstgui/CFontDesc.h"

#include <string>
#include <vector>

class COffscreenContext;
class KBitmapFont;
class KSelectedBankParameter;
class KTextEdit;

// One column (title) or one cell (name, number label, selection).
class KTableEntry {
public:
    virtual ~KTableEntry() = default;
    std::string title;
    std::string number;
    bool selected = false;
};

struct KTableTextStyle {
    CFontRef font = kNormalFont;
    int size = 0;
    int style = 0;
    CColor colour = kWhiteCColor;
};

class KTable : public KMultiControl, public CControlListener {
public:
    // The tag of the cell editor.
    static constexpr long kCellEditorTag = static_cast<long>(0x80000000u);

    KTable(const CRect& size, CControlListener* listener, long tag, int rows, int columns, bool hasHeader,
           CBitmap* background = nullptr);
    ~KTable() override;
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KTable(*this); }

    // The reload parameter is also the current one.
    virtual void setReloadParameter(CParameter* parameter);
    virtual void setListParameter(CParameter* parameter) { mListParameter = parameter; }
    virtual void setTargetParameter(CParameter* parameter) { mTargetParameter = parameter; }
    CParameter* getReloadParameter() const { return mReloadParameter; }
    CParameter* getListParameter() const { return mListParameter; }
    CParameter* getTargetParameter() const { return mTargetParameter; }

    // Setters ignore indices outside the grid.
    virtual void setColumnTitle(int column, const std::string& text);
    // The name cut or padded to the name length when one is set.
    virtual void setCellName(int index, const std::string& text);
    virtual void setCellNumber(int index, const std::string& text);
    // Every cell i numbered printf-style with i: its number label and name.
    void numberCells(const char* numberFormat, const char* nameFormat);
    virtual void setNumberWidth(int width) { mNumberWidth = width; }
    virtual void setNameWidth(int width) { mNameWidth = width; }
    virtual void setNameLength(int length) { mNameLength = length; }
    virtual void setNameAlignment(int alignment) { mNameAlignment = alignment; }
    virtual void setHeaderTextStyle(CFontRef font, int size, int style, const CColor& colour);
    virtual void setCellTextStyle(CFontRef font, int size, int style, const CColor& colour);
    // The drop highlight becomes the colour with red, green and blue doubled.
    virtual void setSelectionColour(const CColor& colour);
    virtual void setGridColour(const CColor& colour);
    virtual void setDropHighlight(int index);
    void setUseOffscreen(bool use) { mUseOffscreen = use; }

    virtual void clearSelection();
    virtual void selectCell(int index, bool keepOthers);
    virtual void toggleCell(int index);
    virtual void selectRange(int from, int to, bool keepOthers);
    // The names from the list parameter's value texts, minimum to maximum.
    virtual void reloadNames(int part);

    const std::string& getColumnTitle(int column) const { return mColumns[static_cast<size_t>(column)].title; }
    const KTableEntry& getCell(int index) const { return mCells[static_cast<size_t>(index)]; }
    int getRows() const { return mRows; }
    int getColumns() const { return mColumnCount; }
    int getCellCount() const { return mCellCount; }
    int getCellWidth() const { return mCellWidth; }
    int getCellHeight() const { return mCellHeight; }
    int getCurrentCell() const { return mCurrentCell; }
    int getDropHighlight() const { return mDropHighlight; }
    const CColor& getHighlightColour() const { return mHighlightColour; }
    KTextEdit* getCellEditor() const { return mCellEditor; }
    COffscreenContext* getOffscreen() const { return mOffscreen; }

    int getColumn(int index) const { return index / mRows; }
    int getRow(int index) const { return index % mRows; }
    int getCellIndex(int row, int column) const { return row + column * mRows; }
    CRect getTableRect(const CPoint& origin) const;
    CRect getCellRect(int index, const CPoint& origin) const;
    CRect getHeaderRect(int column, const CPoint& origin) const;
    int getRowAt(const CPoint& point, const CRect& rect) const;
    int getColumnAt(const CPoint& point, const CRect& rect) const;
    int getCellAt(const CPoint& point, const CRect& rect) const;

    // Hooks of the subclasses.
    virtual bool canEditCells() { return false; }
    virtual bool canDrag() { return false; }
    virtual bool isDraggable(int index) { (void)index; return false; }
    virtual std::string getDragText(int index) { (void)index; return std::string(); }

    // KMultiControl
    void setParameterValue(CParameter* parameter, float value) override;
    void setParameterEnabled(CParameter*, bool) override {}
    bool hasParameter(CParameter* parameter) const override;

    // The kit
    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    // The press ends without its release: a pending selection is dropped.
    CMouseEventResult onMouseCancel() override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    int32_t onKeyDown(CKeyCode& key) override;
    void setViewSize(const CRect& size, bool invalidate = true) override;
    float getValue() const override { return static_cast<float>(mCurrentCell); }
    void setVisible(bool visible) override { KControlEx::setVisible(visible); }
    using KControlEx::isVisible;

    // The cell editor's text: the name of the cell whose field it is.
    void valueChanged(CControl* control) override;
    // What the model has the cells name now (a patch table: its bank);
    // empty by default.
    virtual std::string shownScope() { return std::string(); }

protected:
    // Copies every setting, the entries and the parameters; no offscreen
    // surface and no cell editor.
    KTable(const KTable& source);

    virtual void startDrag(const CPoint& where, long buttons);
    virtual void startCellEdit(const CPoint& where, long buttons);
    // Removes the open cell editor from its parent and releases it; a name
    // still typed into it then goes nowhere.
    void closeCellEditor();
    // The cell whose name field is open, taken once: -1 when none is, or when
    // the model names another scope than the cells showed when it opened
    // (logged).
    int takeEditedCell();
    virtual void prepareOffscreen();
    virtual void drawHeader(CDrawContext* context, const CPoint& origin);
    virtual void drawColumnTitle(CDrawContext* context, int column, const CRect& rect);
    virtual void drawCells(CDrawContext* context, const CPoint& origin);
    virtual void drawCell(CDrawContext* context, int index, const CRect& rect, KBitmapFont* normal,
                          KBitmapFont* selected);
    virtual void drawGrid(CDrawContext* context, const CPoint& origin);
    virtual void drawOverlay(CDrawContext* context, const CPoint& origin) { (void)context, (void)origin; }
    // Fills (with focus) or frames the cell's highlight rectangle as its
    // state asks; the font its text takes.
    KBitmapFont* drawCellState(CDrawContext* context, int index, const CRect& rect, KBitmapFont* normal,
                               KBitmapFont* selected);
    // The bank the list parameter watches, or null.
    KSelectedBankParameter* selectedBank() const;
    // Sets the cell's flag and its mirror in the bank.
    void setCellSelected(int index, bool selected);
    void reportChoice(bool asEdit);
    bool inGrid(int index) const { return index >= 0 && index < mCellCount; }
    // A name alignment (0 left, 1 centre, 2 right) as the kit's.
    static CHoriTxtAlign kitAlign(int alignment)
    {
        return alignment == 1 ? kCenterText : alignment == 2 ? kRightText : kLeftText;
    }
    void computeCellSize();

    std::vector<KTableEntry> mColumns;
    std::vector<KTableEntry> mCells;
    int mNumberWidth = 18;
    int mNameWidth = 60;
    int mNameLength = -1;
    int mNameAlignment = 0;
    CColor mSelectionColour{127, 127, 127, 255};
    CColor mGridColour{127, 127, 127, 255};
    KTableTextStyle mHeaderStyle{kNormalFont, 0, 1, kWhiteCColor};
    KTableTextStyle mCellStyle{kNormalFont, 0, 0, kWhiteCColor};

private:
    bool mDragPending = false;
    // One drag per press: the kit's drag returns at once.
    bool mDragStarted = false;
    CPoint mMouseDownPoint;
    KTextEdit* mCellEditor = nullptr;
    // The scope whose names the cells show (taken as they are loaded), the
    // cell the open name field renames and the scope it showed then: the
    // typed name lands there, wherever the current cell has moved.
    std::string mLoadedScope;
    int mEditedCell = -1;
    std::string mEditedScope;
    int mCellHeight = 0;
    int mCellWidth = 0;
    int mRows;
    int mColumnCount;
    int mCellCount;
    bool mHasHeader;
    int mDropHighlight = -1;
    CColor mHighlightColour{255, 255, 255, 63};
    int mCurrentCell = -1;
    COffscreenContext* mOffscreen = nullptr;
    bool mUseOffscreen = true;
    CParameter* mReloadParameter = nullptr;
    CParameter* mListParameter = nullptr;
    CParameter* mTargetParameter = nullptr;
};
