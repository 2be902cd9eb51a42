#include "controlcenter/app/Questions.h"

#include "platform/system/Sleep.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include "plugin/util/StepLog.h"

namespace {

constexpr uint64_t kPollMs = 50;

} // namespace

bool CQuestion::Show(WindowRef parent) { return mSheet && ShowSheetWindow(mSheet, parent) == noErr; }

namespace {

Boolean PostedTo(EventRef event, void* sheet)
{
    EventTargetRef target = nullptr;
    return GetEventParameter(event, kEventParamPostTarget, typeEventTargetRef, nullptr, sizeof target, nullptr,
                             &target) == noErr &&
           target == GetWindowEventTarget(static_cast<WindowRef>(sheet));
}

} // namespace

void CQuestion::Hide()
{
    if (!mSheet)
        return;
    debugIfRefused(HideSheetWindow(mSheet), "HideSheetWindow");
    // A press queued for the sheet was made on this showing: one window of a
    // kind serves every message of that kind, and the next question shown in
    // it must not take a doubled OK made on this one.
    debugIfRefused(FlushSpecificEventsFromQueue(GetMainEventQueue(), PostedTo, mSheet), "FlushSpecificEventsFromQueue");
}

const char* CQuestion::Changed(const Occasion& occasion) const { return occasion.Changed(mAsked); }

bool CQuestions::Ask(CQuestion& question)
{
    question.mAsked = mOccasion.Now();
    return Enqueue(question);
}

bool CQuestions::AskAgain(CQuestion& question) { return Enqueue(question); }

bool CQuestions::Enqueue(CQuestion& question)
{
    if (question.IsAsked()) {
        debug("%s is asked already\n", question.What().c_str());
        return false;
    }
    question.mState = CQuestion::State::kWaiting;
    question.mAnswer = CQuestion::kNoAnswer;
    mAsked.push_back(&question);
    ShowNext();
    return true;
}

void CQuestions::ShowNext()
{
    // A question may be answered before its Show returns (a dialog answered
    // as it runs), and the answer may ask the next one: that one is shown
    // from within, and this loop ends on it.
    while (!mAsked.empty() && mAsked.front()->mState == CQuestion::State::kWaiting) {
        CQuestion& next = *mAsked.front();
        // Its synthesizer or page changed while it waited its turn (the name
        // sheet asked again after "Invalid Name", whose wait saw the
        // synthesizer go, or that was pulled before a tick saw it): it asks
        // about nothing there is now.
        if (const char* changed = ChangedNow(next)) {
            debug("%s is not shown: %s changed while it waited its turn\n", next.What().c_str(), changed);
            Finish(next, CQuestion::kNoAnswer);
            continue;
        }
        next.mState = CQuestion::State::kShown;
        if (!next.Show(mWindow())) {
            debug("%s could not be shown\n", next.What().c_str());
            Finish(next, CQuestion::kNoAnswer);
        }
    }
}

void CQuestions::Finish(CQuestion& question, CQuestion::Answer answer)
{
    const bool shown = question.IsShown();
    question.mState = CQuestion::State::kClosed;
    question.mAnswer = answer;
    std::erase(mAsked, &question);
    if (shown)
        question.Hide();
    ShowNext();
}

CQuestion::Answer CQuestions::Wait(CQuestion& question)
{
    mWaited.push_back(&question);
    while (question.IsAsked()) {
        EventRef event = nullptr;
        if (ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event) == noErr && event) {
            debugIfRefused(SendEventToEventTarget(event, GetEventDispatcherTarget()), "SendEventToEventTarget");
            ReleaseEvent(event);
        }
        platform::SleepMs(kPollMs);
    }
    mWaited.pop_back();
    return question.GetAnswer();
}

bool CQuestions::Take(CQuestion& question, CQuestion::Answer answer)
{
    if (!question.IsShown()) {
        debug("%s: a press after it %s is dropped\n", question.What().c_str(),
              question.IsAsked() ? "was asked, before it came," : "closed");
        return false;
    }
    Finish(question, answer);
    return true;
}

bool CQuestions::TakeOn(WindowRef sheet, CQuestion::Answer answer)
{
    CQuestion* shown = Shown();
    if (!shown || shown->Sheet() != sheet) {
        debug("A press on a sheet whose question closed is dropped\n");
        return false;
    }
    return Take(*shown, answer);
}

void CQuestions::Close(CQuestion& question)
{
    if (question.IsAsked())
        Finish(question, CQuestion::kNoAnswer);
}

void CQuestions::CloseAll()
{
    while (!mAsked.empty())
        Finish(*mAsked.back(), CQuestion::kNoAnswer);
}

const char* CQuestions::ChangedNow(const CQuestion& question) const
{
    if (mLearn)
        mLearn();
    return question.Changed(mOccasion);
}

bool CQuestions::StillAsked(const CQuestion& question) const
{
    const char* changed = ChangedNow(question);
    if (changed)
        debug("%s answered after %s changed: nothing done\n", question.What().c_str(), changed);
    return !changed;
}

CQuestion* CQuestions::Shown() const
{
    return !mAsked.empty() && mAsked.front()->IsShown() ? mAsked.front() : nullptr;
}
