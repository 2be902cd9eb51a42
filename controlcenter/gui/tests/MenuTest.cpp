#include "controlcenter/engine/Parameter.h"
#include "controlcenter/engine/Stringlist.h"
#include "controlcenter/gui/Container.h"
#include "controlcenter/gui/Frame.h"
#include "controlcenter/gui/Manager.h"
#include "controlcenter/gui/Menu.h"
#include "controlcenter/gui/tests/GuiTestBundle.h"
#include "framework/resources/Resource.h"
#include "platform/system/Log.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/ScriptedInput.h"

#include <memory>

namespace {

using Morvex::GUI::Menu;

class Menus : public guitest::Bundle {
protected:
    // A window holding one menu of the parameter at (0,0)-(60,12).
    Menu* Open(const char* parameter)
    {
        AddPicture("font.png", guitest::FontPicture(12, guitest::AllGlyphs()));
        const std::string text = std::string(R"(<editor><frame width="60" height="12"><control type="menu" parameter="CC/S/)") +
                                 parameter + R"(" bitmap="PNG/font.png" width="60" height="12"/></frame></editor>)";
        EXPECT_TRUE(root.WriteFile(guitest::kResources + "Editor.xml", text));
        Morvex::IO::Resource resource("XML/Editor.xml");
        EXPECT_TRUE(manager.LoadFromXML(resource));
        window = std::make_unique<Morvex::GUI::Frame>(CRect(0, 0, 60, 12), nullptr, nullptr);
        manager.GetRootContainer()->remember();
        window->addView(manager.GetRootContainer());
        window->idle();
        return dynamic_cast<Menu*>(manager.GetRootContainer()->getView(0));
    }
    void Pick(const std::vector<std::string>& titles)
    {
        if (titles.empty())
            platform::vstgui::DismissMenu();
        else
            platform::vstgui::ChooseMenuItem(titles);
        platform::vstgui::Click(window.get(), CPoint(5, 5));
        window->idle();
    }
    // The character whose glyph the closed menu shows first (centred band:
    // rows 1 to 11).
    char FirstShown() const
    {
        const CColor c = window->getContext()->getPoint(CPoint(0, 6));
        return c.alpha == 255 && c.blue == 255 ? static_cast<char>(c.red - 1 + 32) : '\0';
    }

    Morvex::GUI::Manager manager{&engine};
    std::unique_ptr<Morvex::GUI::Frame> window;
};

TEST_F(Menus, SlashesInValueTextsMakeSubmenus)
{
    platform::log::Capture log;
    Menu* menu = Open("Patch");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(log.Contains("Adding submenu 'Bank A/'"));
    EXPECT_TRUE(log.Contains("Adding 'Patch 2' into 'Bank A/': 1"));
    ASSERT_EQ(menu->getNbEntries(), 3); // Bank A, Bank B, and the submenu "" of "/Lead"
    EXPECT_STREQ(menu->getEntry(0), "Bank A");
    ASSERT_NE(menu->GetSubmenu("Bank A/"), nullptr);
    EXPECT_EQ(menu->GetSubmenu("Bank A/")->getNbEntries(), 2);
    EXPECT_EQ(menu->GetSubmenu("Bank B/")->getNbEntries(), 1);

    struct Step {
        std::vector<std::string> titles;
        int value;
        char shown;
    } steps[] = {
        {{"Bank B", "Patch 1"}, 2, 'P'},
        {{"Bank A", "Patch 2"}, 1, 'P'},
        {{}, 1, 'P'},                 // dismissed: unchanged
        {{"", "Lead"}, 3, '/'},       // a leading "/" alone does not cut the text
        {{"Bank C", "Patch 1"}, 3, '/'}, // no such entry: nothing picked
    };
    for (const Step& s : steps) {
        Pick(s.titles);
        EXPECT_EQ(P("Patch")->GetValue(0), s.value);
        EXPECT_EQ(FirstShown(), s.shown);
    }
}

TEST_F(Menus, FlatAndNestedEntriesSetTheirValues)
{
    Menu* menu = Open("Flat");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getNbEntries(), 4); // Five, Six, Seven, A
    ASSERT_NE(menu->GetSubmenu("A/B/"), nullptr);
    EXPECT_STREQ(menu->GetSubmenu("A/B/")->getEntry(0), "C");

    struct Step {
        std::vector<std::string> titles;
        int value;
    } steps[] = {{{"Six"}, 6}, {{"A", "B", "C"}, 8}, {{"Five"}, 5}};
    for (const Step& s : steps) {
        Pick(s.titles);
        EXPECT_EQ(P("Flat")->GetValue(0), s.value);
    }
}

TEST_F(Menus, ValueWithoutTextHasNoEntry)
{
    Menu* menu = Open("Patch"); // five values, value 4 without a text
    long entries = 0;
    for (long i = 0; i < menu->getNbEntries(); ++i) {
        ASSERT_NE(menu->getSubMenu(i), nullptr);
        entries += menu->getSubMenu(i)->getNbEntries();
    }
    EXPECT_EQ(entries, 4);
}

TEST_F(Menus, NewTextsShowAtTheNextOpening)
{
    Menu* menu = Open("Patch");
    static const char kRenamed[] = "Renamed";
    P("Patch")->GetStringlist()->AddEntry(kRenamed, 0, 0);
    EXPECT_STREQ(menu->getEntry(0), "Bank A");
    Pick({});
    EXPECT_STREQ(menu->getEntry(0), "Renamed");
    Pick({"Renamed"});
    EXPECT_EQ(P("Patch")->GetValue(0), 0);
}

} // namespace
