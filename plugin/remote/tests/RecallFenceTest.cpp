// The recall's fence (RecallFence.h) over every interleaving of one recall
// item with one and with two host messages, each step of theirs an atomic
// step of its own: the synthesizer ends on the model's value, and an item
// that waited or must go again goes through at the next idle step.
#include "plugin/remote/RecallFence.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kLoaded = 20; // the model's value the item carries when built first
constexpr int kBefore = 0;  // the synthesizer's value before
constexpr int HostValue(int message) { return 101 + message; }

// A host message's steps, in its thread's order.
enum HostStep { kSetOut, kToSynthesizer, kReserve, kWrite, kArrived, kHostSteps };
// The recall item's steps on the idle step's thread: the decode, the fence's
// counts, its question to the ring (the steps scheduled between the two run
// inside `clear`), sending the item built from the model (only the decode
// changes the model, so building and sending are one step here), and asking
// whether it was overtaken.
enum RecallStep { kDecode, kCounts, kRingPending, kSend, kOvertaken, kRecallSteps };

constexpr int kRecall = -1; // the recall's entry in a schedule; 0, 1: the host messages

struct Run {
    CRecallFence fence;
    int synthesizer = kBefore;
    int model = kLoaded;
    // The ring's entries, oldest first: a message and whether it is written.
    int ring[2] = {};
    bool written[2] = {};
    int entries = 0;

    void host(int message, int step)
    {
        switch (step) {
        case kSetOut: fence.setOut(); break;
        case kToSynthesizer: synthesizer = HostValue(message); break;
        case kReserve: ring[entries++] = message; break;
        case kWrite:
            for (int n = 0; n < entries; ++n)
                written[n] = written[n] || ring[n] == message;
            break;
        case kArrived: fence.arrived(); break;
        }
    }
    // Decodes up to the first entry not yet written.
    void decode()
    {
        while (entries > 0 && written[0]) {
            model = HostValue(ring[0]);
            ring[0] = ring[1];
            written[0] = written[1];
            written[1] = false;
            --entries;
        }
    }
};

std::string Describe(const std::vector<int>& schedule)
{
    static const char* const kHost[] = {"set out", "to the synthesizer", "reserve", "write", "arrived"};
    static const char* const kItem[] = {"decode", "counts", "ring pending", "send", "overtaken"};
    std::string text;
    int steps[3] = {};
    for (int actor : schedule) {
        const int step = steps[actor + 1]++;
        text += actor == kRecall ? std::string("item: ") + kItem[step]
                                 : "message " + std::to_string(actor + 1) + ": " + kHost[step];
        text += "; ";
    }
    return text;
}

// Plays the schedule, then the next idle step when the item waited or must
// go again; empty when the synthesizer ends on the model's value.
std::string Play(const std::vector<int>& schedule, int messages)
{
    Run run;
    int hostSteps[2] = {};
    const auto hostStep = [&](int message) { run.host(message, hostSteps[message]++); };
    int recallStep = 0;
    std::optional<uint64_t> builtAt;
    bool waited = false;
    bool again = false;
    for (size_t n = 0; n < schedule.size(); ++n) {
        if (schedule[n] != kRecall) {
            hostStep(schedule[n]);
            continue;
        }
        const int step = recallStep++;
        if (waited)
            continue;
        switch (step) {
        case kDecode: run.decode(); break;
        case kCounts:
            // The host steps scheduled before the ring's question run
            // between the fence's counts and that question.
            builtAt = run.fence.clear([&] {
                for (++n; schedule[n] != kRecall; ++n)
                    hostStep(schedule[n]);
                ++recallStep;
                return run.entries > 0;
            });
            waited = !builtAt;
            break;
        case kSend: run.synthesizer = run.model; break;
        case kOvertaken: again = run.fence.overtaken(*builtAt); break;
        default: break;
        }
    }
    for (int message = 0; message < messages; ++message)
        if (hostSteps[message] != kHostSteps)
            return "a message left unfinished";
    if (waited || again) {
        // The next idle step, with nothing on its way.
        run.decode();
        const std::optional<uint64_t> next = run.fence.clear([&] { return run.entries > 0; });
        if (!next)
            return "the item still waits at the next idle step";
        run.synthesizer = run.model;
        if (run.fence.overtaken(*next))
            return "the item is overtaken with nothing on its way";
    }
    run.decode();
    if (run.synthesizer != run.model)
        return "the synthesizer holds " + std::to_string(run.synthesizer) + ", the model " +
               std::to_string(run.model);
    return {};
}

// Every schedule of the recall's steps and the host messages' steps, each
// in its own order; two host messages reach the synthesizer and the ring in
// the same order (two host threads that cross between the two are no
// matter of the recall's). The fence only counts, so two schedules that
// differ only in which message set out (or arrived) first play alike: the
// first message does so first. Calls `play` for each; false once it failed.
bool EverySchedule(int messages, const std::function<bool(const std::vector<int>&)>& play)
{
    std::vector<int> schedule;
    int left[3] = {kRecallSteps, messages > 0 ? kHostSteps : 0, messages > 1 ? kHostSteps : 0};
    int taken[3] = {};
    const std::function<bool()> extend = [&]() -> bool {
        if (left[0] + left[1] + left[2] == 0)
            return play(schedule);
        for (int actor = kRecall; actor < messages; ++actor) {
            const int a = actor + 1;
            if (left[a] == 0)
                continue;
            if (actor == 1 && taken[2] != kWrite && taken[1] <= taken[2])
                continue; // the second message would pass the first
            schedule.push_back(actor);
            --left[a];
            ++taken[a];
            const bool fine = extend();
            schedule.pop_back();
            ++left[a];
            --taken[a];
            if (!fine)
                return false;
        }
        return true;
    };
    return extend();
}

TEST(RecallFence, TheSynthesizerEndsOnTheModelsValueInEveryInterleaving)
{
    for (const int messages : {1, 2}) {
        SCOPED_TRACE(std::to_string(messages) + " host message(s)");
        size_t played = 0;
        EverySchedule(messages, [&](const std::vector<int>& schedule) {
            ++played;
            const std::string failure = Play(schedule, messages);
            if (!failure.empty())
                ADD_FAILURE() << failure << "\n" << Describe(schedule);
            return failure.empty();
        });
        EXPECT_GT(played, 0u);
    }
}

} // namespace
