/*
 * Finds a bundle's folder, its image files and its localized strings. Paths are built as Mac paths
 * and go through the platform's file layer to reach the host's files. String tables are parsed
 * from the English .strings files on first use and then kept in the bundle, under a lock, so later
 * lookups do not read the file again.
 */
#include "platform/cocoa/NSBundle.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/FileRoot.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace {

bool IsFile(const std::string& macPath)
{
    struct stat st;
    return platform::fs::stat(macPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A quoted text from `at` (on the opening quote); false when it is not one.
[[nodiscard]] bool ReadQuoted(const std::string& line, size_t& at, std::string& out)
{
    if (at >= line.size() || line[at] != '"')
        return false;
    out.clear();
    for (++at; at < line.size(); ++at) {
        char c = line[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c == '\\' && at + 1 < line.size()) {
            c = line[++at];
            // Only n is special after a backslash; another character stands for itself, so \"
            // gives a quote and \t gives the letter t.
            out += c == 'n' ? '\n' : c;
        } else {
            out += c;
        }
    }
    // No closing quote on this line. The output may hold part of the text by now, so callers must
    // go by the result.
    return false;
}

void SkipSpaces(const std::string& line, size_t& at)
{
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
}

} // namespace

NSBundle* NSBundle::mainBundle()
{
    static NSBundle* bundle = new NSBundle;
    return bundle;
}

std::unique_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& macPath)
{
    struct stat st;
    if (platform::fs::stat(macPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    return std::unique_ptr<NSBundle>(new NSBundle(macPath));
}

std::string NSBundle::bundlePath() const
{
    // A bundle without a path of its own asks Core Foundation for the main bundle's.
    if (!mPath.empty())
        return mPath;
    CFURLRef url = CFBundleCopyBundleURL(CFBundleGetMainBundle());
    if (!url)
        return {};
    std::string path;
    if (CFStringRef text = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)) {
        // The maximum size does not count the terminating null, hence the extra byte.
        CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
        std::vector<char> buffer(size_t(size), '\0');
        if (CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8))
            path = buffer.data();
        CFRelease(text);
    }
    CFRelease(url);
    return path;
}

std::string NSBundle::resourcePath() const { return bundlePath() + "/Contents/Resources"; }

std::string NSBundle::pathForImageResource(const std::string& name) const
{
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    // The order decides when several exist: a .png hides a .tiff of the same name.
    for (const char* extension : {".png", ".tiff", ".icns"}) {
        const std::string path = resourcePath() + "/" + name + extension;
        if (IsFile(path))
            return path;
    }
    return {};
}

// The caller must hold mTablesLock, as this may add to mTables.
const std::map<std::string, std::string>& NSBundle::Table(const std::string& name) const
{
    auto found = mTables.find(name);
    if (found != mTables.end())
        return found->second;
    // Entered before the file is read, so a missing file leaves an empty table and is not looked
    // for again.
    std::map<std::string, std::string>& table = mTables[name];
    std::ifstream file(platform::fs::Host(resourcePath() + "/English.lproj/" + name + ".strings"));
    std::string line;
    while (std::getline(file, line)) {
        size_t at = 0;
        std::string key, value;
        SkipSpaces(line, at);
        // Blank lines and comments end here, as they do not open with a quote.
        if (!ReadQuoted(line, at, key))
            continue;
        SkipSpaces(line, at);
        if (at >= line.size() || line[at] != '=')
            continue;
        ++at;
        SkipSpaces(line, at);
        // What follows the value, such as the semicolon, is not looked at. When a key is repeated,
        // the later line wins.
        if (ReadQuoted(line, at, value))
            table[key] = value;
    }
    return table;
}

std::string NSBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                            const std::string& table) const
{
    std::lock_guard<std::mutex> lock(mTablesLock);
    const auto& strings = Table(table.empty() ? "Localizable" : table);
    const auto found = strings.find(key);
    if (found != strings.end())
        return found->second;
    // Without a translation the caller's default is used, and the key itself when that is empty.
    return value.empty() ? key : value;
}
