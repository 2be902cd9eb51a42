// The menus' rows: creation of "Menu", "HierarchicMenu" and "PatchSaveMenu",
// their configuration, how the editor refreshes them and sends their
// choices, and the frame's context menu.
#include "plugin/editor/KControlRows.h"
#include "plugin/util/StepLog.h"
#include "plugin/editor/KEditorServices.h"
#include "plugin/editor/KFrame.h"
#include "plugin/editor/KMenu.h"
#include "plugin/editor/KRepositoryParameters.h"
#include "plugin/editor/KViewObject.h"
#include "plugin/editor/KViewTypeRows.h"
#include "plugin/model/Parameter.h"
#include "plugin/util/DebugLog.h"

namespace {

enum : int64_t { kTypeMenu = 15, kTypeHierarchicMenu = 16, kTypePatchSaveMenu = 36 };

// The entries of the view object's text-value table, then what every
// parameter display takes; a plain menu's style gets bits 0x600.
void ConfigureMenu(KViewConfiguration& c)
{
    auto* menu = dynamic_cast<KMenu*>(&c.view);
    if (!menu)
        return;
    for (size_t i = 0; c.object.hasTextValueTable() && i < c.object.tableCount(); ++i)
        debugIfFailed(menu->addEntry(c.object.tableTextAt(static_cast<int64_t>(i)).c_str()), "addEntry");
    if (!menu->isHierarchic())
        c.style |= 0x600;
    ConfigureParamDisplay(c, *menu);
}

// The user chose an entry of the menu (or of one of its submenus).
void SendChoice(CControl& control, KControlEx&, CParameter& parameter, int part)
{
    auto* menu = dynamic_cast<KMenu*>(&control);
    if (!menu)
        return;
    KMenu* root = menu->getRootMenu();
    if (auto* save = dynamic_cast<KPatchSaveMenu*>(root)) {
        save->handleSelection(part);
        return;
    }
    if (menu->isHierarchic() || menu->getParentMenu()) {
        char path[KMenu::kTextSize];
        menu->getSelectedPath(path, sizeof path);
        parameter.automateValueFromString(part, path);
        return;
    }
    // A plain menu's entry is its value's offset from the minimum: the menu
    // holds one entry per value from the minimum up (buildFromValueList:
    // "-" entries become separators or titles but keep their place; the
    // first value without a text ends the list, so no value in between is
    // skipped), and the kit's choice is the entry's position with
    // separators counted. Minimum plus position is therefore the chosen
    // value, with no gap to assume. The minimum is the parameter's, the
    // same for every part (the parts' instances share the definition's
    // range), so the part the choice lands on reads it alike.
    parameter.automateValue(part, parameter.getMinimum(part) + static_cast<int>(control.getValue()));
}

// The context menu of a parameter: the frame's context-menu parameter aimed
// at it gives the commands; the user's choice goes, as any menu's, through
// the editor to that parameter as its path text.
[[nodiscard]] bool ShowContextMenu(KFrame& frame, const CPoint& point, CParameter* parameter, int part)
{
    CParameter* commands = frame.getContextMenuParameter();
    auto* target = dynamic_cast<KContextMenuParameter*>(commands);
    if (!target || !target->setTargetParameter(parameter, part))
        return false;
    const bool checkable = target->isDirectMonitoring();
    KEditorServices* services = EditorServicesOf(&frame);
    CControlListener* listener = services ? services->getControlListener() : nullptr;
    const CRect at(point.x, point.y + 2, point.x, point.y + 2);
    auto* menu = new KHierarchicMenu(at, listener, 0, nullptr, checkable ? 0x1400 : 0x1000);
    menu->setSeparator("\t");
    menu->setPart(part);
    menu->setParameter(commands);
    const int maximum = commands->getMaximum(part);
    for (int value = commands->getMinimum(part); value <= maximum; ++value) {
        const std::string text = commands->getDisplayTextForValue(part, value);
        if (text.empty()) {
            debug("Parameter %s has a bigger max value (%d) than its valuelist is (%d)\n", commands->getPath().c_str(),
                  maximum, value);
            break;
        }
        debugIfFailed(menu->addEntry(text.c_str()), "addEntry");
    }
    menu->markBuilt();
    if (const std::string current = commands->getDisplayText(part); !checkable && !current.empty())
        debugIfFailed(menu->selectEntryByText(current.c_str()), "selectEntryByText");
    debugIfFailed(frame.addView(menu), "addView");
    CPoint where = point;
    menu->onMouseDown(where, kRButton);
    debugIfFailed(frame.removeView(menu, true), "removeView");
    return true;
}

} // namespace

void InstallMenuRows(KViewTypeRows& rows)
{
    rows.setCreate(kTypeMenu, [](const KViewBuild& b) -> CView* {
        return KMenu::create(b.rect, b.listener, b.tag, b.bitmap, b.style);
    });
    rows.setCreate(kTypeHierarchicMenu, [](const KViewBuild& b) -> CView* {
        return KHierarchicMenu::create(b.rect, b.listener, b.tag, b.bitmap, b.style);
    });
    rows.setCreate(kTypePatchSaveMenu, [](const KViewBuild& b) -> CView* {
        return new KPatchSaveMenu(b.rect, b.listener, b.tag, b.bitmap, b.style);
    });
    rows.configure.add("KMenu", ConfigureMenu);
    // A menu shows its parameter's text.
    rows.valueRefresh.add("KMenu", [](KViewRefresh& r) {
        auto* menu = dynamic_cast<KMenu*>(&r.view);
        if (CParameter* parameter = r.control.getParameter(); parameter && menu)
            debugIfFailed(menu->selectEntryByText(parameter->getDisplayText(r.part).c_str()), "selectEntryByText");
    });
    // A general update rebuilds the entries at the next draw, click or key.
    rows.update.add("KMenu", [](KViewObject&, CView& view, CParameter*, int, bool) {
        if (auto* menu = dynamic_cast<KMenu*>(&view))
            menu->invalidateMenu();
    });
    rows.valueChange.add("KMenu", SendChoice);
    rows.setContextMenu(ShowContextMenu);
}
