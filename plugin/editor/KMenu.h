#pragma once
// The editor's pop-up menus over the kit's option menu.
//
// KMenu: the display texts of its parameter's values, minimum to maximum;
// choosing an entry sets the parameter. Entries beginning "-" are
// separators, "-G" disabled entries, "-C" checked entries (the menu becomes
// checkable). A hierarchic menu splits entry texts at its separator into
// submenus, which are KMenus answering their root's parameter and part.
// The entries are rebuilt lazily: invalidateMenu marks the menu, and the
// next draw, click or key rebuilds it once.
//
// KHierarchicMenu: a hierarchic KMenu bound to the current bank or current
// patch, rebuilt whenever the repository list behind it changes.
//
// KPatchSaveMenu: a KHierarchicMenu of the libraries a patch can be saved
// into, with "Create Empty Library", which asks for a file name and creates
// the library.
#include "plugin/editor/KControlEx.h"
#include "plugin/repository/RepositoryListNotificationListener.h"
#include "platform/vstgui/COptionMenu.h"

#include <cstddef>

class KMenu : public COptionMenu, public KControlEx {
public:
    // The entries stand for consecutive parameter values.
    static constexpr long kValueListStyle = 0x400;
    // The kit's pop-up shows check marks.
    static constexpr long kCheckMarkStyle = 0x1;
    static constexpr size_t kTextSize = 1024;

    // With style | kValueListStyle, neither hierarchic nor checkable.
    [[nodiscard]] static KMenu* create(const CRect& size, CControlListener* listener, long tag, CBitmap* background, long style);
    KMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background, long style);
    ~KMenu() override;
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KMenu(*this); }

    virtual void setCheckable(bool checkable);
    bool isCheckable() const { return mCheckable; }
    virtual void invalidateMenu();
    bool needsRebuild() const { return mNeedsRebuild; }
    // The entries were just built by the caller (the frame's context menu).
    void markBuilt() { mNeedsRebuild = false; }
    virtual void setHierarchic(bool hierarchic) { mHierarchic = hierarchic; }
    virtual bool isHierarchic() const { return mHierarchic; }
    virtual void setParentMenu(KMenu* parent) { mParentMenu = parent; }
    virtual KMenu* getParentMenu() const { return mParentMenu; }
    KMenu* getRootMenu();
    const KMenu* getRootMenu() const;
    // The full path of the last chosen entry (submenu titles joined by the
    // root's separator), cut to the buffer.
    virtual void getSelectedPath(char* buffer, size_t size);
    // Selects the entry the text names (a path in a hierarchic menu), checks
    // it where check marks are shown, and makes the text the root's display
    // text; false (nothing changed) when no entry matches.
    [[nodiscard]] virtual bool selectEntryByText(const char* text);
    // The menu holding the entry the text names, its index there and its
    // flat index; null when none does. Selects nothing.
    virtual KMenu* findEntryByText(const char* text, bool countSeparators, long& index, long& flatIndex);
    // The menu holding the entry with that flat index (entries without
    // submenu, in order, separators only when counted) and its index there.
    virtual KMenu* locateEntryByIndex(long flatIndex, bool countSeparators, long& index);
    virtual void uncheckAllEntries();
    virtual void setDisplayText(const char* text);
    // The text the closed menu shows.
    std::string getDisplayText() const override { return mDisplayText; }
    virtual void setSeparator(const char* separator);
    const char* getSeparator() const { return mSeparator; }
    virtual KMenu* findSubmenu(const char* name) const;
    // The entries from the parameter for the resolved part, then the
    // editor's view update of the parameter (which selects its text).
    virtual void rebuild();
    virtual void buildFromValueList(int part);

    // The kit's entries, with the prefix and path rules above.
    using COptionMenu::addEntry;
    [[nodiscard]] bool addEntry(const char* text, long index = -1, int flags = CMenuItem::kNoFlags) override;
    [[nodiscard]] bool addEntry(COptionMenu* submenu, const char* title) override;
    // Checks the entry of that flat index (separators counted) alone in the
    // whole tree; the state is not consulted.
    [[nodiscard]] bool checkEntry(long index, bool checked) override;
    [[nodiscard]] bool checkEntryAlone(long index) override;

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    int32_t onKeyDown(CKeyCode& key) override;
    void setVisible(bool visible) override { KControlEx::setVisible(visible); }
    using KControlEx::isVisible;

    // The root's parameter and part.
    CParameter* getParameter() const override;
    int getPart() const override;

protected:
    KMenu(const KMenu& source);
    virtual void buildSelectedPath();
    KMenu* selectEntryIn(const char* text, bool countSeparators, bool select, long& index, long& flatIndex,
                         long style);
    KMenu* locateEntryIn(long flatIndex, bool countSeparators, long& counter, long& index);
    void uncheckAllIn();
    void checkEntryIn(long index, bool state);
    // Sets bit 0x1 exactly when kValueListStyle is set and the menu is
    // checkable or hierarchic.
    void applyCheckMarkRule();
    // The part: the root's, -1 resolved to the editor's panel part.
    int resolvedPart() const;
    void drawBackground(CDrawContext* context);
    void drawDisplayText(CDrawContext* context);
    // The parameter's list index as the menu's value, so that the pop-up
    // knows the current entry (value-list menus without check marks).
    void syncValue();

private:
    char mDisplayText[kTextSize] = {};
    char* mSeparator = nullptr;
    bool mCheckable = false;
    bool mHierarchic = false;
    bool mNeedsRebuild = true;
    KMenu* mParentMenu = nullptr;
    char mSelectedPath[kTextSize] = {};
};

class KHierarchicMenu : public KMenu, public CRepositoryListNotificationListener {
public:
    // With the style as given; hierarchic, not checkable, separator "/".
    [[nodiscard]] static KHierarchicMenu* create(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                                   long style);
    KHierarchicMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background, long style);
    ~KHierarchicMenu() override;
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KHierarchicMenu(*this); }

    // Stores the parameter; the current bank subscribes to repository list
    // 3, the current patch to list 2.
    void setParameter(CParameter* parameter) override;
    // Also leaves the repository's list.
    void unbind() override;
    void listChanged() override { invalidateMenu(); }

protected:
    // A copy subscribes nothing until a parameter is bound.
    KHierarchicMenu(const KHierarchicMenu& source);
    void subscribe(CParameter* parameter, int list);
    void unsubscribe();

private:
    CParameter* mSubscribed = nullptr;
    int mList = -1;
};

class KPatchSaveMenu : public KHierarchicMenu {
public:
    static constexpr int kLibraryList = 3;

    KPatchSaveMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background, long style);
    bool isTypeOf(const char* type) const override;
    [[nodiscard]] CBaseObject* newCopy() const override { return new KPatchSaveMenu(*this); }

    // Binds only a patch-save action parameter (list 3); anything else is
    // ignored and subscribes nothing.
    void setParameter(CParameter* parameter) override;
    // The built menu gains "-" and "Create Empty Library" in "Personal
    // Libraries", else in "Public Libraries", else nowhere.
    void rebuild() override;
    // The user's choice: "Create Empty Library" opens the save dialog; any
    // other library path goes to the parameter.
    virtual void handleSelection(int part);
    // The save dialog's end: one path creates the library, through the
    // parameter the menu is bound to then; a menu that left its editor while
    // the dialog was open (unbound) creates nothing. The dialog keeps the
    // menu, not the model: what ends after the plug-in went reaches nothing
    // of it. (tests/KMenuTest.cpp: KPatchSaveMenuTest.CreatesAnEmptyLibrary...,
    // ...APanelEndingAfterItsPlugInWentReachesNothingOfIt.)
    CMessageResult notify(CBaseObject* sender, const char* message) override;

protected:
    KPatchSaveMenu(const KPatchSaveMenu& source) = default;
};
