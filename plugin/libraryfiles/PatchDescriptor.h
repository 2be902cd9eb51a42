#pragma once
// One patch found in a bank of a patch library.
#include <cstdint>
#include <string>
#include <vector>

struct PatchDescriptor {
    std::string name;              // up to 10 characters
    const uint8_t* dump = nullptr; // complete single dump beginning with F0; owned by the decoder
    uint32_t length = 0;           // 267 or 524
    int32_t level = 0;             // the dump's byte 9, the patch level
};

using PatchDescriptorList = std::vector<PatchDescriptor>;
