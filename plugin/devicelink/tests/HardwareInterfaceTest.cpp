// The abstract device link: its listener list and the inert defaults a link
// that serves only the two required operations answers with.
#include "plugin/devicelink/CHardwareInterface.h"

#include <gtest/gtest.h>

#include <string>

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
