/*
 * Offers the values of a parameter as a pop-up menu, where slashes in a value's text place it in
 * nested submenus. CreateEntries builds the entries and notes in mSlots which menu and position
 * each value got. takeFocus rebuilds them at every opening, lets the kit run the pop-up, then
 * searches mSlots to turn the pick back into a value. Slot n always stands for the minimum plus n,
 * and both directions rely on that.
 */
#include "controlcenter/gui/Menu.h"

#include "controlcenter/engine/Parameter.h"
#include "controlcenter/gui/BitmapFont.h"
#include "framework/text/Char.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <syslog.h>

namespace Morvex::GUI {

using platform::log::Channel;

Menu::Menu(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener, long tag,
           CBitmap* background, CBitmap* backgroundWhenClicked, long style, CBitmap* bitmap)
    : COptionMenu(size, listener, tag, background, backgroundWhenClicked, style), ControlEx(parameter),
      mFont(bitmap ? std::make_unique<BitmapFont>(bitmap) : nullptr)
{
    setBackColor(kTransparentCColor);
    setFrameColor(kTransparentCColor);
}

Menu::~Menu() = default;

Menu* Menu::GetSubmenu(const std::string& path) const
{
    auto found = mSubmenus.find(path);
    return found != mSubmenus.end() ? found->second : nullptr;
}

// The path holds every level above, so equal titles under different parents stay separate
// submenus. A known submenu is returned as it is and keeps the first value it was made with.
Menu* Menu::Submenu(const std::string& path, const std::string& title, COptionMenu* parent, int firstValue)
{
    if (Menu* known = GetSubmenu(path))
        return known;
    platform::log::Writef(Channel::Debug, LOG_DEBUG, "Adding submenu '%s'\n", path.c_str());
    auto* submenu = new Menu(mParameter, mSize, getListener(), getTag(), nullptr, nullptr, 0, nullptr);
    submenu->PostConstructor();
    submenu->setMin(static_cast<float>(firstValue));
    submenu->setMax(static_cast<float>(mParameter->GetMaximum()));
    // A full parent releases the submenu; the values meant for it then get
    // no entry.
    if (!parent->addEntry(submenu, title.c_str()))
        return nullptr;
    // Recorded only once the parent has taken it, so the map never holds a submenu that was
    // released.
    mSubmenus[path] = submenu;
    return submenu;
}

// Every value's entry goes at the end of its menu, in the order of the
// values, and its slot records where: a pick finds its value whatever the
// parameter's minimum. (Placing value i at position i, as a menu of values
// from 0 does in effect, piled the values up to 0 at the front in reverse
// when the minimum was negative.)
void Menu::CreateEntries()
{
    mSlots.clear();
    if (!mParameter)
        return;
    const int minimum = mParameter->GetMinimum();
    const int maximum = mParameter->GetMaximum();
    if (maximum < minimum)
        return;
    // Counted in long long because a range over all of int has 4294967296 values, more than int
    // can hold.
    const long long count = static_cast<long long>(maximum) - minimum + 1;
    if (count > kMaxValues)
        platform::log::Writef(Channel::Debug, LOG_ERR, "Menu of %lld values: only the first %d get entries\n", count,
                              kMaxValues);
    // Every value within the limit gets a slot even if it ends up without an entry; skipping one
    // would shift all values after it.
    mSlots.assign(static_cast<size_t>(std::min<long long>(count, kMaxValues)), Slot{});

    std::vector<std::string> parts;
    for (size_t slot = 0; slot < mSlots.size(); ++slot) {
        const int i = minimum + static_cast<int>(slot);
        const char* text = mParameter->GetValueText(mInstance, i);
        if (!text)
            continue;
        Morvex::Char::Split(text, parts, '/');
        if (parts.size() <= 1) {
            platform::log::Writef(Channel::Debug, LOG_DEBUG, "Adding '%s' into (root): %d\n", text, i);
            // The count before adding is the position the appended entry will have.
            const long position = getNbEntries();
            if (addEntry(text, -1))
                mSlots[slot] = Slot{this, position};
            continue;
        }
        COptionMenu* parent = this;
        std::string path;
        // All parts but the last name submenus: "Bass/Deep/Sub" goes through the paths "Bass/" and
        // "Bass/Deep/" and adds "Sub" to the second. The loop stops as soon as a submenu cannot be
        // had.
        for (size_t level = 0; level + 1 < parts.size() && parent; ++level) {
            path += parts[level] + "/";
            parent = Submenu(path, parts[level], parent, i);
        }
        if (!parent)
            continue;
        const long position = parent->getNbEntries();
        if (!parent->addEntry(parts.back().c_str(), -1))
            continue;
        mSlots[slot] = Slot{parent, position};
        platform::log::Writef(Channel::Debug, LOG_DEBUG, "Adding '%s' into '%s': %d\n", parts.back().c_str(),
                              path.c_str(), i);
    }
    setMax(static_cast<float>(maximum));
    setMin(static_cast<float>(minimum));
}

void Menu::takeFocus()
{
    removeAllEntry();
    // The map has to be emptied along with the entries, or Submenu would return submenus from the
    // last opening and never attach them to the rebuilt menu.
    mSubmenus.clear();
    CreateEntries();
    COptionMenu::takeFocus();
    long position = -1;
    // The kit names the menu that held the pick and sets position within it; null means there is
    // nothing to apply.
    COptionMenu* picked = getLastItemMenu(position);
    if (!picked || !mParameter)
        return;
    int value = 0;
    for (size_t slot = 0; slot < mSlots.size(); ++slot) {
        // Position alone is not enough, since the root and each submenu count from their own
        // start.
        if (mSlots[slot].menu == picked && mSlots[slot].position == position) {
            // With a minimum of -2, slot 3 is the value 1.
            value = mParameter->GetMinimum() + static_cast<int>(slot);
            break;
        }
    }
    mParameter->SetValue(0, value, 0);
}

void Menu::draw(CDrawContext* context)
{
    BeforeDraw(context);
    if (mVisible) {
        if (mFont) {
            const char* text = mParameter ? mParameter->GetValueText(mInstance) : nullptr;
            if (text) {
                const char* last = Morvex::Char::TokenRev(text, '/', 512);
                // Shows the end of the path, as the entry's title does, or the whole text when
                // TokenRev returns null.
                mFont->drawString(context, mSize, last ? last : text, 0, 0, GreyingAlpha());
            }
        } else {
            COptionMenu::draw(context);
        }
    }
    AfterDraw(context);
}

} // namespace Morvex::GUI
