#pragma once
// The drivers' reference-counted base object. A new object starts with no
// reference; whoever keeps it takes one (usually a collection), and the last
// release deletes it.
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

class QvObject {
public:
    QvObject() = default;
    // A copy is a new object: it starts without references.
    QvObject(const QvObject&) : mRefCount(0) {}
    QvObject& operator=(const QvObject&) { return *this; }

    // Ordering among objects of one kind: -1, 0 or 1. Base: 0.
    virtual int compare(const QvObject& other) const;
    // A command sent to every member of a collection by forEach. Base: nothing.
    virtual void onCommand(int a, int b);
    virtual ~QvObject();
    // Equality used by collection searches. Base: true.
    virtual bool isEqual(const QvObject& other) const;

    // Returns the new count. The object deletes itself when the count falls
    // to 0 through decReferences.
    int incReferences();
    int decReferences();
    int getReferences() const;

    bool operator==(const QvObject& other) const { return isEqual(other); }

    // Add +1 / -1 with a full barrier; return the new value.
    static int atomicInc(int volatile* value);
    static int atomicDec(int volatile* value);

private:
    int volatile mRefCount = 0;
};

TALVO_DRIVER_END
