#pragma once
// The patch browser: a 16 x 8 table of the 128 patches of the bank the
// editor shows, bound to the bank-watch parameter ("Current Bank Table",
// reloaded when "Selected Bank" changes). A double click or a key chooses a
// patch; an alt-click renames it; selected patches drag to other slots (a
// drag within the bank exchanges, into another bank copies); a part's name
// field dropped on a slot stores that part's edit buffer there.
#include "plugin/editor/KTable.h"

class KPatchTable : public KTable {
public:
    [[nodiscard]] static KPatchTable* create(const CRect& size, CControlListener* listener, long tag, CBitmap* background);
    KPatchTable(const CRect& size, CControlListener* listener, long tag, CBitmap* background);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KPatchTable(*this); }

    bool canEditCells() override;
    bool canDrag() override;
    bool isDraggable(int index) override;
    // "<index>\t<bank>/<nnn> <name>": the index and the patch's key path.
    std::string getDragText(int index) override;
    // A rename of the bank's patch: of the slot and bank its field opened on.
    void valueChanged(CControl* control) override;
    // The bank shown ("Selected Bank" of part 0).
    std::string shownScope() override;

    void onDragEnter(CDragContainer* drag, const CPoint& where) override;
    void onDragMove(CDragContainer* drag, const CPoint& where) override;
    void onDragLeave(CDragContainer* drag, const CPoint& where) override;
    bool onDrop(CDragContainer* drag, const CPoint& where) override;

protected:
    KPatchTable(const KPatchTable& source) = default;
    // Only the name, in the name area's highlight.
    void drawCell(CDrawContext* context, int index, const CRect& rect, KBitmapFont* normal,
                  KBitmapFont* selected) override;

private:
    // Accepts (copy cursor) or refuses (not-allowed cursor) a text drag.
    void answerDrag(CDragContainer* drag, bool accept);
    // The edit buffer of part "E<n>\t..." into the slot.
    [[nodiscard]] bool dropEditBuffer(const std::string& text, int target);
    // Patch references, one per line, moved or copied from the target on.
    void dropReferences(CDragContainer& drag, int target);
};

// The remote templates of the synthesizer's knobs: 8 x 4 names of one
// parameter's value list; a double click or a key chooses one, an alt-click
// renames it. No drags.
class KRemoteTemplateTable : public KTable {
public:
    [[nodiscard]] static KRemoteTemplateTable* create(const CRect& size, CControlListener* listener, long tag,
                                        CBitmap* background);
    KRemoteTemplateTable(const CRect& size, CControlListener* listener, long tag, CBitmap* background);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KRemoteTemplateTable(*this); }
    bool canEditCells() override { return getListParameter() || getTargetParameter(); }

protected:
    KRemoteTemplateTable(const KRemoteTemplateTable& source) = default;
};
