#pragma once
// Carbon menus: the menu bar's menus and their items, found by command.
// Items can be enabled, checked and hidden; a test or the nib loader builds
// the menus (platform/carbon/Nib.h).
#include "platform/carbon/CarbonEvents.h"
#include "platform/corefoundation/CFString.h"

extern "C" {

typedef UInt64 MenuItemAttributes;
enum : UInt64 { kMenuItemAttrHidden = 1u << 13 };
enum : OSStatus { errMenuItemNotFound = -5620, menuItemNotFoundErr = -5620 };

// Appends a menu to the menu bar (the menu bar keeps a reference).
[[nodiscard]] OSStatus CreateNewMenu(UInt16 menuID, UInt32 attributes, MenuRef* outMenu);
[[nodiscard]] OSStatus AppendMenuItemTextWithCFString(MenuRef menu, CFStringRef text, UInt32 attributes, MenuCommand command,
                                        MenuItemIndex* outIndex);
void InsertMenu(MenuRef menu, SInt16 beforeID);
// Takes the menus out of the menu bar; they stay alive while referenced.
void ClearMenuBar(void);
[[nodiscard]] OSStatus ReleaseMenu(MenuRef menu);

// A null menu searches the menu bar. The index'th (from 1) item with the
// command.
[[nodiscard]] OSStatus GetIndMenuItemWithCommandID(MenuRef menu, MenuCommand command, UInt32 index, MenuRef* outMenu,
                                     MenuItemIndex* outIndex);
void EnableMenuCommand(MenuRef menu, MenuCommand command);
void DisableMenuCommand(MenuRef menu, MenuCommand command);
Boolean IsMenuCommandEnabled(MenuRef menu, MenuCommand command);
// A mark of 0 clears the check mark; any other value sets it.
[[nodiscard]] OSStatus SetMenuCommandMark(MenuRef menu, MenuCommand command, UniChar mark);
[[nodiscard]] OSStatus GetMenuCommandMark(MenuRef menu, MenuCommand command, UniChar* outMark);
[[nodiscard]] OSStatus ChangeMenuItemAttributes(MenuRef menu, MenuItemIndex item, MenuItemAttributes setThese,
                                  MenuItemAttributes clearThese);
[[nodiscard]] OSStatus GetMenuItemAttributes(MenuRef menu, MenuItemIndex item, MenuItemAttributes* outAttributes);

enum : UniChar { checkMark = 0x12 };

} // extern "C"
