#pragma once
// The subject side of the parameter model: an ordered list of listeners that
// every cast walks synchronously in registration order. A caster is itself a
// listener, so notifications travel along chains of casters.
#include "plugin/model/NotificationListener.h"

#include <vector>

class CNotificationCaster : public CNotificationListener {
public:
    CNotificationCaster() = default;
    CNotificationCaster(const CNotificationCaster&) = delete;
    CNotificationCaster& operator=(const CNotificationCaster&) = delete;

    // Appends the listener unless it is registered already.
    void addListener(CNotificationListener* listener);
    // Removes every occurrence; the others keep their order. Allowed inside
    // a cast of this caster: a removed listener that the cast has not reached
    // yet is not called, and no other listener is skipped.
    void removeListener(CNotificationListener* listener);
    bool hasListener(const CNotificationListener* listener) const;

    void CastSignal(CNotificationCaster* sender, int part);
    void CastSignal(CParameter* sender, int part, bool enabled);
    void CastSignal(CParameter* sender, int part, int entryIndex);
    void CastSignal(CParameterInstance* sender);
    void CastSignal(CParameterInstance* sender, bool enabled);
    void CastSignal(CParameterInstance* sender, int entryIndex);
    void CastSignal(CCondition* sender, int part, bool result);
    void CastSignal(CConditionInstance* sender, bool result);
    void CastSignal(CValueListEntry* sender, int part);
    void CastSignal(CValueList* sender, int part, int entryIndex);
    void CastAutomationValue(CVSTAutomationObject* sender, int automationIndex, float value);
    void CastDisplayUpdate(CVSTAutomationObject* sender);
    void CastBeginEdit(CVSTAutomationObject* sender, int automationIndex);
    void CastEndEdit(CVSTAutomationObject* sender, int automationIndex);
    void CastUpdate(CParameter* sender, int part);

private:
    template <class Call>
    void cast(const Call& call);

    // Removed listeners are nulled while a cast runs and dropped once the
    // outermost cast has ended.
    std::vector<CNotificationListener*> mListeners;
    int mCastDepth = 0;
    bool mHasHoles = false;
};
