#pragma once
// The remote model's user as the plug-in shows it: the question whether to
// use another synthesizer, the warnings and the notices, each in one of the
// plug-in's message boxes. Message boxes are the main thread's (the thread
// that made the plug-in object): a warning or notice that arrives on another
// thread waits for the next idle step there; a question asked on another
// thread is not shown and answered "no", so the plug-in never takes another
// synthesizer unasked.
#include "plugin/remote/RemoteDeviceUser.h"

#include <pthread.h>

#include <mutex>
#include <string>
#include <vector>

namespace Morvex {
class HelpCallback;
}

class CPlugInUser : public CRemoteDeviceUser {
public:
    // `help` answers the boxes' Help button (the plug-in object).
    explicit CPlugInUser(Morvex::HelpCallback* help);

    bool askYesNo(const std::string& text) override;
    void warn(const std::string& title, const std::string& text, const std::string& detail) override;
    void inform(const std::string& title, const std::string& text) override;

    // Main thread: shows what arrived on other threads.
    void showWaiting();

private:
    struct Message {
        std::string title;
        std::string text;
        std::string detail;
        int type;
    };

    bool onMainThread() const;
    void show(const Message& message) const;
    void showOrKeep(Message message);

    Morvex::HelpCallback* mHelp;
    pthread_t mMainThread;
    std::mutex mWaitingLock;
    std::vector<Message> mWaiting;
};
