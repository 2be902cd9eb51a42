#pragma once
// The ROM burn's source list: entry 0 "Select Source Bank", then the names
// of the repository's banks, as the string list of the ROMSource parameter.
// It keeps the name buffers the list points at.
#include "controlcenter/engine/Stringlist.h"

#include <array>
#include <cstdint>
#include <vector>

class RepositoryROMBridge;

class SourceBankList {
public:
    static constexpr int kNameBytes = 512;
    // Entries 0 to count from the bridge's bank list.
    void Build(RepositoryROMBridge& bridge, int count, uint64_t counter);
    Morvex::LogicEngine::Stringlist* GetList() { return &mList; }

private:
    Morvex::LogicEngine::Stringlist mList;
    std::vector<std::array<char, kNameBytes>> mNames;
};
