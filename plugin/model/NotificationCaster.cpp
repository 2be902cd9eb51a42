/*
 * Keeps the list of listeners and delivers each cast by calling the matching hook on every entry
 * in turn. All the public cast methods go through one private loop, which tolerates listeners
 * being added, removed or casting again from inside a hook. The depth counter tells removal
 * whether a loop is running: outside one the entry is erased, inside one it is only nulled, and
 * the outermost loop compacts the list at its end.
 */
#include "plugin/model/NotificationCaster.h"

#include <algorithm>

void CNotificationCaster::addListener(CNotificationListener* listener)
{
    // An entry nulled during a cast no longer counts as registered, so a listener removed and
    // added again inside a hook gets a new slot at the end and is reached there by the running
    // cast.
    if (!listener || hasListener(listener))
        return;
    mListeners.push_back(listener);
}

void CNotificationCaster::removeListener(CNotificationListener* listener)
{
    if (!listener)
        return;
    // Erasing shifts later entries down, which is only possible while no loop holds an index. With
    // A, B, C and A removing itself at index 0, B would move to 0 and the loop would go on with C
    // at 1.
    if (mCastDepth == 0) {
        std::erase(mListeners, listener);
        return;
    }
    for (CNotificationListener*& entry : mListeners) {
        if (entry == listener) {
            entry = nullptr;
            mHasHoles = true;
        }
    }
}

bool CNotificationCaster::hasListener(const CNotificationListener* listener) const
{
    // Without the null test, a null argument would match a hole left by a removal during a cast.
    return listener && std::find(mListeners.begin(), mListeners.end(), listener) != mListeners.end();
}

template <class Call>
void CNotificationCaster::cast(const Call& call)
{
    // A counter rather than a flag, because a hook may start another cast on this same caster.
    ++mCastDepth;
    // The end is read again after every call: listeners added by a hook are
    // reached in the same cast.
    for (size_t i = 0; i < mListeners.size(); ++i) {
        // The pointer is copied out before the call, since a hook that adds a listener can
        // reallocate the vector.
        if (CNotificationListener* listener = mListeners[i])
            call(listener);
    }
    // An inner cast leaves the holes alone: the outer loop still holds an index into the list.
    if (--mCastDepth == 0 && mHasHoles) {
        std::erase(mListeners, nullptr);
        mHasHoles = false;
    }
}

void CNotificationCaster::CastSignal(CNotificationCaster* sender, int part)
{
    cast([&](CNotificationListener* l) { l->CatchSignal(sender, part); });
}

void CNotificationCaster::CastSignal(CParameter* sender, int part, bool enabled)
{
    cast([&](CNotificationListener* l) { l->CatchSignal(sender, part, enabled); });
}

void CNotificationCaster::CastSignal(CParameter* sender, int part, int entryIndex)
{
    cast([&](CNotificationListener* l) { l->CatchSignal(sender, part, entryIndex); });
}

void CNotificationCaster::CastSignal(CParameterInstance* sender)
{
    cast([&](CNotificationListener* l) { l->CatchSignal(sender); });
}

void CNotificationCaster::CastSignal(CParameterInstance* sender, bool enabled)
{
    cast([&](CNotificationListener* l) { l->CatchSignal(sender, enabled); });
}

void CNotificationCaster::CastSignal(CParameterInstance* sender, int entryIndex)
{
    cast([&](CNotificationListener* l) { l->CatchSignal(sender, entryIndex); });
}

void CNotificationCaster::CastSignal(CCondition* sender, int part, bool result)
{
    cast([&](CNotificationListener* l) { l->CatchSignal(sender, part, result); });
}

void CNotificationCaster::CastSignal(CConditionInstance* sender, bool result)
{
    cast([&](CNotificationListener* l) { l->CatchSignal(sender, result); });
}

void CNotificationCaster::CastSignal(CValueListEntry* sender, int part)
{
    cast([&](CNotificationListener* l) { l->CatchSignal(sender, part); });
}

void CNotificationCaster::CastSignal(CValueList* sender, int part, int entryIndex)
{
    cast([&](CNotificationListener* l) { l->CatchSignal(sender, part, entryIndex); });
}

void CNotificationCaster::CastAutomationValue(CVSTAutomationObject* sender, int automationIndex, float value)
{
    cast([&](CNotificationListener* l) { l->CatchAutomationValue(sender, automationIndex, value); });
}

void CNotificationCaster::CastDisplayUpdate(CVSTAutomationObject* sender)
{
    cast([&](CNotificationListener* l) { l->CatchDisplayUpdate(sender); });
}

void CNotificationCaster::CastBeginEdit(CVSTAutomationObject* sender, int automationIndex)
{
    cast([&](CNotificationListener* l) { l->CatchBeginEdit(sender, automationIndex); });
}

void CNotificationCaster::CastEndEdit(CVSTAutomationObject* sender, int automationIndex)
{
    cast([&](CNotificationListener* l) { l->CatchEndEdit(sender, automationIndex); });
}

void CNotificationCaster::CastUpdate(CParameter* sender, int part)
{
    cast([&](CNotificationListener* l) { l->CatchUpdate(sender, part); });
}
