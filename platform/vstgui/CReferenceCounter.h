#pragma once
// Reference counting of the kit's objects: created with one reference;
// forget releases one and deletes the object with the last.

class CReferenceCounter {
public:
    CReferenceCounter() = default;
    virtual ~CReferenceCounter() = default;
    CReferenceCounter(const CReferenceCounter&) = delete;
    CReferenceCounter& operator=(const CReferenceCounter&) = delete;

    virtual void forget()
    {
        if (--mCount == 0)
            delete this;
    }
    virtual void remember() { ++mCount; }
    int getNbReference() const { return mCount; }

private:
    int mCount = 1;
};
