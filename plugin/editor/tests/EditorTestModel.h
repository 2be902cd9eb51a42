#pragma once
// Test support for view objects and the view manager: a small remote model
// of real parameters and conditions, controls that answer the kit class
// names of the editor's controls, an editor holding the skin, and the
// creation rows that make those controls (installed for one test).
#include "plugin/editor/KBitmapManager.h"
#include "plugin/editor/KControlEx.h"
#include "plugin/editor/KEditorServices.h"
#include "plugin/editor/KRemoteModel.h"
#include "plugin/editor/KViewTypeRows.h"
#include "plugin/model/Condition.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ValueList.h"
#include "platform/vstgui/CControl.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/VSTGUIEditorInterface.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace edittest {

class TestModel : public KRemoteModel {
public:
    // A per-part parameter of 0..maximum.
    CParameter* Add(const std::string& path, int maximum = 127, int defaultValue = 0)
    {
        auto parameter = std::make_unique<CParameter>();
        parameter->init(path, 0, maximum, defaultValue, true, -1);
        CParameter* raw = parameter.get();
        mParameters[path] = std::move(parameter);
        return raw;
    }
    // A one-entry text parameter, as the display parameters are.
    CParameter* AddDisplay(const std::string& path)
    {
        auto list = std::make_unique<CValueList>();
        list->addEntry(0, " ", 0, nullptr);
        CParameter* parameter = Add(path, 0);
        parameter->setValueList(list.get());
        mLists.push_back(std::move(list));
        return parameter;
    }
    // A per-part parameter of 0..texts - 1 whose values show the texts.
    CParameter* AddTexts(const std::string& path, const std::vector<std::string>& texts)
    {
        CParameter* parameter = Add(path, static_cast<int>(texts.size()) - 1);
        parameter->setValueList(MakeList(texts));
        return parameter;
    }
    // A value list of the texts, values 0.., kept as long as the model.
    CValueList* MakeList(const std::vector<std::string>& texts)
    {
        auto list = std::make_unique<CValueList>();
        for (size_t i = 0; i < texts.size(); ++i)
            list->addEntry(static_cast<int>(i), texts[i], static_cast<int>(i), nullptr);
        mLists.push_back(std::move(list));
        return mLists.back().get();
    }
    // A parameter the test owns, found by path.
    void Register(const std::string& path, CParameter* parameter) { mForeign[path] = parameter; }
    // True while the parameter's value for the part equals `value`.
    CCondition* AddCondition(const std::string& name, CParameter* tested, int value)
    {
        auto condition = std::make_unique<CCondition>();
        condition->init(name, false, true);
        condition->addTest(tested, CConditionInstance::kEqual, value, 0);
        CCondition* raw = condition.get();
        mConditions[name] = std::move(condition);
        return raw;
    }
    CParameter* getParameter(const std::string& path) override
    {
        if (auto foreign = mForeign.find(path); foreign != mForeign.end())
            return foreign->second;
        auto it = mParameters.find(path);
        return it == mParameters.end() ? nullptr : it->second.get();
    }
    // The paths of the parameters the model owns (not the registered ones).
    std::vector<std::string> getParameterPaths() const override { return keysOf(mParameters); }
    std::vector<std::string> getConditionNames() const override { return keysOf(mConditions); }
    CCondition* getCondition(const std::string& name) override
    {
        auto it = mConditions.find(name);
        return it == mConditions.end() ? nullptr : it->second.get();
    }
    CModelGate* getModelGate() override { return gate; }
    // The model's gate, when a test gives one (none by default).
    CModelGate* gate = nullptr;

private:
    std::vector<std::unique_ptr<CValueList>> mLists; // outlive the parameters using them
    std::map<std::string, std::unique_ptr<CParameter>> mParameters;
    std::map<std::string, CParameter*> mForeign;
    std::map<std::string, std::unique_ptr<CCondition>> mConditions;
};

// A control answering a kit class name (e.g. "KKnob"); it says when it ends.
class TestControl : public CControl, public KControlEx {
public:
    TestControl(const KViewBuild& build, const char* className, int* ended)
        : CControl(build.rect, build.listener, build.tag, build.bitmap), mClassName(className), mEnded(ended),
          frames(build.frames), frameHeight(build.frameHeight)
    {
    }
    ~TestControl() override
    {
        if (mEnded)
            ++*mEnded;
    }
    bool isTypeOf(const char* type) const override
    {
        return (type && std::strcmp(type, mClassName) == 0) || CControl::isTypeOf(type);
    }
    // Takes presses, as the editor's controls do, and fills itself.
    CMouseEventResult onMouseDown(CPoint&, const long&) override { return kMouseEventHandled; }
    CMouseEventResult onMouseUp(CPoint&, const long&) override { return kMouseEventHandled; }
    CMouseEventResult onMouseMoved(CPoint&, const long&) override { return kMouseEventHandled; }
    const char* mClassName;
    int* mEnded;
    int frames;
    CCoord frameHeight;
};

class TestContainer : public CViewContainer, public KControlEx {
public:
    TestContainer(const KViewBuild& build, int* ended)
        : CViewContainer(build.rect, build.frame, build.bitmap), mEnded(ended)
    {
    }
    ~TestContainer() override
    {
        if (mEnded)
            ++*mEnded;
    }
    bool isTypeOf(const char* type) const override
    {
        return (type && std::strcmp(type, "KContainer") == 0) || CViewContainer::isTypeOf(type);
    }
    int* mEnded;
};

class TestEditor : public VSTGUIEditorInterface, public KEditorServices {
public:
    KBitmapManager* getBitmapManager() override { return &skin; }
    KRemoteModel* getRemoteModel() override { return model; }
    CControlListener* getControlListener() override { return nullptr; }
    long getPanelPart() const override { return panelPart; }
    CParameterInstance* getParameterInstance(CView*) override { return nullptr; }
    KBitmapManager skin;
    long panelPart = 0;
    KRemoteModel* model = nullptr;
};

// Installs creation rows for "Container" (0), "Knob" (1) and "Button" (10)
// making test controls, and restores the shared rows afterwards.
class TestRows {
public:
    TestRows() : mSaved(KViewTypeRows::shared())
    {
        KViewTypeRows& rows = KViewTypeRows::shared();
        rows.setCreate(0, [this](const KViewBuild& b) { return new TestContainer(b, &ended); });
        rows.setCreate(1, [this](const KViewBuild& b) { return remember(new TestControl(b, "KKnob", &ended)); });
        rows.setCreate(10, [this](const KViewBuild& b) { return remember(new TestControl(b, "KButton", &ended)); });
    }
    ~TestRows() { KViewTypeRows::shared() = mSaved; }
    TestRows(const TestRows&) = delete;
    TestRows& operator=(const TestRows&) = delete;

    int ended = 0;                       // controls that ended
    std::vector<TestControl*> made;      // controls made, in order

private:
    CView* remember(TestControl* control)
    {
        made.push_back(control);
        return control;
    }
    KViewTypeRows mSaved;
};

} // namespace edittest
