#pragma once
// Test support for generated sequences: a small generator of our own
// (splitmix64: the same sequences from a seed on every standard library),
// numbers from the environment (a soak outside CI runs more sequences), and
// the shortest sequence found that still fails.
#include "platform/system/Log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace platform::test {

class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : mState(seed) {}
    uint64_t next()
    {
        uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 to n - 1.
    int below(int n) { return int(next() % uint64_t(n)); }
    // An index of the weights, each as likely as its weight.
    int weighted(std::initializer_list<int> weights)
    {
        int total = 0;
        for (int weight : weights)
            total += weight;
        int roll = below(total), index = 0;
        for (int weight : weights) {
            if (roll < weight)
                return index;
            roll -= weight;
            ++index;
        }
        return index - 1;
    }
    // `count` steps, each of `make()`.
    template <class Step, class Make>
    static std::vector<Step> Steps(int count, Make make)
    {
        std::vector<Step> steps;
        for (int n = 0; n < count; ++n)
            steps.push_back(make());
        return steps;
    }

private:
    uint64_t mState;
};

// One of the choices, each drawn as often as its weight says.
template <class Choice>
Choice Weighted(SeededRandom& random, std::initializer_list<std::pair<int, Choice>> choices)
{
    int total = 0;
    for (const auto& choice : choices)
        total += choice.first;
    int roll = random.below(total);
    for (const auto& [weight, choice] : choices) {
        if (roll < weight)
            return choice;
        roll -= weight;
    }
    return choices.begin()->second;
}

// The number in the environment variable, else `fallback`.
inline int EnvironmentNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// Leaves steps out one at a time as long as what is left still fails.
template <class Step>
std::vector<Step> Shrink(std::vector<Step> steps, const std::function<bool(const std::vector<Step>&)>& fails)
{
    for (bool shorter = true; shorter;) {
        shorter = false;
        for (size_t n = 0; n < steps.size() && steps.size() > 1;) {
            std::vector<Step> without = steps;
            without.erase(without.begin() + long(n));
            if (fails(without)) {
                steps = std::move(without);
                shorter = true;
            } else {
                ++n;
            }
        }
    }
    return steps;
}

// Runs `count` sequences from seed `first` on: `generate` makes a
// sequence's steps, `run` runs them from a fresh start and says what went
// wrong first (empty: nothing). The first sequence that fails is shrunk;
// the report names its seed, the shortest sequence (`describe` of each
// step) and what that one does wrong. Empty when every sequence passes.
template <class Step>
std::string FirstFailingSequence(int count, uint64_t first, const std::function<std::vector<Step>(uint64_t)>& generate,
                                 const std::function<std::string(const std::vector<Step>&)>& run,
                                 const std::function<std::string(const Step&)>& describe)
{
    for (uint64_t seed = first; seed < first + uint64_t(count); ++seed) {
        const std::vector<Step> steps = generate(seed);
        const std::string wrong = run(steps);
        if (wrong.empty())
            continue;
        const std::vector<Step> shortest =
            Shrink<Step>(steps, [&](const std::vector<Step>& fewer) { return !run(fewer).empty(); });
        std::string report = "seed " + std::to_string(seed) + ": " + wrong + "\nshortest sequence:";
        for (const Step& step : shortest)
            report += "\n  " + describe(step);
        return report + "\n" + run(shortest);
    }
    return {};
}

// How many sequences a family of generated tests runs and its first seed:
// TALVO_<family>_SEQUENCES and TALVO_<family>_SEED, else `count` from 1.
struct SequenceRange {
    int count;
    uint64_t first;
    static SequenceRange FromEnvironment(const std::string& family, int count)
    {
        return {EnvironmentNumber(("TALVO_" + family + "_SEQUENCES").c_str(), count),
                uint64_t(EnvironmentNumber(("TALVO_" + family + "_SEED").c_str(), 1))};
    }
};

// FirstFailingSequence over the range, each sequence's steps run in order
// on a fresh `Sequence` (its `run(step)` says what went wrong: empty for
// nothing); a failure names its step. The log is silenced: the sequences
// meet every failure they log on purpose.
template <class Sequence, class Step>
std::string FirstFailingRun(SequenceRange range, const std::function<std::vector<Step>(uint64_t)>& generate,
                            const std::function<std::string(const Step&)>& describe)
{
    log::SetSink(log::Sink::None);
    const std::function<std::string(const std::vector<Step>&)> run = [&](const std::vector<Step>& steps) {
        Sequence sequence;
        for (size_t n = 0; n < steps.size(); ++n)
            if (const std::string wrong = sequence.run(steps[n]); !wrong.empty())
                return "step " + std::to_string(n) + " (" + describe(steps[n]) + "): " + wrong;
        return std::string();
    };
    return FirstFailingSequence<Step>(range.count, range.first, generate, run, describe);
}

} // namespace platform::test
