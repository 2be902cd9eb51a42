#pragma once
// The editor's view groups. A KContainer is a kit container carrying the
// control mix-in, so a whole group is bound to a part and shown or hidden by
// a condition like one control; hidden, it draws nothing and takes no
// mouse input, while its children keep their own visible flags. A
// KPatchContainer also hands a drag over it to the first child that
// accepts it (the patch table or name field inside).
#include "plugin/editor/KControlEx.h"
#include "platform/vstgui/CView.h"

class KContainer : public CViewContainer, public KControlEx {
public:
    KContainer(const CRect& size, CFrame* frame, CBitmap* background = nullptr);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override;

    void draw(CDrawContext* context) override;
    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    bool isDirty() const override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    // The press ends without its release, for the child holding it too.
    CMouseEventResult onMouseCancel() override;

    // The mix-in's visible flag; the kit's own flag stays as it is.
    void setVisible(bool visible) override;
    using KControlEx::isVisible;
    // A group never switches its background by state.
    void updateBackground() override {}
    void continueFade() override {}

protected:
    KContainer(const KContainer& source);
    // The kit's flag stays; hidden, the press a child holds ends (the
    // child's edit ends with it).
    void showView(CView& view, bool visible) override;
};

class KPatchContainer : public KContainer {
public:
    KPatchContainer(const CRect& size, CFrame* frame, CBitmap* background = nullptr);
    ~KPatchContainer() override;
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override;

    // Positions are in the coordinates of the container's parent.
    void onDragEnter(CDragContainer* drag, const CPoint& where) override;
    void onDragMove(CDragContainer* drag, const CPoint& where) override;
    void onDragLeave(CDragContainer* drag, const CPoint& where) override;
    bool onDrop(CDragContainer* drag, const CPoint& where) override;

    CView* getDragTarget() const { return mDragTarget; }

private:
    KPatchContainer(const KPatchContainer& source);
    void setDragTarget(CView* target);
    CPoint local(const CPoint& where) const;

    CView* mDragTarget = nullptr;
};
