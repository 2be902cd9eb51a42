#pragma once
// A bundle: the application's own (over the Core Foundation main bundle) or
// one at a path (a plug-in's), with its resources: images by name and
// localized strings from its strings table.
#include "platform/cocoa/NSObject.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class NSBundle : public NSObject {
public:
    static NSBundle* mainBundle();
    // The bundle at a macOS path; null when there is no folder there.
    static std::unique_ptr<NSBundle> bundleWithPath(const std::string& macPath);

    // The bundle's folder as a macOS path.
    std::string bundlePath() const;
    // "<bundle>/Contents/Resources".
    std::string resourcePath() const;
    // The image resource of that name (".png", ".tiff", ".icns" tried in
    // order); empty when there is none.
    std::string pathForImageResource(const std::string& name) const;
    // The text of `key` in the strings table ("Localizable" when `table` is
    // empty) of "Resources/English.lproj"; `value` (or, when that is empty,
    // the key) when the table has no such key. Lines of the form
    // "key" = "value"; with the escapes \" \\ \n.
    std::string localizedStringForKey(const std::string& key, const std::string& value,
                                      const std::string& table) const;

private:
    explicit NSBundle(std::string path) : mPath(std::move(path)) {}
    NSBundle() = default;
    const std::map<std::string, std::string>& Table(const std::string& name) const;

    std::string mPath; // empty: the main bundle
    mutable std::mutex mTablesLock;
    mutable std::map<std::string, std::map<std::string, std::string>> mTables;
};
