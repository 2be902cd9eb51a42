#pragma once
// A KObject whose bool, long and string properties persist in the user's
// preferences under one domain (the object's "Type"). The user registers the
// keys with their defaults, then readAll overlays what is stored; writeAll
// stores the keys and runs again when the object is destroyed.
//
// Several objects hold one domain at once (the plug-in instances of one
// host and of several, each with its own object): writeAll stores only the
// keys this object changed since it read or last stored them, and keys the
// preferences do not hold yet. An object that read a key before another
// stored a newer value never writes its stale value back. A user's choice
// the other instances are to see (a "Don't show again") is stored at once
// (storeBoolProperty).
#include "plugin/editor/KObject.h"
#include "platform/corefoundation/CFOwned.h"
#include "platform/corefoundation/CFString.h"

#include <map>
#include <string>

class KPreferenceObject : public KObject {
public:
    explicit KPreferenceObject(const std::string& domain);
    // Writes every key back and synchronises the domain.
    ~KPreferenceObject() override;

    // Rebuilds the domain from the current "Type".
    void prepareReadFromXML(xmlNodePtr element) override;

    // Registering a key takes its default as what the preferences hold
    // until a read or a write says otherwise.
    void addBoolProperty(const std::string& name, bool value) override;
    void addLongProperty(const std::string& name, int64_t value, CTextValueTable* table = nullptr) override;
    void addStringProperty(const std::string& name, const std::string& value) override;

    // Reads one stored key into the property of the stored value's kind (a
    // boolean, a whole number, a text); false when nothing is stored or the
    // stored value is of another kind.
    [[nodiscard]] virtual bool readPreference(const std::string& name);
    [[nodiscard]] virtual bool writeBoolPreference(const std::string& name, bool value);
    [[nodiscard]] virtual bool writeLongPreference(const std::string& name, int64_t value);
    [[nodiscard]] virtual bool writeStringPreference(const std::string& name, const std::string& value);
    // Called first by readAll (false) and writeAll (true).
    virtual void prepareTransfer(bool writing);
    virtual void synchronize();
    virtual void readAll();
    virtual void writeAll();
    // Sets the bool (registering it when missing), stores it and flushes
    // the domain at once; false when it could not be stored.
    [[nodiscard]] bool storeBoolProperty(const std::string& name, bool value);

    const std::string& getDomain() const { return mDomainText; }

private:
    void buildDomain();
    // Flushes the domain; false when that failed (logged).
    [[nodiscard]] bool flush();
    // The key's values now are what the preferences hold.
    void noteStored(const std::string& name);
    // Whether the preferences hold a value for the key.
    bool holds(const std::string& name);

    std::string mDomainText;
    platform::cf::Owned<CFStringRef> mDomain;
    // Per kind, the value of each key as the preferences held it when this
    // object last read, wrote or registered it: a property that differs
    // was changed here.
    std::map<std::string, bool> mStoredBools;
    std::map<std::string, int64_t> mStoredLongs;
    std::map<std::string, std::string> mStoredStrings;
};
