// The per-device "FLSH" preference written from the device object's ROM
// bitfield block.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/tests/BootedApp.h"
#include "drivers/common/DriverIdentifiers.h"
#include "platform/corefoundation/CFPreferences.h"
#include "platform/corefoundation/CFString.h"
#include "plugin/devicelink/TalvoDeviceObject.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace apptest;

// Checks what WriteDevicePreferences leaves in the preferences for the selected serial. The tests
// put a ROM block on the booted app's device object, or do without one, select a serial with
// Choose and then call the write. Stored reads the result back straight from CFPreferences, so it
// does not depend on the app's own reading code.
class DevicePreferences : public BootedApp {
protected:
    void Choose(const char* serial)
    {
        TalvoDeviceInstanceInfo record;
        record.mSerialNumber = serial;
        app.SetSelectedTalvo(record);
    }
    // The stored value, "" when none.
    std::string Stored(const std::string& serial)
    {
        // Each serial has a domain of its own: the bundle ID, a dot, then the serial. An empty
        // serial therefore gives a name ending in the dot.
        const std::string domain = std::string(kTalvoControlCenterBundleID) + "." + serial;
        CFStringRef domainString = CFStringCreateWithCString(nullptr, domain.c_str(), kCFStringEncodingUTF8);
        CFStringRef key = CFStringCreateWithCString(nullptr, "FLSH", kCFStringEncodingUTF8);
        CFPropertyListRef value = CFPreferencesCopyAppValue(key, domainString);
        std::string text;
        // A value of any other type also comes back as "".
        if (value && CFGetTypeID(value) == CFStringGetTypeID()) {
            char buffer[64] = {};
            EXPECT_TRUE(CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer, kCFStringEncodingMacRoman));
            text = buffer;
        }
        // The Copy call hands over a reference to release, but CFRelease must not be given null.
        if (value)
            CFRelease(value);
        CFRelease(key);
        CFRelease(domainString);
        return text;
    }
};

TEST_F(DevicePreferences, TheBlocksSignatureAndStampAreStoredUnderTheSerial)
{
    uint8_t block[32] = {'F', 'L', 'S', 'H'};
    // Fills bytes 4 to 16 and leaves byte 17 zero, so the expected text has 4 + 13 = 17
    // characters.
    std::memcpy(block + 4, "07-03-14-05-x", 13);
    block[18] = 0xFF; // user bits: not part of the stored text
    app.GetDevice().GetTalvoDeviceObject()->writeROMBitfield(block, false);
    Choose("DR12345678A");
    app.WriteDevicePreferences();
    EXPECT_EQ(Stored("DR12345678A"), "FLSH07-03-14-05-x");
}

TEST_F(DevicePreferences, NothingIsStoredWithoutABlockOrForAHostileSerial)
{
    // Without a block the device object holds zeros.
    Choose("DR1");
    app.WriteDevicePreferences();
    EXPECT_EQ(Stored("DR1"), "");
    EXPECT_NE(log.Text().find("ROM bitfield is NULL"), std::string::npos);

    uint8_t block[32] = {'F', 'L', 'S', 'H'};
    app.GetDevice().GetTalvoDeviceObject()->writeROMBitfield(block, false);
    // The signature is in place by now, so what stops these writes is the serial.
    for (const char* serial : {"../../evil", "DR 1", "DR1/x", ""}) {
        Choose(serial);
        app.WriteDevicePreferences();
        EXPECT_EQ(Stored(serial), "") << serial;
    }
    EXPECT_NE(log.Text().find("not letters and digits"), std::string::npos);
}

} // namespace
