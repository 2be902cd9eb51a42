#pragma once
// Test support: seeded sequences of saves and loads of a plug-in's state on
// two of the host's threads at once, through a wrapper's own state calls,
// and the check of what every save gave the host: one of the states loaded,
// whole (a load lands whole before or after a save; a save reads nothing
// another save or a load frees or rewrites under it).
#include "platform/system/testing/GeneratedSequences.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace wrappers::test {

using StateBytes = std::vector<uint8_t>;

// A host's doors to the plug-in's state, callable on any of its threads.
struct StateDoors {
    std::function<StateBytes()> save;
    std::function<void(const StateBytes&)> load;
};

// Each thread's steps: -1 a save, k >= 0 a load of state k.
inline std::vector<std::vector<int>> SaveLoadSteps(uint64_t seed, int states, int steps)
{
    platform::test::SeededRandom random(seed);
    std::vector<std::vector<int>> threads(2);
    for (std::vector<int>& thread : threads)
        for (int n = 0; n < steps; ++n)
            thread.push_back(random.below(2) ? -1 : random.below(states));
    return threads;
}

// Runs the family's sequences (TALVO_<family>_SEQUENCES and _SEED, else
// `count` from 1) after checking the states (each unlike the others, each
// saving as it was loaded): each sequence loads state 0, runs both threads'
// steps at once and saves once more. Empty when every save was one of
// `states` byte for byte; else what was wrong (for a sequence, its seed,
// both threads' steps and the first save that was not).
inline std::string FirstWrongSave(const std::string& family, int count, const std::vector<StateBytes>& states,
                                  const StateDoors& doors, int steps = 10)
{
    const platform::test::SequenceRange range = platform::test::SequenceRange::FromEnvironment(family, count);
    const auto known = [&](const StateBytes& saved) {
        for (const StateBytes& state : states)
            if (saved == state)
                return true;
        return false;
    };
    // The states themselves: each unlike the others, and each saves as it
    // was loaded (so a save can only be one of them).
    for (size_t k = 0; k < states.size(); ++k) {
        for (size_t other = 0; other < k; ++other)
            if (states[other] == states[k])
                return "states " + std::to_string(other) + " and " + std::to_string(k) + " are the same";
        doors.load(states[k]);
        if (doors.save() != states[k])
            return "state " + std::to_string(k) + " does not save as it was loaded";
    }
    for (uint64_t seed = range.first; seed < range.first + uint64_t(range.count); ++seed) {
        const std::vector<std::vector<int>> threads = SaveLoadSteps(seed, int(states.size()), steps);
        doors.load(states[0]);
        std::vector<std::string> wrong(threads.size());
        std::atomic<int> ready{0};
        std::vector<std::thread> running;
        for (size_t t = 0; t < threads.size(); ++t)
            running.emplace_back([&, t] {
                ++ready;
                while (ready < int(threads.size()))
                    std::this_thread::yield();
                for (size_t n = 0; n < threads[t].size(); ++n) {
                    const int step = threads[t][n];
                    if (step >= 0) {
                        doors.load(states[size_t(step)]);
                        continue;
                    }
                    const StateBytes saved = doors.save();
                    if (wrong[t].empty() && !known(saved))
                        wrong[t] = "thread " + std::to_string(t) + " step " + std::to_string(n) + ": a save of " +
                                   std::to_string(saved.size()) + " bytes that is none of the states";
                }
            });
        for (std::thread& thread : running)
            thread.join();
        const StateBytes last = doors.save();
        if (!known(last))
            wrong.push_back("the save after both threads: " + std::to_string(last.size()) +
                            " bytes that are none of the states");
        for (const std::string& fault : wrong) {
            if (fault.empty())
                continue;
            std::string report = "seed " + std::to_string(seed) + ": " + fault;
            for (size_t t = 0; t < threads.size(); ++t) {
                report += "\n  thread " + std::to_string(t) + ":";
                for (int step : threads[t])
                    report += step < 0 ? " save" : " load " + std::to_string(step);
            }
            return report;
        }
    }
    return {};
}

} // namespace wrappers::test
