#pragma once
// Test support: the rule of what the core gets of the host's MIDI
// (wrappers/common/CoreEvents.h), checked block by block over a wrapper's
// host sequences. Channel messages only. A block's events reach the core in
// that block (in time order, their offsets held inside it), after the ends
// it is owed, or none of them does; after every block the core hears,
// nothing sounds there that the host has ended (a note, a hold pedal).
#include "platform/system/testing/GeneratedSequences.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace wrappers::test {

struct RuleEvent {
    uint8_t midi[3];
    int32_t delta;
    bool operator==(const RuleEvent& other) const
    {
        return midi[0] == other.midi[0] && midi[1] == other.midi[1] && midi[2] == other.midi[2] &&
               delta == other.delta;
    }
};

inline std::string Describe(const std::vector<RuleEvent>& events)
{
    std::string text = "[";
    for (const RuleEvent& e : events) {
        char one[40];
        std::snprintf(one, sizeof one, "%s%02X %d %d @%d", text.size() > 1 ? ", " : "", e.midi[0], e.midi[1],
                      e.midi[2], int(e.delta));
        text += one;
    }
    return text + "]";
}

// One of the channel messages a wrapper's host sequences send: a note's
// start or end (a note off, or a note on at velocity 0) on one of two
// channels and four keys, the hold pedal down or up, all notes off; its
// offset from `first` to `last`.
inline RuleEvent RandomMessage(platform::test::SeededRandom& random, int32_t first, int32_t last)
{
    const uint8_t channel = uint8_t(random.below(2));
    const uint8_t key = uint8_t(60 + random.below(4));
    const int32_t offset = first + random.below(last - first + 1);
    switch (random.weighted({4, 4, 1, 1, 1})) {
    case 0: return {{uint8_t(0x90 | channel), key, 100}, offset};
    case 1: return {{uint8_t(0x80 | channel), key, 0}, offset};
    case 2: return {{uint8_t(0x90 | channel), key, 0}, offset};
    case 3: return {{uint8_t(0xB0 | channel), 64, uint8_t(random.below(2) ? 127 : 0)}, offset};
    default: return {{uint8_t(0xB0 | channel), 123, 0}, offset};
    }
}

class HostMidiRule {
public:
    // One block: what the host sent (as the core takes each message), the
    // block's frames, whether the core heard the block (its audio went to
    // the core), and what the core got in that block's processEvents (in
    // its order; empty when it got none). A block the core hears brings it
    // the ends it is owed, then every event the host sent, in time order,
    // inside the block; one it does not hear brings it nothing. Empty when
    // the block keeps the rule, else what is wrong.
    std::string Block(const std::vector<RuleEvent>& sent, int32_t frames, bool heard, const std::vector<RuleEvent>& got)
    {
        std::vector<RuleEvent> expected = sent;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const RuleEvent& a, const RuleEvent& b) { return a.delta < b.delta; });
        for (RuleEvent& e : expected)
            e.delta = std::clamp(e.delta, 0, std::max(frames - 1, 0));
        if (!heard) {
            if (!got.empty())
                return "the core got " + Describe(got) + " with a block it did not hear";
            for (const RuleEvent& e : expected)
                Apply(e, mHost);
            return {};
        }
        if (got.size() < expected.size() || !std::equal(expected.begin(), expected.end(), got.end() - long(expected.size())))
            return "the core got " + Describe(got) + " for the host's " + Describe(expected);
        if (std::string wrong = Ends({got.begin(), got.end() - long(expected.size())}, false); !wrong.empty())
            return wrong + " (got " + Describe(got) + ")";
        for (const RuleEvent& e : expected) {
            Apply(e, mHost);
            Apply(e, mCore);
        }
        return Lingering();
    }

    // The ends the core got outside a block (a bypass going on): every one
    // ends something sounding, and nothing sounds afterwards when `all`.
    std::string Ends(const std::vector<RuleEvent>& got, bool all)
    {
        for (const RuleEvent& e : got) {
            const uint8_t kind = e.midi[0] & 0xF0, channel = e.midi[0] & 0x0F;
            const bool noteEnd = kind == 0x80 && mCore.notes[channel][e.midi[1]];
            const bool pedalUp = kind == 0xB0 && e.midi[1] == 64 && e.midi[2] == 0 && mCore.pedals[channel];
            if (e.delta != 0 || !(noteEnd || pedalUp))
                return "an end the core was not owed: " + Describe({e});
            if (!all && (noteEnd ? mHost.notes[channel][e.midi[1]] : mHost.pedals[channel]))
                return "an end of a note the host still holds: " + Describe({e});
            Apply(e, mCore);
        }
        if (all && mCore.Sounds())
            return "something still sounds at the core after its ends";
        return {};
    }

    // Whether anything sounds at the core that the host has ended.
    std::string Lingering() const
    {
        for (int channel = 0; channel < 16; ++channel) {
            if ((mCore.notes[channel] & ~mHost.notes[channel]).any())
                return "a note the host ended still sounds at the core (channel " + std::to_string(channel) + ")";
            if (mCore.pedals[channel] && !mHost.pedals[channel])
                return "a pedal the host let go of is still down at the core (channel " + std::to_string(channel) +
                       ")";
        }
        return {};
    }

private:
    struct Sounding {
        std::bitset<128> notes[16];
        bool pedals[16] = {};
        bool Sounds() const
        {
            for (int channel = 0; channel < 16; ++channel)
                if (notes[channel].any() || pedals[channel])
                    return true;
            return false;
        }
    };
    static void Apply(const RuleEvent& e, Sounding& s)
    {
        const uint8_t kind = e.midi[0] & 0xF0, channel = e.midi[0] & 0x0F;
        if (kind == 0x90 && e.midi[2] > 0)
            s.notes[channel].set(e.midi[1]);
        else if (kind == 0x80 || kind == 0x90)
            s.notes[channel].reset(e.midi[1]);
        else if (kind == 0xB0 && (e.midi[1] == 123 || e.midi[1] == 120))
            s.notes[channel].reset();
        else if (kind == 0xB0 && e.midi[1] == 64)
            s.pedals[channel] = e.midi[2] >= 64;
    }

    Sounding mHost;
    Sounding mCore;
};

} // namespace wrappers::test
