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
#include <string>
#include <utility>
#include <vector>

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
        EXPECT_TRUE(window->addView(manager.GetRootContainer()));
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

// A pick reaches the parameter once, with the value of the entry picked: the
// kit's report of the entry's position in its submenu sets nothing (before,
// the manager set the value that position gave first: "Bank B/Patch 1" was
// heard as "Bank A/Patch 1", value 0, then 2).
TEST_F(Menus, APickSetsOnlyThePickedValue)
{
    struct Heard : Morvex::LogicEngine::Notification::Sink {
        void OnParameterChanged(Morvex::LogicEngine::Parameter* parameter, int instance, int, int, void*) override
        {
            values.push_back(parameter->GetValue(instance));
        }
        std::vector<int> values;
    } heard;
    ASSERT_NE(Open("Patch"), nullptr);
    P("Patch")->SetValue(0, 3, 0);
    P("Patch")->AddSink(&heard);
    Pick({"Bank B", "Patch 1"});
    Pick({"Bank A", "Patch 2"});
    P("Patch")->RemoveSink(&heard);
    EXPECT_EQ(heard.values, (std::vector<int>{2, 1}));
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
    EXPECT_TRUE(P("Patch")->GetStringlist()->AddEntry(kRenamed, 0, 0));
    EXPECT_STREQ(menu->getEntry(0), "Bank A");
    Pick({});
    EXPECT_STREQ(menu->getEntry(0), "Renamed");
    Pick({"Renamed"});
    EXPECT_EQ(P("Patch")->GetValue(0), 0);
}

// A parameter of -2..2 whose value texts the test gives, as the
// application's own parameter classes give theirs.
class SignedParameter : public Morvex::LogicEngine::Parameter {
public:
    explicit SignedParameter(std::vector<std::string> texts) : mTexts(std::move(texts)) { Initialize(-2, 2, 0, 0, nullptr, 1); }
    const char* GetValueText(int, int value) override
    {
        return value >= -2 && value <= 2 ? mTexts[size_t(value + 2)].c_str() : nullptr;
    }

private:
    std::vector<std::string> mTexts;
};

// A menu of a parameter with a negative minimum, flat or with a submenu for
// the values below 0: picking an entry sets its value (before, values up to
// 0 were piled up at the front in reverse and picking "Minus two" set 0).
TEST_F(Menus, NegativeMinimumSetsTheValueOfTheEntryPicked)
{
    const std::vector<std::string> flat = {"Minus two", "Minus one", "Zero", "One", "Two"};
    const std::vector<std::string> nested = {"Below/Minus two", "Below/Minus one", "Zero", "One", "Two"};
    struct Case {
        const std::vector<std::string>* texts;
        std::vector<std::string> picked;
        int value;
    } cases[] = {
        {&flat, {"Minus two"}, -2}, {&flat, {"Minus one"}, -1}, {&flat, {"Zero"}, 0}, {&flat, {"Two"}, 2},
        {&nested, {"Below", "Minus two"}, -2}, {&nested, {"Below", "Minus one"}, -1}, {&nested, {"One"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picked.back());
        SignedParameter parameter(*c.texts);
        window = std::make_unique<Morvex::GUI::Frame>(CRect(0, 0, 60, 12), nullptr, nullptr);
        auto* menu = new Menu(&parameter, CRect(0, 0, 60, 12), &manager, 0, nullptr, nullptr, 0, nullptr);
        EXPECT_TRUE(window->addView(menu));
        menu->PostConstructor();
        menu->CreateEntries();
        parameter.SetValue(0, 2, 0);
        Pick(c.picked);
        EXPECT_EQ(parameter.GetValue(0), c.value);
        window.reset();
    }
}

} // namespace
