/*
 * Implements URL objects of two kinds: file URLs, which hold a cleaned path and a directory flag,
 * and URLs made from text, which hold that text. An empty text member marks a file URL, and
 * AsFileURL relies on this to keep path operations away from the other kind. Path operations build
 * new URLs, and the constructor cleans each resulting path, so callers can join pieces with a
 * slash freely. The URL's string form is made on first request and kept until the URL is
 * destroyed.
 */
#include "platform/corefoundation/CFURL.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFString.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

using platform::cf::Object;

namespace {
CFTypeID URLType()
{
    static const CFTypeID type = platform::cf::RegisterType("CFURL");
    return type;
}

// Drops trailing slashes (keeping a lone root) and doubled slashes.
std::string Normalise(std::string path)
{
    // "/a//b/" becomes "/a/b" and "//" becomes "/". The components "." and ".." are kept, and an
    // empty path stays empty.
    std::string out;
    for (char c : path)
        if (!(c == '/' && !out.empty() && out.back() == '/'))
            out.push_back(c);
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}
} // namespace

struct __CFURL final : Object {
    // Trailing slashes are gone from the stored path, so the flag alone records that this is a
    // directory.
    __CFURL(std::string p, bool dir) : Object(URLType()), path(Normalise(std::move(p))), directory(dir) {}
    // A URL made from a string: no file path.
    explicit __CFURL(std::string text) : Object(URLType()), directory(false), string(std::move(text)) {}
    ~__CFURL() override
    {
        if (text)
            CFRelease(text);
    }
    std::string path;
    bool directory;
    std::string string;
    // Guards the making of the text below, so threads sharing one URL can ask for its string at
    // the same time.
    std::once_flag textMade;
    CFStringRef text = nullptr; // owned; the URL's string, made on first use

    bool Equal(const Object& other) const override
    {
        const auto& o = static_cast<const __CFURL&>(other);
        // The directory flag counts: "/a" as a directory and "/a" as a file are different URLs.
        return path == o.path && directory == o.directory && string == o.string;
    }
    // Leaves out the directory flag. Two URLs that differ only there share a hash, which is
    // allowed, while equal ones still hash alike.
    CFHashCode Hash() const override { return std::hash<std::string>()(string.empty() ? path : string); }
    std::string Describe() const override
    {
        if (!string.empty())
            return string;
        // Shows the path unescaped, unlike FileURLText. The root already ends in a slash and gets
        // no second one.
        return "file://" + path + (directory && path != "/" ? "/" : "");
    }
};

namespace {
// A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool HasScheme(const std::string& text)
{
    // The first colon must end the scheme. "a/b:c" fails at the slash, "1a:b" at its first
    // character and ":b" for having no scheme at all.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Characters a URL holds as they stand (RFC 3986's unreserved and reserved
// ones, and "%" of escapes).
bool IsURLCharacter(char c)
{
    if (std::isalnum(static_cast<unsigned char>(c)))
        return true;
    // strchr also matches the terminator of its list, so a zero byte has to be ruled out
    // separately.
    return std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr && c != '\0';
}

// A file URL's text: "file://" and the path with every byte outside the
// unreserved characters and "/" percent-escaped.
std::string FileURLText(const std::string& path, bool directory)
{
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("-._~/", c) != nullptr) {
            out.push_back(char(c));
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    if (directory && path != "/")
        out.push_back('/');
    return out;
}

const __CFURL* AsURL(CFURLRef u) { return platform::cf::Cast<const __CFURL>(u, URLType()); }
// Path operations answer only for file URLs.
const __CFURL* AsFileURL(CFURLRef u)
{
    // The test on the text member works because CFURLCreateWithString accepts only text with a
    // scheme, which is never empty.
    const __CFURL* url = AsURL(u);
    return url && url->string.empty() ? url : nullptr;
}
} // namespace

extern "C" {

CFTypeID CFURLGetTypeID(void) { return URLType(); }

CFStringRef CFURLGetString(CFURLRef u)
{
    auto* url = const_cast<__CFURL*>(AsURL(u));
    if (!url)
        return nullptr;
    // The string belongs to the URL and is returned without a retain: the caller must not release
    // it, and must retain it to keep it longer than the URL.
    std::call_once(url->textMade, [url] {
        url->text = platform::cf::CreateString(url->string.empty() ? FileURLText(url->path, url->directory)
                                                                   : url->string);
    });
    return url->text;
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory)
{
    if (!filePath || CFGetTypeID(filePath) != CFStringGetTypeID() || pathStyle != kCFURLPOSIXPathStyle)
        return nullptr;
    // The path may be relative and is not looked up on disk. A string with no UTF-8 form comes
    // back empty here and is refused like an empty path.
    std::string path = platform::cf::Utf8(filePath);
    if (path.empty())
        return nullptr;
    return new __CFURL(path, isDirectory);
}

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef URLString, CFURLRef baseURL)
{
    // Relative references are not resolved: a base URL is refused, and text without a scheme fails
    // below.
    if (!URLString || CFGetTypeID(URLString) != CFStringGetTypeID() || baseURL)
        return nullptr;
    const std::string text = platform::cf::Utf8(URLString);
    if (!HasScheme(text))
        return nullptr;
    for (char c : text)
        if (!IsURLCharacter(c))
            return nullptr;
    // Even text starting with "file:" makes a URL of the text kind, so the path functions answer
    // null or false for it.
    return new __CFURL(text);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufferLength,
                                                 Boolean isDirectory)
{
    if (!buffer || bufferLength <= 0)
        return nullptr;
    // Copies the full length before looking for a terminator, so all bufferLength bytes must be
    // readable.
    std::string path(reinterpret_cast<const char*>(buffer), size_t(bufferLength));
    path = path.c_str(); // stop at a terminator inside the length
    return path.empty() ? nullptr : new __CFURL(path, isDirectory);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle)
{
    const auto* u = AsFileURL(url);
    if (!u || pathStyle != kCFURLPOSIXPathStyle)
        return nullptr;
    // The caller owns the result. It is null when the stored path is not valid UTF-8, which is
    // possible for a URL made from raw bytes.
    return platform::cf::CreateString(u->path);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen)
{
    const auto* u = AsFileURL(url);
    // The terminator needs a byte too: "/tmp" fits a buffer of 5 but not of 4. When it does not
    // fit, nothing is written.
    if (!u || !buffer || CFIndex(u->path.size()) >= maxBufLen)
        return false;
    // The path is copied as stored, so a relative one stays relative whatever the ignored Boolean
    // asks for.
    std::memcpy(buffer, u->path.c_str(), u->path.size() + 1);
    return true;
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url)
{
    const auto* u = AsFileURL(url);
    if (!u)
        return nullptr;
    // "/a/b" gives "/a", "/a" gives "/", and a bare "b" gives ".". The root gives itself, so a
    // loop climbing upwards must stop there on its own.
    size_t slash = u->path.rfind('/');
    if (slash == std::string::npos)
        return new __CFURL(".", true);
    return new __CFURL(slash == 0 ? "/" : u->path.substr(0, slash), true);
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef pathComponent,
                                               Boolean isDirectory)
{
    const auto* u = AsFileURL(url);
    if (!u || !pathComponent)
        return nullptr;
    // The added slash may double one already there, as with the root: "/" and "x" make "//x",
    // which the constructor reduces to "/x".
    return new __CFURL(u->path + "/" + platform::cf::Utf8(pathComponent), isDirectory);
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url)
{
    const auto* u = AsFileURL(url);
    if (!u)
        return nullptr;
    size_t slash = u->path.rfind('/');
    // The root needs its own case, as the text after its slash is empty.
    if (u->path == "/")
        return platform::cf::CreateString("/");
    return platform::cf::CreateString(slash == std::string::npos ? u->path : u->path.substr(slash + 1));
}

Boolean CFURLHasDirectoryPath(CFURLRef url)
{
    const auto* u = AsFileURL(url);
    // Answers from the flag given at creation; the file system is not consulted.
    return u && u->directory;
}

} // extern "C"
