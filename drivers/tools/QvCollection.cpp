/*
 * Keeps object pointers in a growing array and holds a reference for each stored pointer.
 * Additions end in insertAt, which shifts the tail and takes the reference; remove and removeAll
 * clear the slot before giving it back, since that may destroy the object. The sorted form finds
 * its insertion point by bisection, which relies on mSorted being true only while the array is in
 * compare order. Once that flag is cleared, it appends and searches linearly until doSort runs.
 */
#include "drivers/tools/QvCollection.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

QvCollection::QvCollection()
    : mCapacity(kInitialCapacity), mObjects(new QvObject*[kInitialCapacity]())
{
}

QvCollection::~QvCollection()
{
    QvCollection::removeAll();
    delete[] mObjects;
}

int QvCollection::count() const { return mCount; }

void QvCollection::reset() {}

bool QvCollection::add(QvObject* o)
{
    if (!o)
        return false;
    if (mCount >= mCapacity) {
        if (mCapacity >= kMaxCapacity)
            return false;
        // Capacity runs 5, 10, 20 and so on to 20480, then 32767, after which a full collection
        // refuses the object.
        expand(mCapacity * 2 < kMaxCapacity ? mCapacity * 2 : kMaxCapacity);
    }
    insertAt(mCount, o);
    return true;
}

void QvCollection::insertAt(int index, QvObject* o)
{
    if (mCount >= mCapacity) {
        if (mCapacity > INT_MAX / 2)
            return;
        expand(mCapacity * 2);
    }
    std::memmove(mObjects + index + 1, mObjects + index, sizeof(QvObject*) * size_t(mCount - index));
    mObjects[index] = o;
    ++mCount;
    o->incReferences();
}

// Growth is guaranteed: a request not above the present capacity becomes capacity plus 5. Members
// keep their order and the new slots are null.
void QvCollection::expand(int n)
{
    if (n <= mCapacity || n == 0)
        n = mCapacity + 5;
    auto** fresh = new QvObject*[size_t(n)]();
    if (mCount > 0)
        std::memcpy(fresh, mObjects, sizeof(QvObject*) * size_t(mCount));
    delete[] mObjects;
    mObjects = fresh;
    mCapacity = n;
}

// Matches by pointer, not by isEqual, and removes only the first occurrence if the object was
// added twice.
void QvCollection::remove(QvObject* o)
{
    int i = findSameIndex(o);
    if (i < 0)
        return;
    std::memmove(mObjects + i, mObjects + i + 1, sizeof(QvObject*) * size_t(mCount - i - 1));
    mObjects[--mCount] = nullptr;
    o->decReferences();
}

void QvCollection::removeAll()
{
    // Detach the members first so a member's destructor sees a consistent
    // collection.
    int n = mCount;
    mCount = 0;
    for (int i = 0; i < n; ++i) {
        QvObject* o = mObjects[i];
        mObjects[i] = nullptr;
        if (o)
            o->decReferences();
    }
    std::memset(mObjects, 0, sizeof(QvObject*) * size_t(mCapacity));
}

int QvCollection::findIndex(QvObject* o)
{
    if (!o)
        return -1;
    for (int i = 0; i < mCount; ++i)
        if (mObjects[i] && mObjects[i]->isEqual(*o))
            return i;
    return -1;
}

// findIndex is virtual, so a sorted collection searches by bisection here. A miss passes -1 to
// atPos, which returns null.
QvObject* QvCollection::find(QvObject* o) { return atPos(findIndex(o)); }

bool QvCollection::findSame(QvObject* o) { return findSameIndex(o) >= 0; }

int QvCollection::findSameIndex(QvObject* o)
{
    if (!o)
        return -1;
    for (int i = 0; i < mCount; ++i)
        if (mObjects[i] == o)
            return i;
    return -1;
}

QvObject* QvCollection::atPos(int i) const
{
    if (i < 0 || i >= mCount)
        return nullptr;
    return mObjects[i];
}

void QvCollection::forEach(int a, int b)
{
    for (int i = 0; i < mCount; ++i)
        if (mObjects[i])
            mObjects[i]->onCommand(a, b);
}

int sortedCollectionCompare(const void* a, const void* b)
{
    const QvObject* oa = *static_cast<QvObject* const*>(a);
    const QvObject* ob = *static_cast<QvObject* const*>(b);
    int r = oa->compare(*ob);
    // Only -1 and 1 count as an order, the same reading as in bisect; anything else is a tie.
    return r == -1 ? -1 : (r == 1 ? 1 : 0);
}

bool QvSortedCollection::add(QvObject* o)
{
    if (!o)
        return false;
    if (!mSorted)
        return QvCollection::add(o);
    if (mCount >= mCapacity) {
        // Checked here so that the failure can be reported; insertAt would return without storing
        // the object.
        if (mCapacity > INT_MAX / 2)
            return false;
        expand(mCapacity * 2);
    }
    bool equal = false;
    int at = bisect(o, equal);
    if (at < 0)
        return false;
    // On a tie the new object goes in front of the equal member that bisect happened to hit.
    insertAt(at, o);
    return true;
}

int QvSortedCollection::findIndex(QvObject* o)
{
    if (!o)
        return -1;
    if (!mSorted)
        return QvCollection::findIndex(o);
    bool equal = false;
    int at = bisect(o, equal);
    if (at < 0 || !equal)
        return -1;
    // Bisection may land anywhere in a run of equals, so step back to its first member: in 1 3 3 3
    // 5 a search for 3 hits index 2 and returns 1.
    while (at > 0 && mObjects[at - 1] && mObjects[at - 1]->compare(*o) == 0)
        --at;
    return at;
}

int QvSortedCollection::bisect(QvObject* o, bool& equal) const
{
    equal = false;
    int lo = 0;
    int hi = mCount - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (!mObjects[mid])
            return -1;
        // -1 means the member sorts before o. With 10 20 30 and o at 25, index 1 moves lo to 2,
        // index 2 moves hi to 1, and 2 is returned as the insertion point.
        int r = mObjects[mid]->compare(*o);
        if (r == -1) {
            lo = mid + 1;
        } else if (r == 1) {
            hi = mid - 1;
        } else {
            equal = true;
            return mid;
        }
    }
    return lo;
}

bool QvSortedCollection::addUnsorted(QvObject* o)
{
    if (!o)
        return false;
    mSorted = false;
    return QvCollection::add(o);
}

void QvSortedCollection::doSort()
{
    // qsort is not stable, so members that tie may change places.
    if (mCount > 1)
        std::qsort(mObjects, size_t(mCount), sizeof(QvObject*), sortedCollectionCompare);
    mSorted = true;
}

void QvSortedCollection::setSorted(bool sorted)
{
    // Setting true on a collection already marked sorted does not sort again; forceResort does.
    if (sorted == mSorted)
        return;
    mSorted = sorted;
    if (sorted)
        doSort();
}

TALVO_DRIVER_END
