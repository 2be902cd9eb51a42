#pragma once
// A typed 32-bit value whose owner is told of every change made with
// notification.
#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

class PropertyItem;

class PropertyItemHost {
public:
    virtual ~PropertyItemHost() = default;
    virtual void onPropertyChanged(PropertyItem* item) = 0;
};

// The value kinds of a property item; only the 32-bit unsigned value is in use.
enum EPropType : uint32_t { kPropTypeUInt32 = 0 };

class PropertyItem {
public:
    // The value starts at 0.
    explicit PropertyItem(PropertyItemHost* host, EPropType type = kPropTypeUInt32) : mHost(host), mType(type) {}

    uint32_t get() const { return mValue; }
    operator uint32_t() const { return mValue; }
    // The value; 0 (with a line on standard output) for an item of another type.
    uint32_t getUInt32() const;
    // Stores a new value; with notify the host hears of it before the call
    // returns. An equal value, or an item of another type, changes nothing
    // and answers false.
    bool set(uint32_t value, bool notify);
    EPropType type() const { return mType; }

private:
    PropertyItemHost* mHost;
    EPropType mType;
    uint32_t mValue = 0;
};

TALVO_DRIVER_END
