/*
 * Keeps a registry of services linked into planes and starts drivers on them. registerService()
 * lists a service, takes the personalities through matching, probing and starting, then calls the
 * matching notifiers; terminate() undoes the links, clients before providers. Reg() holds the
 * shared lists under one lock; the code takes retained snapshots under it and calls drivers and
 * handlers after leaving it. Each service has a lock of its own for its open client, the providers
 * it started on and its interested drivers. References are counted by hand, so a list entry or
 * plane link needs its matching release.
 */
#include "platform/iokit/kernel/IOService.h"
#include "platform/system/Log.h"

#include "platform/iokit/kernel/IOLib.h"
#include "platform/iokit/kernel/IOUserClient.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

// A plane is known by its address: the parent and child maps of an entry use the pointer as key,
// and getPlane() returns the same pointer for the same name.
struct IORegistryPlane {
    std::string name;
};

OSDefineMetaClassAndStructors(IORegistryEntry, OSObject)
OSDefineMetaClassAndStructors(IONotifier, OSObject)
OSDefineMetaClassAndStructors(IOService, IORegistryEntry)
OSDefineMetaClassAndStructors(IOPMrootDomain, IOService)

using platform::iokit::MatchingEvent;

namespace {

// Interest registration on one service.
class InterestNotifier : public IONotifier {
public:
    static const OSMetaClass gMetaClass;
    const OSMetaClass* getMetaClass() const override { return &gMetaClass; }
    void remove() override;

    std::string type;
    IOServiceInterestHandler handler = nullptr;
    void* target = nullptr;
    void* ref = nullptr;
    // Used when handler is null; registerInterest() sets the one, registerInterestFunction() the
    // other.
    std::function<void(UInt32, IOService*, const void*, size_t)> function;
    IOService* owner = nullptr; // not retained; cleared when the owner goes
};
const OSMetaClass InterestNotifier::gMetaClass("_IOServiceInterestNotifier", &IONotifier::gMetaClass, nullptr);

class MatchingNotifier : public IONotifier {
public:
    static const OSMetaClass gMetaClass;
    const OSMetaClass* getMetaClass() const override { return &gMetaClass; }
    void remove() override;
    void free() override
    {
        OSSafeReleaseNULL(matching);
        IONotifier::free();
    }

    MatchingEvent event = MatchingEvent::Publish;
    OSDictionary* matching = nullptr;
    std::function<void(IOService*)> function;
};
const OSMetaClass MatchingNotifier::gMetaClass("_IOServiceNotifier", &IONotifier::gMetaClass, nullptr);

// The registry's shared state: plane links, registered services,
// personalities, interest and matching notifications. No driver code runs
// under its lock.
struct Registry {
    std::recursive_mutex mutex;
    std::map<std::string, std::unique_ptr<IORegistryPlane>> planes;
    std::vector<IOService*> registered;       // retained
    std::vector<OSDictionary*> personalities; // retained
    std::vector<MatchingNotifier*> matchers;  // one reference each
    // The key is a plain pointer that keeps nothing alive. IOService::free() erases the entry, so
    // a later service at the same address does not inherit these notifiers.
    std::map<IOService*, std::vector<InterestNotifier*>> interests; // one reference each
    uint64_t nextEntryID = 0x100000100ull;
};

Registry& Reg()
{
    // Built on first use, because the root objects below are made during static initialization and
    // their init() already needs the lock and the entry counter.
    static Registry* r = new Registry; // lives for the process
    return *r;
}

// Removes `item` from `list`; true when it was there.
template <class T> bool Unlist(std::vector<T*>& list, T* item)
{
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

void InterestNotifier::remove()
{
    // The exchange lets one caller through, so removing twice, or from two threads at once, does
    // not release twice.
    if (mRemoved.exchange(true))
        return;
    bool listed = false;
    {
        std::lock_guard lock(Reg().mutex);
        // A null owner means the service was freed first. Its free() has then already given back
        // the list's reference, and only the registration's is left to release.
        if (owner) {
            auto it = Reg().interests.find(owner);
            if (it != Reg().interests.end())
                listed = Unlist(it->second, this);
        }
    }
    if (listed)
        release(); // the list's reference
    release();     // the registration's reference
}

void MatchingNotifier::remove()
{
    if (mRemoved.exchange(true))
        return;
    bool listed;
    {
        std::lock_guard lock(Reg().mutex);
        listed = Unlist(Reg().matchers, this);
    }
    // As with interest notifiers, the list's reference goes first and then the one the registering
    // caller received. Both go after the lock, since the last release runs free().
    if (listed)
        release();
    release();
}

// Retained snapshot of the enabled matching notifiers of one kind.
std::vector<MatchingNotifier*> CopyMatchers(std::initializer_list<MatchingEvent> events)
{
    std::vector<MatchingNotifier*> out;
    std::lock_guard lock(Reg().mutex);
    for (MatchingNotifier* m : Reg().matchers) {
        if (m->isEnabled() && std::find(events.begin(), events.end(), m->event) != events.end()) {
            // The extra reference keeps the notifier valid once the lock is gone, even if a
            // callback removes it. Whoever takes the snapshot releases each item.
            m->retain();
            out.push_back(m);
        }
    }
    return out;
}

IOPMrootDomain* MakeRootDomain()
{
    auto* root = new IOPMrootDomain;
    platform::log::LogIfFailed(root->init(), "init");
    root->setName("IOPMrootDomain");
    return root;
}
// Made at load, so it stays outside the objects a test sees come and go.
IOPMrootDomain* const gRootDomain = MakeRootDomain();

IORegistryEntry* MakeRegistryRoot()
{
    auto* root = new IORegistryEntry;
    platform::log::LogIfFailed(root->init(), "init");
    root->setName("Root");
    return root;
}
// Made at load like the root domain, for the same reason.
IORegistryEntry* const gRegistryRoot = MakeRegistryRoot();

SInt32 ProbeScore(OSDictionary* personality)
{
    // A missing score, or one that is not a number, counts as 0.
    auto* n = OSDynamicCast(OSNumber, personality->getObject(kIOProbeScoreKey));
    return n ? SInt32(n->unsigned32BitValue()) : 0;
}

const char* MatchCategory(OSDictionary* personality)
{
    // Personalities without a category share this default one, so they compete with each other and
    // at most one of them starts per StartDrivers() run.
    auto* s = OSDynamicCast(OSString, personality->getObject(kIOMatchCategoryKey));
    return s ? s->getCStringNoCopy() : "IODefaultMatchCategory";
}

const char* ClassOf(OSDictionary* personality)
{
    auto* s = OSDynamicCast(OSString, personality->getObject(kIOClassKey));
    return s ? s->getCStringNoCopy() : nullptr;
}

// True when a driver of this personality's class already serves `provider`.
bool AlreadyServed(IOService* provider, OSDictionary* personality)
{
    const char* cls = ClassOf(personality);
    bool served = false;
    // The loop does not stop at a hit, because each copied child holds a reference that must be
    // released. A personality without a class name is never counted as served.
    for (IORegistryEntry* child : provider->copyChildren(gIOServicePlane)) {
        if (cls && child->metaCast(cls))
            served = true;
        child->release();
    }
    return served;
}

// The driver pointer carries the reference from its allocation, on top of the one the plane holds
// while it is attached.
struct Candidate {
    SInt32 score;
    std::string category;
    IOService* driver;
};

// Instantiates, attaches and probes the drivers of the given personalities
// on `provider`, then starts the best of each match category.
void StartDrivers(IOService* provider, const std::vector<OSDictionary*>& personalities)
{
    // Which personalities are new is settled before any driver is attached. Tested inside the loop
    // below, the first of two personalities with the same class would attach its driver and make
    // the second look served before it was probed.
    std::vector<OSDictionary*> fresh;
    for (OSDictionary* personality : personalities)
        if (!AlreadyServed(provider, personality))
            fresh.push_back(personality);
    std::vector<Candidate> candidates;
    for (OSDictionary* personality : fresh) {
        // Checked again for each personality, since a probe or another thread may have terminated
        // the provider in the meantime.
        if (provider->isInactive() || !platform::iokit::ServiceMatches(provider, personality))
            continue;
        IOService* driver = OSDynamicCast(IOService, OSMetaClass::allocClassWithName(ClassOf(personality)));
        if (!driver) {
            IOLog("IOService: cannot create driver of class %s\n", ClassOf(personality) ? ClassOf(personality) : "?");
            continue;
        }
        // Each driver gets a copy of the personality, so changes it makes to its table do not
        // reach the registry's list.
        OSDictionary* table = OSDictionary::withDictionary(personality);
        bool ok = table && driver->init(table);
        OSSafeReleaseNULL(table);
        if (!ok || !driver->attach(provider)) {
            // Nothing was linked if init() or attach() failed, so a release is enough here; after
            // a failed probe the link must be undone as well.
            driver->release();
            continue;
        }
        // The personality's score is only the starting value. probe() gets its address and may
        // raise or lower it before the candidates are sorted.
        SInt32 score = ProbeScore(personality);
        IOService* probed = driver->probe(provider, &score);
        if (!probed) {
            driver->detach(provider);
            driver->release();
            continue;
        }
        candidates.push_back({score, MatchCategory(personality), driver});
    }
    // Highest score first. The sort is stable, so equal scores keep the order of the
    // personalities: scores 0, 1000, 0 become 1000, then the first 0, then the second.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::vector<std::string> servedCategories;
    for (Candidate& c : candidates) {
        // A category is taken only once a driver has started. If the driver with score 1000 fails
        // to start, the one with score 500 in the same category gets its turn; if it starts, the
        // other is detached without being started.
        bool taken = std::find(servedCategories.begin(), servedCategories.end(), c.category) != servedCategories.end();
        if (!taken && !provider->isInactive() && c.driver->start(provider)) {
            servedCategories.push_back(c.category);
            c.driver->release(); // the plane keeps it
            continue;
        }
        // Detaching first is fine because the allocation reference still holds the driver; the
        // release after it gives that up.
        c.driver->detach(provider);
        c.driver->release();
    }
}

} // namespace

// --- IORegistryEntry ----------------------------------------------------------

const IORegistryPlane* IORegistryEntry::getPlane(const char* name)
{
    if (!name)
        return nullptr;
    auto& r = Reg();
    std::lock_guard lock(r.mutex);
    // The subscript creates an empty slot for a new name and the next step fills it. Planes are
    // never erased, so the returned pointer stays valid.
    auto& slot = r.planes[name];
    if (!slot)
        slot.reset(new IORegistryPlane{name});
    return slot.get();
}

IORegistryEntry* IORegistryEntry::getRegistryRoot()
{
    return gRegistryRoot;
}

bool IORegistryEntry::init(OSDictionary* dictionary)
{
    if (!OSObject::init())
        return false;
    {
        // The inner block ends the registry lock before the property lock is taken, so the two are
        // not nested here.
        std::lock_guard lock(Reg().mutex);
        mEntryID = Reg().nextEntryID++;
    }
    std::lock_guard lock(mPropertyLock);
    // A table that already exists, for example from a setProperty() before init(), is kept and the
    // dictionary argument is ignored.
    if (mProperties)
        return true;
    mProperties = dictionary ? OSDictionary::withDictionary(dictionary) : OSDictionary::withCapacity(8);
    return mProperties != nullptr;
}

void IORegistryEntry::free()
{
    OSSafeReleaseNULL(mProperties);
    OSObject::free();
}

OSObject* IORegistryEntry::getProperty(const char* key) const
{
    std::lock_guard lock(mPropertyLock);
    // The result is not retained, so it is good only while the property stays in place. Where
    // another thread may replace the property, copyProperty() is the call to use.
    return mProperties ? mProperties->getObject(key) : nullptr;
}

OSObject* IORegistryEntry::getProperty(const OSString* key) const
{
    return key ? getProperty(key->getCStringNoCopy()) : nullptr;
}

OSObject* IORegistryEntry::copyProperty(const char* key) const
{
    std::lock_guard lock(mPropertyLock);
    OSObject* o = mProperties ? mProperties->getObject(key) : nullptr;
    // Retained while the lock is still held; after it, another thread could remove the property
    // and free the object first.
    if (o)
        o->retain();
    return o;
}

bool IORegistryEntry::setProperty(const char* key, OSObject* value)
{
    std::lock_guard lock(mPropertyLock);
    // Lets properties be set on an entry whose init() has not run yet.
    if (!mProperties) {
        mProperties = OSDictionary::withCapacity(8);
        if (!mProperties)
            return false;
    }
    return mProperties->setObject(key, value);
}

bool IORegistryEntry::setProperty(const OSSymbol* key, OSObject* value)
{
    return key && setProperty(key->getCStringNoCopy(), value);
}

bool IORegistryEntry::setProperty(const OSString* key, OSObject* value)
{
    return key && setProperty(key->getCStringNoCopy(), value);
}

bool IORegistryEntry::setProperty(const char* key, const char* text)
{
    OSString* s = OSString::withCString(text);
    bool ok = s && setProperty(key, s);
    // The table keeps its own reference, so the local one is given back whether or not the
    // property was stored. The number and data forms below do the same.
    OSSafeReleaseNULL(s);
    return ok;
}

bool IORegistryEntry::setProperty(const char* key, bool value)
{
    return setProperty(key, OSBoolean::withBoolean(value));
}

bool IORegistryEntry::setProperty(const char* key, unsigned long long value, unsigned int numberOfBits)
{
    OSNumber* n = OSNumber::withNumber(value, numberOfBits);
    bool ok = n && setProperty(key, n);
    OSSafeReleaseNULL(n);
    return ok;
}

bool IORegistryEntry::setProperty(const char* key, void* bytes, unsigned int length)
{
    OSData* d = OSData::withBytes(bytes, length);
    bool ok = d && setProperty(key, d);
    OSSafeReleaseNULL(d);
    return ok;
}

void IORegistryEntry::removeProperty(const char* key)
{
    std::lock_guard lock(mPropertyLock);
    if (mProperties)
        mProperties->removeObject(key);
}

OSDictionary* IORegistryEntry::dictionaryWithProperties() const
{
    std::lock_guard lock(mPropertyLock);
    // The caller gets a copy to release, not the live table, and an empty dictionary when there
    // are no properties.
    return mProperties ? OSDictionary::withDictionary(mProperties) : OSDictionary::withCapacity(1);
}

IOReturn IORegistryEntry::setProperties(OSObject*)
{
    return kIOReturnUnsupported;
}

const char* IORegistryEntry::getName(const IORegistryPlane*) const
{
    return mName.empty() ? getMetaClass()->getClassName() : mName.c_str();
}

void IORegistryEntry::setName(const char* name)
{
    // Null or empty text clears the name, and getName() then falls back to the class name.
    mName = name ? name : "";
}

bool IORegistryEntry::attachToParent(IORegistryEntry* parent, const IORegistryPlane* plane)
{
    if (!parent || !plane || parent == this)
        return false;
    std::lock_guard lock(Reg().mutex);
    auto& parents = mParents[plane];
    // Attaching twice to the same parent succeeds without a second link, so a single detach undoes
    // it.
    if (std::find(parents.begin(), parents.end(), parent) != parents.end())
        return true;
    // The link is counted in both directions: the child holds the parent and the parent holds the
    // child. This cycle keeps both alive until detachFromParent() breaks it.
    parent->retain();
    parents.push_back(parent);
    retain();
    parent->mChildren[plane].push_back(this);
    return true;
}

void IORegistryEntry::detachFromParent(IORegistryEntry* parent, const IORegistryPlane* plane)
{
    if (!parent || !plane)
        return;
    bool linked = false;
    {
        std::lock_guard lock(Reg().mutex);
        // Only a link that was really there gives references back, so detaching twice or from a
        // stranger does nothing.
        linked = Unlist(mParents[plane], parent);
        if (linked)
            Unlist(parent->mChildren[plane], this);
    }
    if (linked) {
        // Released after the lock, since either release may be the last and run free(). The
        // entry's own comes at the end because the object may be gone after it.
        parent->release();
        release();
    }
}

IORegistryEntry* IORegistryEntry::getParentEntry(const IORegistryPlane* plane) const
{
    std::lock_guard lock(Reg().mutex);
    auto it = mParents.find(plane);
    // With several parents this is the one attached first. It is not retained; copyParents() gives
    // references that outlast a detach.
    return it == mParents.end() || it->second.empty() ? nullptr : it->second.front();
}

IORegistryEntry* IORegistryEntry::getChildEntry(const IORegistryPlane* plane) const
{
    std::lock_guard lock(Reg().mutex);
    auto it = mChildren.find(plane);
    return it == mChildren.end() || it->second.empty() ? nullptr : it->second.front();
}

std::vector<IORegistryEntry*> IORegistryEntry::copyParents(const IORegistryPlane* plane) const
{
    std::lock_guard lock(Reg().mutex);
    std::vector<IORegistryEntry*> out;
    auto it = mParents.find(plane);
    if (it != mParents.end())
        out = it->second;
    // Retained under the lock, so a concurrent detach cannot free an entry in the copy. The caller
    // releases each one.
    for (auto* e : out)
        e->retain();
    return out;
}

std::vector<IORegistryEntry*> IORegistryEntry::copyChildren(const IORegistryPlane* plane) const
{
    std::lock_guard lock(Reg().mutex);
    std::vector<IORegistryEntry*> out;
    auto it = mChildren.find(plane);
    if (it != mChildren.end())
        out = it->second;
    for (auto* e : out)
        e->retain();
    return out;
}

// --- IOService ------------------------------------------------------------------

bool IOService::init(OSDictionary* dictionary)
{
    return IORegistryEntry::init(dictionary);
}

void IOService::free()
{
    std::vector<InterestNotifier*> orphans;
    {
        std::lock_guard lock(Reg().mutex);
        auto it = Reg().interests.find(this);
        if (it != Reg().interests.end()) {
            // The list is taken out and the owners cleared under one lock. A notifier's remove()
            // therefore sees either a live owner with its list or no owner at all.
            orphans = std::move(it->second);
            Reg().interests.erase(it);
        }
        for (InterestNotifier* n : orphans)
            n->owner = nullptr;
    }
    // This gives back only the list's reference. Whoever registered still holds a valid notifier
    // and calls remove() on it as usual.
    for (InterestNotifier* n : orphans)
        n->release();
    for (IOService* d : mInterestedDrivers)
        d->release();
    mInterestedDrivers.clear();
    IORegistryEntry::free();
}

IOService* IOService::probe(IOService*, SInt32*)
{
    return this;
}

bool IOService::start(IOService* provider)
{
    std::lock_guard lock(mServiceLock);
    // terminate() calls stop() only for providers recorded here, so a driver whose own start()
    // does not call this one gets no stop(). The provider is not retained by this list; the plane
    // link does that.
    if (provider)
        mStartedOn.push_back(provider);
    return true;
}

void IOService::stop(IOService* provider)
{
    std::lock_guard lock(mServiceLock);
    Unlist(mStartedOn, provider);
}

bool IOService::attach(IOService* provider)
{
    // An inactive provider takes no new clients, so none can join after its teardown has begun.
    return provider && !provider->isInactive() && attachToParent(provider, gIOServicePlane);
}

void IOService::detach(IOService* provider)
{
    detachFromParent(provider, gIOServicePlane);
}

bool IOService::willTerminate(IOService*, IOOptionBits)
{
    return true;
}

bool IOService::didTerminate(IOService* provider, IOOptionBits, bool* defer)
{
    if (defer)
        *defer = false;
    // Closes the provider for a driver that still has it open, so it is not left held by an object
    // about to be detached.
    if (provider && provider->isOpen(this))
        provider->close(this);
    return true;
}

bool IOService::finalize(IOOptionBits)
{
    return true;
}

bool IOService::terminate(IOOptionBits options)
{
    // Only the first call does the work; later ones return true at once, even while it is still
    // running. Setting the flag first also makes open(), registerService() and attach() to this
    // service fail from here on.
    if (mInactive.exchange(true))
        return true;
    // The steps below drop the references of the registered list and of the plane links. This one
    // keeps the object alive until the last line has run.
    retain();
    // Clients first.
    for (IORegistryEntry* e : copyChildren(gIOServicePlane)) {
        // The call recurses, so with a chain of disk, partition and volume, terminating the disk
        // finishes the volume first, then the partition. The loop runs over a copy because each
        // client unlinks itself from the live list.
        if (auto* client = OSDynamicCast(IOService, e)) {
            platform::log::LogIfRefused(client->message(kIOMessageServiceIsTerminated, this, nullptr), "message");
            platform::log::LogIfFailed(client->terminate(options), "terminate");
        }
        e->release();
    }
    // Observers are told while the service is still linked to its providers, so a handler can
    // still look at its parents and properties.
    deliverInterest(kIOGeneralInterest, kIOMessageServiceIsTerminated, nullptr, 0);
    for (MatchingNotifier* m : CopyMatchers({MatchingEvent::Terminate})) {
        if (platform::iokit::ServiceMatches(this, m->matching))
            m->function(this);
        m->release();
    }
    bool wasRegistered = false;
    {
        std::lock_guard lock(Reg().mutex);
        wasRegistered = Unlist(Reg().registered, this);
    }
    // Gives back the reference taken by registerService(); a service that never registered has
    // none.
    if (wasRegistered)
        release();
    for (IORegistryEntry* e : copyParents(gIOServicePlane)) {
        if (auto* provider = OSDynamicCast(IOService, e)) {
            bool defer = false;
            // For each provider the order is willTerminate, didTerminate, stop if started,
            // finalize, detach. The link goes last so that the driver can still reach its provider
            // in the calls before it.
            willTerminate(provider, options);
            platform::log::LogIfFailed(didTerminate(provider, options, &defer), "didTerminate");
            bool started;
            {
                // The lock covers only the lookup, because stop() takes it too and may run a
                // driver's own code.
                std::lock_guard lock(mServiceLock);
                started = std::find(mStartedOn.begin(), mStartedOn.end(), provider) != mStartedOn.end();
            }
            if (started)
                stop(provider);
            platform::log::LogIfFailed(finalize(options), "finalize");
            detach(provider);
        }
        e->release();
    }
    // May destroy the object, so no member is touched after this.
    release();
    return true;
}

bool IOService::open(IOService* forClient, IOOptionBits options, void* arg)
{
    if (isInactive() || !forClient)
        return false;
    // At most two tries. With kIOServiceSeize, a first refusal asks the holder to close and the
    // second try succeeds if it did. Without that option, or after a second refusal, interested
    // parties hear of the attempt and the open fails.
    for (int attempt = 0; attempt < 2; ++attempt) {
        IOService* holder = nullptr;
        {
            std::lock_guard lock(mServiceLock);
            if (handleOpen(forClient, options, arg))
                return true;
            holder = mOpenClient;
            // Retained before the lock is left, so the holder can be messaged even if it is
            // closing or going away. The message is sent without the lock because the holder may
            // answer by calling close().
            if (holder)
                holder->retain();
        }
        // Refused although no client is recorded, as an overriding handleOpen() may do; there is
        // nobody to ask.
        if (!holder)
            return false;
        if (attempt == 0 && (options & kIOServiceSeize)) {
            platform::log::LogIfRefused(holder->message(kIOMessageServiceIsRequestingClose, this, (void*)(uintptr_t)options), "message");
            holder->release();
            continue;
        }
        holder->release();
        deliverInterest(kIOGeneralInterest, kIOMessageServiceIsAttemptingOpen, forClient, 0);
        return false;
    }
    return false;
}

void IOService::close(IOService* forClient, IOOptionBits options)
{
    bool closed = false;
    {
        std::lock_guard lock(mServiceLock);
        if (handleIsOpen(forClient)) {
            handleClose(forClient, options);
            closed = true;
        }
    }
    // Sent after the lock is left, so a handler may open the service again from inside the notice.
    if (closed)
        deliverInterest(kIOGeneralInterest, kIOMessageServiceWasClosed, forClient, 0);
}

bool IOService::isOpen(const IOService* forClient) const
{
    std::lock_guard lock(mServiceLock);
    return handleIsOpen(forClient);
}

bool IOService::handleOpen(IOService* forClient, IOOptionBits, void*)
{
    // The same client may open again, but opens are not counted: one close ends them all.
    if (mOpenClient && mOpenClient != forClient)
        return false;
    mOpenClient = forClient;
    return true;
}

void IOService::handleClose(IOService* forClient, IOOptionBits)
{
    if (mOpenClient == forClient)
        mOpenClient = nullptr;
}

bool IOService::handleIsOpen(const IOService* forClient) const
{
    // With a null client the question is whether anyone has it open.
    return forClient ? mOpenClient == forClient : mOpenClient != nullptr;
}

void IOService::registerService(IOOptionBits)
{
    // Registers once in the object's life. An inactive service returns before the flag is set.
    if (isInactive() || mRegistered.exchange(true))
        return;
    std::vector<OSDictionary*> personalities;
    {
        // Listing the service and copying the personalities happen under one lock, as the matching
        // pair does in AddPersonality(). So a service and a personality arriving together meet in
        // exactly one of the two calls: neither is missed and neither is tried twice.
        std::lock_guard lock(Reg().mutex);
        retain();
        Reg().registered.push_back(this);
        personalities = Reg().personalities;
        for (auto* p : personalities)
            p->retain();
    }
    // A second reference for this call, since a driver or handler below may terminate the service
    // and so drop the list's one.
    retain();
    // Drivers are started before the notifiers run, so a handler finds the service with its
    // drivers already attached.
    StartDrivers(this, personalities);
    for (auto* p : personalities)
        p->release();
    for (MatchingNotifier* m :
         CopyMatchers({MatchingEvent::Publish, MatchingEvent::FirstPublish, MatchingEvent::Matched})) {
        // Tested for each notifier, because an earlier handler may have terminated the service.
        if (!isInactive() && platform::iokit::ServiceMatches(this, m->matching))
            m->function(this);
        m->release();
    }
    release();
}

bool IOService::matchPropertyTable(OSDictionary*, SInt32*)
{
    return true;
}

IOService* IOService::getProvider() const
{
    // Null also when the first parent is a plain registry entry, such as the registry root. The
    // result is not retained.
    return OSDynamicCast(IOService, getParentEntry(gIOServicePlane));
}

IOService* IOService::getClient() const
{
    return OSDynamicCast(IOService, getChildEntry(gIOServicePlane));
}

IOReturn IOService::message(UInt32, IOService*, void*)
{
    return kIOReturnUnsupported;
}

IOReturn IOService::messageClient(UInt32 type, OSObject* client, void* argument, vm_size_t)
{
    if (auto* service = OSDynamicCast(IOService, client))
        return service->message(type, this, argument);
    return kIOReturnBadArgument;
}

IOReturn IOService::messageClients(UInt32 type, void* argument, vm_size_t argSize)
{
    for (IORegistryEntry* e : copyChildren(gIOServicePlane)) {
        // A refusal by one client is logged and does not stop the others; the method reports
        // success either way.
        platform::log::LogIfRefused(messageClient(type, e, argument, argSize), "messageClient");
        e->release();
    }
    deliverInterest(kIOGeneralInterest, type, argument, argSize);
    return kIOReturnSuccess;
}

IONotifier* IOService::registerInterest(const OSSymbol* typeOfInterest, IOServiceInterestHandler handler,
                                        void* target, void* ref)
{
    if (!typeOfInterest || !handler)
        return nullptr;
    auto* n = platform::iokit::detail::MakeObject<InterestNotifier>();
    if (!n)
        return nullptr;
    n->type = typeOfInterest->getCStringNoCopy();
    n->handler = handler;
    n->target = target;
    n->ref = ref;
    n->owner = this;
    std::lock_guard lock(Reg().mutex);
    // One reference for the list and one for the caller; remove() gives back both.
    n->retain();
    Reg().interests[this].push_back(n);
    return n;
}

IONotifier* IOService::registerInterestFunction(const char* typeOfInterest,
                                                std::function<void(UInt32, IOService*, const void*, size_t)> function)
{
    if (!typeOfInterest || !function)
        return nullptr;
    auto* n = platform::iokit::detail::MakeObject<InterestNotifier>();
    if (!n)
        return nullptr;
    n->type = typeOfInterest;
    n->function = std::move(function);
    n->owner = this;
    std::lock_guard lock(Reg().mutex);
    n->retain();
    Reg().interests[this].push_back(n);
    return n;
}

void IOService::deliverInterest(const char* typeOfInterest, UInt32 type, void* argument, vm_size_t argSize)
{
    std::vector<InterestNotifier*> targets;
    {
        std::lock_guard lock(Reg().mutex);
        auto it = Reg().interests.find(this);
        if (it != Reg().interests.end()) {
            for (InterestNotifier* n : it->second) {
                if (n->isEnabled() && n->type == typeOfInterest) {
                    n->retain();
                    targets.push_back(n);
                }
            }
        }
    }
    for (InterestNotifier* n : targets) {
        // An earlier handler in this loop may have removed this notifier. Its memory is still
        // valid through the snapshot's reference, but it must not be called any more.
        if (!n->isRemoved()) {
            if (n->handler)
                n->handler(n->target, n->ref, type, this, argument, argSize);
            else if (n->function)
                n->function(type, this, argument, size_t(argSize));
        }
        n->release();
    }
}

IOReturn IOService::newUserClient(task_t owningTask, void* securityID, UInt32 type, OSDictionary*,
                                  IOUserClient** handler)
{
    // The default drops the properties and uses the shorter form, so a driver may override either
    // one.
    return newUserClient(owningTask, securityID, type, handler);
}

IOReturn IOService::newUserClient(task_t owningTask, void* securityID, UInt32 type, IOUserClient** handler)
{
    if (!handler)
        return kIOReturnBadArgument;
    *handler = nullptr;
    OSObject* cls = copyProperty(kIOUserClientClassKey);
    auto* name = OSDynamicCast(OSString, cls);
    IOUserClient* client = name ? OSDynamicCast(IOUserClient, OSMetaClass::allocClassWithName(name->getCStringNoCopy()))
                                : nullptr;
    // The name belongs to this object, so it is released only after the class has been looked up.
    OSSafeReleaseNULL(cls);
    if (!client)
        return kIOReturnUnsupported;
    if (!client->initWithTask(owningTask, securityID, type) || !client->attach(this)) {
        client->release();
        return kIOReturnNoMemory;
    }
    // Started after attaching, so the client's start() can already find this service with
    // getProvider(). On success the caller takes over the allocation reference, and the plane
    // holds its own.
    if (!client->start(this)) {
        client->detach(this);
        client->release();
        return kIOReturnNoResources;
    }
    *handler = client;
    return kIOReturnSuccess;
}

IOPMrootDomain* IOService::getPMRootDomain()
{
    return gRootDomain;
}

IOReturn IOService::powerStateWillChangeTo(IOPMPowerFlags, unsigned long, IOService*)
{
    // The default answer tells the caller that the driver needs no time to prepare.
    return kIOPMAckImplied;
}

IOReturn IOService::powerStateDidChangeTo(IOPMPowerFlags, unsigned long, IOService*)
{
    return kIOPMAckImplied;
}

IOPMPowerFlags IOService::registerInterestedDriver(IOService* theDriver)
{
    if (!theDriver)
        return 0;
    std::lock_guard lock(mServiceLock);
    // A driver is listed once however often it registers, so one deRegisterInterestedDriver()
    // removes it.
    if (std::find(mInterestedDrivers.begin(), mInterestedDrivers.end(), theDriver) == mInterestedDrivers.end()) {
        theDriver->retain();
        mInterestedDrivers.push_back(theDriver);
    }
    return kIOPMPowerOn;
}

IOReturn IOService::deRegisterInterestedDriver(IOService* theDriver)
{
    bool listed;
    {
        std::lock_guard lock(mServiceLock);
        listed = Unlist(mInterestedDrivers, theDriver);
    }
    if (!listed)
        return kIOReturnNotFound;
    theDriver->release();
    return kIOReturnSuccess;
}

OSDictionary* IOService::serviceMatching(const char* className, OSDictionary* table)
{
    if (!className)
        return nullptr;
    // A table passed in is extended and returned, not copied; only a null one leads to a new
    // dictionary.
    if (!table)
        table = OSDictionary::withCapacity(2);
    OSString* s = OSString::withCString(className);
    if (table && s)
        platform::log::LogIfFailed(table->setObject(kIOProviderClassKey, s), "setObject kIOProviderClassKey");
    OSSafeReleaseNULL(s);
    return table;
}

void IOPMrootDomain::changePowerState(IOPMPowerFlags capabilities, unsigned long stateNumber)
{
    std::vector<IOService*> drivers;
    {
        std::lock_guard lock(mServiceLock);
        drivers = mInterestedDrivers;
        for (auto* d : drivers)
            d->retain();
    }
    // One capability bit decides the direction. For sleep the order is will-sleep notice, all
    // will-change calls, all did-change calls. For waking it begins with the will-power-on notice
    // and ends with the has-powered-on notice, after the drivers have finished.
    bool sleeping = (capabilities & kIOPMSleepCapability) != 0;
    deliverInterest(kIOAppPowerStateInterest, sleeping ? kIOMessageSystemWillSleep : kIOMessageSystemWillPowerOn,
                    nullptr, 0);
    for (auto* d : drivers)
        platform::log::LogIfRefused(d->powerStateWillChangeTo(capabilities, stateNumber, this), "powerStateWillChangeTo");
    for (auto* d : drivers) {
        platform::log::LogIfRefused(d->powerStateDidChangeTo(capabilities, stateNumber, this), "powerStateDidChangeTo");
        // The snapshot's reference is given back only in this second loop, so a driver that
        // deregisters during the first is still valid here.
        d->release();
    }
    if (!sleeping)
        deliverInterest(kIOAppPowerStateInterest, kIOMessageSystemHasPoweredOn, nullptr, 0);
}

// --- Matching -------------------------------------------------------------------

namespace platform::iokit {

bool ServiceMatches(IOService* service, OSDictionary* matching)
{
    if (!service || !matching)
        return false;
    // A key that is absent, or whose value has another type, is not tested, so an empty dictionary
    // leaves the decision to matchPropertyTable(). metaCast also accepts a base class: asking for
    // IOService matches any driver derived from it.
    if (auto* cls = OSDynamicCast(OSString, matching->getObject(kIOProviderClassKey)))
        if (!service->metaCast(cls->getCStringNoCopy()))
            return false;
    if (auto* name = OSDynamicCast(OSString, matching->getObject(kIONameMatchKey)))
        if (!name->isEqualTo(service->getName()))
            return false;
    if (auto* props = OSDynamicCast(OSDictionary, matching->getObject(kIOPropertyMatchKey))) {
        for (unsigned i = 0; i < props->getCount(); ++i) {
            OSObject* have = service->copyProperty(props->keyAt(i)->getCStringNoCopy());
            // All listed properties must be present and equal; one missing or different value
            // rejects the service.
            bool equal = have && have->isEqualTo(props->valueAt(i));
            OSSafeReleaseNULL(have);
            if (!equal)
                return false;
        }
    }
    SInt32 score = 0;
    // The score is only there to satisfy the call; the driver's answer alone decides.
    return service->matchPropertyTable(matching, &score);
}

IONotifier* AddMatchingNotification(MatchingEvent event, OSDictionary* matching,
                                    std::function<void(IOService*)> function)
{
    if (!matching || !function)
        return nullptr;
    auto* n = detail::MakeObject<MatchingNotifier>();
    if (!n)
        return nullptr;
    matching->retain();
    n->matching = matching;
    n->event = event;
    n->function = std::move(function);
    // Only later events reach the notifier. Services already registered are not reported here;
    // CopyMatchingServices() finds those.
    std::lock_guard lock(Reg().mutex);
    n->retain();
    Reg().matchers.push_back(n);
    return n;
}

std::vector<IOService*> CopyMatchingServices(OSDictionary* matching)
{
    std::vector<IOService*> all;
    {
        std::lock_guard lock(Reg().mutex);
        all = Reg().registered;
        for (auto* s : all)
            s->retain();
    }
    std::vector<IOService*> out;
    // Matching runs after the lock because it may call a driver's matchPropertyTable(). A service
    // that matches passes its reference on to the caller; the others are released at once.
    for (IOService* s : all) {
        if (!s->isInactive() && ServiceMatches(s, matching))
            out.push_back(s);
        else
            s->release();
    }
    return out;
}

void AddPersonality(OSDictionary* personality)
{
    if (!personality)
        return;
    std::vector<IOService*> services;
    {
        std::lock_guard lock(Reg().mutex);
        personality->retain();
        Reg().personalities.push_back(personality);
        services = Reg().registered;
        for (auto* s : services)
            s->retain();
    }
    for (IOService* s : services) {
        // Services that already have a child of this class are passed over, so adding a
        // personality again does not start a second driver while the first is attached.
        StartDrivers(s, {personality});
        s->release();
    }
}

void RemovePersonalities(const char* className)
{
    std::vector<OSDictionary*> removed;
    {
        std::lock_guard lock(Reg().mutex);
        auto& list = Reg().personalities;
        for (auto it = list.begin(); it != list.end();) {
            const char* cls = ClassOf(*it);
            // A null name, or a personality without a class, matches nothing and stays listed.
            // Drivers already running are not touched; only later matching is affected.
            if (className && cls && std::strcmp(cls, className) == 0) {
                removed.push_back(*it);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto* p : removed)
        p->release();
}

} // namespace platform::iokit

void IONotifier::remove()
{
    // The base form drops a single reference. The two notifiers kept in registry lists override
    // it, since they have the list's reference to give back as well.
    if (!mRemoved.exchange(true))
        release();
}
