#pragma once
// One entry of a pop-up menu: a title, an optional submenu (the item holds
// one reference) and flags.
#include "platform/vstgui/CBaseObject.h"

#include <string>

class COptionMenu;

class CMenuItem : public CBaseObject {
public:
    enum Flags { kNoFlags = 0, kDisabled = 1 << 0, kTitle = 1 << 1, kChecked = 1 << 2, kSeparator = 1 << 3 };

    // Takes over the caller's reference on the submenu.
    CMenuItem(const char* title, COptionMenu* submenu = nullptr, int flags = kNoFlags);
    ~CMenuItem() override;

    const std::string& getTitle() const { return mTitle; }
    void setTitle(const char* title) { mTitle = title ? title : ""; }
    COptionMenu* getSubmenu() const { return mSubmenu; }
    int getFlags() const { return mFlags; }
    bool isEnabled() const { return !(mFlags & kDisabled); }
    bool isChecked() const { return mFlags & kChecked; }
    bool isSeparator() const { return mFlags & kSeparator; }
    bool isTitle() const { return mFlags & kTitle; }
    void setEnabled(bool enabled) { setFlag(kDisabled, !enabled); }
    void setChecked(bool checked) { setFlag(kChecked, checked); }
    // A user can pick it: enabled, and no separator or title.
    bool canBePicked() const { return isEnabled() && !isSeparator() && !isTitle(); }

private:
    void setFlag(int flag, bool on) { mFlags = on ? (mFlags | flag) : (mFlags & ~flag); }

    std::string mTitle;
    COptionMenu* mSubmenu;
    int mFlags;
};
