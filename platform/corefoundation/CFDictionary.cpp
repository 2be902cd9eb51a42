/*
 * Stores key and value pairs in a vector and retains, releases, compares and describes them
 * through the callbacks given at creation. Make builds an empty dictionary; creation and the
 * setters then call Find before Add or Replace, which is what keeps keys unique. Lookups hand out
 * the stored pointers without retaining them, so a caller that needs a member for longer than the
 * dictionary holds it must retain it. The changing functions go through AsMutable and do nothing
 * when it gives null.
 */
#include "platform/corefoundation/CFDictionary.h"
#include "platform/system/Log.h"
#include "platform/corefoundation/CFCollection.h"
#include "platform/corefoundation/CFObject.h"

#include <vector>

using platform::cf::MemberCallbacks;
using platform::cf::Object;

namespace {
CFTypeID DictionaryType()
{
    static const CFTypeID type = platform::cf::RegisterType("CFDictionary");
    return type;
}

struct Pair {
    const void* key;
    const void* value;
    // Taken once when the pair is added. A key whose contents change afterwards keeps the old hash
    // and may no longer be found.
    CFHashCode hash;
};
} // namespace

// Pairs in insertion order; lookups compare the hash first. Dictionaries of
// this system hold a handful of keys, so a scan beats a table.
struct __CFDictionary final : Object {
    explicit __CFDictionary(bool isMutable) : Object(DictionaryType()), mutableDictionary(isMutable) {}
    ~__CFDictionary() override
    {
        for (const auto& p : pairs) {
            keys.Release(p.key);
            values.Release(p.value);
        }
    }
    bool mutableDictionary;
    // These flags record whether a table was given at all, so that Copy can pass null on where the
    // source had none.
    bool hasKeyCallbacks = false;
    bool hasValueCallbacks = false;
    // The caller's table is copied whole, so it need not outlive the creating call and a copy can
    // be made from the same one.
    CFDictionaryKeyCallBacks keyOriginal{};
    CFDictionaryValueCallBacks valueOriginal{};
    MemberCallbacks keys;
    MemberCallbacks values;
    std::vector<Pair> pairs;

    // The result points into the vector, so it is good only until a pair is added or removed.
    // Without key callbacks, keys match by address alone.
    Pair* Find(const void* key)
    {
        CFHashCode h = keys.Hash(key);
        for (auto& p : pairs)
            if (p.hash == h && keys.Equal(p.key, key))
                return &p;
        return nullptr;
    }
    // Does not look for an existing key: callers must know that it is absent, or the dictionary
    // would hold it twice.
    void Add(const void* key, const void* value)
    {
        pairs.push_back(Pair{keys.Retain(key), values.Retain(value), keys.Hash(key)});
    }
    void Replace(Pair& p, const void* value)
    {
        const void* old = p.value;
        // The new value is retained before the old one is released. If both are the same object
        // and this holds its last reference, the other order would destroy it. The stored key
        // stays as it was.
        p.value = values.Retain(value);
        values.Release(old);
    }

    bool Equal(const Object& other) const override
    {
        // The cast is there because Find is not const; nothing is changed.
        auto& o = const_cast<__CFDictionary&>(static_cast<const __CFDictionary&>(other));
        if (pairs.size() != o.pairs.size())
            return false;
        // With equal counts and unique keys, finding each of these keys in the other dictionary is
        // enough, and insertion order does not matter: {a=1, b=2} equals {b=2, a=1}.
        for (const auto& p : pairs) {
            Pair* q = o.Find(p.key);
            if (!q || !values.Equal(p.value, q->value))
                return false;
        }
        return true;
    }
    // The count alone keeps the hash independent of order and equal for equal dictionaries, at the
    // price that all dictionaries of the same size collide.
    CFHashCode Hash() const override { return pairs.size(); }
    std::string Describe() const override
    {
        std::string text = "{";
        for (size_t i = 0; i < pairs.size(); ++i)
            text += (i ? ", " : "") + keys.Describe(pairs[i].key) + " = " + values.Describe(pairs[i].value);
        return text + "}";
    }
};

namespace {
__CFDictionary* AsDictionary(CFDictionaryRef d) { return platform::cf::Cast<__CFDictionary>(d, DictionaryType()); }
__CFDictionary* AsMutable(CFMutableDictionaryRef d)
{
    auto* dict = AsDictionary(d);
    return dict && dict->mutableDictionary ? dict : nullptr;
}

// A null table leaves the members as plain pointers: not retained, not released, and compared by
// address.
__CFDictionary* Make(const CFDictionaryKeyCallBacks* kc, const CFDictionaryValueCallBacks* vc, bool isMutable)
{
    auto* d = new __CFDictionary(isMutable);
    if (kc) {
        d->keyOriginal = *kc;
        d->hasKeyCallbacks = true;
        d->keys = MemberCallbacks{kc->retain, kc->release, kc->copyDescription, kc->equal, kc->hash};
    }
    if (vc) {
        d->valueOriginal = *vc;
        d->hasValueCallbacks = true;
        // Values are never searched by hash, so their table has none.
        d->values = MemberCallbacks{vc->retain, vc->release, vc->copyDescription, vc->equal, nullptr};
    }
    return d;
}

[[nodiscard]] __CFDictionary* Copy(const __CFDictionary& from, bool isMutable)
{
    auto* d = Make(from.hasKeyCallbacks ? &from.keyOriginal : nullptr,
                   from.hasValueCallbacks ? &from.valueOriginal : nullptr, isMutable);
    // The source's keys are already unique, so Add needs no Find here. Each member goes through
    // the retain callback again, which gives the copy its own references.
    for (const auto& p : from.pairs)
        d->Add(p.key, p.value);
    return d;
}
} // namespace

extern "C" {

CFTypeID CFDictionaryGetTypeID(void) { return DictionaryType(); }

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks)
{
    if (count < 0 || (count && (!keys || !values)))
        return nullptr;
    auto* d = Make(keyCallBacks, valueCallBacks, false);
    for (CFIndex i = 0; i < count; ++i) {
        // For a repeated key the last value wins, in the first one's position: keys a, b, a with
        // values 1, 2, 3 give a=3, b=2.
        if (Pair* p = d->Find(keys[i]))
            d->Replace(*p, values[i]);
        else
            d->Add(keys[i], values[i]);
    }
    return d;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef dictionary)
{
    auto* d = AsDictionary(dictionary);
    return d ? Copy(*d, false) : nullptr;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks)
{
    return Make(keyCallBacks, valueCallBacks, true);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex, CFDictionaryRef dictionary)
{
    auto* d = AsDictionary(dictionary);
    return d ? Copy(*d, true) : nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary)
{
    auto* d = AsDictionary(dictionary);
    return d ? CFIndex(d->pairs.size()) : 0;
}

// The answer tells a stored null value from a missing key. On a miss the caller's variable is left
// untouched.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary, const void* key, const void** value)
{
    auto* d = AsDictionary(dictionary);
    Pair* p = d ? d->Find(key) : nullptr;
    if (!p)
        return false;
    if (value)
        *value = p->value;
    return true;
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key)
{
    // Stays null when the key is missing, so here a missing key and a stored null look the same.
    const void* value = nullptr;
    platform::log::LogIfFailed(CFDictionaryGetValueIfPresent(dictionary, key, &value), "CFDictionaryGetValueIfPresent");
    return value;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key)
{
    return CFDictionaryGetValueIfPresent(dictionary, key, nullptr);
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys, const void** values)
{
    auto* d = AsDictionary(dictionary);
    if (!d)
        return;
    // Either array may be null to skip it. One that is given needs room for CFDictionaryGetCount
    // entries, and the same index in both belongs to the same pair.
    for (size_t i = 0; i < d->pairs.size(); ++i) {
        if (keys)
            keys[i] = d->pairs[i].key;
        if (values)
            values[i] = d->pairs[i].value;
    }
}

void CFDictionaryApplyFunction(CFDictionaryRef dictionary, CFDictionaryApplierFunction applier, void* context)
{
    auto* d = AsDictionary(dictionary);
    if (!d || !applier)
        return;
    auto pairs = d->pairs; // the applier may not change the dictionary, but be safe
    for (const auto& p : pairs)
        applier(p.key, p.value, context);
}

void CFDictionaryAddValue(CFMutableDictionaryRef dictionary, const void* key, const void* value)
{
    auto* d = AsMutable(dictionary);
    // An existing key keeps its value, and the new one is not retained.
    if (d && !d->Find(key))
        d->Add(key, value);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef dictionary, const void* key, const void* value)
{
    auto* d = AsMutable(dictionary);
    // An absent key is not added; CFDictionarySetValue covers both cases.
    if (Pair* p = d ? d->Find(key) : nullptr)
        d->Replace(*p, value);
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value)
{
    auto* d = AsMutable(dictionary);
    if (!d)
        return;
    if (Pair* p = d->Find(key))
        d->Replace(*p, value);
    else
        d->Add(key, value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dictionary, const void* key)
{
    auto* d = AsMutable(dictionary);
    if (!d)
        return;
    for (auto it = d->pairs.begin(); it != d->pairs.end(); ++it) {
        if (it->hash == d->keys.Hash(key) && d->keys.Equal(it->key, key)) {
            // The pair is copied out and erased before its members are released, so a release
            // callback that reaches this dictionary no longer finds it. Erasing invalidates the
            // iterator, and keys are unique, so the search ends here.
            Pair p = *it;
            d->pairs.erase(it);
            d->keys.Release(p.key);
            d->values.Release(p.value);
            return;
        }
    }
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dictionary)
{
    auto* d = AsMutable(dictionary);
    if (!d)
        return;
    // The pairs are moved out first, so the dictionary is already empty when the release callbacks
    // run.
    auto old = std::move(d->pairs);
    // A moved-from vector has no guaranteed contents, so it is cleared explicitly.
    d->pairs.clear();
    for (const auto& p : old) {
        d->keys.Release(p.key);
        d->values.Release(p.value);
    }
}

} // extern "C"
