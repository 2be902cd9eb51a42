/*
 * Keeps menus as reference-counted lists of items, plus one shared menu bar, and finds items in
 * them. A caller creates a menu, appends items and inserts it in the bar; calls that take a
 * command go through Find, while the attribute calls take a menu and a position and go through At.
 * The creator and the bar hold separate references, so either may let go first. Nothing here takes
 * a lock.
 */
#include "platform/carbon/Menus.h"

#include <algorithm>
#include <string>
#include <vector>

// The count starts at 1 for the creator. InsertMenu makes it 2, and the menu is deleted once the
// creator's ReleaseMenu and ClearMenuBar have both run, in either order.
struct OpaqueMenuRef {
    int refs = 1;
    UInt16 id = 0;
    struct Item {
        std::string text;
        MenuCommand command = 0;
        bool enabled = true;
        UniChar mark = 0;
        MenuItemAttributes attributes = 0;
    };
    std::vector<Item> items;
};

namespace {

// The menu bar's menus; each holds one reference. Main thread only, as on
// the platform.
std::vector<MenuRef>& MenuBar()
{
    static std::vector<MenuRef> bar;
    return bar;
}

// Counts matches across the searched menus in bar order; index falls only on a match. With index
// 2, a command that is third in the first menu and first in the second gives the second menu and
// item index 1. Index must be at least 1, since 0 would wrap. Without a match the outputs stay
// untouched. The pointer leads into the menu's vector, so appending an item can invalidate it.
OpaqueMenuRef::Item* Find(MenuRef menu, MenuCommand command, UInt32 index = 1, MenuRef* outMenu = nullptr,
                          MenuItemIndex* outIndex = nullptr)
{
    std::vector<MenuRef> searched = menu ? std::vector<MenuRef>{menu} : MenuBar();
    for (MenuRef m : searched)
        for (size_t i = 0; i < m->items.size(); ++i)
            if (m->items[i].command == command && --index == 0) {
                if (outMenu)
                    *outMenu = m;
                if (outIndex)
                    *outIndex = MenuItemIndex(i + 1);
                return &m->items[i];
            }
    return nullptr;
}

OpaqueMenuRef::Item* At(MenuRef menu, MenuItemIndex item)
{
    // Positions count from 1, so 0 is refused here before it could wrap in the subtraction below.
    if (!menu || item == 0 || item > menu->items.size())
        return nullptr;
    return &menu->items[item - 1];
}

} // namespace

extern "C" {

OSStatus CreateNewMenu(UInt16 menuID, UInt32, MenuRef* outMenu)
{
    if (!outMenu)
        return paramErr;
    *outMenu = new OpaqueMenuRef();
    (*outMenu)->id = menuID;
    return noErr;
}

OSStatus AppendMenuItemTextWithCFString(MenuRef menu, CFStringRef text, UInt32, MenuCommand command,
                                        MenuItemIndex* outIndex)
{
    if (!menu)
        return paramErr;
    OpaqueMenuRef::Item item;
    if (text) {
        char buffer[256] = {};
        (void)CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8); // a text too long arrives cut
        item.text = buffer;
    }
    item.command = command;
    menu->items.push_back(item);
    if (outIndex)
        *outIndex = MenuItemIndex(menu->items.size());
    return noErr;
}

void InsertMenu(MenuRef menu, SInt16)
{
    if (!menu || std::find(MenuBar().begin(), MenuBar().end(), menu) != MenuBar().end())
        return;
    // Reached only for a menu not yet in the bar, so the bar never holds two references to one
    // menu. The position argument is ignored: menus are searched in the order of insertion.
    ++menu->refs;
    MenuBar().push_back(menu);
}

void ClearMenuBar(void)
{
    std::vector<MenuRef> old;
    // The bar is emptied before any release, so it never lists a menu that has been deleted.
    old.swap(MenuBar());
    for (MenuRef m : old)
        (void)ReleaseMenu(m); // ours: nothing left to undo if refused
}

OSStatus ReleaseMenu(MenuRef menu)
{
    if (!menu)
        return paramErr;
    if (--menu->refs == 0)
        delete menu;
    return noErr;
}

OSStatus GetIndMenuItemWithCommandID(MenuRef menu, MenuCommand command, UInt32 index, MenuRef* outMenu,
                                     MenuItemIndex* outIndex)
{
    return Find(menu, command, index ? index : 1, outMenu, outIndex) ? OSStatus(noErr)
                                                                      : OSStatus(menuItemNotFoundErr);
}

void EnableMenuCommand(MenuRef menu, MenuCommand command)
{
    // Only the first item with the command changes; later ones with the same command keep their
    // state.
    if (auto* item = Find(menu, command))
        item->enabled = true;
}

void DisableMenuCommand(MenuRef menu, MenuCommand command)
{
    if (auto* item = Find(menu, command))
        item->enabled = false;
}

Boolean IsMenuCommandEnabled(MenuRef menu, MenuCommand command)
{
    auto* item = Find(menu, command);
    return item && item->enabled;
}

OSStatus SetMenuCommandMark(MenuRef menu, MenuCommand command, UniChar mark)
{
    auto* item = Find(menu, command);
    if (!item)
        return menuItemNotFoundErr;
    item->mark = mark;
    return noErr;
}

OSStatus GetMenuCommandMark(MenuRef menu, MenuCommand command, UniChar* outMark)
{
    auto* item = Find(menu, command);
    if (!item || !outMark)
        return item ? OSStatus(paramErr) : OSStatus(menuItemNotFoundErr);
    *outMark = item->mark;
    return noErr;
}

OSStatus ChangeMenuItemAttributes(MenuRef menu, MenuItemIndex index, MenuItemAttributes setThese,
                                  MenuItemAttributes clearThese)
{
    auto* item = At(menu, index);
    if (!item)
        return menuItemNotFoundErr;
    // Clearing comes last, so a bit given in both masks ends up cleared.
    item->attributes = (item->attributes | setThese) & ~clearThese;
    return noErr;
}

OSStatus GetMenuItemAttributes(MenuRef menu, MenuItemIndex index, MenuItemAttributes* outAttributes)
{
    auto* item = At(menu, index);
    if (!item || !outAttributes)
        return item ? OSStatus(paramErr) : OSStatus(menuItemNotFoundErr);
    *outAttributes = item->attributes;
    return noErr;
}

} // extern "C"
