#pragma once
// A named, ordered list of (value, text) pairs with look-ups both ways: the
// editor's enumerations (view types, label positions, font styles, menus).
#include "plugin/editor/CTextValue.h"

#include <cstdint>
#include <string>
#include <vector>

class CTextValueTable {
public:
    // With count > 0 the first count entries are copied; otherwise entries
    // up to, not including, the first one with an empty text.
    CTextValueTable(const std::string& name, const CTextValue* entries, long count);
    CTextValueTable(const std::string& name, const std::vector<CTextValue>& entries);
    virtual ~CTextValueTable() = default;
    CTextValueTable(const CTextValueTable&) = delete;
    CTextValueTable& operator=(const CTextValueTable&) = delete;

    virtual void buildIndex();
    virtual std::string getName() const { return mName; }
    // Empty when the position names no entry.
    virtual std::string textAt(int64_t position) const;
    virtual std::string textOf(int64_t value) const { return textAt(indexOf(value)); }
    // The position itself when it names no entry.
    virtual int64_t valueAt(int64_t position) const;
    // The entry position of a value. A value inside the index range that
    // belongs to no entry gives position 0; a value beyond every entry gives
    // itself.
    virtual int64_t indexOf(int64_t value) const;
    // Exact, case-sensitive match of the first entry with that text; false,
    // and the out value untouched, when there is none.
    [[nodiscard]] virtual bool findValue(const std::string& text, int64_t& value) const;
    [[nodiscard]] virtual bool findIndex(const std::string& text, int64_t& position) const;

    size_t size() const { return mEntries.size(); }

    // Values from 0 up to this bound are looked up through a direct index;
    // larger or negative values (no table of the editor has them) are
    // searched, so a stray value cannot make the index huge.
    static constexpr uint64_t kMaxIndexedValue = 0xFFFF;

private:
    std::string mName;
    std::vector<CTextValue> mEntries;
    std::vector<int64_t> mIndex;
};
