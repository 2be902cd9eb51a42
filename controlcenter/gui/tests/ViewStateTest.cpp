// The rule of a view's state (ControlEx.h) over every sequence it allows, on
// windows the manager builds from a description: a control on a page, shown
// or hidden by its own expression, its parameter enabled or disabled by an
// enabling expression, each from start-up or changed later, takes the
// user's hand exactly while the page and the control are shown and its
// parameter is enabled: before the first drawing and before every redraw.
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/gui/Container.h"
#include "controlcenter/gui/Frame.h"
#include "controlcenter/gui/Manager.h"
#include "controlcenter/gui/tests/GuiTestBundle.h"
#include "framework/resources/Resource.h"
#include "platform/vstgui/CAnimKnob.h"
#include "platform/vstgui/ScriptedInput.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using guitest::Picture;

// Page shows the page, Own the control, Gate enables Target (the control's
// parameter); their values at start-up are the description's defaults.
std::string Engine(bool page, bool own, bool gate)
{
    auto d = [](bool on) { return std::string(on ? "1" : "0"); };
    return "<pe><domain name=\"V\"><set name=\"S\">"
           "<p name=\"Page\" max=\"1\" d=\"" + d(page) + "\"/><p name=\"Own\" max=\"1\" d=\"" + d(own) +
           "\"/><p name=\"Gate\" max=\"1\" d=\"" + d(gate) + "\"/><p name=\"Target\" max=\"4\" e=\"Open\"/></set>"
           "<expression name=\"PageShown\"><t p=\"V/S/Page\"/></expression>"
           "<expression name=\"OwnShown\"><t p=\"V/S/Own\"/></expression>"
           "<expression name=\"Open\"><t p=\"V/S/Gate\"/></expression></domain></pe>";
}

struct Kind {
    const char* type;
    const char* extra; // attributes beside type, parameter and bitmap
    // The user's hand on the control at (5, 5) of the window.
    std::function<void(CFrame*)> hand;
};

class ViewState : public guitest::Bundle {
protected:
    void SetUp() override
    {
        guitest::Bundle::SetUp();
        AddPicture("button.png", Picture(10, 20, guitest::kOff).Fill(CRect(0, 10, 10, 20), guitest::kOn));
        AddPicture("knob.png", Picture(10, 50, guitest::kOff));
    }
};

TEST_F(ViewState, AControlTakesTheHandExactlyWhileShownAndEnabledFromItsCreationOn)
{
    const Kind kinds[] = {
        {"button", "", [](CFrame* w) { platform::vstgui::Click(w, CPoint(5, 5)); }},
        {"radio", "value=\"2\"", [](CFrame* w) { platform::vstgui::Click(w, CPoint(5, 5)); }},
        {"knob", "", [](CFrame* w) { platform::vstgui::Drag(w, CPoint(5, 5), CPoint(5, 5 - CKnob::kDragRange)); }},
    };
    const char* const switches[] = {"V/S/Page", "V/S/Own", "V/S/Gate"};
    int runs = 0;
    for (const Kind& kind : kinds)
        for (unsigned start = 0; start < 8; ++start)
            // Every sequence of up to two switches turned over after start-up.
            for (unsigned sequence = 0; sequence < 1 + 3 + 9; ++sequence) {
                std::vector<int> turns;
                if (sequence >= 1 && sequence < 4)
                    turns = {static_cast<int>(sequence - 1)};
                else if (sequence >= 4)
                    turns = {static_cast<int>((sequence - 4) / 3), static_cast<int>((sequence - 4) % 3)};
                bool on[3] = {(start & 1) != 0, (start & 2) != 0, (start & 4) != 0};
                SCOPED_TRACE(std::string(kind.type) + " start " + std::to_string(start) + " sequence " +
                             std::to_string(sequence));
                Morvex::LogicEngine::Core core;
                core.Init(65536);
                const std::string engineText = Engine(on[0], on[1], on[2]);
                ASSERT_TRUE(core.LoadFromText(engineText.data(), engineText.size()));
                ASSERT_TRUE(root.WriteFile(guitest::kResources + "Editor.xml",
                                           "<editor><frame width=\"40\" height=\"40\"><container width=\"40\" "
                                           "height=\"40\" expression=\"V/PageShown\"><control type=\"" +
                                               std::string(kind.type) + "\" " + kind.extra +
                                               " parameter=\"V/S/Target\" expression=\"V/OwnShown\" "
                                               "bitmap=\"PNG/" + (std::string(kind.type) == "knob" ? "knob" : "button") +
                                               ".png\" width=\"10\" height=\"10\"/></container></frame></editor>"));
                Morvex::GUI::Manager manager(&core);
                Morvex::IO::Resource resource("XML/Editor.xml");
                ASSERT_TRUE(manager.LoadFromXML(resource));
                Morvex::GUI::Frame window(CRect(0, 0, 40, 40), nullptr, nullptr);
                manager.GetRootContainer()->remember();
                ASSERT_TRUE(window.addView(manager.GetRootContainer()));
                Morvex::LogicEngine::Parameter* target = core.GetParameter("V/S/Target");
                // The hand, before any drawing and again after the window
                // drew: it acts exactly while page and control are shown
                // and the parameter is enabled.
                auto check = [&](const char* when) {
                    for (bool drawn : {false, true}) {
                        if (drawn)
                            window.idle();
                        target->SetValue(0, 0, 0);
                        kind.hand(&window);
                        EXPECT_EQ(target->GetValue(0) != 0, on[0] && on[1] && on[2])
                            << when << (drawn ? ", drawn" : ", before the redraw");
                    }
                };
                check("at start-up");
                for (int turn : turns) {
                    on[turn] = !on[turn];
                    core.GetParameter(switches[turn])->SetValue(0, on[turn] ? 1 : 0, 0);
                    check(switches[turn]);
                }
                ++runs;
            }
    EXPECT_EQ(runs, 3 * 8 * 13);
}

} // namespace
