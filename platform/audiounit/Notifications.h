#pragma once
// Where the notification calls of components go: every event, parameter set
// and parameter-listener notification reaches the observers registered
// here (a host's listeners), on the thread that sent it.
#include "platform/audiounit/AudioUnitTypes.h"

#include <functional>

namespace platform::au {

struct Notification {
    enum class Kind { Event, ParameterSet, ParameterListener } kind;
    AudioUnitEvent event;      // Event
    AudioUnitParameter parameter; // ParameterSet, ParameterListener
    AudioUnitParameterValue value; // ParameterSet
};

using NotificationObserver = std::function<void(const Notification&)>;
// Registers an observer; the returned number removes it.
int AddNotificationObserver(NotificationObserver observer);
void RemoveNotificationObserver(int id);

} // namespace platform::au
