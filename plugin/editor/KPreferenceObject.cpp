/*
 * Moves registered properties between a KObject and CFPreferences. Beside each property it keeps
 * the value the preferences were last known to hold, and writeAll compares the two to decide what
 * to store. Reads set the property and then record it through noteStored; the write methods set
 * the preference, the property and the record together. Values set through CFPreferences are
 * pending until flush synchronises the domain, so a caller of a single write method must see to
 * that itself. Without a domain string, reads and writes fail and return false.
 */
#include "plugin/editor/KPreferenceObject.h"
#include "plugin/util/StepLog.h"

#include "plugin/util/DebugLog.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFPreferences.h"

#include <vector>

namespace {

// Null when the text is not valid UTF-8, which is why callers test the result before using it as a
// key, value or domain. Owned takes over the reference that the Create call returns.
platform::cf::Owned<CFStringRef> MakeString(const std::string& text)
{
    return platform::cf::Owned<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8));
}

// The text of a string in UTF-8, sized for the longest encoding of its
// characters; false when it cannot be converted.
[[nodiscard]] bool CopyUTF8(CFStringRef string, std::string& text)
{
    // The extra byte holds the terminating NUL that CFStringGetCString writes and the assignment
    // below relies on.
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(string, buffer.data(), size, kCFStringEncodingUTF8))
        return false;
    text = buffer.data();
    return true;
}

} // namespace

KPreferenceObject::KPreferenceObject(const std::string& domain) : KObject(domain), mDomainText(domain)
{
    buildDomain();
}

KPreferenceObject::~KPreferenceObject()
{
    // During destruction virtual calls reach this class's versions, so a subclass's
    // prepareTransfer or write overrides do not take part in this last write. A subclass that
    // needs them must call writeAll in its own destructor.
    writeAll();
}

void KPreferenceObject::buildDomain()
{
    // Taken from "Type", not from mDomainText: after "Type" changes, the preferences go to the new
    // domain once this has run, while getDomain still returns the constructor's text.
    mDomain = MakeString(getType());
}

void KPreferenceObject::prepareReadFromXML(xmlNodePtr)
{
    buildDomain();
}

void KPreferenceObject::addBoolProperty(const std::string& name, bool value)
{
    KObject::addBoolProperty(name, value);
    // Recording the default lets writeAll tell an untouched key from a changed one. A default the
    // preferences lack is still written, because writeAll also asks holds.
    mStoredBools[name] = value;
}

void KPreferenceObject::addLongProperty(const std::string& name, int64_t value, CTextValueTable* table)
{
    KObject::addLongProperty(name, value, table);
    mStoredLongs[name] = value;
}

void KPreferenceObject::addStringProperty(const std::string& name, const std::string& value)
{
    KObject::addStringProperty(name, value);
    mStoredStrings[name] = value;
}

void KPreferenceObject::noteStored(const std::string& name)
{
    // The properties are read back rather than passed in, so the record matches what the object
    // really holds. Kinds under which the name is not registered are left alone.
    if (boolProperties().count(name))
        mStoredBools[name] = getBoolProperty(name);
    if (longProperties().count(name))
        mStoredLongs[name] = getLongProperty(name);
    if (stringProperties().count(name))
        mStoredStrings[name] = getStringProperty(name);
}

bool KPreferenceObject::holds(const std::string& name)
{
    platform::cf::Owned<CFStringRef> key = MakeString(name);
    if (!key || !mDomain)
        return false;
    const platform::cf::Owned<CFPropertyListRef> value(CFPreferencesCopyAppValue(key.get(), mDomain.get()));
    return value.get() != nullptr;
}

bool KPreferenceObject::readPreference(const std::string& name)
{
    platform::cf::Owned<CFStringRef> key = MakeString(name);
    if (!key || !mDomain)
        return false;
    // The Copy call returns a reference that the caller must release; Owned does so on every
    // return path.
    platform::cf::Owned<CFPropertyListRef> value(CFPreferencesCopyAppValue(key.get(), mDomain.get()));
    if (!value)
        return false;
    // The stored value's own type selects the setter, not the kind the key was registered as.
    const CFTypeID type = CFGetTypeID(value.get());
    if (type == CFBooleanGetTypeID()) {
        setBoolProperty(name, CFBooleanGetValue(static_cast<CFBooleanRef>(value.get())));
        noteStored(name);
        return true;
    }
    if (type == CFNumberGetTypeID()) {
        auto number = static_cast<CFNumberRef>(value.get());
        long whole = 0;
        if (!CFNumberIsFloatType(number) && CFNumberGetValue(number, kCFNumberLongType, &whole)) {
            setLongProperty(name, whole);
            noteStored(name);
        }
        return true;
    }
    if (type == CFStringGetTypeID()) {
        auto string = static_cast<CFStringRef>(value.get());
        std::string text;
        if (CFStringGetLength(string) == 0 || !CopyUTF8(string, text))
            return true;
        // A long with a value table is stored as the table's text.
        int64_t tabled = 0;
        // A text the table knows becomes its number. Any other text goes to the string property,
        // which takes registered names only, so a long under that name keeps its value.
        CTextValueTable* table = longTable(name);
        if (table && longProperties().count(name) && table->findValue(text, tabled))
            setLongProperty(name, tabled);
        else
            setStringProperty(name, text);
        noteStored(name);
        return true;
    }
    return false;
}

bool KPreferenceObject::writeBoolPreference(const std::string& name, bool value)
{
    platform::cf::Owned<CFStringRef> key = MakeString(name);
    if (!key || !mDomain)
        return false;
    // Three steps belong together: set the preference, bring the property into line, record the
    // value. If the property kept its old value, the next writeAll would see a difference and
    // store the old value again.
    CFPreferencesSetAppValue(key.get(), value ? kCFBooleanTrue : kCFBooleanFalse, mDomain.get());
    // The property follows what was stored: no later writeAll undoes it.
    if (boolProperties().count(name))
        setBoolProperty(name, value);
    mStoredBools[name] = value;
    return true;
}

bool KPreferenceObject::writeLongPreference(const std::string& name, int64_t value)
{
    platform::cf::Owned<CFStringRef> key = MakeString(name);
    long whole = static_cast<long>(value);
    platform::cf::Owned<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, kCFNumberLongType, &whole));
    if (!key || !number || !mDomain)
        return false;
    CFPreferencesSetAppValue(key.get(), number.get(), mDomain.get());
    if (longProperties().count(name))
        setLongProperty(name, value);
    mStoredLongs[name] = value;
    return true;
}

bool KPreferenceObject::writeStringPreference(const std::string& name, const std::string& value)
{
    platform::cf::Owned<CFStringRef> key = MakeString(name);
    platform::cf::Owned<CFStringRef> text = MakeString(value);
    if (!key || !text || !mDomain)
        return false;
    CFPreferencesSetAppValue(key.get(), text.get(), mDomain.get());
    if (stringProperties().count(name))
        setStringProperty(name, value);
    mStoredStrings[name] = value;
    return true;
}

void KPreferenceObject::prepareTransfer(bool) {}

void KPreferenceObject::synchronize() { debugIfFailed(flush(), "flush"); }

bool KPreferenceObject::flush()
{
    if (mDomain && CFPreferencesAppSynchronize(mDomain.get()))
        return true;
    debug("Writing Preferences failed!\n");
    return false;
}

bool KPreferenceObject::storeBoolProperty(const std::string& name, bool value)
{
    // Registering first gives the write a property to update. The write then goes ahead whatever
    // the record says, since writeBoolPreference makes no comparison.
    if (!boolProperties().count(name))
        addBoolProperty(name, value);
    return writeBoolPreference(name, value) && flush();
}

void KPreferenceObject::readAll()
{
    prepareTransfer(false);
    // Setting values while iterating is fine here because the keys are already registered and the
    // maps gain no entries. An override of readPreference must not add or remove properties.
    for (const auto& entry : longProperties())
        debugIfFailed(readPreference(entry.first), "readPreference");
    // "Type" names the domain itself and is not a stored key, so writeAll leaves it out as well.
    for (const auto& entry : stringProperties())
        if (entry.first != "Type")
            debugIfFailed(readPreference(entry.first), "readPreference");
    for (const auto& entry : boolProperties())
        debugIfFailed(readPreference(entry.first), "readPreference");
    synchronize();
}

void KPreferenceObject::writeAll()
{
    // Only what changed here, and keys the preferences lack: a value
    // another object stored since this one read it stays.
    prepareTransfer(true);
    for (const auto& [name, value] : longProperties()) {
        const auto stored = mStoredLongs.find(name);
        // Suppose a key was read as 1 and another object has since stored 2. The property and the
        // record here are both 1, so the key is skipped and the 2 survives. Had this object
        // changed it to 3, 3 would be written.
        if (stored != mStoredLongs.end() && stored->second == value && holds(name))
            continue;
        bool written = false;
        // A long with a table goes out as the table's text, which readPreference turns back into
        // the number through findValue.
        if (CTextValueTable* table = longTable(name))
            written = writeStringPreference(name, table->textOf(value));
        else
            written = writeLongPreference(name, value);
        // The string write records only the text, so the long's record is updated here; otherwise
        // the value would look changed at each later writeAll. After a failed write the record
        // stays as it was.
        if (written)
            mStoredLongs[name] = value;
    }
    for (const auto& [name, value] : stringProperties()) {
        const auto stored = mStoredStrings.find(name);
        if (name == "Type" || (stored != mStoredStrings.end() && stored->second == value && holds(name)))
            continue;
        debugIfFailed(writeStringPreference(name, value), "writeStringPreference");
    }
    for (const auto& [name, value] : boolProperties()) {
        const auto stored = mStoredBools.find(name);
        if (stored != mStoredBools.end() && stored->second == value && holds(name))
            continue;
        debugIfFailed(writeBoolPreference(name, value), "writeBoolPreference");
    }
    // One flush after all three kinds covers the whole pass, including when nothing had to be
    // written.
    synchronize();
}
