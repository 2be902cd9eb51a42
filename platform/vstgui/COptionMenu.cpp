/*
 * Holds a list of owned menu items and turns a scripted choice, given as a path of titles, into a
 * value change. takeFocus reports the titles, takes the choice and lets find walk down the
 * submenus; the menu holding the entry gets the new value and its listener is called. The result
 * stays in mLastMenu and mLastIndex until the next pop-up or until the entries are removed. The
 * add functions all end in the overload that takes an item, which settles ownership and the size
 * limit.
 */
#include "platform/vstgui/COptionMenu.h"
#include "platform/system/Log.h"

#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/ScriptedInput.h"

#include <cstring>

COptionMenu::COptionMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                         CBitmap* backgroundWhenClicked, long style)
    : CParamDisplay(size, background, style), mBackgroundWhenClicked(backgroundWhenClicked)
{
    // The base constructor passes on no listener and a zero tag, so both are set here.
    setListener(listener);
    mTag = tag;
    mFrameColor = kWhiteCColor;
    if (mBackgroundWhenClicked)
        mBackgroundWhenClicked->remember();
}

COptionMenu::~COptionMenu()
{
    removeAllEntry();
    if (mBackgroundWhenClicked)
        mBackgroundWhenClicked->forget();
}

bool COptionMenu::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "COptionMenu") == 0) || CParamDisplay::isTypeOf(type);
}

bool COptionMenu::addEntry(CMenuItem* item, long index)
{
    if (!item)
        return false;
    if (getNbEntries() >= kMaxEntries) {
        // The caller's reference is used up on failure too, so callers must not release a refused
        // item. For a submenu entry this also releases the submenu, through the item's destructor.
        item->forget();
        return false;
    }
    // With three entries, index 1 inserts before the second, while -1, 3 and 7 all append.
    const long at = index < 0 || index > getNbEntries() ? getNbEntries() : index;
    mEntries.insert(mEntries.begin() + at, item);
    return true;
}

bool COptionMenu::addEntry(const char* text, long index, int flags)
{
    return addEntry(new CMenuItem(text, nullptr, flags), index);
}

bool COptionMenu::addEntry(COptionMenu* submenu, const char* text)
{
    if (!submenu)
        return false;
    return addEntry(new CMenuItem(text, submenu));
}

bool COptionMenu::addSeparator(long index)
{
    return addEntry(new CMenuItem("", nullptr, CMenuItem::kSeparator), index);
}

void COptionMenu::removeAllEntry()
{
    std::vector<CMenuItem*> entries;
    // The list is emptied before the items are released, so code run by their destructors finds no
    // entry that is half gone.
    entries.swap(mEntries);
    for (CMenuItem* item : entries)
        item->forget();
    // The last picked menu may be a submenu that was just released, so the pointer must not
    // outlive the entries.
    mLastMenu = nullptr;
    mLastIndex = -1;
}

CMenuItem* COptionMenu::getItem(long index) const
{
    return index >= 0 && index < getNbEntries() ? mEntries[static_cast<size_t>(index)] : nullptr;
}

const char* COptionMenu::getEntry(long index) const
{
    CMenuItem* item = getItem(index);
    return item ? item->getTitle().c_str() : nullptr;
}

COptionMenu* COptionMenu::getSubMenu(long index) const
{
    CMenuItem* item = getItem(index);
    return item ? item->getSubmenu() : nullptr;
}

bool COptionMenu::checkEntry(long index, bool checked)
{
    CMenuItem* item = getItem(index);
    if (!item || item->isSeparator())
        return false;
    item->setChecked(checked);
    return true;
}

bool COptionMenu::checkEntryAlone(long index)
{
    if (!getItem(index))
        return false;
    for (long i = 0; i < getNbEntries(); ++i)
        platform::log::LogIfFailed(checkEntry(i, i == index), "checkEntry");
    return true;
}

void COptionMenu::setCurrent(long index, bool countSeparator)
{
    long position = index;
    // Translates an index that skips separators into a real position. With the entries A,
    // separator, B, index 1 passes A as number 0, skips the separator and stops at B, position 2.
    // An index that matches nothing leaves -1, and the value stays as it was.
    if (!countSeparator) {
        position = -1;
        for (long i = 0, counted = 0; i < getNbEntries() && position < 0; ++i) {
            if (getItem(i)->isSeparator())
                continue;
            if (counted++ == index)
                position = i;
        }
    }
    if (position < 0 || position >= getNbEntries())
        return;
    setValue(static_cast<float>(position));
    invalid();
}

COptionMenu* COptionMenu::find(const std::vector<std::string>& titles, long& index)
{
    COptionMenu* menu = this;
    for (size_t level = 0; level < titles.size(); ++level) {
        const bool last = level + 1 == titles.size();
        long found = -1;
        for (long i = 0; i < menu->getNbEntries() && found < 0; ++i) {
            const CMenuItem& item = *menu->mEntries[static_cast<size_t>(i)];
            // Each title but the last must name an entry with a submenu, and the last one an entry
            // without. For the path "File", "Open", a plain entry "File" is passed over at the
            // first level. Among equal titles the first match wins.
            if (item.canBePicked() && item.getTitle() == titles[level] && (item.getSubmenu() != nullptr) != last)
                found = i;
        }
        if (found < 0)
            return nullptr;
        if (last) {
            index = found;
            return menu;
        }
        menu = menu->mEntries[static_cast<size_t>(found)]->getSubmenu();
    }
    // Reached only when the path is empty.
    return nullptr;
}

void COptionMenu::takeFocus()
{
    // Reset first, so that a dismissed pop-up or a path that leads nowhere reports a null menu and
    // index -1.
    mLastMenu = nullptr;
    mLastIndex = -1;
    std::vector<std::string> titles;
    for (const CMenuItem* item : mEntries)
        titles.push_back(item->getTitle());
    platform::vstgui::NoteMenuPopup(titles);
    // The vector is reused: it carried the entry titles out and now receives the chosen path.
    titles.clear();
    if (!platform::vstgui::TakeMenuChoice(titles, static_cast<long>(mValue)))
        return;
    long index = -1;
    COptionMenu* menu = find(titles, index);
    if (!menu)
        return;
    mLastMenu = menu;
    mLastIndex = index;
    // The pick goes to the menu that holds the entry. When that is a submenu, this menu keeps its
    // own value.
    menu->setValue(static_cast<float>(index));
    if (menu->getListener())
        menu->getListener()->valueChanged(menu);
    invalid();
}

COptionMenu* COptionMenu::getLastItemMenu(long& index) const
{
    index = mLastIndex;
    return mLastMenu;
}

void COptionMenu::draw(CDrawContext* context)
{
    context->setFillColor(mBackColor);
    context->drawRect(mSize, kDrawFilled);
    if (mBackground)
        mBackground->drawTransparent(context, mSize, CPoint());
    context->setFrameColor(mFrameColor);
    context->drawRect(mSize, kDrawStroked);
    context->setFontColor(mFontColor);
    // A value outside the entries gives null, which is drawn as an empty text.
    const char* entry = getEntry(static_cast<long>(mValue));
    context->drawString(entry ? entry : "", mSize, kLeftText);
    setDirty(false);
}

CMouseEventResult COptionMenu::onMouseDown(CPoint&, const long& buttons)
{
    if (!(buttons & (kLButton | kRButton)))
        return kMouseEventNotHandled;
    takeFocus();
    return kMouseEventHandled;
}
