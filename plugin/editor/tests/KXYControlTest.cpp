/*
 * Checks a control that edits two parameters at once, two oscillator shape views built on the same
 * interface, and the wave tables behind one of them. The first tests set values straight on a view
 * in a bare frame, then read computed levels, painted pixels or recorded edits. The table tests
 * compare the resampled waves with the raw sample array and with the display table held as a
 * constant. The last tests open the editor on a small XML layout, so that parameter binding,
 * refresh, dragging and reset run through it.
 */
#include "plugin/editor/KXYControl.h"

#include "plugin/editor/ClassicWaveDisplay.h"
#include "plugin/editor/ClassicWaveSamples.h"
#include "plugin/editor/TalvoCWaves.h"
#include "plugin/editor/tests/ControlTestSupport.h"
#include "plugin/editor/tests/LayoutEditorFixture.h"
#include "plugin/editor/tests/ViewPicture.h"
#include "plugin/model/Parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using edittest::ViewPicture;

const CColor kFill{0, 0, 255, 255};
const CColor kOutline{255, 0, 0, 255};

// Holds a frame and the parameters the views point at. The destructor's body forgets the frame
// before any member is destroyed, so the views go while their parameters, the recorder and the
// editor still exist.
class ShapeFixture : public ::testing::Test {
protected:
    ShapeFixture() { frame = new CFrame(CRect(0, 0, 200, 200), nullptr, &editor); }
    ~ShapeFixture() override { frame->forget(); }
    template <class Shape>
    Shape* Add(CCoord height = 40)
    {
        // The frame takes over the view, so a test uses the returned pointer but doesn't delete
        // it. The check is an EXPECT because a fatal assertion can't be used in a function that
        // returns a value.
        auto* shape = new Shape(CRect(0, 0, 64, height), &recorder, KXYControl::kTag, nullptr);
        shape->setParameterX(&x);
        shape->setParameterY(&y);
        shape->setBackColor(kFill);
        shape->setForeColor(kOutline);
        EXPECT_TRUE(frame->addView(shape));
        return shape;
    }
    // The columns lit on a row of the picture.
    static std::set<CCoord> LitColumns(const ViewPicture& picture, CCoord row)
    {
        // Any alpha above 0 counts as lit, so a faint edge pixel would add its column to the set.
        // The scan covers the 64 columns Add gives each shape.
        std::set<CCoord> columns;
        for (CCoord column = 0; column < 64; ++column)
            if (picture.at(column, row).alpha > 0)
                columns.insert(column);
        return columns;
    }

    platform::test::TempRoot root;
    controltest::ModeEditor editor;
    controltest::Recorder recorder;
    CFrame* frame = nullptr;
    CParameter x, y, wave;
};

class KOscClassicShapeTest : public ShapeFixture {};

TEST_F(KOscClassicShapeTest, TheShapeMorphsFromTheWaveThroughTheSawToThePulse)
{
    auto* shape = Add<KOscClassicShape>();
    // Y is the morph position and X the pulse width. The sawtooth falls as 1 - k / 32, so point 16
    // is 0.5 and point 63 is -0.96875. Width 0 splits the 64 points into 32 high and 32 low; width
    // 1 leaves none low.
    struct Case {
        float shape, width;
        std::vector<std::pair<int, float>> levels; // point, level
    } cases[] = {
        {0.f, 0.5f, {{0, 0.f}, {1, 0.0980171f}, {2, 0.19509f}, {16, 1.f}}},       // wave 0 alone
        {0.5f, 0.5f, {{0, 1.f}, {16, 0.5f}, {32, 0.f}, {63, -0.96875f}}},          // the sawtooth
        {1.f, 0.f, {{0, 1.f}, {31, 1.f}, {32, -1.f}, {63, -1.f}}},                 // a square
        {1.f, 1.f, {{0, 1.f}, {32, 1.f}, {63, 1.f}}},                              // high throughout
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shape << " " << c.width);
        shape->setParameterValue(&y, c.shape);
        shape->setParameterValue(&x, c.width);
        float levels[64];
        shape->computeLevels(levels);
        for (const auto& [point, level] : c.levels)
            EXPECT_NEAR(levels[point], level, 1e-5f) << point;
    }
}

TEST_F(KOscClassicShapeTest, APulseOfWidthZeroFillsTheUpperLeftAndTheLowerRightHalf)
{
    // The view is 40 high, so row 10 lies above the middle and row 30 below it, while columns 10
    // and 50 lie on either side of the step at 32. The fill must reach from the middle line to the
    // level and no further.
    auto* shape = Add<KOscClassicShape>();
    shape->setParameterValue(&y, 1.f);
    struct Case {
        float width;
        std::vector<std::pair<CPoint, bool>> filled;
    } cases[] = {
        {0.f, {{CPoint(10, 10), true}, {CPoint(10, 30), false}, {CPoint(50, 30), true}, {CPoint(50, 10), false}}},
        {1.f, {{CPoint(10, 10), true}, {CPoint(50, 10), true}, {CPoint(50, 30), false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        shape->setParameterValue(&x, c.width);
        ViewPicture picture(*shape, "/pulse" + std::to_string(static_cast<int>(c.width)) + ".png");
        // Comparing the two bools tests both directions: where false is expected, any colour but
        // the fill passes.
        for (const auto& [at, filled] : c.filled)
            EXPECT_EQ(picture.at(at.x, at.y) == kFill, filled) << at.x << ", " << at.y;
    }
}

TEST_F(KOscClassicShapeTest, TheWaveSelectorPicksOneOfSixtyFourWaves)
{
    auto* shape = Add<KOscClassicShape>();
    shape->setWaveParameter(&wave);
    // Value 0.5 must give 32, the upper of the two middle indices 31 and 32. The order of the
    // cases matters, since the copy below is checked against the last one.
    struct Case {
        float value;
        int index;
    } cases[] = {{1.f, 63}, {0.5f, 32}, {0.f, 0}, {-0.5f, 0}, {2.f, 63}}; // outside 0..1 kept in the table
    for (const Case& c : cases) {
        shape->setParameterValue(&wave, c.value);
        EXPECT_EQ(shape->getWaveIndex(), c.index) << c.value;
    }
    // A copy owns its own saw table: both end cleanly.
    auto* copy = static_cast<KOscClassicShape*>(shape->newCopy());
    // The last case left the wave value at 2, which reads as 63, so the copy must have taken over
    // the value as well as the binding.
    EXPECT_EQ(copy->getWaveIndex(), 63);
    // The copy was never added to the frame, so the test has to release it.
    copy->forget();
}

class KOscHypersawShapeTest : public ShapeFixture {};

TEST_F(KOscHypersawShapeTest, DensityCountsTheLinesAndDetuneSpreadsThem)
{
    auto* shape = Add<KOscHypersawShape>();
    // At full density nine lines stand around column 32. Without detune they are 2 columns apart,
    // from 24 to 40. With full detune they run from 3 to 60, 57 / 8 = 7.125 apart, and land on the
    // nearest column: 3 + 4 * 7.125 = 31.5 gives 32.
    struct Case {
        float density, detune;
        std::set<CCoord> columns; // lit half way up
    } cases[] = {
        {0.f, 0.f, {32}}, // one full line; the second voice has no height yet
        {1.f, 0.f, {24, 26, 28, 30, 32, 34, 36, 38, 40}},
        {1.f, 1.f, {3, 10, 17, 24, 32, 39, 46, 53, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.density << " " << c.detune);
        shape->setParameterValue(&y, c.density);
        shape->setParameterValue(&x, c.detune);
        ViewPicture picture(*shape, "/hypersaw.png");
        EXPECT_EQ(LitColumns(picture, 20), c.columns);
    }
    // A count of 2 at density 0 agrees with the single lit line above, as the last voice is
    // counted before it has any height. The growth isn't linear: the first 32 steps add one voice,
    // the next 88 add six.
    EXPECT_EQ(shape->getVoiceCount(0), 2);
    EXPECT_EQ(shape->getVoiceCount(32), 3);
    EXPECT_EQ(shape->getVoiceCount(120), 9);
    EXPECT_FLOAT_EQ(shape->getLastVoiceHeight(16), 0.5f);
    EXPECT_FLOAT_EQ(shape->getLastVoiceHeight(128), 1.f);
}

class KXYControlTest : public ShapeFixture {};

TEST_F(KXYControlTest, DragsAHundredthPerPixelATenthAsFastWithShiftAndResets)
{
    auto* control = new KXYControl(CRect(0, 0, 64, 64), &recorder, KXYControl::kTag);
    EXPECT_TRUE(frame->addView(control));
    CPoint where(10, 50);
    control->onMouseDown(where, kLButton);
    where.x += 10;
    control->onMouseMoved(where, kLButton);
    EXPECT_FLOAT_EQ(control->getValueX(), 0.1f); // no parameter's range: a hundredth per pixel
    // The pointer stays put and only Shift changes. If the whole 10 pixel drag were rescaled, X
    // would drop from 0.1 to 0.01; instead the fine drag starts from the value already reached.
    control->onMouseMoved(where, kLButton | kShift); // no jump
    where.x += 10;
    where.y -= 10;
    // Ten pixels at a thousandth each take X from 0.1 to 0.11. Y rises by 0.01 because moving up,
    // to a smaller y coordinate, increases the value.
    control->onMouseMoved(where, kLButton | kShift);
    EXPECT_FLOAT_EQ(control->getValueX(), 0.11f);
    EXPECT_FLOAT_EQ(control->getValueY(), 0.01f);
    control->onMouseUp(where, 0);
    // Clears the edits of the drag, so the list below holds the reset's alone.
    recorder.events.clear();
    // The reset finishes within the press: both edits are begun before either is ended, and the
    // result asks for no move or release, so the control must not stay pressed.
    EXPECT_EQ(control->onMouseDown(where, kLButton | kControl), kMouseEventHandledDontNeedMovedOrUpEvents);
    EXPECT_FLOAT_EQ(control->getValueX(), 0.5f);
    EXPECT_FLOAT_EQ(control->getValueY(), 0.5f);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"begin", "begin", "end", "end"}));
    EXPECT_FALSE(control->isPressed());
    // Neither parameter enabled: nothing is taken.
    control->setParameterX(&x);
    control->setParameterY(&y);
    control->setParameterEnabled(&x, false);
    control->setParameterEnabled(&y, false);
    EXPECT_EQ(control->onMouseDown(where, kLButton), kMouseEventNotHandled);
}

// -------------------------------------------------------------- CTalvoCWaves

float Sample(int64_t position)
{
    // The array holds 24-bit two's complement numbers as unsigned values. Those above 0x7FFFFF are
    // negative: 0xFFFFFF becomes -1. Dividing by 2^23 brings the result into -1 up to just below
    // 1.
    int64_t raw = kClassicWaveSamples[position];
    if (raw > 0x7FFFFF)
        raw -= 0x1000000;
    return static_cast<float>(raw) / 8388608.f;
}

TEST(CTalvoCWavesTest, TheDirectoryHoldsTheSynthesizersRows)
{
    EXPECT_EQ(kClassicWaveSamples[0], 130);
    EXPECT_EQ(kClassicWaveSamples[1], 21436);
    // After two leading entries comes a pair for each wave, so wave 63 has entries 128 and 129.
    // The directory thus ends right before 130, the first entry's value and the place where the
    // next test finds wave 0's samples.
    struct Row {
        int wave;
        int64_t centre, half;
    } rows[] = {{0, 6208, 2048}, {1, 8800, 512}, {2, 14744, 5383}, {63, 683249, 2696}};
    for (const Row& r : rows) {
        EXPECT_EQ(kClassicWaveSamples[2 + 2 * r.wave], r.centre) << r.wave;
        EXPECT_EQ(kClassicWaveSamples[3 + 2 * r.wave], r.half) << r.wave;
    }
}

TEST(CTalvoCWavesTest, WaveZeroTakesEverySecondSampleAndIndicesAreClamped)
{
    const CTalvoCWaves waves;
    EXPECT_EQ(waves.getPointCount(), 64);
    const float* zero = waves.getWave(0);
    for (int k = 0; k < 64; ++k)
        EXPECT_FLOAT_EQ(zero[k], Sample(130 + 2 * k)) << k;
    // These compare pointers, not contents: an index out of range must give the very row of the
    // nearest wave.
    EXPECT_EQ(waves.getWave(-5), zero);
    EXPECT_EQ(waves.getWave(64), waves.getWave(63));
}

TEST(CTalvoCWavesTest, OtherPointCountsKeepTheGuardBands)
{
    // Eight points on each side repeat the other end of the wave, so a reader may run past either
    // edge without wrapping its index. With 32 points, w[-8] equals w[24] and w[32] equals w[0].
    // The count 100 shows that this doesn't depend on a power of two.
    for (int points : {32, 100}) {
        SCOPED_TRACE(points);
        const CTalvoCWaves waves(points);
        for (int wave : {0, 2, 63}) {
            const float* w = waves.getWave(wave);
            for (int a = 0; a < 8; ++a) {
                EXPECT_EQ(w[-8 + a], w[points - 8 + a]);
                EXPECT_EQ(w[points + a], w[a]);
            }
        }
    }
}

TEST(CTalvoCWavesTest, TheDisplayTableIsTheResampledWaves)
{
    const CTalvoCWaves waves(64);
    // The comparison is exact, so a change to the resampling has to come with a new display table.
    for (int wave = 0; wave < 64; ++wave)
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(kClassicWaveDisplay[wave][k], waves.getWave(wave)[k]) << wave << " " << k;
    // Fixed values catch an error shared by the table and the resampler, which the loop above
    // would miss. The sine is sin(2 * pi * k / 64) and the triangle climbs by 1/16 a point.
    const float sine[] = {0.f, 0.0980171f, 0.1950903f};
    const float triangle[] = {0.f, 0.0625f, 0.125f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(kClassicWaveDisplay[0][k], sine[k], 1e-6f);
        EXPECT_NEAR(kClassicWaveDisplay[1][k], triangle[k], 1e-6f);
    }
}

class KOscShapeEditorTest : public edittest::LayoutEditor {};

TEST_F(KOscShapeEditorTest, TheShapesBindTheirOscillatorsParameters)
{
    for (const char* name : {"Pulsewidth", "Shape", "Wave", "DetuneSpread", "Density"})
        plugIn.model.Add(std::string("Osc 1/") + name, 127);
    // Set before the editor opens, so the 1 read below (127 / 127) can only come from the refresh
    // on opening.
    plugIn.model.getParameter("Osc 1/Density")->setValue(0, 127, false);
    // Each element names just one parameter; the view has to find the others beside it under "Osc
    // 1/".
    Open("<OscClassicShape Parameter='Osc 1/Pulsewidth'><Size left='0' top='0' width='64' height='40'/>"
         "</OscClassicShape><OscHypersawShape Parameter='Osc 1/Density'>"
         "<Size left='100' top='0' width='64' height='40'/></OscHypersawShape>");
    auto* classic = Bound<KOscClassicShape>(nullptr);
    ASSERT_NE(classic, nullptr);
    EXPECT_EQ(classic->getParameterX(), plugIn.model.getParameter("Osc 1/Pulsewidth"));
    EXPECT_EQ(classic->getParameterY(), plugIn.model.getParameter("Osc 1/Shape"));
    EXPECT_EQ(classic->getWaveParameter(), plugIn.model.getParameter("Osc 1/Wave"));
    // Both shapes are bound to several parameters, and Bound(nullptr) returns only the first such
    // view, so this one is looked up by a point inside its rectangle.
    auto* hypersaw = dynamic_cast<KOscHypersawShape*>(editor->getFrame()->getDeepViewAt(CPoint(120, 20)));
    ASSERT_NE(hypersaw, nullptr);
    EXPECT_EQ(hypersaw->getParameterX(), plugIn.model.getParameter("Osc 1/DetuneSpread"));
    EXPECT_FLOAT_EQ(hypersaw->getValueY(), 1.f); // refreshed from the parameter
    platform::vstgui::Drag(editor->getFrame(), CPoint(20, 20), CPoint(20, 10));
    EXPECT_GT(plugIn.model.getParameter("Osc 1/Shape")->getValue(0), 0);
}

// The hypersaw display steps one value of the larger of its two ranges and
// resets to its parameters' defaults, whichever of them its path names.
TEST_F(KOscShapeEditorTest, TheHypersawStepsAndResetsByItsParameters)
{
    // The ranges and defaults all differ, and the values set are not the defaults, so a mix-up of
    // the two parameters or a reset that does nothing would show. The layout names the parameter
    // with the smaller range, yet the wheel step must be 1 / 200.
    CParameter* spread = plugIn.model.Add("Osc 1/DetuneSpread", 200, 50);
    CParameter* density = plugIn.model.Add("Osc 1/Density", 50, 10);
    spread->setValue(0, 150, false);
    density->setValue(0, 40, false);
    Open("<OscHypersawShape Parameter='Osc 1/Density'><Size left='0' top='0' width='64' height='40'/>"
         "</OscHypersawShape>");
    auto* hypersaw = dynamic_cast<KOscHypersawShape*>(editor->getFrame()->getDeepViewAt(CPoint(20, 20)));
    ASSERT_NE(hypersaw, nullptr);
    EXPECT_FLOAT_EQ(hypersaw->getWheelInc(), 1.f / 200);
    EXPECT_FLOAT_EQ(hypersaw->getValueX(), 150.f / 200);
    CPoint where(20, 20);
    hypersaw->onMouseDown(where, kLButton | kControl);
    // The defaults as fractions of their ranges: 50 / 200 = 0.25 and 10 / 50 = 0.2.
    EXPECT_FLOAT_EQ(hypersaw->getValueX(), 0.25f);
    EXPECT_FLOAT_EQ(hypersaw->getValueY(), 0.2f);
    EXPECT_EQ(spread->getValue(0), 50);
    EXPECT_EQ(density->getValue(0), 10);
}

} // namespace
