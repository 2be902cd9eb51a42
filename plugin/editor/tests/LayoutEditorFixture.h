#pragma once
// Test support: the real editor over a layout of the test's controls, open
// in a window of the kit, with parameter doubles that outlive it.
#include "plugin/editor/CVSTEditor.h"
#include "plugin/editor/tests/EditorTestPlugIn.h"
#include "plugin/editor/tests/SkinTestBundle.h"
#include "platform/vstgui/CImageParent.h"
#include "platform/vstgui/ScriptedInput.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

namespace edittest {

class LayoutEditor : public skintest::SkinBundle {
protected:
    void SetUp() override
    {
        skintest::SkinBundle::SetUp();
        platform::vstgui::ClearMenuChoices();
    }
    void TearDown() override
    {
        delete editor;
        editor = nullptr;
        platform::vstgui::ClearMenuChoices();
    }
    // A 300 x 200 frame holding the body's elements.
    void Open(const std::string& body)
    {
        AddFile("editor.xml", "<Editor version='1'><Frame width='300' height='200'>" + body + "</Frame></Editor>");
        editor = new CVSTEditor(&plugIn);
        EXPECT_TRUE(editor->open(window.handle()));
    }
    void Close()
    {
        delete editor;
        editor = nullptr;
        plugIn.views.clear();
    }
    // The view bound to the parameter (null: the first control bound to
    // several), as a T.
    template <class T>
    T* Bound(CParameter* parameter)
    {
        auto range = plugIn.views.findByParameter(parameter);
        return range.first == range.second ? nullptr : dynamic_cast<T*>(range.first->second->getView());
    }
    void Draw()
    {
        editor->getFrame()->setDirty(true);
        editor->getFrame()->idle();
    }
    // A parameter double that outlives the editor.
    template <class Double, class... Args>
    Double& Make(Args&&... args)
    {
        auto made = std::make_unique<Double>(plugIn.model, std::forward<Args>(args)...);
        Double& kept = *made;
        doubles.push_back(std::move(made));
        return kept;
    }

    TestPlugIn plugIn;
    std::vector<std::unique_ptr<CParameter>> doubles; // end before the model's value lists
    CImageParent window;
    CVSTEditor* editor = nullptr;
};

} // namespace edittest
