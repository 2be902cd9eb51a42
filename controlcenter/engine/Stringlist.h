#pragma once
// A named table of value texts. Entries are addressed by index; once an
// entry is added whose index differs from its value, the list maps: it keeps
// an index-to-value and a value-to-index table, both the identity at first.
#include "controlcenter/engine/SingleList.h"

namespace Morvex::LogicEngine {

class Stringlist : public Morvex::Utils::SingleList::Node {
public:
    Stringlist() = default;
    ~Stringlist() override;

    // Sets both counts (negative counts count as 0) and empties the list.
    void Initialize(int entries, int values);
    // Stores text (not copied) as entry index. False, and nothing stored,
    // for an index outside 0..entries or a value outside 0..values.
    [[nodiscard]] bool AddEntry(const char* text, int index, int value);

    // Null for an index outside 0..entries.
    const char* GetEntry(int index) const;
    // The first index 0..entries whose entry equals text, or -1.
    int GetIndexByEntry(const char* text) const;
    // Through the maps; a number outside a map is returned unchanged.
    int GetValueByIndex(int index) const;
    int GetIndexByValue(int value) const;
    bool DoesMap() const { return mIndexToValue != nullptr; }

    int GetEntryCount() const { return mEntryCount; }
    int GetValueCount() const { return mValueCount; }

private:
    void Release();

    int mEntryCount = 0;
    int mValueCount = 0;
    const char** mEntries = nullptr;
    int* mIndexToValue = nullptr;
    int* mValueToIndex = nullptr;
};

} // namespace Morvex::LogicEngine
