/*
 * Carries one-way requests between processes as Unix datagrams. A sender's request goes out as a
 * header plus bytes; on the local port a receiver thread checks each datagram, queues it and
 * signals the run-loop source, whose perform callback drains the queue into the port's callout.
 * The queue and the source pointer are shared between the threads under the port's mutex. Requests
 * that arrive before the source exists wait in the queue. Stopping a port ends the thread before
 * the descriptors are closed.
 */
#include "platform/corefoundation/CFMessagePort.h"

#include "platform/corefoundation/CFObject.h"
#include "platform/system/Log.h"
#include "platform/system/SharedMemory.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::cf::Object;

namespace {

// Applied at both ends: the sender refuses a larger request and the receiver drops one.
constexpr size_t kMaxMessageBytes = 64 * 1024;

// The datagram: this header, then the request's bytes.
struct [[gnu::packed]] MessageHeader {
    int32_t msgid;
    uint32_t length;
};
// Sender and receiver copy this struct byte for byte across processes, so both ends depend on the
// same size and offsets.
static_assert(sizeof(MessageHeader) == 8);
static_assert(offsetof(MessageHeader, length) == 4);

CFTypeID PortType()
{
    static CFTypeID type = platform::cf::RegisterType("CFMessagePort");
    return type;
}

// The port's address in the abstract socket namespace (no file is made).
socklen_t AddressOf(const std::string& name, sockaddr_un& address)
{
    // Zeroing also leaves the first byte of sun_path at 0, which is what marks a Linux abstract
    // address; the name is copied in after it.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::string path = "talvo.cfmp" + platform::ipc::SystemName(name);
    // Shortens a path that does not fit by cutting it and adding a hash of the whole path, so long
    // names with a common beginning still get different addresses. With the 108-byte sun_path of
    // Linux the limit is 106: a 120-byte path keeps its first 88 bytes and gains the 18 characters
    // of ".h" and 16 hex digits.
    if (path.size() > sizeof(address.sun_path) - 2) {
        char hash[24];
        std::snprintf(hash, sizeof hash, ".h%016llx",
                      static_cast<unsigned long long>(platform::cf::HashBytes(path.data(), path.size())));
        path = path.substr(0, sizeof(address.sun_path) - 2 - std::strlen(hash)) + hash;
    }
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    // The exact length matters, because every byte within it, zeros included, is part of an
    // abstract name.
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
}

// A datagram socket bound (local port) or connected (remote port) to the
// address of `name`; -1 when there is no name or the call fails.
int BoundSocket(CFStringRef name, std::string& text, int (*attach)(int, const sockaddr*, socklen_t))
{
    text = platform::cf::Utf8(name);
    if (text.empty())
        return -1;
    sockaddr_un address;
    socklen_t length = AddressOf(text, address);
    int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0 && attach(s, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(s);
        s = -1;
    }
    return s;
}

struct Request {
    SInt32 msgid;
    std::vector<UInt8> bytes;
};

} // namespace

// A local port uses all the fields; a remote port has no thread, queue or source, and its wake
// stays -1. The mutex guards pending and source, while valid is atomic because it is read without
// the lock.
struct __CFMessagePort final : Object {
    __CFMessagePort() : Object(PortType()) {}
    ~__CFMessagePort() override
    {
        // Stopping comes first because the receiver thread uses the source; the info pointer goes
        // last because Deliver passes it to the callout.
        Stop();
        if (source) {
            CFRunLoopSourceInvalidate(source);
            CFRelease(source);
        }
        if (context.release && context.info)
            context.release(context.info);
    }

    bool remote = false;
    int socket = -1;
    int wake = -1; // eventfd ending the receiver thread
    std::string name;
    CFMessagePortCallBack callout = nullptr;
    CFMessagePortContext context{};
    std::atomic<bool> valid{true};
    std::thread receiver;
    std::mutex mutex;
    std::deque<Request> pending;
    CFRunLoopSourceRef source = nullptr;

    void Receive();
    void Deliver();
    // Clears valid, wakes the poll, waits for the thread and only then closes the descriptors;
    // closed earlier, their numbers could be reused while the thread still polls them. A later
    // call finds both at -1 and no thread to join.
    void Stop()
    {
        valid = false;
        if (wake >= 0) {
            uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
        }
        // A thread cannot join itself, so a call made on the receiver thread detaches it instead;
        // destroying a std::thread that is still joinable would terminate the process.
        if (receiver.joinable() && receiver.get_id() != std::this_thread::get_id())
            receiver.join();
        if (receiver.joinable())
            receiver.detach();
        if (socket >= 0)
            ::close(socket);
        if (wake >= 0)
            ::close(wake);
        socket = wake = -1;
        std::lock_guard lock(mutex);
        pending.clear();
    }
};

void __CFMessagePort::Receive()
{
    // One byte more than the largest legal message. A longer datagram is cut to 65545 bytes, which
    // cannot match a header announcing at most 65536 plus 8, so it is dropped rather than taken as
    // whole.
    std::vector<UInt8> buffer(sizeof(MessageHeader) + kMaxMessageBytes + 1);
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    while (valid) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Looked at before the socket, so a stop wins over datagrams still waiting there.
        if (fds[1].revents)
            break;
        // Must not block, since the wake descriptor can interrupt only the poll; a failed read
        // goes back to polling.
        ssize_t n = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0)
            continue;
        MessageHeader header;
        if (size_t(n) < sizeof header) {
            platform::log::Writef(platform::log::Channel::System, LOG_WARNING,
                                  "CFMessagePort %s: short message of %zd bytes dropped", name.c_str(), n);
            continue;
        }
        std::memcpy(&header, buffer.data(), sizeof header);
        // The announced length must account for the whole datagram: 5 bytes of data have to arrive
        // as exactly 13.
        if (header.length > kMaxMessageBytes || size_t(n) != sizeof header + header.length) {
            platform::log::Writef(platform::log::Channel::System, LOG_WARNING,
                                  "CFMessagePort %s: malformed message (%zd bytes, %u announced) dropped",
                                  name.c_str(), n, unsigned(header.length));
            continue;
        }
        CFRunLoopSourceRef signalled = nullptr;
        {
            std::lock_guard lock(mutex);
            pending.push_back({header.msgid, {buffer.begin() + sizeof header, buffer.begin() + n}});
            // Retained under the lock so that the source outlives the signal sent after unlocking.
            // With no source yet, the request just stays queued.
            signalled = source;
            if (signalled)
                CFRetain(signalled);
        }
        if (signalled) {
            CFRunLoopSourceSignal(signalled);
            CFRelease(signalled);
        }
    }
}

// Runs as the source's perform callback and empties the queue, since one signal may stand for
// several requests. The lock is dropped before the callout, so the receiver can go on queueing and
// the callout can invalidate the port; valid is tested again before each request.
void __CFMessagePort::Deliver()
{
    for (;;) {
        Request request;
        {
            std::lock_guard lock(mutex);
            if (pending.empty() || !valid)
                return;
            request = std::move(pending.front());
            pending.pop_front();
        }
        CFDataRef data = CFDataCreate(nullptr, request.bytes.data(), CFIndex(request.bytes.size()));
        // The data is released after the callout returns, so a callout that wants to keep it must
        // retain it.
        CFDataRef reply = callout ? callout(this, request.msgid, data, context.info) : nullptr;
        if (reply)
            CFRelease(reply);
        if (data)
            CFRelease(data);
    }
}

extern "C" {

CFTypeID CFMessagePortGetTypeID(void) { return PortType(); }

CFMessagePortRef CFMessagePortCreateLocal(CFAllocatorRef, CFStringRef name, CFMessagePortCallBack callout,
                                          CFMessagePortContext* context, Boolean* shouldFreeInfo)
{
    // Stays true on every failing return, telling the caller that the info pointer was not taken
    // over.
    if (shouldFreeInfo)
        *shouldFreeInfo = true;
    std::string text;
    int s = BoundSocket(name, text, ::bind);
    if (s < 0)
        return nullptr;
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        ::close(s);
        return nullptr;
    }
    auto* port = new __CFMessagePort;
    port->socket = s;
    port->wake = wake;
    port->name = text;
    port->callout = callout;
    if (context) {
        // What retain returns replaces the caller's info and is what the destructor later
        // releases.
        port->context = *context;
        if (context->retain && context->info)
            port->context.info = const_cast<void*>(context->retain(context->info));
    }
    if (shouldFreeInfo)
        *shouldFreeInfo = false;
    // Started last, because Receive reads the descriptors and the name set above. The thread holds
    // no reference to the port; the destructor ends it through Stop.
    port->receiver = std::thread([port] { port->Receive(); });
    return port;
}

CFMessagePortRef CFMessagePortCreateRemote(CFAllocatorRef, CFStringRef name)
{
    std::string text;
    // Connecting fixes the peer, so send needs no address, and it fails here when nothing is bound
    // to the name.
    int s = BoundSocket(name, text, ::connect);
    if (s < 0)
        return nullptr;
    auto* port = new __CFMessagePort;
    port->remote = true;
    port->socket = s;
    port->name = text;
    return port;
}

Boolean CFMessagePortIsRemote(CFMessagePortRef port)
{
    auto* p = platform::cf::Cast<__CFMessagePort>(port, PortType());
    return p && p->remote;
}

Boolean CFMessagePortIsValid(CFMessagePortRef port)
{
    auto* p = platform::cf::Cast<__CFMessagePort>(port, PortType());
    return p && p->valid;
}

SInt32 CFMessagePortSendRequest(CFMessagePortRef remote, SInt32 msgid, CFDataRef data, CFTimeInterval,
                                CFTimeInterval, CFStringRef replyMode, CFDataRef* returnData)
{
    if (returnData)
        *returnData = nullptr;
    auto* p = platform::cf::Cast<__CFMessagePort>(remote, PortType());
    if (!p || !p->remote || !p->valid)
        return kCFMessagePortIsInvalid;
    if (replyMode || returnData)
        return kCFMessagePortTransportError;
    size_t length = data ? size_t(CFDataGetLength(data)) : 0;
    if (length > kMaxMessageBytes)
        return kCFMessagePortTransportError;
    std::vector<UInt8> message(sizeof(MessageHeader) + length);
    MessageHeader header{msgid, uint32_t(length)};
    std::memcpy(message.data(), &header, sizeof header);
    if (length)
        std::memcpy(message.data() + sizeof header, CFDataGetBytePtr(data), length);
    if (::send(p->socket, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(message.size()))
        return kCFMessagePortSuccess;
    // A full queue is temporary: the port stays valid and the caller may send again.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return kCFMessagePortSendTimeout;
    // Any other failure is final for this object; reaching the name again takes a new remote port.
    p->valid = false;
    return kCFMessagePortIsInvalid;
}

CFRunLoopSourceRef CFMessagePortCreateRunLoopSource(CFAllocatorRef, CFMessagePortRef local, CFIndex order)
{
    auto* p = platform::cf::Cast<__CFMessagePort>(local, PortType());
    if (!p || p->remote || !p->valid)
        return nullptr;
    // Held across the test and the creation, so two callers cannot make two sources. The order
    // argument counts only in the call that creates it.
    std::lock_guard lock(p->mutex);
    if (!p->source) {
        // The source refers to the port without owning it: the port owns
        // the source and invalidates it when it goes.
        CFRunLoopSourceContext context{};
        context.info = p;
        context.perform = [](void* info) { static_cast<__CFMessagePort*>(info)->Deliver(); };
        p->source = CFRunLoopSourceCreate(nullptr, order, &context);
        if (!p->source)
            return nullptr;
        // Requests queued before the source existed signalled nothing, so they are announced now.
        if (!p->pending.empty())
            CFRunLoopSourceSignal(p->source);
    }
    // One reference stays with the port and this one goes to the caller.
    CFRetain(p->source);
    return p->source;
}

// Invalidates the source but leaves its release to the destructor. Stop has to come first, while
// the mutex is free, because it takes the lock itself.
void CFMessagePortInvalidate(CFMessagePortRef port)
{
    auto* p = platform::cf::Cast<__CFMessagePort>(port, PortType());
    if (!p)
        return;
    p->Stop();
    CFRunLoopSourceRef source = nullptr;
    {
        std::lock_guard lock(p->mutex);
        source = p->source;
    }
    if (source)
        CFRunLoopSourceInvalidate(source);
}

} // extern "C"
