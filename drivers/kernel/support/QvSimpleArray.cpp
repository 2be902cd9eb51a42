/*
 * Stores raw pointers in a fixed table whose first mCount slots are in use without gaps. Adding
 * raises the object's count, taking out lowers it, and only del and deleteAll go on to destroy.
 */
#include "drivers/kernel/support/QvSimpleArray.h"

TALVO_KERNEL_BEGIN

bool QvSimpleArray::add(QvSimpleObject* object)
{
    if (!object || mCount >= kCapacity)
        return false;
    mObjects[mCount++] = object;
    ++object->mRefCount;
    return true;
}

QvSimpleObject* QvSimpleArray::atPos(int index) const
{
    return index < 0 || index >= mCount ? nullptr : mObjects[index];
}

bool QvSimpleArray::contains(const QvSimpleObject* object) const
{
    for (int i = 0; i < mCount; ++i)
        if (mObjects[i] == object)
            return true;
    return false;
}

QvSimpleObject* QvSimpleArray::remove(QvSimpleObject* object)
{
    if (!object)
        return nullptr;
    for (int i = 0; i < mCount; ++i) {
        if (mObjects[i] != object)
            continue;
        --object->mRefCount;
        // Closes the gap and keeps the order: taking A out of A, B, C leaves B, C, null.
        for (int j = i; j + 1 < mCount; ++j)
            mObjects[j] = mObjects[j + 1];
        mObjects[--mCount] = nullptr;
        return object;
    }
    return nullptr;
}

void QvSimpleArray::del(QvSimpleObject* object)
{
    // remove returns null for an object this array does not hold, so such an object is not
    // destroyed here.
    if (remove(object) && object->isDeletable())
        delete object;
}

void QvSimpleArray::removeAll()
{
    // Gives up the references without destroying, even when a count reaches 0.
    for (int i = 0; i < mCount; ++i) {
        --mObjects[i]->mRefCount;
        mObjects[i] = nullptr;
    }
    mCount = 0;
}

void QvSimpleArray::deleteAll()
{
    // An object added twice is destroyed once, when its last entry goes.
    for (int i = 0; i < mCount; ++i) {
        QvSimpleObject* o = mObjects[i];
        mObjects[i] = nullptr;
        --o->mRefCount;
        if (o->isDeletable())
            delete o;
    }
    for (auto& slot : mObjects)
        slot = nullptr;
    mCount = 0;
}

TALVO_KERNEL_END
