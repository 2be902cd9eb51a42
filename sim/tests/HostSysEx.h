#pragma once
// Messages as the host writes them to the synthesizer, for the tests of its
// SysEx engine.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sim::test {

using Bytes = std::vector<uint8_t>;

// F0 00 21 5A 01 10 type data... F7.
inline Bytes HostMessage(uint8_t type, std::initializer_list<uint8_t> data)
{
    Bytes m = {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, type};
    m.insert(m.end(), data);
    m.push_back(0xF7);
    return m;
}

} // namespace sim::test
