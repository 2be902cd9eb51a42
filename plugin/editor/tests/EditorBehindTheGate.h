#pragma once
// Test support: the plug-in with its model behind a gate (the host's audio
// thread meets it there), an automation slot, and the editor over a layout.
#include "plugin/editor/CVSTEditor.h"
#include "plugin/editor/KViewManager.h"
#include "plugin/editor/tests/EditorTestPlugIn.h"
#include "plugin/editor/tests/SkinTestBundle.h"
#include "plugin/model/VSTAutomation.h"
#include "platform/vstgui/CImageParent.h"

#include <string>

namespace edittest {

// The plug-in with its model behind a gate, an automation slot and the
// editor over a layout.
class EditorBehindTheGate : public skintest::SkinBundle {
public:
    static constexpr int kSlot = 0;

protected:
    void SetUp() override
    {
        skintest::SkinBundle::SetUp();
        plugIn.model.gate = &gate;
    }
    void TearDown() override
    {
        automation.assign(kSlot, nullptr);
        delete editor;
    }
    void Layout(const std::string& body)
    {
        AddFile("editor.xml", "<Editor version='1'><Frame>" + body + "</Frame></Editor>");
        editor = new CVSTEditor(&plugIn);
    }
    KViewObject* Bound(CParameter* parameter)
    {
        auto range = plugIn.views.findByParameter(parameter);
        return range.first == range.second ? nullptr : range.first->second;
    }
    CControl* Control(CParameter* parameter) { return static_cast<CControl*>(Bound(parameter)->getView()); }

    edittest::TestRows rows;
    edittest::TestPlugIn plugIn;
    CModelGate gate;
    CVSTAutomation automation {nullptr, &gate};
    CImageParent window;
    CVSTEditor* editor = nullptr;
};

} // namespace edittest
