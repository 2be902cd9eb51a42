#pragma once
// The generated states of the wrappers' state tests: a whole state the core
// wrote (a "MIDI" block: the mark, the item bytes' count, then each item's
// length and bytes, big-endian) made into states that are no whole state at
// every item boundary: cut there, an item there whose length runs past the
// block, and the item there damaged in its last byte (the status bit
// flipped: a SysEx without its end, a data byte that is a status, an
// automation path without its zero). Also the block's own mark and count. A
// host hands such states over after a crash, a cut file or a copy gone
// wrong; each must be refused whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wrappers::test {

struct DamagedState {
    std::string what;
    std::vector<uint8_t> bytes;
};

// Where each item begins (its length field) in a whole block, and the
// block's end; empty for a block that is not one.
inline std::vector<size_t> StateItemBoundaries(const std::vector<uint8_t>& state)
{
    const auto big = [&](size_t at) {
        return uint32_t(state[at]) << 24 | uint32_t(state[at + 1]) << 16 | uint32_t(state[at + 2]) << 8 |
               uint32_t(state[at + 3]);
    };
    if (state.size() < 8 || std::string(state.begin(), state.begin() + 4) != "MIDI" || big(4) != state.size() - 8)
        return {};
    std::vector<size_t> boundaries;
    size_t at = 8;
    while (at < state.size()) {
        if (state.size() - at < 4 || big(at) > state.size() - at - 4)
            return {};
        boundaries.push_back(at);
        at += 4 + big(at);
    }
    boundaries.push_back(at);
    return boundaries;
}

// Every damaged form of a whole state (none for a block that is not one);
// "cut before item 0" is the header alone.
inline std::vector<DamagedState> DamagedStates(const std::vector<uint8_t>& state)
{
    const std::vector<size_t> boundaries = StateItemBoundaries(state);
    std::vector<DamagedState> states;
    if (boundaries.empty())
        return states;
    const auto put = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
        for (int shift = 24, n = 0; shift >= 0; shift -= 8, ++n)
            bytes[at + size_t(n)] = uint8_t(value >> shift);
    };
    {
        DamagedState mark{"the block's mark", state};
        mark.bytes[0] = 'm';
        states.push_back(mark);
        DamagedState count{"the block's count past its end", state};
        put(count.bytes, 4, uint32_t(state.size() - 8 + 1));
        states.push_back(count);
    }
    for (size_t n = 0; n + 1 < boundaries.size(); ++n) {
        const size_t at = boundaries[n];
        const std::string item = "item " + std::to_string(n);
        states.push_back({"cut before " + item, std::vector<uint8_t>(state.begin(), state.begin() + long(at))});
        if (at + 4 < boundaries[n + 1])
            states.push_back(
                {"cut inside " + item, std::vector<uint8_t>(state.begin(), state.begin() + long(boundaries[n + 1] - 1))});
        DamagedState runsPast{item + "'s length past the block's end", state};
        put(runsPast.bytes, at, uint32_t(state.size() - at - 4 + 1));
        states.push_back(runsPast);
        if (boundaries[n + 1] > at + 4) {
            DamagedState last{item + "'s last byte", state};
            last.bytes[boundaries[n + 1] - 1] ^= 0x80;
            states.push_back(last);
        }
    }
    return states;
}

} // namespace wrappers::test
