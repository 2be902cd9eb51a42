#pragma once
// The observer side of the parameter model. Every hook receives its sender
// explicitly as the first argument and does nothing unless overridden.

class CNotificationCaster;
class CParameter;
class CParameterInstance;
class CCondition;
class CConditionInstance;
class CValueListEntry;
class CValueList;
class CVSTAutomationObject;

class CNotificationListener {
public:
    virtual ~CNotificationListener() = default;

    // The value of a parameter changed for `part`.
    virtual void CatchSignal(CNotificationCaster* sender, int part) { (void)sender, (void)part; }
    // The enabled state of a parameter changed for `part`.
    virtual void CatchSignal(CParameter* sender, int part, bool enabled) { (void)sender, (void)part, (void)enabled; }
    // An entry of a parameter's value list changed for `part`.
    virtual void CatchSignal(CParameter* sender, int part, int entryIndex) { (void)sender, (void)part, (void)entryIndex; }
    // An instance's value was set (changed or not).
    virtual void CatchSignal(CParameterInstance* sender) { (void)sender; }
    // An instance was enabled or disabled.
    virtual void CatchSignal(CParameterInstance* sender, bool enabled) { (void)sender, (void)enabled; }
    // An entry of an instance's value list changed.
    virtual void CatchSignal(CParameterInstance* sender, int entryIndex) { (void)sender, (void)entryIndex; }
    // A condition's result changed for `part`.
    virtual void CatchSignal(CCondition* sender, int part, bool result) { (void)sender, (void)part, (void)result; }
    // A condition instance's result changed.
    virtual void CatchSignal(CConditionInstance* sender, bool result) { (void)sender, (void)result; }
    // A value-list entry is to be shown for `part`.
    virtual void CatchSignal(CValueListEntry* sender, int part) { (void)sender, (void)part; }
    // The text of a value-list entry changed for `part`.
    virtual void CatchSignal(CValueList* sender, int part, int entryIndex) { (void)sender, (void)part, (void)entryIndex; }
    // Host automation: a value to report, display refresh, gesture begin and end.
    virtual void CatchAutomationValue(CVSTAutomationObject* sender, int automationIndex, float value)
    {
        (void)sender, (void)automationIndex, (void)value;
    }
    virtual void CatchDisplayUpdate(CVSTAutomationObject* sender) { (void)sender; }
    virtual void CatchBeginEdit(CVSTAutomationObject* sender, int automationIndex) { (void)sender, (void)automationIndex; }
    virtual void CatchEndEdit(CVSTAutomationObject* sender, int automationIndex) { (void)sender, (void)automationIndex; }
    // A change of a parameter other than its value (range, list, display text).
    virtual void CatchUpdate(CParameter* sender, int part) { (void)sender, (void)part; }
};
