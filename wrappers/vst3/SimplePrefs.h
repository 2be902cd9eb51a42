#pragma once
// Reads values of one Core Foundation preference domain: the application
// value of a key in the user's preferences, copied and released per read.
#include "platform/corefoundation/CFPropertyList.h"
#include "platform/corefoundation/CFString.h"

#include <cstdint>
#include <string>

class SimplePrefs {
public:
    explicit SimplePrefs(const char* appId);
    virtual ~SimplePrefs();
    SimplePrefs(const SimplePrefs&) = delete;
    SimplePrefs& operator=(const SimplePrefs&) = delete;

    // True only for a stored Boolean true.
    virtual bool getBool(const char* key);
    // A stored number of an integer type; 0 otherwise (floating point too).
    virtual int64_t getNumber(const char* key);
    // A stored non-empty string as UTF-8; empty otherwise.
    virtual std::string getString(const char* key);

protected:
    virtual void createAppIdString();
    virtual void onInit() {}
    virtual void onExit() {}

private:
    // The stored value of key (owned by the caller), or null.
    [[nodiscard]] CFPropertyListRef copyValue(const char* key) const;

    std::string mAppId;
    CFStringRef mAppIdString = nullptr;
};
