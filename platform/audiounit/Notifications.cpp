#include "platform/audiounit/Notifications.h"

#include "platform/audiounit/AudioUnitCalls.h"
#include "platform/audiounit/Components.h"

#include <map>
#include <mutex>

namespace platform::au {

namespace {

struct Observers {
    std::mutex mutex;
    std::map<int, NotificationObserver> list;
    int next = 1;
};

Observers& All()
{
    static auto& observers = *new Observers();
    return observers;
}

void Send(const Notification& notification)
{
    Observers& observers = All();
    std::map<int, NotificationObserver> copy;
    {
        std::lock_guard lock(observers.mutex);
        copy = observers.list;
    }
    for (auto& [id, observer] : copy)
        observer(notification);
}

// A parameter notification names a parameter of an open unit, whose value
// its listeners read: one the unit does not answer for (no unit, a parameter
// it does not have) is refused with the unit's answer and reaches no one.
OSStatus ParameterOfItsUnit(const AudioUnitParameter& parameter)
{
    AudioUnitParameterValue value = 0.0f;
    return AudioUnitGetParameter(parameter.mAudioUnit, parameter.mParameterID, parameter.mScope, parameter.mElement,
                                 &value);
}

// An event names an open unit: one whose reference has no unit behind it
// (null, or a unit still being made: its open call has not returned) is
// refused and reaches no one, as no listener of it can exist yet.
OSStatus UnitIsOpen(AudioUnit unit)
{
    return unit && GetComponentInstanceStorage(unit) ? OSStatus(noErr) : OSStatus(badComponentInstance);
}

AudioUnit UnitOf(const AudioUnitEvent& event)
{
    return event.mEventType == kAudioUnitEvent_PropertyChange ? event.mArgument.mProperty.mAudioUnit
                                                              : event.mArgument.mParameter.mAudioUnit;
}

bool NamesAParameter(const AudioUnitEvent& event)
{
    return event.mEventType == kAudioUnitEvent_ParameterValueChange ||
           event.mEventType == kAudioUnitEvent_BeginParameterChangeGesture ||
           event.mEventType == kAudioUnitEvent_EndParameterChangeGesture;
}

} // namespace

int AddNotificationObserver(NotificationObserver observer)
{
    Observers& observers = All();
    std::lock_guard lock(observers.mutex);
    const int id = observers.next++;
    observers.list.emplace(id, std::move(observer));
    return id;
}

void RemoveNotificationObserver(int id)
{
    Observers& observers = All();
    std::lock_guard lock(observers.mutex);
    observers.list.erase(id);
}

} // namespace platform::au

using platform::au::Notification;

extern "C" {

OSStatus AUEventListenerNotify(AUEventListenerRef, void*, const AudioUnitEvent* event)
{
    if (!event)
        return paramErr;
    if (const OSStatus status = platform::au::UnitIsOpen(platform::au::UnitOf(*event)); status != noErr)
        return status;
    if (platform::au::NamesAParameter(*event))
        if (const OSStatus status = platform::au::ParameterOfItsUnit(event->mArgument.mParameter); status != noErr)
            return status;
    Notification notification{Notification::Kind::Event, *event, {}, 0.0f};
    platform::au::Send(notification);
    return noErr;
}

OSStatus AUParameterSet(AUParameterListenerRef, void*, const AudioUnitParameter* parameter,
                        AudioUnitParameterValue value, UInt32 bufferOffset)
{
    if (!parameter)
        return paramErr;
    const OSStatus status =
        AudioUnitSetParameter(parameter->mAudioUnit, parameter->mParameterID, parameter->mScope, parameter->mElement,
                              value, bufferOffset);
    Notification notification{Notification::Kind::ParameterSet, {}, *parameter, value};
    platform::au::Send(notification);
    return status;
}

OSStatus AUParameterListenerNotify(AUParameterListenerRef, void*, const AudioUnitParameter* parameter)
{
    if (!parameter)
        return paramErr;
    if (const OSStatus status = platform::au::ParameterOfItsUnit(*parameter); status != noErr)
        return status;
    Notification notification{Notification::Kind::ParameterListener, {}, *parameter, 0.0f};
    platform::au::Send(notification);
    return noErr;
}

} // extern "C"
