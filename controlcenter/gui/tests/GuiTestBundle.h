#pragma once
// Test support: an application bundle below a temporary root, made the
// code's bundle, with an engine loaded from text and pictures drawn by the
// tests into its resources.
#include "controlcenter/engine/Core.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vstgui/CControl.h"
#include "platform/vstgui/testing/TestPictures.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace guitest {

using platform::vstgui::test::Picture;

// A control listener that counts the value changes it hears.
struct CountingListener : CControlListener {
    void valueChanged(CControl*) override { ++calls; }
    int calls = 0;
};

// The two states of the tests' button strip.
inline constexpr CColor kOff{10, 10, 10, 255};
inline constexpr CColor kOn{200, 200, 200, 255};

inline const std::string kBundle = "/Applications/Talvo Control Center.app";
inline const std::string kResources = kBundle + "/Contents/Resources/";

// Parameters of every kind the views bind to.
inline const char kEngine[] = R"(<pe><domain name="CC">
  <list name="Names" i="3" v="3"><e i="0" s="Ab"/><e i="1" s="Bank A/Ba"/><e i="2" s="A B"/></list>
  <list name="Patches" i="4" v="4"><e i="0" s="Bank A/Patch 1"/><e i="1" s="Bank A/Patch 2"/>
    <e i="2" s="Bank B/Patch 1"/><e i="3" s="/Lead"/></list>
  <list name="Flat" i="8" v="8"><e i="5" s="Five"/><e i="6" s="Six"/><e i="7" s="Seven"/><e i="8" s="A/B/C"/></list>
  <set name="S">
    <p name="Patch" max="4" l="Patches"/>
    <p name="Flat" min="5" max="8" l="Flat"/>
    <p name="Switch" max="1"/>
    <p name="Level" max="4"/>
    <p name="Mode" max="2"/>
    <p name="Progress" max="100"/>
    <p name="Name" max="2" l="Names"/>
    <p name="Pair" max="1" m="2"/>
  </set>
  <expression name="Shown"><t p="CC/S/Switch"/></expression>
  <expression name="PairShown" m="2"><t p="CC/S/Pair"/></expression>
  <expression name="LevelShown"><t p="CC/S/Level"/></expression>
</domain></pe>)";

// A font picture: 96 bands of lineHeight rows, band k with its marker after
// widths[k] columns (no marker when widths has no entry for k) and its
// glyph filled in colour k+1 (red channel) over the glyph's columns.
inline Picture FontPicture(int lineHeight, const std::map<int, int>& widths, int width = 16, int bands = 96)
{
    Picture picture(width, lineHeight * bands);
    for (const auto& [k, w] : widths) {
        picture.Set(w + 1, k * lineHeight, kGreenCColor);
        picture.Fill(CRect(0, k * lineHeight + 1, w, (k + 1) * lineHeight),
                     CColor{static_cast<uint8_t>(k + 1), 0, 255, 255});
    }
    return picture;
}

// The glyph band of a character.
inline int Band(char c)
{
    return c - 32;
}

// Every glyph k wide, for texts of any character.
inline std::map<int, int> AllGlyphs(int width = 4)
{
    std::map<int, int> widths;
    for (int k = 0; k < 96; ++k)
        widths[k] = width;
    return widths;
}

// Widths for the characters the tests draw.
inline std::map<int, int> TestWidths()
{
    return {{Band(' '), 3}, {Band('!'), 4}, {Band('A'), 5}, {Band('B'), 6}, {Band('a'), 4}, {Band('b'), 4},
            {Band('n'), 4}, {Band('k'), 4}, {Band('/'), 2}};
}

class Bundle : public ::testing::Test {
protected:
    platform::test::TempRoot root;
    bool made = root.WriteFile(kResources + "Info.txt", "");
    Morvex::IO::test::ScopedThisBundle bundle{kBundle};
    Morvex::LogicEngine::Core engine;

    void SetUp() override
    {
        ASSERT_TRUE(made);
        engine.Init(65536);
        ASSERT_TRUE(engine.LoadFromText(kEngine, std::strlen(kEngine)));
    }
    // Saves a picture as "<Resources>/<file>", found as "PNG/<file>".
    void AddPicture(const std::string& file, const Picture& picture)
    {
        ASSERT_TRUE(picture.Save(kResources + file));
    }
    Morvex::LogicEngine::Parameter* P(const char* name)
    {
        return engine.GetParameter((std::string("CC/S/") + name).c_str());
    }
};

} // namespace guitest
