/*
 * Checks a slider drawn over a level meter, which listens to two parameters at once: one moves the
 * handle, the other picks the meter's film strip frame. Tests send changes through
 * setParameterValue and read back single pixels, so both the stored state and the drawing are
 * covered. Mouse calls go straight to the slider, and what it reports is collected by the
 * fixture's recorder.
 */
#include "plugin/editor/KVUSlider.h"
#include "plugin/editor/tests/ControlTestSupport.h"
#include "plugin/model/Parameter.h"

namespace {

using controltest::ControlFixture;
using controltest::FrameColour;

const CColor kHandle{255, 255, 255, 255};

class KVUSliderTest : public ControlFixture {
public:
    KVUSliderTest()
    {
        value.init("Mixer/Volume", 0, 127, 0, true, -1);
        level.init("TalvoControl/MIDI Indicator", 0, 127, 0, true, -1);
    }
    // A 100 x 10 slider over a 16-frame meter, with a 10 x 10 handle.
    KVUSlider* Make(bool withHandle = true)
    {
        auto* slider = new KVUSlider(CRect(0, 0, 100, 10), &recorder, 0, 16, 10, nullptr);
        // Frames have distinct colours, so a single pixel tells which meter frame was drawn.
        slider->setRoleBitmap(kRoleNormalBack, Strip(16, 100, 10));
        if (withHandle)
            slider->setRoleBitmap(kRoleNormalHandle, Solid(kHandle));
        slider->setValueParameter(&value);
        slider->setLevelParameter(&level);
        EXPECT_TRUE(frame->addView(slider));
        return slider;
    }
    CParameter value;
    CParameter level;
};

TEST_F(KVUSliderTest, LevelPicksTheMeterFrameAndNeverMovesTheHandle)
{
    KVUSlider* slider = Make();
    slider->setParameterValue(&value, 0.5f);
    // A full level selects 15, the last of the 16 frames counted from 0. At value 0.5 the handle
    // covers x from 45 to 55, so x = 5 shows the meter and x = 50 the handle.
    slider->setParameterValue(&level, 1.f);
    EXPECT_EQ(slider->meterFrame(), 15);
    EXPECT_EQ(At(5, 5), FrameColour(15));    // the meter left of the handle
    EXPECT_EQ(At(50, 5), kHandle);            // the handle at 0.5 of its travel of 90
    EXPECT_EQ(slider->getValue(), 0.5f);
    slider->setParameterValue(&level, 0.25f); // MIDI activity: only the meter changes
    EXPECT_EQ(At(5, 5), FrameColour(4));
    EXPECT_EQ(At(50, 5), kHandle);
    EXPECT_EQ(slider->getValue(), 0.5f);
    CParameter other;
    slider->setParameterValue(&other, 0.9f); // not one of its parameters
    EXPECT_EQ(slider->getValue(), 0.5f);
}

TEST_F(KVUSliderTest, WithoutAHandleOnlyTheMeterIsDrawn)
{
    KVUSlider* slider = Make(false);
    slider->setParameterValue(&value, 0.5f);
    slider->setParameterValue(&level, 0.f);
    // The value of 0.5 would put a handle at x = 50, yet the meter shows there as well.
    for (CCoord x : {5, 50, 95})
        EXPECT_EQ(At(x, 5), FrameColour(0)) << x;
}

TEST_F(KVUSliderTest, AltDragReportsTheStepForEveryPart)
{
    KVUSlider* slider = Make();
    slider->setParameterValue(&value, 0.2f);
    CPoint where(20, 5);
    slider->onMouseDown(where, kLButton | kAlt);
    EXPECT_TRUE(slider->isAllParts());
    EXPECT_EQ(slider->getCurrentParameter(), &value);
    where = CPoint(30, 5); // a tenth of the width
    slider->onMouseMoved(where, kLButton | kAlt);
    // The step is measured against the full width, 10 / 100 = 0.1, and not against the handle's
    // travel of 90, which would give 0.111. It has to be read before the button is released, as
    // that sets it back to 0.
    EXPECT_NEAR(slider->getAllPartsDelta(), 0.1f, 1e-6f);
    EXPECT_NEAR(slider->getValue(), 0.3f, 1e-6f);
    ASSERT_EQ(recorder.values.size(), 1u);
    slider->onMouseUp(where, kLButton | kAlt);
    EXPECT_FALSE(slider->isAllParts());
    EXPECT_EQ(slider->getAllPartsDelta(), 0.f);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"begin", "end"}));
}

TEST_F(KVUSliderTest, DisabledValueParameterFadesTheMeter)
{
    KVUSlider* slider = Make(false);
    slider->setParameterEnabled(&level, false); // not its value parameter
    EXPECT_TRUE(slider->getMouseEnabled());
    slider->setParameterEnabled(&value, false);
    EXPECT_FALSE(slider->getMouseEnabled());
    const CColor faded = At(5, 5);
    // The faded green is 95/255 of the original, with a tolerance of 1 for rounding.
    EXPECT_NEAR(faded.green, FrameColour(0).green * 95 / 255, 1);
}

} // namespace
