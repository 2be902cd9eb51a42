// The server driver's IOKit wrapper on the full-stack rig, against the real
// kernel driver on the simulated synthesizer: its audio-server user client
// opens, answers requests, maps the state block and both rings at the sizes
// the wrapper expects, and calls nothing once the synthesizer is pulled.
// What the driver cannot be made to do (refused requests on demand, locked
// registry entries) stays with the toy service (IOKitObjectTest.cpp).
#include "drivers/audioserver/IOKit/JvASPlugInIOKit.h"
#include "drivers/common/SharedRecords.h"
#include "sim/rig/FullStackRig.h"

#include "platform/iokit/user/IOKitLib.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(IOKitObjectOnTheDriver, OpensCallsMapsAndIsRefusedOnceTheDeviceLeft)
{
    sim::rig::FullStackRig rig;
    io_service_t service = sim::rig::CopyFirstDriverService();
    ASSERT_NE(service, 0u);
    JvASPlugInIOKitObject object(service); // takes the reference over
    ASSERT_TRUE(object.ConformsTo(kDriverServiceClass));
    ASSERT_NO_THROW(object.OpenConnection(UCT_AUDIOSERVER));
    ASSERT_TRUE(object.IsConnectionOpen());

    OSXDispatch record{};
    ASSERT_TRUE(object.CallDriver(Req_getDriverClientID, record));
    uint64_t id = 0;
    std::memcpy(&id, record.body.bytes, sizeof id);
    EXPECT_NE(id, 0u);
    record = {};
    ASSERT_TRUE(object.CallDriver(Req_GetStreamingState, record));
    EXPECT_EQ(record.body.words[0], 0u);

    // The state block and the two rings, each of the size the wrapper keeps.
    struct Case {
        uint32_t type;
        UInt32 size;
    };
    for (const Case& c : {Case{SMT_DRIVER, sizeof(DriverSM)}, Case{SMT_AS_AUDIO_IN, sizeof(AudioSM)},
                          Case{SMT_AS_AUDIO_OUT, sizeof(AudioSM)}}) {
        UInt32 size = c.size;
        void* block = object.MapMemory(c.type, 0, size);
        EXPECT_NE(block, nullptr) << "type " << c.type;
        object.ReleaseMemory(block, c.type);
    }
    const DriverSM* sm = nullptr;
    {
        UInt32 size = sizeof(DriverSM);
        sm = static_cast<const DriverSM*>(object.MapMemory(SMT_DRIVER, 0, size));
        ASSERT_NE(sm, nullptr);
        EXPECT_STREQ(sm->mProductName, "Talvo ZN");
        object.ReleaseMemory(const_cast<DriverSM*>(sm), SMT_DRIVER);
    }
    // A size the driver does not serve is not kept.
    UInt32 wrong = sizeof(DriverSM) + 4096;
    EXPECT_EQ(object.MapMemory(SMT_DRIVER, 0, wrong), nullptr);

    // The device leaves; told so (as the plug-in is by its terminate
    // notification), the wrapper calls the driver no more.
    ASSERT_TRUE(rig.Unplug(rig.SynthId()));
    object.ServiceWasTerminated();
    record = {};
    EXPECT_FALSE(object.CallDriver(Req_GetStreamingState, record));
    object.CloseConnection();
    EXPECT_FALSE(object.IsConnectionOpen());
}

} // namespace
