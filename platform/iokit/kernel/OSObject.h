#pragma once
// The kernel's object runtime: reference-counted objects with a class record
// (OSMetaClass) that names the class, knows its superclass and can create an
// instance by name, which personality matching needs.
#include "platform/iokit/IOReturn.h"

#include <atomic>

class OSObject;
class OSSerialize;

// Class record of one OSObject class.
class OSMetaClass {
public:
    typedef OSObject* (*AllocFunction)();
    OSMetaClass(const char* className, const OSMetaClass* superClass, AllocFunction alloc);
    OSMetaClass(const OSMetaClass&) = delete;
    OSMetaClass& operator=(const OSMetaClass&) = delete;

    const char* getClassName() const { return mClassName; }
    const OSMetaClass* getSuperClass() const { return mSuperClass; }
    // A new instance (retain count 1, not initialised); null for abstract
    // classes or when kernel allocation fails.
    OSObject* alloc() const;
    // True when this class is `className` or derives from it.
    bool conformsTo(const char* className) const;

    [[nodiscard]] static OSObject* allocClassWithName(const char* className);
    static const OSMetaClass* getMetaClassWithName(const char* className);

private:
    const char* mClassName;
    const OSMetaClass* mSuperClass;
    AllocFunction mAlloc;
};

// Common root so casts work on const and non-const pointers alike.
class OSMetaClassBase {
public:
    virtual ~OSMetaClassBase() = default;
    virtual const OSMetaClass* getMetaClass() const = 0;
    virtual bool isEqualTo(const OSMetaClassBase* other) const { return this == other; }
    [[nodiscard]] virtual bool serialize(OSSerialize* s) const;
    virtual void retain() const = 0;
    virtual void release() const = 0;
    virtual int getRetainCount() const = 0;
};

#define OSDynamicCast(type, inst) \
    (dynamic_cast<type*>(const_cast<OSMetaClassBase*>(static_cast<const OSMetaClassBase*>(inst))))
#define OSTypeAlloc(type) ((type*)((type::gMetaClass).alloc()))
#define OSSafeReleaseNULL(inst) \
    do {                        \
        if (inst)               \
            (inst)->release();  \
        (inst) = nullptr;       \
    } while (0)

// Declares the class record and the default constructor and destructor of an
// OSObject class; the class does its setup in init and its teardown in free.
#define OSDeclareDefaultStructors(className)                \
public:                                                     \
    static const OSMetaClass gMetaClass;                    \
    const OSMetaClass* getMetaClass() const override;       \
    className();                                            \
    ~className() override;                                  \
                                                            \
private:

#define OSDeclareAbstractStructors(className) OSDeclareDefaultStructors(className)

#define OSDefineMetaClassAndStructors(className, superclassName)                          \
    static OSObject* className##_Alloc() { return platform::iokit::detail::NewObject<className>(); } \
    const OSMetaClass className::gMetaClass(#className, &superclassName::gMetaClass,      \
                                            &className##_Alloc);                          \
    const OSMetaClass* className::getMetaClass() const { return &gMetaClass; }            \
    className::className() = default;                                                     \
    className::~className() = default;

#define OSDefineMetaClassAndAbstractStructors(className, superclassName)                  \
    const OSMetaClass className::gMetaClass(#className, &superclassName::gMetaClass,      \
                                            nullptr);                                     \
    const OSMetaClass* className::getMetaClass() const { return &gMetaClass; }            \
    className::className() = default;                                                     \
    className::~className() = default;

class OSObject : public OSMetaClassBase {
public:
    static const OSMetaClass gMetaClass;
    const OSMetaClass* getMetaClass() const override { return &gMetaClass; }

    OSObject();
    ~OSObject() override;
    OSObject(const OSObject&) = delete;
    OSObject& operator=(const OSObject&) = delete;

    [[nodiscard]] virtual bool init() { return true; }
    // Called when the last reference goes; destroys the object.
    virtual void free();

    void retain() const override;
    void release() const override;
    int getRetainCount() const override { return mRetainCount.load(); }
    // Stand-in only: retains unless the last reference is already gone (the
    // object is being freed). For registries that list objects unretained.
    [[nodiscard]] bool tryRetain() const;

    bool metaCast(const char* className) const { return getMetaClass()->conformsTo(className); }

protected:
    // Objects that live for the whole process (the booleans) stay out of the
    // live-object count.
    struct Permanent {};
    explicit OSObject(Permanent);

private:
    mutable std::atomic<int> mRetainCount{1};
    bool mCounted = true;
};

namespace platform::iokit {
// Number of OSObjects alive right now (tests check that nothing leaked).
long LiveObjects();

namespace detail {
// Counts an allocation that failure injection may refuse (see testing/).
bool AllocationAllowed();
template <class T> [[nodiscard]] OSObject* NewObject()
{
    if (!AllocationAllowed())
        return nullptr;
    return new T;
}
// The same, as the object's own type.
template <class T> [[nodiscard]] T* MakeObject() { return static_cast<T*>(NewObject<T>()); }
} // namespace detail
} // namespace platform::iokit
