#pragma once
// One list entry as callers see it.
#include <cstdint>

class CRepositoryNode;

struct _RepositoryNodeDescr {
    static constexpr int kNameSize = 1024;
    int32_t action = 0;
    CRepositoryNode* node = nullptr;
    char name[kNameSize] = {};

    void clear() { *this = _RepositoryNodeDescr(); }
};
