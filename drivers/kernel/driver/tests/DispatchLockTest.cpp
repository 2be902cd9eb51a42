// The dispatch lock's rule over every sequence of up to five steps of a
// request taking and letting go of the lock, the system's sleep and the
// device's end: a teardown that finds the lock free runs at once; one that
// meets the request is run by it when it lets go (the sleep's before the
// end's), each exactly once; no teardown waits. And a teardown that comes
// while another runs is run right after it.
#include "drivers/kernel/driver/DispatchLock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum class Step { Take, LetGo, Sleep, End };

struct Recorder {
    std::string runs; // "S" and "E" in the order they ran
    DispatchLock* lock = nullptr;
    bool endDuringSleep = false;
    static void Run(void* owner, DispatchLock::Teardown teardown)
    {
        auto* self = static_cast<Recorder*>(owner);
        self->runs += teardown == DispatchLock::kSleep ? "S" : "E";
        if (teardown == DispatchLock::kSleep && self->endDuringSleep) {
            self->endDuringSleep = false;
            EXPECT_FALSE(self->lock->runOrLeave(DispatchLock::kEnd)); // left to the sleep
            EXPECT_EQ(self->runs.back(), 'S');
        }
    }
};

// Every sequence of `length` steps in which the request lets go only what
// it took.
void Sequences(std::vector<Step>& prefix, size_t length, bool held, std::vector<std::vector<Step>>& out)
{
    if (prefix.size() == length) {
        out.push_back(prefix);
        return;
    }
    for (Step s : {Step::Take, Step::LetGo, Step::Sleep, Step::End}) {
        if ((s == Step::Take && held) || (s == Step::LetGo && !held))
            continue;
        prefix.push_back(s);
        Sequences(prefix, length, s == Step::Take ? true : s == Step::LetGo ? false : held, out);
        prefix.pop_back();
    }
}

TEST(DispatchLock, TeardownsRunAtOnceOrWhenTheRequestLetsGoEachOnce)
{
    std::vector<std::vector<Step>> all;
    for (size_t length = 1; length <= 5; ++length) {
        std::vector<Step> prefix;
        Sequences(prefix, length, false, all);
    }
    for (const std::vector<Step>& steps : all) {
        std::string name;
        for (Step s : steps)
            name += "TLSE"[int(s)];
        SCOPED_TRACE(name);
        Recorder recorder;
        DispatchLock lock(&Recorder::Run, &recorder);
        recorder.lock = &lock;
        // The reference: the runs so far, what is left to the request.
        std::string expected;
        bool held = false, sleepLeft = false, endLeft = false;
        for (Step s : steps) {
            switch (s) {
            case Step::Take:
                ASSERT_TRUE(lock.trylock());
                held = true;
                break;
            case Step::LetGo:
                EXPECT_FALSE(lock.trylock()); // still held until it lets go
                lock.unlock();
                expected += std::string(sleepLeft ? "S" : "") + (endLeft ? "E" : "");
                held = sleepLeft = endLeft = false;
                break;
            case Step::Sleep:
            case Step::End: {
                const bool sleep = s == Step::Sleep;
                const bool ranNow = lock.runOrLeave(sleep ? DispatchLock::kSleep : DispatchLock::kEnd);
                EXPECT_EQ(ranNow, !held);
                if (!held)
                    expected += sleep ? "S" : "E";
                else
                    (sleep ? sleepLeft : endLeft) = true;
                break;
            }
            }
            EXPECT_EQ(recorder.runs, expected);
        }
        if (held) {
            lock.unlock();
            expected += std::string(sleepLeft ? "S" : "") + (endLeft ? "E" : "");
            EXPECT_EQ(recorder.runs, expected);
        }
        EXPECT_TRUE(lock.trylock()); // free again: nothing kept it
        lock.unlock();
    }
}

TEST(DispatchLock, AnEndDuringASleepsTeardownRunsRightAfterIt)
{
    for (bool requestHolds : {false, true}) {
        SCOPED_TRACE(requestHolds ? "left to a request" : "run at once");
        Recorder recorder;
        DispatchLock lock(&Recorder::Run, &recorder);
        recorder.lock = &lock;
        recorder.endDuringSleep = true;
        if (requestHolds) {
            ASSERT_TRUE(lock.trylock());
        }
        EXPECT_EQ(lock.runOrLeave(DispatchLock::kSleep), !requestHolds);
        if (requestHolds)
            lock.unlock();
        EXPECT_EQ(recorder.runs, "SE");
        EXPECT_TRUE(lock.trylock());
        lock.unlock();
    }
}

} // namespace
