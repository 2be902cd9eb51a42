#include "platform/vstgui/COptionMenu.h"

#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/ScriptedInput.h"

COptionMenu::COptionMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                         CBitmap* backgroundWhenClicked, long style)
    : CControl(size, listener, tag, background), mStyle(style), mBackgroundWhenClicked(backgroundWhenClicked)
{
    if (mBackgroundWhenClicked)
        mBackgroundWhenClicked->remember();
}

COptionMenu::~COptionMenu()
{
    removeAllEntry();
    if (mBackgroundWhenClicked)
        mBackgroundWhenClicked->forget();
}

bool COptionMenu::addEntry(const char* text, long index)
{
    if (getNbEntries() >= kMaxEntries)
        return false;
    const long at = index < 0 || index > getNbEntries() ? getNbEntries() : index;
    mEntries.insert(mEntries.begin() + at, Entry{text ? text : "", nullptr});
    return true;
}

bool COptionMenu::addEntry(COptionMenu* submenu, const char* text)
{
    if (!submenu || getNbEntries() >= kMaxEntries) {
        if (submenu)
            submenu->forget();
        return false;
    }
    mEntries.push_back(Entry{text ? text : "", submenu});
    return true;
}

void COptionMenu::removeAllEntry()
{
    std::vector<Entry> entries;
    entries.swap(mEntries);
    for (Entry& entry : entries)
        if (entry.submenu)
            entry.submenu->forget();
    mLastMenu = nullptr;
    mLastIndex = -1;
}

const char* COptionMenu::getEntry(long index) const
{
    return index >= 0 && index < getNbEntries() ? mEntries[static_cast<size_t>(index)].text.c_str() : nullptr;
}

COptionMenu* COptionMenu::getSubMenu(long index) const
{
    return index >= 0 && index < getNbEntries() ? mEntries[static_cast<size_t>(index)].submenu : nullptr;
}

COptionMenu* COptionMenu::find(const std::vector<std::string>& titles, long& index)
{
    COptionMenu* menu = this;
    for (size_t level = 0; level < titles.size(); ++level) {
        const bool last = level + 1 == titles.size();
        long found = -1;
        for (long i = 0; i < menu->getNbEntries() && found < 0; ++i) {
            const Entry& entry = menu->mEntries[static_cast<size_t>(i)];
            if (entry.text == titles[level] && (entry.submenu != nullptr) != last)
                found = i;
        }
        if (found < 0)
            return nullptr;
        if (last) {
            index = found;
            return menu;
        }
        menu = menu->mEntries[static_cast<size_t>(found)].submenu;
    }
    return nullptr;
}

void COptionMenu::takeFocus()
{
    mLastMenu = nullptr;
    mLastIndex = -1;
    std::vector<std::string> titles;
    if (!platform::vstgui::TakeMenuChoice(titles))
        return;
    long index = -1;
    COptionMenu* menu = find(titles, index);
    if (!menu)
        return;
    mLastMenu = menu;
    mLastIndex = index;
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
    context->drawString(getEntry(static_cast<long>(mValue)), mSize, kLeftText);
    setDirty(false);
}

CMouseEventResult COptionMenu::onMouseDown(CPoint&, const long& buttons)
{
    if (!(buttons & kLButton))
        return kMouseEventNotHandled;
    takeFocus();
    return kMouseEventHandled;
}
