/*
 * Runs the application on the main thread's run loop and feeds it posted events. PostEvent puts a
 * function in a locked queue and signals a run loop source, whose callback empties the queue in
 * order on the main loop. The source is attached only while run is active or ServeEventsOnMainLoop
 * has added it; until then events wait in the queue.
 */
#include "platform/cocoa/NSApplication.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/Log.h"

#include <deque>
#include <mutex>
#include <syslog.h>

NSApplication* NSApp = nullptr;

namespace {

platform::cocoa::InterfaceLoader gMainInterface = nullptr;

// The event source of the main loop: posted events wait here until the loop
// performs them.
struct EventQueue {
    std::mutex lock;
    std::deque<std::function<void()>> events;
    CFRunLoopSourceRef source = nullptr;

    static void Perform(void* info)
    {
        auto* queue = static_cast<EventQueue*>(info);
        for (;;) {
            std::function<void()> event;
            {
                std::lock_guard<std::mutex> hold(queue->lock);
                if (queue->events.empty())
                    return;
                event = std::move(queue->events.front());
                queue->events.pop_front();
            }
            // Called with the lock released, so an event may itself post another; that one is
            // handled in this same pass.
            event();
        }
    }

    EventQueue()
    {
        CFRunLoopSourceContext context = {};
        context.info = this;
        context.perform = Perform;
        source = CFRunLoopSourceCreate(nullptr, 0, &context);
    }
};

EventQueue& Events()
{
    static EventQueue* queue = new EventQueue; // lives as long as the process
    return *queue;
}

} // namespace

namespace platform::cocoa {

void SetMainInterface(InterfaceLoader loader) { gMainInterface = loader; }

void ServeEventsOnMainLoop(bool serve)
{
    EventQueue& events = Events();
    if (serve) {
        CFRunLoopAddSource(CFRunLoopGetMain(), events.source, kCFRunLoopDefaultMode);
        CFRunLoopSourceSignal(events.source); // events posted before
    } else {
        CFRunLoopRemoveSource(CFRunLoopGetMain(), events.source, kCFRunLoopDefaultMode);
    }
}

void PostEvent(std::function<void()> event)
{
    EventQueue& queue = Events();
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        queue.events.push_back(std::move(event));
    }
    CFRunLoopSourceSignal(queue.source);
}

} // namespace platform::cocoa

NSApplication* NSApplication::sharedApplication()
{
    if (!NSApp)
        NSApp = new NSApplication;
    return NSApp;
}

void NSApplication::run()
{
    // The event source keeps the loop waiting when it has nothing else.
    EventQueue& events = Events();
    CFRunLoopAddSource(CFRunLoopGetMain(), events.source, kCFRunLoopDefaultMode);
    CFRunLoopSourceSignal(events.source); // events posted before the run
    // A terminate sent before this point is forgotten.
    mTerminated = false;
    mRunning = true;
    // Only the flag ends the loop: should the run loop return for another reason, such as the
    // 1.0e10 seconds (about 317 years) running out, it is entered again.
    while (!mTerminated)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e10, false);
    mRunning = false;
    CFRunLoopRemoveSource(CFRunLoopGetMain(), events.source, kCFRunLoopDefaultMode);
}

void NSApplication::terminate(NSObject*)
{
    // Set before the stop, so that run finds the flag when the loop returns. Sent from a posted
    // event, it does not cut off the events queued behind it, because Perform empties the queue
    // first.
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
    // Held until run returns, since this object owns what the interface loader made.
    std::unique_ptr<NSObject> interface = gMainInterface();
    app->run();
    return 0;
}

void NSApplication::endSheet(NSWindow* sheet, NSInteger returnCode)
{
    if (sheet)
        sheet->endSheet(returnCode);
}
