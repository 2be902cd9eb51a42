/*
 * Sends requests from remote ports to a local port of the same name, all within one process. The
 * fixture serves the name on the current run loop, and its callout copies each request into a
 * list. A test therefore sends first, then pumps the loop, and only then looks at the list. The
 * other tests cover names that are not served, already taken or invalidated, and the limits on
 * what may be sent.
 */
#include "platform/corefoundation/CFMessagePort.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Received {
    std::vector<std::pair<SInt32, std::string>> requests;

    static CFDataRef Callout(CFMessagePortRef, SInt32 msgid, CFDataRef data, void* info)
    {
        // The info pointer comes from the context given to the port, here the fixture's received
        // member.
        auto* self = static_cast<Received*>(info);
        // The length is passed explicitly so that zero bytes in a payload survive, and the bytes
        // are copied because the data object is not kept after the callout.
        std::string bytes(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
        self->requests.emplace_back(msgid, bytes);
        return nullptr;
    }
};

CFStringRef Name(const char* text) { return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8); }

class MessagePortTest : public ::testing::Test {
protected:
    platform::test::TempRoot root; // gives the port names a namespace of their own
    Received received;
    CFStringRef name = Name("TalvoTestPort");
    CFMessagePortRef local = nullptr;
    CFRunLoopSourceRef source = nullptr;

    void SetUp() override
    {
        // Version 0, then the info pointer. With null callbacks the port neither retains nor
        // releases received, which stays the fixture's.
        CFMessagePortContext context{0, &received, nullptr, nullptr, nullptr};
        local = CFMessagePortCreateLocal(nullptr, name, Received::Callout, &context, nullptr);
        ASSERT_TRUE(local);
        source = CFMessagePortCreateRunLoopSource(nullptr, local, 0);
        // Requests are delivered only while the loop runs in this mode, so PumpUntil has to run
        // the same one.
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    }
    void TearDown() override
    {
        // Invalidated before anything is released, so that no callout can reach received after the
        // fixture is gone. A test may have invalidated the port already.
        CFMessagePortInvalidate(local);
        CFRelease(source);
        CFRelease(local);
        CFRelease(name);
    }
    // Runs the loop until `count` requests arrived (real-time bound only
    // against a hung test).
    bool PumpUntil(size_t count)
    {
        // At most 100 runs of up to 0.1 s, about ten seconds. A run returns after handling one
        // source, so several requests may take several turns.
        for (int i = 0; i < 100 && received.requests.size() < count; ++i)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
        return received.requests.size() >= count;
    }
    static SInt32 Send(CFMessagePortRef remote, SInt32 id, const std::string& bytes)
    {
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
        SInt32 r = CFMessagePortSendRequest(remote, id, data, 0, 0, nullptr, nullptr);
        CFRelease(data);
        return r;
    }
};

TEST_F(MessagePortTest, RequestsArriveInOrderOnTheRunLoop)
{
    CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, name);
    ASSERT_TRUE(remote);
    EXPECT_TRUE(CFMessagePortIsRemote(remote));
    EXPECT_FALSE(CFMessagePortIsRemote(local));
    // A payload of one zero byte, which would arrive empty if the bytes were treated as C text.
    EXPECT_EQ(Send(remote, 'st03', std::string(1, '\0')), kCFMessagePortSuccess);
    EXPECT_EQ(Send(remote, 'stop', "xyz"), kCFMessagePortSuccess);
    EXPECT_EQ(Send(remote, 7, ""), kCFMessagePortSuccess);
    ASSERT_TRUE(PumpUntil(3));
    EXPECT_EQ(received.requests[0], std::make_pair(SInt32('st03'), std::string(1, '\0')));
    EXPECT_EQ(received.requests[1], std::make_pair(SInt32('stop'), std::string("xyz")));
    EXPECT_EQ(received.requests[2], std::make_pair(SInt32(7), std::string()));
    CFRelease(remote);
}

TEST_F(MessagePortTest, NamesAbsentTakenOrGone)
{
    CFStringRef other = Name("NobodyServesThis");
    EXPECT_EQ(CFMessagePortCreateRemote(nullptr, other), nullptr);
    CFRelease(other);
    // A second local port of a served name is refused.
    EXPECT_EQ(CFMessagePortCreateLocal(nullptr, name, Received::Callout, nullptr, nullptr), nullptr);

    // Made while the name is still served, since a remote for an unserved name comes back null.
    CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, name);
    ASSERT_TRUE(remote);
    CFMessagePortInvalidate(local);
    EXPECT_FALSE(CFMessagePortIsValid(local));
    EXPECT_EQ(Send(remote, 'stop', "x"), kCFMessagePortIsInvalid);
    EXPECT_FALSE(CFMessagePortIsValid(remote));
    CFRelease(remote);
}

TEST_F(MessagePortTest, OversizedRequestsAndRepliesAreRefused)
{
    CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, name);
    ASSERT_TRUE(remote);
    // The largest payload accepted is 64 KiB: 65537 bytes are refused here, and 65536 go through
    // below.
    EXPECT_EQ(Send(remote, 1, std::string(64 * 1024 + 1, 'a')), kCFMessagePortTransportError);
    CFDataRef reply = nullptr;
    // A reply mode asks for an answer, which is refused with the same error and leaves reply null.
    EXPECT_EQ(CFMessagePortSendRequest(remote, 1, nullptr, 1, 1, kCFRunLoopDefaultMode, &reply),
              kCFMessagePortTransportError);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(Send(remote, 2, std::string(64 * 1024, 'b')), kCFMessagePortSuccess);
    ASSERT_TRUE(PumpUntil(1));
    // The first request to arrive has id 2, so neither of the refused ones with id 1 was queued.
    EXPECT_EQ(received.requests[0].first, 2);
    EXPECT_EQ(received.requests[0].second.size(), 64u * 1024);
    CFRelease(remote);
}

} // namespace
