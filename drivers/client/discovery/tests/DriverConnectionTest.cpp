// The driver connection against the kernel service stub, for what the real
// driver cannot be made to do: user clients and state blocks refused or of
// another size, descriptions without stream names and of any display name,
// requests that fail, exact request logs. Opening, requests, attach and
// detach on the real driver are tested on the full-stack rig
// (drivers/client/device/tests/OnTheDriverTest.cpp).
#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "platform/system/DarwinRelease.h"
#include "platform/system/Log.h"

#include <string>
#include <unistd.h>

namespace {

using namespace kernelstub;

// Opens a driver connection to a stub service set up to accept, refuse or fail, then compares the
// connection's fields, return values and log text with what the stub recorded. Each test starts
// with Connect, which publishes one service and opens it; the stub is then queried through the
// service's handle for requests, clients and the state block. The connection must go before its
// service, and both before the base fixture counts live names and kernel objects. Tests that
// connect in a loop do this clean-up themselves after each case.
class DriverConnectionStubTest : public ServiceFixture {
protected:
    // A connection to a service published with `setup`.
    DriverConnection& Connect(const ServiceSetup& setup = {})
    {
        // Publishing comes first because the lookup returns the first service of the driver's
        // class, which is this one only while no other is published.
        mService = PublishService(setup);
        io_service_t service = FirstService();
        mConnection = std::make_unique<DriverConnection>(service);
        EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS); // the connection keeps its own reference
        return *mConnection;
    }
    void TearDown() override
    {
        // Drops the release a test may have set, so that it does not carry over into the next
        // test.
        platform::darwin::SetRelease(nullptr);
        mConnection.reset();
        ServiceFixture::TearDown();
    }

    // The stub's handle for the service, -1 until Connect has run.
    int mService = -1;
    // Owns the connection; the reference Connect returns is valid only until this is reset or
    // replaced.
    std::unique_ptr<DriverConnection> mConnection;
};

TEST_F(DriverConnectionStubTest, OpeningSendsTheProcessAndIdentityRequestsOnce)
{
    DriverConnection& c = Connect();
    ASSERT_TRUE(c.ioIsOpen());
    EXPECT_EQ(c.m_pDriverSM, StateBlock(mService)); // one shared block
    EXPECT_EQ(Requests(mService), (std::vector<uint32_t>{Req_ConnectClient, Req_getDriverClientID}));
    EXPECT_EQ(ConnectedProcess(mService), uint32_t(getpid()));
    EXPECT_EQ(c.mClientID, ClientIdentity(mService));
    EXPECT_EQ(OpenClients(mService), 1);
    // Opening an open connection succeeds without a second user client or repeated requests: the
    // counts stay at 1 and 2.
    EXPECT_TRUE(c.ioOpenConnection());
    EXPECT_EQ(OpenClients(mService), 1);
    EXPECT_EQ(Requests(mService).size(), 2u);
}

TEST_F(DriverConnectionStubTest, RefusedUserClientOrStateBlockLeavesTheConnectionClosed)
{
    struct Case {
        const char* name;
        ServiceSetup setup;
        const char* logged;
    };
    // Each setup departs from the default in one respect, so a case fails to open for that reason
    // alone.
    ServiceSetup firmwareUpdate;
    firmwareUpdate.firmwareUpdateMode = true;
    ServiceSetup noBlock;
    noBlock.refuseStateBlock = true;
    ServiceSetup wrongSize;
    // One 4096-byte page too many: the log gives the mapped size 0x8710 before the expected
    // 0x7710, and they differ by 0x1000.
    wrongSize.stateBlockSize = sizeof(DriverSM) + 4096;
    const Case cases[] = {
        {"firmware-update mode", firmwareUpdate, "IOServiceOpen returned"},
        {"no state block", noBlock, "XRLIB: IOConnectMapMemory failed with error 0xE00002BD"},
        {"state block of another size", wrongSize, "XRLIB: IOConnectMapMemory size mismatch 0x8710 0x7710"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The capture must start before Connect, since the messages are logged while the
        // connection opens.
        platform::log::Capture log;
        DriverConnection& c = Connect(k.setup);
        EXPECT_FALSE(c.ioIsOpen());
        EXPECT_EQ(c.m_pDriverSM, nullptr);
        EXPECT_EQ(c.mClientID, 0u);
        EXPECT_EQ(OpenClients(mService), 0);
        EXPECT_TRUE(log.Contains(k.logged)) << log.Text();
        EXPECT_FALSE(c.callDriver(Reg_GetUSBversion));
        mConnection.reset();
        // Without this the next case's lookup could find this case's service instead of its own.
        RemoveAllServices();
    }
}

TEST_F(DriverConnectionStubTest, StreamsWithoutAKernelNameGetADefaultName)
{
    // Must outlive the table, which keeps only a pointer to its characters. The default name is
    // cut to 63 characters, so the ": Output" and ": Input" endings are lost and both directions
    // get the same name.
    const std::string longName(300, 'L');
    struct Case {
        const char* release;
        const char* displayName;
        uint32_t kernelNamedSources; // in both directions
        std::string out, in;
    };
    // The display name becomes a prefix from release 12 on; 11.4.2 gives the bare direction.
    const Case cases[] = {
        {"11.4.2", "Talvo ZN", 0, "Output", "Input"},
        {"12.0.0", "Talvo ZN", 0, "Talvo ZN: Output", "Talvo ZN: Input"},
        {"19.6.0", "Talvo ZN", 0, "Talvo ZN: Output", "Talvo ZN: Input"},
        {"19.6.0", "Talvo ZN", 1, "Kernel Out", "Kernel In"},
        {"19.6.0", longName.c_str(), 0, longName.substr(0, 63), longName.substr(0, 63)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.release) + " " + k.displayName);
        platform::darwin::SetRelease(k.release);
        ServiceSetup setup;
        setup.displayName = k.displayName;
        setup.outputSources = setup.inputSources = k.kernelNamedSources;
        DriverConnection& c = Connect(setup);
        ASSERT_TRUE(c.ioIsOpen());
        // The names stay on the library's side; the kernel's record is
        // left as the kernel wrote it (its names, or none).
        const XsDeviceControls& controls = c.m_pDriverSM->mControls;
        EXPECT_EQ(controls.cOut.iCount, k.kernelNamedSources);
        EXPECT_EQ(controls.cIn.iCount, k.kernelNamedSources);
        if (k.kernelNamedSources == 0) {
            // The argument selects the direction: false for output, true for input.
            EXPECT_EQ(c.defaultStreamName(false), k.out);
            EXPECT_EQ(c.defaultStreamName(true), k.in);
        } else {
            EXPECT_EQ(controls.cOut.cEndpoints[0].szName, k.out);
            EXPECT_EQ(controls.cIn.cEndpoints[0].szName, k.in);
        }
        mConnection.reset();
        RemoveAllServices();
    }
}

TEST_F(DriverConnectionStubTest, RequestsTravelInTheRecordAndFailuresAreLogged)
{
    DriverConnection& c = Connect();
    ASSERT_TRUE(c.callDriver(Reg_GetUSBversion));
    // The reply comes back in the same record that carried the request code.
    EXPECT_EQ(c.mDispatch.iReq, uint32_t(Reg_GetUSBversion));
    EXPECT_EQ(c.mDispatch.body.words[0], kDriverVersionWord);

    struct Case {
        uint32_t code;
        const char* logged;
    };
    // Only this request is told to fail, with the general error 0xE00002BC; the stub turns down
    // the other one by itself, as a bad argument.
    FailRequest(mService, Req_GetFreeBandWidth);
    const Case failures[] = {
        {Req_GetFreeBandWidth, "XRLIB: IOConnectMethodStructureIStructureO returned. 0xE00002BC"},
        {Req_StartAsyncWrite, "XRLIB: IOConnectMethodStructureIStructureO returned. 0xE00002C2"},
    };
    for (const Case& k : failures) {
        platform::log::Capture log;
        EXPECT_FALSE(c.callDriver(k.code)) << k.code;
        EXPECT_TRUE(log.Contains(k.logged)) << log.Text();
    }

    // Asynchronous vendor transfers are not served by this kernel driver.
    platform::log::Capture log;
    char buffer[64];
    EXPECT_FALSE(c.callDriverAsync(true, buffer, sizeof buffer, nullptr, nullptr));
    EXPECT_TRUE(log.Contains("XRLIB: IOConnectCallAsyncScalarMethod returned."));

    // A closed connection sends nothing.
    c.ioCloseConnection();
    // Counted after the close, so that only requests sent by the two calls below could change it.
    size_t sent = Requests(mService).size();
    EXPECT_FALSE(c.callDriver(Reg_GetUSBversion));
    EXPECT_FALSE(c.callDriverAsync(false, buffer, sizeof buffer, nullptr, nullptr));
    EXPECT_EQ(Requests(mService).size(), sent);
}

TEST_F(DriverConnectionStubTest, ARefusedAttachLeavesNoSlot)
{
    DriverConnection& c = Connect();
    c.mDispatch.body.words[0] = uint32_t(getpid());
    FailRequest(mService, Req_AttachClient);
    EXPECT_FALSE(c.callAttach(512));
    // -1 means that no slot is held.
    EXPECT_EQ(c.mAttachIndex.load(), -1);
}

} // namespace
