// Writes the kernel extension's Info.plist: the bundle's identity and the
// driver's personalities (one per synthesizer product, with the device's
// behaviour record), made from the same personalities the driver registers
// when it is linked into a program.
#include "drivers/kernel/driver/TalvoPersonality.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/iokit/kernel/OSContainers.h"
#include "platform/iokit/user/CFBridge.h"

#include <cstdio>
#include <string>

namespace {

// Takes over the caller's reference to value: the dictionary retains it on insertion, and the
// release here drops the caller's own. Pass a newly created or copied object, and afterwards reach
// it only through the dictionary.
void Put(CFMutableDictionaryRef dictionary, const char* key, CFTypeRef value)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFDictionarySetValue(dictionary, name, value);
    CFRelease(name);
    CFRelease(value);
}

CFStringRef Text(const char* text) { return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8); }

[[nodiscard]] CFMutableDictionaryRef NewDictionary()
{
    // These callbacks make the dictionary retain its keys and values and compare keys by content.
    // Put depends on that, since it releases both right after storing them.
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <Info.plist>\n", argv[0]);
        return 2;
    }
    CFMutableDictionaryRef personalities = NewDictionary();
    for (uint16_t product : kTalvoPersonalityProducts) {
        OSDictionary* personality = createDriverPersonality(kMorvexVendorID, product);
        char name[64];
        // The key must differ per product, because setting an existing key replaces its value.
        // Product 0x1A would give "Talvo ZN 001A".
        std::snprintf(name, sizeof name, "Talvo ZN %04X", unsigned(product));
        Put(personalities, name, platform::iokit::detail::CopyCFValue(personality));
        personality->release();
    }
    CFMutableDictionaryRef info = NewDictionary();
    Put(info, "CFBundleIdentifier", Text(kDriverBundleIdentifier));
    Put(info, "CFBundleExecutable", Text("TalvoUSBDriver"));
    Put(info, "CFBundleName", Text("TalvoUSBDriver"));
    Put(info, "CFBundlePackageType", Text("KEXT"));
    Put(info, "IOKitPersonalities", personalities);

    CFDataRef data = CFPropertyListCreateData(nullptr, info, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    // The serialised data is an object of its own, so the whole tree, personalities included, can
    // go before writing.
    CFRelease(info);
    FILE* file = data ? std::fopen(argv[1], "wb") : nullptr;
    const bool written = file && std::fwrite(CFDataGetBytePtr(data), 1, size_t(CFDataGetLength(data)), file) ==
                                     size_t(CFDataGetLength(data));
    // fclose flushes what stdio still buffers, so a full disk may show up here even after fwrite
    // reported a full count.
    if (file && std::fclose(file) != 0)
        return 1;
    if (data)
        CFRelease(data);
    if (!written) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
