// Two threads' requests through the one request record of a device: each
// request and the reading of its reply stay together. The kernel service
// stub holds the first thread inside its request until the second thread
// waits for the record, so the two always meet at the same point.
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/client/device/testing/StubServiceDevice.h"
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "drivers/client/testing/ClientTestSupport.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"

#include <functional>
#include <future>
#include <thread>

namespace {

using namespace clienttest;
using namespace kernelstub;
namespace clk = platform::clock;

constexpr uint32_t kDigitalOutMode = 1;
constexpr uint32_t kUSB1Mode = 2;

class RequestRecordTest : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        mInfo = SynthesizerInfo();
        const StubServiceDevice opened = OpenStubServiceDevice(mInfo, mClient, [](int service) {
            ChangeAnswers(service, [](KernelRequestStub& k) {
                k.replyWord1(EJV_GetDigitalOutMode, kDigitalOutMode);
                k.replyWord1(EJV_GetUSB1Mode, kUSB1Mode);
            });
        });
        mService = opened.service;
        mDevice = opened.device;
        ASSERT_TRUE(mDevice->init());
        // The idle IO thread waits for an attach; from then on the only new
        // waiter can be the test's second thread.
        ASSERT_TRUE(clk::WaitForSleepers(1));
    }
    void TearDown() override
    {
        if (mDevice)
            mDevice->decReferences();
        ServiceFixture::TearDown();
    }

    platform::test::TempRoot mRoot;
    clk::ScopedVirtual mClock{clk::kNsPerSec, true};
    APIDeviceInfo mInfo{};
    int mService = 0;
    NullDeviceManagerClient mClient;
    QvOSXDevice* mDevice = nullptr;
};

// The first thread asks for the digital-out mode; while the kernel answers
// it, a second thread makes its own request and has to wait for the record.
TEST_F(RequestRecordTest, ARequestMadeWhileAnotherIsAnsweredGetsItsOwnReply)
{
    struct Case {
        const char* what;
        std::function<long(QvOSXDevice&)> second;
        long secondResult;
        uint32_t secondCommand; // the command the kernel must have received
        uint32_t sentWord1;     // word 1 it must have carried (-1: not looked at)
    };
    const Case cases[] = {
        {"a command's word", [](QvOSXDevice& d) { return d.getUSB1Mode(); }, long(kUSB1Mode), EJV_GetUSB1Mode,
         uint32_t(-1)},
        {"a filled command's reply",
         [](QvOSXDevice& d) {
             uint32_t value = 0;
             return d.getRouting(1, 2, value) ? long(value) : -1L;
         },
         long(RoutingAnswer(1, 2)), EJV_GetRouting, 1},
        {"a setting", [](QvOSXDevice& d) { return d.setDigitalOutSelector(3) ? 1L : 0L; }, 1L,
         EJV_SetDigitalOutSelector, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        bool waited = false;
        bool armed = true;
        ChangeAnswers(mService, [&](KernelRequestStub& k) {
            k.onCommand(EJV_GetDigitalOutMode, [&](OSXDispatch& record) {
                if (armed) {
                    armed = false;
                    const size_t before = clk::Sleepers();
                    go.set_value();
                    waited = clk::WaitForSleepers(before + 1); // the second thread waits for the record
                }
                record.body.dispatch.words[1] = kDigitalOutMode;
                return true;
            });
        });
        long second = -2;
        std::thread other([&] {
            started.wait();
            second = c.second(*mDevice);
        });
        const long first = mDevice->getDigitalOutMode();
        other.join();

        EXPECT_TRUE(waited);
        EXPECT_EQ(first, long(kDigitalOutMode));
        EXPECT_EQ(second, c.secondResult);
        OSXDispatch sent{};
        size_t count = 0;
        ChangeAnswers(mService, [&](KernelRequestStub& k) {
            count = k.countCommand(c.secondCommand);
            sent = k.lastSentCommand[c.secondCommand];
        });
        EXPECT_EQ(count, 1u);
        if (c.sentWord1 != uint32_t(-1)) {
            EXPECT_EQ(sent.body.dispatch.words[1], c.sentWord1);
        }
        ChangeAnswers(mService, [](KernelRequestStub& k) {
            k.replyWord1(EJV_GetDigitalOutMode, kDigitalOutMode); // drops the handler above
            k.lastSentCommand.clear();
            k.calls.clear();
            k.requests.clear();
        });
    }
}

} // namespace
