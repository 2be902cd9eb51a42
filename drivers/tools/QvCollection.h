#pragma once
// Arrays of object pointers that hold one reference on each member. The
// sorted form keeps its members in ascending order of their compare.
#include "drivers/tools/QvObject.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

class QvCollection : public QvObject {
public:
    QvCollection();
    ~QvCollection() override;
    QvCollection(const QvCollection&) = delete;
    QvCollection& operator=(const QvCollection&) = delete;

    virtual int count() const;
    virtual void reset();
    [[nodiscard]] virtual bool add(QvObject* o);
    virtual void remove(QvObject* o);
    virtual void removeAll();
    virtual int findIndex(QvObject* o);
    virtual QvObject* find(QvObject* o);
    virtual bool findSame(QvObject* o);
    virtual int findSameIndex(QvObject* o);

    void expand(int n);
    QvObject* atPos(int i) const;
    void forEach(int a, int b);
    int capacity() const { return mCapacity; }

    static constexpr int kInitialCapacity = 5;
    static constexpr int kMaxCapacity = 32767;

protected:
    // Stores o at index (growing when full) and takes a reference.
    void insertAt(int index, QvObject* o);

    int mCapacity = 0;
    int mCount = 0;
    QvObject** mObjects = nullptr;
};

class QvSortedCollection : public QvCollection {
public:
    QvSortedCollection() = default;

    [[nodiscard]] bool add(QvObject* o) override;
    int findIndex(QvObject* o) override;
    [[nodiscard]] virtual bool addUnsorted(QvObject* o);
    virtual void doSort();

    void setSorted(bool sorted);
    bool isSorted() const { return mSorted; }
    void forceResort() { doSort(); }

private:
    // Bisection by the members' compare with o: the index of a member that
    // compares neither -1 nor 1 (equal set), else where o belongs; -1 when a
    // null member is met.
    int bisect(QvObject* o, bool& equal) const;

    bool mSorted = true;
};

// qsort comparison of two members (pointers to QvObject pointers).
int sortedCollectionCompare(const void* a, const void* b);

TALVO_DRIVER_END
