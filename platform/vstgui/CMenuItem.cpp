/*
 * Stores an entry's title and flags, and releases its submenu reference when destroyed.
 */
#include "platform/vstgui/CMenuItem.h"

#include "platform/vstgui/COptionMenu.h"

CMenuItem::CMenuItem(const char* title, COptionMenu* submenu, int flags)
    : mTitle(title ? title : ""), mSubmenu(submenu), mFlags(flags)
{
}

CMenuItem::~CMenuItem()
{
    if (mSubmenu)
        mSubmenu->forget();
}
