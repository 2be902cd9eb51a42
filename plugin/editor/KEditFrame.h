#pragma once
// The layout editor: the editor's frame grown by a 200-pixel property panel
// on its right. With "Layout Mode" on, mouse input on the layout edits it:
// a press selects a view (the frame itself stands for the background),
// drags move it (into whatever container it is dropped over) or, from the
// 6 x 6 handle at its bottom-right corner, resize it, optionally snapped to
// a grid; the context menu creates views of any type, deletes them and
// makes one the prototype of its type. The panel shows and edits the
// selection's layout properties. Edits go to the view objects and are
// written by the editor's saveLayout when the frame goes.
//
// Nothing in the plug-in makes this frame: tests and the demo have the
// editor make it through its frame factory (CVSTEditor::setFrameFactory).
#include "plugin/editor/CVSTEditor.h"
#include "plugin/editor/EditPanel.h"
#include "plugin/editor/KFrame.h"
#include "plugin/editor/KViewObject.h"
#include "platform/vstgui/CControl.h"

#include <array>
#include <string>
#include <vector>

class COptionMenu;
class KStaticText;

class KEditFrame : public KFrame, public CControlListener {
public:
    static constexpr CCoord kPanelWidth = 200;
    static constexpr CCoord kMinimumHeight = 400;
    static constexpr CCoord kHandleSize = 6;
    // Panel tags (descriptions of the "Edit Panel").
    enum Tag : long {
        kTagPanel = 0, kTagFile = 1, kTagNew = 2, kTagLayoutMode = 3, kTagGrid = 4, kTagGridH = 5, kTagGridV = 6,
        kTagGridHOff = 7, kTagGridVOff = 8, kTagType = 9, kTagOnValue = 10, kTagBitmapSize = 11, kTagLeft = 12,
        kTagTop = 13, kTagWidth = 14, kTagHeight = 15, kTagName = 16, kTagPart = 17, kTagParameter = 18,
        kTagCondition = 19, kTagAlign = 20, kTagFontSize = 21, kTagFontStyle = 22, kTagEnabled = 23,
        kTagTransparent = 24, kTagForeRed = 25, kTagForeGreen = 26, kTagForeBlue = 27, kTagBackRed = 29,
        kTagBackGreen = 30, kTagBackBlue = 31, kTagShadow = 33, kTagFirstRole = kEditPanelFixedCount,
    };
    static constexpr long kContextMenuTag = kTagNew;

    // The editor must be a CVSTEditor; the size is the layout's.
    KEditFrame(const CRect& size, void* parent, VSTGUIEditorInterface* editor);
    // Sets the editor's window to the layout size, saves the layout and
    // releases the panel.
    ~KEditFrame() override;
    // What CVSTEditor::setFrameFactory takes to make this frame.
    static CVSTEditor::FrameFactory factory();

    bool isTypeOf(const char* type) const override;
    // The layout as KFrame draws it; in edit mode the selection outlined in
    // cyan, its parent dashed, with the resize handle filled.
    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    // The size is the layout area's; the frame adds the panel to it.
    void setViewSize(const CRect& size, bool invalidate = true) override;
    // In edit mode the layout editor's menu; otherwise KFrame's.
    bool showContextMenu(const CPoint& point) override;

    virtual void setEditMode(bool on);
    virtual void createEditControls();
    virtual void buildRoleRows();
    // Every panel control reports here (KEditFramePanel.cpp).
    void valueChanged(CControl* control) override;
    virtual void fillParameterMenu();
    virtual void fillConditionMenu();
    virtual void fillBitmapMenus();
    // Drags run until the polled left button is released.
    virtual void trackResize(CDrawContext* context, CView* view, const CPoint& start);
    virtual void trackMove(CDrawContext* context, CView* view, const CPoint& start);
    virtual void moveToContainer(CView* view, CViewContainer* container);
    virtual CRect snapToGrid(const CRect& rect, bool resizing) const;
    // A new view of the control type at the point (the parent's
    // coordinates); null when the type makes no view.
    [[nodiscard]] virtual CView* createViewAt(CView* parent, const CPoint& point, int64_t type);
    virtual void updateEditControls();
    virtual void runContextMenu(const CPoint& point);
    virtual void handleContextMenu(COptionMenu* menu);

    bool isEditMode() const { return mEditMode; }
    bool isGridOn() const { return mGridOn; }
    double getGridH() const { return mGridH; }
    double getGridV() const { return mGridV; }
    const CRect& getLayoutRect() const { return mLayoutRect; }
    CView* getSelection() const { return mSelection; }
    CView* getEditControl(long tag) const;
    KStaticText* getLabel(long tag) const;
    const KViewPrototype& getPanelPrototype(long tag) const { return mPanelPrototypes[static_cast<size_t>(tag)]; }

private:
    KViewManager* viewManager() const;
    KViewObject* viewObjectOf(const CView* view) const;
    // The selection's view object: none for the frame or no selection.
    KViewObject* selectedObject() const;
    bool isPanelView(const CView* view) const;
    // A container the dragged view may go into: not the view itself, none
    // of its descendants and nothing of the panel.
    bool acceptsDrop(const CViewContainer* container, const CView* view) const;
    void setShownSize(CView* view, KViewObject* object, const CRect& size);
    // The control's text: a field's text, a menu's chosen path or entry.
    static std::string controlText(CControl* control);
    // Tags 34 to 145: a role's bitmap row.
    void roleValueChanged(long tag, const std::string& text, float value, KViewObject* object);
    // Tags below 34 that edit the selected view's object.
    void objectValueChanged(long tag, const std::string& text, float value, CControl* control, KViewObject& object);
    void fitToBitmap(KViewObject& object);
    // "*none*", then the paths, their groups ("/") as submenus.
    void fillPathMenu(long tag, const std::vector<std::string>& paths);
    void showRoleRows(KViewObject* object);
    void setFieldText(long tag, const std::string& text);
    void setControlValue(long tag, float value);
    void selectMenuText(long tag, const std::string& text);

    CVSTEditor* mEditor;
    CRect mLayoutRect;
    bool mEditMode = false;
    bool mGridOn = false;
    double mGridH = 1.0, mGridV = 1.0, mGridHOff = 1.0, mGridVOff = 1.0;
    std::array<KViewPrototype, kEditPanelCount> mPanelPrototypes;
    std::array<CView*, kEditPanelCount> mEditControls{};
    std::array<KStaticText*, kEditPanelCount> mLabels{};
    COptionMenu* mPopupMenu = nullptr;
    CView* mSelection = nullptr;
};
