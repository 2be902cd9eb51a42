#pragma once
// The kernel's service registry: registry entries with properties and planes,
// IOService with its life cycle (init, probe, attach, start, stop, terminate),
// open and close with seize and exclusive use, registration and personality
// matching, interest notifications and messages, user-client creation and the
// root power domain.
#include "platform/iokit/kernel/OSContainers.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

class IOService;
class IOUserClient;
struct task;
typedef struct task* task_t;

// --- Planes and registry entries ---------------------------------------------
struct IORegistryPlane;
constexpr const char* kIOServicePlane = "IOService";
#define gIOServicePlane (IORegistryEntry::getPlane(kIOServicePlane))

class IORegistryEntry : public OSObject {
    OSDeclareDefaultStructors(IORegistryEntry)
public:
    static const IORegistryPlane* getPlane(const char* name);
    // The entry every plane starts from (bus controllers hang below it).
    static IORegistryEntry* getRegistryRoot();

    [[nodiscard]] virtual bool init(OSDictionary* dictionary = nullptr);
    void free() override;

    // Properties. get* returns the registry's reference; copy* adds one for
    // the caller.
    OSObject* getProperty(const char* key) const;
    OSObject* getProperty(const OSString* key) const;
    [[nodiscard]] OSObject* copyProperty(const char* key) const;
    [[nodiscard]] bool setProperty(const char* key, OSObject* value);
    [[nodiscard]] bool setProperty(const OSSymbol* key, OSObject* value);
    [[nodiscard]] bool setProperty(const OSString* key, OSObject* value);
    [[nodiscard]] bool setProperty(const char* key, const char* text);
    [[nodiscard]] bool setProperty(const char* key, bool value);
    [[nodiscard]] bool setProperty(const char* key, unsigned long long value, unsigned int numberOfBits);
    [[nodiscard]] bool setProperty(const char* key, void* bytes, unsigned int length);
    void removeProperty(const char* key);
    // A copy of every property, with a reference for the caller.
    OSDictionary* dictionaryWithProperties() const;
    // Properties set from user space (IORegistryEntrySetCFProperty); the
    // default refuses them with kIOReturnUnsupported.
    [[nodiscard]] virtual IOReturn setProperties(OSObject* properties);

    const char* getName(const IORegistryPlane* plane = nullptr) const;
    void setName(const char* name);
    uint64_t getRegistryEntryID() const { return mEntryID; }

    // Plane links: a parent and a child keep each other retained while linked.
    [[nodiscard]] virtual bool attachToParent(IORegistryEntry* parent, const IORegistryPlane* plane);
    virtual void detachFromParent(IORegistryEntry* parent, const IORegistryPlane* plane);
    IORegistryEntry* getParentEntry(const IORegistryPlane* plane) const;
    IORegistryEntry* getChildEntry(const IORegistryPlane* plane) const;
    // Retained snapshots of the links (the caller releases each entry).
    std::vector<IORegistryEntry*> copyParents(const IORegistryPlane* plane) const;
    std::vector<IORegistryEntry*> copyChildren(const IORegistryPlane* plane) const;

private:
    mutable std::mutex mPropertyLock;
    OSDictionary* mProperties = nullptr;
    std::string mName;
    uint64_t mEntryID = 0;
    std::map<const IORegistryPlane*, std::vector<IORegistryEntry*>> mParents;
    std::map<const IORegistryPlane*, std::vector<IORegistryEntry*>> mChildren;
};

// --- Notifiers -----------------------------------------------------------------
class IONotifier : public OSObject {
    OSDeclareDefaultStructors(IONotifier)
public:
    // Stops the notifications and gives back the registration's reference.
    virtual void remove();
    [[nodiscard]] virtual bool disable() { return mEnabled.exchange(false); }
    virtual void enable(bool was) { mEnabled = was; }

    bool isEnabled() const { return mEnabled.load(); }
    bool isRemoved() const { return mRemoved.load(); }

protected:
    std::atomic<bool> mEnabled{true};
    std::atomic<bool> mRemoved{false};
};

typedef IOReturn (*IOServiceInterestHandler)(void* target, void* refCon, UInt32 messageType, IOService* provider,
                                             void* messageArgument, vm_size_t argSize);
constexpr const char* kIOGeneralInterest = "IOGeneralInterest";
constexpr const char* kIOBusyInterest = "IOBusyInterest";
constexpr const char* kIOPriorityPowerStateInterest = "IOPriorityPowerStateInterest";
constexpr const char* kIOAppPowerStateInterest = "IOAppPowerStateInterest";

// Matching and personality keys.
constexpr const char* kIOProviderClassKey = "IOProviderClass";
constexpr const char* kIOClassKey = "IOClass";
constexpr const char* kIOProbeScoreKey = "IOProbeScore";
constexpr const char* kIOPropertyMatchKey = "IOPropertyMatch";
constexpr const char* kIONameMatchKey = "IONameMatch";
constexpr const char* kIOMatchCategoryKey = "IOMatchCategory";
constexpr const char* kIOUserClientClassKey = "IOUserClientClass";
constexpr const char* kCFBundleIdentifierKey = "CFBundleIdentifier";

class IOPMrootDomain;

class IOService : public IORegistryEntry {
    OSDeclareDefaultStructors(IOService)
public:
    [[nodiscard]] bool init(OSDictionary* dictionary = nullptr) override;
    void free() override;

    virtual IOService* probe(IOService* provider, SInt32* score);
    [[nodiscard]] virtual bool start(IOService* provider);
    virtual void stop(IOService* provider);
    [[nodiscard]] virtual bool attach(IOService* provider);
    virtual void detach(IOService* provider);
    // Ends the service: its clients first, then stop and detach from every
    // provider; terminate interest and matching notifications go out.
    [[nodiscard]] virtual bool terminate(IOOptionBits options = 0);
    virtual bool willTerminate(IOService* provider, IOOptionBits options);
    [[nodiscard]] virtual bool didTerminate(IOService* provider, IOOptionBits options, bool* defer);
    [[nodiscard]] virtual bool finalize(IOOptionBits options);
    bool isInactive() const { return mInactive.load(); }

    // Open and close. One client at a time; a seize asks the holder to close
    // first (kIOMessageServiceIsRequestingClose), a refused open tells the
    // holder (kIOMessageServiceIsAttemptingOpen).
    [[nodiscard]] virtual bool open(IOService* forClient, IOOptionBits options = 0, void* arg = nullptr);
    virtual void close(IOService* forClient, IOOptionBits options = 0);
    virtual bool isOpen(const IOService* forClient = nullptr) const;
    [[nodiscard]] virtual bool handleOpen(IOService* forClient, IOOptionBits options, void* arg);
    virtual void handleClose(IOService* forClient, IOOptionBits options);
    virtual bool handleIsOpen(const IOService* forClient) const;

    // Publishes the service: personality matching starts drivers on it and
    // matching notifications go out.
    virtual void registerService(IOOptionBits options = 0);
    bool isRegistered() const { return mRegistered.load(); }
    // Family-specific matching of a personality or matching dictionary
    // against this service (e.g. USB vendor and product IDs). Default: true.
    virtual bool matchPropertyTable(OSDictionary* table, SInt32* score);
    virtual bool matchPropertyTable(OSDictionary* table) { SInt32 s = 0; return matchPropertyTable(table, &s); }

    IOService* getProvider() const;
    IOService* getClient() const;

    // Messages.
    [[nodiscard]] virtual IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr);
    // Sends `type` to every client (message) and general-interest notifier.
    [[nodiscard]] IOReturn messageClients(UInt32 type, void* argument = nullptr, vm_size_t argSize = 0);
    [[nodiscard]] IOReturn messageClient(UInt32 type, OSObject* client, void* argument = nullptr, vm_size_t argSize = 0);
    IONotifier* registerInterest(const OSSymbol* typeOfInterest, IOServiceInterestHandler handler, void* target,
                                 void* ref = nullptr);

    // User clients.
    [[nodiscard]] virtual IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, OSDictionary* properties,
                                   IOUserClient** handler);
    [[nodiscard]] virtual IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, IOUserClient** handler);

    // Power: the root power domain tells its interested drivers of system
    // sleep and wake.
    static IOPMrootDomain* getPMRootDomain();
    [[nodiscard]] virtual IOReturn powerStateWillChangeTo(IOPMPowerFlags capabilities, unsigned long stateNumber,
                                            IOService* whatDevice);
    [[nodiscard]] virtual IOReturn powerStateDidChangeTo(IOPMPowerFlags capabilities, unsigned long stateNumber,
                                           IOService* whatDevice);
    IOPMPowerFlags registerInterestedDriver(IOService* theDriver);
    [[nodiscard]] IOReturn deRegisterInterestedDriver(IOService* theDriver);

    static OSDictionary* serviceMatching(const char* className, OSDictionary* table = nullptr);

    // Stand-in only: interest delivered to a function (the user side's
    // notification ports use it). The notifier is returned with one reference.
    IONotifier* registerInterestFunction(const char* typeOfInterest,
                                         std::function<void(UInt32, IOService*, const void*, size_t)> function);

protected:
    // Calls the notifiers of one interest type (never under a registry lock).
    void deliverInterest(const char* typeOfInterest, UInt32 type, void* argument, vm_size_t argSize);

private:
    friend class IOPMrootDomain;
    std::atomic<bool> mInactive{false};
    std::atomic<bool> mRegistered{false};
    mutable std::recursive_mutex mServiceLock; // a handleOpen override may ask isOpen
    IOService* mOpenClient = nullptr;
    std::vector<IOService*> mStartedOn; // providers this service started on
    std::vector<IOService*> mInterestedDrivers;
};

// The root power domain. Tests drive system sleep and wake through
// platform::iokit::test (testing/IOKitTesting.h).
class IOPMrootDomain : public IOService {
    OSDeclareDefaultStructors(IOPMrootDomain)
public:
    // Sends powerStateWillChangeTo then powerStateDidChangeTo to every
    // interested driver; applications registered for system power hear
    // kIOMessageSystemWillSleep before a sleep, kIOMessageSystemWillPowerOn
    // before and kIOMessageSystemHasPoweredOn after a wake.
    void changePowerState(IOPMPowerFlags capabilities, unsigned long stateNumber);
};

// --- Matching notifications (stand-in interface for the user side) -----------
namespace platform::iokit {

// Kinds of matching notification.
enum class MatchingEvent { Publish, FirstPublish, Matched, Terminate };
// Calls `function` (on the registering or terminating thread, without any
// registry lock held) for every service that is published / terminated and
// matches `matching`. The notifier has one reference for the caller.
IONotifier* AddMatchingNotification(MatchingEvent event, OSDictionary* matching,
                                    std::function<void(IOService*)> function);
// Registered, active services matching the dictionary, retained.
std::vector<IOService*> CopyMatchingServices(OSDictionary* matching);
// True when the service satisfies the matching dictionary.
bool ServiceMatches(IOService* service, OSDictionary* matching);

// Driver personalities: registering one runs matching against every
// registered service; a new registered service is matched against all.
void AddPersonality(OSDictionary* personality);
// Removes every personality whose IOClass is `className`.
void RemovePersonalities(const char* className);

} // namespace platform::iokit
