#pragma once
// A pop-up menu: closed it shows the current entry; clicked it pops up its
// entries and submenus. Here the pop-up is answered by the scripted menu
// choices (ScriptedInput.h): the user's pick sets the value of the menu that
// holds the entry to the entry's position and tells that menu's listener.
#include "platform/vstgui/CControl.h"

#include <string>
#include <vector>

class COptionMenu : public CControl {
public:
    COptionMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background = nullptr,
                CBitmap* backgroundWhenClicked = nullptr, long style = 0);
    ~COptionMenu() override;

    // Inserts at index, or appends when index is negative or beyond the
    // entries. False when the menu is full.
    virtual bool addEntry(const char* text, long index = -1);
    // Appends a submenu entry; the menu takes over the caller's reference.
    virtual bool addEntry(COptionMenu* submenu, const char* text);
    // Removes every entry and releases the submenus.
    virtual void removeAllEntry();
    long getNbEntries() const { return static_cast<long>(mEntries.size()); }
    const char* getEntry(long index) const;
    COptionMenu* getSubMenu(long index) const;

    // Pops the menu up and returns when it has closed.
    virtual void takeFocus() override;
    // The menu that held the last picked entry and the entry's position;
    // null when the pop-up was dismissed.
    COptionMenu* getLastItemMenu(long& index) const;

    void setBackColor(const CColor& color) { mBackColor = color; }
    void setFrameColor(const CColor& color) { mFrameColor = color; }
    void setFontColor(const CColor& color) { mFontColor = color; }

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;

    static constexpr long kMaxEntries = 1024;

protected:
    long mStyle;

private:
    struct Entry {
        std::string text;
        COptionMenu* submenu;
    };
    // Follows the titles from this menu; the entry's menu and position, or
    // null.
    COptionMenu* find(const std::vector<std::string>& titles, long& index);

    std::vector<Entry> mEntries;
    CBitmap* mBackgroundWhenClicked;
    COptionMenu* mLastMenu = nullptr;
    long mLastIndex = -1;
    CColor mBackColor = kBlackCColor;
    CColor mFrameColor = kWhiteCColor;
    CColor mFontColor = kWhiteCColor;
};
