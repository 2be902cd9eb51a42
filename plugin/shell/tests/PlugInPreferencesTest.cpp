/*
 * Follows the plug-in's preferences through whole lives: register the defaults, force the start
 * values, prepare for the end, then delete the object, which writes the file. The tests place a
 * file before a life and read it after, because some values are replaced at the start and others
 * put back at the end.
 */
#include "plugin/shell/PlugInPreferences.h"

#include "drivers/common/DriverIdentifiers.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/editor/KPreferenceObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class PlugInPreferences : public ::testing::Test {
protected:
    static std::string PrefsFile()
    {
        return std::string("/Users/tester/Library/Preferences/") + kTalvoPlugInPreferenceDomain + ".plist";
    }
    static std::string Plist(const std::string& entries)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
               "</dict></plist>\n";
    }

    // One plug-in life: start, then end with the delay last reported.
    PlugInStartPreferences Life(int64_t lastDelay)
    {
        auto preferences = std::make_unique<KPreferenceObject>(kTalvoPlugInPreferenceDomain);
        registerPlugInPreferences(*preferences);
        PlugInStartPreferences start = forcePlugInStartValues(*preferences);
        preparePlugInPreferencesForEnd(*preferences, start.disableD2D, lastDelay);
        return start;  // the object's deletion writes everything back
    }

    // Shared by all lives of one test, so what one life writes is what the next one reads.
    platform::test::TempRoot root;
};

TEST_F(PlugInPreferences, ForcedAtStartAndWrittenBackAtTheEnd)
{
    ASSERT_TRUE(root.WriteFile(PrefsFile(), Plist("<key>Latency</key><integer>1000</integer>"
                                                  "<key>SyncToHost</key><false/>"
                                                  "<key>UseSampleRateConverter</key><false/>"
                                                  "<key>LuxuryLatencyOffset</key><integer>9000</integer>")));
    PlugInStartPreferences first = Life(5120);
    // The stored 1000 has no effect on the delay, while the stored SyncToHost of false does count
    // for this one life before true is written back.
    EXPECT_EQ(first.initialDelay, 3072) << "a stored Latency is replaced at every start";
    EXPECT_FALSE(first.syncToHost) << "one life without MIDI clock";
    EXPECT_FALSE(first.logMIDIData);

    KPreferenceObject stored(kTalvoPlugInPreferenceDomain);
    registerPlugInPreferences(stored);
    EXPECT_TRUE(stored.getBoolProperty("SyncToHost")) << "stored as true again after that life";
    EXPECT_TRUE(stored.getBoolProperty("UseSampleRateConverter"));
    EXPECT_EQ(stored.getLongProperty("LuxuryLatencyOffset"), 3072);
    EXPECT_EQ(stored.getLongProperty("Latency"), 5120) << "the last delay reported";

    PlugInStartPreferences second = Life(3072);
    EXPECT_TRUE(second.syncToHost);
    // The file now holds 5120 from the first life, yet this life begins with 3072 again.
    EXPECT_EQ(second.initialDelay, 3072);
}

TEST_F(PlugInPreferences, DisableD2DIsStoredOnlyWhenTrue)
{
    Life(3072);
    EXPECT_EQ(root.ReadFile(PrefsFile()).find("DisableD2D"), std::string::npos);
    // Finding another key shows that the file was written, so the missing DisableD2D is a real
    // omission.
    EXPECT_NE(root.ReadFile(PrefsFile()).find("<key>ShowWelcome</key>"), std::string::npos);

    ASSERT_TRUE(root.WriteFile(PrefsFile(), Plist("<key>DisableD2D</key><true/>")));
    EXPECT_TRUE(Life(3072).disableD2D);
    const std::string stored = root.ReadFile(PrefsFile());
    const size_t key = stored.find("<key>DisableD2D</key>");
    ASSERT_NE(key, std::string::npos) << stored;
    // The whole key element is 5 + 16 = 21 characters long, so the search starts right behind it
    // and skips any white space up to the value's own tag, which is compared over its 7
    // characters.
    EXPECT_EQ(stored.compare(stored.find('<', key + 5 + 16), 7, "<true/>"), 0) << stored;
}

TEST_F(PlugInPreferences, DefaultsOfAFreshDomain)
{
    KPreferenceObject preferences(kTalvoPlugInPreferenceDomain);
    registerPlugInPreferences(preferences);
    // The registered default is 4000; the 3072 of the other tests comes from
    // forcePlugInStartValues, which is not called here.
    EXPECT_EQ(preferences.getLongProperty("Latency"), 4000);
    EXPECT_EQ(preferences.getStringProperty("BrowserBank1Path"), "Talvo ZN/RAM A");
    EXPECT_FALSE(preferences.getBoolProperty("ShowChanges"));
    EXPECT_TRUE(preferences.getBoolProperty("CheckBufferTiming"));
    EXPECT_EQ(preferences.getStringProperty("Version"), "");
}

} // namespace
