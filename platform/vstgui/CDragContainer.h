#pragma once
// What is dragged over a view: a list of items (texts or file paths), the
// answer of the view under the drag (its acceptance: 0 refuses, any other
// value takes the drop) and whether a view took the drop.
#include "platform/vstgui/CBaseObject.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// What a view offers to drag: its items, in order.
class CDropSource : public CBaseObject {
public:
    // Adds an item of data (a text is taken as given, terminator included
    // when the size counts it); false for no data.
    [[nodiscard]] bool add(const void* data, int32_t size, int32_t type)
    {
        if (!data || size < 0)
            return false;
        mItems.push_back({type, std::string(static_cast<const char*>(data), static_cast<size_t>(size))});
        return true;
    }
    int32_t getCount() const { return static_cast<int32_t>(mItems.size()); }
    const std::vector<std::pair<int32_t, std::string>>& items() const { return mItems; }

private:
    std::vector<std::pair<int32_t, std::string>> mItems;
};

class CDragContainer : public CBaseObject {
public:
    enum Type : int32_t { kFile = 0, kUnknown = 1, kUnicodeText = 2, kError = -1 };
    struct Item {
        int32_t type;
        std::string data;
    };

    explicit CDragContainer(std::vector<Item> items) : mItems(std::move(items)) {}
    explicit CDragContainer(const CDropSource& source)
    {
        for (const auto& item : source.items())
            mItems.push_back({item.first, item.second});
    }
    bool isTypeOf(const char* type) const override
    {
        return (type && std::strcmp(type, "CDragContainer") == 0) || CBaseObject::isTypeOf(type);
    }

    int32_t getCount() const { return static_cast<int32_t>(mItems.size()); }
    // The first item, its size and type; null and kError without items.
    const void* first(int32_t& size, int32_t& type)
    {
        mIterator = 0;
        return next(size, type);
    }
    // The item after the last one returned; null and kError after the end.
    const void* next(int32_t& size, int32_t& type)
    {
        if (mIterator >= mItems.size()) {
            size = 0;
            type = kError;
            return nullptr;
        }
        const Item& item = mItems[mIterator++];
        size = static_cast<int32_t>(item.data.size());
        type = item.type;
        return item.data.c_str();
    }
    // The type of the item at the index; kError outside the list.
    int32_t getType(int32_t index) const
    {
        return index >= 0 && index < getCount() ? mItems[static_cast<size_t>(index)].type : kError;
    }

    int32_t getAcceptance() const { return mAcceptance; }
    void setAcceptance(int32_t acceptance) { mAcceptance = acceptance; }
    int32_t getDropStatus() const { return mDropStatus; }
    void setDropStatus(int32_t status) { mDropStatus = status; }

private:
    std::vector<Item> mItems;
    size_t mIterator = 0;
    int32_t mAcceptance = 0;
    int32_t mDropStatus = 0;
};
