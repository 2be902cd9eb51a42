// Kernel headers come first: the user header's string macros share names
// with the kernel's constants.
#include "platform/iokit/kernel/IOUserClient.h"
#include "platform/system/Log.h"
#include "platform/iokit/kernel/Task.h"
#include "platform/iokit/user/CFBridge.h"

#include "platform/iokit/user/IOCFPlugIn.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/RegistryWalk.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

using platform::iokit::detail::CopyCFValue;
using platform::iokit::detail::CopyOSValue;

mach_port_t bootstrap_port = 0x0b07;
// Both constants are zero, and the functions below that take a main port do not look at its value.
const mach_port_t kIOMasterPortDefault = 0;
const mach_port_t kIOMainPortDefault = 0;

// --- Notification ports ---------------------------------------------------------

// Queue of kernel messages for one user port; the run-loop source (or a
// test's DeliverPending) hands them to the callbacks.
struct IONotificationPort : std::enable_shared_from_this<IONotificationPort> {
    mach_port_t name = 0;
    CFRunLoopSourceRef source = nullptr;
    // Guards the queue, the destroyed flag, the dispatch queue and the moment the source is taken
    // away. It is never held while a message runs.
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool destroyed = false;
    dispatch_queue_t dispatchQueue = nullptr;

    // One message delivered on the dispatch queue; the port stays alive
    // until the block has run.
    static void DeliverOne(void* context)
    {
        // The context is a heap copy of the shared pointer made by whoever queued the block.
        // Deleting it after the delivery drops what may be the last reference to the port.
        auto* port = static_cast<std::shared_ptr<IONotificationPort>*>(context);
        (*port)->deliver(1);
        delete port;
    }

    // Queues a message and wakes one receiver: the dispatch queue when one is set, otherwise the
    // run-loop source. Without either the message waits for an explicit delivery. After
    // destruction messages are dropped.
    void post(std::function<void()> message)
    {
        CFRunLoopSourceRef s = nullptr;
        dispatch_queue_t target = nullptr;
        {
            std::lock_guard lock(mutex);
            if (destroyed)
                return;
            queue.push_back(std::move(message));
            target = dispatchQueue;
            s = target ? nullptr : source;
            // IONotificationPortDestroy may release the source as soon as the lock is gone, so a
            // reference is taken for the signal below.
            if (s)
                CFRetain(s);
        }
        if (target) {
            // One block goes out per message and each delivers at most one, so the work on the
            // dispatch queue is spread over single callbacks. A block that finds the queue already
            // empty does nothing.
            dispatch_async_f(target, new std::shared_ptr<IONotificationPort>(shared_from_this()), &DeliverOne);
        } else if (s) {
            CFRunLoopSourceSignal(s);
            CFRelease(s);
        }
    }

    // Runs up to `most` messages in order of arrival and returns how many ran. The lock is taken
    // anew for each one, so a message posted by a callback is still picked up in the same call,
    // and a destroyed port stops the loop before the next message.
    size_t deliver(size_t most = ~size_t(0))
    {
        size_t n = 0;
        while (n < most) {
            std::function<void()> message;
            {
                std::lock_guard lock(mutex);
                if (destroyed || queue.empty())
                    return n;
                // The message leaves the queue before it runs, outside the lock, so its callback
                // may post to this port without a deadlock.
                message = std::move(queue.front());
                queue.pop_front();
            }
            message();
            ++n;
        }
        return n;
    }
};

namespace {

typedef std::shared_ptr<IONotificationPort> PortPtr;

// Iterator over services or registry entries; a notification iterator also
// collects arrivals and arms its notification when drained.
struct IteratorState {
    std::mutex mutex;
    std::deque<IORegistryEntry*> items; // retained
    std::vector<IORegistryEntry*> all;  // retained (plain iterators, for reset)
    bool notification = false;
    // True from the moment IOIteratorNext finds the list empty until the next arrival. It limits
    // the callbacks to one per drain, however many services arrive in between.
    bool armed = false;
    bool closed = false;
    IONotifier* notifier = nullptr;
    PortPtr port;
    IOServiceMatchingCallback callback = nullptr;
    void* refcon = nullptr;
    // Written after AddName, because the name does not exist before the record is in the table.
    io_iterator_t name = 0;
    // Registry iterators walk a plane instead of a list.
    std::shared_ptr<platform::iokit::detail::RegistryWalk> walk;

    void arrive(IORegistryEntry* entry);
    void close();
};

struct InterestState {
    IOServiceInterestCallback callback = nullptr;
    void* refcon = nullptr;
    // Holds a reference on the service's name, given back by Dispose, so callbacks can pass a name
    // that is still valid.
    io_service_t service = 0;
    PortPtr port;
    // Atomic because Dispose sets it on one thread while a queued message may test it on another.
    std::atomic<bool> closed{false};
};

struct MapRecord {
    uint32_t type;
    mach_vm_address_t address;
    IOMemoryMap* map;
};

struct ConnectState {
    std::mutex mutex;
    std::vector<MapRecord> maps;
    // Set by the first of IOServiceClose, Dispose and ForgetTask. It decides who tells the user
    // client, and makes later method calls on the name fail.
    bool closed = false;
};

enum class Kind { Entry, Iterator, Connect, Notification };

struct NameRecord {
    Kind kind = Kind::Entry;
    // User references on the name. They are separate from the kernel object's retain count, of
    // which the record owns one whatever this number is.
    int refs = 1;
    // Filled in for connections only, so that ForgetTask can find those of a dead task.
    task_t task = nullptr;
    OSObject* object = nullptr; // Entry: the entry; Connect: the user client; Notification: the notifier
    std::shared_ptr<IteratorState> iterator;
    std::shared_ptr<ConnectState> connect;
    std::shared_ptr<InterestState> interest;
};

// The process's names. No kernel code runs under this lock.
struct NameTable {
    std::mutex mutex;
    std::map<mach_port_t, NameRecord> names;
    // The way back from an entry to its name. The pointer is a sound key because the name's record
    // retains the entry, so the address cannot be reused while it is listed.
    std::map<const OSObject*, mach_port_t> entryNames;
    std::map<mach_port_t, PortPtr> ports;
    mach_port_t next = 0x2003;

    // Must be called with the mutex held. Names rise in steps of 4, starting with 0x2007 and
    // 0x200B, and are not reused after release. Ports and other objects draw from the same
    // sequence, so their names do not collide.
    mach_port_t allocate() { return next += 4; }
};

NameTable& Names()
{
    static NameTable* t = new NameTable; // lives for the process
    return *t;
}

PortPtr FindPort(mach_port_t name)
{
    auto& t = Names();
    std::lock_guard lock(t.mutex);
    auto it = t.ports.find(name);
    return it == t.ports.end() ? nullptr : it->second;
}

// The live port of a reference. The reference is compared, never read: a
// caller may keep one past IONotificationPortDestroy, when its memory is
// gone.
PortPtr PortOf(IONotificationPortRef ref)
{
    if (!ref)
        return nullptr;
    auto& t = Names();
    std::lock_guard lock(t.mutex);
    for (const auto& [name, port] : t.ports)
        if (port.get() == ref)
            return port;
    return nullptr;
}

// A name for the registry entry (one more reference when it has one).
io_object_t NameForEntry(IORegistryEntry* entry)
{
    if (!entry)
        return 0;
    auto& t = Names();
    std::lock_guard lock(t.mutex);
    auto it = t.entryNames.find(entry);
    if (it != t.entryNames.end()) {
        // An entry has one name at a time; asking again adds a reference that the caller must
        // release like the first.
        ++t.names[it->second].refs;
        return it->second;
    }
    mach_port_t name = t.allocate();
    entry->retain();
    NameRecord r;
    r.kind = Kind::Entry;
    r.object = entry;
    // Both maps change under the same lock, here and in ReleaseName, so they agree whenever
    // another thread looks.
    t.names[name] = std::move(r);
    t.entryNames[entry] = name;
    return name;
}

mach_port_t AddName(NameRecord record)
{
    auto& t = Names();
    std::lock_guard lock(t.mutex);
    mach_port_t name = t.allocate();
    t.names[name] = std::move(record);
    return name;
}

// A copy of the record with its kernel object retained (caller releases).
[[nodiscard]] bool Lookup(mach_port_t name, NameRecord& out)
{
    auto& t = Names();
    std::lock_guard lock(t.mutex);
    auto it = t.names.find(name);
    if (it == t.names.end())
        return false;
    // The copy also shares the iterator, connection or interest state, so these stay valid after
    // the name is released elsewhere. Retaining the object before the lock is dropped stops a
    // concurrent last release from freeing it first.
    out = it->second;
    if (out.object)
        out.object->retain();
    return true;
}

// The registry entry behind a name, retained; null for other kinds.
[[nodiscard]] IORegistryEntry* CopyEntry(mach_port_t name)
{
    NameRecord r;
    if (!Lookup(name, r))
        return nullptr;
    if (r.kind == Kind::Entry)
        return static_cast<IORegistryEntry*>(r.object);
    // Lookup retained the object for us, and a record of another kind has to give that reference
    // back.
    if (r.object)
        r.object->release();
    return nullptr;
}

// The user client behind a connection, retained for the caller, with its shared state on request.
// Names of other kinds give null, and `state` is then left untouched.
[[nodiscard]] IOUserClient* CopyClient(mach_port_t name, std::shared_ptr<ConnectState>* state = nullptr)
{
    NameRecord r;
    if (!Lookup(name, r))
        return nullptr;
    if (r.kind == Kind::Connect) {
        if (state)
            *state = r.connect;
        return static_cast<IOUserClient*>(r.object);
    }
    if (r.object)
        r.object->release();
    return nullptr;
}

void ReleaseMaps(ConnectState& c)
{
    std::vector<MapRecord> maps;
    {
        std::lock_guard lock(c.mutex);
        // The list is swapped out so the mappings are released without the lock. A second call
        // finds it empty, so no mapping is released twice.
        maps.swap(c.maps);
    }
    for (auto& m : maps)
        m.map->release();
}

void ReleaseName(mach_port_t name);

// Ends what a removed record stood for. Called without the table lock.
void Dispose(NameRecord& r)
{
    switch (r.kind) {
    case Kind::Entry:
        break;
    case Kind::Iterator:
        r.iterator->close();
        break;
    case Kind::Connect: {
        bool closed;
        {
            std::lock_guard lock(r.connect->mutex);
            // Reading and setting the flag in one locked step lets a close and a drop on different
            // threads agree on who was first.
            closed = r.connect->closed;
            r.connect->closed = true;
        }
        // Mappings go first, while the user client that supplied their memory still exists.
        ReleaseMaps(*r.connect);
        // A connection dropped without IOServiceClose counts as a dead client.
        if (!closed && r.object)
            (void)static_cast<IOUserClient*>(r.object)->clientDied(); // the connection is gone whatever it answers
        break;
    }
    case Kind::Notification:
        if (r.interest) {
            // Set before anything is torn down, so messages already queued on the port return
            // without calling the user.
            r.interest->closed = true;
            ReleaseName(r.interest->service);
        }
        if (r.object) {
            static_cast<IONotifier*>(r.object)->remove();
            r.object = nullptr; // remove gave back the registration's reference
        }
        break;
    }
    // Gives back the one reference the record owned. Iterators have no object and did their
    // releasing in close().
    if (r.object)
        r.object->release();
}

void ReleaseName(mach_port_t name)
{
    NameRecord removed;
    {
        auto& t = Names();
        std::lock_guard lock(t.mutex);
        auto it = t.names.find(name);
        // An unknown name is ignored. For a known one the decrement is part of the test, so with 2
        // references the first call returns here and the second goes on to remove the record.
        if (it == t.names.end() || --it->second.refs > 0)
            return;
        removed = std::move(it->second);
        t.names.erase(it);
        // Erased together with the name; otherwise NameForEntry could later find a name that no
        // longer exists.
        if (removed.kind == Kind::Entry)
            t.entryNames.erase(removed.object);
    }
    Dispose(removed);
}

// Called by the notifier for each matching service. It queues the entry with a reference of its
// own and posts one callback if the iterator was armed. After close() it takes nothing, so no
// reference is left behind in the list.
void IteratorState::arrive(IORegistryEntry* entry)
{
    bool post = false;
    {
        std::lock_guard lock(mutex);
        if (closed)
            return;
        entry->retain();
        items.push_back(entry);
        post = armed;
        // Disarming here means that of three services arriving in a row only the first posts a
        // callback; the user finds all three when draining.
        armed = false;
    }
    if (post && port) {
        // The pointer is kept only to compare it with the state found under the name. The message
        // does not own the state, so a queued message does not keep a released iterator alive.
        auto self = this;
        mach_port_t iteratorName = name;
        IOServiceMatchingCallback cb = callback;
        void* ref = refcon;
        port->post([self, iteratorName, cb, ref] {
            NameRecord r;
            // The successful lookup leaves a shared pointer in `r`, which keeps the state alive
            // while the callback runs, even if the callback releases the iterator.
            if (!Lookup(iteratorName, r) || r.iterator.get() != self)
                return; // released meanwhile
            if (r.object)
                r.object->release();
            cb(ref, iteratorName);
        });
    }
}

// Empties the iterator and stops its notifier. Everything is moved out under the lock and released
// after it, since arrive() takes the same lock and releasing entries may run kernel code.
void IteratorState::close()
{
    std::deque<IORegistryEntry*> left;
    std::vector<IORegistryEntry*> kept;
    IONotifier* n = nullptr;
    {
        std::lock_guard lock(mutex);
        closed = true;
        left.swap(items);
        kept.swap(all);
        walk.reset();
        n = notifier;
        notifier = nullptr;
    }
    // New arrivals are already refused through `closed`, so one that comes in before the notifier
    // is removed does no harm.
    if (n)
        n->remove();
    for (auto* e : left)
        e->release();
    for (auto* e : kept)
        e->release();
}

// Builds a plain iterator over the list and returns its name. Two references per entry are taken
// here, and the callers release their own after the call. An empty list gives a valid iterator
// that yields 0 at once.
mach_port_t NewIterator(const std::vector<IORegistryEntry*>& entries) // takes the references
{
    auto state = std::make_shared<IteratorState>();
    for (auto* e : entries) {
        e->retain(); // one reference for `all`, one for `items`
        e->retain();
        state->all.push_back(e);
        state->items.push_back(e);
    }
    NameRecord r;
    r.kind = Kind::Iterator;
    r.iterator = state;
    mach_port_t name = AddName(std::move(r));
    state->name = name;
    return name;
}

std::shared_ptr<platform::iokit::detail::RegistryWalk> Walk(IteratorState& state)
{
    // The shared pointer is copied under the lock, so a step that is under way keeps its walk even
    // if close() resets the field. Null means the iterator is backed by a list.
    std::lock_guard lock(state.mutex);
    return state.walk;
}

task_t TaskOf(task_port_t port)
{
    // A port that names no task, zero for instance, stands for the calling task.
    task_t t = platform::iokit::detail::TaskForPort(port);
    return t ? t : current_task();
}

// Asynchronous results from the kernel go to the wake port's queue.
void AsyncSink(mach_port_t port, io_user_reference_t callback, io_user_reference_t refcon, IOReturn result,
               const io_user_reference_t* args, UInt32 numArgs)
{
    // A result for a port destroyed meanwhile, or one without a callback, is dropped.
    PortPtr p = FindPort(port);
    if (!p || !callback)
        return;
    // The arguments belong to the sender and are gone by the time the message runs, so they are
    // copied. The callback gets them as an array of pointer-sized values.
    std::vector<io_user_reference_t> copy(args, args + numArgs);
    p->post([callback, refcon, result, copy]() mutable {
        std::vector<void*> values;
        for (auto v : copy)
            values.push_back(reinterpret_cast<void*>(uintptr_t(v)));
        reinterpret_cast<IOAsyncCallback>(uintptr_t(callback))(reinterpret_cast<void*>(uintptr_t(refcon)), result,
                                                                values.data(), uint32_t(values.size()));
    });
}

// A killed task's connections go away without another close.
void ForgetTask(task_t dead)
{
    // Takes all connections of the dead task out of the table, whatever reference counts their
    // names had. They are collected first and disposed of after the loop, because Dispose must run
    // without the table lock and takes the connection's mutex itself.
    std::vector<NameRecord> removed;
    {
        auto& t = Names();
        std::lock_guard lock(t.mutex);
        for (auto it = t.names.begin(); it != t.names.end();) {
            if (it->second.kind == Kind::Connect && it->second.task == dead) {
                // The order here is table lock, then connection lock. Code that holds a
                // connection's mutex must therefore not take the table lock.
                std::lock_guard clock(it->second.connect->mutex);
                it->second.connect->closed = true; // clientDied ran already
                removed.push_back(std::move(it->second));
                it = t.names.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& r : removed)
        Dispose(r);
}

// Initialising this constant installs the hooks as a side effect, during static initialisation;
// its value is not otherwise used.
const bool gHooksInstalled = [] {
    platform::iokit::SetAsyncResultSink(&AsyncSink);
    platform::iokit::detail::SetTaskDeathHook(&ForgetTask);
    return true;
}();

void PerformPort(void* info)
{
    // Drains the whole queue, because several signals before the run loop gets round to the source
    // count as one.
    static_cast<IONotificationPort*>(info)->deliver();
}

// {key: name} with a reference for the caller.
CFMutableDictionaryRef SingleKeyMatching(const char* key, const char* name)
{
    if (!name)
        return nullptr;
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFStringRef value = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    CFDictionarySetValue(d, k, value);
    // The dictionary's callbacks retain key and value, so the local references are given back.
    CFRelease(k);
    CFRelease(value);
    return d;
}

// The matching dictionary as an OS object with a reference for the caller. Null when some value in
// it has no OS counterpart, since the conversion fails as a whole, or when the result is not a
// dictionary.
OSDictionary* MatchingFrom(CFDictionaryRef matching)
{
    OSObject* o = CopyOSValue(matching);
    auto* d = OSDynamicCast(OSDictionary, o);
    if (!d && o)
        o->release();
    return d;
}

} // namespace

extern "C" {

kern_return_t IOMasterPort(mach_port_t, mach_port_t* mainPort)
{
    if (mainPort)
        *mainPort = kIOMasterPortDefault;
    return kIOReturnSuccess;
}

// --- Objects and iterators ----------------------------------------------------------

kern_return_t IOObjectRelease(io_object_t object)
{
    if (!object)
        return kIOReturnBadArgument;
    // An unknown name is not reported: ReleaseName ignores it and the call still succeeds. Only
    // zero is refused.
    ReleaseName(object);
    return kIOReturnSuccess;
}

kern_return_t IOObjectRetain(io_object_t object)
{
    auto& t = Names();
    std::lock_guard lock(t.mutex);
    auto it = t.names.find(object);
    if (it == t.names.end())
        return kIOReturnBadArgument;
    ++it->second.refs;
    return kIOReturnSuccess;
}

boolean_t IOObjectConformsTo(io_object_t object, const io_name_t className)
{
    NameRecord r;
    // Iterators have a record but no kernel object, so they conform to nothing.
    if (!className || !Lookup(object, r) || !r.object)
        return false;
    bool yes = r.object->metaCast(className);
    r.object->release();
    return yes;
}

boolean_t IOObjectIsEqualTo(io_object_t object, io_object_t anObject)
{
    // Comparing names is enough for registry entries, because NameForEntry gives the same entry
    // the same name as long as one is held.
    return object == anObject;
}

kern_return_t IOObjectGetClass(io_object_t object, io_name_t className)
{
    NameRecord r;
    if (!className || !Lookup(object, r) || !r.object)
        return kIOReturnBadArgument;
    // The buffer must have the full io_name_t size; `className` is a pointer here, so the size
    // comes from the type. Longer class names are cut and still terminated.
    std::snprintf(className, sizeof(io_name_t), "%s", r.object->getMetaClass()->getClassName());
    r.object->release();
    return kIOReturnSuccess;
}

uint32_t IOObjectGetRetainCount(io_object_t object)
{
    NameRecord r;
    if (!Lookup(object, r) || !r.object)
        return 0;
    // Lookup added a reference of its own, which is subtracted. An object held only by its name
    // counts 2 at this point and is reported as 1.
    uint32_t n = uint32_t(r.object->getRetainCount() - 1);
    r.object->release();
    return n;
}

io_object_t IOIteratorNext(io_iterator_t iterator)
{
    NameRecord r;
    if (!Lookup(iterator, r) || r.kind != Kind::Iterator)
        return 0;
    IORegistryEntry* entry = nullptr;
    // Registry iterators compute the next entry from the walk and never touch the item list.
    if (auto walk = Walk(*r.iterator)) {
        entry = walk->Next();
        if (!entry)
            return 0;
        // The name takes its own reference on the entry, so the one received from the walk can go.
        // The caller owns one reference on the returned name.
        io_object_t name = NameForEntry(entry);
        entry->release();
        return name;
    }
    {
        std::lock_guard lock(r.iterator->mutex);
        if (r.iterator->items.empty()) {
            // Reaching the end is what arms a notification iterator. A user who stops before 0 is
            // returned gets no callback for later arrivals.
            if (r.iterator->notification)
                r.iterator->armed = true;
            return 0;
        }
        entry = r.iterator->items.front();
        r.iterator->items.pop_front();
    }
    // Named after the iterator's lock is released, so the iterator lock and the table lock are not
    // nested.
    io_object_t name = NameForEntry(entry);
    entry->release();
    return name;
}

void IOIteratorReset(io_iterator_t iterator)
{
    NameRecord r;
    // Notification iterators cannot be reset: they keep no `all` list, and entries already taken
    // do not come back.
    if (!Lookup(iterator, r) || r.kind != Kind::Iterator || r.iterator->notification)
        return;
    if (auto walk = Walk(*r.iterator)) {
        walk->Reset();
        return;
    }
    std::lock_guard lock(r.iterator->mutex);
    // Entries not yet returned still hold a reference, so they are released before the list is
    // filled again from `all`. The lists are thus independent, and a reset works any number of
    // times.
    for (auto* e : r.iterator->items)
        e->release();
    r.iterator->items.clear();
    for (auto* e : r.iterator->all) {
        e->retain();
        r.iterator->items.push_back(e);
    }
}

boolean_t IOIteratorIsValid(io_iterator_t iterator)
{
    NameRecord r;
    return Lookup(iterator, r) && r.kind == Kind::Iterator;
}

// --- Matching -------------------------------------------------------------------------

CFMutableDictionaryRef IOServiceMatching(const char* name)
{
    return SingleKeyMatching("IOProviderClass", name);
}

CFMutableDictionaryRef IOServiceNameMatching(const char* name)
{
    return SingleKeyMatching("IONameMatch", name);
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching, io_iterator_t* existing)
{
    if (!existing)
        return kIOReturnBadArgument;
    *existing = 0;
    if (!matching)
        return kIOReturnBadArgument;
    OSDictionary* table = MatchingFrom(matching);
    // The caller's reference on the dictionary is used up from here on, also when the conversion
    // failed. Callers must not release it themselves.
    CFRelease(matching);
    if (!table)
        return kIOReturnBadArgument;
    std::vector<IOService*> services = platform::iokit::CopyMatchingServices(table);
    table->release();
    // Copied into a vector of the base type that NewIterator takes; the references stay with
    // `services` and are released below.
    std::vector<IORegistryEntry*> entries(services.begin(), services.end());
    *existing = NewIterator(entries);
    for (auto* s : services)
        s->release();
    return kIOReturnSuccess;
}

io_service_t IOServiceGetMatchingService(mach_port_t port, CFDictionaryRef matching)
{
    io_iterator_t it = 0;
    if (IOServiceGetMatchingServices(port, matching, &it) != kIOReturnSuccess)
        return 0;
    // The name holds its own reference, so it outlives the temporary iterator. With no match this
    // is 0.
    io_service_t first = IOIteratorNext(it);
    (void)IOObjectRelease(it); // ours: nothing left to undo if refused
    return first;
}

// --- Notification ports -------------------------------------------------------------

IONotificationPortRef IONotificationPortCreate(mach_port_t)
{
    auto port = std::make_shared<IONotificationPort>();
    CFRunLoopSourceContext context{};
    // The source sees the port as a plain pointer without retain callbacks. The table's shared
    // pointer owns the port, and IONotificationPortDestroy invalidates the source.
    context.info = port.get();
    context.perform = &PerformPort;
    port->source = CFRunLoopSourceCreate(nullptr, 0, &context);
    if (!port->source)
        return nullptr;
    auto& t = Names();
    std::lock_guard lock(t.mutex);
    // The port gets a name from the common sequence. Asynchronous results find it by that name,
    // and the user's pointer is checked against the same map.
    port->name = t.allocate();
    t.ports[port->name] = port;
    return port.get();
}

void IONotificationPortDestroy(IONotificationPortRef notify)
{
    PortPtr port = PortOf(notify);
    if (!port)
        return;
    {
        auto& t = Names();
        std::lock_guard lock(t.mutex);
        // Out of the table first, so PortOf and FindPort no longer find it. The local shared
        // pointer keeps the object alive for the rest of the function.
        t.ports.erase(port->name);
    }
    std::deque<std::function<void()>> dropped;
    CFRunLoopSourceRef source;
    {
        std::lock_guard lock(port->mutex);
        port->destroyed = true;
        // Undelivered messages are moved out and destroyed after the lock is released, because
        // destroying them may drop state that they captured.
        dropped.swap(port->queue);
        source = port->source;
        port->source = nullptr;
    }
    if (source) {
        CFRunLoopSourceInvalidate(source);
        CFRelease(source);
    }
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify)
{
    PortPtr port = PortOf(notify);
    // The port keeps its reference on the source; the caller gets none and must retain it to use
    // it beyond the port's life.
    return port ? port->source : nullptr;
}

mach_port_t IONotificationPortGetMachPort(IONotificationPortRef notify)
{
    PortPtr port = PortOf(notify);
    return port ? port->name : 0;
}

void IONotificationPortSetDispatchQueue(IONotificationPortRef notify, dispatch_queue_t queue)
{
    PortPtr port = PortOf(notify);
    if (!port)
        return;
    size_t waiting;
    {
        std::lock_guard lock(port->mutex);
        // Changed under the port's lock, so each message is either counted here or sees the new
        // queue in post(). Without that a message could be left with no block to deliver it.
        port->dispatchQueue = queue;
        waiting = queue ? port->queue.size() : 0;
    }
    // Messages that arrived before the queue was set go out on it too.
    for (size_t i = 0; i < waiting; ++i)
        dispatch_async_f(queue, new PortPtr(port), &IONotificationPort::DeliverOne);
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort, const io_name_t notificationType,
                                               CFDictionaryRef matching, IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification)
{
    using platform::iokit::MatchingEvent;
    if (notification)
        *notification = 0;
    PortPtr port = PortOf(notifyPort);
    if (!matching)
        return kIOReturnBadArgument;
    // Converted and the CF dictionary released before the other arguments are checked, so a
    // non-null `matching` is used up on the error paths as well.
    OSDictionary* table = MatchingFrom(matching);
    CFRelease(matching);
    if (!port || !notificationType || !callback || !notification || !table) {
        if (table)
            table->release();
        return kIOReturnBadArgument;
    }
    // The two publish types share one event, as do the two match types. Those four start with the
    // services that exist already. Termination starts empty, and the user still has to call
    // IOIteratorNext once to arm it.
    MatchingEvent event;
    bool startsFull = true;
    if (!std::strcmp(notificationType, kIOPublishNotification) ||
        !std::strcmp(notificationType, kIOFirstPublishNotification))
        event = MatchingEvent::Publish;
    else if (!std::strcmp(notificationType, kIOMatchedNotification) ||
             !std::strcmp(notificationType, kIOFirstMatchNotification))
        event = MatchingEvent::Matched;
    else if (!std::strcmp(notificationType, kIOTerminatedNotification)) {
        event = MatchingEvent::Terminate;
        startsFull = false;
    } else {
        table->release();
        return kIOReturnUnsupported;
    }

    auto state = std::make_shared<IteratorState>();
    state->notification = true;
    state->port = port;
    state->callback = callback;
    state->refcon = refCon;
    NameRecord r;
    r.kind = Kind::Iterator;
    r.iterator = state;
    mach_port_t name = AddName(std::move(r));
    state->name = name;

    // The notifier's handler holds only a weak pointer: the state owns the notifier, and a strong
    // one would make a cycle that keeps both alive.
    std::weak_ptr<IteratorState> weak = state;
    IONotifier* n = platform::iokit::AddMatchingNotification(event, table, [weak](IOService* s) {
        if (auto st = weak.lock())
            st->arrive(s);
    });
    // The notifier is in place before the existing services are listed, so a service that appears
    // between the two steps is not missed. It may then be in both, which the search below sorts
    // out by skipping entries already queued.
    if (startsFull) {
        for (IOService* s : platform::iokit::CopyMatchingServices(table)) {
            {
                std::lock_guard lock(state->mutex);
                if (std::find(state->items.begin(), state->items.end(), s) == state->items.end()) {
                    s->retain();
                    state->items.push_back(s);
                }
            }
            s->release();
        }
    }
    table->release();
    if (!n) {
        // Releasing the name closes the state, which gives back the services just queued.
        ReleaseName(name);
        return kIOReturnNoMemory;
    }
    {
        std::lock_guard lock(state->mutex);
        state->notifier = n;
    }
    *notification = name;
    return kIOReturnSuccess;
}

kern_return_t IOServiceAddInterestNotification(IONotificationPortRef notifyPort, io_service_t service,
                                               const io_name_t interestType, IOServiceInterestCallback callback,
                                               void* refCon, io_object_t* notification)
{
    if (notification)
        *notification = 0;
    PortPtr port = PortOf(notifyPort);
    // The entry is retained, and the cast shares that reference: `svc` and `entry` are the same
    // object, released once on each path.
    IORegistryEntry* entry = CopyEntry(service);
    auto* svc = OSDynamicCast(IOService, entry);
    if (!port || !svc || !interestType || !callback || !notification) {
        if (entry)
            entry->release();
        return kIOReturnBadArgument;
    }
    auto state = std::make_shared<InterestState>();
    state->callback = callback;
    state->refcon = refCon;
    state->port = port;
    state->service = service;
    (void)IOObjectRetain(service); // a live name is always retained // the notification keeps the service's name
    IONotifier* n = svc->registerInterestFunction(
        interestType, [state](UInt32 type, IOService*, const void* arg, size_t size) {
            // The message argument is valid only during the kernel's call, so its bytes are copied
            // for the later delivery. Without a size there is nothing to copy, and the callback
            // then receives null.
            std::vector<uint8_t> bytes;
            if (arg && size)
                bytes.assign(static_cast<const uint8_t*>(arg), static_cast<const uint8_t*>(arg) + size);
            // Mutable because the user callback takes a non-const pointer to the bytes. It may
            // change them, as they belong to this message alone.
            state->port->post([state, type, bytes]() mutable {
                if (!state->closed)
                    state->callback(state->refcon, state->service, type, bytes.empty() ? nullptr : bytes.data());
            });
        });
    svc->release();
    if (!n) {
        // Takes back the extra reference on the service's name, which no Dispose will return
        // because no record was made.
        ReleaseName(service);
        return kIOReturnNoMemory;
    }
    NameRecord r;
    r.kind = Kind::Notification;
    // The record stands for the registration. Releasing its name ends the notification through
    // Dispose, which removes the notifier and releases the service's name.
    r.object = n;
    r.interest = state;
    *notification = AddName(std::move(r));
    return kIOReturnSuccess;
}

// --- Connections ----------------------------------------------------------------------

kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type, io_connect_t* connect)
{
    if (!connect)
        return kIOReturnBadArgument;
    *connect = 0;
    IORegistryEntry* entry = CopyEntry(service);
    auto* svc = OSDynamicCast(IOService, entry);
    if (!svc) {
        if (entry)
            entry->release();
        return kIOReturnBadArgument;
    }
    task_t task = TaskOf(owningTask);
    IOUserClient* client = nullptr;
    // A terminated service is refused without asking the driver. The task also serves as the
    // security token of the new client.
    IOReturn r = svc->isInactive() ? kIOReturnNotAttached
                                   : svc->newUserClient(task, task, type, nullptr, &client);
    svc->release();
    // A driver may fail after it has stored a client, and that reference must not be lost.
    if (r != kIOReturnSuccess) {
        if (client)
            client->release();
        return r;
    }
    // Success without a client is treated as an error, so a connection name has a user client
    // behind it.
    if (!client)
        return kIOReturnNoResources;
    NameRecord rec;
    rec.kind = Kind::Connect;
    rec.object = client; // the creation reference
    rec.task = task;
    rec.connect = std::make_shared<ConnectState>();
    *connect = AddName(std::move(rec));
    return kIOReturnSuccess;
}

kern_return_t IOServiceClose(io_connect_t connect)
{
    std::shared_ptr<ConnectState> state;
    IOUserClient* client = CopyClient(connect, &state);
    if (!client) {
        // The root power connection is a plain name of the root domain.
        IORegistryEntry* root = CopyEntry(connect);
        bool isRoot = root && root == IOService::getPMRootDomain();
        if (root)
            root->release();
        if (!isRoot)
            return kIOReturnBadArgument;
        ReleaseName(connect);
        return kIOReturnSuccess;
    }
    bool first;
    {
        std::lock_guard lock(state->mutex);
        // Only the call that finds the flag clear reaches clientClose. If the name had more
        // references it stays valid after a close, and a further close merely drops one of them.
        first = !state->closed;
        state->closed = true;
    }
    if (first)
        platform::log::LogIfRefused(client->clientClose(), "clientClose");
    client->release();
    // Setting `closed` beforehand keeps Dispose from reporting a dead client when this was the
    // last reference.
    ReleaseName(connect);
    return kIOReturnSuccess;
}

kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port, uintptr_t reference)
{
    IOUserClient* client = CopyClient(connect);
    if (!client)
        return kIOReturnBadArgument;
    IOReturn r = client->registerNotificationPort(port, type, reference);
    client->release();
    return r;
}

namespace {
// The injected refusal of one external method call.
struct MethodFailure {
    std::mutex mutex;
    uint32_t selector = 0;
    unsigned callsLeft = 0; // 0: none injected
    kern_return_t error = kIOReturnSuccess;

    [[nodiscard]] bool take(uint32_t called, kern_return_t& result)
    {
        std::lock_guard lock(mutex);
        // The order of the tests matters: calls with another selector must not use up the count.
        // With callsLeft 3, two matching calls pass and bring it to 1; the third brings it to 0
        // and is refused. After that the injection is spent.
        if (callsLeft == 0 || called != selector || --callsLeft != 0)
            return false;
        result = error;
        return true;
    }
    // The one injected refusal (a member, not a free function: this file's
    // functions have C linkage).
    static MethodFailure& Injected()
    {
        static MethodFailure failure;
        return failure;
    }
};

[[nodiscard]] kern_return_t CallMethod(io_connect_t connection, uint32_t selector, mach_port_t wakePort, uint64_t* reference,
                         uint32_t referenceCnt, const uint64_t* input, uint32_t inputCnt, const void* inputStruct,
                         size_t inputStructCnt, uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                         size_t* outputStructCnt)
{
    // Asked before the connection is looked up, so an injected error comes back even for an
    // invalid connection, and the user client does not see the call.
    if (kern_return_t injected; MethodFailure::Injected().take(selector, injected))
        return injected;
    std::shared_ptr<ConnectState> state;
    IOUserClient* client = CopyClient(connection, &state);
    if (!client)
        return kIOReturnBadArgument;
    bool closed;
    {
        std::lock_guard lock(state->mutex);
        closed = state->closed;
    }
    // A name can outlive its connection, when it has more references or the service was
    // terminated. Such calls are refused before they reach the client.
    if (closed || client->isInactive()) {
        client->release();
        return kIOReturnNotAttached;
    }
    OSAsyncReference64 asyncRef = {};
    IOExternalMethodArguments args{};
    args.version = 2;
    args.selector = selector;
    if (reference) {
        // Copies no more than the array holds and leaves unused slots zero, so the caller's array
        // is not altered.
        for (uint32_t i = 0; i < referenceCnt && i < uint32_t(kOSAsyncRef64Count); ++i)
            asyncRef[i] = reference[i];
        // Written after the copy, so this slot carries the wake port whatever the caller had put
        // there.
        asyncRef[kIOAsyncReservedIndex] = wakePort;
        args.asyncWakePort = wakePort;
        args.asyncReference = asyncRef;
        args.asyncReferenceCount = referenceCnt < uint32_t(kOSAsyncRef64Count) ? referenceCnt : kOSAsyncRef64Count;
    }
    args.scalarInput = input;
    args.scalarInputCount = input ? inputCnt : 0;
    args.structureInput = inputStruct;
    args.structureInputSize = inputStruct ? uint32_t(inputStructCnt) : 0;
    args.scalarOutput = output;
    // The counts go both ways: on entry the room in the caller's buffer, on return what args holds
    // after the call. A missing buffer or count means no room.
    args.scalarOutputCount = output && outputCnt ? *outputCnt : 0;
    args.structureOutput = outputStruct;
    args.structureOutputSize = outputStruct && outputStructCnt ? uint32_t(*outputStructCnt) : 0;
    IOReturn r = client->externalMethod(selector, &args);
    client->release();
    // Written back whatever the method answered, so a caller should look at the result before
    // using the counts.
    if (outputCnt)
        *outputCnt = args.scalarOutputCount;
    if (outputStructCnt)
        *outputStructCnt = args.structureOutputSize;
    return r;
}
} // namespace

kern_return_t IOConnectCallMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                  size_t* outputStructCnt)
{
    return CallMethod(connection, selector, 0, nullptr, 0, input, inputCnt, inputStruct, inputStructCnt, output,
                      outputCnt, outputStruct, outputStructCnt);
}

kern_return_t IOConnectCallStructMethod(io_connect_t connection, uint32_t selector, const void* inputStruct,
                                        size_t inputStructCnt, void* outputStruct, size_t* outputStructCnt)
{
    return CallMethod(connection, selector, 0, nullptr, 0, nullptr, 0, inputStruct, inputStructCnt, nullptr,
                      nullptr, outputStruct, outputStructCnt);
}

kern_return_t IOConnectCallScalarMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                        uint32_t inputCnt, uint64_t* output, uint32_t* outputCnt)
{
    return CallMethod(connection, selector, 0, nullptr, 0, input, inputCnt, nullptr, 0, output, outputCnt, nullptr,
                      nullptr);
}

kern_return_t IOConnectCallAsyncMethod(io_connect_t connection, uint32_t selector, mach_port_t wakePort,
                                       uint64_t* reference, uint32_t referenceCnt, const uint64_t* input,
                                       uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                       uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                       size_t* outputStructCnt)
{
    // The reference must at least reach the slots for the callback and its context, and the port
    // must exist now. The result is later sent to the port by name, so it is looked up again then.
    if (!reference || referenceCnt < uint32_t(kIOAsyncCalloutCount) || !FindPort(wakePort))
        return kIOReturnBadArgument;
    return CallMethod(connection, selector, wakePort, reference, referenceCnt, input, inputCnt, inputStruct,
                      inputStructCnt, output, outputCnt, outputStruct, outputStructCnt);
}

kern_return_t IOConnectCallAsyncScalarMethod(io_connect_t connection, uint32_t selector, mach_port_t wakePort,
                                             uint64_t* reference, uint32_t referenceCnt, const uint64_t* input,
                                             uint32_t inputCnt, uint64_t* output, uint32_t* outputCnt)
{
    return IOConnectCallAsyncMethod(connection, selector, wakePort, reference, referenceCnt, input, inputCnt,
                                    nullptr, 0, output, outputCnt, nullptr, nullptr);
}

kern_return_t IOConnectMethodStructureIStructureO(io_connect_t connect, uint32_t index,
                                                  IOItemCount structureInputSize, IOByteCount* structureOutputSize,
                                                  void* inputStructure, void* outputStructure)
{
    // A local size_t carries the count, since the older interface uses IOByteCount, whose width
    // may differ. A null count is taken as an output size of 0.
    size_t out = structureOutputSize ? size_t(*structureOutputSize) : 0;
    kern_return_t r = IOConnectCallStructMethod(connect, index, inputStructure, structureInputSize, outputStructure,
                                                &out);
    if (structureOutputSize)
        *structureOutputSize = out;
    return r;
}

kern_return_t IOConnectTrap0(io_connect_t connect, uint32_t)
{
    IOUserClient* client = CopyClient(connect);
    if (!client)
        return kIOReturnBadArgument;
    // Traps are not offered; the lookup only separates a bad connection from an unsupported call.
    client->release();
    return kIOReturnUnsupported;
}

kern_return_t IOConnectMapMemory64(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                   mach_vm_address_t* atAddress, mach_vm_size_t* ofSize, IOOptionBits options)
{
    std::shared_ptr<ConnectState> state;
    IOUserClient* client = CopyClient(connect, &state);
    if (!client || !atAddress || !ofSize) {
        if (client)
            client->release();
        return kIOReturnBadArgument;
    }
    IOMemoryDescriptor* memory = nullptr;
    // The client gets the options by pointer and may change them; its version is what the mapping
    // uses.
    IOOptionBits mapOptions = options;
    IOReturn r = client->clientMemoryForType(memoryType, &mapOptions, &memory);
    client->release();
    if (r != kIOReturnSuccess) {
        if (memory)
            memory->release();
        return r;
    }
    if (!memory)
        return kIOReturnUnsupported; // the client answered success without memory
    // kIOMapAnywhere is always added, so the address passed in does not fix the place, and the
    // caller must use the one written back.
    IOMemoryMap* map = memory->createMappingInTask(TaskOf(intoTask), *atAddress, mapOptions | kIOMapAnywhere);
    memory->release();
    if (!map)
        return kIOReturnNoMemory;
    *atAddress = map->getAddress();
    *ofSize = map->getLength();
    std::lock_guard lock(state->mutex);
    // The mapping's reference is kept with the connection until it is unmapped by type and
    // address, or until Dispose releases all that are left.
    state->maps.push_back({memoryType, *atAddress, map});
    return kIOReturnSuccess;
}

kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                 mach_vm_address_t* atAddress, mach_vm_size_t* ofSize, IOOptionBits options)
{
    return IOConnectMapMemory64(connect, memoryType, intoTask, atAddress, ofSize, options);
}

kern_return_t IOConnectUnmapMemory64(io_connect_t connect, uint32_t memoryType, task_port_t,
                                     mach_vm_address_t atAddress)
{
    std::shared_ptr<ConnectState> state;
    IOUserClient* client = CopyClient(connect, &state);
    if (!client)
        return kIOReturnBadArgument;
    client->release();
    IOMemoryMap* found = nullptr;
    {
        std::lock_guard lock(state->mutex);
        for (auto it = state->maps.begin(); it != state->maps.end(); ++it) {
            // Type and address must both match the values from the mapping call. The record is
            // erased under the lock, so two threads unmapping the same address cannot both release
            // it.
            if (it->type == memoryType && it->address == atAddress) {
                found = it->map;
                state->maps.erase(it);
                break;
            }
        }
    }
    if (!found)
        return kIOReturnBadArgument;
    found->release();
    return kIOReturnSuccess;
}

kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType, task_port_t fromTask,
                                   mach_vm_address_t atAddress)
{
    return IOConnectUnmapMemory64(connect, memoryType, fromTask, atAddress);
}

// --- System power -------------------------------------------------------------------

io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier)
{
    if (!thePortRef || !callback || !notifier)
        return 0;
    *thePortRef = IONotificationPortCreate(kIOMasterPortDefault);
    if (!*thePortRef)
        return 0;
    // This reference belongs to the returned connection, while the notification below takes its
    // own. IODeregisterForSystemPower gives back the second and IOServiceClose the first, so a
    // user needs both calls.
    io_connect_t root = NameForEntry(IOService::getPMRootDomain());
    if (IOServiceAddInterestNotification(*thePortRef, root, kIOAppPowerStateInterest, callback, refcon, notifier) !=
        kIOReturnSuccess) {
        // The notification was not made, so the root's name and the new port are undone and the
        // caller is left with null.
        ReleaseName(root);
        IONotificationPortDestroy(*thePortRef);
        *thePortRef = nullptr;
        return 0;
    }
    return root;
}

IOReturn IODeregisterForSystemPower(io_object_t* notifier)
{
    if (!notifier || !*notifier)
        return kIOReturnBadArgument;
    (void)IOObjectRelease(*notifier); // ours: nothing left to undo if refused
    *notifier = 0;
    return kIOReturnSuccess;
}

IOReturn IOAllowPowerChange(io_connect_t, intptr_t)
{
    return kIOReturnSuccess; // the stand-in's power changes never wait for answers
}

IOReturn IOCancelPowerChange(io_connect_t, intptr_t)
{
    return kIOReturnSuccess;
}

// --- Registry ---------------------------------------------------------------------------

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties,
                                                CFAllocatorRef, IOOptionBits)
{
    if (!properties)
        return kIOReturnBadArgument;
    *properties = nullptr;
    IORegistryEntry* e = CopyEntry(entry);
    if (!e)
        return kIOReturnBadArgument;
    // The dictionary is the caller's to release, so it can be converted after the entry is let go.
    // Properties without a CF counterpart are left out of the result.
    OSDictionary* props = e->dictionaryWithProperties();
    e->release();
    if (!props)
        return kIOReturnNoMemory;
    *properties = (CFMutableDictionaryRef)CopyCFValue(props);
    props->release();
    return *properties ? kIOReturnSuccess : kIOReturnNoMemory;
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef, IOOptionBits)
{
    IORegistryEntry* e = CopyEntry(entry);
    if (!e || !key) {
        if (e)
            e->release();
        return nullptr;
    }
    OSObject* k = CopyOSValue(key);
    auto* ks = OSDynamicCast(OSString, k);
    // A missing property gives null here, which CopyCFValue passes on, so absent and not
    // convertible look the same to the caller.
    OSObject* value = ks ? e->copyProperty(ks->getCStringNoCopy()) : nullptr;
    CFTypeRef out = CopyCFValue(value);
    if (value)
        value->release();
    if (k)
        k->release();
    e->release();
    return out;
}

kern_return_t IORegistryEntrySetCFProperty(io_registry_entry_t entry, CFStringRef propertyName, CFTypeRef property)
{
    IORegistryEntry* e = CopyEntry(entry);
    if (!e)
        return kIOReturnBadArgument;
    // The single property is wrapped in a dictionary because setProperties takes a set of them. A
    // value without an OS counterpart makes the conversion fail, and the driver is then not asked.
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, propertyName, property);
    OSObject* props = CopyOSValue(d);
    CFRelease(d);
    IOReturn r = props ? e->setProperties(props) : kIOReturnBadArgument;
    if (props)
        props->release();
    e->release();
    return r;
}

namespace {
[[nodiscard]] kern_return_t LinkIterator(io_registry_entry_t entry, const io_name_t plane, io_iterator_t* iterator, bool children)
{
    if (!iterator || !plane)
        return kIOReturnBadArgument;
    *iterator = 0;
    IORegistryEntry* e = CopyEntry(entry);
    if (!e)
        return kIOReturnBadArgument;
    const IORegistryPlane* p = IORegistryEntry::getPlane(plane);
    // The links are a snapshot: entries attached later do not show up in the iterator, not even
    // after a reset.
    std::vector<IORegistryEntry*> links = children ? e->copyChildren(p) : e->copyParents(p);
    e->release();
    *iterator = NewIterator(links);
    for (auto* l : links)
        l->release();
    return kIOReturnSuccess;
}
} // namespace

kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const io_name_t plane, io_iterator_t* iterator)
{
    return LinkIterator(entry, plane, iterator, true);
}

kern_return_t IORegistryEntryGetParentIterator(io_registry_entry_t entry, const io_name_t plane,
                                               io_iterator_t* iterator)
{
    return LinkIterator(entry, plane, iterator, false);
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t* parent)
{
    if (!parent || !plane)
        return kIOReturnBadArgument;
    *parent = 0;
    IORegistryEntry* e = CopyEntry(entry);
    if (!e)
        return kIOReturnBadArgument;
    std::vector<IORegistryEntry*> parents = e->copyParents(IORegistryEntry::getPlane(plane));
    e->release();
    // With several parents the first one listed is named. A root has none, and the answer is then
    // kIOReturnNoDevice.
    if (!parents.empty())
        *parent = NameForEntry(parents.front());
    for (auto* p : parents)
        p->release();
    return *parent ? kIOReturnSuccess : kIOReturnNoDevice;
}

io_registry_entry_t IORegistryGetRootEntry(mach_port_t)
{
    return NameForEntry(IORegistryEntry::getRegistryRoot());
}

kern_return_t IORegistryEntryCreateIterator(io_registry_entry_t entry, const io_name_t plane, IOOptionBits options,
                                            io_iterator_t* iterator)
{
    if (!iterator || !plane)
        return kIOReturnBadArgument;
    *iterator = 0;
    // Options, recursive iteration among them, are refused; a user goes down with
    // IORegistryIteratorEnterEntry instead.
    if (options != 0)
        return kIOReturnUnsupported;
    IORegistryEntry* e = CopyEntry(entry);
    if (!e)
        return kIOReturnBadArgument;
    auto state = std::make_shared<IteratorState>();
    // The iterator holds a walk in place of a list, and that is what IOIteratorNext,
    // IOIteratorReset and Step test for.
    state->walk = std::make_shared<platform::iokit::detail::RegistryWalk>(e, IORegistryEntry::getPlane(plane));
    e->release();
    NameRecord r;
    r.kind = Kind::Iterator;
    r.iterator = state;
    *iterator = AddName(std::move(r));
    state->name = *iterator;
    return kIOReturnSuccess;
}

namespace {
// Moves a registry iterator one level down or up. List-backed iterators have no levels and are
// unsupported; a walk that cannot move reports kIOReturnNoDevice.
[[nodiscard]] kern_return_t Step(io_iterator_t iterator, bool enter)
{
    NameRecord r;
    if (!Lookup(iterator, r) || r.kind != Kind::Iterator)
        return kIOReturnBadArgument;
    auto walk = Walk(*r.iterator);
    if (!walk)
        return kIOReturnUnsupported;
    return (enter ? walk->Enter() : walk->Exit()) ? kIOReturnSuccess : kIOReturnNoDevice;
}
} // namespace

kern_return_t IORegistryIteratorEnterEntry(io_iterator_t iterator) { return Step(iterator, true); }

kern_return_t IORegistryIteratorExitEntry(io_iterator_t iterator) { return Step(iterator, false); }

kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name)
{
    IORegistryEntry* e = CopyEntry(entry);
    if (!e || !name) {
        if (e)
            e->release();
        return kIOReturnBadArgument;
    }
    std::snprintf(name, sizeof(io_name_t), "%s", e->getName());
    e->release();
    return kIOReturnSuccess;
}

} // extern "C"

namespace platform::iokit {

IORegistryEntry* CopyRegistryEntry(io_object_t name) { return CopyEntry(name); }

} // namespace platform::iokit

namespace platform::iokit::test {

// Makes the nth call from now with this selector fail once with `error`; 1 means the very next
// one. There is one slot, so a new call replaces an injection still waiting, and 0 cancels it.
void FailConnectMethod(uint32_t selector, unsigned nth, kern_return_t error)
{
    MethodFailure& failure = MethodFailure::Injected();
    std::lock_guard lock(failure.mutex);
    failure.selector = selector;
    failure.callsLeft = nth;
    failure.error = error;
}


size_t DeliverPending(IONotificationPortRef notify)
{
    PortPtr port = PortOf(notify);
    // Runs the callbacks on the calling thread, without a run loop, and returns how many messages
    // were delivered. A destroyed port gives 0.
    return port ? port->deliver() : 0;
}

size_t PendingMessages(IONotificationPortRef notify)
{
    PortPtr port = PortOf(notify);
    if (!port)
        return 0;
    std::lock_guard lock(port->mutex);
    return port->queue.size();
}

size_t LiveNames()
{
    auto& t = Names();
    std::lock_guard lock(t.mutex);
    // Counts names, not the references on them. Notification ports are kept in a map of their own
    // and are not included.
    return t.names.size();
}

} // namespace platform::iokit::test
