#pragma once
// Small fixtures shared by the remote-model tests: a listener that records
// the hooks it hears, a fake automation record and a controller template.
#include "plugin/model/AutomationObject.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/model/NotificationListener.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/tests/RecordingQueue.h"

#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace test {

// Records hooks as "<hook> <arguments>" and the senders it was given.
class SignalLog : public CNotificationListener {
public:
    void CatchSignal(CNotificationCaster* s, int part) override { add(s, "value " + std::to_string(part)); }
    void CatchSignal(CParameter* s, int part, bool enabled) override
    {
        add(s, "enabled " + std::to_string(part) + (enabled ? " on" : " off"));
    }
    void CatchSignal(CParameter* s, int part, int entry) override
    {
        add(s, "entry " + std::to_string(part) + " " + std::to_string(entry));
    }
    void CatchSignal(CParameterInstance* s) override { add(s, "set"); }
    void CatchSignal(CParameterInstance* s, bool enabled) override { add(s, enabled ? "instance on" : "instance off"); }
    void CatchSignal(CParameterInstance* s, int entry) override { add(s, "instance entry " + std::to_string(entry)); }
    void CatchSignal(CCondition* s, int part, bool result) override
    {
        add(s, "condition " + std::to_string(part) + (result ? " true" : " false"));
    }
    void CatchSignal(CConditionInstance* s, bool result) override { add(s, result ? "result true" : "result false"); }
    void CatchSignal(CValueListEntry* s, int part) override { add(s, "show " + std::to_string(part)); }
    void CatchSignal(CValueList* s, int part, int entry) override
    {
        add(s, "list entry " + std::to_string(part) + " " + std::to_string(entry));
    }

    void clear()
    {
        mEvents.clear();
        mSenders.clear();
    }

    std::vector<std::string> mEvents;
    std::vector<const void*> mSenders;

private:
    void add(const void* sender, std::string event)
    {
        mSenders.push_back(sender);
        mEvents.push_back(std::move(event));
    }
};

struct Touch {
    bool first;
    float value;
};

class FakeAutomation : public CVSTAutomationObject {
public:
    explicit FakeAutomation(int index) : mIndex(index) {}
    void touch(bool first, float value) override { mTouches.push_back(Touch {first, value}); }
    int getIndex() const override { return mIndex; }

    int mIndex;
    std::vector<Touch> mTouches;
};

// A controller template (Bn cc vv: status with the part's channel,
// controller number, value) whose messages land in a recording queue.
class ControllerOutput {
public:
    ControllerOutput()
    {
        message.setName("Controller");
        EXPECT_TRUE(message.addStructureByte(0, mmStructure::kController, 0));
        EXPECT_TRUE(message.addStructureByte(1, mmStructure::kControllerId, 0));
        EXPECT_TRUE(message.addStructureByte(2, mmStructure::kValue, 0));
        message.finish();
    }
    // The parameter is sent as controller `controller`.
    void attach(CParameter& parameter, int controller)
    {
        parameter.setMidiMessage(&message);
        message.addMapping(controller, &parameter);
        parameter.setMidiQueue(&queue);
    }
    size_t sent() const { return queue.mEvents.size(); }

    CMidiMessage message;
    RecordingQueue queue;
};

} // namespace test
