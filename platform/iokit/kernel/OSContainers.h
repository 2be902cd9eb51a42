/*
 * Gives drivers a family of reference-counted values that can be nested, compared and printed
 * through their common base. Objects from the factories start with one reference that the caller
 * must release, while getters lend pointers that last only as long as their owner keeps them.
 * Containers take their own reference to what is stored, so a caller may release its reference
 * after a successful setObject. No class here locks, so callers sharing a changing object between
 * threads must do so themselves.
 */
#pragma once
// The kernel's value and container objects: strings, symbols, numbers, data,
// booleans, dictionaries and arrays, and a text serialiser for diagnostics.
#include "platform/iokit/kernel/OSObject.h"

#include <string>
#include <utility>
#include <vector>

class OSString : public OSObject {
    OSDeclareDefaultStructors(OSString)
public:
    [[nodiscard]] static OSString* withCString(const char* text);
    [[nodiscard]] static OSString* withString(const OSString* other);
    // Points into this object, so it is valid only while the string lives.
    const char* getCStringNoCopy() const { return mText.c_str(); }
    unsigned int getLength() const { return unsigned(mText.size()); }
    bool isEqualTo(const char* text) const;
    bool isEqualTo(const OSMetaClassBase* other) const override;
    [[nodiscard]] bool serialize(OSSerialize* s) const override;

protected:
    // Protected so that OSSymbol's factory can fill it in.
    std::string mText;
};

// Adds no state to OSString, and its factories return const pointers. Equality and serialising are
// inherited, so it prints as a string.
class OSSymbol : public OSString {
    OSDeclareDefaultStructors(OSSymbol)
public:
    [[nodiscard]] static const OSSymbol* withCString(const char* text);
    // Copies the text despite the name, so the caller's buffer need not outlive the symbol.
    [[nodiscard]] static const OSSymbol* withCStringNoCopy(const char* text) { return withCString(text); }
    [[nodiscard]] static const OSSymbol* withString(const OSString* text);
};

class OSNumber : public OSObject {
    OSDeclareDefaultStructors(OSNumber)
public:
    [[nodiscard]] static OSNumber* withNumber(unsigned long long value, unsigned int numberOfBits);
    // The narrower getters cut off high bits: 0x1234 read here gives 0x34.
    unsigned char unsigned8BitValue() const { return (unsigned char)mValue; }
    unsigned short unsigned16BitValue() const { return (unsigned short)mValue; }
    unsigned int unsigned32BitValue() const { return (unsigned int)mValue; }
    unsigned long long unsigned64BitValue() const { return mValue; }
    unsigned int numberOfBits() const { return mBits; }
    // Rounds up to whole bytes, so 12 bits give (12 + 7) / 8 = 2.
    unsigned int numberOfBytes() const { return (mBits + 7) / 8; }
    void setValue(unsigned long long value);
    bool isEqualTo(const OSMetaClassBase* other) const override;
    [[nodiscard]] bool serialize(OSSerialize* s) const override;

private:
    // Holds no bits above mBits, because setValue masks each new value.
    unsigned long long mValue = 0;
    unsigned int mBits = 64;
};

class OSData : public OSObject {
    OSDeclareDefaultStructors(OSData)
public:
    [[nodiscard]] static OSData* withBytes(const void* bytes, unsigned int length);
    [[nodiscard]] static OSData* withCapacity(unsigned int capacity);
    // Null when empty. Otherwise the pointer lasts until the next append, which may move the
    // buffer.
    const void* getBytesNoCopy() const { return mBytes.empty() ? nullptr : mBytes.data(); }
    unsigned int getLength() const { return unsigned(mBytes.size()); }
    [[nodiscard]] bool appendBytes(const void* bytes, unsigned int length);
    bool isEqualTo(const void* bytes, unsigned int length) const;
    bool isEqualTo(const OSMetaClassBase* other) const override;
    [[nodiscard]] bool serialize(OSSerialize* s) const override;

private:
    std::vector<unsigned char> mBytes;
};

class OSBoolean : public OSObject {
    OSDeclareDefaultStructors(OSBoolean)
public:
    [[nodiscard]] static OSBoolean* withBoolean(bool value);
    bool isTrue() const { return mValue; }
    bool isFalse() const { return !mValue; }
    bool getValue() const { return mValue; }
    // The two shared booleans are never freed, so counting is switched off and unbalanced calls
    // have no effect.
    void retain() const override {}
    void release() const override {}
    [[nodiscard]] bool serialize(OSSerialize* s) const override;

    // Returns the shared object for the value; withBoolean and the two macros below go through it.
    static OSBoolean* Make(bool value);

private:
    bool mValue = false;
};
#define kOSBooleanTrue (OSBoolean::Make(true))
#define kOSBooleanFalse (OSBoolean::Make(false))

class OSCollection : public OSObject {
    OSDeclareAbstractStructors(OSCollection)
public:
    // Lets callers ask for the size without knowing which container they hold.
    virtual unsigned int getCount() const = 0;
};

// Keys are kept as symbols in insertion order; the dictionary retains its
// keys and values.
class OSDictionary : public OSCollection {
    OSDeclareDefaultStructors(OSDictionary)
public:
    [[nodiscard]] static OSDictionary* withCapacity(unsigned int capacity);
    [[nodiscard]] static OSDictionary* withDictionary(const OSDictionary* other, unsigned int capacity = 0);

    unsigned int getCount() const override { return unsigned(mEntries.size()); }
    [[nodiscard]] bool setObject(const char* key, const OSMetaClassBase* value);
    // Uses only the text of the key and does not retain the key object passed in.
    [[nodiscard]] bool setObject(const OSString* key, const OSMetaClassBase* value);
    OSObject* getObject(const char* key) const;
    OSObject* getObject(const OSString* key) const;
    void removeObject(const char* key);
    void removeObject(const OSString* key);
    [[nodiscard]] bool merge(const OSDictionary* other);
    void flushCollection();
    bool isEqualTo(const OSMetaClassBase* other) const override;
    [[nodiscard]] bool serialize(OSSerialize* s) const override;
    void free() override;

    // Entry by position (insertion order), for iteration.
    const OSSymbol* keyAt(unsigned int index) const;
    // Null past the end. Removing an entry shifts the later ones down, so positions hold only
    // while the dictionary is unchanged.
    OSObject* valueAt(unsigned int index) const;

private:
    // Each pair owns one reference to its key and one to its value, and neither is null.
    std::vector<std::pair<const OSSymbol*, OSObject*>> mEntries;
};

// Retains its items and may hold the same object several times, with one reference for each place.
class OSArray : public OSCollection {
    OSDeclareDefaultStructors(OSArray)
public:
    [[nodiscard]] static OSArray* withCapacity(unsigned int capacity);
    unsigned int getCount() const override { return unsigned(mItems.size()); }
    [[nodiscard]] bool setObject(const OSMetaClassBase* value);
    OSObject* getObject(unsigned int index) const;
    void removeObject(unsigned int index);
    unsigned int getNextIndexOfObject(const OSMetaClassBase* value, unsigned int index) const;
    void flushCollection();
    [[nodiscard]] bool serialize(OSSerialize* s) const override;
    void free() override;

private:
    std::vector<OSObject*> mItems;
};

// Walks a dictionary's keys or an array's items in order.
class OSCollectionIterator : public OSObject {
    OSDeclareDefaultStructors(OSCollectionIterator)
public:
    [[nodiscard]] static OSCollectionIterator* withCollection(const OSCollection* collection);
    // Null marks the end. Changing the collection during a walk can skip or repeat items, as only
    // a position is kept.
    OSObject* getNextObject();
    void reset() { mIndex = 0; }
    void free() override;

private:
    // Retained by withCollection and released in free.
    const OSCollection* mCollection = nullptr;
    unsigned int mIndex = 0;
};

// Text form of an object tree, for log dumps.
class OSSerialize : public OSObject {
    OSDeclareDefaultStructors(OSSerialize)
public:
    [[nodiscard]] static OSSerialize* withCapacity(unsigned int capacity);
    [[nodiscard]] bool addString(const char* text);
    const char* text() const { return mText.c_str(); }
    unsigned int getLength() const { return unsigned(mText.size()); }

private:
    std::string mText;
};
