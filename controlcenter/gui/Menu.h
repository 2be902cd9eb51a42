#pragma once
// A pop-up menu of every value of a parameter, labelled with the value
// texts; a "/" in a text puts the entry into a submenu ("Bank A/Patch 1" is
// "Patch 1" in the submenu "Bank A"). The entries are rebuilt from the
// current texts at every opening, and the picked entry sets the parameter
// to its value, whichever submenu holds it. Closed, the menu shows the last
// part of the current value's text in a bitmap font, or the kit's display.
#include "controlcenter/gui/ControlEx.h"
#include "platform/vstgui/COptionMenu.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Morvex::GUI {

class BitmapFont;

class Menu : public COptionMenu, public ControlEx {
public:
    Menu(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener, long tag,
         CBitmap* background, CBitmap* backgroundWhenClicked, long style, CBitmap* bitmap);
    ~Menu() override;

    void draw(CDrawContext* context) override;
    void takeFocus() override;
    virtual void CreateEntries();

    // The submenu of a path such as "Bank A/" or "Bank A/Soft/", or null.
    Menu* GetSubmenu(const std::string& path) const;
    // Values beyond this many from the minimum get no entry.
    static constexpr int kMaxValues = 65536;

private:
    struct Slot {
        COptionMenu* menu = nullptr;
        long position = -1;
    };
    // The submenu of path, made and hung into its parent when new.
    Menu* Submenu(const std::string& path, const std::string& title, COptionMenu* parent, int firstValue);

    std::map<std::string, Menu*> mSubmenus;
    std::unique_ptr<BitmapFont> mFont;
    std::vector<Slot> mSlots; // one per value from the minimum
};

} // namespace Morvex::GUI
