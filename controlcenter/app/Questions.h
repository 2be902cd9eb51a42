#pragma once
// The application's questions to the user on its main window: the message
// sheets (OK, yes/no, error), the name sheet and the file dialogs. One is on
// the window at a time; one asked while another is there waits behind it and
// comes when those before it have closed. A question carries the synthesizer
// and page it was asked for (a warning: the device it warns of); one whose
// synthesizer or page changed while it waited its turn is dropped (logged),
// never shown. It takes one answer, from its own buttons, and closes with it.
// A press belongs to the showing it was made on: one that reaches a question
// not on the window (closed already, or still waiting its turn) is dropped
// and logged, and the presses still queued for a sheet when its showing ends
// go with it (a doubled OK does not answer the next question shown in the
// same window).
#include "controlcenter/app/Occasion.h"
#include "platform/carbon/MacWindows.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>
#include "plugin/util/StepLog.h"

class CQuestion {
public:
    enum Answer { kNoAnswer, kConfirmed, kDeclined };

    // `what` names it in the log; `sheet` is the window it is shown in (a
    // dialog that makes its own sets it once it runs).
    explicit CQuestion(std::string what, WindowRef sheet = nullptr) : mWhat(std::move(what)), mSheet(sheet) {}
    virtual ~CQuestion() = default;
    CQuestion(const CQuestion&) = delete;
    CQuestion& operator=(const CQuestion&) = delete;

    const std::string& What() const { return mWhat; }
    WindowRef Sheet() const { return mSheet; }
    void SetSheet(WindowRef sheet) { mSheet = sheet; }
    // Asked and not closed yet (on the window, or waiting its turn).
    bool IsAsked() const { return mState != State::kClosed; }
    bool IsShown() const { return mState == State::kShown; }
    // The answer it closed with (kNoAnswer while asked, or when closed by
    // the application).
    Answer GetAnswer() const { return mAnswer; }

protected:
    // Puts it on the window `parent`: its sheet shown (the default), its
    // dialog run; false when that fails.
    [[nodiscard]] virtual bool Show(WindowRef parent);
    // Takes it off the window: its sheet hidden and the presses still queued
    // for the sheet dropped (the default).
    virtual void Hide();
    // What changed of what it asks about since it was asked (by default the
    // synthesizer in use or the page of its asking, by `occasion`), or null
    // while nothing did.
    virtual const char* Changed(const Occasion& occasion) const;

private:
    friend class CQuestions;
    enum class State { kClosed, kWaiting, kShown };

    std::string mWhat;
    WindowRef mSheet;
    State mState = State::kClosed;
    Answer mAnswer = kNoAnswer;
    Occasion::Mark mAsked;
};

// The questions of one window, in the order they were asked.
class CQuestions {
public:
    // `window` gives the window the questions are shown on; `learn` brings
    // the occasion up to date before an answer is judged and before a
    // waiting question is shown (a device event the next idle tick would
    // record).
    CQuestions(const Occasion& occasion, std::function<WindowRef()> window, std::function<void()> learn = {})
        : mOccasion(occasion), mWindow(std::move(window)), mLearn(std::move(learn))
    {
    }

    // Asks `question` for the synthesizer and page in use: on the window at
    // once, or after those asked before it. False (logged) when it is asked
    // already.
    [[nodiscard]] bool Ask(CQuestion& question);
    // Asks it again, for what it was first asked for (the name sheet after
    // "Invalid Name").
    [[nodiscard]] bool AskAgain(CQuestion& question);
    // Serves the application's events (one every 50 ms of the host clock)
    // until `question` has closed; its answer. Nothing waits inside the
    // application's idle tick (a device event's warnings and what a boot's
    // end has to say are asked, not waited for), except the boot time-out's
    // question, which ends the run.
    CQuestion::Answer Wait(CQuestion& question);
    // Asks, then waits.
    CQuestion::Answer AskAndWait(CQuestion& question)
    {
        debugIfFailed(Ask(question), "Ask");
        return Wait(question);
    }
    // The user's answer to `question`: taken when it is the one on the
    // window, which then closes (true); otherwise dropped and logged.
    [[nodiscard]] bool Take(CQuestion& question, CQuestion::Answer answer);
    // The same for a press on `sheet`: the answer of the question shown
    // there.
    [[nodiscard]] bool TakeOn(WindowRef sheet, CQuestion::Answer answer);
    // Closes `question` without an answer (the application withdraws it).
    void Close(CQuestion& question);
    // Closes every question (the window goes).
    void CloseAll();
    // True when the answer to `question` still answers what it was asked
    // for, as the application knows it now; otherwise logs that it does
    // nothing.
    bool StillAsked(const CQuestion& question) const;

    // A question is on the window or waiting for its turn.
    bool IsAsking() const { return !mAsked.empty(); }
    // How many waits in Wait are under way (one inside another's events),
    // and the question the innermost waits for (null with none).
    int Waits() const { return int(mWaited.size()); }
    const CQuestion* Waited() const { return mWaited.empty() ? nullptr : mWaited.back(); }
    // The question on the window, or null.
    CQuestion* Shown() const;

private:
    [[nodiscard]] bool Enqueue(CQuestion& question);
    void Finish(CQuestion& question, CQuestion::Answer answer);
    void ShowNext();
    // What changed of what `question` asks about, once the occasion is
    // brought up to date (`learn`); null while nothing did.
    const char* ChangedNow(const CQuestion& question) const;

    const Occasion& mOccasion;
    std::function<WindowRef()> mWindow;
    std::function<void()> mLearn;
    std::deque<CQuestion*> mAsked; // the first is on the window
    std::vector<const CQuestion*> mWaited; // by the waits under way, the innermost last
};
