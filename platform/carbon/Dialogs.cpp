/*
 * Plays modal alerts without waiting for anyone: creating one copies its texts to UTF-8, and
 * running one takes the oldest queued answer, records the alert, logs it and frees it. The answers
 * and the record are shared by all threads under one mutex. Answers have to be queued before the
 * alert runs, since running never blocks for one.
 */
#include "platform/carbon/Dialogs.h"

#include "platform/system/Log.h"

#include <deque>
#include <mutex>
#include <syslog.h>

struct OpaqueDialogPtr {
    AlertType type;
    std::string title;
    std::string text;
};

namespace {

std::mutex gMutex;
std::deque<DialogItemIndex>& Answers()
{
    static std::deque<DialogItemIndex> answers;
    return answers;
}
std::vector<platform::carbon::ShownAlert>& Shown()
{
    static std::vector<platform::carbon::ShownAlert> shown;
    return shown;
}

std::string Text(CFStringRef string)
{
    if (!string)
        return {};
    // The length counts UTF-16 units, and none needs more than three UTF-8 bytes, so four each
    // plus the terminator is enough: 5 units get 21 bytes.
    std::string text(size_t(CFStringGetLength(string)) * 4 + 1, '\0');
    if (!CFStringGetCString(string, text.data(), CFIndex(text.size()), kCFStringEncodingUTF8))
        return {};
    // Cuts the zero padding off, so the string ends at the first terminator.
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

} // namespace

extern "C" {

OSStatus CreateStandardAlert(AlertType type, CFStringRef error, CFStringRef explanation, const void* params,
                             DialogRef* outAlert)
{
    if (!outAlert || params)
        return paramErr;
    *outAlert = new OpaqueDialogPtr{type, Text(error), Text(explanation)};
    return noErr;
}

OSStatus RunStandardAlert(DialogRef alert, ModalFilterUPP, DialogItemIndex* outItemHit)
{
    if (!alert)
        return paramErr;
    DialogItemIndex answer = kAlertStdAlertOKButton;
    {
        std::lock_guard lock(gMutex);
        if (!Answers().empty()) {
            answer = Answers().front();
            Answers().pop_front();
        }
        Shown().push_back({alert->type, alert->title, alert->text, answer});
    }
    platform::log::Writef(platform::log::Channel::Console, LOG_NOTICE, "Alert: %s\n%s\n", alert->title.c_str(),
                          alert->text.c_str());
    // The caller's reference ends here, so an alert can be run only once.
    delete alert;
    if (outItemHit)
        *outItemHit = answer;
    return noErr;
}

} // extern "C"

namespace platform::carbon {

void QueueAlertAnswer(DialogItemIndex item)
{
    std::lock_guard lock(gMutex);
    Answers().push_back(item);
}

std::vector<ShownAlert> TakeShownAlerts()
{
    std::lock_guard lock(gMutex);
    std::vector<ShownAlert> shown;
    shown.swap(Shown());
    return shown;
}

} // namespace platform::carbon
