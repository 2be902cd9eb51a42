#pragma once
// Apple events: descriptors and descriptor lists as the file dialogs'
// replies carry them, and the application's handlers of core events
// (open application, open documents, ...). Here the system sends no events:
// a test delivers one with platform::carbon::SendAppleEvent.
#include "platform/system/MacTypes.h"

extern "C" {

typedef OSType DescType;
typedef OSType AEKeyword;
typedef OSType AEEventClass;
typedef OSType AEEventID;
typedef void* SRefCon;
enum : OSType {
    kCoreEventClass = 0x61657674,      // 'aevt'
    kAEOpenApplication = 0x6F617070,   // 'oapp'
    kAEOpenDocuments = 0x6F646F63,     // 'odoc'
    kAEShowPreferences = 0x736F7065,   // 'sope'
};
enum : OSStatus { errAEDescNotFound = -1701, errAEEventNotHandled = -1708 };

struct AEDesc {
    DescType descriptorType;
    void* dataHandle;
};
typedef AEDesc AEDescList;
typedef AEDesc AppleEvent;

typedef OSErr (*AEEventHandlerProcPtr)(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
typedef AEEventHandlerProcPtr AEEventHandlerUPP;
// Installs (or replaces) the handler of one event class and ID.
[[nodiscard]] OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler, SRefCon refcon,
                            Boolean isSysHandler);

} // extern "C"

namespace platform::carbon {
// Calls the installed handler of the event; errAEEventNotHandled when none.
[[nodiscard]] OSErr SendAppleEvent(AEEventClass eventClass, AEEventID eventID);
} // namespace platform::carbon
