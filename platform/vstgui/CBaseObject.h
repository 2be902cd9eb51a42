#pragma once
// The kit's base of reference-counted objects that can name their class and
// its bases and make copies of themselves.
#include "platform/vstgui/CReferenceCounter.h"

#include <cstring>

enum CMessageResult { kMessageUnknown = 0, kMessageNotified = 1 };

class CBaseObject : public CReferenceCounter {
public:
    // A message from another object (the timer's "timer fired").
    virtual CMessageResult notify(CBaseObject* sender, const char* message)
    {
        (void)sender, (void)message;
        return kMessageUnknown;
    }
    // True for the name of this class or of one of its bases.
    virtual bool isTypeOf(const char* type) const { return type && std::strcmp(type, "CBaseObject") == 0; }
    // A new object like this one, holding one reference; null when the class
    // makes no copies.
    [[nodiscard]] virtual CBaseObject* newCopy() const { return nullptr; }
};
