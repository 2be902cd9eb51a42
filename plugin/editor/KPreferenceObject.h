#pragma once
// A KObject whose bool, long and string properties persist in the user's
// preferences under one domain (the object's "Type"). The user registers the
// keys with their defaults, then readAll overlays what is stored; writeAll
// stores every key and runs again when the object is destroyed.
#include "plugin/editor/KObject.h"
#include "platform/corefoundation/CFOwned.h"
#include "platform/corefoundation/CFString.h"

#include <string>

class KPreferenceObject : public KObject {
public:
    explicit KPreferenceObject(const std::string& domain);
    // Writes every key back and synchronises the domain.
    ~KPreferenceObject() override;

    // Rebuilds the domain from the current "Type".
    void prepareReadFromXML(xmlNodePtr element) override;

    // Reads one stored key into the property of the stored value's kind (a
    // boolean, a whole number, a text); false when nothing is stored or the
    // stored value is of another kind.
    virtual bool readPreference(const std::string& name);
    virtual bool writeBoolPreference(const std::string& name, bool value);
    virtual bool writeLongPreference(const std::string& name, int64_t value);
    virtual bool writeStringPreference(const std::string& name, const std::string& value);
    // Called first by readAll (false) and writeAll (true).
    virtual void prepareTransfer(bool writing);
    virtual void synchronize();
    virtual void readAll();
    virtual void writeAll();

    const std::string& getDomain() const { return mDomainText; }

private:
    void buildDomain();

    std::string mDomainText;
    platform::cf::Owned<CFStringRef> mDomain;
};
