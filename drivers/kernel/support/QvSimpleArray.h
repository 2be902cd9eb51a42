#pragma once
// Fixed-capacity arrays of reference-counted objects: an object counts the
// arrays that hold it and is destroyed by del/deleteAll only when no other
// array still holds it.
#include "drivers/kernel/support/KernelNamespace.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

class QvSimpleObject {
public:
    QvSimpleObject() = default;
    virtual ~QvSimpleObject() = default;
    QvSimpleObject(const QvSimpleObject&) = delete;
    QvSimpleObject& operator=(const QvSimpleObject&) = delete;

    virtual bool isDeletable() { return mRefCount < 1; }

    int32_t mRefCount = 0; // number of arrays holding the object
};

class QvSimpleArray : public QvSimpleObject {
public:
    static constexpr int kCapacity = 64;

    QvSimpleArray() = default;
    ~QvSimpleArray() override { deleteAll(); }

    // False for null or when full; the same object may be added twice.
    [[nodiscard]] bool add(QvSimpleObject* object);
    QvSimpleObject* atPos(int index) const;
    bool contains(const QvSimpleObject* object) const;
    // Takes out the first entry equal to the object; never destroys.
    QvSimpleObject* remove(QvSimpleObject* object);
    // remove, then destroys the object when no array holds it any more.
    void del(QvSimpleObject* object);
    void removeAll();
    void deleteAll();
    int getCount() const { return mCount; }

    int32_t mCount = 0;
    QvSimpleObject* mObjects[kCapacity] = {};
};

TALVO_KERNEL_END
