#include "platform/cocoa/NSApplication.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/Log.h"

#include <syslog.h>

NSApplication* NSApp = nullptr;

namespace {
platform::cocoa::InterfaceLoader gMainInterface = nullptr;
}

namespace platform::cocoa {
void SetMainInterface(InterfaceLoader loader) { gMainInterface = loader; }
} // namespace platform::cocoa

NSApplication* NSApplication::sharedApplication()
{
    if (!NSApp)
        NSApp = new NSApplication;
    return NSApp;
}

void NSApplication::run()
{
    mRunning = true;
    while (!mTerminated)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e10, false);
    mRunning = false;
}

void NSApplication::terminate(NSObject*)
{
    mTerminated = true;
    CFRunLoopStop(CFRunLoopGetMain());
}

int NSApplicationMain(int, const char*[])
{
    NSApplication* app = NSApplication::sharedApplication();
    if (!gMainInterface) {
        platform::log::Writef(platform::log::Channel::System, LOG_ERR, "No main interface to load");
        return 1;
    }
    std::unique_ptr<NSObject> interface = gMainInterface();
    app->run();
    return 0;
}
