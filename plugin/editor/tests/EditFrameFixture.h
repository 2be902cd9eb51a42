#pragma once
// Test support: the real editor over a test layout with a layout editor
// (KEditFrame) made through the editor's frame factory, and the user's
// input on it: polled-mouse drags, panel clicks, typing and menu choices.
#include "plugin/editor/KEditFrame.h"
#include "plugin/editor/KMenu.h"
#include "plugin/editor/tests/LayoutEditorFixture.h"
#include "platform/vstgui/CTextLabel.h"
#include "platform/vstgui/ScriptedInput.h"

#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace edittest {

// The plug-in editor, noting the tags of the controls it is told about.
class NotingEditor : public CVSTEditor {
public:
    using CVSTEditor::CVSTEditor;
    void valueChanged(CControl* control) override
    {
        told.push_back(control->getTag());
        CVSTEditor::valueChanged(control);
    }
    std::vector<long> told;
};

class EditFrame : public LayoutEditor {
protected:
    void SetUp() override
    {
        LayoutEditor::SetUp();
        platform::vstgui::ClearPolledMouse();
        cutoff = plugIn.model.Add("Filter/Cutoff", 127);
        resonance = plugIn.model.Add("Filter/Resonance", 127);
        shape = plugIn.model.Add("Osc/Shape", 3);
        panelPart = plugIn.model.Add("Multi/Panel Part", 15);
    }
    void TearDown() override
    {
        LayoutEditor::TearDown();
        platform::vstgui::ClearPolledMouse();
    }
    // The editor over a layout of the body's elements, with an edit frame.
    void OpenEditing(const std::string& body, int width = 300, int height = 200, const std::string& frameAttributes = "")
    {
        AddFile("editor.xml", "<Editor version='1'><Frame width='" + std::to_string(width) + "' height='" +
                                  std::to_string(height) + "' " + frameAttributes + ">" + body + "</Frame></Editor>");
        noting = new NotingEditor(&plugIn);
        editor = noting;
        editor->setFrameFactory(KEditFrame::factory());
        editor->setLayoutSavePath(skintest::kResources + "saved-");
        EXPECT_TRUE(editor->open(window.handle()));
        frame = dynamic_cast<KEditFrame*>(editor->getFrame());
        ASSERT_NE(frame, nullptr);
    }
    std::string Saved() { return root.ReadFile(skintest::kResources + "saved-editor.xml"); }
    // The view object of that "Name".
    KViewObject* Object(const std::string& name)
    {
        for (const auto& entry : plugIn.views.parameterRegistry())
            if (entry.second->getStringProperty("Name") == name)
                return entry.second;
        return nullptr;
    }
    CView* View(const std::string& name)
    {
        KViewObject* object = Object(name);
        return object ? object->getView() : nullptr;
    }
    // A press at `from` held through the points (one per poll of the
    // pointer), released after the last.
    void Drag(const CPoint& from, const std::vector<CPoint>& path, long buttons = kLButton)
    {
        std::vector<platform::vstgui::PolledMouseState> states{{from, buttons}};
        for (const CPoint& point : path)
            states.push_back({point, buttons});
        platform::vstgui::ScriptPolledMouse(states);
        platform::vstgui::Click(frame, from, buttons);
    }
    CPoint Centre(CView* view)
    {
        const CRect r = frame->getGlobalViewSize(view);
        return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    CPoint PanelPoint(long tag) { return Centre(frame->getEditControl(tag)); }
    // A press on a panel control.
    void Press(long tag, long buttons = kLButton) { platform::vstgui::Click(frame, PanelPoint(tag), buttons); }
    // Types the text into a panel field (a double click opens it).
    void Type(long tag, const std::string& text)
    {
        platform::vstgui::TypeText(text);
        Press(tag, kLButton | kDoubleClick);
    }
    // Chooses the entry (submenu titles first) in a panel menu.
    void Choose(long tag, const std::vector<std::string>& titles)
    {
        platform::vstgui::ChooseMenuItem(titles);
        Press(tag);
    }
    // A switch of the panel set as the user's click would, told to its
    // listener.
    void Switch(long tag, bool on)
    {
        auto* control = dynamic_cast<CControl*>(frame->getEditControl(tag));
        ASSERT_NE(control, nullptr);
        control->setValue(on ? 1.f : 0.f);
        control->getListener()->valueChanged(control);
    }
    std::string FieldText(long tag)
    {
        auto* field = dynamic_cast<CTextLabel*>(frame->getEditControl(tag));
        return field ? field->getText() : "<no field>";
    }
    // Selects a view (or the background) with a press that does not move.
    void Select(const CPoint& at) { Drag(at, {}); }

    KEditFrame* frame = nullptr;
    NotingEditor* noting = nullptr;
    CParameter* cutoff = nullptr;
    CParameter* resonance = nullptr;
    CParameter* shape = nullptr;
    CParameter* panelPart = nullptr;
};

} // namespace edittest
