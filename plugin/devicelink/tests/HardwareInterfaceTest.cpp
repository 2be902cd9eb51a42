// The abstract device link: its listener list and the inert defaults a link
// that serves only the two required operations answers with.
#include "plugin/devicelink/CHardwareInterface.h"
#include "platform/system/HostClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

class BareLink : public CHardwareInterface {
public:
    void SendMidiEvent(const unsigned char*, unsigned long, long, int) override {}
    void audioProcessing(float**, float**, long, bool, bool) override {}
    using CHardwareInterface::notifyConnected;
    using CHardwareInterface::notifyDisconnected;
};

class Listener : public CHardwareInterfaceListener {
public:
    Listener(std::string& log, char name) : mLog(log), mName(name) {}
    void deviceConnected(CHardwareInterface*) override { mLog += std::string("+") + mName; }
    void deviceDisconnected(CHardwareInterface*) override { mLog += std::string("-") + mName; }

private:
    std::string& mLog;
    char mName;
};

TEST(HardwareInterfaceTest, ListenersAreToldOnceEachInRegistrationOrder)
{
    std::string log;
    Listener a(log, 'a'), b(log, 'b'), stranger(log, 's');
    BareLink link;
    link.addListener(&b);
    link.addListener(&a);
    link.addListener(&b);
    link.removeListener(&stranger);
    link.notifyConnected();
    EXPECT_EQ(log, "+b+a");

    link.removeListener(&b);
    link.notifyDisconnected();
    EXPECT_EQ(log, "+b+a-a");
}

// The listeners told on one thread (the unplug's, on the device library's
// removal thread) while another removes one of them (the model closing its
// link): the telling held inside the first listener, the removal waits for
// it to end, and the removed listener is never told after its removal
// returned. Before, the removal returned at once and the telling went on
// with its copy of the list, telling the removed listener (whose owner may
// be gone by then).
TEST(HardwareInterfaceTest, AListenerRemovedWhileTheListenersAreToldIsNotToldAfterItsRemoval)
{
    platform::clock::ScopedVirtual clock; // a removal waiting for the lock waits on the clock
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, go = false;
    std::atomic<bool> removed{false}, toldAfterRemoval{false};
    struct Holding : CHardwareInterfaceListener {
        std::function<void()> told;
        void deviceDisconnected(CHardwareInterface*) override { told(); }
    } first, second;
    first.told = [&] {
        std::unique_lock hold(lock);
        inside = true;
        changed.notify_all();
        changed.wait(hold, [&] { return go; });
    };
    second.told = [&] { toldAfterRemoval = toldAfterRemoval || removed; };
    BareLink link;
    link.addListener(&first);
    link.addListener(&second);
    std::thread telling([&] { link.notifyDisconnected(); });
    {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return inside; });
    }
    std::thread removing([&] {
        link.removeListener(&second);
        removed = true;
    });
    while (!removed && platform::clock::Sleepers() == 0)
        std::this_thread::yield();
    {
        std::lock_guard hold(lock);
        go = true;
    }
    changed.notify_all();
    telling.join();
    removing.join();
    EXPECT_FALSE(toldAfterRemoval);
}

TEST(HardwareInterfaceTest, BareLinkAnswersInertDefaultsAndKeepsRequestsApartFromServedCounts)
{
    BareLink link;
    CHardwareInterface& view = link;
    EXPECT_FALSE(view.initialize());
    EXPECT_TRUE(view.IsInitializing());
    EXPECT_FALSE(view.isFirstProcessBlock());
    EXPECT_EQ(view.getUSBBlockSize(), 0);
    EXPECT_EQ(view.getInitialDelay(), 0);
    EXPECT_EQ(view.getInternalInitialDelay(), 0);
    EXPECT_EQ(view.getMidiQueueLoad(), 0);
    EXPECT_FALSE(view.getHardwareStatus(1));
    view.setNumInputs(6);
    view.setNumOutputs(2);
    EXPECT_EQ(view.getNumInputs(), 0);
    EXPECT_EQ(view.getNumOutputs(), 0);
}

} // namespace
