/*
 * Keeps one process-wide table of Apple event handlers, keyed by event class and ID, and calls the
 * matching one when an event is sent. Installing under a key already present replaces its handler.
 */
#include "platform/carbon/AppleEvents.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

struct Installed {
    AEEventHandlerUPP handler;
    SRefCon refcon;
};

std::mutex gMutex;
std::map<std::pair<AEEventClass, AEEventID>, Installed>& Handlers()
{
    static std::map<std::pair<AEEventClass, AEEventID>, Installed> handlers;
    return handlers;
}

} // namespace

extern "C" OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                                       SRefCon refcon, Boolean)
{
    if (!handler)
        return paramErr;
    std::lock_guard lock(gMutex);
    Handlers()[{eventClass, eventID}] = {handler, refcon};
    return noErr;
}

namespace platform::carbon {

OSErr SendAppleEvent(AEEventClass eventClass, AEEventID eventID)
{
    // The entry is copied out and the lock dropped before the call, so a handler may itself
    // install handlers or send events without deadlocking on gMutex.
    Installed installed{};
    {
        std::lock_guard lock(gMutex);
        auto it = Handlers().find({eventClass, eventID});
        if (it == Handlers().end())
            return errAEEventNotHandled;
        installed = it->second;
    }
    AppleEvent event{eventID, nullptr}, reply{0, nullptr};
    return installed.handler(&event, &reply, installed.refcon);
}

} // namespace platform::carbon
