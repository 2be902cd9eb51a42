/*
 * Drives service matching, exclusive open, interest messages and matching notifications through
 * three toy classes. The toy callbacks append to gEvents as they run, so a test compares one
 * ordered list of what happened. A personality dictionary ties ToyDriver to ToyNub, and either
 * adding one or registering a nub sets off matching, which probes and then starts a driver before
 * the call returns. The fixture records the live object count before each test and expects it back
 * afterwards, so a test has to release everything it made.
 */
#include "platform/iokit/kernel/IOService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Global because matching creates the drivers from the class name in the personality, which leaves
// a test no chance to hand them a recorder.
std::vector<std::string> gEvents;

class ToyNub : public IOService {
    OSDeclareDefaultStructors(ToyNub)
public:
    // A table without idProduct places no demand on the nub. With one, the nub must carry an equal
    // number: a table asking for 0x6000 rejects a nub with 0x1234, and also a nub that has no
    // idProduct at all.
    bool matchPropertyTable(OSDictionary* table, SInt32* score) override
    {
        auto* want = OSDynamicCast(OSNumber, table->getObject("idProduct"));
        auto* have = OSDynamicCast(OSNumber, getProperty("idProduct"));
        // The conditional operator binds more loosely than ||, so the whole test on want and have
        // picks between the base class's checks and false.
        return !want || (have && want->isEqualTo(have)) ? IOService::matchPropertyTable(table, score) : false;
    }
};
OSDefineMetaClassAndStructors(ToyNub, IOService)

// A client that gives up its open when the provider asks for it.
class ToyHolder : public IOService {
    OSDeclareDefaultStructors(ToyHolder)
public:
    IOReturn message(UInt32 type, IOService* provider, void*) override
    {
        if (type != kIOMessageServiceIsRequestingClose)
            return kIOReturnUnsupported;
        gEvents.push_back("asked to close");
        // Closing from inside the message call means the provider is already free when the call
        // returns, which lets a seizing open go on to succeed.
        provider->close(this);
        return kIOReturnSuccess;
    }
};
OSDefineMetaClassAndStructors(ToyHolder, IOService)

class ToyDriver : public IOService {
    OSDeclareDefaultStructors(ToyDriver)
public:
    IOService* probe(IOService* provider, SInt32* score) override
    {
        // On entry the score is the personality's own probe score, so the logged number tells
        // which personality is being tried.
        gEvents.push_back("probe " + std::to_string(*score));
        return IOService::probe(provider, score);
    }
    bool start(IOService* provider) override
    {
        if (!IOService::start(provider))
            return false;
        // The personality's Tag can be read as a property of the driver by this point, which is
        // how the log shows which personality won.
        auto* tag = OSDynamicCast(OSString, getProperty("Tag"));
        gEvents.push_back(std::string("start ") + (tag ? tag->getCStringNoCopy() : "?"));
        registerService();
        return true;
    }
    void stop(IOService* provider) override
    {
        gEvents.push_back("stop");
        IOService::stop(provider);
    }
    IOReturn message(UInt32 type, IOService* provider, void* arg) override
    {
        if (type == kIOMessageServiceIsTerminated)
            gEvents.push_back("told terminated");
        return IOService::message(type, provider, arg);
    }
};
OSDefineMetaClassAndStructors(ToyDriver, IOService)

OSDictionary* Personality(const char* tag, unsigned score, int product)
{
    // The caller owns the returned dictionary. The product number is 16 bits wide, the same as the
    // property NewNub sets.
    OSDictionary* p = OSDictionary::withCapacity(4);
    OSString* cls = OSString::withCString("ToyDriver");
    OSString* provider = OSString::withCString("ToyNub");
    OSString* t = OSString::withCString(tag);
    OSNumber* s = OSNumber::withNumber(score, 32);
    OSNumber* pid = OSNumber::withNumber(product, 16);
    EXPECT_TRUE(p->setObject(kIOClassKey, cls));
    EXPECT_TRUE(p->setObject(kIOProviderClassKey, provider));
    EXPECT_TRUE(p->setObject("Tag", t));
    EXPECT_TRUE(p->setObject(kIOProbeScoreKey, s));
    EXPECT_TRUE(p->setObject("idProduct", pid));
    // The dictionary holds its own reference to each value, so dropping these leaves it as the
    // sole owner. The casts give the braced list a single element type.
    for (OSObject* o : {(OSObject*)cls, (OSObject*)provider, (OSObject*)t, (OSObject*)s, (OSObject*)pid})
        o->release();
    return p;
}

class IOServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gEvents.clear();
        mBaseline = platform::iokit::LiveObjects();
    }
    void TearDown() override
    {
        // Added personalities stay registered after the test has released its dictionary, so they
        // must go before the count is compared, and before the next test registers a nub.
        platform::iokit::RemovePersonalities("ToyDriver");
        EXPECT_EQ(platform::iokit::LiveObjects(), mBaseline);
    }
    // Returns an unregistered nub whose reference belongs to the caller. No matching happens until
    // the test calls registerService.
    ToyNub* NewNub(int product)
    {
        ToyNub* nub = OSTypeAlloc(ToyNub);
        EXPECT_TRUE(nub->init());
        EXPECT_TRUE(nub->setProperty("idProduct", product, 16));
        return nub;
    }
    long mBaseline = 0;
};

TEST_F(IOServiceTest, BestScoringPersonalityIsStartedOnItsProviderOnly)
{
    // Both personalities ask for the same product, so only the probe score can decide between
    // them.
    for (auto [tag, score] : {std::pair{"low", 10u}, std::pair{"high", 50u}}) {
        OSDictionary* p = Personality(tag, score, 0x6000);
        platform::iokit::AddPersonality(p);
        p->release();
    }
    ToyNub* other = NewNub(0x1234);
    other->registerService();
    EXPECT_TRUE(gEvents.empty());

    ToyNub* nub = NewNub(0x6000);
    nub->registerService();
    // Both candidates are probed before either is started, and only the one with 50 gets a start.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"probe 10", "probe 50", "start high"}));
    auto* driver = OSDynamicCast(ToyDriver, nub->getClient());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->getProvider(), nub);
    // Termination detaches the driver from the nub, so this extra reference keeps it valid for the
    // isInactive check below.
    driver->retain();

    gEvents.clear();
    EXPECT_TRUE(nub->terminate());
    // The driver hears of the termination before it is stopped.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"told terminated", "stop"}));
    EXPECT_EQ(nub->getClient(), nullptr);
    EXPECT_TRUE(driver->isInactive());
    driver->release();
    nub->release();
    EXPECT_TRUE(other->terminate());
    other->release();
}

TEST_F(IOServiceTest, PersonalityAddedLaterMatchesRegisteredServices)
{
    ToyNub* nub = NewNub(7);
    nub->registerService();
    // A probe score of 0 is still a valid candidate, as the expected start shows.
    OSDictionary* p = Personality("late", 0, 7);
    platform::iokit::AddPersonality(p);
    p->release();
    EXPECT_EQ(gEvents, (std::vector<std::string>{"probe 0", "start late"}));
    EXPECT_TRUE(nub->terminate());
    nub->release();
}

TEST_F(IOServiceTest, OpenIsExclusiveAndSeizeAsksTheHolderToClose)
{
    ToyNub* nub = NewNub(1);
    IOService* a = OSTypeAlloc(ToyHolder);
    IOService* b = OSTypeAlloc(IOService);
    EXPECT_TRUE(a->init());
    EXPECT_TRUE(b->init());
    std::vector<UInt32> seen;
    IONotifier* n = nub->registerInterestFunction(
        kIOGeneralInterest, [&](UInt32 type, IOService*, const void*, size_t) { seen.push_back(type); });

    ASSERT_TRUE(nub->open(a));
    EXPECT_TRUE(nub->open(a)); // the holder may open again
    EXPECT_FALSE(nub->open(b));
    EXPECT_TRUE(nub->isOpen(a));
    EXPECT_FALSE(nub->isOpen(b));
    // The holder opened twice but closes once when asked, and that is enough to free the nub:
    // opens by the same client are not counted.
    EXPECT_TRUE(nub->open(b, kIOServiceSeize));
    EXPECT_TRUE(nub->isOpen(b));
    EXPECT_EQ(gEvents, (std::vector<std::string>{"asked to close"}));
    nub->close(b);
    EXPECT_FALSE(nub->isOpen());
    // The plain opens leave no trace here, not even the refused one. The seize gives the attempt
    // and then the close by a; the last entry is the close by b.
    EXPECT_EQ(seen, (std::vector<UInt32>{kIOMessageServiceIsAttemptingOpen, kIOMessageServiceWasClosed,
                                         kIOMessageServiceWasClosed}));
    n->remove();
    a->release();
    b->release();
    nub->release();
}

struct Received {
    std::vector<UInt32> types;
    std::vector<std::string> payloads;
};

// Copies exactly size bytes, so a payload needs no terminator. A null argument adds an empty
// string, which keeps types and payloads the same length.
IOReturn Handler(void* target, void*, UInt32 type, IOService*, void* arg, vm_size_t size)
{
    auto* r = static_cast<Received*>(target);
    r->types.push_back(type);
    r->payloads.emplace_back(arg ? std::string(static_cast<const char*>(arg), size) : std::string());
    return kIOReturnSuccess;
}

TEST_F(IOServiceTest, MessageClientsReachesInterestHandlersUntilRemoved)
{
    ToyNub* nub = NewNub(1);
    Received r;
    const OSSymbol* general = OSSymbol::withCString(kIOGeneralInterest);
    IONotifier* n = nub->registerInterest(general, Handler, &r);
    char payload[] = "state";
    // Five bytes leave out the array's terminator, so the handler must rely on the size to get
    // "state".
    EXPECT_EQ(nub->messageClients(0xE0000130, payload, 5), kIOReturnSuccess);
    n->remove();
    // With no handler left the call still reports success; the single entry in r.types shows that
    // nothing was delivered.
    EXPECT_EQ(nub->messageClients(0xE0000130, payload, 5), kIOReturnSuccess);
    EXPECT_EQ(r.types, (std::vector<UInt32>{0xE0000130}));
    EXPECT_EQ(r.payloads, (std::vector<std::string>{"state"}));
    general->release();
    nub->release();
}

TEST_F(IOServiceTest, NotifierOutlivingItsServiceIsHarmless)
{
    ToyNub* nub = NewNub(1);
    Received r;
    const OSSymbol* general = OSSymbol::withCString(kIOGeneralInterest);
    IONotifier* n = nub->registerInterest(general, Handler, &r);
    // Only the difference matters, so the test does not depend on how many references a new
    // notifier starts with.
    const int heldByBoth = n->getRetainCount();
    nub->release(); // the service goes first and drops its reference
    EXPECT_EQ(n->getRetainCount(), heldByBoth - 1) << "the caller's notifier outlives the service";
    n->remove(); // on an orphan: nothing left to leave; gives the caller's reference back
    EXPECT_TRUE(r.types.empty());
    general->release();
    // The fixture checks that the notifier was freed with the rest.
}

TEST_F(IOServiceTest, MatchingNotificationsSeePublishAndTerminate)
{
    OSDictionary* matching = IOService::serviceMatching("ToyNub");
    std::vector<std::string> seen;
    IONotifier* pub = platform::iokit::AddMatchingNotification(
        platform::iokit::MatchingEvent::Publish, matching, [&](IOService*) { seen.push_back("publish"); });
    IONotifier* term = platform::iokit::AddMatchingNotification(
        platform::iokit::MatchingEvent::Terminate, matching, [&](IOService*) { seen.push_back("terminate"); });
    ToyNub* nub = NewNub(1);
    nub->registerService();
    auto found = platform::iokit::CopyMatchingServices(matching);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], nub);
    // The lookup returns retained services, so this gives back its reference and not the one from
    // NewNub.
    found[0]->release();
    EXPECT_TRUE(nub->terminate());
    // The test still holds the nub here, so it is the termination and not the object's destruction
    // that hides it from lookups.
    EXPECT_TRUE(platform::iokit::CopyMatchingServices(matching).empty());
    EXPECT_EQ(seen, (std::vector<std::string>{"publish", "terminate"}));
    pub->remove();
    term->remove();
    matching->release();
    nub->release();
}

} // namespace
