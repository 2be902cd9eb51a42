#pragma once
// A library file's patches as its node shows them: 128 program slots, each
// empty or holding one dump as the file carries it, and the patches beyond
// the slots in file order. Reading a library and merging a save onto the
// file as it is on disk place patches by one rule, so a slot names the same
// patch in both: a patch goes to its own program when that lies ahead of
// the slot after the one before it, else to that next slot; once past the
// last slot, to the lowest free one (readdressed to it); with none free it
// stays beyond the slots.
#include "plugin/libraryfiles/PatchDescriptor.h"

#include <cstdint>
#include <vector>

class CPatchLibraryDecoderBase;

struct LibrarySlots {
    static constexpr int kSlots = 128;
    using Dump = std::vector<unsigned char>;

    Dump slot[kSlots];         // empty: no patch
    std::vector<Dump> surplus; // beyond the slots, in file order
    std::vector<int> placed;   // the slots filled, in file order

    static LibrarySlots Place(const PatchDescriptorList& descriptors);
    // The same patch once addressed to `program` (a file keeps a patch's own
    // program until the library is saved); two empty slots are the same.
    static bool Same(const Dump& a, const Dump& b, int program);
    // The file image of the slots (each addressed to its program), then the
    // surplus; false when the codec cannot make one.
    [[nodiscard]] bool render(CPatchLibraryDecoderBase& codec, std::vector<uint8_t>& image) const;
};
