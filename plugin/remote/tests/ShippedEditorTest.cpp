// The plug-in editor with the shipped layout over a remote device of the
// shipped definitions: what the layout's controls take from the
// definitions when the editor opens.
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "plugin/editor/CVSTEditor.h"
#include "plugin/editor/KButton.h"
#include "plugin/editor/KViewManager.h"
#include "plugin/editor/KXYControl.h"
#include "plugin/model/Parameter.h"
#include "plugin/remote/testing/RemoteEditorPlugIn.h"
#include "platform/vstgui/CImageParent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The test program's process-wide lock of its device objects.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

class ShippedEditor : public RemoteDeviceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(remotetest::InstallEditorResources(std::string(kBundle) + "/Contents/Resources"));
        mDevice = make(0);
        mDevice->init();
        mPlugIn = std::make_unique<remotetest::RemoteEditorPlugIn>(*mDevice);
    }
    void TearDown() override
    {
        if (mEditor)
            mEditor->close();
        delete mEditor;
    }
    void Open()
    {
        mEditor = new CVSTEditor(mPlugIn.get());
        ASSERT_TRUE(mEditor->open(mWindow.handle()));
    }
    // The control of that kind and "Name" (a caption may share the name).
    template <class Control>
    Control* Shown(const std::string& name)
    {
        for (const auto& entry : mPlugIn->views.parameterRegistry())
            if (auto* control = dynamic_cast<Control*>(entry.second->getView()))
                if (entry.second->getStringProperty("Name") == name)
                    return control;
        return nullptr;
    }
    int Part() const { return static_cast<int>(mEditor->getPanelPart()); }

    std::unique_ptr<CRemoteDevice> mDevice;
    std::unique_ptr<remotetest::RemoteEditorPlugIn> mPlugIn;
    CImageParent mWindow;
    CVSTEditor* mEditor = nullptr;
};

// The "Manual" button shows the texts of its parameter's list: its name
// while off, the address it opens at its maximum.
TEST_F(ShippedEditor, TheManualButtonShowsItsParametersTexts)
{
    Open();
    auto* manual = Shown<KURLButton>("Manual");
    ASSERT_NE(manual, nullptr);
    CParameter* address = mDevice->getParameter("TalvoControl/Manual URL");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(manual->getOffText(), "Manual");
    EXPECT_EQ(manual->getOnText(), address->getDisplayTextForValue(0, 1));
    EXPECT_EQ(manual->getOnText().rfind("https://", 0), 0u) << manual->getOnText();
}

// A reset click on the hypersaw display puts both of its parameters back to
// their defaults from the definitions.
TEST_F(ShippedEditor, TheHypersawDisplayResetsToItsParametersDefaults)
{
    CParameter* spread = mDevice->getParameter("Osc 2/DetuneSpread");
    CParameter* density = mDevice->getParameter("Osc 2/Density");
    ASSERT_TRUE(spread && density);
    Open();
    const int part = Part();
    spread->setValue(part, 100, false);
    density->setValue(part, 30, false);
    mEditor->updatePanelPart();
    auto* display = Shown<KOscHypersawShape>("Osc 2 Hypersaw Display");
    ASSERT_NE(display, nullptr);
    ASSERT_FLOAT_EQ(display->getValueX(), 100.f / 127);

    const CRect size = display->getViewSize();
    CPoint where((size.left + size.right) / 2, (size.top + size.bottom) / 2);
    EXPECT_EQ(display->onMouseDown(where, kLButton | kControl), kMouseEventHandledDontNeedMovedOrUpEvents);
    EXPECT_EQ(spread->getValue(part), spread->getDefault(part));
    EXPECT_EQ(density->getValue(part), density->getDefault(part));
    EXPECT_FLOAT_EQ(display->getWheelInc(), 1.f / 127);
}

} // namespace
