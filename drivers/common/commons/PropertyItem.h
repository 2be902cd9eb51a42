#pragma once
// A typed 32-bit value whose owner is told of every change made with
// notification.
#include <cstdint>

class PropertyItem;

class PropertyItemHost {
public:
    virtual ~PropertyItemHost() = default;
    virtual void onPropertyChanged(PropertyItem* item) = 0;
};

class PropertyItem {
public:
    explicit PropertyItem(PropertyItemHost* host, uint32_t value = 0) : mHost(host), mValue(value) {}

    uint32_t get() const { return mValue; }
    operator uint32_t() const { return mValue; }
    // Stores the value; with notify the host hears of it (also when unchanged).
    void set(uint32_t value, bool notify)
    {
        mValue = value;
        if (notify && mHost)
            mHost->onPropertyChanged(this);
    }

private:
    PropertyItemHost* mHost;
    uint32_t mValue;
};
