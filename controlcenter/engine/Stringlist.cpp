/*
 * Holds texts by index and, once an entry needs it, two tables that translate between index and
 * value. Both counts are inclusive upper bounds, so each array has one slot more than its count.
 * Initialize must come before AddEntry, which refuses entries while there is no array.
 */
#include "controlcenter/engine/Stringlist.h"

#include "framework/text/Char.h"

namespace Morvex::LogicEngine {

Stringlist::~Stringlist() { Release(); }

void Stringlist::Release()
{
    delete[] mEntries;
    delete[] mIndexToValue;
    delete[] mValueToIndex;
    mEntries = nullptr;
    mIndexToValue = mValueToIndex = nullptr;
}

void Stringlist::Initialize(int entries, int values)
{
    Release();
    mEntryCount = entries > 0 ? entries : 0;
    mValueCount = values > 0 ? values : 0;
    // The trailing parentheses zero the slots, so entries not yet added read as null.
    mEntries = new const char*[mEntryCount + 1]();
}

bool Stringlist::AddEntry(const char* text, int index, int value)
{
    if (!mEntries || index < 0 || index > mEntryCount || value < 0 || value > mValueCount)
        return false;
    // Both tables are created together and start as the identity, so entries added earlier with
    // equal index and value still translate correctly. Adding index 2 with value 5 then sets
    // mIndexToValue[2] to 5 and mValueToIndex[5] to 2.
    if (index != value && !DoesMap()) {
        mIndexToValue = new int[mEntryCount + 1];
        mValueToIndex = new int[mValueCount + 1];
        for (int k = 0; k <= mEntryCount; ++k)
            mIndexToValue[k] = k;
        for (int k = 0; k <= mValueCount; ++k)
            mValueToIndex[k] = k;
    }
    if (DoesMap()) {
        mIndexToValue[index] = value;
        mValueToIndex[value] = index;
    }
    mEntries[index] = text;
    return true;
}

const char* Stringlist::GetEntry(int index) const
{
    if (!mEntries || index < 0 || index > mEntryCount)
        return nullptr;
    return mEntries[index];
}

int Stringlist::GetIndexByEntry(const char* text) const
{
    if (!text || !mEntries)
        return -1;
    // Entries run from 0 to the count inclusive (a source list's last bank
    // is entry N of N + 1).
    for (int k = 0; k <= mEntryCount; ++k)
        if (mEntries[k] && Morvex::Char::Equal(mEntries[k], text))
            return k;
    return -1;
}

int Stringlist::GetValueByIndex(int index) const
{
    if (!mIndexToValue || index < 0 || index > mEntryCount)
        return index;
    return mIndexToValue[index];
}

int Stringlist::GetIndexByValue(int value) const
{
    if (!mValueToIndex || value < 0 || value > mValueCount)
        return value;
    return mValueToIndex[value];
}

} // namespace Morvex::LogicEngine
