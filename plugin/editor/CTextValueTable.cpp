/*
 * Answers look-ups in both directions over an ordered list of value and text entries. Both
 * constructors copy the entries and then call buildIndex, which maps small non-negative values
 * straight to positions. indexOf reads that map and searches the list for other values, while
 * look-ups by text scan the list from the front.
 */
#include "plugin/editor/CTextValueTable.h"

#include <algorithm>

CTextValueTable::CTextValueTable(const std::string& name, const CTextValue* entries, long count) : mName(name)
{
    // A null pointer gives an empty table. Without a positive count the array must end in an entry
    // with empty text, or the loop runs past its end.
    if (entries) {
        if (count > 0)
            mEntries.assign(entries, entries + count);
        else
            for (const CTextValue* entry = entries; !entry->getText().empty(); ++entry)
                mEntries.push_back(*entry);
    }
    buildIndex();
}

CTextValueTable::CTextValueTable(const std::string& name, const std::vector<CTextValue>& entries)
    : mName(name), mEntries(entries)
{
    buildIndex();
}

void CTextValueTable::buildIndex()
{
    uint64_t largest = 0;
    for (const CTextValue& entry : mEntries) {
        const uint64_t value = static_cast<uint64_t>(entry.getValue());
        if (value <= kMaxIndexedValue)
            largest = std::max(largest, value);
    }
    // Even an empty table gets slot 0. Entries with the values 2, 5, 5 give {0, 0, 0, 0, 0, 2}:
    // the later duplicate overwrites the earlier position, and gaps read 0.
    mIndex.assign(largest + 1, 0);
    for (size_t position = 0; position < mEntries.size(); ++position) {
        const uint64_t value = static_cast<uint64_t>(mEntries[position].getValue());
        if (value <= kMaxIndexedValue)
            mIndex[value] = static_cast<int64_t>(position);
    }
}

std::string CTextValueTable::textAt(int64_t position) const
{
    // A negative position turns into a huge unsigned number in the cast, so this one comparison
    // rejects it too.
    return static_cast<uint64_t>(position) < mEntries.size() ? mEntries[static_cast<size_t>(position)].getText()
                                                              : std::string();
}

int64_t CTextValueTable::valueAt(int64_t position) const
{
    return static_cast<uint64_t>(position) < mEntries.size() ? mEntries[static_cast<size_t>(position)].getValue()
                                                              : position;
}

int64_t CTextValueTable::indexOf(int64_t value) const
{
    if (value >= 0 && static_cast<uint64_t>(value) < mIndex.size())
        return mIndex[static_cast<size_t>(value)];
    // Outside the direct index: the last entry of that value, as the index
    // would give it.
    for (size_t position = mEntries.size(); position-- > 0;)
        if (mEntries[position].getValue() == value)
            return static_cast<int64_t>(position);
    return value;
}

bool CTextValueTable::findIndex(const std::string& text, int64_t& position) const
{
    for (size_t i = 0; i < mEntries.size(); ++i)
        if (mEntries[i].getText() == text) {
            position = static_cast<int64_t>(i);
            return true;
        }
    return false;
}

bool CTextValueTable::findValue(const std::string& text, int64_t& value) const
{
    int64_t position = 0;
    if (!findIndex(text, position))
        return false;
    value = mEntries[static_cast<size_t>(position)].getValue();
    return true;
}
