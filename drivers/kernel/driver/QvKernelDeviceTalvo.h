#pragma once
// The IOKit service of one synthesizer on USB: created by matching from the
// driver's personality, it owns the device model, holds the USB device and
// its controller, creates the user clients, serialises their requests,
// notifies every client of state changes and takes the device down and up
// around system sleep.
#include "drivers/common/SharedRecords.h"
#include "drivers/kernel/driver/DispatchLock.h"
#include "drivers/kernel/support/KeSync.h"
#include "platform/iokit/kernel/IOService.h"

#include <cstdint>

class IOUSBDevice;
class IOUSBController;
class IOUserClient;
class IOUSBPipe;

TALVO_KERNEL_BEGIN
class QvDevice;
class QvInterfaceDescriptor;
class QvPipeDescriptor;
class QvIsocRB;
TALVO_KERNEL_END

class QvKernelDeviceTalvo : public IOService {
    OSDeclareDefaultStructors(QvKernelDeviceTalvo)
public:
    static constexpr const char* kVersionText = "v3.3.2.b.1";

    [[nodiscard]] bool init(OSDictionary* personality = nullptr) override;
    IOService* probe(IOService* provider, SInt32* score) override;
    [[nodiscard]] bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    [[nodiscard]] bool terminate(IOOptionBits options = 0) override;
    [[nodiscard]] bool finalize(IOOptionBits options) override;
    [[nodiscard]] bool attach(IOService* provider) override;
    void detach(IOService* provider) override;
    [[nodiscard]] IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr) override;
    [[nodiscard]] IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, OSDictionary* properties,
                           IOUserClient** handler) override;
    [[nodiscard]] IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, IOUserClient** handler) override;
    [[nodiscard]] IOReturn powerStateWillChangeTo(IOPMPowerFlags flags, unsigned long state, IOService* device) override;
    [[nodiscard]] IOReturn powerStateDidChangeTo(IOPMPowerFlags flags, unsigned long state, IOService* device) override;
    void free() override;

    void messageToClients(uint32_t code, uint64_t sender, int32_t value, int32_t extra);
    uint32_t getCurrentFrame();
    uint32_t GetFreeBandWidth();
    uint32_t GetAllocatedBandWidth();
    [[nodiscard]] bool resetDevice();
    // The reset's own result code.
    [[nodiscard]] IOReturn resetDeviceStatus();
    [[nodiscard]] static IOReturn CompositeDriverInterestHandler(void* target, void* reference, UInt32 messageType,
                                                   IOService* provider, void* argument, vm_size_t size);
    void setChannelSettingsProperty();
    void setZkExtDataProperty();
    APIDeviceInfo* getAPIDeviceInfoPtr();
    void systemSleep();
    void systemWakeUp();
    static void OSShow(OSObject* object);

    // Control request on endpoint 0 with retries (tries 1..5, at most
    // tries + 1 sends). `length` is the data length in, the bytes moved out.
    [[nodiscard]] IOReturn deviceRequest(uint32_t direction, uint32_t level, uint32_t recipient, uint8_t request, uint16_t value,
                           uint16_t index, void* data, uint32_t& length, bool unused, int tries);
    // Reads and scans every configuration descriptor set at start.
    bool usbLoadConfigurations();
    // Undoes a stream configuration; with `reset` the device is reset too.
    void unconfigureDevice(bool reset);
    // Unconfigures, then configures the device for the current settings.
    [[nodiscard]] IOReturn reqConfigureDevice();
    // Configures the device for the current settings; the result is also
    // kept in mConfigureStatus.
    [[nodiscard]] IOReturn configureDevice();
    void registerMidiInterface();
    // Opens the device's interface of a descriptor; a missing interface
    // counts as matched, a failed one is forgotten.
    bool matchInterface(QvInterfaceDescriptor*& interface, bool selectAlternate);
    [[nodiscard]] bool setFrequency(QvPipeDescriptor* isoc, QvPipeDescriptor* other,
                      uint32_t frequency);
    uint32_t getFrequency(QvPipeDescriptor* isoc, QvPipeDescriptor* other);
    // The endpoint those address: the isochronous pipe's, else the other's,
    // 0 without an open pipe. A holder of the stream gate reads it inside
    // and opens the gate for the requests by address, which touch no pipe.
    static uint8_t frequencyEndpoint(QvPipeDescriptor* isoc, QvPipeDescriptor* other);
    [[nodiscard]] bool setEndpointFrequency(uint8_t endpoint, uint32_t frequency);
    uint32_t getEndpointFrequency(uint8_t endpoint);
    [[nodiscard]] IOReturn setBandwidth(QvPipeDescriptor* pipe, uint32_t bandwidth);
    uint32_t getBandwidth(IOUSBPipe* pipe);

    IOUSBDevice* getUSBDevice() const { return m_pUSBDevice; }
    QvDevice* getDevice() const { return m_pDevice; }
    // Queues one feedback block on the feedback pipe; false when the bus refused it.
    bool isocReadFeedback(QvIsocRB* rb, QvPipeDescriptor* pipe);
    bool isTerminateRequested() const { return __atomic_load_n(&m_bTerminateRequested, __ATOMIC_ACQUIRE); }

    // Holds the service's dispatch lock (and a reference on the service)
    // for one user-client request; letting it go runs the teardowns left to
    // the request meanwhile (see DispatchLock).
    class UserDispatchLock {
    public:
        explicit UserDispatchLock(QvKernelDeviceTalvo* service, const char* name = "UserDispatchLock");
        ~UserDispatchLock();
        UserDispatchLock(const UserDispatchLock&) = delete;
        UserDispatchLock& operator=(const UserDispatchLock&) = delete;

    private:
        QvKernelDeviceTalvo* mService;
    };

    QvDevice* m_pDevice = nullptr;
    IOUSBDevice* m_pUSBDevice = nullptr;
    IOUSBController* mpUSBController = nullptr;
    uint16_t mMixerMode = 0xFFFF;
    bool mPowerInterestRegistered = false;
    // Tested and set in one step (atomic exchange): the system's sleep and a
    // client's sleep request run one teardown between them.
    bool mpSystemSuspended = false;
    IONotifier* mCompositeNotifier = nullptr;
    Mutex mLifecycleLock;
    DispatchLock mDispatchLock{&runTeardown, this};
    bool m_bTerminateRequested = false;
    uint32_t mConfigureStatus = kIOReturnInvalid;

    // The streaming pipes of the interfaces the search chose (a step of the
    // configuration; the descriptor fuzzer runs it on what it scanned).
    void choosePipes();

private:
    // The teardowns of the dispatch lock: the system's sleep and the
    // device's end, each run under it (at once, or by the request that held
    // it when they came).
    static void runTeardown(void* service, DispatchLock::Teardown teardown);
    void sleepTeardown();
    void endTeardown();
    void startFailed(const char* reason);
    void readPersonality(OSDictionary* personality);
    void closeUSBDevice();
    uint32_t countHubsInPath();
    // The start's device-specific step: the power-on command of the devices
    // that need one (in the first configuration), then the start-up
    // sequence of those that need one.
    void deviceStartUp(const APIDeviceInfo& info);
    void selectStartAlternates192();
    // Creates the user client of a type.
    [[nodiscard]] IOUserClient* createUserClient(UInt32 type);
    [[nodiscard]] bool setConfiguration(uint8_t value);
    // `waitBeforeOutput`: 50 ms before the isochronous output pipe.
    [[nodiscard]] bool openPipes(bool waitBeforeOutput);
    void chooseCoders(const JvChannelSettings& settings);
};
