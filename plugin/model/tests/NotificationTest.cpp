/*
 * Checks who hears a cast, in which order and with which sender. Recorders in a test write to one
 * shared log, so comparing it with a literal list proves both the content and the order across
 * listeners. A caster is itself a listener, which lets one caster be registered with another and
 * pass casts on. The last test changes the listener list from inside a hook and then casts again,
 * separating what takes effect within the running cast from what remains afterwards.
 */
#include "plugin/model/NotificationCaster.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Records every hook it hears as "<name>:<hook>".
class Recorder : public CNotificationListener {
public:
    Recorder(std::vector<std::string>& log, std::string name) : mLog(log), mName(std::move(name)) {}
    void CatchSignal(CNotificationCaster* sender, int part) override
    {
        // Senders are kept outside the log, so that they can be compared by address.
        mSenders.push_back(sender);
        mLog.push_back(mName + ":value " + std::to_string(part));
    }
    void CatchUpdate(CParameter*, int part) override { mLog.push_back(mName + ":update " + std::to_string(part)); }
    void CatchAutomationValue(CVSTAutomationObject*, int index, float value) override
    {
        // std::to_string prints a float with six decimals, so 0.5f is logged as "0.500000".
        mLog.push_back(mName + ":automate " + std::to_string(index) + "=" + std::to_string(value));
    }

    std::vector<CNotificationCaster*> mSenders;

protected:
    // Held by reference: the log has to be declared before its recorders and outlive them.
    std::vector<std::string>& mLog;
    std::string mName;
};

// A caster that forwards what it hears with itself as the sender.
class Forwarder : public CNotificationCaster {
public:
    using CNotificationCaster::CatchSignal;
    // The sender that came in is dropped. Without the using declaration above, this override would
    // hide the other CatchSignal overloads of the base.
    void CatchSignal(CNotificationCaster*, int part) override { CastSignal(static_cast<CNotificationCaster*>(this), part); }
};

// Runs an action from inside its hook, then records.
class Actor : public Recorder {
public:
    using Recorder::Recorder;
    // The action runs before the entry is written, so a listener that removes itself still logs
    // the cast in which it did so.
    void CatchSignal(CNotificationCaster* sender, int part) override
    {
        if (mAction)
            mAction();
        Recorder::CatchSignal(sender, part);
    }
    std::function<void()> mAction;
};

} // namespace

TEST(Notification, CastsInRegistrationOrderOncePerListener)
{
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b");
    CNotificationCaster caster;
    caster.addListener(&a);
    caster.addListener(&b);
    caster.addListener(&a); // ignored
    caster.CastSignal(&caster, 3);
    EXPECT_EQ(log, (std::vector<std::string> {"a:value 3", "b:value 3"}));

    log.clear();
    caster.removeListener(&a); // one removal removes it completely
    caster.removeListener(&a); // not registered: nothing
    caster.CastSignal(&caster, 4);
    caster.CastUpdate(nullptr, 5);
    EXPECT_EQ(log, (std::vector<std::string> {"b:value 4", "b:update 5"}));
}

TEST(Notification, UnoverriddenHooksAndEmptyCastersDoNothing)
{
    std::vector<std::string> log;
    Recorder a(log, "a");
    CNotificationCaster empty;
    empty.CastSignal(&empty, 1);
    CNotificationCaster caster;
    caster.addListener(&a);
    // The typed null selects the overload for parameter instances, a hook that Recorder does not
    // override.
    caster.CastSignal(static_cast<CParameterInstance*>(nullptr));
    caster.CastBeginEdit(nullptr, 1);
    caster.CastDisplayUpdate(nullptr);
    EXPECT_TRUE(log.empty());
    caster.CastAutomationValue(nullptr, 7, 0.5f);
    EXPECT_EQ(log, (std::vector<std::string> {"a:automate 7=0.500000"}));
}

TEST(Notification, ForwardedCastCarriesTheForwarderAsSenderDepthFirst)
{
    std::vector<std::string> log;
    Recorder early(log, "early"), late(log, "late"), downstream(log, "down");
    Forwarder forwarder;
    forwarder.addListener(&downstream);
    CNotificationCaster source;
    source.addListener(&early);
    // Registered between the two recorders: "down" must be logged before "late", because the
    // nested cast finishes before the outer one moves on.
    source.addListener(&forwarder);
    source.addListener(&late);
    source.CastSignal(&source, 2);
    EXPECT_EQ(log, (std::vector<std::string> {"early:value 2", "down:value 2", "late:value 2"}));
    ASSERT_EQ(downstream.mSenders.size(), 1u);
    EXPECT_EQ(downstream.mSenders[0], &forwarder);
    EXPECT_EQ(early.mSenders[0], &source);
}

TEST(Notification, ListenersChangedDuringACast)
{
    struct Case {
        const char* what;
        int actor;   // which of the three listeners acts (0..2)
        int target;  // which listener it removes, -1 to add a fourth
        // What the cast that triggers the action logs; second is the log of a following cast
        // without an action. Removing listener 2 from listener 0 silences it at once, while
        // removing 0 from listener 2 shows only in second, as 0 had already been called. A
        // listener added by 1 is still reached in the same cast.
        std::vector<std::string> first;
        std::vector<std::string> second;
    } cases[] = {
        {"remove a later listener", 0, 2, {"0:value 1", "1:value 1"}, {"0:value 1", "1:value 1"}},
        {"remove an earlier listener", 2, 0, {"0:value 1", "1:value 1", "2:value 1"}, {"1:value 1", "2:value 1"}},
        {"remove itself", 1, 1, {"0:value 1", "1:value 1", "2:value 1"}, {"0:value 1", "2:value 1"}},
        {"add a listener", 1, -1,
         {"0:value 1", "1:value 1", "2:value 1", "3:value 1"},
         {"0:value 1", "1:value 1", "2:value 1", "3:value 1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        Actor l0(log, "0"), l1(log, "1"), l2(log, "2");
        Recorder added(log, "3");
        Actor* listeners[] = {&l0, &l1, &l2};
        CNotificationCaster caster;
        for (Actor* l : listeners)
            caster.addListener(l);
        listeners[c.actor]->mAction = [&] {
            if (c.target < 0)
                caster.addListener(&added);
            else
                caster.removeListener(listeners[c.target]);
        };
        caster.CastSignal(&caster, 1);
        EXPECT_EQ(log, c.first) << c.what;
        log.clear();
        // Without this the second cast would change the list again.
        listeners[c.actor]->mAction = nullptr;
        caster.CastSignal(&caster, 1);
        EXPECT_EQ(log, c.second) << c.what;
    }
}
