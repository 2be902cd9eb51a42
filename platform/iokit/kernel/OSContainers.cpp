/*
 * Implements value and container objects over standard library strings and vectors, with reference
 * counts inherited from OSObject. Factories go through MakeObject and hand the caller one
 * reference, or null when an argument is refused or allocation fails; the booleans are two shared
 * instances instead. Containers retain what they are given, lend out plain pointers from their
 * getters, and drop their references in flushCollection, which free calls before the object is
 * destroyed. Serialising walks a tree through the virtual serialize, each object appending its
 * text to one OSSerialize.
 */
#include "platform/iokit/kernel/OSContainers.h"
#include "platform/system/Log.h"

#include <cstdio>
#include <cstring>

// The second name must be the real C++ base class, because conformsTo climbs the chain of records
// built here. Only the address of the superclass record is taken, so the records can be
// constructed in any order.
OSDefineMetaClassAndStructors(OSString, OSObject)
OSDefineMetaClassAndStructors(OSSymbol, OSString)
OSDefineMetaClassAndStructors(OSNumber, OSObject)
OSDefineMetaClassAndStructors(OSData, OSObject)
OSDefineMetaClassAndAbstractStructors(OSCollection, OSObject)
OSDefineMetaClassAndStructors(OSDictionary, OSCollection)
OSDefineMetaClassAndStructors(OSArray, OSCollection)
OSDefineMetaClassAndStructors(OSCollectionIterator, OSObject)
OSDefineMetaClassAndStructors(OSSerialize, OSObject)

const OSMetaClass OSBoolean::gMetaClass("OSBoolean", &OSObject::gMetaClass, nullptr);
const OSMetaClass* OSBoolean::getMetaClass() const { return &gMetaClass; }
// Written out instead of using the macro because the Permanent base constructor keeps booleans out
// of the live-object count. The null alloc function in the class record also means
// allocClassWithName cannot create one.
OSBoolean::OSBoolean() : OSObject(Permanent{}) {}
OSBoolean::~OSBoolean() = default;

using platform::iokit::detail::MakeObject;

// --- OSString / OSSymbol ----------------------------------------------------

OSString* OSString::withCString(const char* text)
{
    if (!text)
        return nullptr;
    OSString* s = MakeObject<OSString>();
    if (s)
        s->mText = text;
    return s;
}

OSString* OSString::withString(const OSString* other)
{
    // Copies the characters into a new object, so a symbol passed in comes back as a plain,
    // separate OSString.
    return other ? withCString(other->getCStringNoCopy()) : nullptr;
}

bool OSString::isEqualTo(const char* text) const
{
    return text && mText == text;
}

bool OSString::isEqualTo(const OSMetaClassBase* other) const
{
    // The cast accepts subclasses, so a string and a symbol with the same text compare equal from
    // either side.
    const OSString* s = OSDynamicCast(OSString, other);
    return s && s->mText == mText;
}

bool OSString::serialize(OSSerialize* s) const
{
    return s && s->addString(("<string>" + mText + "</string>").c_str());
}

// Makes a new object on each call, so two symbols with the same text have different addresses.
// Compare them with isEqualTo, not by pointer.
const OSSymbol* OSSymbol::withCString(const char* text)
{
    if (!text)
        return nullptr;
    OSSymbol* s = MakeObject<OSSymbol>();
    if (s)
        s->mText = text;
    return s;
}

const OSSymbol* OSSymbol::withString(const OSString* text)
{
    return text ? withCString(text->getCStringNoCopy()) : nullptr;
}

// --- OSNumber ---------------------------------------------------------------

OSNumber* OSNumber::withNumber(unsigned long long value, unsigned int numberOfBits)
{
    // Widths from 1 to 64 are accepted. Refusing the others here keeps the shift in setValue
    // within range.
    if (numberOfBits == 0 || numberOfBits > 64)
        return nullptr;
    OSNumber* n = MakeObject<OSNumber>();
    if (n) {
        // The width must be set before the value, since setValue masks with mBits. With the
        // default of 64 still in place, 0x1ff given as 8 bits would be kept whole instead of
        // becoming 0xff.
        n->mBits = numberOfBits;
        n->setValue(value);
    }
    return n;
}

void OSNumber::setValue(unsigned long long value)
{
    // Keeps the low mBits bits: 300 in an 8-bit number becomes 300 & 255 = 44. A width of 64 is
    // handled apart because shifting a 64-bit value by 64 is undefined.
    mValue = mBits == 64 ? value : value & ((1ull << mBits) - 1);
}

bool OSNumber::isEqualTo(const OSMetaClassBase* other) const
{
    const OSNumber* n = OSDynamicCast(OSNumber, other);
    // The width is not compared, so 5 in 8 bits equals 5 in 32 bits.
    return n && n->mValue == mValue;
}

bool OSNumber::serialize(OSSerialize* s) const
{
    // The longest text, a 64-bit number with sixteen hex digits, takes 47 characters and the
    // terminator, so 64 bytes are enough.
    char text[64];
    std::snprintf(text, sizeof text, "<integer size=\"%u\">0x%llx</integer>", mBits, mValue);
    return s && s->addString(text);
}

// --- OSData -----------------------------------------------------------------

OSData* OSData::withBytes(const void* bytes, unsigned int length)
{
    // A length of 0 gives an empty object, not null. Null bytes with a length give that many zero
    // bytes, as appendBytes does.
    OSData* d = MakeObject<OSData>();
    if (d && !d->appendBytes(bytes, length)) {
        d->release();
        return nullptr;
    }
    return d;
}

OSData* OSData::withCapacity(unsigned int capacity)
{
    OSData* d = MakeObject<OSData>();
    if (d)
        d->mBytes.reserve(capacity);
    return d;
}

bool OSData::appendBytes(const void* bytes, unsigned int length)
{
    if (length == 0)
        return true;
    // Null bytes mean "extend with zeros". Otherwise the source must not lie inside this object's
    // own buffer, because a vector cannot insert a range of itself.
    if (!bytes)
        mBytes.insert(mBytes.end(), length, 0);
    else
        mBytes.insert(mBytes.end(), (const unsigned char*)bytes, (const unsigned char*)bytes + length);
    return true;
}

bool OSData::isEqualTo(const void* bytes, unsigned int length) const
{
    // The sizes are compared first, so memcmp stays within both buffers, and bytes may be null
    // when length is 0.
    return length == mBytes.size() && (length == 0 || std::memcmp(bytes, mBytes.data(), length) == 0);
}

bool OSData::isEqualTo(const OSMetaClassBase* other) const
{
    const OSData* d = OSDynamicCast(OSData, other);
    return d && d->mBytes == mBytes;
}

bool OSData::serialize(OSSerialize* s) const
{
    std::string text = "<data>";
    // Two hex digits and the terminator. The bytes 0a ff come out as <data>0aff</data>.
    char hex[3];
    for (unsigned char b : mBytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    text += "</data>";
    return s && s->addString(text.c_str());
}

// --- OSBoolean --------------------------------------------------------------

OSBoolean* OSBoolean::Make(bool value)
{
    // Built once, on the first call, and never deleted. As every caller gets one of these two
    // addresses, the inherited pointer comparison in isEqualTo is enough for booleans.
    static OSBoolean* const values[2] = {
        [] { auto* b = new OSBoolean; b->mValue = false; return b; }(),
        [] { auto* b = new OSBoolean; b->mValue = true; return b; }(),
    };
    return values[value ? 1 : 0];
}

OSBoolean* OSBoolean::withBoolean(bool value)
{
    return Make(value);
}

bool OSBoolean::serialize(OSSerialize* s) const
{
    return s && s->addString(mValue ? "<true/>" : "<false/>");
}

// --- OSDictionary -----------------------------------------------------------

OSDictionary* OSDictionary::withCapacity(unsigned int capacity)
{
    OSDictionary* d = MakeObject<OSDictionary>();
    if (d)
        d->mEntries.reserve(capacity);
    return d;
}

// Makes a shallow copy: the values are shared and retained once more, while the keys become new
// symbols.
OSDictionary* OSDictionary::withDictionary(const OSDictionary* other, unsigned int capacity)
{
    if (!other)
        return nullptr;
    // Reserves for the larger of the two, so the default capacity of 0 with a source of five
    // entries reserves five.
    OSDictionary* d = withCapacity(capacity > other->getCount() ? capacity : other->getCount());
    if (d)
        platform::log::LogIfFailed(d->merge(other), "merge");
    return d;
}

bool OSDictionary::setObject(const char* key, const OSMetaClassBase* value)
{
    if (!key || !value)
        return false;
    // Entries are stored as OSObject pointers, so a value that is not an OSObject is refused
    // before anything changes.
    const OSObject* object = dynamic_cast<const OSObject*>(value);
    if (!object)
        return false;
    for (auto& e : mEntries) {
        if (e.first->isEqualTo(key)) {
            // Retain comes before release because the new value may be the one already stored; the
            // other order could free it in between. The entry keeps its key and its position.
            object->retain();
            e.second->release();
            e.second = const_cast<OSObject*>(object);
            return true;
        }
    }
    const OSSymbol* sym = OSSymbol::withCString(key);
    if (!sym)
        return false;
    // Reached only once the key symbol exists, so a failed allocation leaves the value's count
    // untouched. The symbol's first reference passes to the entry.
    object->retain();
    mEntries.emplace_back(sym, const_cast<OSObject*>(object));
    return true;
}

bool OSDictionary::setObject(const OSString* key, const OSMetaClassBase* value)
{
    return key && setObject(key->getCStringNoCopy(), value);
}

OSObject* OSDictionary::getObject(const char* key) const
{
    if (!key)
        return nullptr;
    // A linear search by text. The first match is the only one, since setObject replaces the value
    // of an existing key. The value is returned without a retain.
    for (auto& e : mEntries)
        if (e.first->isEqualTo(key))
            return e.second;
    return nullptr;
}

OSObject* OSDictionary::getObject(const OSString* key) const
{
    return key ? getObject(key->getCStringNoCopy()) : nullptr;
}

void OSDictionary::removeObject(const char* key)
{
    if (!key)
        return;
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
        if (it->first->isEqualTo(key)) {
            // The pair is copied out and erased before the releases, so code run by a value's free
            // finds the dictionary already without the entry.
            auto entry = *it;
            mEntries.erase(it);
            entry.first->release();
            entry.second->release();
            return;
        }
    }
}

void OSDictionary::removeObject(const OSString* key)
{
    if (key)
        removeObject(key->getCStringNoCopy());
}

bool OSDictionary::merge(const OSDictionary* other)
{
    if (!other)
        return false;
    // Values from the other dictionary win over existing ones. The first failure stops the loop,
    // and entries set before it stay.
    for (auto& e : other->mEntries)
        if (!setObject(e.first, e.second))
            return false;
    return true;
}

void OSDictionary::flushCollection()
{
    // The entries are moved out first, so a free triggered below sees an empty dictionary. The
    // clear is needed because a moved-from vector has no guaranteed content.
    auto entries = std::move(mEntries);
    mEntries.clear();
    for (auto& e : entries) {
        e.first->release();
        e.second->release();
    }
}

bool OSDictionary::isEqualTo(const OSMetaClassBase* other) const
{
    const OSDictionary* d = OSDynamicCast(OSDictionary, other);
    if (!d || d->getCount() != getCount())
        return false;
    // Order does not matter. Keys are unique and the counts match, so finding every key of this
    // side in the other covers both. Values compare through their own isEqualTo, which for arrays
    // means the same object.
    for (auto& e : mEntries) {
        OSObject* v = d->getObject(e.first);
        if (!v || !e.second->isEqualTo(v))
            return false;
    }
    return true;
}

bool OSDictionary::serialize(OSSerialize* s) const
{
    if (!s)
        return false;
    platform::log::LogIfFailed(s->addString("<dict>"), "addString");
    // A member that fails is reported and the walk goes on, so the result tells only whether the
    // closing tag was added.
    for (auto& e : mEntries) {
        platform::log::LogIfFailed(s->addString(("<key>" + std::string(e.first->getCStringNoCopy()) + "</key>").c_str()), "addString");
        platform::log::LogIfFailed(e.second->serialize(s), "serialize");
    }
    return s->addString("</dict>");
}

void OSDictionary::free()
{
    // Must come before the base call, which ends in deleting this object.
    flushCollection();
    OSCollection::free();
}

const OSSymbol* OSDictionary::keyAt(unsigned int index) const
{
    return index < mEntries.size() ? mEntries[index].first : nullptr;
}

OSObject* OSDictionary::valueAt(unsigned int index) const
{
    return index < mEntries.size() ? mEntries[index].second : nullptr;
}

// --- OSArray ----------------------------------------------------------------

OSArray* OSArray::withCapacity(unsigned int capacity)
{
    OSArray* a = MakeObject<OSArray>();
    if (a)
        a->mItems.reserve(capacity);
    return a;
}

bool OSArray::setObject(const OSMetaClassBase* value)
{
    // A null value gives a null cast, so null is refused here too.
    const OSObject* object = dynamic_cast<const OSObject*>(value);
    if (!object)
        return false;
    object->retain();
    mItems.push_back(const_cast<OSObject*>(object));
    return true;
}

OSObject* OSArray::getObject(unsigned int index) const
{
    return index < mItems.size() ? mItems[index] : nullptr;
}

void OSArray::removeObject(unsigned int index)
{
    if (index >= mItems.size())
        return;
    // Taken out of the array before the release, so a free that looks at the array no longer finds
    // it. Later items move down by one.
    OSObject* o = mItems[index];
    mItems.erase(mItems.begin() + index);
    o->release();
}

unsigned int OSArray::getNextIndexOfObject(const OSMetaClassBase* value, unsigned int index) const
{
    // Compares addresses, not contents. With items A, B, A, a search for A from index 1 gives 2.
    // To go on, pass the last result plus one; the largest unsigned value means none was found.
    for (unsigned int i = index; i < mItems.size(); ++i)
        if (mItems[i] == value)
            return i;
    return unsigned(-1);
}

void OSArray::flushCollection()
{
    auto items = std::move(mItems);
    mItems.clear();
    for (OSObject* o : items)
        o->release();
}

bool OSArray::serialize(OSSerialize* s) const
{
    if (!s)
        return false;
    platform::log::LogIfFailed(s->addString("<array>"), "addString");
    for (OSObject* o : mItems)
        platform::log::LogIfFailed(o->serialize(s), "serialize");
    return s->addString("</array>");
}

void OSArray::free()
{
    flushCollection();
    OSCollection::free();
}

// --- OSCollectionIterator ---------------------------------------------------

OSCollectionIterator* OSCollectionIterator::withCollection(const OSCollection* collection)
{
    if (!collection)
        return nullptr;
    OSCollectionIterator* it = MakeObject<OSCollectionIterator>();
    if (it) {
        // Keeps the collection alive for as long as the iterator, until free gives the reference
        // back.
        collection->retain();
        it->mCollection = collection;
    }
    return it;
}

OSObject* OSCollectionIterator::getNextObject()
{
    // Dictionaries yield their keys, not their values. With two keys the calls return key 0, key 1
    // and then null, since keyAt checks the range. Nothing returned is retained for the caller.
    if (auto* d = OSDynamicCast(OSDictionary, mCollection))
        return const_cast<OSSymbol*>(d->keyAt(mIndex++));
    if (auto* a = OSDynamicCast(OSArray, mCollection))
        return a->getObject(mIndex++);
    return nullptr;
}

void OSCollectionIterator::free()
{
    // Null when the iterator was made without withCollection, for instance by class name.
    if (mCollection)
        mCollection->release();
    mCollection = nullptr;
    OSObject::free();
}

// --- OSSerialize ------------------------------------------------------------

OSSerialize* OSSerialize::withCapacity(unsigned int capacity)
{
    OSSerialize* s = MakeObject<OSSerialize>();
    if (s)
        s->mText.reserve(capacity);
    return s;
}

bool OSSerialize::addString(const char* text)
{
    // Checked because appending a null pointer to a std::string is undefined. The text so far
    // stays as it was.
    if (!text)
        return false;
    mText += text;
    return true;
}
