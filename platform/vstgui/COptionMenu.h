#pragma once
// A pop-up menu: closed it shows the current entry; clicked it pops up its
// entries and submenus. Here the pop-up is answered by the scripted menu
// choices (ScriptedInput.h): the user's pick sets the value of the menu that
// holds the entry to the entry's position and tells that menu's listener.
// Disabled entries, separators and titles cannot be picked.
#include "platform/vstgui/CMenuItem.h"
#include "platform/vstgui/CParamDisplay.h"

#include <string>
#include <vector>

class COptionMenu : public CParamDisplay {
public:
    COptionMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background = nullptr,
                CBitmap* backgroundWhenClicked = nullptr, long style = 0);
    ~COptionMenu() override;
    bool isTypeOf(const char* type) const override;

    // Inserts the item at index, or appends it when index is negative or
    // beyond the entries; the menu takes over the caller's reference. False
    // (and the item released) when the menu is full.
    [[nodiscard]] virtual bool addEntry(CMenuItem* item, long index = -1);
    [[nodiscard]] virtual bool addEntry(const char* text, long index = -1, int flags = CMenuItem::kNoFlags);
    // Appends a submenu entry; the menu takes over the caller's reference.
    [[nodiscard]] virtual bool addEntry(COptionMenu* submenu, const char* text);
    [[nodiscard]] virtual bool addSeparator(long index = -1);
    // Removes every entry and releases the submenus.
    virtual void removeAllEntry();
    long getNbEntries() const { return static_cast<long>(mEntries.size()); }
    CMenuItem* getItem(long index) const;
    const char* getEntry(long index) const;
    COptionMenu* getSubMenu(long index) const;
    [[nodiscard]] virtual bool checkEntry(long index, bool checked);
    // Checks the entry and unchecks every other one of this menu.
    [[nodiscard]] virtual bool checkEntryAlone(long index);
    // Makes the entry the current one (the value); with countSeparator
    // false the index counts the entries that are no separators.
    virtual void setCurrent(long index, bool countSeparator = true);
    long getCurrentIndex() const { return static_cast<long>(mValue); }

    // Pops the menu up and returns when it has closed; a left or right
    // press pops it up.
    virtual void takeFocus() override;
    // The menu that held the last picked entry and the entry's position;
    // null when the pop-up was dismissed.
    COptionMenu* getLastItemMenu(long& index) const;

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;

    static constexpr long kMaxEntries = 1024;

private:
    // Follows the titles from this menu; the entry's menu and position, or
    // null.
    COptionMenu* find(const std::vector<std::string>& titles, long& index);

    std::vector<CMenuItem*> mEntries;
    CBitmap* mBackgroundWhenClicked;
    COptionMenu* mLastMenu = nullptr;
    long mLastIndex = -1;
};
