/*
 * Checks commands in the shared menu bar: finding them by number of occurrence, enabling, marking
 * and changing attributes. A null menu means the whole bar. Menus are put into the bar by a
 * helper, and the bar is cleared at the end so that nothing is left for other tests.
 */
#include "platform/carbon/Menus.h"

#include <gtest/gtest.h>

namespace {

constexpr MenuCommand kAbout = kHICommandAbout, kQuit = kHICommandQuit, kHidden = 0x42494E46; // 'BINF'

MenuRef MakeMenu(std::initializer_list<MenuCommand> commands)
{
    MenuRef menu = nullptr;
    EXPECT_EQ(CreateNewMenu(128, 0, &menu), noErr);
    for (MenuCommand c : commands) {
        EXPECT_EQ(AppendMenuItemTextWithCFString(menu, nullptr, 0, c, nullptr), noErr);
    }
    InsertMenu(menu, 0);
    EXPECT_EQ(ReleaseMenu(menu), noErr); // the menu bar keeps it
    // The caller gets no reference of its own: the menu lives as long as the bar holds it.
    return menu;
}

TEST(CarbonMenus, CommandsAreFoundInTheMenuBarAndKeepTheirStates)
{
    MakeMenu({kAbout, kQuit});
    MenuRef second = MakeMenu({300, kHidden, 300});

    MenuRef menu = nullptr;
    MenuItemIndex index = 0;
    ASSERT_EQ(GetIndMenuItemWithCommandID(nullptr, kHidden, 1, &menu, &index), noErr);
    EXPECT_EQ(menu, second);
    // Items count from 1, so in 300, kHidden, 300 the hidden command is item 2, and the second 300
    // is item 3.
    EXPECT_EQ(index, 2);
    ASSERT_EQ(GetIndMenuItemWithCommandID(nullptr, 300, 2, &menu, &index), noErr);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(GetIndMenuItemWithCommandID(nullptr, 999, 1, &menu, &index), menuItemNotFoundErr);

    EXPECT_TRUE(IsMenuCommandEnabled(nullptr, kQuit));
    DisableMenuCommand(nullptr, kQuit);
    EXPECT_FALSE(IsMenuCommandEnabled(nullptr, kQuit));
    EnableMenuCommand(nullptr, kQuit);
    EXPECT_TRUE(IsMenuCommandEnabled(nullptr, kQuit));

    UniChar mark = 1;
    EXPECT_EQ(SetMenuCommandMark(nullptr, kAbout, checkMark), noErr);
    EXPECT_EQ(GetMenuCommandMark(nullptr, kAbout, &mark), noErr);
    EXPECT_EQ(mark, checkMark);

    EXPECT_EQ(GetIndMenuItemWithCommandID(nullptr, kHidden, 1, &menu, &index), noErr);
    // The attributes to set come before those to clear; the later call swaps them.
    EXPECT_EQ(ChangeMenuItemAttributes(menu, index, kMenuItemAttrHidden, 0), noErr);
    MenuItemAttributes attributes = 0;
    EXPECT_EQ(GetMenuItemAttributes(menu, index, &attributes), noErr);
    EXPECT_EQ(attributes & kMenuItemAttrHidden, kMenuItemAttrHidden);
    EXPECT_EQ(ChangeMenuItemAttributes(menu, index, 0, kMenuItemAttrHidden), noErr);
    EXPECT_EQ(GetMenuItemAttributes(menu, index, &attributes), noErr);
    EXPECT_EQ(attributes, 0u);
    EXPECT_EQ(ChangeMenuItemAttributes(menu, 9, kMenuItemAttrHidden, 0), menuItemNotFoundErr);

    ClearMenuBar();
    // A command that is no longer in the bar counts as disabled.
    EXPECT_FALSE(IsMenuCommandEnabled(nullptr, kQuit));
}

} // namespace
