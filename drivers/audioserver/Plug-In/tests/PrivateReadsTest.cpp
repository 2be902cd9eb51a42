// Private reads of one device from two threads at once: each read takes the
// device's request record under its lock, so every reader gets its own whole
// reply (here the fallbacks of a device without a kernel connection).
#include "drivers/audioserver/Plug-In/testing/RingDevice.h"
#include "drivers/audioserver/Plug-In/tests/DriverFixture.h"
#include "platform/corefoundation/CFNumber.h"

#include <atomic>
#include <thread>

namespace audioserver::test {
namespace {

class PrivateReadsTest : public DriverTest {};

TEST_F(PrivateReadsTest, TwoThreadsEachGetTheirOwnReply)
{
    Load();
    auto* device = new RingDevice();
    JvASPlugInObjectMap::MapObject(device->GetObjectID(), device);
    device->JvASPlugInObject::Activate();
    const AudioObjectID id = device->GetObjectID();

    std::atomic<int> wrong{0};
    auto reader = [&](AudioObjectPropertySelector selector) {
        const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, 0};
        for (int i = 0; i < 200; ++i) {
            CFNumberRef number = nullptr;
            UInt32 size = 0;
            if (calls().GetPropertyData(driver(), id, 0, &address, 0, nullptr, 8, &size, &number) != 0 || !number) {
                ++wrong;
                continue;
            }
            SInt32 value = 0;
            CFNumberGetValue(number, kCFNumberSInt32Type, &value);
            CFRelease(number);
            if (value != -1) // no kernel: the getters' fallback
                ++wrong;
        }
    };
    std::thread first(reader, CoreAudioFourCC("JvU1"));
    std::thread second(reader, CoreAudioFourCC("JvDM"));
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);

    device->JvASPlugInObject::Deactivate();
    JvASPlugInObjectMap::ReleaseObject(device);
    DrainGlobalQueue();
}

} // namespace
} // namespace audioserver::test
