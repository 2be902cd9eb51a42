#pragma once
// Test support for generated sequences: a small generator of our own
// (splitmix64: the same sequences from a seed on every standard library),
// numbers from the environment (a soak outside CI runs more sequences), and
// the shortest sequence found that still fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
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

} // namespace platform::test
