#pragma once
// The remote model's user as the plug-in shows it: the question whether to
// use another synthesizer, the warnings and the notices, each in one of the
// plug-in's message boxes. Message boxes are the main thread's (the thread
// that made the plug-in object) and never open inside one of the host's
// calls: a warning or notice that arrives on another thread, or while a
// host's call is in progress, waits for the next idle step on the main
// thread; a question asked on another thread is not shown and answered
// "no", so the plug-in never takes another synthesizer unasked; one asked
// while a host's call is in progress gets no answer yet, and the model asks
// it again at a later idle step. Nothing waiting is dropped: the messages
// are shown in the order told, one that says what a waiting one or the one
// on screen says only once.
#include "plugin/remote/RemoteDeviceUser.h"
#include "plugin/shell/DeferredHostCalls.h"

#include <pthread.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Morvex {
class HelpCallback;
}

class CPlugInUser : public CRemoteDeviceUser {
public:
    // `help` answers the boxes' Help button (the plug-in object); `hostCalls`
    // tells whether one of the host's calls is in progress.
    CPlugInUser(Morvex::HelpCallback* help, const DeferredHostCalls& hostCalls);

    Answer askYesNo(const std::string& text) override;
    void warn(const std::string& title, const std::string& text, const std::string& detail) override;
    void inform(const std::string& title, const std::string& text) override;

    // Main thread, the idle step: shows what waited.
    void showWaiting();

private:
    struct Message {
        std::string title;
        std::string text;
        std::string detail;
        int type = 0;
        bool operator==(const Message&) const = default;
    };

    bool onMainThread() const;
    void show(const Message& message) const;
    void showOrKeep(Message message);

    Morvex::HelpCallback* mHelp;
    const DeferredHostCalls& mHostCalls;
    pthread_t mMainThread;
    std::mutex mWaitingLock;
    std::vector<Message> mWaiting;
    std::optional<Message> mOnScreen;  // under mWaitingLock
    bool mShowing = false;  // main thread: the waiting messages are being shown
};
