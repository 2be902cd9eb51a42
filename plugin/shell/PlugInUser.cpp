#include "plugin/shell/PlugInUser.h"

#include "plugin/shell/MsgBox.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>

namespace {
constexpr char kQuestionTitle[] = "Talvo Control";
constexpr Morvex::MsgBoxType kWarningStyle = 2;
constexpr Morvex::MsgBoxType kNoticeStyle = 1;
constexpr int kPressedButton = 0xF;
constexpr int kFirstButton = 1;
} // namespace

CPlugInUser::CPlugInUser(Morvex::HelpCallback* help, const DeferredHostCalls& hostCalls)
    : mHelp(help), mHostCalls(hostCalls), mMainThread(pthread_self())
{
}

bool CPlugInUser::onMainThread() const
{
    return pthread_equal(pthread_self(), mMainThread) != 0;
}

CRemoteDeviceUser::Answer CPlugInUser::askYesNo(const std::string& text)
{
    if (!onMainThread()) {
        debug("ERROR: a question reached the plug-in off its main thread, answered no: %s\n", text.c_str());
        return Answer::kNo;
    }
    // No modal box inside one of the host's calls: the model asks again from
    // a later idle step.
    if (mHostCalls.insideHostCall()) {
        debug("Device question left for a later idle step: a host's call is in progress\n");
        return Answer::kNotNow;
    }
    Morvex::MsgBox box(kQuestionTitle, text.c_str(), nullptr, kWarningStyle, Morvex::kMsgBoxYesNo, false, nullptr,
                       nullptr, nullptr, nullptr, mHelp);
    const bool yes = (box.RunModal() & kPressedButton) == kFirstButton;
    debug("Device question answered %s\n", yes ? "yes" : "no");
    return yes ? Answer::kYes : Answer::kNo;
}

void CPlugInUser::warn(const std::string& title, const std::string& text, const std::string& detail)
{
    showOrKeep({title, text, detail, kWarningStyle});
}

void CPlugInUser::inform(const std::string& title, const std::string& text)
{
    showOrKeep({title, text, std::string(), kNoticeStyle});
}

// What the user is told is never dropped: it waits in the order told,
// and a message that says what one still waiting says, or the one on
// screen (told again while its box is open, say by an idle step the box's
// run serves), is that one. The model's messages are a handful of fixed
// texts, so the list stays that short however many come at once.
void CPlugInUser::showOrKeep(Message message)
{
    {
        std::lock_guard<std::mutex> hold(mWaitingLock);
        if (message != mOnScreen && std::find(mWaiting.begin(), mWaiting.end(), message) == mWaiting.end())
            mWaiting.push_back(std::move(message));
    }
    // Where a box may open, now, behind those that waited.
    if (onMainThread() && !mHostCalls.insideHostCall())
        showWaiting();
}

void CPlugInUser::showWaiting()
{
    // One at a time from the front: a message told while a box is open
    // (from inside its run) is shown after those that waited before it.
    if (!onMainThread() || mShowing)
        return;
    mShowing = true;
    for (;;) {
        Message next;
        {
            std::lock_guard<std::mutex> hold(mWaitingLock);
            if (mWaiting.empty())
                break;
            next = std::move(mWaiting.front());
            mWaiting.erase(mWaiting.begin());
            mOnScreen = next;
        }
        show(next);
        std::lock_guard<std::mutex> hold(mWaitingLock);
        mOnScreen.reset();
    }
    mShowing = false;
}

void CPlugInUser::show(const Message& message) const
{
    Morvex::MsgBox box(message.title.c_str(), message.text.c_str(), message.detail.c_str(), message.type,
                       Morvex::kMsgBoxOk, false, nullptr, nullptr, nullptr, nullptr, mHelp);
    box.RunModal();
}
