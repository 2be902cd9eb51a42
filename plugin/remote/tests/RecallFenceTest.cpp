// The recall's fence (RecallFence.h) over every interleaving of one recall
// item with one and with two host messages and the drain that hands the
// item to the synthesizer, each step of theirs an atomic step of its own:
// the synthesizer ends on the model's value, and an item that waited or
// must go again goes through at the next idle step. The link is the device
// link's order: the item waits in its deferred buffer for the next drain,
// and a host message given to the link meanwhile goes behind it.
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
enum HostStep { kSetOut, kToLink, kReserve, kWrite, kArrived, kHostSteps };
// The recall item's steps on the idle step's thread: the decode, the fence's
// counts, its question to the ring (the steps scheduled between the two run
// inside `clear`), handing the item built from the model to the link (only
// the decode changes the model, so building and handing over are one step
// here), and asking whether it was overtaken.
enum RecallStep { kDecode, kCounts, kRingPending, kHandOver, kOvertaken, kRecallSteps };

// A schedule's entries: the recall, the host messages 0 and 1, the drain.
constexpr int kRecall = -1;
constexpr int kDrain = 2;

// How the link orders what it is given.
enum class LinkOrder {
    kBehindWaiting, // a host message goes behind a message waiting for the drain
    kHostAtOnce,    // the host's thread sends at once (the link's order before)
};

struct Run {
    explicit Run(LinkOrder order) : order(order) {}
    const LinkOrder order;
    CRecallFence fence;
    int synthesizer = kBefore;
    int model = kLoaded;
    // What waits in the link for the next drain, oldest first.
    int deferred[3] = {};
    int deferredCount = 0;
    // The ring's entries, oldest first: a message and whether it is written.
    int ring[2] = {};
    bool written[2] = {};
    int entries = 0;

    // The item waits for the drain; a host message too while something
    // waits.
    void toLink(int value, bool fromHost)
    {
        if (fromHost && (deferredCount == 0 || order == LinkOrder::kHostAtOnce))
            synthesizer = value;
        else
            deferred[deferredCount++] = value;
    }
    void drain()
    {
        for (int n = 0; n < deferredCount; ++n)
            synthesizer = deferred[n];
        deferredCount = 0;
    }
    void host(int message, int step)
    {
        switch (step) {
        case kSetOut: fence.setOut(); break;
        case kToLink: toLink(HostValue(message), true); break;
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
    static const char* const kHost[] = {"set out", "to the link", "reserve", "write", "arrived"};
    static const char* const kItem[] = {"decode", "counts", "ring pending", "hand over", "overtaken"};
    std::string text;
    int steps[3] = {};
    for (int actor : schedule) {
        if (actor == kDrain) {
            text += "drain; ";
            continue;
        }
        const int step = steps[actor + 1]++;
        text += actor == kRecall ? std::string("item: ") + kItem[step]
                                 : "message " + std::to_string(actor + 1) + ": " + kHost[step];
        text += "; ";
    }
    return text;
}

// Plays the schedule, then the next drain, then the next idle step when the
// item waited or must go again; empty when the synthesizer ends on the
// model's value.
std::string Play(const std::vector<int>& schedule, int messages, LinkOrder order)
{
    Run run(order);
    int hostSteps[2] = {};
    const auto step = [&](int actor) {
        if (actor == kDrain)
            run.drain();
        else
            run.host(actor, hostSteps[actor]++);
    };
    int recallStep = 0;
    std::optional<uint64_t> builtAt;
    bool waited = false;
    bool again = false;
    for (size_t n = 0; n < schedule.size(); ++n) {
        if (schedule[n] != kRecall) {
            step(schedule[n]);
            continue;
        }
        const int itemStep = recallStep++;
        if (waited)
            continue;
        switch (itemStep) {
        case kDecode: run.decode(); break;
        case kCounts:
            // The steps scheduled before the ring's question run between
            // the fence's counts and that question.
            builtAt = run.fence.clear([&] {
                for (++n; schedule[n] != kRecall; ++n)
                    step(schedule[n]);
                ++recallStep;
                return run.entries > 0;
            });
            waited = !builtAt;
            break;
        case kHandOver: run.toLink(run.model, false); break;
        case kOvertaken: again = run.fence.overtaken(*builtAt); break;
        default: break;
        }
    }
    for (int message = 0; message < messages; ++message)
        if (hostSteps[message] != kHostSteps)
            return "a message left unfinished";
    run.drain();
    if (waited || again) {
        // The next idle step, with nothing on its way.
        run.decode();
        const std::optional<uint64_t> next = run.fence.clear([&] { return run.entries > 0; });
        if (!next)
            return "the item still waits at the next idle step";
        run.toLink(run.model, false);
        run.drain();
        if (run.fence.overtaken(*next))
            return "the item is overtaken with nothing on its way";
    }
    run.decode();
    if (run.synthesizer != run.model)
        return "the synthesizer holds " + std::to_string(run.synthesizer) + ", the model " +
               std::to_string(run.model);
    return {};
}

// Every schedule of the recall's steps, the host messages' steps, each in
// its own order, and one drain after the item was handed over (a drain
// before it finds nothing of the item's; the next drain after the schedule
// is played in any case); two host messages reach the link and the ring in
// the same order (two host threads that cross between the two are no
// matter of the recall's). The fence only counts, so two schedules that
// differ only in which message set out (or arrived) first play alike: the
// first message does so first. A drain and a step that does not touch the
// link play alike in either order, so the drain comes just before a host
// message goes to the link, or last. Calls `play` for each; false once it
// failed.
bool EverySchedule(int messages, const std::function<bool(const std::vector<int>&)>& play)
{
    std::vector<int> schedule;
    int left[4] = {kRecallSteps, messages > 0 ? kHostSteps : 0, messages > 1 ? kHostSteps : 0, 1};
    int taken[4] = {};
    const std::function<bool()> extend = [&]() -> bool {
        if (left[0] + left[1] + left[2] + left[3] == 0)
            return play(schedule);
        for (int actor = kRecall; actor <= kDrain; ++actor) {
            const int a = actor + 1;
            if (left[a] == 0)
                continue;
            if (actor == 1 && taken[2] != kWrite && taken[1] <= taken[2])
                continue; // the second message would pass the first
            if (actor == kDrain && taken[0] <= kHandOver)
                continue; // the item is not in the link yet
            if (!schedule.empty() && schedule.back() == kDrain && (actor < 0 || taken[a] != kToLink))
                continue; // the drain goes before a host message to the link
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
            const std::string failure = Play(schedule, messages, LinkOrder::kBehindWaiting);
            if (!failure.empty())
                ADD_FAILURE() << failure << "\n" << Describe(schedule);
            return failure.empty();
        });
        EXPECT_GT(played, 0u);
    }
}

// The fence counts on the link's order: where the host's thread sends at
// once while the item waits for the drain, a host message that set out after
// the fence's last question reaches the synthesizer first and the item's
// older value stays there.
TEST(RecallFence, WithoutTheLinksOrderAHostMessageThatSetOutAfterTheItemIsOverwritten)
{
    std::string failure;
    EverySchedule(1, [&](const std::vector<int>& schedule) {
        failure = Play(schedule, 1, LinkOrder::kHostAtOnce);
        return failure.empty();
    });
    EXPECT_EQ(failure, "the synthesizer holds 20, the model 101");
}

} // namespace
