// Fuzz target: the editor description reader on arbitrary bytes, then the
// window it built drawn, clicked and dragged while engine values change.
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/gui/Container.h"
#include "controlcenter/gui/Frame.h"
#include "controlcenter/gui/Manager.h"
#include "platform/system/Log.h"
#include "platform/vstgui/ScriptedInput.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include "platform/system/testing/FuzzInput.h"

namespace {

// The texts of list L have a slash inside, at the start and at the end, since menus split texts
// into submenus there. B goes up to 4 while the list has entries for 0 to 2 only.
const char kEngine[] = R"(<pe><domain name="D">
  <list name="L" i="3" v="3"><e i="0" s="a/b"/><e i="1" s="c"/><e i="2" s="/d/e/"/></list>
  <set name="S"><p name="A" max="1"/><p name="B" max="4" l="L"/><p name="P" max="2" m="2"/></set>
  <expression name="E"><t p="D/S/B"/></expression>
</domain></pe>)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The log is silenced, as malformed descriptions are the normal case here.
    platform::log::SetSink(platform::log::Sink::None);
    Morvex::LogicEngine::Core core;
    core.Init(65536);
    platform::test::Fuzzed(core.LoadFromText(kEngine, std::strlen(kEngine)));
    {
        // The inner scope ends the window first and then the manager, while the core with the
        // parameters their controls point to still exists.
        Morvex::GUI::Manager manager(&core);
        platform::test::Fuzzed(manager.LoadFromText(reinterpret_cast<const char*>(data), size));
        // Keep the picture small: the description may ask for any size.
        Morvex::GUI::Frame window(CRect(0, 0, 64, 64), nullptr, nullptr);
        // The window gives up a reference to its views when it goes and the manager keeps its own,
        // so the root needs one more.
        manager.GetRootContainer()->remember();
        platform::test::Fuzzed(window.addView(manager.GetRootContainer()));
        window.idle();
        platform::vstgui::DismissMenu();
        platform::vstgui::Click(&window, CPoint(5, 5));
        // The drag leaves the 64 by 64 window through its top edge.
        platform::vstgui::Drag(&window, CPoint(20, 20), CPoint(20, -30));
        // If a click has already put A at its maximum of 1, this asks for 2, a value beyond the
        // range.
        for (const char* path : {"D/S/A", "D/S/B", "D/S/P"})
            if (auto* p = core.GetParameter(path))
                p->SetValue(0, p->GetValue(0) + 1, 0);
        window.idle();
    }
    // All inputs run in one process, so scripted menu choices left over here would reach the next
    // one.
    platform::vstgui::ClearMenuChoices();
    return 0;
}
